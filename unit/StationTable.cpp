/*
 * Keeps the stations heard, one row each, found by MMSI text through a hash of row positions. For
 * each row it stores the texts as sent and the numbers derived from them. Position and static
 * reports update a row. RefreshCpa and RefreshAge bring derived values up to a given time between
 * reports. Text formats a cell, and Key gives the number it sorts by, with NaN for unknown values.
 */
#include "StationTable.h"

#include <charconv>
#include <cmath>

#include "OwnTransmissions.h"

namespace {

// Each byte becomes one character.
QString L1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// Any text that TextToDouble rejects becomes NaN, which Key reports as missing.
double Number(const std::string& text) {
    double v = 0;
    return TextToDouble(text, v) ? v : kNoNumber;
}

const QString kDegree = QString(QChar(0xB0));

// NaN is the only double that is not equal to itself.
bool Missing(double v) { return v != v; }

}  // namespace

// Rows are only appended here, so the positions held in index_ stay valid. `added` is true only
// when this call created the row.
int TStationTable::IndexOf(const QString& mmsi, bool* added) {
    const auto it = index_.constFind(mmsi);
    if (added) *added = it == index_.cend();
    if (it != index_.cend()) return it.value();
    rows_.emplace_back();
    TStation& s = rows_.back();
    s.MMSI = mmsi;
    const QByteArray raw = mmsi.toLatin1();
    s.Mmsi = Number(std::string(raw.constData(), std::size_t(raw.size())));
    const int i = int(rows_.size()) - 1;
    index_.insert(mmsi, i);
    return i;
}

void TStationTable::SetDynamic(int i, const TDynamic& d, const TGeoCoor& own,
                               const TOwnMotion& ownMotion, std::chrono::system_clock::time_point now) {
    TStation& s = rows_[std::size_t(i)];
    s.Dynamic = true;
    s.LastHeard = now;
    s.ShownAgeSeconds = 0;
    s.Class = L1(d.AISclass);
    s.Speed = d.Speed;
    s.Course = d.COG;
    s.SpeedExact = d.SpeedExact;
    s.CourseExact = d.COGExact;
    s.Lat = d.Lat;
    s.Lon = d.Lon;
    s.Sog = Number(d.Speed);
    s.Cog = Number(d.COG);
    s.LatDeg = Number(d.Lat);
    s.LonDeg = Number(d.Lon);
    const TGeoCoor target{d.Lat, d.Lon};
    s.RangeText = RangeText(own, target);
    s.BearingText = BearingText(own, target);
    // Range and bearing are parsed back from their formatted texts, so they sort at the resolution
    // shown.
    s.RangeNm = Number(s.RangeText);
    s.BearingDeg = Number(s.BearingText);
    SetCpa(s, CpaTcpa(own, ownMotion, target, d.Speed, d.COG));
}

// A static report sets the time but not Dynamic, so the position columns stay empty until a
// position report arrives.
void TStationTable::SetStatic(int i, const TStatic& st, std::chrono::system_clock::time_point now) {
    TStation& s = rows_[std::size_t(i)];
    s.LastHeard = now;
    s.ShownAgeSeconds = 0;
    // Messages 5, 24 A and 24 B each fill their own fields.
    if (!st.CallSign.empty()) s.CallSign = L1(st.CallSign);
    if (!st.ShipName.empty()) s.Name = L1(st.ShipName);
    if (!st.ShipsType.empty()) s.ShipsType = L1(st.ShipsType);
    if (!st.VendorID.empty()) s.VendorID = L1(st.VendorID);
    // Length and beam are replaced together, and only when a length was sent.
    if (!st.Dimension.Laenge.empty()) {
        s.Length = st.Dimension.Laenge;
        s.Beam = st.Dimension.Breite;
        s.LengthM = Number(s.Length);
        s.BeamM = Number(s.Beam);
    }
}

void TStationTable::SetCpa(TStation& s, const TCpa& c) {
    s.Cpa = c;
    s.CpaWritten = true;
    // CPA is taken from its formatted text, and TCPA is rounded to whole seconds: 2.51 minutes
    // gives 150.6, stored as 151.
    s.CpaNm = c.Valid ? Number(CpaText(c)) : kNoNumber;
    s.TcpaSeconds = c.Valid ? double(std::llround(c.Minutes * 60)) : kNoNumber;
    // Both limits must hold: 0.4 nm in 10 minutes is close, 0.4 nm in 15 minutes is not.
    s.Close = c.Valid && c.DistanceNm < kCpaWarnNm && c.Minutes <= kTcpaWarnMinutes;
}

