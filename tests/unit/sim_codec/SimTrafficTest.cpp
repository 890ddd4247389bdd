// What the simulator sends, read with the tool's codec: each kind of station it
// models (class A, class B, extended class B, base station, the own unit) with
// a real identity, its message types, a position in the simulated harbour and
// a speed that kind of vessel makes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "../sim/SimFixture.h"
#include "AIS_Codec.h"

namespace {

struct Heard {
    int type = 0;  // the assembly's message id (240 and 241 for the two parts of 24)
    bool own = false;
    std::uint32_t mmsi = 0;
    double lat = NAN, lon = NAN, sog = NAN;  // degrees, knots
};

double Number(const std::string& text) {
    double v = NAN;
    return TextToDouble(text, v) ? v : NAN;
}

// Every complete message of the output, with what the codec reads from it.
std::vector<Heard> Decode(const std::vector<UnitBench::Line>& lines) {
    std::vector<Heard> out;
    TMsg5_setup setup;
    T_NMEA_VD vd;
    for (const auto& line : lines) {
        if (line.text.rfind("!AIVD", 0) != 0 || !ParseVdSentence(line.text, vd, setup)) continue;
        Heard h;
        h.type = vd.MsgID;
        h.own = vd.Source == T_AI_VD::VDO;
        const std::string_view p = vd.MsgStr;
        h.mmsi = BitsUnsigned(p, 8, 30);
        switch (h.type) {
            case 1:
            case 2:
            case 3: {
                const TMsg1 m = DecodeMsg1(p);
                h.lat = Number(m.Lat), h.lon = Number(m.Lon), h.sog = Number(m.Speed);
                EXPECT_EQ(m.MMSI, std::to_string(h.mmsi));
                break;
            }
            case 18: {
                const TMsg18 m = DecodeMsg18(p);
                h.lat = Number(m.Lat), h.lon = Number(m.Lon), h.sog = Number(m.SOG);
                EXPECT_EQ(m.MMSI, std::to_string(h.mmsi));
                break;
            }
            case 4:  // the tool only recognises these: their fields straight from the bits
                h.lon = BitsSigned(p, 79, 28) / 600000.0, h.lat = BitsSigned(p, 107, 27) / 600000.0;
                break;
            case 19:
                h.sog = BitsUnsigned(p, 46, 10) / 10.0;
                h.lon = BitsSigned(p, 57, 28) / 600000.0, h.lat = BitsSigned(p, 85, 27) / 600000.0;
                break;
            case 5:
                EXPECT_EQ(DecodeMsg5(p).MMSI, std::to_string(h.mmsi));
                break;
            case 240:  // part A (part B has no name)
                EXPECT_EQ(DecodeMsg24A(p).MMSI, std::to_string(h.mmsi));
                break;
        }
        out.push_back(h);
    }
    return out;
}

TEST(SimulatorTraffic, EveryKindOfStationDecodesToAPlausibleReport) {
    sim::TransponderOptions o;
    o.targets = 8;  // one of each kind the model has
    o.alarms = false;
    UnitBench bench(o);
    bench.vs.runFor(400'000);  // past the own unit's six-minute static data
    const auto heard = Decode(bench.lines);

    const double ownLat = o.lat, ownLon = o.lon;
    const auto milesFromStart = [&](const Heard& h) {
        const double north = (h.lat - ownLat) * 60;
        const double east = (h.lon - ownLon) * 60 * std::cos(ownLat * M_PI / 180);
        return std::hypot(north, east);
    };
    std::map<int, int> types;  // type -> messages (own unit's as type + 100)
    std::set<std::uint32_t> stations;
    for (const Heard& h : heard) {
        SCOPED_TRACE("type " + std::to_string(h.type) + " MMSI " + std::to_string(h.mmsi));
        ++types[h.type + (h.own ? 100 : 0)];
        EXPECT_NE(h.mmsi, 0u);
        EXPECT_LE(h.mmsi, 999'999'999u);
        if (h.own) {
            EXPECT_EQ(h.mmsi, o.config.mmsi);
            EXPECT_TRUE(h.type == 18 || h.type == 240 || h.type == 241);
        } else {
            stations.insert(h.mmsi);
            EXPECT_NE(h.mmsi, o.config.mmsi);
        }
        if (h.type == 4) {
            EXPECT_LT(h.mmsi, 10'000'000u) << "a base station's MMSI starts 00";
        }
        if (std::isnan(h.lat)) continue;
        // Stations start 1 to 8 nm away and move for under seven minutes at 18 kn at most.
        EXPECT_LE(milesFromStart(h), h.own ? 1.0 : 10.5) << h.lat << " " << h.lon;
        switch (h.type) {
            case 1:
            case 2:
            case 3:
                EXPECT_GE(h.sog, 6.0);
                EXPECT_LE(h.sog, 18.0);
                break;
            case 18:
            case 19:
                if (h.own) {
                    EXPECT_NEAR(h.sog, o.sogKnots, 0.5);  // the codec shows whole knots
                } else {
                    EXPECT_GE(h.sog, 3.0);
                    EXPECT_LE(h.sog, 8.0);
                }
                break;
            case 4:
                EXPECT_GE(milesFromStart(h), 0.9);  // fixed, where it was placed
                break;
        }
    }
    for (int type : {1, 2, 3, 4, 5, 18, 19, 240, 241, 118, 240 + 100, 241 + 100}) EXPECT_GT(types[type], 0) << type;
    EXPECT_GE(stations.size(), 7u);  // every station but the aid to navigation, each its own MMSI
}

// A unit without an MMSI (asked for) transmits nothing of its own.
TEST(SimulatorTraffic, AUnitWithoutMmsiSendsNoOwnMessages) {
    sim::TransponderOptions o;
    o.targets = 2;
    o.alarms = false;
    o.config.mmsi = 0;
    UnitBench bench(o);
    bench.vs.runFor(400'000);
    const auto heard = Decode(bench.lines);
    ASSERT_FALSE(heard.empty());
    for (const Heard& h : heard) {
        EXPECT_FALSE(h.own) << h.type;
        EXPECT_NE(h.mmsi, 0u);
    }
}

}  // namespace
