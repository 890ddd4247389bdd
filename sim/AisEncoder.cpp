/*
 * Turns AIS message fields into the six-bit armoured text of AIVDM/AIVDO sentences. Each Encode
 * writes its message's fields in order, at fixed widths and most significant bit first, into a
 * BitWriter. Armour then packs those bits six at a time into payload characters and counts the
 * fill bits, and MakeSentences cuts the text into framed fragments.
 */
#include "AisEncoder.h"

#include <cmath>
#include <cstdio>

#include "NmeaFrame.h"

namespace sim::ais {

// Rounds to the nearest unit rather than truncating, so 53.5 degrees gives 32,100,000. South and
// west give negative values, which put() stores as two's complement.
std::int32_t ToAisCoordinate(double degrees) {
    return static_cast<std::int32_t>(std::llround(degrees * 600000.0));
}

// Only the low six bits count. Above 39 the offset grows from 48 to 56, which skips the eight
// characters between "W" and "`".
char ArmourChar(unsigned value) {
    value &= 63;
    return static_cast<char>(value < 40 ? value + 48 : value + 56);
}

// The fallback '?' is 63, which is already its own six-bit code, because characters 32..63 keep
// their value.
unsigned TextCode(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto u = static_cast<unsigned char>(c);
    if (u >= 64 && u <= 95) return u - 64;
    if (u >= 32 && u <= 63) return u;
    return '?';
}

// The bits come from the 64-bit pattern, so a negative value is filled with ones: -128 at width 8
// writes 10000000.
void BitWriter::put(std::int64_t value, int width) {
    auto u = static_cast<std::uint64_t>(value);
    for (int i = width - 1; i >= 0; --i) bits_.push_back(((u >> i) & 1u) != 0);
}

// Text longer than chars is cut off; shorter text is padded with code 0.
void BitWriter::putText(std::string_view text, int chars) {
    for (int i = 0; i < chars; ++i)
        put(i < static_cast<int>(text.size()) ? TextCode(text[i]) : 0, 6);
}

// Bits past the end read as zero. A 424-bit message 5 gives 71 characters whose last one holds 4
// real bits, so fillBits is (6 - 4) % 6 = 2. A 168-bit message gives 28 characters and 0 fill
// bits.
Payload Armour(const BitWriter& bits) {
    Payload p;
    std::size_t n = bits.size();
    p.fillBits = static_cast<int>((6 - n % 6) % 6);
    for (std::size_t i = 0; i < n; i += 6) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 6; ++k)
            v = (v << 1) | ((i + k < n && bits.bit(i + k)) ? 1u : 0u);
        p.text += ArmourChar(v);
    }
    return p;
}

// 168 bits. The type is written as given, so this one layout serves messages 1, 2 and 3.
Payload Encode(const PositionReportA& m) {
    BitWriter w;
    w.put(m.type, 6);
    w.put(m.repeat, 2);
    w.put(m.mmsi, 30);
    w.put(m.navStatus, 4);
    w.put(m.rateOfTurn, 8);
    w.put(m.sog, 10);
    w.put(m.accuracy, 1);
    w.put(m.lon, 28);
    w.put(m.lat, 27);
    w.put(m.cog, 12);
    w.put(m.heading, 9);
    w.put(m.second, 6);
    w.put(m.maneuver, 2);
    w.put(0, 3);
    w.put(m.raim, 1);
    w.put(m.radio, 19);
    return Armour(w);
}

Payload Encode(const BaseStationReport& m) {
    BitWriter w;
    w.put(4, 6);
    w.put(m.repeat, 2);
    w.put(m.mmsi, 30);
    w.put(m.year, 14);
    w.put(m.month, 4);
    w.put(m.day, 5);
    w.put(m.hour, 5);
    w.put(m.minute, 6);
    w.put(m.second, 6);
    w.put(m.accuracy, 1);
    w.put(m.lon, 28);
    w.put(m.lat, 27);
    w.put(m.epfd, 4);
    w.put(0, 10);
    w.put(m.raim, 1);
    w.put(m.radio, 19);
    return Armour(w);
}

// 424 bits: the call sign takes 42 bits and the name and destination 120 each. Armour makes 71
// characters of it, which MakeSentences splits into two fragments.
Payload Encode(const StaticVoyageData& m) {
    BitWriter w;
    w.put(5, 6);
    w.put(m.repeat, 2);
    w.put(m.mmsi, 30);
    w.put(m.aisVersion, 2);
    w.put(m.imo, 30);
    w.putText(m.callSign, 7);
    w.putText(m.name, 20);
    w.put(m.shipType, 8);
    w.put(m.toBow, 9);
    w.put(m.toStern, 9);
    w.put(m.toPort, 6);
    w.put(m.toStarboard, 6);
    w.put(m.epfd, 4);
    w.put(m.etaMonth, 4);
    w.put(m.etaDay, 5);
    w.put(m.etaHour, 5);
    w.put(m.etaMinute, 6);
    w.put(m.draught, 8);
    w.putText(m.destination, 20);
    w.put(m.dte, 1);
    w.put(0, 1);
    return Armour(w);
}

