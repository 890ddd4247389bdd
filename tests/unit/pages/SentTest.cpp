// Own transmissions page: message 18 and 24 labels, the clocks, the transmitter line.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>

#include "PagesTestSupport.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "UnitReceive.h"
#include "UnitSent.h"

using pagestest::Msg18;
using pagestest::Msg24A;
using pagestest::Msg24B;
using pagestest::Sentence;

namespace {

class SentPage : public ::testing::Test, protected pagestest::WithApp {
protected:
    void SetUp() override {
        pagestest::App();
        // OwnPos is reset before each test because HandleVDO writes a received own position into
        // it, and the own-position test checks that value directly.
        OwnPos = OwnPosStart();
        page = std::make_unique<TPageSent>();
        // The page must have its diagnostics page before any sentence arrives, since tx() reads
        // the transmitter line from diag after HandleVDO.
        page->diag = &diag;
    }
    // Wraps a bare payload into a full AIVDO sentence on the given channel, so each test can state
    // only the message fields.
    void vdo(const std::string& payload, char channel = 'A') {
        page->HandleVDO(QString::fromLatin1(Sentence("AIVDO", channel, payload)));
    }
    QString text(const char* label) const { return page->findChild<QLabel*>(label)->text(); }
    QString tx() const { return diag.findChild<QLabel*>("Label_Tx")->text(); }

