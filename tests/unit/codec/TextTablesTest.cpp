// Coded-field tables and degree-and-minute position texts, plus the
// shared number texts of the decoders.

#include <gtest/gtest.h>

#include <string>

#include "AIS_Codec.h"

namespace {

// "52" + degree sign + " 30.0000' N"
std::string Deg(const std::string& degrees, const std::string& rest) {
    // The degree sign comes from kDegreeSign rather than a literal here, so expected texts follow
    // whatever sign the codec writes; Deg("52", "30.0000' N") is "52", the sign, a blank and the
    // rest.
    return degrees + kDegreeSign + " " + rest;
}

}  // namespace

// Codes 0 to 8 and 14 have their own texts, 9 to 13 and 15 share one text, and anything outside 0
// to 15, negative included, reads "n.a.".
TEST(CodecTextTables, NavStatus) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{0, "under way using engine"},
                 {1, "at anchor"},
                 {2, "not under command"},
                 {3, "restricted manoeuvrability"},
                 {4, "constrained by her draught"},
                 {5, "moored"},
                 {6, "aground"},
                 {7, "engaged in fishing"},
                 {8, "under way sailing"},
                 {9, "not spicified"},
                 {13, "not spicified"},
                 {14, "AIS SART"},
                 {15, "not spicified"},
                 {16, "n.a."},
                 {255, "n.a."},
                 {-1, "n.a."}};
    // Streaming the code into the failure message names which table entry went wrong, since
    // several codes share a text.
    for (const auto& c : cases) EXPECT_EQ(NavStatusText(c.code), c.text) << c.code;
}

// Codes 1 to 8 are named; 0, the unused codes 9 to 15 and anything out of range, 16 or negative,
// all read "n.a.".
TEST(CodecTextTables, Epfd) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{0, "n.a."},
                 {1, "GPS"},
                 {2, "GLONASS"},
                 {3, "GPS/GLONASS"},
                 {4, "Loran-C"},
                 {5, "Chayka"},
                 {6, "Integr. Nav. System"},
                 {7, "Supervised"},
                 {8, "Galileo"},
                 {9, "n.a."},
                 {15, "n.a."},
                 {16, "n.a."},
                 {-1, "n.a."}};
    for (const auto& c : cases) EXPECT_EQ(EpfdText(c.code), c.text) << c.code;
}

// Every code of the full byte range is checked against the row whose range holds it, not just a
// few samples.
TEST(CodecTextTables, ShipTypeEveryCode) {
    // The type table as ranges.
    const struct {
        int from, to;
        const char* text;
    } table[] = {{0, 19, "Vessel"},
                 {20, 29, "Wing in Grand"},
                 {30, 30, "Vessel Fishing"},
                 {31, 31, "Vessel Towing"},
                 {32, 32, "Vessel Towing > 200m"},
                 {33, 33, "Vessel in Underwater Operations"},
                 {34, 34, "Vessel in Diving Operations"},
                 {35, 35, "Vessel in Military Operation"},
                 {36, 36, "Sailing Vessel"},
                 {37, 37, "Pleasure Craft"},
                 {38, 39, "Vessel"},
                 {40, 49, "High Speed Craft"},
                 {50, 50, "Pilot Vessel"},
                 {51, 51, "SAR Vessel"},
                 {52, 52, "Tug"},
                 {53, 53, "Port Tender"},
                 {54, 54, "Vessel with anti-pollution fac."},
                 {55, 55, "Law enforcement Vessel"},
                 {56, 57, "Local Vessel"},
                 {58, 58, "Medical Transport"},
                 {59, 59, "Ships according RR Resol. No. 18"},
                 {60, 69, "Passenger Ship"},
                 {70, 70, "Cargo Ship"},
                 {71, 74, "Cargo Ship with dangerous goods"},
                 {75, 79, "Cargo Ship"},
                 {80, 80, "Tanker"},
                 {81, 84, "Tanker with dangerous goods"},
                 {85, 89, "Tanker"},
                 {90, 255, "Ship with no information"}};
    // next is the first code the following row must start at; the assertion keeps rows in order
    // and gapless, so no code is skipped or checked twice.
    int next = 0;
    for (const auto& row : table) {
        ASSERT_EQ(row.from, next);
        for (int code = row.from; code <= row.to; ++code) {
            EXPECT_EQ(ShipTypeText(code), row.text) << code;
        }
        next = row.to + 1;
    }
    // The last row ends at 255, so next must land on 256; outside 0 to 255 the text is empty, not
    // "n.a." as in the status tables.
    EXPECT_EQ(next, 256);
    EXPECT_EQ(ShipTypeText(256), "");
    EXPECT_EQ(ShipTypeText(-1), "");
}

