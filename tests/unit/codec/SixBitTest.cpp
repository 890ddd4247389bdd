// Six-bit values and characters, bit fields, six-bit text.

#include <gtest/gtest.h>

#include <string>

#include "AIS_Codec.h"
#include "PayloadBuilder.h"

using codec_test::PayloadBuilder;

TEST(CodecSixBit, ValueOfCharacters) {
    struct Case {
        int code;
        int value;
    };
    const Case cases[] = {
        {'0', 0},  {'9', 9},  {':', 10}, {'@', 16}, {'A', 17}, {'W', 39},
        {96, 40},  {'a', 41}, {'w', 63}, {'X', 40}, {'_', 47}, {'x', 0},
        {',', 60}, {0, 16},   {'!', 49}, {'*', 58}, {255, 7},  {'v', 62},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SixBitValue(c.code), c.value) << "code " << c.code;
    }
    // Every code 0..255 maps into 0..63; a char above 127 counts as its byte.
    for (int code = 0; code < 256; ++code) {
        const int v = SixBitValue(code);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 63);
        EXPECT_EQ(SixBitValue(static_cast<char>(code)), v);
    }
}

TEST(CodecSixBit, ArmouringAlphabetIsOneToOne) {
    // "0".."W" -> 0..39 and "`".."w" -> 40..63.
    for (int v = 0; v < 64; ++v) {
        const int code = v < 40 ? v + 48 : v + 56;
        EXPECT_EQ(SixBitValue(code), v);
    }
}

TEST(CodecSixBit, CharOfValues) {
    struct Case {
        int value;
        char ch;
    };
    const Case cases[] = {{0, '@'},  {1, 'A'},  {26, 'Z'}, {27, '['}, {28, '\\'}, {31, '_'},
                          {32, ' '}, {33, '!'}, {38, '&'}, {48, '0'}, {57, '9'},  {63, '?'}};
    for (const Case& c : cases) EXPECT_EQ(SixBitChar(c.value), c.ch) << "value " << c.value;
}

TEST(CodecBitFields, UnsignedAcrossCharacterBoundaries) {
    // "1" "0" "w" -> 000001 000000 111111
    const std::string p = "10w";
    struct Case {
        int start, width;
        std::uint32_t value;
    };
    const Case cases[] = {
        {0, 6, 1},   {0, 5, 0},     {5, 1, 1},   {5, 2, 2},  {12, 6, 63}, {11, 2, 1},
        {14, 4, 15}, {0, 18, 4159}, {6, 12, 63}, {17, 1, 1}, {16, 2, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BitsUnsigned(p, c.start, c.width), c.value) << c.start << "/" << c.width;
    }
}

TEST(CodecBitFields, ThirtyBitValues) {
    const std::string p = PayloadBuilder().u(0, 8).u(999999999, 30).u(0x3FFFFFFF, 30).payload();
    EXPECT_EQ(BitsUnsigned(p, 8, 30), 999999999u);
    EXPECT_EQ(BitsUnsigned(p, 38, 30), 0x3FFFFFFFu);
    const std::string q = PayloadBuilder().u(0xFFFFFFFFLL, 32).payload();
    EXPECT_EQ(BitsUnsigned(q, 0, 32), 0xFFFFFFFFu);
}

TEST(CodecBitFields, Signed) {
    struct Case {
        std::int64_t written;
        int width;
    };
    const Case cases[] = {{0, 28},         {1, 28},         {-1, 28},         {-108000000, 28},
                          {108000000, 28}, {108600000, 28}, {-134217728, 28}, {134217727, 28},
                          {54600000, 27},  {-54000000, 27}, {-1, 27},         {-67108864, 27}};
    for (const Case& c : cases) {
        const std::string p = PayloadBuilder().u(0, 3).u(c.written, c.width).payload();
        EXPECT_EQ(BitsSigned(p, 3, c.width), c.written) << c.written << "/" << c.width;
    }
    // All 28 bits set: -1, that is -1/600000 degree.
    const std::string ones = PayloadBuilder().u(0, 61).u(0xFFFFFFF, 28).payload();
    EXPECT_EQ(BitsUnsigned(ones, 61, 28), 0xFFFFFFFu);
    EXPECT_EQ(BitsSigned(ones, 61, 28), -1);
    EXPECT_EQ(LonDegreesText(BitsSigned(ones, 61, 28)), "-0.000002");
}

