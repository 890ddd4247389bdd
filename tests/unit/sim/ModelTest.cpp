// The model's answers, reports, traffic and link faults, on a virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "SimFixture.h"

namespace {

// Frames a body the way the unit expects to receive it. The tests strip the last two bytes of the
// result to compare it with lines cut at "\r\n".
std::string Frame(const std::string& body) {
    return comlink::FrameNmea(body);
}

// Each step sends one request, runs 500 ms of virtual time and compares exactly the bytes output
// since the request, so a nullptr reply means nothing at all was written. This works because the
// default bench is Quiet and has traffic off. Static-data replies pad the call sign and name with
// '@' to 7 and 20 characters and zero-pad the numbers to 3, 3, 2 and 2 digits, while the MMSI is
// padded to 9 digits.
TEST(TransponderReplies, RequestsGetTheirExactReplies) {
    UnitBench b;
    struct Step {
        const char* request;
        const char* reply;  // nullptr: no answer
    };
    const Step steps[] = {
        {"PKVX,GET,MMSI", "PKVX,RES,MMSI,211234560"},
        {"AIAIQ,SSD", "AISSD,DK4SIM@,TOVRIN SIM@@@@@@@@@@,006,004,02,01,0,AI"},
        {"DUAIQ,VSD", "AIVSD,037,,,,,,,,"},
        {"AIAIQ,VER", "AIVER,1,1,AI,KVX,2.30,TOVRIN,211234560,1.0"},
        {"PKVX,SET,MMSI,1234567", nullptr},
        {"PKVX,GET,MMSI", "PKVX,RES,MMSI,001234567"},
        {"AISSD,ABC,NORDLICHT,5,120,3,63,0,AI", nullptr},
        {"AIAIQ,SSD", "AISSD,ABC@@@@,NORDLICHT@@@@@@@@@@@,005,120,03,63,0,AI"},
        {"AIVSD,52,,,,,,,,", nullptr},
        {"DUAIQ,VSD", "AIVSD,052,,,,,,,,"},
        {"AIVSD,7,,,,,,,,", nullptr},
        {"DUAIQ,VSD", "AIVSD,007,,,,,,,,"},
        // Bad writes change nothing.
        {"AISSD,XYZ,BAD,512,0,0,0,0,AI", nullptr},
        {"AISSD,XYZ,BAD,1,1,64,0,0,AI", nullptr},
        {"AISSD,XYZ,BAD,1,1", nullptr},
        {"PKVX,SET,MMSI,0", nullptr},
        {"PKVX,SET,MMSI,12a", nullptr},
        {"PKVX,SET,MMSI,1000000000", nullptr},
        {"AIVSD,,,,,,,,,", nullptr},
        {"AIAIQ,SSD", "AISSD,ABC@@@@,NORDLICHT@@@@@@@@@@@,005,120,03,63,0,AI"},
        {"PKVX,GET,MMSI", "PKVX,RES,MMSI,001234567"},
        {"DUAIQ,VSD", "AIVSD,007,,,,,,,,"},
        {"PKVX,SET,GPSCONF,2,1,3", nullptr},
        {"PKVX,DEBUG,NOTHING,1", nullptr},
        {"AIAIQ,XYZ", nullptr},
        // Factory state: nothing programmed.
        {"PKVX,SET,FACTORY", nullptr},
        {"PKVX,GET,MMSI", "PKVX,RES,MMSI,000000000"},
        {"AIAIQ,SSD", "AISSD,@@@@@@@,@@@@@@@@@@@@@@@@@@@@,000,000,00,00,0,AI"},
        {"DUAIQ,VSD", "AIVSD,000,,,,,,,,"},
    };
    for (const Step& s : steps) {
        std::size_t before = b.raw.size();
        b.send(s.request);
        b.vs.runFor(500);
        EXPECT_EQ(b.raw.substr(before), s.reply ? Frame(s.reply) : std::string())
            << "after " << s.request;
    }
    // Every request is recorded whether or not it is answered, so there is one entry per step.
    EXPECT_EQ(b.unit->received().size(), std::size(steps));
    // The recorded text is the 17-character "$PKVX,GET,MMSI*hh", framed but without its line end.
    EXPECT_EQ(b.unit->received().front().text, Frame("PKVX,GET,MMSI").substr(0, 17));
}

TEST(TransponderReplies, AnswersAfterTheReplyDelayAndIgnoresDamagedSentences) {
    auto o = UnitBench::Quiet();
    o.replyDelay = 35;
    UnitBench b(o);
    b.vs.runFor(100);
    b.send("PKVX,GET,MMSI");
    b.vs.runFor(500);
    ASSERT_EQ(b.lines.size(), 1u);
    // The request goes out at 100 ms and the 35 ms reply delay puts the answer at 135.
    EXPECT_EQ(b.lines[0].at, 135);
    // Wrong checksum: not answered (but recorded); leading noise before "$" is tolerated.
    b.unit->receive("$PKVX,GET,MMSI*00\r\n");
    b.unit->receive("\x7f\x13" + Frame("PKVX,GET,MMSI"));
    b.vs.runFor(500);
    EXPECT_EQ(b.lines.size(), 2u);
    // Three requests are recorded: the first valid one, the one with the bad checksum and the one
    // with leading noise. Only two lines were answered, because the bad checksum draws no reply.
    EXPECT_EQ(b.unit->received().size(), 3u);
    EXPECT_EQ(b.unit->receivedMatching("PKVX,GET,MMSI").size(), 3u);
}

TEST(TransponderReplies, KeepMmsiRefusesASecondProgramming) {
    struct Case {
        std::uint32_t initial;
        std::vector<std::string> writes;
        const char* expected;
    };
    // A unit that starts with a non-zero MMSI keeps it through both SET and FACTORY. A unit that
    // starts at zero takes the first write and refuses the ones after it.
    const Case cases[] = {
        {211234560, {"PKVX,SET,MMSI,999"}, "PKVX,RES,MMSI,211234560"},
        {0, {"PKVX,SET,MMSI,999"}, "PKVX,RES,MMSI,000000999"},
        {0, {"PKVX,SET,MMSI,999", "PKVX,SET,MMSI,888"}, "PKVX,RES,MMSI,000000999"},
        {211234560, {"PKVX,SET,FACTORY"}, "PKVX,RES,MMSI,211234560"},
    };
    for (const Case& c : cases) {
        auto o = UnitBench::Quiet();
        o.keepMmsi = true;
        o.config.mmsi = c.initial;
        UnitBench b(o);
        for (const auto& w : c.writes) b.send(w);
        // 27 characters cover "$" plus the 23-character body plus "*hh", which drops the line end.
        EXPECT_EQ(b.exchange("PKVX,GET,MMSI"),
                  std::vector<std::string>{Frame(c.expected).substr(0, 27)});
    }
}

// A unit that ignores static and voyage data written, while the MMSI still changes.
TEST(TransponderReplies, KeepStaticIgnoresStaticAndVoyageWrites) {
    auto o = UnitBench::Quiet();
    // ParseFaults fills o.faults from the comma-separated fault list.
    ASSERT_TRUE(sim::ParseFaults("keep-static", o.faults));
    UnitBench b(o);
    // A sentence as the bench cuts it: framed, without its line end.
    auto Line = [](const char* body) { return Frame(body).substr(0, Frame(body).size() - 2); };
    b.send("AISSD,ABC,NORDLICHT,5,120,3,63,0,AI");
    b.send("AIVSD,52,,,,,,,,");
    b.send("PKVX,SET,MMSI,1234567");
    // The replies still carry the configured static and voyage data, while the MMSI reply shows
    // the write.
    EXPECT_EQ(b.exchange("AIAIQ,SSD"),
              std::vector<std::string>{Line("AISSD,DK4SIM@,TOVRIN SIM@@@@@@@@@@,006,004,02,01,0,AI")});
    EXPECT_EQ(b.exchange("DUAIQ,VSD"), std::vector<std::string>{Line("AIVSD,037,,,,,,,,")});
    EXPECT_EQ(b.exchange("PKVX,GET,MMSI"),
              std::vector<std::string>{Line("PKVX,RES,MMSI,001234567")});
}

// Reads the static-data reply by position, as the tool does.
TEST(TransponderReplies, StaticDataReplyKeepsItsPositions) {
    struct Case {
        sim::StaticData data;
        const char *call, *name, *a, *b, *c, *d;
    };
    // Dimensions print zero-padded, so 5 and 3 become "005" and "03". Empty strings leave the call
    // sign and name fields all '@', and upToAt then returns "".
    const Case cases[] = {
        {{1, "NORDLICHT", "ABC", 37, 5, 120, 3, 63}, "ABC", "NORDLICHT", "005", "120", "03", "63"},
        {{1, "ABCDEFGHIJKLMNOPQRST", "DK12345", 37, 511, 511, 63, 63},
         "DK12345",
         "ABCDEFGHIJKLMNOPQRST",
         "511",
         "511",
         "63",
         "63"},
        {{1, "", "", 0, 0, 0, 0, 0}, "", "", "000", "000", "00", "00"},
    };
    for (const Case& c : cases) {
        UnitBench b;
        b.unit->setConfig(c.data);
        auto out = b.exchange("AIAIQ,SSD");
        ASSERT_EQ(out.size(), 1u);
        const std::string& r = out[0];
        auto upToAt = [&](std::size_t from, std::size_t n) {
            // When no '@' follows, find gives npos, and min keeps n as the length.
            return r.substr(from, std::min(n, r.find('@', from) - from));
        };
        EXPECT_EQ(r.substr(1, 5), "AISSD");
        EXPECT_EQ(upToAt(7, 7), c.call);
        EXPECT_EQ(upToAt(15, 20), c.name);
        EXPECT_EQ(r.substr(36, 3), c.a);
        EXPECT_EQ(r.substr(40, 3), c.b);
        EXPECT_EQ(r.substr(44, 2), c.c);
        EXPECT_EQ(r.substr(47, 2), c.d);
        // The commas at fixed offsets pin the layout: call sign in 7..13, name in 15..34, then
        // fields of 3, 3, 2 and 2 characters.
        for (std::size_t comma : {6u, 14u, 35u, 39u, 43u, 46u}) EXPECT_EQ(r[comma], ',') << r;
    }
}

// Parses n hex characters. std::stoi throws on text that is not hex, which fails the test.
int Hex(const std::string& s, std::size_t from, std::size_t n) {
    return std::stoi(s.substr(from, n), nullptr, 16);
}

// Enabling both debug reports and running 5 s must produce one ADC and one LED report per second,
// give or take at the edges. Hence 4 to 6 of each, and equal counts.
TEST(TransponderReports, AdcAndLedReportsKeepTheirLayoutAndRate) {
    UnitBench b;
    b.send("PKVX,DEBUG,ADC,1");
    b.send("PKVX,DEBUG,LED,1");
    b.vs.runFor(5000);
    std::vector<std::string> adc, led;
    for (auto& l : b.lines) {
        EXPECT_TRUE(ChecksumOk(l.text)) << l.text;
        if (l.text.rfind("$PKVX,RES,ADC,", 0) == 0) adc.push_back(l.text);
        if (l.text.rfind("$PKVX,RES,LED,", 0) == 0) led.push_back(l.text);
    }
    EXPECT_GE(adc.size(), 4u);
    EXPECT_LE(adc.size(), 6u);
    EXPECT_EQ(adc.size(), led.size());
    for (const auto& r : adc) {
        // The report is the 14-character prefix, six comma-separated hex fields ending at offset
        // 38, then "*hh", for 42 characters.
        ASSERT_EQ(r.size(), 39u + 3u) << r;
        for (std::size_t comma : {18u, 23u, 26u, 29u, 34u}) EXPECT_EQ(r[comma], ',') << r;
        int f = Hex(r, 14, 4), rev = Hex(r, 19, 4);
        EXPECT_GE(double(f) / rev, 2.0);  // the tool's verdict "OK"
        EXPECT_LT(rev, 150);
        // The byte at 24 scaled by 0.16 must round to 13. For example, 0x51 = 81 gives 12.96.
        EXPECT_EQ(std::lround(Hex(r, 24, 2) * 0.16), 13);
        EXPECT_GT(Hex(r, 30, 4), 770);
        EXPECT_GT(Hex(r, 35, 4), 770);
    }
    EXPECT_EQ(led.front().substr(14, 2), "22");  // all OK, RX

    b.unit->setGpsFix(false);
    b.send("PKVX,SET,MMSI,1");  // MMSI stays set, so no error lamp
    b.vs.runFor(1100);
    // Losing the fix sets the low two bits of the LED byte to 01.
    EXPECT_EQ(Hex(b.lines.back().text, 14, 2) & 0x03, 0x01);  // warning instead of OK

    b.send("PKVX,DEBUG,ADC,0");
    b.send("PKVX,DEBUG,LED,0");
    // 100 ms lets any line already under way finish. The next 3000 ms must then add no lines at
    // all.
    b.vs.runFor(100);
    std::size_t n = b.lines.size();
    b.vs.runFor(3000);
    EXPECT_EQ(b.lines.size(), n);
}

// Message type of a payload, read with the six-bit arithmetic.
int SixBit(char c) {
    int v = c - 48;
    return v > 40 ? v - 8 : v;
}

TEST(TransponderTraffic, SendsEverySecondAndCarriesEveryMessageKind) {
    sim::TransponderOptions o;
    o.timeScale = 10;
    o.targets = 8;
    UnitBench b(o);
    // Time is scaled by 10, so 120 s of virtual time covers 1200 s of simulated schedule.
    b.vs.runFor(120'000);

    std::map<int, int> vdm, vdo;
    std::set<std::string> kinds;
    int lastSeq = -1;
    rt::Millis last = 0, maxGap = 0;
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
        const std::string& s = b.lines[i].text;
        ASSERT_TRUE(ChecksumOk(s)) << s;
        // The first gap is measured from time 0, so a late first line also counts against the 1000
        // ms limit.
        maxGap = std::max(maxGap, b.lines[i].at - last);
        last = b.lines[i].at;
        kinds.insert(s.substr(0, 6));
        if (s.rfind("!AIVD", 0) != 0) continue;
        // !AIVDx,count,number,seq,channel,payload,fill*hh
        std::vector<std::string> f;
        std::size_t p = 0;
        while (true) {
            auto c = s.find(',', p);
            // Splits on every comma. The last field keeps "fill*hh", which leaves exactly seven
            // fields for a well-formed sentence.
            f.push_back(s.substr(p, c == std::string::npos ? std::string::npos : c - p));
            if (c == std::string::npos) break;
            p = c + 1;
        }
        ASSERT_EQ(f.size(), 7u) << s;
        EXPECT_TRUE(f[4] == "A" || f[4] == "B") << s;
        if (f[2] == "2") continue;  // second fragment, checked with the first
        int type = SixBit(f[5][0]);
        // Message 24 is counted as 240 or 241 by the part bit (mask 4 of payload character 6).
        if (type == 24) type = (SixBit(f[5][6]) & 4) ? 241 : 240;
        (s[5] == 'M' ? vdm : vdo)[type]++;
        if (type == 5) {
            ASSERT_EQ(f[1], "2");
            ASSERT_LT(i + 1, b.lines.size());
            const std::string& second = b.lines[i + 1].text;
            EXPECT_EQ(second.substr(0, 15), "!AIVDM,2,2," + f[3] + "," + f[4] + ",") << second;
            // The fill digit sits five characters from the end, just before "*hh".
            EXPECT_EQ(second.substr(second.size() - 5, 2), ",2")
                << "fill bits on the last fragment";
            int seq = std::stoi(f[3]);
            if (lastSeq >= 0) {
                // Sequence ids of consecutive two-fragment messages cycle through 0..9.
                EXPECT_EQ(seq, (lastSeq + 1) % 10);
            }
            lastSeq = seq;
        } else {
            EXPECT_EQ(f[1], "1") << s;
            EXPECT_EQ(f[3], "") << s;
        }
    }
    EXPECT_LE(maxGap, 1000);
    for (int t : {1, 2, 3, 4, 5, 18, 19, 21, 240, 241}) EXPECT_GT(vdm[t], 0) << "VDM type " << t;
    // Own transmissions: message 18 every 30 s and 24 A/B every 6 min, both scaled by 10.
    EXPECT_GE(vdo[18], 38);
    EXPECT_LE(vdo[18], 41);
    EXPECT_GE(vdo[240], 3);
    EXPECT_EQ(vdo[240], vdo[241]);
    for (const char* k : {"$GPGGA", "$GPGSV", "$GPRMC", "$AIALR", "$AITXT"})
        EXPECT_TRUE(kinds.count(k)) << k;
}

TEST(TransponderTraffic, GpsSentencesWithAndWithoutFix) {
    sim::TransponderOptions o;
    o.targets = 0;
    UnitBench b(o);
    // With a fix, RMC carries status A and a 53°32' latitude, and GGA carries a 9°58' longitude.
    b.vs.runFor(1500);
    auto find = [&](const char* prefix) {
        for (auto it = b.lines.rbegin(); it != b.lines.rend(); ++it)
            if (it->text.rfind(prefix, 0) == 0) return it->text;
        return std::string();
    };
    EXPECT_NE(find("$GPRMC,").find(",A,5332."), std::string::npos) << find("$GPRMC,");
    EXPECT_NE(find("$GPGGA,").find(",N,00958."), std::string::npos) << find("$GPGGA,");
    b.unit->setGpsFix(false);
    b.vs.runFor(1000);
    std::string rmc = find("$GPRMC,"), gga = find("$GPGGA,");
    // Offset 16 is just past "$GPRMC," and its 9-character time, so every field after the time
    // must be empty or zero.
    EXPECT_EQ(rmc.substr(16, 9), ",V,,,,,,,") << rmc;
    EXPECT_EQ(gga.substr(16, 9), ",,,,,0,00") << gga;
    // The third of three satellite-view sentences still goes out without a fix.
    EXPECT_NE(find("$GPGSV,3,3,11,"), "");
}

// timeScale 100 makes 30 s of virtual time long enough for several own reports, yet with MMSI 0
// none may appear.
TEST(TransponderTraffic, UnitWithoutMmsiDoesNotTransmit) {
    sim::TransponderOptions o;
    o.config.mmsi = 0;
    o.timeScale = 100;
    UnitBench b(o);
    b.vs.runFor(30'000);
    for (auto& l : b.lines) EXPECT_NE(l.text.rfind("!AIVDO", 0), 0u) << l.text;
}

TEST(TransponderFaults, LinkFaultsShapeTheOutput) {
    // Each run builds a fresh bench with traffic on, sends one MMSI request at time 0 and runs ms.
    // The bench is returned through a unique_ptr so the address its output callbacks capture never
    // changes.
    auto run = [](const std::string& faults, rt::Millis ms) {
        sim::TransponderOptions o;
        std::string why;
        EXPECT_TRUE(sim::ParseFaults(faults, o.faults, &why)) << why;
        auto b = std::make_unique<UnitBench>(o);
        b->send("PKVX,GET,MMSI");
        b->vs.runFor(ms);
        return b;
    };
    auto normal = run("", 5000);
    ASSERT_GT(normal->raw.size(), 1000u);

    EXPECT_EQ(run("silent", 5000)->raw.size(), 0u);

    auto pause = run("pause=1000:2000", 5000);
    ASSERT_FALSE(pause->lines.empty());
    // pause=1000:2000 means no line may complete in [1000, 3000), but output must resume after
    // 3000.
    for (auto& l : pause->lines) EXPECT_FALSE(l.at >= 1000 && l.at < 3000) << l.at;
    EXPECT_GT(pause->lines.back().at, 3000);

    auto noreply = run("noreply", 3000);
    EXPECT_GT(noreply->lines.size(), 5u);
    for (auto& l : noreply->lines) EXPECT_EQ(l.text.find("PKVX,RES,MMSI"), std::string::npos);

    auto slow = run("slow=1500", 3000);
    auto reply = std::find_if(slow->lines.begin(), slow->lines.end(),
                              [](auto& l) { return l.text.rfind("$PKVX,RES,MMSI,", 0) == 0; });
    ASSERT_NE(reply, slow->lines.end());
    // slow=1500 puts the reply at exactly 1520 ms.
    EXPECT_EQ(reply->at, 1520);

    auto drop = run("drop=50", 5000);
    double ratio = double(drop->raw.size()) / double(normal->raw.size());
    // Dropping half the output must leave 40 to 60 percent of the normal byte count.
    EXPECT_GT(ratio, 0.4);
    EXPECT_LT(ratio, 0.6);

    auto garble = run("garble=2", 5000);
    int bad = 0;
    for (auto& l : garble->lines) bad += !ChecksumOk(l.text);
    EXPECT_GT(bad, 0);

    auto longLines = run("long=1", 2500);
    EXPECT_TRUE(std::any_of(longLines->lines.begin(), longLines->lines.end(),
                            [](auto& l) { return l.text.size() > 999; }));

    EXPECT_NE(run("nul=1", 2500)->raw.find('\0'), std::string::npos);
}

TEST(TransponderFaults, FaultListsAreCheckedWhenRead) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Refused entries cover unknown names, non-numbers, values out of range, zero repeat counts
    // and negatives.
    const Case cases[] = {
        {"silent,noreply", true}, {"pause=100", true},  {"vanish=100:200", true},
        {"drop=12.5", true},      {"bl-silent", true},  {"bl-repeat=2,bl-slow=300", true},
        {"bogus", false},         {"drop=abc", false},  {"drop=101", false},
        {"bl-repeat=0", false},   {"pause=x:1", false}, {"slow=-5", false},
        // Numbers past a field's range are refused, never wrapped or overflowed.
        {"long=86400", true},     {"long=4294967297", false},   {"nul=86401", false},
        {"bl-corrupt=2147483649", false},  {"slow=9223372036854775807", false},
        {"pause=1:99999999999", false},    {"vanish=86400001", false},
        {"drop=nan", false},      {"bl-silent=4294967296", false}};
    for (const Case& c : cases) {
        sim::Faults f;
        std::string why;
        EXPECT_EQ(sim::ParseFaults(c.text, f, &why), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
        }
    }
    {
        sim::Faults f;
        std::string why;
        // A refused value leaves the field untouched and the reason names the allowed range.
        EXPECT_FALSE(sim::ParseFaults("long=4294967297", f, &why));
        EXPECT_EQ(why, "bad value in fault \"long=4294967297\" (1 to 86400)");
        EXPECT_EQ(f.longLineEvery, 0);
    }
    sim::Faults f;
    // "pause=100:250" splits into a start of 100 and a length of 250.
    ASSERT_TRUE(sim::ParseFaults("pause=100:250,bl-silent,bl-corrupt=3", f));
    EXPECT_EQ(f.pauseAt, 100);
    EXPECT_EQ(f.pauseFor, 250);
    EXPECT_TRUE(f.blSilentWake);
    EXPECT_EQ(f.blCorrupt, 3);
}

TEST(TransponderReplay, ReplaysAtTheRecordedPace) {
    struct Case {
        const char* text;
        std::vector<rt::Millis> at;
    };
    // Time-stamped lines are made relative to the first stamp, so 100, 250 and 250 give 0, 150 and
    // 150, and comment lines are dropped. GPS-paced lines take the time of the latest GGA or RMC,
    // 120000 to 120002 giving 2000 ms, and text that is not a sentence is dropped. Without either,
    // lines are 100 ms apart.
    const Case cases[] = {
        // Time-stamped lines (as --log writes them).
        {"# comment\n100 $GPTXT,1*00\r\n250 !AIVDM,1\n250 $X\n", {0, 150, 150}},
        // Paced by GPS seconds.
        {"$GPGGA,120000.00,x*00\r\n!AIVDM,a\r\n$GPRMC,120002,A*00\r\n!AIVDM,b\r\nnot a "
         "sentence\r\n",
         {0, 0, 2000, 2000}},
        // Neither: a fixed interval.
        {"!AIVDM,a\n!AIVDM,b\n!AIVDM,c\n", {0, 100, 200}},
    };
    for (const Case& c : cases) {
        auto lines = sim::ParseReplay(c.text);
        ASSERT_EQ(lines.size(), c.at.size()) << c.text;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].at, c.at[i]) << c.text;
    }
    sim::TransponderOptions o;
    // The second argument sets the fixed interval to 300 ms.
    o.replay = sim::ParseReplay("!AIVDM,1,1,,A,x,0*00\n!AIVDM,1,1,,B,y,0*00\n", 300);
    o.alarms = false;
    UnitBench b(o);
    b.vs.runFor(2000);
    std::vector<rt::Millis> vdmTimes;
    for (auto& l : b.lines)
        if (l.text.rfind("!AIVDM", 0) == 0) vdmTimes.push_back(l.at);
    // Played in a loop: 0 and 300 ms, then again 1300 ms after the last.
    ASSERT_GE(vdmTimes.size(), 4u);
    EXPECT_EQ(vdmTimes[1] - vdmTimes[0], 300);
    EXPECT_EQ(vdmTimes[2] - vdmTimes[1], 1000);
}

