// The boot loader's side of a firmware update, driven as the tool drives it.
#include <gtest/gtest.h>

#include "SimFixture.h"
#include "UpdateFile.h"

namespace {

struct Transfer {
    std::vector<std::string> answers;  // boot loader lines, without CR LF
    std::vector<rt::Millis> answerTimes;
    int initBaud = 0;
    std::string sent;  // payload bytes the "tool" sent, repeats included
};

// Sends the reset, the wake text, the data start and the blocks the way the
// update window does: a block only when asked for, 32 bytes first.
Transfer RunUpdate(UnitBench& b, const std::string& payload, rt::Millis limit = 20000) {
    Transfer t;
    std::size_t seen = 0;
    auto nextAnswer = [&](rt::Millis ms) -> std::string {
        bool got = b.vs.runUntil([&] { return b.lines.size() > seen; }, ms);
        if (!got) return {};
        t.answerTimes.push_back(b.lines[seen].at);
        return b.lines[seen++].text;
    };
    b.unit->receive("\r\n_____" + comlink::FrameNmea("PKVX,SET,RESET"));
    b.vs.runFor(400);
    b.unit->receive("___WDbootload\r\n");
    std::string init = nextAnswer(1000);
    if (init.rfind("BOOTLDR INITIALIZED", 0) != 0) return t;
    t.answers.push_back(init);
    t.initBaud = b.bauds.back();
    b.vs.runFor(1);
    b.unit->receive("______DataStart");
    b.vs.runFor(1);
    std::size_t pos = 0;
    std::string block = payload.substr(0, 32);
    block.resize(32, '\0');
    pos = std::min<std::size_t>(32, payload.size());
    b.unit->receive(block);
    t.sent += block;
    while (true) {
        std::string a = nextAnswer(limit);
        if (a.empty()) break;
        t.answers.push_back(a);
        if (a.rfind("Next", 0) == 0) {
            block = payload.substr(pos, 1552);
            pos += block.size();
        } else if (a.rfind("Repeat", 0) != 0) {
            break;
        }
        b.unit->receive(block);
        t.sent += block;
    }
    return t;
}

using Answers = std::vector<std::string>;

TEST(BootLoader, TransfersThePayloadBlockByBlock) {
    struct Case {
        const char* what;
        std::size_t payloadSize;  // announced by the payload's length header
        long extra;               // bytes added to (or, negative, cut from) that payload
        std::size_t told;         // --firmware: the length the unit expects (0: none)
        const char* faults;
        Answers answers;
        std::vector<std::size_t> blocks;
    };
    const Case cases[] = {
        {"length header", 32 + 1552 + 100, 0, 0, "", {"Next", "Next", "Done"}, {32, 1552, 100}},
        // After a full block the loader asks for more; nothing comes, and the
        // length is complete.
        {"exactly one block", 32, 0, 0, "", {"Next", "Done"}, {32}},
        {"a full last block", 32 + 1552, 0, 0, "", {"Next", "Next", "Done"}, {32, 1552}},
        {"shorter than the first block", 20, 0, 0, "", {"Next", "Done"}, {32}},
        {"given the update file", 32 + 1552 * 2, 0, 32 + 1552 * 2, "", {"Next", "Next", "Next", "Done"},
         {32, 1552, 1552}},
        {"repeat of block 2",
         4000,
         0,
         0,
         "bl-repeat=2",
         {"Next", "Repeat", "Next", "Next", "Done"},
         {32, 1552, 1552, 864}},
        {"repeat of the first block", 100, 0, 0, "bl-repeat=1", {"Repeat", "Next", "Done"}, {32, 68}},
        {"corrupted block 2", 4000, 0, 0, "bl-corrupt=2", {"Next", "Data Corrupted"}, {32}},
        {"silent from block 3", 4000, 0, 0, "bl-silent=3", {"Next", "Next"}, {32, 1552}},
        // What the length header says must be what arrives.
        {"longer than its header", 4000, 100, 0, "", {"Next", "Next", "Next", "Data Corrupted"},
         {32, 1552, 1552, 864}},
        {"a block past the header's length", 32 + 1552, 1, 0, "", {"Next", "Next", "Data Corrupted"},
         {32, 1552}},
        {"shorter than its header", 4000, -100, 0, "", {"Next", "Next", "Next", "Data Corrupted"},
         {32, 1552, 1552}},
        {"another length than the update given", 4000, 0, 4001, "", {"Data Corrupted"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string payload = sim::ParseUpdateFile(sim::MakeUpdateFile("2.31", c.payloadSize, 7)).payload;
        if (c.extra > 0) payload += std::string(static_cast<std::size_t>(c.extra), 'x');
        if (c.extra < 0) payload.resize(payload.size() - static_cast<std::size_t>(-c.extra));
        auto o = UnitBench::Quiet();
        if (c.told) o.expectedPayload = c.told;
        ASSERT_TRUE(sim::ParseFaults(c.faults, o.faults));
        UnitBench b(o);
        Transfer t = RunUpdate(b, payload, 3000);
        ASSERT_FALSE(t.answers.empty());
        EXPECT_EQ(t.initBaud, sim::kNormalBaud);
        EXPECT_EQ(Answers(t.answers.begin() + 1, t.answers.end()), c.answers);
        EXPECT_EQ(b.unit->bootBlocks(), c.blocks);
        bool done = c.answers.back() == "Done";
        EXPECT_EQ(b.unit->updateDone(), done);
        if (done) {
            EXPECT_EQ(b.unit->bootPayload(), payload);
        }
    }
}

// Whatever is sent as firmware must carry the length header: a text file with
// an empty line is refused at its first block, however it goes on.
TEST(BootLoader, RefusesAPayloadWithoutALengthHeader) {
    const std::string text =
        "Just some notes, not firmware.\r\nThe loader must not take them.\r\n" + std::string(3000, 'n');
    for (std::size_t told : {std::size_t{0}, text.size()}) {
        SCOPED_TRACE(told);
        auto o = UnitBench::Quiet();
        if (told) o.expectedPayload = told;
        UnitBench b(o);
        Transfer t = RunUpdate(b, text, 3000);
        EXPECT_EQ(Answers(t.answers.begin() + 1, t.answers.end()), Answers{"Data Corrupted"});
        EXPECT_TRUE(b.unit->bootBlocks().empty());
        EXPECT_FALSE(b.unit->updateDone());
    }
}

TEST(BootLoader, SwitchesBaudAndRestartsAfterwards) {
    UnitBench b;
    std::string payload = sim::ParseUpdateFile(sim::MakeUpdateFile("2.31", 3000)).payload;
    EXPECT_EQ(b.unit->baudRate(), sim::kNormalBaud);
    Transfer t = RunUpdate(b, payload);
    ASSERT_EQ(t.answers.back(), "Done");
    // Every answer after the announcement went out at the boot loader's rate.
    EXPECT_EQ(b.bauds.front(), sim::kNormalBaud);
    for (std::size_t i = 1; i < b.bauds.size(); ++i) EXPECT_EQ(b.bauds[i], sim::kBootBaud);
    EXPECT_EQ(b.unit->mode(), sim::Transponder::Mode::BootFailed);
    b.vs.runFor(1000);
    EXPECT_EQ(b.unit->mode(), sim::Transponder::Mode::Running);
    EXPECT_EQ(b.unit->baudRate(), sim::kNormalBaud);
    EXPECT_EQ(b.unit->resets(), 1);
    EXPECT_EQ(b.exchange("PKVX,GET,MMSI").size(), 1u);
    // The wake text and the data start are in the record, after the reset sentence.
    auto& r = b.unit->received();
    ASSERT_GE(r.size(), 3u);
    EXPECT_NE(r[0].text.find("$PKVX,SET,RESET*"), std::string::npos);
    EXPECT_EQ(r[1].text, "___WDbootload");
    EXPECT_EQ(r[2].text, "______DataStart");
    EXPECT_EQ(r[1].at - r[0].at, 400);
}

// After a complete update the firmware reports the update's version; after a
// failed one it keeps the old.
TEST(BootLoader, ReportsTheNewVersionOnlyAfterACompleteUpdate) {
    const std::string payload = sim::ParseUpdateFile(sim::MakeUpdateFile("2.31", 3000)).payload;
    for (const char* faults : {"", "bl-corrupt=2"}) {
        SCOPED_TRACE(faults);
        auto o = UnitBench::Quiet();
        o.updateVersion = "2.31";
        ASSERT_TRUE(sim::ParseFaults(faults, o.faults));
        UnitBench b(o);
        RunUpdate(b, payload);
        b.vs.runFor(o.bootIdle + 1000);  // a failed loader gives up after its idle time
        const auto ver = b.exchange("AIAIQ,VER");
        ASSERT_EQ(ver.size(), 1u);
        EXPECT_NE(ver[0].find(*faults ? ",2.30," : ",2.31,"), std::string::npos) << ver[0];
    }
}

TEST(BootLoader, SlowSilentAndForgottenWake) {
    {
        auto o = UnitBench::Quiet();
        ASSERT_TRUE(sim::ParseFaults("bl-slow=700", o.faults));
        UnitBench b(o);
        Transfer t = RunUpdate(b, sim::ParseUpdateFile(sim::MakeUpdateFile("1", 100)).payload);
        ASSERT_EQ(t.answers.size(), 3u);  // init, Next, Done
        EXPECT_GE(t.answerTimes[1] - t.answerTimes[0], 700);
    }
    {
        auto o = UnitBench::Quiet();
        ASSERT_TRUE(sim::ParseFaults("bl-silent", o.faults));
        UnitBench b(o);
        EXPECT_TRUE(RunUpdate(b, "x").answers.empty());
    }
    {
        // Reset without a wake text: the firmware starts again and answers.
        UnitBench b;
        b.unit->receive("\r\n_____" + comlink::FrameNmea("PKVX,SET,RESET"));
        b.vs.runFor(100);
        EXPECT_EQ(b.unit->mode(), sim::Transponder::Mode::BootWait);
        EXPECT_TRUE(b.exchange("PKVX,GET,MMSI").empty());
        b.vs.runFor(3000);
        EXPECT_EQ(b.unit->mode(), sim::Transponder::Mode::Running);
        EXPECT_EQ(b.exchange("PKVX,GET,MMSI").size(), 1u);
    }
}

}  // namespace
