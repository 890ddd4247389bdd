#pragma once
// Range and bearing from the own vessel to a target: a local
// flat-earth approximation in minutes of arc, one minute of latitude counting
// as one nautical mile and minutes of longitude scaled by the cosine of the
// own latitude. Pure code without Qt.

#include <string>

// A position as two texts in decimal degrees ("." separator, negative for
// south and west), or "n.a." where the source had no valid value.
struct TGeoCoor {
    std::string Lat;
    std::string Lon;
};

// The value the own position `OwnPos` starts with: Lat "91", Lon "181", outside
// the valid range, so range and bearing stay "n.a." until a real position
// arrives.
TGeoCoor OwnPosStart();

// The own position that ranges and bearings count from: written by own
// message 18 and by valid RMC sentences, read by the received-targets table.
extern TGeoCoor OwnPos;

// Range in nautical miles, number only (the caller appends " nm"): one decimal
// and at most four significant digits ("12.3", "1235.0"); from 10000 nm on,
// which no pair of positions within reception distance reaches, the whole
// range with one decimal. "n.a." when a text is not a number or out of range.
std::string RangeText(const TGeoCoor& own, const TGeoCoor& target);

// Bearing in whole degrees, number only (the caller appends "°"): "0".."360",
// or "n.a." when there is none (same latitude) or a text is unusable.
std::string BearingText(const TGeoCoor& own, const TGeoCoor& target);

// The own speed (knots) and course (degrees true) as texts, "n.a." when not
// known: written beside `OwnPos` by own message 18 and by valid RMC sentences.
struct TOwnMotion {
    std::string SOG = "n.a.";
    std::string COG = "n.a.";
};
extern TOwnMotion OwnMotion;

// Closest point of approach of a target to the own vessel, both moving
// straight at their speed (knots) and course (degrees), on the same flat-earth
// approximation as the range. Valid only when every input is a number and the
// two close (the time of closest approach lies ahead).
struct TCpa {
    bool Valid = false;
    double DistanceNm = 0;  // CPA
    double Minutes = 0;     // TCPA, from the moment of the positions
};
TCpa CpaTcpa(const TGeoCoor& own, const TOwnMotion& ownMotion, const TGeoCoor& target,
             const std::string& targetSog, const std::string& targetCog);
// "0.42" (nautical miles, two decimals) and "36:00" (minutes:seconds), or "n.a.".
std::string CpaText(const TCpa& c);
std::string TcpaText(const TCpa& c);
