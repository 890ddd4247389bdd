// Received targets table: rows per MMSI, cells, ages, ranges, the column menu.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QMenu>

#include "PageControls.h"
#include "PagesTestSupport.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "UnitReceive.h"
#include "UnitSent.h"

using pagestest::Msg1;
using pagestest::Msg18;
using pagestest::Msg24A;
using pagestest::Msg24B;
using pagestest::Sentence;

namespace {

// Degree sign appended to course and bearing cells, e.g. "271" + kDeg.
const QString kDeg = QString(QChar(0xB0));

// Each test gets a new page and menu, and the globals OwnPos, Msg5Setup and VdDropped are reset
// first so a value left by an earlier test cannot reach the new page. Time comes from the virtual
// clock, so ages change only through clock.runFor.
class ReceivedPage : public ::testing::Test, protected pagestest::WithApp {
protected:
    void SetUp() override {
        pagestest::App();
        OwnPos = OwnPosStart();
        Msg5Setup = TMsg5_setup{};
        VdDropped = TVdDropped{};
        menu = std::make_unique<QMenu>("Data Columns");
        page = std::make_unique<TPageReceived>(menu.get());
        // The receive status label "Label_Rx" checked by the tests lives on diag. Because page is
        // declared after diag, page is destroyed first and never outlives this pointer.
        page->diag = &diag;
    }
    // Wraps a payload into a one-fragment sentence with a valid checksum, on channel A unless
    // another is given.
    void vdm(const std::string& payload, char channel = 'A') {
        page->HandleVDM(QString::fromLatin1(Sentence("AIVDM", channel, payload)));
    }
    // Column first, then row; row 0 is the title row.
    QString cell(int col, int row) const { return page->Grid()->Cell(col, row); }
    QAction* item(const char* name) const { return menu->findChild<QAction*>(name); }

