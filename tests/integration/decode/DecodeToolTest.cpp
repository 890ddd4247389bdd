// tovrin-decode run as a process on its fixture, on the recorded logs and on
// inputs that cannot be read.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

class DecodeTool : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tovrin-decode-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        bin_ = fs::path(TOVRIN_BIN_DIR) / "tovrin-decode";
        ASSERT_TRUE(fs::exists(bin_)) << bin_;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the tool with `args` (already quoted), standard input from `input`
    // (or nothing), and collects both outputs and the exit code.
    Result Run(const std::string& args, const std::string& input = "/dev/null") {
        const fs::path out = dir_ / "out", err = dir_ / "err";
        const std::string cmd = Quote(bin_.string()) + " " + args + " <" + Quote(input) + " >" +
                                Quote(out.string()) + " 2>" + Quote(err.string());
        const int status = std::system(cmd.c_str());
        Result r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    fs::path dir_;
    fs::path bin_;
};

const fs::path kFixture = fs::path(TOVRIN_TEST_DATA) / "codec" / "codec_decode_fixture.log";
const fs::path kExpected =
    fs::path(TOVRIN_TEST_DATA) / "codec" / "codec_decode_fixture.expected.jsonl";
const std::string kFixtureSummary =
    "tovrin-decode: 22 lines read, 13 messages decoded, 8 lines dropped (wrong checksum: 0, broken "
    "fragment: 0)\n";

}  // namespace

TEST_F(DecodeTool, FixtureGivesTheExpectedJsonLines) {
    const Result r = Run(Quote(kFixture.string()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, ReadFile(kExpected));
    EXPECT_EQ(r.err, kFixtureSummary);
}

TEST_F(DecodeTool, StandardInput) {
    const std::string expected = ReadFile(kExpected);
    Result r = Run("", kFixture.string());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, kFixtureSummary);
    r = Run("-", kFixture.string());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expected);
}

TEST_F(DecodeTool, SpecificLines) {
    const std::vector<std::string> lines = Lines(Run(Quote(kFixture.string())).out);
    ASSERT_EQ(lines.size(), 13u);
    // message 5 from two fragments, channel of the second
    EXPECT_EQ(
        lines[4],
        R"({"source":"VDM","channel":"A","msgid":5,"payload":"55CTb`82CwWg<I<7<01<D4`4<e>1<=Thh40000091J12h5rVNA5S2DljCQiCP0000000000",)"
        R"("fields":{"MMSI":"356068000","IMO":"9698939","CallSign":"3FSA3  ","ShipName":"SEAJACKS SCYLLA     ",)"
        R"("ShipsType":"Vessel","Dimension":{"Laenge":"140","Breite":"50"},"GNSS":"GPS","ETA":"21. Jul. 6:30 UTC",)"
        R"("Draught":"6.8","Destination":"VLISSINGEN          "}})");
    // JSON escapes in a decoded name; "&" cleaned, the ":" cut is the target table's
    EXPECT_EQ(
        lines[9],
        R"({"source":"VDM","channel":"A","msgid":240,"payload":"H3P7@hA<5V28PV:1j1:I;aALt00",)"
        R"("fields":{"Rep":"0","MMSI":"235000001","PN":"A","Name":"SAY \"HI\" \\ R_R:TWO  "}})");
    // bytes of the payload: backslash, Latin-1 e acute as UTF-8, a control character
    const std::string prefix =
        "{\"source\":\"VDM\",\"channel\":\"B\",\"msgid\":1,\"payload\":"
        "\"1\\\\\xC3\xA9\\u0001PP000IwSlN?Wm@0?wN2<1T\",";
    EXPECT_EQ(lines[11].substr(0, prefix.size()), prefix);
}

