/*
 * Builds outgoing NMEA 0183 sentences: the checksum is the XOR of every body byte, written as two
 * upper-case hex digits between '*' and CR LF.
 */
#include "NmeaFrame.h"

namespace comlink {

unsigned char NmeaChecksum(std::string_view body) {
    unsigned char sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    return sum;
}

std::string FrameNmea(char start, std::string_view body) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    unsigned char sum = NmeaChecksum(body);
    std::string frame;
    frame.reserve(body.size() + 6);
    frame += start;
    frame += body;
    frame += '*';
    // Example: body "AB" gives 0x41 ^ 0x42 = 0x03, so the frame is "$AB*03\r\n".
    frame += kHex[sum >> 4];
    frame += kHex[sum & 0x0F];
    frame += "\r\n";
    return frame;
}

std::string FrameNmea(std::string_view body) { return FrameNmea('$', body); }

}  // namespace comlink
