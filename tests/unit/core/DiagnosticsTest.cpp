// The verdicts and the own-transmission record without a widget: what the
// pages and tovrin-ctl both show.

#include <gtest/gtest.h>

#include "AisEncoder.h"
#include "Diagnostics.h"
#include "OwnTransmissions.h"
#include "RangeBearing.h"
#include "Scheduler.h"

namespace {

QString OwnReport(double sogKn, double lon, double lat, double cogDeg) {
    sim::ais::PositionReportB m;
    m.mmsi = 211234560;
    m.sog = int(std::lround(sogKn * 10));
    m.lon = sim::ais::ToAisCoordinate(lon);
    m.lat = sim::ais::ToAisCoordinate(lat);
    m.cog = int(std::lround(cogDeg * 10));
    return QString::fromStdString(sim::ais::MakeSentences("AIVDO", 'B', sim::ais::Encode(m)).at(0));
}

class Core : public ::testing::Test {
protected:
    void SetUp() override { OwnPos = OwnPosStart(); }
    rt::VirtualScheduler vs;
    rt::ScopedScheduler scope{vs};
    TDiagnostics diag;
    TOwnTransmissions sent;
};

TEST_F(Core, StartsWithThePagesCaptions) {
    EXPECT_EQ(diag.Text(TDiagRow::MMSI), "Not Programmed");
    EXPECT_EQ(diag.Text(TDiagRow::Rx), "Standby");
    EXPECT_EQ(diag.Text(TDiagRow::GpsFix), "No Fix");
    EXPECT_EQ(diag.Text(TDiagRow::Satellites), "0/0");
    EXPECT_EQ(diag.Row(TDiagRow::LedOK).colour, TLampColour::Unset);
    EXPECT_EQ(sent.Text(TSentRow::Msg18_Time), "Standby");
    EXPECT_EQ(sent.Text(TSentRow::Msg24_Time), "4 min, 27 s");
    EXPECT_EQ(sent.Text(TSentRow::Msg18_SOG), "-");
}

// Lamps get their colour by bit; text rows stay plain.
TEST_F(Core, LedReportColoursEachLampByItsBit) {
    diag.HandleRES("$PKVX,RES,LED,07\r");  // warning, OK, error
    const TLampColour want[8] = {TLampColour::Yellow, TLampColour::Green, TLampColour::Red,
                                 TLampColour::Off,    TLampColour::Off,   TLampColour::Off,
                                 TLampColour::Off,    TLampColour::Off};
    for (int bit = 0; bit < 8; ++bit)
        EXPECT_EQ(diag.Row(TDiagRow(int(TDiagRow::LedWarning) + bit)).colour, want[bit]) << bit;
    EXPECT_EQ(diag.Row(TDiagRow::RSSI1).colour, TLampColour::Plain);
}

// A verdict is stale once it was not reported for longer than the age given;
// one never reported, or reset by a disconnect, is not.
TEST_F(Core, StaleAfterTheAgeGivenNeverBeforeTheFirstReport) {
    EXPECT_FALSE(diag.Stale(TDiagRow::RSSI1, 100000, 3000));
    diag.SetTransmitter("OK");
    diag.HandleRES("$PKVX,RES,ADC,0100,0080,51,52,0320,0330\r");
    vs.runFor(3000);
    EXPECT_FALSE(diag.Stale(TDiagRow::RSSI1, vs.now(), 3000));
    vs.runFor(1);
    EXPECT_TRUE(diag.Stale(TDiagRow::RSSI1, vs.now(), 3000));
    EXPECT_TRUE(diag.Stale(TDiagRow::SupplyTx, vs.now(), 3000));
    diag.ResetTxStatus();
    EXPECT_FALSE(diag.Stale(TDiagRow::SupplyTx, vs.now(), 3000));
    EXPECT_EQ(diag.Text(TDiagRow::SupplyTx), "-");
    EXPECT_FALSE(diag.SupplyTxVolts());
    diag.HandleRES("$PKVX,RES,ADC,0100,0080,51,52,0320,0330\r");
    EXPECT_FALSE(diag.Stale(TDiagRow::RSSI1, vs.now(), 3000));
}

TEST_F(Core, SupplyInVoltsBesideItsText) {
    EXPECT_FALSE(diag.SupplyIdleVolts());
    diag.SetTransmitter("OK");
    diag.HandleRES("$PKVX,RES,ADC,0100,0080,51,4B,0320,0330\r");
    EXPECT_EQ(diag.Text(TDiagRow::SupplyIdle), "13 V");
    ASSERT_TRUE(diag.SupplyIdleVolts());
    EXPECT_DOUBLE_EQ(*diag.SupplyIdleVolts(), 0x51 * 0.16);
    EXPECT_EQ(diag.Text(TDiagRow::SupplyTx), "12 V");
    EXPECT_DOUBLE_EQ(*diag.SupplyTxVolts(), 0x4B * 0.16);
}

// The cross-page rules: an own transmission makes the transmitter "OK", a
// station heard the receiver; the summary reads the Diagnostics verdicts.
TEST_F(Core, OwnTransmissionRecordsNumbersAndTellsTheDiagnostics) {
    sent.StartTxClocks();
    ASSERT_TRUE(sent.HandleVDO(OwnReport(5.5, -4.25, 53.5, 82.3), &diag));
    EXPECT_EQ(diag.Text(TDiagRow::Tx), "OK");
    EXPECT_EQ(sent.Text(TSentRow::Msg18_Chan), "B");
    EXPECT_EQ(sent.Text(TSentRow::Msg18_COG), "82 degrees T");
    ASSERT_TRUE(sent.SogKnots && sent.CogDegrees && sent.LatDegrees && sent.LonDegrees);
    EXPECT_DOUBLE_EQ(*sent.SogKnots, 5.5);  // the label says "6 knots"
    EXPECT_DOUBLE_EQ(*sent.CogDegrees, 82.3);
    EXPECT_NEAR(*sent.LatDegrees, 53.5, 1e-5);
    EXPECT_NEAR(*sent.LonDegrees, -4.25, 1e-5);

    ASSERT_TRUE(sent.HandleVDO(OwnReport(102.3, 181, 91, 360), &diag));  // all "not available"
    EXPECT_FALSE(sent.SogKnots || sent.CogDegrees || sent.LatDegrees || sent.LonDegrees);

    EXPECT_EQ(diag.Text(TDiagRow::Rx), "Standby");
    diag.StationHeard();
    EXPECT_EQ(diag.Text(TDiagRow::Rx), "OK");

    diag.HandleRES("$PKVX,RES,ADC,0100,0080,51,52,0300,0330\r");  // RSSI 1 too strong
    diag.HandleGPS("$GPRMC,123519,V,,,,,,,230394,,,N*hh\r");
    vs.runFor(1000);
    sent.RefreshTxClocks(&diag);
    EXPECT_EQ(sent.Summary, "RSSI 1 ERROR, no GPS fix");
    EXPECT_EQ(sent.SummaryLevel, TOverdue::Red);
    EXPECT_EQ(sent.Text(TSentRow::Msg18_Time), "0 minutes, 1 seconds");
}

}  // namespace