TEST_F(DecodeTool, UnreadableInputGivesExitOneAndTheRestIsDecoded) {
    const fs::path missing = dir_ / "no-such.log";
    const Result r = Run(Quote(missing.string()) + " " + Quote(kFixture.string()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, ReadFile(kExpected));
    EXPECT_NE(r.err.find("cannot open " + missing.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kFixtureSummary), std::string::npos) << r.err;

    // A directory opens but cannot be read.
    const Result d = Run(Quote(dir_.string()));
    EXPECT_EQ(d.exitCode, 1);
    EXPECT_NE(d.err.find("cannot read"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("0 lines read, 0 messages decoded, 0 lines dropped"), std::string::npos);

    // A file without read permission (root reads it anyway, so only when not root).
    if (::geteuid() != 0) {
        const fs::path locked = dir_ / "locked.log";
        WriteFile(locked, "x\n");
        fs::permissions(locked, fs::perms::none);
        EXPECT_EQ(Run(Quote(locked.string())).exitCode, 1);
    }
}

TEST_F(DecodeTool, MalformedInputIsNotAnError) {
    std::string junk;
    for (int i = 0; i < 256; ++i) junk.push_back(static_cast<char>(i));
    junk += "\n!AIVDM,,,,,\n!!!!\n,,,,\n\"\n'\n!AIVDM,2,2,9,B,xyz,0*00\n";
    const fs::path p = dir_ / "junk.log";
    WriteFile(p, junk);
    const Result r = Run(Quote(p.string()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    // Byte 13 of the junk ends a line as well as byte 10. Two lines have a "*"
    // after their "!" and no checksum that fits.
    EXPECT_EQ(r.err,
              "tovrin-decode: 9 lines read, 0 messages decoded, 9 lines dropped "
              "(wrong checksum: 2, broken fragment: 0)\n");
}

TEST_F(DecodeTool, EmptyInput) {
    const fs::path p = dir_ / "empty.log";
    WriteFile(p, "");
    const Result r = Run(Quote(p.string()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tovrin-decode: 0 lines read, 0 messages decoded, 0 lines dropped (wrong checksum: "
              "0, broken fragment: 0)\n");
}

TEST_F(DecodeTool, EachFileStartsWithNoFragmentHeld) {
    const fs::path a = dir_ / "a.log", b = dir_ / "b.log", ab = dir_ / "ab.log";
    const std::string first =
        "!AIVDM,2,1,2,B,55CTb`82CwWg<I<7<01<D4`4<e>1<=Thh40000091J12h5rVNA5S2Dlj,0*72\n";
    const std::string second = "!AIVDM,2,2,2,B,CQiCP0000000000,2*7D\n";
    WriteFile(a, first);
    WriteFile(b, second);
    WriteFile(ab, first + second);
    Result r = Run(Quote(a.string()) + " " + Quote(b.string()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tovrin-decode: 2 lines read, 0 messages decoded, 2 lines dropped (wrong checksum: "
              "0, broken fragment: 0)\n");
    r = Run(Quote(ab.string()));
    EXPECT_EQ(Lines(r.out).size(), 1u);
    EXPECT_EQ(r.err,
              "tovrin-decode: 2 lines read, 1 messages decoded, 0 lines dropped (wrong checksum: "
              "0, broken fragment: 0)\n");
}

TEST_F(DecodeTool, OverlongLineIsSkippedWithoutHoldingIt) {
    const std::string sentence = "!AIVDM,1,1,,A,B39h?tP0085GWV7L;M<JowW5oP06,0*6E\n";
    const fs::path p = dir_ / "long.log";
    WriteFile(p, sentence + std::string(300000, 'x') + sentence + "\n" + std::string(70000, 'y'));
    const Result r = Run(Quote(p.string()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Lines(r.out).size(), 1u);
    // The sentence glued to the long line is part of it: 4 lines, 1 message.
    EXPECT_EQ(r.err,
              "tovrin-decode: 4 lines read, 1 messages decoded, 3 lines dropped (wrong checksum: "
              "0, broken fragment: 0)\n");
}

TEST_F(DecodeTool, HelpAndUsage) {
    Result r = Run("--help");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Usage: tovrin-decode"), std::string::npos);
    EXPECT_EQ(r.err, "");
    r = Run("-h");
    EXPECT_EQ(r.exitCode, 0);
    r = Run("--frobnicate");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("unknown option"), std::string::npos);
    // After "--" a name beginning with "-" is a file.
    r = Run("-- --frobnicate");
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(DecodeTool, RecordedLogs) {
    const struct {
        const char* name;
        const char* summary;
        std::map<std::string, int> byMsgId;
    } logs[] = {
        {"gpsd-ais-nmea-mixed.log",
         "tovrin-decode: 1500 lines read, 165 messages decoded, 1323 lines dropped (wrong "
         "checksum: 0, broken fragment: 0)\n",
         {{"1", 116}, {"3", 21}, {"5", 12}, {"18", 7}, {"240", 5}, {"241", 4}}},
        {"gpsd-ais-nmea-type6.log",
         "tovrin-decode: 1487 lines read, 959 messages decoded, 399 lines dropped (wrong checksum: "
         "0, broken fragment: 0)\n",
         {{"1", 545}, {"2", 12}, {"3", 101}, {"5", 129}, {"18", 109}, {"240", 32}, {"241", 31}}},
    };
    const fs::path dir = fs::path(TOVRIN_TEST_DATA) / "ais";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "recorded logs folder absent: " << dir.string();
    std::string absent;
    for (const auto& log : logs) {
        const fs::path p = dir / log.name;
        if (!fs::exists(p)) {
            absent += " " + p.string();
            continue;
        }
        const Result r = Run(Quote(p.string()));
        EXPECT_EQ(r.exitCode, 0) << log.name;
        EXPECT_EQ(r.err, log.summary) << log.name;
        std::map<std::string, int> counts;
        for (const std::string& line : Lines(r.out)) {
            ASSERT_EQ(line.rfind("{\"source\":\"VD", 0), 0u) << line;
            ASSERT_EQ(line.substr(line.size() - 2), "}}") << line;
            const auto at = line.find("\"msgid\":");
            ASSERT_NE(at, std::string::npos);
            const auto end = line.find(',', at);
            ++counts[line.substr(at + 8, end - at - 8)];
        }
        EXPECT_EQ(counts, log.byMsgId) << log.name;
    }
    if (!absent.empty()) GTEST_SKIP() << "recorded logs absent, not checked:" << absent;
}

// CR LF, CR alone and LF alone end lines alike; a NUL byte counts as a blank,
// so one before a field is skipped like a blank.
TEST_F(DecodeTool, LineEndsAndNulBytes) {
    const std::string log = ReadFile(kFixture);
    std::vector<std::string> lines;
    {
        std::string line;
        for (char c : log) {
            if (c == '\r') continue;
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty()) lines.push_back(line);
    }
    ASSERT_GT(lines.size(), 10u);
    const Result reference = Run(Quote(kFixture.string()));
    ASSERT_EQ(reference.exitCode, 0);
    for (const char* end : {"\r\n", "\r", "\n"}) {
        std::string text;
        for (const auto& l : lines) text += l + end;
        const fs::path p = dir_ / "ends.log";
        WriteFile(p, text);
        const Result r = Run(Quote(p.string()));
        SCOPED_TRACE(end[0] == '\r' ? (end[1] ? "CR LF" : "CR") : "LF");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, reference.out);
        EXPECT_EQ(r.err, reference.err);
    }

    const std::string sentence = "!AIVDM,1,1,,A,B39h?tP0085GWV7L;M<JowW5oP06,0*6E";
    // A NUL where the checksum has a blank: it reads as that blank.
    std::string withNul = "!AIVDM,1,1,,A, B39h?tP0085GWV7L;M<JowW5oP06,0*4E";
    withNul[withNul.find(' ')] = '\0';
    const fs::path p = dir_ / "nul.log";
    WriteFile(p, std::string(2, '\0') + withNul + "\r" + sentence + "\r");
    const Result r = Run(Quote(p.string()));
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
    EXPECT_EQ(r.err,
              "tovrin-decode: 2 lines read, 2 messages decoded, 0 lines dropped (wrong checksum: "
              "0, broken fragment: 0)\n");
}

// An overlong line is dropped even when it lies wholly inside one read block.
TEST_F(DecodeTool, OverlongLineInsideOneBlockIsDropped) {
    const std::string sentence = "!AIVDM,1,1,,A,B39h?tP0085GWV7L;M<JowW5oP06,0*6E\n";
    const fs::path p = dir_ / "long.log";
    WriteFile(p, sentence + std::string(70000, ' ') + sentence + sentence);
    const Result r = Run(Quote(p.string()));
    EXPECT_EQ(Lines(r.out).size(), 2u);
    EXPECT_EQ(r.err,
              "tovrin-decode: 3 lines read, 2 messages decoded, 1 lines dropped (wrong checksum: "
              "0, broken fragment: 0)\n");
}

// Output that cannot be written is an error, never a quiet success.
TEST_F(DecodeTool, WriteErrorsGiveExitThree) {
    struct Case {
        const char* what;
        const char* redirect;
        const char* message;
    };
    const Case cases[] = {
        {"full device", ">/dev/full", "cannot write standard output: No space left on device"},
        {"closed output", ">&-", "cannot write standard output: it is closed"},
    };
    const fs::path err = dir_ / "err";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cmd = Quote(bin_.string()) + " " + Quote(kFixture.string()) + " " +
                                c.redirect + " 2>" + Quote(err.string());
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        const std::string text = ReadFile(err);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}

TEST_F(DecodeTool, CsvGivesAHeaderAndOneRowPerMessage) {
    const Result r = Run("--csv " + Quote(kFixture.string()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, kFixtureSummary);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 14u);  // the header and the 13 messages of the JSON output
    for (const std::string& l : lines) EXPECT_EQ(l.back(), '\r') << l;
    EXPECT_EQ(lines[0],
              "Source,Channel,Msg ID,MMSI,Latitude (deg),Longitude (deg),SOG (kn),COG (deg),"
              "Heading (deg),Nav Status,Ship Name,Call Sign,IMO,Ship Type,Length (m),Beam (m),"
              "Draught (m),Destination,ETA,Vendor ID\r");
    const struct {
        std::size_t line;
        const char* row;
    } rows[] = {
        // A heading that is not available leaves its number column empty.
        {1, "VDM,B,1,244660274,52.855395,5.678283,0.0,0.0,,under way using engine,,,,,,,,,,\r"},
        {5,
         "VDM,A,5,356068000,,,,,,,SEAJACKS SCYLLA,3FSA3,9698939,Vessel,140,50,6.8,VLISSINGEN,"
         "21. Jul. 6:30 UTC,\r"},
        {7, "VDO,B,18,211000002,-50.000000,-5.123457,12.5,359.5,359,,,,,,,,,,,\r"},
        // Length 6+7 m and beam 2+5 m from the reference point's distances.
        {9, "VDM,B,241,211158770,,,,,,,,DF3898,,Sailing Vessel,13,7,,,,AMC\r"},
        {10, "VDM,A,240,235000001,,,,,,,\"SAY \"\"HI\"\" \\ R_R:TWO\",,,,,,,,,\r"},
    };
    for (const auto& c : rows) EXPECT_EQ(lines[c.line], c.row) << c.line;
}

namespace {

// "!" + body + "*" + its checksum.
std::string WithChecksum(const std::string& body) {
    unsigned sum = 0;
    for (const char c : body) sum ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return "!" + body + "*" + hex;
}

}  // namespace

// Damaged sentences make no stations: a checksum that is there and wrong, and
// fragment counts and numbers that cannot be, are dropped and counted; a
// sentence without a checksum, or with one in lower case, is taken.
TEST_F(DecodeTool, DamagedSentencesAreDroppedAndCounted) {
    const std::string m18 = "B39h?tP0085GWV7L;M<JowW5oP06";
    const std::string good = WithChecksum("AIVDM,1,1,,A," + m18 + ",0");
    const std::string sum = good.substr(good.size() - 3);  // "*" and two digits
    std::string changed = m18;
    changed[5] = 'x';
    std::string lowerSum = WithChecksum("AIVDM,1,1,,B," + m18 + ",0");
    for (std::size_t i = lowerSum.size() - 2; i < lowerSum.size(); ++i)
        lowerSum[i] = char(std::tolower(static_cast<unsigned char>(lowerSum[i])));
    ASSERT_TRUE(std::islower(static_cast<unsigned char>(lowerSum.back())) ||
                std::islower(static_cast<unsigned char>(lowerSum[lowerSum.size() - 2])));
    const std::string lines[] = {
        "!AIVDM,1,1,,A," + m18 + ",0*00",
        "!AIVDM,1,1,,A," + changed + ",0" + sum,  // one character changed on the way
        // The second part of a two-part message 8 without its sequential id.
        WithChecksum("AIVDM,2,2,,A,13uE;wB0000000000000000000000000000,0"),
        WithChecksum("AIVDM,99999999999999999999,1,,A," + m18 + ",0"),
        WithChecksum("AIVDM,3,1,,A," + m18 + ",0"),
        WithChecksum("AIVDM,1,2,,A," + m18 + ",0"),
        WithChecksum("AIVDM,0,0,,A," + m18 + ",0"),
        WithChecksum("AIVDM,3,1,7,B," + m18 + ",0"),  // with a sequential id
        WithChecksum("AIVDM,2,3,7,B," + m18 + ",0"),
        "!AIVDM,1,1,,B," + m18 + ",0",  // no checksum: taken
        lowerSum,
        good,
    };
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    const fs::path p = dir_ / "damaged.log";
    WriteFile(p, text);
    const Result r = Run(Quote(p.string()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Lines(r.out).size(), 3u) << r.out;
    for (const std::string& l : Lines(r.out))
        EXPECT_NE(l.find("\"MMSI\":\"211554290\""), std::string::npos) << l;
    EXPECT_EQ(r.err,
              "tovrin-decode: 12 lines read, 3 messages decoded, 9 lines dropped "
              "(wrong checksum: 2, broken fragment: 7)\n");
}

// The CSV gives speed and course to the tenth sent (the JSON, as the window,
// whole numbers), and keeps what a station sent from being run as a formula,
// as the window's export does.
TEST_F(DecodeTool, CsvNumbersAsSentAndSentTextsAreNoFormulas) {
    const fs::path p = dir_ / "csv.log";
    WriteFile(p,
              // 9.5 kn, 123.4 degrees
              "!AIVDM,1,1,,A,B39>Jj@0Gh<12h7hc71=;wv00000,0*75\r\n"
              // name "=SUM(A1)"
              "!AIVDM,1,1,,A,H39>JjCm=DnP76T0000000000000,0*76\r\n"
              // vendor "@VEND", call sign "-DK4AB", 6+4 m by 2+1 m
              "!AIVDM,1,1,,A,H39>JjDU0F5>400e4;l1200h4210,0*48\r\n");
    const Result r = Run("--csv " + Quote(p.string()));
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[1], "VDM,A,18,211000009,54.250000,10.500000,9.5,123.4,,,,,,,,,,,,\r");
    EXPECT_EQ(lines[2], "VDM,A,240,211000009,,,,,,,'=SUM(A1),,,,,,,,,\r");
    EXPECT_EQ(lines[3], "VDM,A,241,211000009,,,,,,,,'-DK4AB,,Pleasure Craft,10,3,,,,'@VEND\r");
    const std::vector<std::string> json = Lines(Run(Quote(p.string())).out);
    ASSERT_EQ(json.size(), 3u);
    EXPECT_NE(json[0].find("\"SOG\":\"10\""), std::string::npos) << json[0];
    EXPECT_NE(json[0].find("\"COG\":\"123\""), std::string::npos) << json[0];
}
