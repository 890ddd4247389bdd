// The health of the own transmissions: overdue clocks, the tab mark and the
// one-line summary on the "Sent data" page.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "PagesTestSupport.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "UnitSent.h"

using pagestest::Msg18;
using pagestest::Sentence;

namespace {

// The SOG text picks the expected interval, and OverdueLevel compares the elapsed time with it. Up
// to twice the interval is None, above twice is Amber, and from four times on is Red. At 5 kn that
// is 60, 61 and 120 s against 30 s. "2", "0" and "n.a." all behave as 180 s, while "2.1" already
// counts as fast.
TEST(TxHealth, OverdueThresholds) {
    struct Case {
        const char* sog;
        double elapsed;
        TOverdue level;
    };
    const Case cases[] = {
        {"5", 60, TOverdue::None},    {"5", 61, TOverdue::Amber},   {"5", 119, TOverdue::Amber},
        {"5", 120, TOverdue::Red},    {"2", 361, TOverdue::Amber},  {"2", 360, TOverdue::None},
        {"2.1", 61, TOverdue::Amber}, {"n.a.", 361, TOverdue::Amber}, {"0", 720, TOverdue::Red},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverdueLevel(c.elapsed, PositionIntervalSeconds(c.sog)), c.level)
            << c.sog << " " << c.elapsed;
    // The static data thresholds are 720 and 1440 s, the same twice-and-four-times rule applied to
    // 360 s.
    EXPECT_EQ(OverdueLevel(12 * 60, kStaticIntervalSeconds), TOverdue::None);
    EXPECT_EQ(OverdueLevel(12 * 60 + 1, kStaticIntervalSeconds), TOverdue::Amber);
    EXPECT_EQ(OverdueLevel(24 * 60, kStaticIntervalSeconds), TOverdue::Red);
}

// An unconnected health gives an empty summary. Otherwise the problems are joined with commas,
// starting with the position clock, then radio, GPS, static data and supply. The first word is
// capitalised, and the worst overdue level is written out through the pointer.
TEST(TxHealth, SummaryNamesWhatIsWrongMostSeriousFirst) {
    TTxHealth h;
    EXPECT_EQ(TxSummary(h), "");  // never connected
    h.running = true;
    h.rssi1 = h.rssi2 = h.forwardPower = "OK";
    h.idleVoltage = "13 V";
    h.gpsFix = "OK";
    // worst starts at Red so that the None check proves TxSummary overwrote it.
    TOverdue worst = TOverdue::Red;
    EXPECT_EQ(TxSummary(h, &worst), "Transmitting normally");
    EXPECT_EQ(worst, TOverdue::None);
    h.staticData = TOverdue::Amber;
    h.idleVoltage = "10 V";
    EXPECT_EQ(TxSummary(h, &worst), "Static data overdue, supply voltage low (10 V)");
    EXPECT_EQ(worst, TOverdue::Amber);
    h.position = TOverdue::Red;
    h.gpsFix = "No Fix.";
    h.rssi2 = "ERROR";
    EXPECT_EQ(TxSummary(h, &worst),
              "Position report long overdue, RSSI 2 ERROR, no GPS fix, static data overdue, "
              "supply voltage low (10 V)");
    EXPECT_EQ(worst, TOverdue::Red);
}

class TxHealthPage : public ::testing::Test, protected pagestest::WithApp {
protected:
    void SetUp() override {
        page = std::make_unique<TPageSent>();
        page->diag = &diag;
        // A fixed size gives every label real room, so grab() below renders the text the user
        // would see.
        page->resize(620, 400);
    }
    QLabel* label(const char* name) const { return page->findChild<QLabel*>(name); }
    // The darkest pixel of a label's text, as the user sees it.
    QColor ink(const char* name) const {
        const QImage img = label(name)->grab().toImage();
        // The scan starts from white and keeps the pixel with the lowest lightness.
        QColor best = Qt::white;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c(img.pixel(x, y));
                if (c.lightness() < best.lightness()) best = c;
            }
        return best;
    }

    rt::VirtualScheduler clock;
    rt::ScopedScheduler useClock{clock};
    TPageDiag diag;
    std::unique_ptr<TPageSent> page;
};

// Trace at 5.5 kn, a 30 s interval: plain at 30 s, amber at 61 s and red at 120 s. A fresh report
// then clears the colour. redChanged fires only on entering red and on leaving it.
TEST_F(TxHealthPage, ClocksTurnAmberThenRedAndTheTabIsTold) {
    QSignalSpy red(page.get(), &TPageSent::redChanged);
    page->StartTxClocks();
    page->HandleVDO(QString::fromLatin1(Sentence("AIVDO", 'A', Msg18(211234560, 55, 10.0, 54.0, 900))));
    page->show();
    // Grabbing pixels needs the window actually exposed; before that the label's colour cannot be
    // read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));

    clock.runFor(30000);
    page->RefreshTxClocks();
    EXPECT_EQ(label("Label_Msg18_Time")->text(), "0 minutes, 30 seconds");  // the Part's text
    const QColor normal = ink("Label_Msg18_Time");
    EXPECT_LT(normal.saturation(), 40);  // plain text colour
    EXPECT_EQ(label("Label_TxSummary")->text(), "Transmitting normally");

    clock.runFor(31000);  // 61 s at 5.5 kn: more than twice 30 s
    page->RefreshTxClocks();
    EXPECT_EQ(label("Label_Msg18_Time")->text(), "1 minutes, 1 seconds");
    const QColor amber = ink("Label_Msg18_Time");
    EXPECT_GT(amber.saturation(), 150);
    EXPECT_GT(amber.hue(), 20);
    EXPECT_LT(amber.hue(), 50);
    // Amber alone does not touch the tab mark; only red is signalled.
    EXPECT_EQ(red.count(), 0);
    EXPECT_EQ(label("Label_TxSummary")->text(), "Position report overdue");

    clock.runFor(59000);  // 120 s: four times
    page->RefreshTxClocks();
    const QColor r = ink("Label_Msg18_Time");
    EXPECT_GT(r.saturation(), 150);
    EXPECT_TRUE(r.hue() < 10 || r.hue() > 350) << r.hue();
    ASSERT_EQ(red.count(), 1);
    EXPECT_TRUE(red.at(0).at(0).toBool());
    EXPECT_TRUE(page->AnyRed());
    EXPECT_EQ(label("Label_TxSummary")->text(), "Position report long overdue");

    // A new report: back to plain, the mark goes.
    page->HandleVDO(QString::fromLatin1(Sentence("AIVDO", 'A', Msg18(211234560, 55, 10.0, 54.0, 900))));
    clock.runFor(1000);
    page->RefreshTxClocks();
    EXPECT_LT(ink("Label_Msg18_Time").saturation(), 40);
    // The signal fires on each change and never repeats a state, so the whole run emits exactly
    // two: true, then false.
    ASSERT_EQ(red.count(), 2);
    EXPECT_FALSE(red.at(1).at(0).toBool());
}

}  // namespace