Payload Encode(const PositionReportB& m) {
    BitWriter w;
    w.put(18, 6);
    w.put(m.repeat, 2);
    w.put(m.mmsi, 30);
    w.put(m.reserved1, 8);
    w.put(m.sog, 10);
    w.put(m.accuracy, 1);
    w.put(m.lon, 28);
    w.put(m.lat, 27);
    w.put(m.cog, 12);
    w.put(m.heading, 9);
    w.put(m.second, 6);
    w.put(m.reserved2, 2);
    w.put(m.csUnit, 1);
    w.put(m.display, 1);
    w.put(m.dsc, 1);
    w.put(m.band, 1);
    w.put(m.msg22, 1);
    w.put(m.assigned, 1);
    w.put(m.raim, 1);
    w.put(m.commFlag, 1);
    w.put(m.commState, 19);
    return Armour(w);
}

// 312 bits, which is exactly 52 characters with no fill bits.
Payload Encode(const ExtendedReportB& m) {
    BitWriter w;
    w.put(19, 6);
    w.put(m.repeat, 2);
    w.put(m.mmsi, 30);
    w.put(0, 8);
    w.put(m.sog, 10);
    w.put(m.accuracy, 1);
    w.put(m.lon, 28);
    w.put(m.lat, 27);
    w.put(m.cog, 12);
    w.put(m.heading, 9);
    w.put(m.second, 6);
    w.put(0, 4);
    w.putText(m.name, 20);
    w.put(m.shipType, 8);
    w.put(m.toBow, 9);
    w.put(m.toStern, 9);
    w.put(m.toPort, 6);
    w.put(m.toStarboard, 6);
    w.put(m.epfd, 4);
    w.put(m.raim, 1);
    w.put(m.dte, 1);
    w.put(m.assigned, 1);
    w.put(0, 4);
    return Armour(w);
}

// 272 bits, which is 46 characters with 4 fill bits.
Payload Encode(const AidToNavigation& m) {
    BitWriter w;
    w.put(21, 6);
    w.put(m.repeat, 2);
    w.put(m.mmsi, 30);
    w.put(m.aidType, 5);
    w.putText(m.name, 20);
    w.put(m.accuracy, 1);
    w.put(m.lon, 28);
    w.put(m.lat, 27);
    w.put(m.toBow, 9);
    w.put(m.toStern, 9);
    w.put(m.toPort, 6);
    w.put(m.toStarboard, 6);
    w.put(m.epfd, 4);
    w.put(m.second, 6);
    w.put(m.offPosition, 1);
    w.put(0, 8);
    w.put(m.raim, 1);
    w.put(m.virtualAid, 1);
    w.put(m.assigned, 1);
    w.put(0, 1);
    return Armour(w);
}

// 160 bits, which is 27 characters with 2 fill bits. Only partNumber, 0 by default here, tells
// part A apart from part B of the same type 24.
Payload Encode(const StaticDataA& m) {
    BitWriter w;
    w.put(24, 6);
    w.put(m.repeat, 2);
    w.put(m.mmsi, 30);
    w.put(m.partNumber, 2);
    w.putText(m.name, 20);
    return Armour(w);
}

Payload Encode(const StaticDataB& m) {
    BitWriter w;
    w.put(24, 6);
    w.put(m.repeat, 2);
    w.put(m.mmsi, 30);
    w.put(m.partNumber, 2);
    w.put(m.shipType, 8);
    w.putText(m.vendorId, 7);
    w.putText(m.callSign, 7);
    w.put(m.toBow, 9);
    w.put(m.toStern, 9);
    w.put(m.toPort, 6);
    w.put(m.toStarboard, 6);
    w.put(m.spare, 6);
    return Armour(w);
}

// A payload of n characters gives ceil(n / maxChars) fragments: 71 characters at the default 60
// give 2, of 60 and 11 characters. An empty payload still gives one sentence, with an empty
// payload field.
std::vector<std::string> MakeSentences(std::string_view talker, char channel,
                                       const Payload& payload, int seqId, std::size_t maxChars) {
    if (maxChars == 0) maxChars = 60;
    std::size_t total = payload.text.empty() ? 1 : (payload.text.size() + maxChars - 1) / maxChars;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < total; ++i) {
        std::string body(talker);
        body += ',' + std::to_string(total) + ',' + std::to_string(i + 1) + ',';
        if (seqId >= 0) body += std::to_string(seqId);
        body += ',';
        body += channel;
        body += ',';
        body += payload.text.substr(std::min(payload.text.size(), i * maxChars), maxChars);
        body += ',';
        body += std::to_string(i + 1 == total ? payload.fillBits : 0);
        out.push_back(comlink::FrameNmea('!', body));
    }
    return out;
}

}  // namespace sim::ais