TEST(TransponderReplay, KeepsLoopingWithSharedTimesAndALeadingOffset) {
    // As a scenario sets it up: the replay starts after the connection sequence,
    // and a GPS-paced log has several lines at the same second.
    sim::TransponderOptions o;
    o.alarms = false;
    o.traffic = false;
    for (const char* t : {"$GPGGA,a", "$GPGSV,b", "!AIVDM,c", "$GPRMC,d"})
        o.replay.push_back({20000, t});
    o.replay.push_back({20500, "!AIVDM,e"});
    UnitBench b(o);
    b.send("PKVX,GET,MMSI");  // the tool's traffic meanwhile changes nothing
    // Passes start at 20000, 21500, 23000 and 24500. The next one, at 26000, is beyond 25900, so
    // exactly four passes of five lines each are seen.
    b.vs.runFor(25900);
    std::vector<rt::Millis> passes;
    std::size_t played = 0;
    for (auto& l : b.lines) {
        if (l.text.rfind("$GPGGA,a", 0) == 0) passes.push_back(l.at);
        // The MMSI reply starts with "$PKVX", so it is not counted as played.
        if (l.text[0] == '!' || l.text.rfind("$GP", 0) == 0) ++played;
    }
    // First pass at 20 s, then every 1.5 s (0.5 s of lines plus 1 s), each pass complete.
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_EQ(passes[0], 20000);
    for (std::size_t i = 1; i < passes.size(); ++i) EXPECT_EQ(passes[i] - passes[i - 1], 1500);
    EXPECT_EQ(played, 4 * o.replay.size());
}

}  // namespace
