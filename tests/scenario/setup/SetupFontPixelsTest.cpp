// The pages' texts in pixels, on a 96 and a 144 dpi screen: a point size
// becomes MulDiv(points, dpi, 72) pixels, rounded to the nearest (an 8-point
// label is 11 px at 96 dpi, not 10).
#include <QPlainTextEdit>
#include <QScreen>
#include <map>
#include <set>

#include "SetupFixture.h"

using namespace setup_scenario;

namespace {

// Two screens of their own, unscaled, so a widget's logical dpi is its screen's.
const bool kScreens = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TOVRIN_SCREENS_FILE);
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return true;
}();

using FontPixels = SetupFixture;

TEST_F(FontPixels, PageTextsAtTheirPixelHeightOnEachScreen) {
    ASSERT_TRUE(kScreens);
    const struct {
        int dpi;
        std::map<int, int> pixels;  // point size -> pixel height
    } cases[] = {{96, {{8, 11}, {9, 12}, {12, 16}}}, {144, {{8, 16}, {9, 18}, {12, 24}}}};
    App();
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        QScreen* screen = nullptr;
        for (QScreen* s : QGuiApplication::screens())
            if (qRound(s->logicalDotsPerInchY()) == c.dpi) screen = s;
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(start());
        std::set<int> sizesSeen;
        for (int i = 1; i <= 4; ++i) {
            CBrowserPage* p = page(i);
            p->setScreen(screen);
            ASSERT_EQ(p->logicalDpiY(), c.dpi);
            // The dialog font, 8 points, as a painter on the page draws it.
            EXPECT_EQ(QFontInfo(QFont(p->font(), p)).pixelSize(), c.pixels.at(8)) << "page " << i;
            for (auto* item : p->findChildren<CBrowserMenuItem*>()) {
                if (!c.pixels.count(item->fontSize())) continue;  // pictures
                sizesSeen.insert(item->fontSize());
                EXPECT_EQ(item->widgetFont().pixelSize(), c.pixels.at(item->fontSize()))
                    << "page " << i << " item " << item->objectName().toStdString();
            }
            for (auto* box : p->findChildren<CBrowserCheckbox*>()) {
                sizesSeen.insert(box->fontSize());
                EXPECT_EQ(box->widgetFont().pixelSize(), c.pixels.at(box->fontSize()))
                    << "page " << i << " box " << box->objectName().toStdString();
            }
        }
        EXPECT_EQ(sizesSeen, (std::set<int>{8, 9, 12}));
        // The licence text, 8 points, normal weight.
        auto* licence = page(2)->findChild<QPlainTextEdit*>("1007");
        ASSERT_NE(licence, nullptr);
        EXPECT_EQ(QFontInfo(QFont(licence->font(), licence->viewport())).pixelSize(), c.pixels.at(8));
        EXPECT_EQ(licence->font().weight(), QFont::Normal);
        app.reset();
    }
}

}  // namespace
