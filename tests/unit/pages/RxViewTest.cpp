// The received list as shown: publishing a few times a second, sorting,
// filtering, and what the sorted grid looks like.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QAction>
#include <QMenu>
#include <QTest>
#include <cmath>

#include "PageControls.h"
#include "PagesTestSupport.h"
#include "RxView.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "CsvField.h"
#include "UnitReceive.h"

using pagestest::Msg18;
using pagestest::Msg24A;
using pagestest::Msg24B;
using pagestest::Sentence;

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class RxView : public ::testing::Test, protected pagestest::WithApp {
protected:
    void SetUp() override {
        OwnPos = OwnPosStart();
        menu = std::make_unique<QMenu>("Data Columns");
        page = std::make_unique<TPageReceived>(menu.get());
        page->diag = &diag;
        page->resize(900, 500);
    }
    void vdm(const std::string& payload) {
        page->HandleVDM(QString::fromLatin1(Sentence("AIVDM", 'A', payload)));
    }
    // What the view shows in a column, top to bottom.
    QStringList shown(int col) const {
        QStringList out;
        TRxViewModel* v = page->View();
        for (int r = 0; r < v->rowCount(); ++r) out << v->index(r, col).data().toString();
        return out;
    }

    rt::VirtualScheduler clock;
    rt::ScopedScheduler useClock{clock};
    TPageDiag diag;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<TPageReceived> page;
};

// Where a column's text and its number order differently, the number wins:
// west and south are negative, "100 kn" is more than "9 kn", "10:00" is older
// than "9:59", and "n.a." is last both ways.
TEST_F(RxView, SortsByTheStationsNumbersWhereTheirTextsOrderOtherwise) {
    OwnPos = TGeoCoor{"54.000000", "10.000000"};
    vdm(Msg18(211000001, 1000, -10.5, 54.5, 3000));  // 100 kn, 010° W, 54.5 N, 300°
    vdm(Msg18(211000002, 90, -2.0, -60.0, 450));     // 9 kn, 002° W, 60 S, 45°
    vdm(Msg18(211000003, 1023, 3.0, 54.1, 3600));    // n.a. kn, 003° E, 54.1 N, n.a.
    vdm(Msg18(211000004, 120, 181.0, 91.0, 10));     // 12 kn, no position, 1°
    page->RefreshLastReport();
    clock.runFor(60000);
    vdm(Msg18(211000005, 95, 12.0, 53.9, 900));  // 9.5 kn, heard a minute later
    clock.runFor(540000);
    page->RefreshLastReport();  // 10:00 and 9:00
    page->View()->publish();
    const struct {
        int column;
        QStringList ascending, descending;
    } cases[] = {
        {4, {"211000002", "211000005", "211000004", "211000001", "211000003"},
            {"211000001", "211000004", "211000005", "211000002", "211000003"}},
        {5, {"211000004", "211000002", "211000005", "211000001", "211000003"},
            {"211000001", "211000005", "211000002", "211000004", "211000003"}},
        {6, {"211000002", "211000005", "211000003", "211000001", "211000004"},
            {"211000001", "211000003", "211000005", "211000002", "211000004"}},
        {7, {"211000001", "211000002", "211000003", "211000005", "211000004"},
            {"211000005", "211000003", "211000002", "211000001", "211000004"}},
        {8, {"211000005", "211000001", "211000002", "211000003", "211000004"},
            {"211000001", "211000002", "211000003", "211000004", "211000005"}},
    };
    for (const auto& c : cases) {
        page->View()->sortBy(c.column, Qt::AscendingOrder);
        EXPECT_EQ(shown(1).mid(1, 5), c.ascending) << "column " << c.column;
        page->View()->sortBy(c.column, Qt::DescendingOrder);
        EXPECT_EQ(shown(1).mid(1, 5), c.descending) << "column " << c.column;
    }
}

