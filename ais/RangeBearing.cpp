#include "RangeBearing.h"

#include <charconv>
#include <cstdio>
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

// ---------------------------------------------------------------- CPA and TCPA

TOwnMotion OwnMotion;

TCpa CpaTcpa(const TGeoCoor& own, const TOwnMotion& ownMotion, const TGeoCoor& target,
             const std::string& targetSog, const std::string& targetCog) {
    TCpa out;
    Minutes m{};
    if (!Prepare(own, target, m)) return out;
    double sog1 = 0, cog1 = 0, sog2 = 0, cog2 = 0;
    if (!TextToDouble(ownMotion.SOG, sog1) || !TextToDouble(targetSog, sog2)) return out;
    // A vessel that lies still needs no course.
    if (sog1 != 0 && !TextToDouble(ownMotion.COG, cog1)) return out;
    if (sog2 != 0 && !TextToDouble(targetCog, cog2)) return out;
    if (sog1 < 0 || sog2 < 0 || cog1 < 0 || cog1 > 360 || cog2 < 0 || cog2 > 360) return out;
    const double rad = std::numbers::pi / 180;
    // Target relative to the own vessel: nautical miles east and north, knots.
    const double px = m.k * (m.lon2 - m.lon1), py = m.lat2 - m.lat1;
    const double vx = sog2 * std::sin(cog2 * rad) - sog1 * std::sin(cog1 * rad);
    const double vy = sog2 * std::cos(cog2 * rad) - sog1 * std::cos(cog1 * rad);
    const double vv = vx * vx + vy * vy;
    if (vv < 1e-9) return out;  // same motion: the distance never changes
    const double hours = -(px * vx + py * vy) / vv;
    if (hours < 0) return out;  // opening
    out.Valid = true;
    out.Minutes = hours * 60;
    out.DistanceNm = std::hypot(px + vx * hours, py + vy * hours);
    return out;
}

std::string CpaText(const TCpa& c) {
    if (!c.Valid) return "n.a.";
    char buf[64];
    // to_chars: "." whatever the user's locale
    const auto r = std::to_chars(buf, buf + sizeof buf, c.DistanceNm, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

std::string TcpaText(const TCpa& c) {
    if (!c.Valid) return "n.a.";
    const long long s = std::llround(c.Minutes * 60);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}