TEST(CodecPositionText, LatText) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"52.5", Deg("52", "30.0000' N")},
        {"-0.5", Deg("00", "30.0000' S")},
        {"0", Deg("00", "00.0000' N")},
        {"-0", Deg("00", "00.0000' N")},
        {"0.000000", Deg("00", "00.0000' N")},
        {"91", Deg("91", "00.0000' N")},        // the start value: no range check here
        {"0.123456", Deg("00", "07.4073' N")},  // 7.40736 minutes: truncated
        {"52.855395", Deg("52", "51.3237' N")},
        {"12.35", Deg("12", "21.0000' N")},  // exact: not 20.9999
        {"-12.35", Deg("12", "21.0000' S")},
        {"0.99999999", Deg("00", "59.9999' N")},
        {"-90.000000", Deg("90", "00.0000' S")},
        {"5", Deg("05", "00.0000' N")},
        {"+5.25", Deg("05", "15.0000' N")},
        {" 52.5 ", Deg("52", "30.0000' N")},
        {".5", Deg("00", "30.0000' N")},
        {"1234.5", Deg("1234", "30.0000' N")},  // a longer degree text is not cut
        {"1e1", Deg("10", "00.0000' N")},
        {"-5.5e-1", Deg("00", "33.0000' S")},
        {"52.1234567890123456", Deg("52", "07.4074' N")},
        {"n.a.", "n.a."},
        {"", "n.a."},
        {"abc", "n.a."},
        {"52,5", "n.a."},
        {"52.5N", "n.a."},
        {"-", "n.a."},
        {"+-5", "n.a."},
        {"inf", "n.a."},
        {"nan", "n.a."},
    };
    // Each input is printed with its failure, since many inputs share the output "n.a.".
    for (const auto& c : cases) EXPECT_EQ(LatText(c.in), c.out) << c.in;
}

// Longitude pads degrees to three digits and uses E or W. -0.000002 gives 0.00012 minutes, shown
// 00.0001 W, so a tiny negative keeps W; 181, like 91 for latitude, is formatted rather than
// refused.
TEST(CodecPositionText, LonText) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"-5.123457", Deg("005", "07.4074' W")},
        {"123.000000", Deg("123", "00.0000' E")},
        {"0", Deg("000", "00.0000' E")},
        {"181", Deg("181", "00.0000' E")},
        {"-180.000000", Deg("180", "00.0000' W")},
        {"4.691540", Deg("004", "41.4924' E")},
        {"-0.000002", Deg("000", "00.0001' W")},
        {"1234.5", Deg("1234", "30.0000' E")},
        {"n.a.", "n.a."},
        {"", "n.a."},
    };
    for (const auto& c : cases) EXPECT_EQ(LonText(c.in), c.out) << c.in;
}

// A value past the position range, 91, is accepted; empty or blank text, a comma, a second dot,
// hex, infinities, NaN, a lone or doubled sign and two numbers split by a blank are all refused.
TEST(CodecPositionText, TextToDouble) {
    double v = 0;
    EXPECT_TRUE(TextToDouble("52.123456", v));
    EXPECT_DOUBLE_EQ(v, 52.123456);
    EXPECT_TRUE(TextToDouble("-0.5", v));
    EXPECT_DOUBLE_EQ(v, -0.5);
    EXPECT_TRUE(TextToDouble("91", v));
    EXPECT_DOUBLE_EQ(v, 91);
    for (const char* bad :
         {"", " ", "n.a.", "1,5", "1.5.", "0x10", "inf", "-nan", "+", "+-1", "1 2"}) {
        EXPECT_FALSE(TextToDouble(bad, v)) << bad;
    }
}

