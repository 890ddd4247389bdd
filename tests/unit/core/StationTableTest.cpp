// The table of stations heard: the numbers a column sorts by are the numbers
// its text shows, and the texts are the ones the received list has always shown.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "RangeBearing.h"
#include "StationTable.h"

namespace {

using Clock = std::chrono::system_clock;

TDynamic Report(const char* mmsi, const char* speed, const char* lat, const char* lon,
                const char* cog) {
    TDynamic d;
    d.AISclass = "B";
    d.MMSI = mmsi;
    d.Speed = speed;
    d.Lat = lat;
    d.Lon = lon;
    d.COG = cog;
    return d;
}

TEST(StationTable, NumbersAreWhatTheTextsShow) {
    const QString deg = QString(QChar(0xB0));
    const TGeoCoor own{"54.000000", "10.000000"};
    const TOwnMotion still{"0", "0"};
    const Clock::time_point t0{};
    TStationTable table;
    const int a = table.IndexOf("211000001");
    const int b = table.IndexOf("244000002");
    EXPECT_EQ(table.IndexOf("211000001"), a);  // one record per MMSI
    table.SetDynamic(a, Report("211000001", "12", "-33.500000", "-122.250000", "271"), own, still, t0);
    table.SetDynamic(b, Report("244000002", "n.a.", "n.a.", "10.500000", "n.a."), own, still, t0);
    TStatic st;
    st.MMSI = "211000001";
    st.ShipName = "SEA BREEZE";
    st.Dimension = {"10", "3"};
    table.SetStatic(a, st, t0);
    table.RefreshAge(a, t0 + std::chrono::seconds(65));

    const struct {
        int station, column;
        QString text;
        bool missing;
        double value;
    } cases[] = {
        {a, StColMMSI, "211000001", false, 211000001},
        {a, StColSOG, "12 kn", false, 12},
        {b, StColSOG, "n.a. kn", true, 0},
        {a, StColCOG, "271" + deg, false, 271},
        {a, StColLat, "33" + deg + " 30.0000' S", false, -33.5},
        {a, StColLon, "122" + deg + " 15.0000' W", false, -122.25},
        {b, StColLat, "n.a.", true, 0},
        {a, StColLastReport, "1:05", false, 65},
        {b, StColLastReport, "0:00", false, 0},
        {a, StColDim, "10m / 3m", false, 10},
        {b, StColDim, "", true, 0},
        {b, StColRange, "n.a. nm", true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.Text(c.station, c.column), c.text) << c.column;
        const TStationKey k = table.Key(c.station, c.column);
        EXPECT_EQ(k.missing, c.missing) << c.text.toStdString();
        if (!c.missing) {
            EXPECT_DOUBLE_EQ(k.value, c.value) << c.text.toStdString();
        }
    }
    // Names sort as texts; the filter reads MMSI, name and call sign.
    EXPECT_TRUE(TStationTable::IsTextColumn(StColName));
    EXPECT_FALSE(TStationTable::IsTextColumn(StColLat));
    EXPECT_TRUE(table.Matches(a, "breeze"));
    EXPECT_TRUE(table.Matches(b, "4400"));
    EXPECT_FALSE(table.Matches(b, "breeze"));
    // Range and bearing from the own position, at the resolution shown.
    EXPECT_DOUBLE_EQ(table.At(a).RangeNm, std::stod(RangeText(own, {"-33.500000", "-122.250000"})));
}

TEST(StationTable, CloseApproachIsMarkedAndCarriedOnToNow) {
    const TGeoCoor own{"54.000000", "10.000000"};
    const TOwnMotion still{"0", "0"};
    const Clock::time_point t0{};
    TStationTable table;
    const int i = table.IndexOf("211000001");
    // 1 nm south, heading north at 10 kn: CPA 0 in 6 minutes.
    table.SetDynamic(i, Report("211000001", "10", "53.983333", "10.000000", "0"), own, still, t0);
    EXPECT_TRUE(table.At(i).Close);
    EXPECT_NEAR(table.At(i).TcpaSeconds, 360, 1);
    EXPECT_EQ(table.Text(i, StColTCPA), "6:00");
    // Three minutes on, half a mile is left.
    table.RefreshCpa(i, own, still, t0 + std::chrono::minutes(3));
    EXPECT_NEAR(table.At(i).TcpaSeconds, 180, 1);
    EXPECT_EQ(table.Text(i, StColCPA), "0.00 nm");
    // Past the own vessel: no approach ahead.
    table.RefreshCpa(i, own, still, t0 + std::chrono::minutes(9));
    EXPECT_FALSE(table.At(i).Close);
    EXPECT_EQ(table.Text(i, StColCPA), "n.a. nm");
    EXPECT_TRUE(table.Key(i, StColTCPA).missing);
}

}  // namespace
