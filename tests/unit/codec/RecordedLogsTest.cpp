// The codec on real recorded traffic (recorded logs beside the repository;
// skipped, naming the folder, when it is absent).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "AIS_Codec.h"

namespace {

// Rooted at the build-defined TOVRIN_TEST_DATA; the tests skip when the folder is absent.
const std::filesystem::path kLogDir = std::filesystem::path(TOVRIN_TEST_DATA) / "ais";

// True for "n.a." or for a number within ±limit written with exactly six decimals. For example
// "52.500000" passes, while "52.5" fails on the decimals and "-181.000000" with limit 180 fails on
// range.
bool IsDegreesOrNa(const std::string& t, double limit) {
    if (t == "n.a.") return true;
    double v = 0;
    if (!TextToDouble(t, v) || v < -limit || v > limit) return false;
    const auto dot = t.find('.');
    return dot != std::string::npos && t.size() - dot - 1 == 6;
}

// Assembles and decodes every line; returns the complete messages by MsgID.
std::map<int, int> DecodeLog(const std::filesystem::path& path) {
    // Opened in binary mode so each line keeps its CR, which ParseVdSentence cuts at.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::map<int, int> counts;
    // One `setup` for the whole file, so a message 5 split over consecutive lines is joined in
    // reading order.
    TMsg5_setup setup;
    T_NMEA_VD vd;
    std::string line;
    while (std::getline(in, line)) {
        // Refused lines and held first halves are skipped; only complete messages are counted and
        // checked.
        if (!ParseVdSentence(line, vd, setup)) continue;
        ++counts[vd.MsgID];
        switch (vd.MsgID) {
            case 1:
            case 2:
            case 3: {
                const TMsg1 m = DecodeMsg1(vd.MsgStr);
                EXPECT_TRUE(IsDegreesOrNa(m.Lon, 180)) << m.Lon;
                EXPECT_TRUE(IsDegreesOrNa(m.Lat, 90)) << m.Lat;
                EXPECT_FALSE(m.NavStatus.empty());
                EXPECT_FALSE(LatText(m.Lat).empty());
                const TDynamic d = Msg1ToDynamic(m);
                EXPECT_EQ(d.MMSI, m.MMSI);
                break;
            }
            case 5: {
                // An assembled message 5 must have at least the 71 characters it needs.
                EXPECT_GE(vd.MsgStr.size(), 71u);
                const TMsg5 m = DecodeMsg5(vd.MsgStr);
                EXPECT_TRUE(m.ShipName == "n.a." || m.ShipName.size() == 20) << m.ShipName;
                EXPECT_TRUE(m.CallSign == "n.a." || m.CallSign.size() == 7) << m.CallSign;
                // The ETA text must end in " UTC" and hold at least 12 characters.
                EXPECT_TRUE(m.ETA.size() >= 12 && m.ETA.substr(m.ETA.size() - 4) == " UTC")
                    << m.ETA;
                EXPECT_FALSE(m.ShipsType.empty());
                break;
            }
            case 18: {
                const TMsg18 m = DecodeMsg18(vd.MsgStr);
                EXPECT_TRUE(IsDegreesOrNa(m.Lon, 180)) << m.Lon;
                EXPECT_TRUE(IsDegreesOrNa(m.Lat, 90)) << m.Lat;
                EXPECT_TRUE(m.Mode == "autonomous" || m.Mode == "assigned");
                break;
            }
            case 240: {
                const TMsg24A m = DecodeMsg24A(vd.MsgStr);
                EXPECT_TRUE(m.Name == "n.a." || m.Name.size() == 20) << m.Name;
                EXPECT_EQ(m.PN, "A");
                break;
            }
            case 241: {
                const TMsg24B m = DecodeMsg24B(vd.MsgStr);
                EXPECT_EQ(m.PN, "B");
                EXPECT_FALSE(m.ShipType.empty());
                break;
            }
            default:
                break;
        }
    }
    return counts;
}

}  // namespace

TEST(CodecRecordedLogs, MixedLog) {
    if (!std::filesystem::is_directory(kLogDir))
        GTEST_SKIP() << "recorded logs folder absent: " << kLogDir.string();
    const auto path = kLogDir / "gpsd-ais-nmea-mixed.log";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "recorded log absent: " << path.string();
    // Counts of complete messages by MsgID; any change to what ParseVdSentence accepts shows up
    // here.
    const std::map<int, int> expected{{1, 116}, {3, 21}, {5, 12}, {18, 7}, {240, 5}, {241, 4}};
    EXPECT_EQ(DecodeLog(path), expected);
}

TEST(CodecRecordedLogs, Type6Log) {
    if (!std::filesystem::is_directory(kLogDir))
        GTEST_SKIP() << "recorded logs folder absent: " << kLogDir.string();
    const auto path = kLogDir / "gpsd-ais-nmea-type6.log";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "recorded log absent: " << path.string();
    // One-fragment sentences of talkers AB and BS and those with channel "1",
    // "2" or empty are not accepted; messages 5 from AB and BS are (the
    // two-fragment form leaves the source as it was); one message 5 with an
    // empty channel field is lost.
    const std::map<int, int> expected{{1, 545}, {2, 12},  {3, 101}, {4, 29},   {5, 129}, {18, 109},
                                      {19, 1},  {20, 12}, {23, 2},  {240, 32}, {241, 31}};
    // The comment above explains why some sentences of this log are not counted.
    EXPECT_EQ(DecodeLog(path), expected);
}