    // The clock is declared before useClock, so it exists for the guard's whole lifetime.
    rt::VirtualScheduler clock;
    rt::ScopedScheduler useClock{clock};
    TPageDiag diag;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<TPageReceived> page;
};

// The grid starts with three rows. The first station fills row 1 without adding a row; only the
// second station makes the count 4.
TEST_F(ReceivedPage, RowsGrowOnePerNewStationAndReportsOfOneMmsiShareTheirRow) {
    TStringGrid* g = page->Grid();
    EXPECT_EQ(g->RowCount(), 3);
    EXPECT_EQ(cell(1, 0), "MMSI");

    vdm(Msg18(211000001, 123, 10.5, 54.25, 2705));
    EXPECT_EQ(g->RowCount(), 3);
    EXPECT_EQ(diag.findChild<QLabel*>("Label_Rx")->text(), "OK");
    // Worked values: sog10 123 shows as "12 kn", and cog10 2705 (270.5) shows as "271" with the
    // degree sign. Column 8 is the age, "0:00" right after receipt.
    const QStringList first = {"B", "211000001", "", "", "12 kn", "271" + kDeg,
                               QString::fromLatin1(LatText("54.250000")),
                               QString::fromLatin1(LonText("10.500000")), "0:00"};
    for (int c = 0; c < first.size(); ++c) EXPECT_EQ(cell(c, 1), first[c]) << c;
    EXPECT_TRUE(cell(6, 1).startsWith("54")) << cell(6, 1).toStdString();

    vdm(Msg1(366000002, 0, -70.0, 41.0, 0));
    EXPECT_EQ(g->RowCount(), 4);
    EXPECT_EQ(cell(0, 2), "A");
    EXPECT_EQ(cell(1, 2), "366000002");

    // A class A report of the first MMSI takes over its row.
    vdm(Msg1(211000001, 50, 10.5, 54.25, 900));
    EXPECT_EQ(g->RowCount(), 4);
    EXPECT_EQ(cell(0, 1), "A");
    EXPECT_EQ(cell(4, 1), "5 kn");
    // Targets holds one entry per MMSI, so the class A takeover leaves two.
    EXPECT_EQ(page->Targets.size(), 2u);

    // Static parts fill their own columns of the same row.
    vdm(Msg24A(211000001, "SEA BREEZE"));
    vdm(Msg24B(211000001, 37, "KVX1234", "DK4AB", 6, 4, 2, 1));
    // The name field is 20 six-bit characters and the call sign 7. The padding stays as trailing
    // spaces.
    EXPECT_EQ(cell(2, 1), QString("SEA BREEZE").leftJustified(20));  // six-bit text is not trimmed
    EXPECT_EQ(cell(3, 1), QString("DK4AB").leftJustified(7));
    EXPECT_EQ(cell(9, 1), "KVX1234");
    // Dimensions 6, 4, 2, 1 give length 6+4 = 10 m and beam 2+1 = 3 m.
    EXPECT_EQ(cell(12, 1), "10m / 3m");
    EXPECT_FALSE(cell(13, 1).isEmpty());
    EXPECT_EQ(cell(0, 1), "A");  // dynamic cells untouched
    EXPECT_EQ(g->RowCount(), 4);
}

TEST_F(ReceivedPage, StaticPartForANewStationCreatesARowWithNameOnly) {
    vdm(Msg24A(244000003, "NORTH STAR"));
    EXPECT_EQ(cell(1, 1), "244000003");
    EXPECT_EQ(cell(2, 1), QString("NORTH STAR").leftJustified(20));
    EXPECT_EQ(cell(8, 1), "0:00");
    // Only name, MMSI and age are set; class, speed, course, position, bearing and range stay
    // empty.
    for (int c : {0, 4, 5, 6, 7, 10, 11}) EXPECT_EQ(cell(c, 1), "") << c;
}

TEST_F(ReceivedPage, LastReportAgesAndCarriesFullMinutes) {
    vdm(Msg18(211000001, 0, 10.0, 54.0, 0));
    // Ages show only after RefreshLastReport. 65 s shows as "1:05". Adding 54.6 s gives 119.6 s,
    // which rounds to 120 s and carries into "2:00".
    clock.runFor(65000);
    page->RefreshLastReport();
    EXPECT_EQ(cell(8, 1), "1:05");
    clock.runFor(54600);  // 119.6 s: the seconds round up to a full minute
    page->RefreshLastReport();
    EXPECT_EQ(cell(8, 1), "2:00");

    vdm(Msg18(211000002, 0, 10.0, 54.0, 0));
    // After another 59.6 s, the second station reads "1:00" and the first, at 179.2 s, reads
    // "2:59". Any new report, even a static part, resets the age to "0:00" at once.
    clock.runFor(59600);
    page->RefreshLastReport();
    EXPECT_EQ(cell(8, 2), "1:00");
    EXPECT_EQ(cell(8, 1), "2:59");
    vdm(Msg24A(211000001, "AGAIN"));
    EXPECT_EQ(cell(8, 1), "0:00");
}

TEST_F(ReceivedPage, RangeAndBearingFollowTheOwnPositionAndItsLoss) {
    vdm(Msg18(211000001, 0, 10.0, 54.0 + 1.0 / 60, 0));
    EXPECT_EQ(cell(11, 1), "n.a. nm");
    EXPECT_EQ(cell(10, 1), "n.a." + kDeg);

    // The report is sent again so the row is worked out against the new own position: 1' of
    // latitude north is 1.0 nm at 0 degrees.
    OwnPos = TGeoCoor{"54.000000", "10.000000"};
    vdm(Msg18(211000001, 0, 10.0, 54.0 + 1.0 / 60, 0));
    EXPECT_EQ(cell(11, 1), "1.0 nm");
    EXPECT_EQ(cell(10, 1), "0" + kDeg);

    // An own report without a fix puts "n.a." into the own position.
    TPageSent sent;
    // Speed 1023, longitude 181 and latitude 91 are the not-available values. The sent page writes
    // "n.a." into OwnPos, and every later row falls back to "n.a.".
    sent.HandleVDO(QString::fromLatin1(Sentence("AIVDO", 'B', Msg18(211999999, 1023, 181, 91, 3600))));
    EXPECT_EQ(OwnPos.Lat, "n.a.");
    vdm(Msg18(211000001, 0, 10.0, 54.0 + 1.0 / 60, 0));
    vdm(Msg1(366000002, 0, 10.0, 54.1, 0));
    for (int row : {1, 2}) {
        EXPECT_EQ(cell(11, row), "n.a. nm") << row;
        EXPECT_EQ(cell(10, row), "n.a." + kDeg) << row;
    }
}

TEST_F(ReceivedPage, InvalidSentencesChangeNothing) {
    // Each input is malformed in a different way. None may create a target, grow the grid or
    // change the status away from "Standby".
    for (const char* bad : {"", "!AIVDM,1,1,,A\r", "!AIVDM,1,1,,,13u?etPv2;0n:dDPwUM1U1Cb069D,0*24\r",
                            "!AIVDM,x\r"})
        page->HandleVDM(bad);
    EXPECT_TRUE(page->Targets.empty());
    EXPECT_EQ(page->Grid()->RowCount(), 3);
    EXPECT_EQ(diag.findChild<QLabel*>("Label_Rx")->text(), "Standby");
}

// A noisy line makes up no stations: every sentence with one bit flipped, and
// a fragment taken for a whole message, is dropped, and the line under the
// table counts them.
TEST_F(ReceivedPage, DamagedSentencesMakeNoStationAndAreCountedUnderTheTable) {
    QLabel* line = page->DroppedLine();
    ASSERT_NE(line, nullptr);
    // The dropped-sentence line stays hidden until something has been dropped.
    EXPECT_TRUE(line->isHidden());

    const std::string good = Sentence("AIVDM", 'A', Msg18(211000001, 95, 10.5, 54.25, 2705));
    const std::size_t star = good.find('*');
    int flips = 0;
    // Flips every bit of every character between '!' and '*'. A flip changes the XOR of the body
    // by that bit, so the checksum always fails. Flips that would produce '!', '*' or CR are
    // skipped because they change the framing, not just the content. The loop counts the flips it
    // sends, and that count must match the checksum counter.
    for (std::size_t i = 1; i < star; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string garbled = good;
            garbled[i] = char(garbled[i] ^ (1 << bit));
            if (garbled[i] == '!' || garbled[i] == '*' || garbled[i] == '\r') continue;
            page->HandleVDM(QString::fromLatin1(garbled));
            ++flips;
        }
    // The second part of a two-part message without its sequential id; its
    // payload reads like a position report of MMSI 265636861.
    std::string orphan = Sentence("AIVDM", 'A', "13uE;wB0000000000000000000000000000");
    // Turns the sentence into fragment 2 of 2 with no sequential id. The checksum is then
    // recomputed over everything after '!', so the sentence passes the checksum and is counted as
    // a broken fragment instead.
    orphan.replace(orphan.find(",1,1,"), 5, ",2,2,");
    orphan = orphan.substr(0, orphan.find('*'));
    unsigned sum = 0;
    for (std::size_t i = 1; i < orphan.size(); ++i) sum ^= static_cast<unsigned char>(orphan[i]);
    char hex[4];
    std::snprintf(hex, sizeof hex, "*%02X", sum);
    page->HandleVDM(QString::fromLatin1(orphan + hex + "\r"));

    EXPECT_TRUE(page->Targets.empty());
    EXPECT_EQ(page->Grid()->RowCount(), 3);
    EXPECT_EQ(diag.findChild<QLabel*>("Label_Rx")->text(), "Standby");
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), QString("AIS sentences dropped: wrong checksum %1, broken fragment 1").arg(flips));
    // Shown whole under the table, on a page of its design size.
    page->resize(620, 400);
    page->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(line->isVisible());
    EXPECT_GT(page->Grid()->height(), 300);
    EXPECT_GT(line->y(), page->Grid()->geometry().bottom());
    EXPECT_LE(line->geometry().bottom(), page->height() - 1);
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width());

    // The drops leave no lasting state: a good report afterwards still creates its row.
    vdm(Msg18(211000001, 95, 10.5, 54.25, 2705));
    ASSERT_EQ(page->Targets.size(), 1u);
    EXPECT_EQ(cell(1, 1), "211000001");
}

