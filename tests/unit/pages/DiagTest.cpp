// Diagnostics page: ADC and LED reports, alarm and text lists, GPS status.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <map>

#include "PagesTestSupport.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "UnitReceive.h"

namespace {

// Each test gets a fresh TPageDiag built once the application object exists, with OwnPos back at
// its start value, which the GPS steps read as "91" and "181".
class DiagPage : public ::testing::Test, protected pagestest::WithApp {
protected:
    // SetUp is also called from inside the ADC test so each case starts on a new page and no
    // verdict carries over from the previous report.
    void SetUp() override {
        pagestest::App();
        OwnPos = OwnPosStart();
        page = std::make_unique<TPageDiag>();
    }
    // Widgets are found by object name, so renaming a label or lamp on the page breaks these
    // lookups.
    QString text(const char* label) const {
        return page->findChild<QLabel*>(label)->text();
    }
    QColor lamp(const char* name) const {
        return page->findChild<TShape*>(name)->brushColor();
    }
    // Column texts of a list, one string per row ("key|text|count").
    QStringList rows(TStringGrid* g) const {
        // Each row joins its three cells with '|'; the grids keep one empty row at the end, which
        // shows up as "||" in every expected list.
        QStringList out;
        for (int r = 0; r < g->RowCount(); ++r)
            out << g->Cell(0, r) + '|' + g->Cell(1, r) + '|' + g->Cell(2, r);
        return out;
    }
    // The page notes when each verdict was reported, on the scheduler's clock.
    rt::VirtualScheduler vs;
    // Members are destroyed in reverse order, so page goes before scope and vs, whose clock it
    // reads.
    rt::ScopedScheduler scope{vs};
    std::unique_ptr<TPageDiag> page;
};

// Expected label texts after one ADC report; the report's fields are forward power, reverse power,
// idle voltage, TX voltage, RSSI 1 and RSSI 2, all in hex.
struct AdcCase {
    const char* report;
    bool transmitting;  // Label_Tx no longer "Standby"
    const char* power;
    const char* idle;
    const char* tx;
    const char* rssi1;
    const char* rssi2;
};

// Voltages are the hex byte times 0.16, shown whole: 0x51 gives 12.96, "13 V", and 0x4B gives
// 12.0, "12 V". Both power labels share one verdict; 0x12A against 0x95, exactly twice, passes,
// while 0x100 against 0x81, just under twice, fails. RSSI 0x303 passes and 0x302 fails. Reading
// stops at the first unreadable field and leaves the later labels at "-".
TEST_F(DiagPage, AdcReportsGiveVerdictsAndStopAtTheFirstUnreadableField) {
    const AdcCase cases[] = {
        {"$PKVX,RES,ADC,0100,0080,51,52,0320,0330\r", false, "OK", "13 V", "-", "OK", "OK"},
        {"$PKVX,RES,ADC,0100,0080,51,52,0320,0330\r", true, "OK", "13 V", "13 V", "OK", "OK"},
        {"$PKVX,RES,ADC,0FFF,0096,4B,4B,0302,0303\r", true, "ERROR", "12 V", "12 V", "ERROR", "OK"},
        {"$PKVX,RES,ADC,012A,0095,4B,4B,0303,0302\r", false, "OK", "12 V", "-", "OK", "ERROR"},
        {"$PKVX,RES,ADC,0100,0081,4B,4B,0303,0302\r", false, "ERROR", "12 V", "-", "OK", "ERROR"},
        // four significant digits in the forward and in the reverse power field
        {"$PKVX,RES,ADC,1000,0080,51,52,0320,0330\r", false, "OK", "13 V", "-", "OK", "OK"},
        {"$PKVX,RES,ADC,1000,1080,51,52,0320,0330\r", false, "ERROR", "13 V", "-", "OK", "OK"},
        // R = 0: power untouched, the rest still shown
        {"$PKVX,RES,ADC,0100,0000,51,52,0320,0330\r", false, "-", "13 V", "-", "OK", "OK"},
        // reverse power unreadable: nothing at all
        {"$PKVX,RES,ADC,0100,zz80,51,52,0320,0330\r", true, "-", "-", "-", "-", "-"},
        // idle voltage unreadable: only the power verdict
        {"$PKVX,RES,ADC,0100,0080,5x,52,0320,0330\r", true, "OK", "-", "-", "-", "-"},
        // TX voltage unreadable while transmitting: stops before RSSI
        {"$PKVX,RES,ADC,0100,0080,51,?2,0320,0330\r", true, "OK", "13 V", "-", "-", "-"},
        // ... but not read at all while in standby
        {"$PKVX,RES,ADC,0100,0080,51,?2,0320,0330\r", false, "OK", "13 V", "-", "OK", "OK"},
        // cut short after RSSI 1
        {"$PKVX,RES,ADC,0100,0080,51,52,0320,03\r", false, "OK", "13 V", "-", "OK", "-"},
        {"$PKVX,RES,ADC,0100,0080,51,52,0320", false, "OK", "13 V", "-", "OK", "-"},
    };
    for (const AdcCase& c : cases) {
        SetUp();
        // Only with the transmitter reported as "OK" is the TX voltage read; in standby that field
        // is skipped and RSSI follows regardless.
        if (c.transmitting) page->SetTransmitter("OK");
        page->HandleRES(c.report);
        // The trace is set after the report is handled but still tags every expectation below it.
        SCOPED_TRACE(c.report);
        EXPECT_EQ(text("Label_ForPwr"), c.power);
        EXPECT_EQ(text("Label_RevPwr"), c.power);
        EXPECT_EQ(text("Label_V_Idle"), c.idle);
        EXPECT_EQ(text("Label_V_TX"), c.tx);
        EXPECT_EQ(text("Label_RSSI1"), c.rssi1);
        EXPECT_EQ(text("Label_RSSI2"), c.rssi2);
    }
}

// The LED value is a hex byte whose bit i lights lamp names[i] in colour on[i]; a clear bit shows
// the palette's button colour. 0x22 sets bits 1 and 5, the OK and RX lamps.
TEST_F(DiagPage, LedReportsLightTheLampsOfTheirBits) {
    const QColor off = QApplication::palette().color(QPalette::Button);
    const QColor y(255, 255, 0), g(0, 255, 0), r(255, 0, 0);
    const char* names[8] = {"Shape_LED_Warning", "Shape_LED_OK", "Shape_LED_Error", "Shape_LED_SRM",
                            "Shape_LED_Silent", "Shape_LED_RX", "Shape_LED_TX", "Shape_LED_VHF_TX"};
    const QColor on[8] = {y, g, r, y, y, g, g, r};

    page->HandleRES("$PKVX,RES,LED,22\r");
    EXPECT_EQ(page->core().Status().LED, 0x22);
    for (int bit = 0; bit < 8; ++bit)
        EXPECT_EQ(lamp(names[bit]), (0x22 >> bit) & 1 ? on[bit] : off) << names[bit];

    page->HandleRES("$PKVX,RES,LED,ff\r");
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(lamp(names[bit]), on[bit]) << names[bit];

    // A non-hex digit, a one-digit value and a report of another kind all leave the stored byte at
    // 0xFF and every lamp lit.
    for (const char* bad : {"$PKVX,RES,LED,G1\r", "$PKVX,RES,LED,1", "$PKVX,RES,VER,00\r"}) {
        page->HandleRES(bad);
        EXPECT_EQ(page->core().Status().LED, 0xFF) << bad;
        for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(lamp(names[bit]), on[bit]) << bad;
    }

    page->HandleRES("$PKVX,RES,LED,00\r");
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(lamp(names[bit]), off) << names[bit];
}

// Each verdict greys on its own once it was not reported again for longer
// than the given age: lamps still reported stay in their colours.
TEST_F(DiagPage, VerdictsNotReportedAgainGreyOneByOne) {
    // ADC is reported once and LED every second; after five seconds with an age of three, the ADC
    // verdicts take the disabled text colour while the lamps stay lit, and the TX voltage, still
    // "-" and never reported, is not greyed.
    auto* rssi = page->findChild<QLabel*>("Label_RSSI1");
    auto* volts = page->findChild<QLabel*>("Label_V_Idle");
    auto* tx = page->findChild<QLabel*>("Label_V_TX");
    const QColor normal = rssi->palette().color(QPalette::WindowText);
    const QColor grey = rssi->palette().color(QPalette::Disabled, QPalette::WindowText);
    // Without distinct normal and disabled colours the greying checks below could not tell the two
    // states apart.
    ASSERT_NE(normal, grey);
    page->HandleRES("$PKVX,RES,ADC,0100,0080,51,52,0320,0330\r");
    for (int s = 0; s < 5; ++s) {
        page->HandleRES("$PKVX,RES,LED,22\r");
        vs.runFor(1000);
        page->ShowVerdictAge(3000);
    }
    EXPECT_EQ(rssi->palette().color(QPalette::WindowText), grey);
    EXPECT_EQ(volts->palette().color(QPalette::WindowText), grey);
    EXPECT_EQ(tx->palette().color(QPalette::WindowText), normal);  // "-": never reported
    EXPECT_EQ(lamp("Shape_LED_OK"), QColor(0, 255, 0));
    // Greying changes only the colour; the verdict text stays.
    EXPECT_EQ(rssi->text(), "OK");

    // Three more seconds without an LED report turn the lamp grey, 128,128,128.
    vs.runFor(3000);
    page->ShowVerdictAge(3000);
    EXPECT_EQ(lamp("Shape_LED_OK"), QColor(128, 128, 128));
    page->HandleRES("$PKVX,RES,ADC,0100,0080,51,52,0320,0330\r");
    page->HandleRES("$PKVX,RES,LED,22\r");
    // A fresh report restores the colour at once, with no further ShowVerdictAge call.
    EXPECT_EQ(rssi->palette().color(QPalette::WindowText), normal);
    EXPECT_EQ(lamp("Shape_LED_OK"), QColor(0, 255, 0));
}

// Screen order differs from bit order, so it is checked on y positions, each lamp lower than the
// one before.
TEST_F(DiagPage, LampsStandInScreenOrder) {
    const char* order[8] = {"Shape_LED_OK", "Shape_LED_RX", "Shape_LED_TX", "Shape_LED_Silent",
                            "Shape_LED_Warning", "Shape_LED_SRM", "Shape_LED_Error",
                            "Shape_LED_VHF_TX"};
    for (int i = 1; i < 8; ++i)
        EXPECT_LT(page->findChild<TShape*>(order[i - 1])->y(), page->findChild<TShape*>(order[i])->y());
}

// ALR fields are time, id, condition, acknowledgement and text; the id is the row key and a new
// row starts its count at 60. The memo shows each field on its own line, the checksum without '*'.
TEST_F(DiagPage, AlarmsAreListedCountedDownRefreshedAndRemoved) {
    TStringGrid* err = page->findChild<TStringGrid*>("StringGrid_Error");
    page->HandleALR("$AIALR,120000.00,006,A,V,Tx malfunction*4A\r");
    EXPECT_EQ(rows(err), QStringList({"006|Tx malfunction|60", "||"}));
    EXPECT_EQ(page->findChild<QPlainTextEdit*>("Memo_ALR")->toPlainText(),
              "$AIALR\n120000.00\n006\nA\nV\nTx malfunction\n4A");

    // Each AgeErrWarn takes one off every count: ten ticks bring 60 to 50.
    for (int i = 0; i < 10; ++i) page->AgeErrWarn();
    EXPECT_EQ(err->Cell(2, 0), "50");
    // A repeat with an empty time field keeps its fields in place; case-blind key.
    page->HandleALR("$AIALR,,006,A,V,Tx malfunction*hh\r");
    // 07a and 07A land in one row, the later text replacing the earlier, shown under "07A".
    page->HandleALR("$AIALR,120001.00,07a,A,V,Antenna VSWR*hh\r");
    page->HandleALR("$AIALR,120001.00,07A,A,V,Antenna VSWR exceeds limit*hh\r");
    EXPECT_EQ(rows(err), QStringList({"006|Tx malfunction|60", "07A|Antenna VSWR exceeds limit|60", "||"}));

    page->AgeErrWarn();  // 59, 59
    page->HandleALR("$AIALR,120002.00,006,A,V,Tx malfunction*hh\r");  // 60, 59
    for (int i = 0; i < 59; ++i) page->AgeErrWarn();  // 1, 0
    EXPECT_EQ(rows(err), QStringList({"006|Tx malfunction|1", "07A|Antenna VSWR exceeds limit|0", "||"}));
    // A row at 0 stays for one more tick: here 07A goes and 006 drops to 0, and the next tick
    // removes 006.
    page->AgeErrWarn();
    EXPECT_EQ(rows(err), QStringList({"006|Tx malfunction|0", "||"}));
    page->AgeErrWarn();
    EXPECT_EQ(rows(err), QStringList({"||"}));
}

// An alarm is an error only while it is active: a healthy unit repeats its
// alarms with condition "V", and such a report takes the alarm off the list.
TEST_F(DiagPage, OnlyActiveAlarmsAreListedAndAnInactiveReportClearsThem) {
    // Condition "A" adds or refreshes a row, "V" or "v" removes it, and any other letter leaves
    // the list alone. The memo still shows the last sentence even when the list did not change.
    TStringGrid* err = page->findChild<TStringGrid*>("StringGrid_Error");
    struct Step {
        const char* sentence;
        QStringList rows;
    };
    const Step steps[] = {
        {"$AIALR,120000.00,006,V,V,Tx malfunction*hh\r", {"||"}},
        {"$AIALR,120001.00,055,A,V,No valid MMSI*hh\r", {"055|No valid MMSI|60", "||"}},
        {"$AIALR,120002.00,006,A,A,Tx malfunction*hh\r",
         {"055|No valid MMSI|60", "006|Tx malfunction|60", "||"}},
        // Neither active nor cleared: an unknown condition leaves the list alone.
        {"$AIALR,120003.00,006,X,V,Tx malfunction*hh\r",
         {"055|No valid MMSI|60", "006|Tx malfunction|60", "||"}},
        {"$AIALR,120004.00,055,v,V,No valid MMSI*hh\r", {"006|Tx malfunction|60", "||"}},
        {"$AIALR,,006,V,V,Tx malfunction*hh\r", {"||"}},
        {"$AIALR,120005.00,006,V,V,Tx malfunction*hh\r", {"||"}},  // nothing left to clear
    };
    for (const Step& s : steps) {
        page->HandleALR(s.sentence);
        EXPECT_EQ(rows(err), s.rows) << s.sentence;
    }
    EXPECT_EQ(page->findChild<QPlainTextEdit*>("Memo_ALR")->toPlainText(),
              "$AIALR\n120005.00\n006\nV\nV\nTx malfunction\nhh");
}

// After 59 more ticks the first row is at 0 and the second at 1; the tick that removes the first
// still counts down the second as it moves up, so it reads 0 rather than 1.
TEST_F(DiagPage, ARowMovingUpIsCountedDownInTheSameTick) {
    TStringGrid* warn = page->findChild<TStringGrid*>("StringGrid_Warn");
    page->HandleTXT("$AITXT,01,01,21,External EPFS lost*hh\r");
    page->AgeErrWarn();
    page->HandleTXT("$AITXT,01,01,25,Low battery*hh\r");  // 59, 60
    for (int i = 0; i < 59; ++i) page->AgeErrWarn();  // 0, 1
    page->AgeErrWarn();                               // first removed, second moves up to 0
    EXPECT_EQ(rows(warn), QStringList({"25|Low battery|0", "||"}));
}

// TXT fields are total, number, id and text. Without a text field, or with an empty id, only the
// memo is refreshed; an ALR cut short after the condition adds no error row either.
TEST_F(DiagPage, ShortOrKeylessSentencesOnlyRefreshTheMemo) {
    TStringGrid* warn = page->findChild<TStringGrid*>("StringGrid_Warn");
    page->HandleTXT("$AITXT,01,01,21,External EPFS lost*hh\r");
    EXPECT_EQ(rows(warn), QStringList({"21|External EPFS lost|60", "||"}));
    page->HandleTXT("$AITXT,01,01,22\r");
    EXPECT_EQ(page->findChild<QPlainTextEdit*>("Memo_TXT")->toPlainText(), "$AITXT\n01\n01\n22");
    page->HandleTXT("$AITXT,01,01,,No identifier*hh\r");
    page->HandleALR("$AIALR,120000.00,006,A\r");
    EXPECT_EQ(rows(warn), QStringList({"21|External EPFS lost|60", "||"}));
    EXPECT_EQ(rows(page->findChild<TStringGrid*>("StringGrid_Error")), QStringList({"||"}));
}

// Unlike SplitFields, empty fields keep their places; a leading blank is still dropped, quoted
// separators do not split, '*' splits off the checksum, the line end is removed, and empty input
// gives one empty field.
TEST(SplitFieldsByPosition, KeepsEmptyFieldsAndQuotes) {
    EXPECT_EQ(SplitFieldsByPosition("$AIALR,,006,A,V,Tx malfunction*4A\r\n"),
              QStringList({"$AIALR", "", "006", "A", "V", "Tx malfunction", "4A"}));
    EXPECT_EQ(SplitFieldsByPosition("$X, a,'b,c',d"), QStringList({"$X", "a", "'b,c'", "d"}));
    EXPECT_EQ(SplitFieldsByPosition("$X,"), QStringList({"$X", ""}));
    EXPECT_EQ(SplitFieldsByPosition(""), QStringList({""}));
}

// ddmm.mmm becomes degrees with five decimals: 4807.038 N is 48 + 7.038/60 = 48.11730, and
// 12230.000 W is -(122 + 30/60) = -122.50000. A lower-case "s" does not turn the sign, 0 W prints
// 0.00000 without a minus, and an unreadable digit in degrees or minutes gives "n.a.".
TEST(NmeaToDeg, ConvertsBothHemispheresAndRejectsUnreadableParts) {
    struct Case {
        bool lat;
        const char* value;
        const char* hemi;
        const char* out;
    };
    const Case cases[] = {
        {true, "4807.038", "N", "48.11730"},   {true, "3351.123", "S", "-33.85205"},
        {false, "01131.000", "E", "11.51667"}, {false, "12230.000", "W", "-122.50000"},
        {true, "48x7.038", "N", "n.a."},       {true, "4x07.038", "N", "n.a."},
        {true, "", "N", "n.a."},               {false, "0000.000", "W", "0.00000"},
        {true, "4807.038", "s", "48.11730"},
    };
    for (const Case& c : cases) {
        const QString got = c.lat ? NmeaLatToDeg(c.value, c.hemi) : NmeaLonToDeg(c.value, c.hemi);
        EXPECT_EQ(got, c.out) << c.value << ' ' << c.hemi;
    }
}

// Label_Satellites reads "in view/used": GGA sets the used count, GSV the in-view count, VTG
// neither. An RMC with status A sets Label_GPS_Fix to "OK" and copies the position into OwnPos; a
// GGA with quality 0 shows "No Fix." with a used count of 0, and an RMC with V shows "No Fix." and
// leaves OwnPos as it was.
TEST_F(DiagPage, GpsSentencesFeedTheStatusLinesAndTheOwnPosition) {
    struct Step {
        const char* sentence;
        const char* satellites;  // Label_Satellites after the sentence
        const char* fix;         // Label_GPS_Fix
        const char* lat;         // OwnPos
        const char* lon;
    };
    const Step steps[] = {
        {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48\r", "0/0", "", "91", "181"},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r", "0/08", "", "91", "181"},
        {"$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\r", "11/08", "", "91", "181"},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r", "11/08", "OK", "48.11730", "11.51667"},
        {"$GPGGA,123519,,,,,0,00,,,M,,M,,*66\r", "11/0", "No Fix.", "48.11730", "11.51667"},
        {"$GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r", "11/0", "OK", "48.11730", "11.51667"},
        {"$GPRMC,123519,V,,,,,,,230394,,,N*hh\r", "11/0", "No Fix.", "48.11730", "11.51667"},
        {"$GPRMC,,V,,,,,,,,,,N*hh\r", "11/0", "No Fix.", "48.11730", "11.51667"},
        // fields missing: the handler stops, the labels keep their text
        {"$GPGSV,1\r", "11/0", "No Fix.", "48.11730", "11.51667"},
        {"$GPGGA,,,,,,1,,*hh\r", "11/0", "No Fix.", "48.11730", "11.51667"},
        {"$GPRMC,123519,A,4807.038\r", "11/0", "No Fix.", "48.11730", "11.51667"},
        // unreadable latitude: n.a., longitude still converted
        {"$GPRMC,123519,A,48x7.038,S,12230.000,W,022.4,084.4,230394,003.1,W*6A\r", "11/0", "OK", "n.a.", "-122.50000"},
    };
    for (const Step& s : steps) {
        page->HandleGPS(s.sentence);
        SCOPED_TRACE(s.sentence);
        EXPECT_EQ(text("Label_Satellites"), s.satellites);
        EXPECT_EQ(text("Label_GPS_Fix"), s.fix);
        // OwnPos is global state the page writes, so it is read here directly rather than through
        // the page.
        EXPECT_EQ(OwnPos.Lat, s.lat);
        EXPECT_EQ(OwnPos.Lon, s.lon);
    }
    // The RMC memo lists only the non-empty fields, one per line.
    page->HandleGPS("$GPRMC,123519,V,,,,,,,230394,,,N*hh\r");
    EXPECT_EQ(page->findChild<QPlainTextEdit*>("Memo_RMC")->toPlainText(), "$GPRMC\n123519\nV\n230394\nN");
}

TEST_F(DiagPage, StatusLinesAndTraceViews) {
    EXPECT_EQ(text("Label_Tx"), "Standby");
    EXPECT_EQ(text("Label_GPS_Error"), "> 10 m");
    page->SetTransmitter("OK");
    page->HandleRES("$PKVX,RES,ADC,0100,0080,51,52,0320,0330\r");
    EXPECT_EQ(text("Label_V_TX"), "13 V");
    // ResetTxStatus clears only the transmit side: TX voltage back to "-" and Tx to "Standby",
    // while the idle voltage stays.
    page->ResetTxStatus();
    EXPECT_EQ(text("Label_V_TX"), "-");
    EXPECT_EQ(text("Label_Tx"), "Standby");
    EXPECT_EQ(text("Label_V_Idle"), "13 V");

    // show() comes first because isVisible is true only when the widget and its parents are shown;
    // the trace memos start hidden at x 623 or further right, and ShowTraceViews reveals them with
    // their captions.
    page->show();
    for (const char* m : {"Memo_GGA", "Memo_GSV", "Memo_RMC", "Memo_TXT", "Memo_ALR"}) {
        auto* w = page->findChild<QPlainTextEdit*>(m);
        EXPECT_FALSE(w->isVisible()) << m;
        EXPECT_GE(w->x(), 623) << m;
    }
    page->ShowTraceViews();
    for (const char* m : {"Memo_GGA", "Memo_GSV", "Memo_RMC", "Memo_TXT", "Memo_ALR", "Label56",
                          "Label57", "Label58", "Label51", "Label52"})
        EXPECT_TRUE(page->findChild<QWidget*>(m)->isVisible()) << m;
}

}  // namespace