TEST_F(RxView, SortsNumbersAsNumbersWithNaLastAndKeepsTitleAndEmptyRows) {
    vdm(Msg18(211000001, 120, 10.0, 54.0, 100));   // 12 kn
    vdm(Msg18(211000002, 1023, 10.0, 54.0, 100));  // n.a. kn
    vdm(Msg18(211000003, 90, 10.0, 54.0, 100));    // 9 kn
    vdm(Msg18(211000004, 1000, 10.0, 54.0, 100));  // 100 kn
    page->View()->publish();
    const QStringList heard = {"MMSI", "211000001", "211000002", "211000003", "211000004", ""};
    EXPECT_EQ(shown(1), heard);

    page->View()->sortBy(4, Qt::AscendingOrder);
    EXPECT_EQ(shown(1), QStringList({"MMSI", "211000003", "211000001", "211000004", "211000002", ""}));
    page->View()->sortBy(4, Qt::DescendingOrder);
    EXPECT_EQ(shown(1), QStringList({"MMSI", "211000004", "211000001", "211000003", "211000002", ""}));

    // The rows heard stay where they are: lookups and updates work on them.
    EXPECT_EQ(page->Grid()->Cell(1, 1), "211000001");
    vdm(Msg18(211000003, 1010, 10.0, 54.0, 100));  // now the fastest
    EXPECT_EQ(page->Grid()->Cell(4, 3), "101 kn");
    EXPECT_EQ(page->Targets.size(), 4u);
    page->View()->publish();
    EXPECT_EQ(shown(1), QStringList({"MMSI", "211000003", "211000004", "211000001", "211000002", ""}));

    // Texts sort as texts, stations without a name last.
    vdm(Msg24A(211000004, "BRAVO"));
    vdm(Msg24A(211000001, "ALPHA"));
    vdm(Msg24A(211000002, ""));  // no name: "n.a."
    EXPECT_EQ(page->Grid()->Cell(2, 2), "n.a.");
    page->View()->sortBy(2, Qt::DescendingOrder);
    EXPECT_EQ(shown(1), QStringList({"MMSI", "211000004", "211000001", "211000002", "211000003", ""}));
    page->View()->sortBy(2, Qt::AscendingOrder);
    EXPECT_EQ(shown(1), QStringList({"MMSI", "211000001", "211000004", "211000002", "211000003", ""}));
}

TEST_F(RxView, TitleClicksCycleAscendingDescendingAndTheOrderHeard) {
    vdm(Msg18(211000002, 50, 10.0, 54.0, 100));
    vdm(Msg18(211000001, 60, 10.0, 54.0, 100));
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    page->View()->publish();
    TStringGrid* g = page->Grid();
    const QPoint mmsiTitle = g->visualRect(page->View()->index(0, 1)).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, mmsiTitle);
    EXPECT_EQ(shown(1).mid(1, 2), QStringList({"211000001", "211000002"}));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, mmsiTitle);
    EXPECT_EQ(shown(1).mid(1, 2), QStringList({"211000002", "211000001"}));
    EXPECT_EQ(page->View()->sortOrder(), Qt::DescendingOrder);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, mmsiTitle);
    EXPECT_EQ(page->View()->sortColumn(), -1);
    EXPECT_EQ(shown(1).mid(1, 2), QStringList({"211000002", "211000001"}));
    // A click on a station's row selects it and sorts nothing.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(page->View()->index(1, 4)).center());
    EXPECT_EQ(page->View()->sortColumn(), -1);
}

TEST_F(RxView, TheSortedTitleShowsItsDirection) {
    vdm(Msg18(211000001, 60, 10.0, 54.0, 100));
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    TStringGrid* g = page->Grid();
    const QRect title = g->visualRect(page->View()->index(0, 2));  // "Ship Name", 150 px
    const QColor ink = g->palette().color(QPalette::Text);
    // Dark pixels in the right end of the title cell, where no text reaches.
    const auto inkAtRightEnd = [&] {
        const QImage img = g->viewport()->grab(title).toImage();
        int dark = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = img.width() - 10; x < img.width() - 1; ++x)
                dark += qGray(img.pixel(x, y)) < 128 && qGray(ink.rgb()) < 128;
        return dark;
    };
    EXPECT_EQ(inkAtRightEnd(), 0);
    page->View()->sortBy(2, Qt::AscendingOrder);
    EXPECT_GT(inkAtRightEnd(), 4);
    EXPECT_EQ(page->Grid()->Cell(2, 0), "Ship Name");  // the title text itself is unchanged
}

