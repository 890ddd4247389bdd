#pragma once
// NMEA 0183 framing of outgoing sentences.

#include <string>
#include <string_view>

namespace comlink {

// XOR of the low 8 bits of every character of the body.
unsigned char NmeaChecksum(std::string_view body);
// "$" + body + "*" + two upper-case hex digits + CR LF.
std::string FrameNmea(std::string_view body);
// Same with a chosen start character ("!" for AIS sentences).
std::string FrameNmea(char start, std::string_view body);

}  // namespace comlink
