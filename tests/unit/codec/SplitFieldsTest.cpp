// SplitFields, the shared field splitter.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "SplitFields.h"

namespace {

struct Case {
    std::string text;
    std::string separators;
    std::vector<std::string> fields;
};

}  // namespace

TEST(CodecSplitFields, Cases) {
    const Case cases[] = {
        {"", ",", {}},
        {",,,", ",", {}},
        {"a", ",", {"a"}},
        {"a,b,c", ",", {"a", "b", "c"}},
        // empty fields are dropped and not counted
        {"a,,b", ",", {"a", "b"}},
        {",a,b,", ",", {"a", "b"}},
        {"!AIVDM,1,1,,B,13aD,0*29", ",", {"!AIVDM", "1", "1", "B", "13aD", "0*29"}},
        // "*" as a second separator splits off the checksum
        {"$PKVX,RES,MMSI,211000001*4F\r\n", ",*", {"$PKVX", "RES", "MMSI", "211000001", "4F"}},
        {"$AITXT,01,01,21,External DGNSS in use*18\r",
         ",*",
         {"$AITXT", "01", "01", "21", "External DGNSS in use", "18"}},
        // blanks, CR and LF at the start of a field are skipped; inner blanks stay
        {"  a,  b c ,\r\nd", ",", {"a", "b c ", "d"}},
        {" , ,x", ",", {"x"}},
        {"\r\n\r\n", ",", {}},
        // CR and LF end a field
        {"ab\rcd", ",", {"ab", "cd"}},
        {"ab\ncd\r\n", ",", {"ab", "cd"}},
        {"a,b\r\n", ",", {"a", "b"}},
        // quotes: separators inside do not split, the quotes stay in the field
        {"a,\"b,c\",d", ",", {"a", "\"b,c\"", "d"}},
        {"a,'b,c',d", ",", {"a", "'b,c'", "d"}},
        {"x'a,\"b',c", ",", {"x'a,\"b'", "c"}},
        {"\"it's\",y", ",", {"\"it's\"", "y"}},
        {"'a*b'*c", ",*", {"'a*b'", "c"}},
        {"\"\",x", ",", {"\"\"", "x"}},
        // an unclosed quote runs to the end of the field, which CR or LF still ends
        {"a,\"b,c", ",", {"a", "\"b,c"}},
        {"a,\"b,c\rd,e", ",", {"a", "\"b,c", "d", "e"}},
        // separators other than the ones given do not split
        {"a;b,c", ",", {"a;b", "c"}},
        {"a;b,c", ";,", {"a", "b", "c"}},
        {"a b", "", {"a b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> fields{"stale"};
        const int n = SplitFields(c.text, c.separators, fields);
        EXPECT_EQ(n, static_cast<int>(c.fields.size())) << c.text;
        EXPECT_EQ(fields, c.fields) << c.text;

        std::vector<std::string_view> views;
        EXPECT_EQ(SplitFields(c.text, c.separators, views), n);
        ASSERT_EQ(views.size(), c.fields.size());
        for (std::size_t i = 0; i < views.size(); ++i) EXPECT_EQ(views[i], c.fields[i]);

        std::string_view first[2];
        EXPECT_EQ(SplitFields(c.text, c.separators, first, 2), n);
        for (int i = 0; i < n && i < 2; ++i)
            EXPECT_EQ(first[i], c.fields[static_cast<std::size_t>(i)]);
    }
}

TEST(CodecSplitFields, FieldNumbersCountOnlyNonEmptyFields) {
    // An empty sequential-id field makes the payload item 4, not 5.
    std::vector<std::string> f;
    ASSERT_EQ(SplitFields("!AIVDM,1,1,,A,H7`B1l@@U<<uHE9V1H000000000,0*2D", ",", f), 6);
    EXPECT_EQ(f[4], "H7`B1l@@U<<uHE9V1H000000000");
    ASSERT_EQ(SplitFields("!AIVDM,2,1,7,A,53aGul,0*05", ",", f), 7);
    EXPECT_EQ(f[5], "53aGul");
}

TEST(CodecSplitFields, NextFieldWalksTheText) {
    const std::string_view text = " a,,b\r\n";
    std::size_t pos = 0;
    std::string_view field;
    ASSERT_TRUE(NextField(text, ",", pos, field));
    EXPECT_EQ(field, "a");
    ASSERT_TRUE(NextField(text, ",", pos, field));
    EXPECT_EQ(field, "b");
    EXPECT_FALSE(NextField(text, ",", pos, field));
    EXPECT_FALSE(NextField(text, ",", pos, field));
}

TEST(CodecSplitFields, BytesAboveAsciiAndNul) {
    std::vector<std::string> f;
    const std::string text(
        "\xB0"
        "a,\0b,\xFF",
        7);
    ASSERT_EQ(SplitFields(text, ",", f), 3);
    EXPECT_EQ(f[0],
              "\xB0"
              "a");
    EXPECT_EQ(f[1], std::string("\0b", 2));
    EXPECT_EQ(f[2], "\xFF");
}