TEST_F(RxView, ChangesReachTheShownViewAFewTimesASecond) {
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QCoreApplication::processEvents();
    PaintCounter counter;
    page->Grid()->viewport()->installEventFilter(&counter);
    // Two seconds of 500 sentences/s, 100 of them new stations each second.
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t mmsi = 211000000u + std::uint32_t(i % 5 == 0 ? i : i % 50);
        vdm(Msg18(mmsi, i % 200, 10.0 + i * 1e-4, 54.0, 100));
        clock.runFor(2);
        QCoreApplication::processEvents();
    }
    page->Grid()->viewport()->removeEventFilter(&counter);
    EXPECT_EQ(page->Targets.size(), 240u);
    EXPECT_LE(counter.paints, 2 * 1000 / TRxViewModel::PublishIntervalMs + 2);
    EXPECT_GE(counter.paints, 2);
    // Within one interval the view holds every station.
    clock.runFor(TRxViewModel::PublishIntervalMs);
    EXPECT_EQ(page->View()->rowCount(), 242);
}

TEST_F(RxView, AHiddenPageCollectsAndPublishesWhenShown) {
    vdm(Msg18(211000001, 60, 10.0, 54.0, 100));
    vdm(Msg18(211000002, 60, 10.0, 54.0, 100));
    clock.runFor(1000);
    EXPECT_EQ(page->View()->rowCount(), 3);  // not shown: still the start rows
    page->show();
    EXPECT_EQ(page->View()->rowCount(), 4);
}

TEST_F(RxView, FilterMatchesMmsiNameOrCallSignAndHidesStaleStations) {
    vdm(Msg18(211000001, 60, 10.0, 54.0, 100));
    vdm(Msg24A(211000001, "SEA BREEZE"));
    vdm(Msg18(244000002, 60, 10.0, 54.0, 100));
    vdm(Msg24B(244000002, 37, "KVX1234", "PD7XYZ", 6, 4, 2, 1));
    vdm(Msg18(366000003, 60, 10.0, 54.0, 100));
    page->RefreshLastReport();  // the once-a-second tick
    page->View()->publish();
    EXPECT_FALSE(page->FilterBar()->isVisibleTo(page.get()));  // off at start

    page->ShowFilter();
    auto* edit = page->findChild<QLineEdit*>("Edit_RxFilter");
    ASSERT_NE(edit, nullptr);
    const struct {
        const char* typed;
        QStringList rows;
    } cases[] = {
        {"breeze", {"MMSI", "211000001", ""}},
        {"pd7", {"MMSI", "244000002", ""}},
        {"0000", {"MMSI", "211000001", "244000002", "366000003", ""}},
        {"3660", {"MMSI", "366000003", ""}},
        {"nothing", {"MMSI", ""}},
        {"", {"MMSI", "211000001", "244000002", "366000003", ""}},
    };
    for (const auto& c : cases) {
        edit->setText(c.typed);
        EXPECT_EQ(shown(1), c.rows) << c.typed;
    }
    // The source rows never move.
    EXPECT_EQ(page->Grid()->Cell(1, 3), "366000003");

    // Not heard for more than 3 minutes: hidden; a new report brings it back.
    clock.runFor(150000);
    vdm(Msg18(244000002, 60, 10.0, 54.0, 100));
    clock.runFor(60000);  // 211000001 and 366000003 last heard 3.5 minutes ago
    auto* age = page->findChild<QComboBox*>("ComboBox_RxAge");
    ASSERT_NE(age, nullptr);
    EXPECT_EQ(age->currentData().toInt(), 0);
    age->setCurrentIndex(age->findData(3));
    EXPECT_EQ(shown(1), QStringList({"MMSI", "244000002", ""}));
    vdm(Msg18(366000003, 60, 10.0, 54.0, 100));
    page->RefreshLastReport();  // the once-a-second tick
    page->View()->publish();
    EXPECT_EQ(shown(1), QStringList({"MMSI", "244000002", "366000003", ""}));

    page->HideFilter();
    EXPECT_EQ(shown(1), QStringList({"MMSI", "211000001", "244000002", "366000003", ""}));
}

