// The encoder's bit layouts, sentences and the update file format, checked
// against the field tables with a bit reader of the test's own.
#include <gtest/gtest.h>

#include "AisEncoder.h"
#include "SimFixture.h"
#include "UpdateFile.h"

namespace {

using namespace sim::ais;

// Reads width bits starting at bit start from an armoured payload, most significant bit first.
// Each character turns back into six bits by subtracting 48, and values above 40 lose another 8,
// so '0'..'W' give 0..39 and '`'..'w' give 40..63. For example, 'w' is 119, minus 48 is 71, minus
// 8 is 63. With isSigned, a set top bit makes the value two's complement: seven 1 bits give 127 -
// 128 = -1.
std::int64_t Bits(const std::string& payload, int start, int width, bool isSigned = false) {
    std::uint64_t v = 0;
    for (int i = start; i < start + width; ++i) {
        // payload.at throws when the field runs past the last character, so a payload that is too
        // short fails the test rather than reading beyond the string.
        int c = payload.at(static_cast<std::size_t>(i / 6)) - 48;
        if (c > 40) c -= 8;
        // Bit i is bit (5 - i % 6) of character i / 6, counted from that character's high end.
        v = (v << 1) | static_cast<unsigned>((c >> (5 - i % 6)) & 1);
    }
    if (isSigned && (v >> (width - 1)) & 1)
        return static_cast<std::int64_t>(v) - (std::int64_t(1) << width);
    return static_cast<std::int64_t>(v);
}

// Decodes chars six-bit text codes starting at bit start. Codes 0..31 map to '@'..'_' by adding
// 64, and codes 32..63 are their own characters, from space to '?', so padding code 0 shows as
// '@'.
std::string Text(const std::string& payload, int start, int chars) {
    std::string s;
    for (int i = 0; i < chars; ++i) {
        int v = static_cast<int>(Bits(payload, start + 6 * i, 6));
        s += static_cast<char>(v < 32 ? v + 64 : v);
    }
    return s;
}

// The armour alphabet skips the eight characters between 'W' and '`'. TextCode folds lower case to
// upper and turns a character outside the alphabet, such as '~', into '?'.
TEST(AisEncoder, ArmourAlphabetAndText) {
    EXPECT_EQ(ArmourChar(0), '0');
    EXPECT_EQ(ArmourChar(39), 'W');
    EXPECT_EQ(ArmourChar(40), '`');
    EXPECT_EQ(ArmourChar(63), 'w');
    EXPECT_EQ(TextCode('@'), 0u);
    EXPECT_EQ(TextCode('A'), 1u);
    EXPECT_EQ(TextCode('a'), 1u);
    EXPECT_EQ(TextCode(' '), 32u);
    EXPECT_EQ(TextCode('9'), 57u);
    EXPECT_EQ(TextCode('~'), static_cast<unsigned>('?'));
    BitWriter w;
    // Seven bits do not fill two characters (12 bits), so Armour pads the last character with 12 -
    // 7 = 5 fill bits.
    w.put(-1, 7);
    Payload p = Armour(w);
    EXPECT_EQ(p.text, "wP");  // 111111, then 1 and five fill bits
    EXPECT_EQ(p.fillBits, 5);
}

TEST(AisEncoder, FieldsSitWhereTheLayoutsPutThem) {
    // Message 18 with boundary values: most negative positions, not-available speed.
    PositionReportB m18;
    m18.repeat = 3;
    m18.mmsi = 999999999;
    m18.reserved1 = 0xAB;
    m18.sog = kSogNotAvailable;
    m18.accuracy = true;
    m18.lon = -180 * 600000;
    m18.lat = -90 * 600000;
    m18.cog = 3599;
    m18.heading = 359;
    m18.second = 60;
    m18.reserved2 = 2;
    m18.commState = (1u << 19) - 1;
    std::string p = Encode(m18).text;
    // 28 characters are 168 bits, so message 18 fills whole characters with no fill bits.
    ASSERT_EQ(p.size(), 28u);
    // Each entry is {{start bit, width}, expected value}. The not-available speed reads back as
    // 1023, all ten bits set, and the 19-bit communication state reads back with all bits set.
    const std::pair<std::pair<int, int>, std::int64_t> f18[] = {
        {{0, 6}, 18},      {{6, 2}, 3},      {{8, 30}, 999999999},
        {{38, 8}, 0xAB},   {{46, 10}, 1023}, {{56, 1}, 1},
        {{112, 12}, 3599}, {{124, 9}, 359},  {{133, 6}, 60},
        {{139, 2}, 2},     {{141, 1}, 1},    {{144, 1}, 1},
        {{146, 1}, 0},     {{148, 1}, 1},    {{149, 19}, (1 << 19) - 1}};
    for (auto& [field, value] : f18)
        EXPECT_EQ(Bits(p, field.first, field.second), value) << field.first;
    // Positions are in units of 600000 per degree. -180 degrees is -108000000, which fits the
    // signed 28-bit range of ±134217728, and -90 degrees is -54000000, which fits 27 bits
    // (±67108864).
    EXPECT_EQ(Bits(p, 57, 28, true), -180 * 600000);
    EXPECT_EQ(Bits(p, 85, 27, true), -90 * 600000);

    PositionReportA m1;
    m1.type = 3;
    m1.mmsi = 1;
    m1.navStatus = 14;
    m1.sog = 1022;
    m1.lon = kLonNotAvailable;
    m1.lat = kLatNotAvailable;
    m1.cog = 3600;
    m1.heading = 511;
    p = Encode(m1).text;
    ASSERT_EQ(p.size(), 28u);
    EXPECT_EQ(Bits(p, 0, 6), 3);
    EXPECT_EQ(Bits(p, 8, 30), 1);
    EXPECT_EQ(Bits(p, 38, 4), 14);
    EXPECT_EQ(Bits(p, 50, 10), 1022);
    // In message 1 the same fields sit four bits later than in message 18. The not-available
    // markers read back as 181 and 91 degrees in the same units.
    EXPECT_EQ(Bits(p, 61, 28, true), 181 * 600000);
    EXPECT_EQ(Bits(p, 89, 27, true), 91 * 600000);
    EXPECT_EQ(Bits(p, 116, 12), 3600);
    EXPECT_EQ(Bits(p, 128, 9), 511);

    StaticVoyageData m5;
    m5.mmsi = 211000001;
    m5.imo = 1073741823;  // 30 bits set
    m5.callSign = "DA1234";
    m5.name = "ARCTIC & SEA";
    m5.shipType = 255;
    m5.toBow = 511;
    m5.toStern = 1;
    m5.toPort = 63;
    m5.toStarboard = 2;
    m5.epfd = 8;
    m5.etaMonth = 12;
    m5.etaDay = 24;
    m5.etaHour = 8;
    m5.etaMinute = 5;
    m5.draught = 255;
    m5.destination = "HAMBURG";
    Payload p5 = Encode(m5);
    // Message 5 is 424 bits. 424 / 6 rounds up to 71 characters, or 426 bits, which leaves 2 fill
    // bits.
    EXPECT_EQ(p5.text.size(), 71u);
    EXPECT_EQ(p5.fillBits, 2);
    p = p5.text;
    EXPECT_EQ(Bits(p, 40, 30), 1073741823);
    // Call sign and name are padded to 7 and 20 characters with code 0, which Text shows as '@'.
    // '&' is inside the six-bit alphabet, so it survives unchanged.
    EXPECT_EQ(Text(p, 70, 7), "DA1234@");
    EXPECT_EQ(Text(p, 112, 20), "ARCTIC & SEA@@@@@@@@");
    EXPECT_EQ(Bits(p, 232, 8), 255);
    EXPECT_EQ(Bits(p, 240, 9), 511);
    EXPECT_EQ(Bits(p, 249, 9), 1);
    EXPECT_EQ(Bits(p, 258, 6), 63);
    EXPECT_EQ(Bits(p, 264, 6), 2);
    EXPECT_EQ(Bits(p, 270, 4), 8);
    EXPECT_EQ(Bits(p, 274, 4), 12);
    EXPECT_EQ(Bits(p, 278, 5), 24);
    EXPECT_EQ(Bits(p, 283, 5), 8);
    EXPECT_EQ(Bits(p, 288, 6), 5);
    EXPECT_EQ(Bits(p, 294, 8), 255);
    EXPECT_EQ(Text(p, 302, 20), "HAMBURG@@@@@@@@@@@@@");

    StaticDataA a;
    a.mmsi = 5;
    a.name = "ABCDEFGHIJKLMN:XYZ";
    p = Encode(a).text;
    // Part A of message 24 takes 27 characters. The part number in bits 38..39 is 0.
    EXPECT_EQ(p.size(), 27u);
    EXPECT_EQ(Bits(p, 38, 2), 0);
    EXPECT_EQ(Text(p, 40, 20), "ABCDEFGHIJKLMN:XYZ@@");

    StaticDataB b;
    b.mmsi = 5;
    b.partNumber = 1;
    b.shipType = 37;
    b.vendorId = "KVX0230";
    b.callSign = "DK4SIM";
    b.toBow = 0;
    b.toStern = 511;
    b.toPort = 0;
    b.toStarboard = 63;
    b.spare = 5;
    p = Encode(b).text;
    ASSERT_EQ(p.size(), 28u);
    EXPECT_EQ(Bits(p, 38, 2), 1);
    // Bits 36..41 form character 6 of the payload, and bit 38 is that character's third bit, worth
    // 4. ModelTest reads part B with the same mask.
    EXPECT_EQ(Bits(p, 36, 6) & 4, 4);  // the part bit the sentence assembly looks at
    EXPECT_EQ(Bits(p, 40, 8), 37);
    EXPECT_EQ(Text(p, 48, 7), "KVX0230");
    EXPECT_EQ(Text(p, 90, 7), "DK4SIM@");
    EXPECT_EQ(Bits(p, 132, 9), 0);
    EXPECT_EQ(Bits(p, 141, 9), 511);
    EXPECT_EQ(Bits(p, 150, 6), 0);
    EXPECT_EQ(Bits(p, 156, 6), 63);
    EXPECT_EQ(Bits(p, 162, 6), 5);

    // The other kinds: type and size.
    EXPECT_EQ(Encode(BaseStationReport{}).text.size(), 28u);
    // The first character carries the message type: '4' is 4, 'C' is 67 - 48 = 19 and 'E' is 21.
    EXPECT_EQ(Encode(ExtendedReportB{}).text.size(), 52u);
    EXPECT_EQ(Encode(AidToNavigation{}).text.size(), 46u);
    EXPECT_EQ(Encode(BaseStationReport{}).text[0], '4');
    EXPECT_EQ(Encode(ExtendedReportB{}).text[0], 'C');
    EXPECT_EQ(Encode(AidToNavigation{}).text[0], 'E');
}

// The 71 characters of message 5 are split into 60 and 11 across two sentences that share sequence
// id 3 and channel B. Fill bits are 0 on the first fragment and the payload's 2 on the last. The
// prefix "!AIVDM,2,1,3,B," is 15 characters long.
TEST(AisEncoder, SentencesCarryFragmentsFillBitsAndChecksum) {
    StaticVoyageData m5;
    auto s = MakeSentences("AIVDM", 'B', Encode(m5), 3);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].substr(0, 15), "!AIVDM,2,1,3,B,");
    EXPECT_EQ(s[1].substr(0, 15), "!AIVDM,2,2,3,B,");
    EXPECT_EQ(s[0].substr(15 + 60, 3), ",0*");
    EXPECT_EQ(s[1].substr(15 + 11, 3), ",2*");
    for (auto& line : s) {
        ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_TRUE(ChecksumOk(line.substr(0, line.size() - 2))) << line;
    }
    // Without a sequence argument, a single-fragment sentence leaves the sequence field empty.
    auto one = MakeSentences("AIVDO", 'A', Encode(PositionReportB{}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].substr(0, 14), "!AIVDO,1,1,,A,");
}

