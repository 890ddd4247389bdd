#pragma once
// AIS encoder for the simulator: message fields into a six-bit armoured
// payload, and payloads into !AIVDM / !AIVDO sentences with fragments, fill
// bits and checksum. Written on its own, without the tool's decoder, so that
// each can check the other.
//
// Field values are raw message units, so that tests can write the boundary
// values (not available, maximum) directly:
//   longitude/latitude: 1/10000 minute (degrees * 600000); 181 and 91 degrees
//   mean not available; speed: 0.1 knot (1023 n.a.); course: 0.1 degree
//   (3600 n.a.); heading: degrees (511 n.a.); time stamp: second (60 n.a.).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::ais {

constexpr std::int32_t kLonNotAvailable = 181 * 600000;
constexpr std::int32_t kLatNotAvailable = 91 * 600000;
constexpr int kSogNotAvailable = 1023;
constexpr int kCogNotAvailable = 3600;
constexpr int kHeadingNotAvailable = 511;

// Degrees to the 1/10000-minute unit of position fields.
std::int32_t ToAisCoordinate(double degrees);

// Payload character of a six-bit value (0..39 -> "0".."W", 40..63 -> "`".."w").
char ArmourChar(unsigned value);
// Six-bit code of a text character ("@" 0, "A".."Z" 1..26, " " 32, "0" 48...).
// Lower case is taken as upper case; anything outside the alphabet becomes "?".
unsigned TextCode(char c);

// Collects a message MSB first.
class BitWriter {
public:
    // Writes the low `width` bits of value (1..64); negative numbers as two's complement.
    void put(std::int64_t value, int width);
    // Writes `chars` six-bit characters, filling with "@" past the end of text.
    void putText(std::string_view text, int chars);
    std::size_t size() const { return bits_.size(); }
    bool bit(std::size_t i) const { return bits_[i]; }

private:
    std::vector<bool> bits_;
};

struct Payload {
    std::string text;  // armoured characters
    int fillBits = 0;  // bits added to reach a whole character
};

Payload Armour(const BitWriter& bits);

// Messages 1, 2 and 3.
struct PositionReportA {
    int type = 1;
    int repeat = 0;
    std::uint32_t mmsi = 0;
    int navStatus = 15;
    int rateOfTurn = -128;  // not available
    int sog = kSogNotAvailable;
    bool accuracy = false;
    std::int32_t lon = kLonNotAvailable;
    std::int32_t lat = kLatNotAvailable;
    int cog = kCogNotAvailable;
    int heading = kHeadingNotAvailable;
    int second = 60;
    int maneuver = 0;
    bool raim = false;
    std::uint32_t radio = 0;  // 19 bits
};
Payload Encode(const PositionReportA& m);

// Message 4, base station report.
struct BaseStationReport {
    int repeat = 0;
    std::uint32_t mmsi = 0;
    int year = 0, month = 0, day = 0, hour = 24, minute = 60, second = 60;
    bool accuracy = false;
    std::int32_t lon = kLonNotAvailable;
    std::int32_t lat = kLatNotAvailable;
    int epfd = 0;
    bool raim = false;
    std::uint32_t radio = 0;
};
Payload Encode(const BaseStationReport& m);

// Message 5, static and voyage data: 424 bits, sent in two fragments.
struct StaticVoyageData {
    int repeat = 0;
    std::uint32_t mmsi = 0;
    int aisVersion = 0;
    std::uint32_t imo = 0;
    std::string callSign;  // 7 characters
    std::string name;      // 20 characters
    int shipType = 0;
    int toBow = 0, toStern = 0, toPort = 0, toStarboard = 0;
    int epfd = 0;
    int etaMonth = 0, etaDay = 0, etaHour = 24, etaMinute = 60;
    int draught = 0;          // 0.1 m
    std::string destination;  // 20 characters
    bool dte = true;          // true: not available
};
Payload Encode(const StaticVoyageData& m);

// Message 18, Class B position report.
struct PositionReportB {
    int repeat = 0;
    std::uint32_t mmsi = 0;
    int reserved1 = 0;  // 8 bits, regional
    int sog = kSogNotAvailable;
    bool accuracy = false;
    std::int32_t lon = kLonNotAvailable;
    std::int32_t lat = kLatNotAvailable;
    int cog = kCogNotAvailable;
    int heading = kHeadingNotAvailable;
    int second = 60;
    int reserved2 = 0;  // 2 bits, regional
    bool csUnit = true;
    bool display = false;
    bool dsc = false;
    bool band = true;
    bool msg22 = false;
    bool assigned = false;
    bool raim = false;
    bool commFlag = true;         // 1: ITDMA state follows
    std::uint32_t commState = 0;  // 19 bits
};
Payload Encode(const PositionReportB& m);

// Message 19, extended Class B report.
struct ExtendedReportB {
    int repeat = 0;
    std::uint32_t mmsi = 0;
    int sog = kSogNotAvailable;
    bool accuracy = false;
    std::int32_t lon = kLonNotAvailable;
    std::int32_t lat = kLatNotAvailable;
    int cog = kCogNotAvailable;
    int heading = kHeadingNotAvailable;
    int second = 60;
    std::string name;
    int shipType = 0;
    int toBow = 0, toStern = 0, toPort = 0, toStarboard = 0;
    int epfd = 0;
    bool raim = false;
    bool dte = true;
    bool assigned = false;
};
Payload Encode(const ExtendedReportB& m);

// Message 21, aid to navigation.
struct AidToNavigation {
    int repeat = 0;
    std::uint32_t mmsi = 0;
    int aidType = 0;
    std::string name;
    bool accuracy = false;
    std::int32_t lon = kLonNotAvailable;
    std::int32_t lat = kLatNotAvailable;
    int toBow = 0, toStern = 0, toPort = 0, toStarboard = 0;
    int epfd = 0;
    int second = 60;
    bool offPosition = false;
    bool raim = false;
    bool virtualAid = false;
    bool assigned = false;
};
Payload Encode(const AidToNavigation& m);

// Message 24 part A (160 bits).
struct StaticDataA {
    int repeat = 0;
    std::uint32_t mmsi = 0;
    int partNumber = 0;
    std::string name;
};
Payload Encode(const StaticDataA& m);

// Message 24 part B (168 bits).
struct StaticDataB {
    int repeat = 0;
    std::uint32_t mmsi = 0;
    int partNumber = 1;
    int shipType = 0;
    std::string vendorId;  // 7 characters
    std::string callSign;  // 7 characters
    int toBow = 0, toStern = 0, toPort = 0, toStarboard = 0;
    int spare = 0;  // 6 bits (EPFD type and spare)
};
Payload Encode(const StaticDataB& m);

// One payload as sentences: "!" + talker ("AIVDM" or "AIVDO"), fragment count,
// fragment number, sequential identifier (empty when seqId < 0), channel,
// payload part, fill bits (on the last fragment only), "*", checksum, CR LF.
std::vector<std::string> MakeSentences(std::string_view talker, char channel,
                                       const Payload& payload, int seqId = -1,
                                       std::size_t maxChars = 60);

}  // namespace sim::ais