TEST(CodecBitFields, MissingBitsReadAsZeroAndNothingPastTheText) {
    // "w" = 111111: the field starting at bit 3 runs past the payload.
    EXPECT_EQ(BitsUnsigned("w", 3, 6), 0b111000u);
    EXPECT_EQ(BitsUnsigned("w", 6, 6), 0u);
    EXPECT_EQ(BitsUnsigned("", 0, 30), 0u);
    EXPECT_EQ(BitsUnsigned("w", 1000000, 30), 0u);
    EXPECT_EQ(BitsSigned("w", 0, 28), 0xFC00000 - (1 << 28));
    // Widths outside 1..32 and negative starts read nothing.
    EXPECT_EQ(BitsUnsigned("www", 0, 0), 0u);
    EXPECT_EQ(BitsUnsigned("wwwwwwww", 0, 33), 0u);
    EXPECT_EQ(BitsUnsigned("www", -1, 6), 0u);
    // A view into a longer buffer: the bits behind the view are not read.
    const std::string buffer = "0www";
    EXPECT_EQ(BitsUnsigned(std::string_view(buffer).substr(0, 1), 0, 12), 0u);
}

TEST(CodecSixBitText, Cleaning) {
    struct Case {
        const char* text;  // six-bit characters written
        int chars;
        bool replaceAmpersand;
        const char* expected;
    };
    const Case cases[] = {
        // every character "@": not available
        {"@@@@@@@", 7, false, "n.a."},
        {"", 7, true, "n.a."},
        {"@", 1, false, "n.a."},
        // trailing "@" become spaces, nothing is trimmed
        {"ABC", 20, false, "ABC                 "},
        {"ABC", 20, true, "ABC                 "},
        // "&" becomes "_" after the first character only, and only when asked
        {"&B&C", 4, true, "&B_C"},
        {"&B&C", 4, false, "&B&C"},
        {"A&&", 4, true, "A__ "},
        // a leading "@" with other characters later stays
        {"@@J130B", 7, false, "@ J130B"},
        {"@AB", 4, false, "@AB "},
        // "@" and real spaces after it read as all "@"
        {"@   ", 4, false, "n.a."},
        // the alphabet's punctuation comes through unchanged
        {"A\"\\?", 4, false, "A\"\\?"},
    };
    for (const Case& c : cases) {
        const std::string p = PayloadBuilder().text(c.text, c.chars).payload();
        EXPECT_EQ(BitsText(p, 0, c.chars, c.replaceAmpersand), c.expected) << c.text;
    }
}

TEST(CodecSixBitText, StartsInsideAPayloadCharacter) {
    // Text fields start 0, 2 or 4 bits into a payload character.
    for (int offset : {0, 2, 4, 8, 40, 70, 90, 112, 302}) {
        const std::string p = PayloadBuilder().u(0, offset).text("SEA-2 ", 6).payload();
        EXPECT_EQ(BitsText(p, offset, 6, false), "SEA-2 ") << offset;
    }
}

TEST(CodecSixBitText, ShortPayloadGivesAtSigns) {
    // Missing bits are zero: "@", shown as spaces after the first character.
    const std::string p = PayloadBuilder().text("AB", 2).payload();
    EXPECT_EQ(BitsText(p, 0, 5, false), "AB   ");
    EXPECT_EQ(BitsText(p, 60, 5, false), "n.a.");
    EXPECT_EQ(BitsText(p, 0, 0, false), "");
}
