#pragma once
// The stations heard: one record per station with its numbers (speed, course,
// position in decimal degrees, range, bearing, closest approach), its names and
// when it was last heard. The received list formats its texts from here and
// sorts and filters by the numbers, never by reading its texts back.

#include <QHash>
#include <QString>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "AIS_Codec.h"
#include "RangeBearing.h"

// The received list's columns, left to right as designed.
enum TStationColumn {
    StColClass = 0,
    StColMMSI = 1,
    StColName = 2,
    StColCallSign = 3,
    StColSOG = 4,
    StColCOG = 5,
    StColLat = 6,
    StColLon = 7,
    StColLastReport = 8,
    StColVendor = 9,
    StColBearing = 10,
    StColRange = 11,
    StColDim = 12,
    StColType = 13,
    StColCPA = 14,
    StColTCPA = 15,
    StColCount = 16,
};

// A close approach: CPA under this many nautical miles within this many minutes.
constexpr double kCpaWarnNm = 0.5;
constexpr double kTcpaWarnMinutes = 12;

constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

struct TStation {
    // Names as shown ("n.a." where the station sent none); empty until heard.
    QString Class, MMSI, Name, CallSign, VendorID, ShipsType;
    // As sent: the texts are made from these.
    std::string Speed, Course, Lat, Lon, Length, Beam, RangeText, BearingText;
    std::string SpeedExact, CourseExact;  // at the resolution sent, for the export
    bool Dynamic = false;                 // a position report was heard
    // Numbers (NaN while unknown): MMSI; knots; degrees true; decimal degrees,
    // south and west negative; metres; nautical miles and degrees from the own
    // position at the last report, at the resolution shown.
    double Mmsi = kNoNumber, Sog = kNoNumber, Cog = kNoNumber;
    double LatDeg = kNoNumber, LonDeg = kNoNumber;
    double LengthM = kNoNumber, BeamM = kNoNumber;
    double RangeNm = kNoNumber, BearingDeg = kNoNumber;
    // Closest approach to the own vessel; CPA at the resolution shown.
    TCpa Cpa;
    bool CpaWritten = false;
    double CpaNm = kNoNumber, TcpaSeconds = kNoNumber;
    bool Close = false;
    std::chrono::system_clock::time_point LastHeard{};
    // The age the list shows, in whole seconds (set on a report and by the tick).
    double ShownAgeSeconds = 0;

    bool PositionKnown() const { return LatDeg == LatDeg && LonDeg == LonDeg; }
};

// How a column sorts: by its number, or by its text (case-folded).
struct TStationKey {
    bool missing = true;  // "n.a." or nothing: last, whichever the direction
    double value = 0;
};

class TStationTable {
public:
    int Count() const { return int(rows_.size()); }
    const TStation& At(int i) const { return rows_[std::size_t(i)]; }
    // The station's index, added at the end when new.
    int IndexOf(const QString& mmsi, bool* added = nullptr);

    // A position report: speed, course, position, range and bearing from `own`,
    // and the closest approach from `own` moving as `ownMotion`.
    void SetDynamic(int i, const TDynamic& d, const TGeoCoor& own, const TOwnMotion& ownMotion,
                    std::chrono::system_clock::time_point now);
    // A static report: empty fields keep what earlier reports gave.
    void SetStatic(int i, const TStatic& s, std::chrono::system_clock::time_point now);
    // The closest approach from the station carried on at its speed and course
    // to `now`; "n.a." without a position.
    void RefreshCpa(int i, const TGeoCoor& own, const TOwnMotion& ownMotion,
                    std::chrono::system_clock::time_point now);
    // The age shown from `now`; returns it in seconds.
    double RefreshAge(int i, std::chrono::system_clock::time_point now);

    // The text the list shows in a column ("" for a cell never written).
    QString Text(int i, int column) const;
    static bool IsTextColumn(int column);
    // The number a number column sorts by.
    TStationKey Key(int i, int column) const;
    // Whether the MMSI, name or call sign contains the text (any case).
    bool Matches(int i, const QString& text) const;

private:
    void SetCpa(TStation& s, const TCpa& c);
    std::vector<TStation> rows_;
    QHash<QString, int> index_;
};