void TStationTable::RefreshCpa(int i, const TGeoCoor& own, const TOwnMotion& ownMotion,
                               std::chrono::system_clock::time_point now) {
    TStation& s = rows_[std::size_t(i)];
    if (!s.PositionKnown()) {
        SetCpa(s, TCpa{});
        return;
    }
    // The station carried on from its last report to now, at its speed and course.
    const double rad = 3.14159265358979323846 / 180;
    double lat = s.LatDeg, lon = s.LonDeg, sog = 0, cog = 0;
    // Dead reckoning is used only for a positive speed and a course of at most 360. Otherwise the
    // last reported position is used. A minute of latitude is one nautical mile: 6 kn due north
    // for 30 minutes adds 3 nm, which is 0.05 degrees.
    if (TextToDouble(s.Speed, sog) && TextToDouble(s.Course, cog) && sog > 0 && cog <= 360) {
        const double hours = std::chrono::duration<double>(now - s.LastHeard).count() / 3600;
        lat += sog * hours * std::cos(cog * rad) / 60;
        const double k = std::cos(s.LatDeg * rad);
        // Longitude degrees shrink with the cosine of latitude. Near the poles, where that cosine
        // falls below 1e-6, longitude is left as it was.
        if (k > 1e-6) lon += sog * hours * std::sin(cog * rad) / (60 * k);
    }
    TGeoCoor here;
    char buf[32];
    // CpaTcpa takes the position as text, so the carried-on position is written with six decimals.
    auto r = std::to_chars(buf, buf + sizeof buf, lat, std::chars_format::fixed, 6);
    here.Lat.assign(buf, r.ptr);
    r = std::to_chars(buf, buf + sizeof buf, lon, std::chars_format::fixed, 6);
    here.Lon.assign(buf, r.ptr);
    SetCpa(s, CpaTcpa(own, ownMotion, here, s.Speed, s.Course));
}

double TStationTable::RefreshAge(int i, std::chrono::system_clock::time_point now) {
    TStation& s = rows_[std::size_t(i)];
    const TElapsed e = Elapsed(s.LastHeard, now);
    s.ShownAgeSeconds = double(e.Minutes) * 60.0 + e.Seconds;
    return s.ShownAgeSeconds;
}

QString TStationTable::Text(int i, int column) const {
    const TStation& s = rows_[std::size_t(i)];
    switch (column) {
    case StColClass: return s.Class;
    case StColMMSI: return s.MMSI;
    case StColName: return s.Name;
    case StColCallSign: return s.CallSign;
    case StColVendor: return s.VendorID;
    case StColType: return s.ShipsType;
    case StColLastReport: {
        // The age is rounded to whole seconds and shown as minutes:seconds, so 125 gives "2:05".
        const long long t = std::llround(s.ShownAgeSeconds);
        QString cell = QString::number(t / 60);
        cell += ':';
        if (t % 60 < 10) cell += '0';
        cell += QString::number(t % 60);
        return cell;
    }
    case StColDim:
        if (s.Length.empty()) return {};
        return L1(s.Length) + QStringLiteral("m / ") + L1(s.Beam) + QStringLiteral("m");
    default: break;
    }
    // The CPA cells do not depend on a position report; they stay empty until SetCpa has run once.
    if (column == StColCPA || column == StColTCPA) {
        if (!s.CpaWritten) return {};
        return column == StColCPA ? L1(CpaText(s.Cpa)) + QStringLiteral(" nm") : L1(TcpaText(s.Cpa));
    }
    // The remaining columns all come from a position report, so they stay empty without one.
    if (!s.Dynamic) return {};
    switch (column) {
    case StColSOG: return L1(s.Speed) + QStringLiteral(" kn");
    case StColCOG: return L1(s.Course) + kDegree;
    case StColLat: return L1(LatText(s.Lat));
    case StColLon: return L1(LonText(s.Lon));
    case StColRange: return L1(s.RangeText) + QStringLiteral(" nm");
    case StColBearing: return L1(s.BearingText) + kDegree;
    default: return {};
    }
}

// These columns sort by their text. All others sort by Key.
bool TStationTable::IsTextColumn(int column) {
    switch (column) {
    case StColClass:
    case StColName:
    case StColCallSign:
    case StColVendor:
    case StColType:
        return true;
    default:
        return false;
    }
}

// A column not listed here, or a NaN value, gives missing with value 0.
TStationKey TStationTable::Key(int i, int column) const {
    const TStation& s = rows_[std::size_t(i)];
    double v = kNoNumber;
    switch (column) {
    case StColMMSI: v = s.Mmsi; break;
    case StColSOG: v = s.Sog; break;
    case StColCOG: v = s.Cog; break;
    case StColLat: v = s.LatDeg; break;
    case StColLon: v = s.LonDeg; break;
    case StColLastReport: v = s.ShownAgeSeconds; break;
    case StColBearing: v = s.BearingDeg; break;
    case StColRange: v = s.RangeNm; break;
    case StColDim: v = s.LengthM; break;
    case StColCPA: v = s.CpaNm; break;
    case StColTCPA: v = s.TcpaSeconds; break;
    default: break;
    }
    TStationKey k;
    k.missing = Missing(v);
    k.value = k.missing ? 0 : v;
    return k;
}

// Only MMSI, name and call sign are searched. An empty text matches every row.
bool TStationTable::Matches(int i, const QString& text) const {
    const TStation& s = rows_[std::size_t(i)];
    return s.MMSI.contains(text, Qt::CaseInsensitive) || s.Name.contains(text, Qt::CaseInsensitive) ||
           s.CallSign.contains(text, Qt::CaseInsensitive);
}