// The cases show the header ending after the first run of four line-end bytes, either "\r\n\r\n"
// or "\n\n\n\n". The version key is matched case-sensitively. Input with no such run is all
// header, and in every case header + payload rebuilds the input.
TEST(UpdateFiles, HeaderEndsAtFourLineEndBytes) {
    struct Case {
        std::string bytes;
        std::string version, payload;
    };
    const Case cases[] = {
        {"Model: X\r\nSWver: 2.30\r\n\r\nPAYLOAD", "2.30", "PAYLOAD"},
        {"SWver: 2.30\n\n\n\nP\r\n", "2.30", "P\r\n"},
        {"swver: 2.30\r\n\r\nP", "", "P"},
        {"SWver: 1\r\nx\r\n", "1", ""},  // no empty line: all header
        {"", "", ""},
    };
    for (const Case& c : cases) {
        auto f = sim::ParseUpdateFile(c.bytes);
        EXPECT_EQ(f.version, c.version) << c.bytes;
        EXPECT_EQ(f.payload, c.payload) << c.bytes;
        EXPECT_EQ(f.header + f.payload, c.bytes);
    }
    // The payload starts with "TVFWLEN:" and eight hex digits of the total payload length:
    // 0x00000BB8 is 3000.
    std::string made = sim::MakeUpdateFile("2.31", 3000, 9);
    auto f = sim::ParseUpdateFile(made);
    EXPECT_EQ(f.version, "2.31");
    EXPECT_EQ(f.header, "Model: Tovrin\r\nSWver: 2.31\r\n\r\n");
    ASSERT_EQ(f.payload.size(), 3000u);
    EXPECT_EQ(f.payload.substr(0, 16), "TVFWLEN:00000BB8");
    EXPECT_EQ(sim::PayloadLengthHeader(f.payload), 3000u);
    // A non-hex digit or a header cut short yields nullopt.
    EXPECT_EQ(sim::PayloadLengthHeader("TVFWLEN:00000BBX"), std::nullopt);
    EXPECT_EQ(sim::PayloadLengthHeader("TVFWLEN:0"), std::nullopt);
    // A requested size of 3 is smaller than the length header, yet the payload still holds the
    // whole header.
    EXPECT_EQ(sim::ParseUpdateFile(sim::MakeUpdateFile("1", 3)).payload.size(),
              sim::kLengthHeaderSize);
}

}  // namespace