TEST_F(RxView, TheSelectedStationStaysSelectedWhenTheOrderChanges) {
    vdm(Msg18(211000001, 10, 10.0, 54.0, 100));
    vdm(Msg18(211000002, 20, 10.0, 54.0, 100));
    vdm(Msg18(211000003, 30, 10.0, 54.0, 100));
    page->View()->publish();
    TStringGrid* g = page->Grid();
    g->setCurrentIndex(page->View()->index(1, 1));  // 211000001
    page->View()->sortBy(4, Qt::DescendingOrder);
    EXPECT_EQ(g->currentIndex().row(), 3);
    EXPECT_EQ(g->currentIndex().data().toString(), "211000001");
    page->View()->setFilterText("0002");
    EXPECT_FALSE(g->currentIndex().isValid() && g->currentIndex().data().toString() == "211000001");
}

TEST_F(RxView, CpaColumnsAreHiddenAtStartAndMarkCloseApproachesInEitherTheme) {
    TStringGrid* g = page->Grid();
    EXPECT_EQ(g->ColCount(), 16);
    EXPECT_EQ(g->Cell(14, 0), "CPA");
    EXPECT_EQ(g->Cell(15, 0), "TCPA");
    EXPECT_EQ(g->ColWidth(14), 0);
    EXPECT_EQ(g->ColWidth(15), 0);

    // Own vessel at 54 N 10 E, north at 10 kn.
    OwnPos = TGeoCoor{"54.000000", "10.000000"};
    OwnMotion = TOwnMotion{"10", "0"};
    vdm(Msg18(211000001, 0, 10.0, 54.0 + 1.0 / 60, 0));  // 1 nm ahead, still
    vdm(Msg18(211000002, 0, 10.0, 54.0 - 1.0 / 60, 0));  // 1 nm astern
    vdm(Msg18(211000003, 0, 10.0, 54.0 + 3.0 / 60, 0));  // 3 nm ahead: 18 minutes away
    EXPECT_EQ(g->Cell(14, 1), "0.00 nm");
    EXPECT_EQ(g->Cell(15, 1), "6:00");
    EXPECT_EQ(g->Cell(14, 2), "n.a. nm");
    EXPECT_EQ(g->Cell(15, 2), "n.a.");
    EXPECT_EQ(g->Cell(15, 3), "18:00");
    EXPECT_FALSE(page->CloseApproach(1));  // columns hidden: nothing marked

    menu->findChild<QAction*>("MenuItem_CPA")->trigger();
    EXPECT_EQ(g->ColWidth(14), 50);
    EXPECT_TRUE(page->CloseApproach(1));
    EXPECT_FALSE(page->CloseApproach(2));
    EXPECT_FALSE(page->CloseApproach(3));  // beyond 12 minutes

    // One minute later the still target is 1/6 nm nearer: the tick counts down.
    clock.runFor(60000);
    page->RefreshLastReport();
    EXPECT_EQ(g->Cell(15, 1), "6:00");  // the own position has not moved in between
    OwnPos = TGeoCoor{"54.002778", "10.000000"};  // 1/6 nm on
    page->RefreshLastReport();
    EXPECT_EQ(g->Cell(15, 1), "5:00");

    // What the user sees: the marked row in a tint, in a light and in a dark theme.
    for (bool dark : {false, true}) {
        QPalette pal = g->palette();
        pal.setColor(QPalette::Base, dark ? QColor(30, 30, 30) : QColor(255, 255, 255));
        pal.setColor(QPalette::Text, dark ? QColor(230, 230, 230) : QColor(0, 0, 0));
        g->setPalette(pal);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        page->View()->publish();
        g->clearSelection();
        g->setCurrentIndex({});
        const QImage img = g->viewport()->grab().toImage();
        const auto rowColour = [&](int viewRow) {
            const QRect r = g->visualRect(page->View()->index(viewRow, 0));
            return QColor(img.pixel(r.left() + 1, r.bottom() - 1));
        };
        const QColor base = pal.color(QPalette::Base), text = pal.color(QPalette::Text);
        const QColor marked = rowColour(1), plain = rowColour(2);
        EXPECT_EQ(plain, base) << dark;
        EXPECT_NE(marked, base) << dark;
        // The theme's text keeps a readable contrast on the tint (WCAG ratio).
        const auto lum = [](const QColor& c) {
            const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
        };
        const double a = lum(marked) + 0.05, b = lum(text) + 0.05;
        EXPECT_GE(std::max(a, b) / std::min(a, b), 4.5) << dark;
        // And the tint stands out from the base.
        EXPECT_GT(std::abs(marked.lightness() - base.lightness()) + std::abs(marked.hue() - base.hue()), 20)
            << dark;
    }
}

}  // namespace