TEST_F(ReceivedPage, ColumnMenuTogglesWidthsAndAllVisibleRestoresTheStartSet) {
    TStringGrid* g = page->Grid();
    // At start the first nine columns have their widths and the other five are 0. "All visible"
    // gives every column its width, and triggering it again restores the start set.
    const int start[14] = {25, 60, 150, 55, 40, 40, 85, 85, 65, 0, 0, 0, 0, 0};
    const int all[14] = {25, 60, 150, 55, 40, 40, 85, 85, 65, 55, 40, 60, 70, 200};
    const auto widths = [&] {
        std::vector<int> w;
        for (int c = 0; c < 14; ++c) w.push_back(g->ColWidth(c));
        return w;
    };
    EXPECT_EQ(widths(), std::vector<int>(start, start + 14));

    item("MenuItem_ShipName")->trigger();
    // Hiding a column sets its width to 0, but its header text stays.
    EXPECT_EQ(g->ColWidth(2), 0);
    EXPECT_EQ(cell(2, 0), "Ship Name");
    item("MenuItem_ShipName")->trigger();
    EXPECT_EQ(g->ColWidth(2), 150);

    item("MenuItem_Range")->trigger();
    item("MenuItem_MMSI")->trigger();
    EXPECT_EQ(g->ColWidth(11), 60);
    EXPECT_EQ(g->ColWidth(1), 0);
    // Any individual toggle clears the "All visible" check.
    EXPECT_FALSE(item("MenuItem_Allvisible")->isChecked());

    item("MenuItem_Allvisible")->trigger();
    EXPECT_EQ(widths(), std::vector<int>(all, all + 14));
    item("MenuItem_Allvisible")->trigger();
    EXPECT_EQ(widths(), std::vector<int>(start, start + 14));
    for (int c = 0; c < 14; ++c)
        EXPECT_EQ(item(RxColumns[c].MenuItem)->isChecked(), c < 9) << c;
}