// The display texts in whole knots and degrees; the exact texts, for the
// exports, to the tenth sent.
TEST(CodecNumberText, SpeedCourseHeading) {
    // raw is in tenths. Speed and course display round half up to whole units: 5 gives 1, 15 gives
    // 2, 3595 gives 360. Speed is "n.a." from 1023, course from 3600; heading takes raw as whole
    // degrees and is "n.a." from 360. The exact texts keep one decimal, 1022 giving "102.2".
    const struct {
        std::uint32_t raw;
        const char* speed;
        const char* course;
        const char* heading;
        const char* speedExact;
        const char* courseExact;
    } cases[] = {
        {0, "0", "0", "0", "0.0", "0.0"},
        {4, "0", "0", "4", "0.4", "0.4"},
        {5, "1", "1", "5", "0.5", "0.5"},
        {14, "1", "1", "14", "1.4", "1.4"},
        {15, "2", "2", "15", "1.5", "1.5"},
        {95, "10", "10", "95", "9.5", "9.5"},
        {102, "10", "10", "102", "10.2", "10.2"},
        {123, "12", "12", "123", "12.3", "12.3"},
        {359, "36", "36", "359", "35.9", "35.9"},
        {360, "36", "36", "n.a.", "36.0", "36.0"},
        {511, "51", "51", "n.a.", "51.1", "51.1"},
        {1022, "102", "102", "n.a.", "102.2", "102.2"},
        {1023, "n.a.", "102", "n.a.", "n.a.", "102.3"},
        {3594, "n.a.", "359", "n.a.", "n.a.", "359.4"},
        {3595, "n.a.", "360", "n.a.", "n.a.", "359.5"},
        {3599, "n.a.", "360", "n.a.", "n.a.", "359.9"},
        {3600, "n.a.", "n.a.", "n.a.", "n.a.", "n.a."},
        {4095, "n.a.", "n.a.", "n.a.", "n.a.", "n.a."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeedText(c.raw), c.speed) << c.raw;
        EXPECT_EQ(CourseText(c.raw), c.course) << c.raw;
        EXPECT_EQ(HeadingText(c.raw), c.heading) << c.raw;
        EXPECT_EQ(SpeedExactText(c.raw), c.speedExact) << c.raw;
        EXPECT_EQ(CourseExactText(c.raw), c.courseExact) << c.raw;
    }
}

// value counts 1/600000 of a degree, 600000 being one degree, printed with six decimals rounded: 1
// is 0.0000017, shown 0.000002, and 2 is 0.0000033, shown 0.000003. Latitude allows up to 54000000
// either way, 90 degrees, longitude up to 108000000, 180 degrees; one unit beyond either limit
// reads "n.a.".
TEST(CodecNumberText, Degrees) {
    const struct {
        std::int64_t value;
        const char* lon;
        const char* lat;
    } cases[] = {
        {0, "0.000000", "0.000000"},
        {1, "0.000002", "0.000002"},
        {-1, "-0.000002", "-0.000002"},
        {2, "0.000003", "0.000003"},
        {600000, "1.000000", "1.000000"},
        {-3074074, "-5.123457", "-5.123457"},
        {54000000, "90.000000", "90.000000"},
        {54000001, "90.000002", "n.a."},
        {-54000000, "-90.000000", "-90.000000"},
        {-54000001, "-90.000002", "n.a."},
        {54600000, "91.000000", "n.a."},
        {108000000, "180.000000", "n.a."},
        {-108000000, "-180.000000", "n.a."},
        {108000001, "n.a.", "n.a."},
        {108600000, "n.a.", "n.a."},
        {-134217728, "n.a.", "n.a."},
    };
    // Both formatters get each value, so one table shows where their limits differ.
    for (const auto& c : cases) {
        EXPECT_EQ(LonDegreesText(c.value), c.lon) << c.value;
        EXPECT_EQ(LatDegreesText(c.value), c.lat) << c.value;
    }
}
