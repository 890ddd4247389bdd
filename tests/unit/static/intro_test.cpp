// The splash picture through libjpeg, and what a broken picture does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>

#include "Scheduler.h"
#include "UnitIntro.h"

namespace {

// The bundled splash decodes to 640×480. Empty data and text give a null image. A third of the
// file still decodes at full size, but the first 200 bytes alone give a null image.
TEST(Intro, DecodesTheBundledPictureAndRejectsBrokenData) {
    InitTovrinResources();
    QFile f(":/assets/splash.jpg");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray jpeg = f.readAll();
    QImage image = DecodeJpeg(jpeg);
    EXPECT_EQ(image.size(), QSize(640, 480));

    EXPECT_TRUE(DecodeJpeg(QByteArray()).isNull());
    EXPECT_TRUE(DecodeJpeg("not a picture at all").isNull());
    // A cut-off picture decodes as far as it goes; libjpeg fills the rest.
    EXPECT_EQ(DecodeJpeg(jpeg.left(jpeg.size() / 3)).size(), QSize(640, 480));
    EXPECT_TRUE(DecodeJpeg(jpeg.left(200)).isNull());
}

TEST(Intro, SplashIsFramelessOnTopAndHidesAfterFiveSeconds) {
    // QApplication keeps references to argc and argv, so both must outlive it. Here they are
    // static.
    static int argc = 1;
    static char name[] = "intro_test";
    static char* argv[] = {name};
    QApplication app(argc, argv);
    rt::VirtualScheduler vs;
    rt::ScopedScheduler scope(vs);
    TFormIntro intro;
    bool hidden = false;
    intro.onHidden = [&] { hidden = true; };
    intro.show();
    EXPECT_EQ(intro.size(), QSize(632, 480));
    EXPECT_TRUE(intro.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(intro.windowFlags() & Qt::WindowStaysOnTopHint);
    // The splash hides at exactly 5000 ms of virtual time. It is still visible at 4999 ms, and the
    // next millisecond hides it and calls onHidden.
    vs.runFor(4999);
    EXPECT_TRUE(intro.isVisible());
    vs.runFor(1);
    EXPECT_FALSE(intro.isVisible());
    EXPECT_TRUE(hidden);
}

}  // namespace
