// Range and bearing.

#include <gtest/gtest.h>

#include <string>

#include "RangeBearing.h"

namespace {

// Own position and a target given in decimal-degree texts.
struct Case {
    TGeoCoor own;
    TGeoCoor target;
    const char* range;
    const char* bearing;
};

// d degrees plus m minutes as a decimal-degree text with six decimals.
std::string DegMin(double d, double m) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", d + m / 60.0);
    return buf;
}

}  // namespace

TEST(CodecRangeBearing, OwnPositionStart) {
    const TGeoCoor start = OwnPosStart();
    EXPECT_EQ(start.Lat, "91");
    EXPECT_EQ(start.Lon, "181");
    const TGeoCoor target{"52.5", "5.5"};
    EXPECT_EQ(RangeText(start, target), "n.a.");
    EXPECT_EQ(BearingText(start, target), "n.a.");
}

TEST(CodecRangeBearing, Cases) {
    const Case cases[] = {
        // the same position: range 0, no bearing
        {{"52.5", "5.5"}, {"52.5", "5.5"}, "0.0", "n.a."},
        // one minute of latitude north and south
        {{"52.5", "5.5"}, {DegMin(52.5, 1), "5.5"}, "1.0", "0"},
        {{"52.5", "5.5"}, {DegMin(52.5, -1), "5.5"}, "1.0", "180"},
        // the same latitude, east or west: no bearing, range computed
        {{"0", "0"}, {"0", DegMin(0, 1)}, "1.0", "n.a."},
        {{"0", "0"}, {"0", DegMin(0, -2)}, "2.0", "n.a."},
        // equator, one minute south and one west
        {{"0", "0"}, {DegMin(0, -1), DegMin(0, -1)}, "1.4", "225"},
        {{"0", "0"}, {DegMin(0, 1), DegMin(0, 1)}, "1.4", "45"},
        {{"0", "0"}, {DegMin(0, 1), DegMin(0, -1)}, "1.4", "315"},
        {{"0", "0"}, {DegMin(0, -1), DegMin(0, 1)}, "1.4", "135"},
        // 60 degrees north: a minute of longitude is half a mile
        {{"60", "0"}, {"60", DegMin(0, 1)}, "0.5", "n.a."},
        // a degree north and east of 60 N: k = cos 60 = 0.5, so dx = 30, dy = 60,
        // range sqrt(4500) = 67.08, bearing atan(30 / 60) = 26.57
        {{"60", "0"}, {"61", "1"}, "67.1", "27"},
        // rounding of the bearing: 359.5 and above show 360
        {{"0", "0"}, {"1", "-0.00872"}, "60.0", "360"},
        {{"0", "0"}, {"1", "-0.0087"}, "60.0", "360"},
        {{"0", "0"}, {"1", "-0.0088"}, "60.0", "359"},
        {{"0", "0"}, {"1", "0.0087"}, "60.0", "0"},
        {{"0", "0"}, {"-1", "0.0087"}, "60.0", "180"},
        {{"0", "0"}, {"1", "-0.0089"}, "60.0", "359"},
        // range: one decimal, four significant digits
        {{"0", "0"}, {DegMin(0, 12.34), "0"}, "12.3", "0"},
        {{"0", "0"}, {"20.576", "0"}, "1235.0", "0"},
        {{"0", "0"}, {"-20.5760", "0"}, "1235.0", "180"},
        {{"0", "0"}, {"20.5749", "0"}, "1234.0", "0"},
        {{"0", "0"}, {"16.6666", "0"}, "1000.0", "0"},
        {{"0", "0"}, {"1.5", "0"}, "90.0", "0"},
        {{"0", "0"}, {"0.001", "0"}, "0.1", "0"},
        {{"0", "0"}, {"-20.5", "0"}, "1230.0", "180"},
        {{"0", "0"}, {"20.5766", "0"}, "1235.0", "0"},
        {{"10", "10"}, {"10", "10.0001"}, "0.0", "n.a."},
        // "n.a." and other non-numbers
        {{"52.5", "5.5"}, {"n.a.", "5.5"}, "n.a.", "n.a."},
        {{"52.5", "5.5"}, {"52.5", "n.a."}, "n.a.", "n.a."},
        {{"n.a.", "5.5"}, {"52.5", "5.5"}, "n.a.", "n.a."},
        {{"", ""}, {"52.5", "5.5"}, "n.a.", "n.a."},
        // only the upper limits are tested
        {{"90", "0"}, {"90.000001", "0"}, "n.a.", "n.a."},
        {{"0", "180"}, {"0", "181"}, "n.a.", "n.a."},
        {{"0", "-180"}, {"1", "-180"}, "60.0", "0"},
        {{"-91", "0"}, {"-91", "0"}, "0.0", "n.a."},
    };
    for (const Case& c : cases) {
        const std::string what =
            c.own.Lat + "/" + c.own.Lon + " -> " + c.target.Lat + "/" + c.target.Lon;
        EXPECT_EQ(RangeText(c.own, c.target), c.range) << what;
        EXPECT_EQ(BearingText(c.own, c.target), c.bearing) << what;
    }
}