TEST_F(ReceivedPage, ColumnMenuIsOfferedOnlyWhileThePageIsShown) {
    EXPECT_FALSE(menu->menuAction()->isVisible());
    page->show();
    EXPECT_TRUE(menu->menuAction()->isVisible());
    page->hide();
    EXPECT_FALSE(menu->menuAction()->isVisible());
}

// The targets grid's cell painter: a hidden column (width 0) paints nothing,
// and a text wider than its cell stays inside the cell.
TEST(CentredCells, PaintNothingOutsideTheCell) {
    // Built without the fixture, so the application object must be created here before painting.
    pagestest::App();
    TStringGridModel model;
    model.setColCount(1);
    model.setRowCount(1);
    model.setCell(0, 0, QStringLiteral("WWWWWWWWWWWW 114.0 nm"));
    TCentredCellDelegate delegate;
    // One cell has zero width and one is 30 px wide, far narrower than the text; both start at x =
    // 40.
    for (const QRect cell : {QRect(40, 0, 0, 20), QRect(40, 0, 30, 20)}) {
        QImage img(120, 20, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            QStyleOptionViewItem option;
            option.rect = cell;
            // The grey base makes the painted background count as non-white. "inside" therefore
            // counts fill as well as text, and any non-white pixel outside the cell is paint that
            // leaked out.
            option.palette.setColor(QPalette::Base, QColor(200, 200, 200));  // the cell shows as grey
            option.palette.setColor(QPalette::Text, Qt::black);
            delegate.paint(&p, option, model.index(0, 0));
        }
        int outside = 0, inside = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) != qRgb(255, 255, 255)) ++(cell.contains(x, y) ? inside : outside);
        EXPECT_EQ(outside, 0) << "cell width " << cell.width();
        if (cell.width() > 0) {
            EXPECT_GT(inside, 0);
        }
    }
}

}  // namespace
