#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Capture.h"

namespace {

std::vector<std::string> Cut(const std::string& stream, std::size_t chunk = 0) {
    comlink::Capture cap;
    std::vector<std::string> out;
    cap.onMessage = [&](const std::string& m) { out.push_back(m); };
    if (chunk == 0) {
        cap.feed(stream);
    } else {
        for (std::size_t i = 0; i < stream.size(); i += chunk) cap.feed(stream.substr(i, chunk));
    }
    return out;
}

struct CutCase {
    const char* name;
    std::string stream;
    std::vector<std::string> messages;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Cutting : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cutting, DeliversWholeMessagesEndingWithCr) {
    const auto& c = GetParam();
    EXPECT_EQ(Cut(c.stream), c.messages);
    // Byte-by-byte arrival must not change the result.
    EXPECT_EQ(Cut(c.stream, 1), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Cutting,
    ::testing::Values(
        CutCase{"ThreeLetters", "abc\r\n", {"abc\r"}},
        CutCase{"TwoSentences", "$A*41\r\n!B*42\r\n", {"$A*41\r", "!B*42\r"}},
        CutCase{"NoStartMarkerNeeded", "garbage$GPRMC\r\n", {"garbage$GPRMC\r"}},
        CutCase{"TailWithoutMarkerNeverDelivered", "one\r\ntwo", {"one\r"}},
        CutCase{"LoneLfIsKept", "a\nb\r\n", {"a\nb\r"}},
        CutCase{"LoneCrIsKept", "a\rb\r\n", {"a\rb\r"}},
        CutCase{"NulBecomesSpace", std::string("a\0b\r\n", 5), {"a b\r"}},
        // A CR LF right at a message start: the first byte is not tested, so an
        // empty line makes one message of a lone CR instead of eating the next one.
        CutCase{"EmptyLine", "x\r\n\r\n$B\r\n", {"x\r", "\r", "$B\r"}},
        CutCase{"LfFirstStartsMessage", "\nA\r\n", {"\nA\r"}},
        CutCase{"CrCrLf", "A\r\r\n", {"A\r\r"}}),
    [](const auto& info) { return info.param.name; });

TEST(Capture, LongMessageKeepsItsLast999Characters) {
    // The CR counts: 998 characters and the CR are whole, one more drops the first.
    for (std::size_t length : {998u, 999u, 1000u, 1200u, 1201u}) {
        SCOPED_TRACE(length);
        std::string body;
        for (std::size_t i = 0; i < length; ++i) body += static_cast<char>('A' + i % 26);
        auto out = Cut(body + "\r\n");
        ASSERT_EQ(out.size(), 1u);
        const std::string line = body + "\r";
        EXPECT_EQ(out[0], line.substr(line.size() - std::min<std::size_t>(line.size(), 999)));
    }
}

TEST(Capture, CustomMarkerAndInactiveCapture) {
    comlink::Capture cap("\n");
    std::vector<std::string> out;
    cap.onMessage = [&](const std::string& m) { out.push_back(m); };
    cap.feed("Next\nhalf");
    cap.setActive(false);  // a half message is dropped, bytes while off are ignored
    cap.feed("ignored\n");
    cap.setActive(true);
    cap.feed("Done\n");
    EXPECT_EQ(out, (std::vector<std::string>{"Next", "Done"}));
}

}  // namespace