    // The member order matters: the scheduler is installed before diag and page are built, and
    // page, diag and the scope are destroyed before the clock, so the page only ever sees virtual
    // time.
    rt::VirtualScheduler clock;
    rt::ScopedScheduler useClock{clock};
    TPageDiag diag;
    std::unique_ptr<TPageSent> page;
};

// Before any message, every value label shows a dash and both clocks keep fixed captions;
// RefreshTxClocks changes nothing until StartTxClocks has been called.
TEST_F(SentPage, StartCaptions) {
    for (const char* l : {"Label_Msg18_MMSI", "Label_Msg18_Lat", "Label_Msg18_Lon", "Label_Msg18_PA",
                          "Label_Msg18_COG", "Label_Msg18_SOG", "Label_Msg18_Chan", "Label_Msg24_MMSI",
                          "Label_Msg24_Name", "Label_Msg24_Type", "Label_Msg24_VendID",
                          "Label_Msg24_CallSign", "Label_Msg24_DimA", "Label_Msg24_DimD",
                          "Label_Msg24_Chan"})
        EXPECT_EQ(text(l), "-") << l;
    EXPECT_EQ(text("Label_Msg18_Time"), "Standby");
    EXPECT_EQ(text("Label_Msg24_Time"), "4 min, 27 s");
    page->RefreshTxClocks();  // clocks not started: captions stay
    EXPECT_EQ(text("Label_Msg18_Time"), "Standby");
}

TEST_F(SentPage, OwnPositionReportFillsItsGroupAndTheOwnPosition) {
    vdo(Msg18(211234560, 55, 11.5, -33.75, 2701), 'B');
    EXPECT_EQ(text("Label_Msg18_Chan"), "B");
    EXPECT_EQ(text("Label_Msg18_MMSI"), "211234560");
    // Speed and course come in tenths: 55 is 5.5 knots, shown rounded to 6, and 2701 is 270.1
    // degrees, shown as 270.
    EXPECT_EQ(text("Label_Msg18_SOG"), "6 knots");
    EXPECT_EQ(text("Label_Msg18_COG"), "270 degrees T");
    EXPECT_EQ(text("Label_Msg18_PA"), "Low ( > 10 m )");
    EXPECT_EQ(text("Label_Msg18_Lat"), QString::fromLatin1(LatText(OwnPos.Lat)));
    EXPECT_EQ(text("Label_Msg18_Lon"), QString::fromLatin1(LonText(OwnPos.Lon)));
    // OwnPos.Lat must hold -33.75, so Msg18 takes longitude before latitude; the labels and OwnPos
    // are checked to carry the same text.
    EXPECT_NE(OwnPos.Lat.find("-33.75"), std::string::npos) << OwnPos.Lat;
    EXPECT_NE(OwnPos.Lon.find("11.5"), std::string::npos) << OwnPos.Lon;
    // The first own report resets the position clock to zero, and the diagnostics transmitter line
    // turns to OK.
    EXPECT_EQ(text("Label_Msg18_Time"), "0 minutes, 0 seconds");
    EXPECT_EQ(tx(), "OK");
    EXPECT_EQ(page->findChild<QPlainTextEdit*>("Memo_VDO")->toPlainText().toStdString(),
              Msg18(211234560, 55, 11.5, -33.75, 2701));

    // These field values are the ones the page shows as "n.a.", for speed, course, both
    // coordinates and the shared own position alike.
    vdo(Msg18(211234560, 1023, 181, 91, 3600));
    EXPECT_EQ(text("Label_Msg18_SOG"), "n.a. knots");
    EXPECT_EQ(text("Label_Msg18_COG"), "n.a. degrees T");
    EXPECT_EQ(text("Label_Msg18_Lat"), "n.a.");
    EXPECT_EQ(text("Label_Msg18_Lon"), "n.a.");
    EXPECT_EQ(OwnPos.Lat, "n.a.");
    EXPECT_EQ(OwnPos.Lon, "n.a.");
    // Each accepted report adds one line to the memo, so two reports give two blocks.
    EXPECT_EQ(page->findChild<QPlainTextEdit*>("Memo_VDO")->blockCount(), 2);
}

// Trace: the clocks start at 0, part B arrives at 30 s and part A at 50 s, and the refresh is at
// 51 s. The static clock shows 21 s, counted from B, and the position clock shows 51 s, counted
// from StartTxClocks because no report 18 came.
TEST_F(SentPage, StaticDataPartsAndTheirClock) {
    page->StartTxClocks();
    clock.runFor(30000);
    vdo(Msg24B(211234560, 37, "KVX2300", "DK4SIM", 6, 4, 2, 1), 'A');
    EXPECT_EQ(text("Label_Msg24_Chan"), "A");
    EXPECT_EQ(text("Label_Msg24_CallSign"), QString("DK4SIM").leftJustified(7));
    EXPECT_EQ(text("Label_Msg24_VendID"), "KVX2300");
    EXPECT_EQ(text("Label_Msg24_DimA"), "6 meters");
    EXPECT_EQ(text("Label_Msg24_DimD"), "1 meters");
    EXPECT_FALSE(text("Label_Msg24_Type").isEmpty());
    // On receipt the static clock text has no comma; only refreshed clock text uses "minutes,
    // seconds".
    EXPECT_EQ(text("Label_Msg24_Time"), "0 minutes 0 seconds");

    clock.runFor(20000);
    vdo(Msg24A(211234560, "TOVRIN SIM"), 'B');
    EXPECT_EQ(text("Label_Msg24_Name"), QString("TOVRIN SIM").leftJustified(20));
    EXPECT_EQ(text("Label_Msg24_Chan"), "B");
    EXPECT_EQ(text("Label_Msg24_Time"), "0 minutes 0 seconds");
    clock.runFor(1000);
    page->RefreshTxClocks();  // counts from part B, not part A
    EXPECT_EQ(text("Label_Msg24_Time"), "0 minutes, 21 seconds");
    EXPECT_EQ(text("Label_Msg18_Time"), "0 minutes, 51 seconds");
}

// Twenty wide letters still show whole: a smaller font instead of a cut, the
// name in the tip; an ordinary name keeps the page's font.
TEST_F(SentPage, AWideNameFitsItsLabel) {
    auto* label = page->findChild<QLabel*>("Label_Msg24_Name");
    ASSERT_NE(label, nullptr);
    // The parent's font is the reference, because an ordinary name must bring the label back to
    // exactly that size.
    const QFont pageFont = label->parentWidget()->font();
    vdo(Msg24A(211234560, "WWWWWWWWWWWWWWWWWWWW"));
    EXPECT_EQ(label->text(), "WWWWWWWWWWWWWWWWWWWW");
    // The fit is measured with the label's own font metrics, so the shrunk font must make the full
    // twenty letters no wider than the label.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    EXPECT_LT(label->font().pointSizeF(), pageFont.pointSizeF());
    EXPECT_EQ(label->toolTip(), "WWWWWWWWWWWWWWWWWWWW");
    // A later ordinary name undoes both the smaller font and the tip, so the shrink never sticks
    // to the label.
    vdo(Msg24A(211234560, "TOVRIN SIM"));
    EXPECT_EQ(label->font().pointSizeF(), pageFont.pointSizeF());
    EXPECT_EQ(label->toolTip(), "");
}

TEST_F(SentPage, ClocksCountMinutesAndNeverShowSixtySeconds) {
    page->StartTxClocks();
    vdo(Msg18(211234560, 0, 11.5, 54.0, 0));
    struct Step {
        rt::Millis advance;
        const char* text;
    };
    // The steps add up: 127 s gives 2:07; 179.4 s rounds down to 2:59; 179.6 s rounds up to 180 s
    // and carries into 3:00 instead of showing 2:60; 180.0 s stays 3:00.
    const Step steps[] = {{127000, "2 minutes, 7 seconds"},
                          {52400, "2 minutes, 59 seconds"},  // 179.4 s
                          {200, "3 minutes, 0 seconds"},     // 179.6 s
                          {400, "3 minutes, 0 seconds"}};
    for (const Step& s : steps) {
        clock.runFor(s.advance);
        page->RefreshTxClocks();
        EXPECT_EQ(text("Label_Msg18_Time"), s.text);
    }
}

TEST_F(SentPage, SentenceWithoutChannelChangesNothing) {
    // A sentence whose channel field is empty and an empty string are both dropped: no label, memo
    // line or transmitter status changes.
    page->HandleVDO("!AIVDO,1,1,,,B5NJ;PP005l4ot5Isbl03wsUkP06,0*76\r");
    page->HandleVDO("");
    EXPECT_EQ(text("Label_Msg18_MMSI"), "-");
    EXPECT_EQ(page->findChild<QPlainTextEdit*>("Memo_VDO")->toPlainText(), "");
    EXPECT_EQ(tx(), "Standby");
}

TEST(Elapsed, CarriesRoundedSecondsIntoMinutes) {
    using namespace std::chrono;
    const system_clock::time_point t0{seconds(1000)};
    const struct {
        int ms;
        long long minutes;
        int seconds;
    } cases[] = {{0, 0, 0}, {499, 0, 0}, {500, 0, 1}, {59499, 0, 59}, {59500, 1, 0},
                 {60000, 1, 0}, {65000, 1, 5}, {3599600, 60, 0}, {-65000, 1, 5}};
    for (const auto& c : cases) {
        const TElapsed e = Elapsed(t0, t0 + milliseconds(c.ms));
        EXPECT_EQ(e.Minutes, c.minutes) << c.ms;
        EXPECT_EQ(e.Seconds, c.seconds) << c.ms;
    }
}

}  // namespace