namespace {

TEST(RxCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"SEA BREEZE", "SEA BREEZE"},   {"A, B", "\"A, B\""},         {"SAY \"HI\"", "\"SAY \"\"HI\"\"\""},
        {"LINE\nBREAK", "\"LINE\nBREAK\""}, {" EDGE", "\" EDGE\""},  {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(QString(c.in)), QString(c.out)) << c.in;

    // What a station sent: kept from being run as a formula, then quoted.
    const struct {
        const char* in;
        const char* out;
    } heard[] = {
        {"=HYPERLINK(\"X\")", "\"'=HYPERLINK(\"\"X\"\")\""}, {"+CMD", "'+CMD"},
        {"-DK4AB", "'-DK4AB"}, {"@HOME", "'@HOME"}, {"A=B", "A=B"}, {"", ""}, {"=A,B", "\"'=A,B\""},
    };
    for (const auto& c : heard) {
        EXPECT_EQ(CsvHeardField(std::string_view(c.in)), c.out) << c.in;
        EXPECT_EQ(CsvHeardField(QString(c.in)), QString(c.out)) << c.in;
    }
}

TEST_F(RxView, ExportWritesOneRowPerStationWithNumbersAndTexts) {
    OwnPos = TGeoCoor{"54.000000", "10.000000"};
    OwnMotion = TOwnMotion{"10", "0"};
    vdm(Msg18(211000001, 123, 10.5, 54.25, 2705));
    vdm(Msg24A(211000001, "SEA, BREEZE"));
    vdm(Msg24B(211000001, 37, "KVX1234", "DK4AB", 6, 4, 2, 1));
    vdm(Msg24A(244000002, "NORTH STAR"));  // no position yet
    const QStringList lines = QString::fromUtf8(page->ExportCsv()).split("\r\n");
    ASSERT_EQ(lines.size(), 4);  // header, two stations, the empty end
    EXPECT_TRUE(lines[0].startsWith("MMSI,Class,Ship Name,Call Sign,Latitude (deg),Longitude (deg),SOG (kn)"));
    EXPECT_EQ(lines[3], "");
    const QStringList a = lines[1].split(",\"");
    EXPECT_EQ(a[0], "211000001,B");
    // Speed and course as sent (12.3 kn, 270.5 degrees), not the grid's "12 kn", "271°".
    EXPECT_TRUE(lines[1].contains("\"SEA, BREEZE\",DK4AB,54.250000,10.500000,12.3,270.5,0:00,0,KVX1234,"))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(",10.0,3.0,")) << lines[1].toStdString();  // 6+4 m by 2+1 m
    EXPECT_TRUE(lines[2].startsWith("244000002,,NORTH STAR,,,,,,0:00,0,")) << lines[2].toStdString();
}

// Names, call signs and vendor IDs come from any station in range: one that a
// spreadsheet would run as a formula is written as text; numbers keep their sign.
TEST_F(RxView, ExportKeepsHeardTextsFromBeingFormulas) {
    OwnPos = TGeoCoor{"54.000000", "10.000000"};
    vdm(Msg18(211000001, 50, -10.5, -54.25, 900));
    vdm(Msg24A(211000001, "=HYPERLINK(\"X\")"));
    vdm(Msg24B(211000001, 37, "+CMD", "-DK4AB", 6, 4, 2, 1));
    const QStringList lines = QString::fromUtf8(page->ExportCsv()).split("\r\n");
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("211000001,B,\"'=HYPERLINK(\"\"X\"\")\",'-DK4AB,-54.250000,-10.500000,"))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(",'+CMD,")) << lines[1].toStdString();
}

}  // namespace
