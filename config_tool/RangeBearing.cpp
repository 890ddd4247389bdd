#include "RangeBearing.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "AIS_Codec.h"

namespace {

struct Minutes {
    double lat1, lon1, lat2, lon2;  // own and target, minutes of arc
    double k;                       // cosine of the own latitude
};

// The common start of both calculations; false means "n.a.".
bool Prepare(const TGeoCoor& own, const TGeoCoor& target, Minutes& m) {
    double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
    if (!TextToDouble(own.Lat, lat1) || !TextToDouble(own.Lon, lon1) ||
        !TextToDouble(target.Lat, lat2) || !TextToDouble(target.Lon, lon2)) {
        return false;
    }
    m.lat1 = lat1 * 60;
    m.lon1 = lon1 * 60;
    m.lat2 = lat2 * 60;
    m.lon2 = lon2 * 60;
    // Only the upper limits (90 and 180 degrees) are tested.
    if (m.lat1 > 5400 || m.lat2 > 5400 || m.lon1 > 10800 || m.lon2 > 10800) return false;
    m.k = std::cos(m.lat1 / 60 * std::numbers::pi / 180);
    return true;
}

// Whole number of `tenths` written with one decimal.
std::string TenthsText(double tenths) {
    const bool negative = tenths < 0;
    const unsigned long long t = static_cast<unsigned long long>(std::fabs(tenths));
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, t / 10);
    std::string out;
    if (negative && t != 0) out.push_back('-');
    out.append(buf, r.ptr);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + t % 10));
    return out;
}

}  // namespace

TGeoCoor OwnPosStart() {
    return TGeoCoor{"91", "181"};
}

TGeoCoor OwnPos = OwnPosStart();

std::string RangeText(const TGeoCoor& own, const TGeoCoor& target) {
    Minutes m{};
    if (!Prepare(own, target, m)) return "n.a.";
    const double dx = m.k * (m.lon1 - m.lon2);
    const double dy = m.lat1 - m.lat2;
    const double range = std::sqrt(dx * dx + dy * dy);
    if (!std::isfinite(range) || range >= 1e17) return "n.a.";
    // One decimal, at most four significant digits: one rounding (halves away
    // from zero) to whichever of the two allows fewer digits.
    if (range >= 1000 && range < 10000) {
        const double whole = std::round(range);
        if (whole < 10000) return TenthsText(whole * 10);
    }
    return TenthsText(std::round(range * 10));
}

std::string BearingText(const TGeoCoor& own, const TGeoCoor& target) {
    Minutes m{};
    if (!Prepare(own, target, m)) return "n.a.";
    const double x = m.k * (m.lon2 - m.lon1);  // east
    const double y = m.lat2 - m.lat1;          // north
    double bearing = 361;                      // none
    if (y != 0) {
        const double a = std::atan(x / y) * 180 / std::numbers::pi;
        if (y > 0) {
            bearing = x >= 0 ? a : a + 360;
        } else {
            bearing = a + 180;
        }
    }
    if (!(bearing <= 360)) return "n.a.";
    const double whole = std::round(bearing);
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int>(whole));
    return std::string(buf, r.ptr);
}
