#include <gtest/gtest.h>

#include "NmeaFrame.h"

namespace {

struct FrameCase {
    const char* body;
    const char* frame;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << '"' << c.body << '"'; }

class Framing : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Framing, BuildsDollarBodyStarChecksumCrLf) {
    EXPECT_EQ(comlink::FrameNmea(GetParam().body), GetParam().frame);
}

// Checksums worked out by hand: XOR of the body's bytes only.
INSTANTIATE_TEST_SUITE_P(
    Bodies, Framing,
    ::testing::Values(FrameCase{"AIAIQ,VER", "$AIAIQ,VER*3C\r\n"},
                      FrameCase{"PKVX,GET,MMSI", "$PKVX,GET,MMSI*59\r\n"},
                      FrameCase{"A", "$A*41\r\n"},
                      // 0x41 ^ 0x4E = 0x0F: a leading zero, never a single digit.
                      FrameCase{"AN", "$AN*0F\r\n"},
                      FrameCase{"", "$*00\r\n"},
                      // Letters of the checksum are upper case: 'z' ^ 'A' = 0x3B.
                      FrameCase{"zA", "$zA*3B\r\n"}));

TEST(Framing, ChecksumCoversLow8BitsOfEveryCharacter) {
    EXPECT_EQ(comlink::NmeaChecksum("\xE4\x01"), 0xE5);
    EXPECT_EQ(comlink::FrameNmea('!', "AIVDM"), "!AIVDM*" + std::string("57") + "\r\n");
}

}  // namespace
