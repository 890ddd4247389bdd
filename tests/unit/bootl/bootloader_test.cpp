// The boot-loader transfer against a scripted peer, in virtual time: exact
// bytes on the wire, log lines, state changes, progress and the timer's duty.
#include "BootLoader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Scheduler.h"
#include "SerialPort.h"

using bootl::TBootLoader;
using namespace std::string_literals;

namespace {

// One write on the line: the virtual time, the bytes, and the baud rate the port had at that
// moment, which lets tests see when the rate switched.
struct Write {
    rt::Millis at;
    std::string bytes;
    int baud;
};

// The other end of the line: records what the transfer writes; the test answers.
struct Peer {
    std::vector<Write> writes;
    std::vector<int> openedAt;  // baud rate of every open
    comlink::SerialDevice* device = nullptr;
    int baud = 0;
    // When set, open() throws PortError as a busy port would.
    bool refuse = false;

    // Delivers bytes to the transfer as if they had been received; the test fails if no device is
    // open to take them.
    void say(const std::string& line) {
        ASSERT_NE(device, nullptr);
        device->onBytes(line);
    }
    std::string all() const {
        std::string s;
        for (const auto& w : writes) s += w.bytes;
        return s;
    }
};

// Sets peer.device on creation and clears it on destruction, so a closed port leaves say() with no
// device to feed.
class PeerDevice : public comlink::SerialDevice {
public:
    explicit PeerDevice(Peer& p) : peer_(p) { peer_.device = this; }
    ~PeerDevice() override { peer_.device = nullptr; }
    void write(std::string_view bytes) override {
        // Each write is stamped with the scheduler's current time and the baud rate last set, so a
        // rate change is seen from the next write on.
        peer_.writes.push_back({rt::CurrentScheduler().now(), std::string(bytes), peer_.baud});
    }
    void setBaudRate(int baud) override { peer_.baud = baud; }

private:
    Peer& peer_;
};

class PeerProvider : public comlink::PortProvider {
public:
    explicit PeerProvider(Peer& p) : peer_(p) {}
    // Records the port number and opening baud rate, then hands out a device tied to the same
    // Peer; with refuse set it throws before recording anything.
    std::unique_ptr<comlink::SerialDevice> open(int number, int baud) override {
        if (peer_.refuse) throw comlink::PortError("busy");
        lastNumber = number;
        peer_.baud = baud;
        peer_.openedAt.push_back(baud);
        return std::make_unique<PeerDevice>(peer_);
    }
    QString deviceName(int number) const override { return QStringLiteral("peer%1").arg(number); }
    int lastNumber = 0;

private:
    Peer& peer_;
};

// Deterministic bytes (i*7 + 13) & 0xFF, e.g. 13, 20, 27 for the first three, so a block taken
// from a wrong offset or filled with zeros differs from the expected substring.
std::string Payload(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 13) & 0xFF);
    return s;
}

// 25 bytes: "Model: X" and "SWver: 2.30" lines ending in CR LF, then the empty line whose CR LF
// completes the four line-end bytes that end the header.
const std::string kHeader = "Model: X\r\nSWver: 2.30\r\n\r\n";

class Transfer : public ::testing::Test {
protected:
    // Members are built in declaration order: sched first, then useSched installs it as the
    // current scheduler, then the peer and its provider, which becomes the current port provider
    // for every port the loader opens.
    Transfer() : useSched(sched), provider(peer) { comlink::SetCurrentPortProvider(&provider); }
    ~Transfer() override { comlink::SetCurrentPortProvider(nullptr); }

    // Table tests call SetUp() again for each case: the old loader is destroyed before the new one
    // is made, and the logs and counters are cleared.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        boot.reset();
        boot = std::make_unique<TBootLoader>();
        log.clear();
        progress.clear();
        doneBoxes = corruptBoxes = finishes = 0;
        boot->onLog = [this](const QString& l) { log.push_back(l.toStdString()); };
        boot->onProgress = [this] { progress.push_back(boot->ProgressPos()); };
        boot->onDone = [this] { ++doneBoxes; };
        boot->onCorrupted = [this] { ++corruptBoxes; };
        // The finish closes the port, as the surrounding window does, so a test can check the port
        // state afterwards.
        boot->onFinish = [this] {
            ++finishes;
            boot->ClosePort();
        };
    }

    QString writeFile(const std::string& bytes, const char* name = "fw.wdc") {
        QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }

    // Opens, starts, and walks to the first block (state 6) as a loader would answer.
    void startAndSendFirstBlock(const std::string& file) {
        boot->OpenPort(4);
        ASSERT_TRUE(boot->StartTransfer(writeFile(file)));
        // The first tick sends the reset and the wake text follows after the reset pause; the
        // clean run shows them at 1 ms and 401 ms.
        sched.runFor(1 + bootl::kResetPauseMs);
        ASSERT_EQ(boot->BootState, TBootLoader::WakeSent);
        peer.say("BOOTLDR INITIALIZED\r\n");
        // The announcement switches the port to 115200 at once; the next ticks send the start text
        // and the 32-byte first block, leaving the transfer waiting for an answer.
        sched.runFor(5);
        ASSERT_EQ(boot->BootState, TBootLoader::WaitAnswer);
    }

    // Returns the bytes of each write from index from on, one entry per write.
    std::vector<std::string> blocksSent(std::size_t from) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < peer.writes.size(); ++i) out.push_back(peer.writes[i].bytes);
        return out;
    }

    rt::VirtualScheduler sched;
    rt::ScopedScheduler useSched;
    Peer peer;
    PeerProvider provider;
    QTemporaryDir dir;
    std::unique_ptr<TBootLoader> boot;
    std::vector<std::string> log;
    std::vector<int> progress;
    int doneBoxes = 0, corruptBoxes = 0, finishes = 0;
};

// The reset sentence goes out after a leading CR LF, as the clean run shows.
TEST(ResetText, IsUnderscoresAndChecksummedSentence) {
    EXPECT_EQ(bootl::ResetText(), "_____$PKVX,SET,RESET*02\r\n");
}

// The header ends at the first run of four CR/LF bytes; the device is left on the payload.
TEST(UpdateHeader, Table) {
    struct Case {
        const char* what;
        std::string file;
        std::optional<std::string> swVer;
        bool complete;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"CR LF lines and an empty line", "Model: X\r\nSWver: 2.30\r\n\r\nPAY\r\n\r\n", "2.30",
         true, "PAY\r\n\r\n"},
        {"four LF bytes", "SWver: 2.30\n\n\n\nP", "2.30", true, "P"},
        {"lower-case key not recognised", "swver: 2.30\r\n\r\nP", std::nullopt, true, "P"},
        {"key without its blank", "SWver:2.30\r\n\r\nP", std::nullopt, true, "P"},
        {"no empty line: all header", "SWver: 2.30\r\nrest\r\n", "2.30", false, ""},
        {"the last version line wins", "SWver: 1.0\r\nSWver: 1.1\r\n\r\nP", "1.1", true, "P"},
        {"CR alone ends lines", "SWver: 3.1\r\r\r\rP", "3.1", true, "P"},
        {"an other byte restarts the count", "a\r\n\r\tb\r\n\r\nP", std::nullopt, true, "P"},
        {"empty version", "SWver: \r\n\r\n", "", true, ""},
        {"empty file", "", std::nullopt, false, ""},
        {"payload starts with line ends", "x\r\n\r\n\r\nP", std::nullopt, true, "\r\nP"},
        {"8-bit and NUL bytes kept", "SWver: \xE9\x00z\r\n\r\n\x01"s, "\xE9\x00z"s, true, "\x01"},
    };
    for (const auto& c : cases) {
        // The array is built from data and size rather than a C string, so the NUL byte in the
        // last case is kept.
        QByteArray data(c.file.data(), static_cast<qsizetype>(c.file.size()));
        QBuffer buf(&data);
        ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
        bootl::UpdateHeader h = bootl::ReadUpdateHeader(buf);
        EXPECT_EQ(h.swVer, c.swVer) << c.what;
        EXPECT_EQ(h.complete, c.complete) << c.what;
        // The header text is everything before the payload, its ending line-end bytes included,
        // e.g. "SWver: 2.30\n\n\n\nP" gives "SWver: 2.30\n\n\n\n".
        EXPECT_EQ(h.text, c.file.substr(0, c.file.size() - c.payload.size())) << c.what;
        // Whatever the buffer still holds after reading is the payload, so the reader must have
        // stopped right after the header.
        EXPECT_EQ(buf.readAll().toStdString(), c.payload) << c.what;
    }
}

// A clean run: the exact texts and blocks, their times and baud rates, the log and the finish.
TEST_F(Transfer, CleanRunWithShortLastBlock) {
    // A first block of 32, one full block of 1552 and a short last block of 100.
    const std::string payload = Payload(32 + 1552 + 100);
    const std::string file = kHeader + payload;
    boot->OpenPort(4);
    EXPECT_EQ(provider.lastNumber, 4);
    ASSERT_TRUE(boot->StartTransfer(writeFile(file)));
    // The maximum counts the header: (25 + 1684) / 256 = 1709 / 256, which gives 6 in integer
    // division.
    EXPECT_EQ(boot->ProgressMax(), static_cast<int>(file.size() / 256));
    EXPECT_EQ(boot->BootState, TBootLoader::StartRequested);

    // The first tick, at 1 ms, sends CR LF plus the reset sentence at the opening rate of 38400.
    sched.runFor(1);
    ASSERT_EQ(peer.writes.size(), 1u);
    EXPECT_EQ(peer.writes[0].bytes, "\r\n_____$PKVX,SET,RESET*02\r\n");
    EXPECT_EQ(peer.writes[0].at, 1);
    EXPECT_EQ(peer.writes[0].baud, 38400);
    sched.runFor(399);
    EXPECT_EQ(peer.writes.size(), 1u) << "the wake text waits 400 ms";
    sched.runFor(1);
    ASSERT_EQ(peer.writes.size(), 2u);
    EXPECT_EQ(peer.writes[1].bytes, "___WDbootload\r\n");
    EXPECT_EQ(peer.writes[1].at, 401);

    sched.runFor(1000);
    EXPECT_EQ(peer.writes.size(), 2u) << "nothing until the loader announces itself";
    peer.say("BOOTLDR INITIALIZED\r\n");
    // The switch happens while the line is handled, before any tick runs.
    EXPECT_EQ(peer.baud, 115200) << "switched at once";
    sched.runFor(1);
    EXPECT_EQ(peer.writes.back().bytes, "______DataStart");
    sched.runFor(1);
    EXPECT_EQ(peer.writes.back().bytes, payload.substr(0, 32));
    EXPECT_EQ(peer.writes.back().baud, 115200);
    sched.runFor(500);
    EXPECT_EQ(peer.writes.size(), 4u) << "no block unasked";

    peer.say("Next\r\n");
    sched.runFor(1);
    EXPECT_EQ(peer.writes.back().bytes, payload.substr(32, 1552));
    peer.say("Next\r\n");
    sched.runFor(1);
    EXPECT_EQ(peer.writes.back().bytes, payload.substr(32 + 1552));
    EXPECT_EQ(boot->BootState, TBootLoader::AllSent);
    // A full block adds 1552 / 256 = 6; the 32-byte first block and the 100-byte last block each
    // add 0.
    EXPECT_EQ(progress, (std::vector<int>{0, 6, 6}))
        << "0 at start, +6 for a full block, +0 for 100 bytes";

    // "Done" raises the done box while the line is handled, and the finish comes on the next tick.
    peer.say("Done\r\n");
    EXPECT_EQ(doneBoxes, 1);
    EXPECT_EQ(finishes, 0) << "the finish waits for the next tick";
    sched.runFor(1);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(boot->BootState, TBootLoader::Idle);
    EXPECT_EQ(boot->ProgressPos(), 0);
    EXPECT_FALSE(boot->FileOpen());
    // After the finish the port object is back at 38400, though the transfer ran at 115200.
    EXPECT_EQ(boot->VaComm_BootL.baudRate(), 38400);
    EXPECT_FALSE(boot->PortOpen());
    EXPECT_EQ(peer.writes.size(), 6u);

    // Data blocks are never logged, only the texts sent and each received line with its CR LF
    // stripped.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Sending Initstring.",
                       "SER_Out: _____$PKVX,SET,RESET*02\r\n",
                       "SER_Out: ___WDbootload\r\n",
                       "SER_In: BOOTLDR INITIALIZED",
                       "Got init sequence",
                       "SER_Out: ______DataStart",
                       "SER_In: Next",
                       "SER_In: Next",
                       "Transmission finished",
                       "SER_In: Done",
                   }));
}

// Sizes around the block boundaries: what goes out after each "Next".
TEST_F(Transfer, BlockSplitTable) {
    struct Case {
        std::size_t payload;
        std::vector<std::size_t> blocks;  // after the first block of 32
    };
    const std::vector<Case> cases = {
        {32, {}},  // "Next" gets an empty block: nothing on the wire
        {33, {1}},
        {32 + 1552, {1552}},
        {32 + 1552 + 1, {1552, 1}},
        {32 + 3 * 1552, {1552, 1552, 1552}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // SetUp() makes a new loader for each case, so no state carries over between sizes.
        SetUp();
        peer.writes.clear();
        const std::string payload = Payload(c.payload);
        startAndSendFirstBlock(kHeader + payload);
        std::size_t first = peer.writes.size();
        std::string got = peer.writes.back().bytes;
        // At most ten answers, so a loader that never reaches AllSent fails the checks instead of
        // looping forever.
        for (int i = 0; i < 10 && boot->BootState == TBootLoader::WaitAnswer; ++i) {
            peer.say("Next\r\n");
            sched.runFor(1);
        }
        EXPECT_EQ(boot->BootState, TBootLoader::AllSent);
        std::vector<std::size_t> sizes;
        for (const auto& b : blocksSent(first)) {
            sizes.push_back(b.size());
            got += b;
        }
        EXPECT_EQ(sizes, c.blocks);
        // The first block plus every later block must add up to the payload, e.g. 32 + 1552 + 1
        // arrives as blocks of 1552 and 1 after the first.
        EXPECT_EQ(got, payload);
        EXPECT_EQ(std::count(log.begin(), log.end(), "Transmission finished"), 1);
        boot->ClosePort();
    }
}

TEST_F(Transfer, ShortPayloadFirstBlockIsPaddedTo32Bytes) {
    startAndSendFirstBlock(kHeader + "abc");
    // A payload shorter than 32 bytes still goes out as one 32-byte block filled with NULs: 3
    // bytes and 29 zeros.
    EXPECT_EQ(peer.writes.back().bytes, "abc" + std::string(29, '\0'));
    peer.say("Next\r\n");
    sched.runFor(1);
    EXPECT_EQ(boot->BootState, TBootLoader::AllSent);
}

TEST_F(Transfer, RepeatAfterFirstAndAfterLastBlock) {
    const std::string payload = Payload(32 + 1552 + 100);
    startAndSendFirstBlock(kHeader + payload);
    // The index of the first block's write, so the list below starts with it.
    std::size_t first = peer.writes.size() - 1;
    peer.say("Repeat\r\n");
    sched.runFor(1);
    peer.say("Next\r\n");
    sched.runFor(1);
    peer.say("Next\r\n");
    sched.runFor(1);
    peer.say("Repeat\r\n");
    sched.runFor(1);
    // Repeat after the first block sends it again; Repeat after the last sends the last block
    // again and logs "Transmission finished" a second time.
    EXPECT_EQ(blocksSent(first),
              (std::vector<std::string>{payload.substr(0, 32), payload.substr(0, 32),
                                        payload.substr(32, 1552), payload.substr(1584),
                                        payload.substr(1584)}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "Transmission finished"), 2);
    EXPECT_EQ(boot->BootState, TBootLoader::AllSent);
    // A repeated full block counts again.
    peer.writes.clear();
    SetUp();
    startAndSendFirstBlock(kHeader + Payload(32 + 2 * 1552));
    peer.say("Next\r\n");
    sched.runFor(1);
    peer.say("Repeat\r\n");
    sched.runFor(1);
    // 0 for the 32-byte first block, 6 for the full block after Next and 6 more for its resend
    // after Repeat gives 12.
    EXPECT_EQ(boot->ProgressPos(), 12);
}

// Each line's effect in each state: only its own test applies, by its beginning.
TEST_F(Transfer, AnswerEffectsTable) {
    // States are given as raw numbers and each case checks the state the line leaves, the boxes it
    // raises and its log line.
    struct Case {
        int state;
        std::string line;
        int expect;
        int doneBoxes, corruptBoxes;
    };
    const std::vector<Case> cases = {
        {3, "Next\r\n", 3, 0, 0},
        {5, "Next\r\n", 5, 0, 0},
        {9, "Next\r\n", 9, 0, 0},
        {6, "Next\r\n", 7, 0, 0},
        {6, "Next block\r\n", 7, 0, 0},
        {6, "next\r\n", 6, 0, 0},
        {6, " Next\r\n", 6, 0, 0},
        {3, "Repeat\r\n", 8, 0, 0},
        {9, "Repeat\r\n", 8, 0, 0},
        {3, "BOOTLDR INITIALIZED\r\n", 4, 0, 0},
        // Unasked: only a transfer waiting for it (state 3) takes it.
        {4, "BOOTLDR INITIALIZED v2\r\n", 4, 0, 0},
        {0, "BOOTLDR INITIALIZED\r\n", 0, 0, 0},
        {9, "BOOTLDR INITIALIZED\r\n", 9, 0, 0},
        {6, "Data Corrupted\r\n", 9, 0, 1},
        {9, "Done\r\n", 10, 1, 0},
        {0, "Done\r\n", 10, 1, 0},
        {10, "Done\r\n", 10, 0, 0},
        {6, "DONE\r\n", 6, 0, 0},
        {6, "garbage\r\n", 6, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " in state " + std::to_string(c.state));
        SetUp();  // port closed: the timer cannot act between the steps
        boot->BootState = c.state;
        boot->VaComm_BootL.onBytes(c.line);
        EXPECT_EQ(boot->BootState, c.expect);
        EXPECT_EQ(doneBoxes, c.doneBoxes);
        EXPECT_EQ(corruptBoxes, c.corruptBoxes);
        ASSERT_FALSE(log.empty());
        // Every line is logged as SER_In with its CR LF stripped, even when it changes nothing.
        EXPECT_EQ(log.front(), "SER_In: " + c.line.substr(0, c.line.size() - 2));
        doneBoxes = corruptBoxes = 0;
        log.clear();
    }
}

// The announcement moves only a transfer that waits for it; unasked (a unit
// left in its loader) it changes neither the state nor the baud rate.
TEST_F(Transfer, InitializedOnlyWhileWaitingForIt) {
    boot->OpenPort(4);
    peer.say("BOOTLDR INITIALIZED\r\n");
    sched.runFor(100);
    EXPECT_EQ(boot->BootState, TBootLoader::Idle);
    EXPECT_EQ(peer.baud, 38400);
    EXPECT_TRUE(peer.writes.empty());

    ASSERT_TRUE(boot->StartTransfer(writeFile(kHeader + Payload(100))));
    sched.runFor(401);
    // Two announcements in one read: only the first finds the transfer waiting, so "Got init
    // sequence" is logged once.
    peer.say("BOOTLDR INITIALIZED\r\nBOOTLDR INITIALIZED\r\n");
    EXPECT_EQ(boot->BootState, TBootLoader::LoaderReady);
    EXPECT_EQ(peer.baud, 115200);
    sched.runFor(1);
    EXPECT_EQ(peer.writes.back().bytes, "______DataStart");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Got init sequence"), 1);
}

// After "Data Corrupted" the unit restarts at its normal rate: a new start
// sends its reset at 38400, not at the loader's 115200.
TEST_F(Transfer, RestartAfterCorruptedGoesOutAt38400) {
    startAndSendFirstBlock(kHeader + Payload(2000));
    peer.say("Data Corrupted\r\n");
    ASSERT_EQ(boot->BootState, TBootLoader::AllSent);
    ASSERT_EQ(peer.baud, 115200);
    peer.writes.clear();
    // A new start after the corruption begins at 38400 again, though the port was left at 115200.
    ASSERT_TRUE(boot->StartTransfer(writeFile(kHeader + Payload(2000))));
    sched.runFor(401);
    ASSERT_EQ(peer.writes.size(), 2u);
    EXPECT_EQ(peer.writes[0].baud, 38400);
    EXPECT_EQ(peer.writes[1].baud, 38400);
    peer.say("BOOTLDR INITIALIZED\r\n");
    EXPECT_EQ(boot->BootState, TBootLoader::LoaderReady);
}

// A file with nothing to send, or whose header does not end within its limit,
// is refused before anything goes out.
TEST_F(Transfer, FilesWithoutFirmwareAreRefused) {
    struct Case {
        const char* what;
        std::string file;
        bootl::FileFault fault;
    };
    const std::vector<Case> cases = {
        {"header only", kHeader, bootl::FileFault::NoPayload},
        {"empty file", "", bootl::FileFault::NoPayload},
        {"no empty line", "SWver: 2.30\r\nfirmware?\r\n", bootl::FileFault::NoPayload},
        {"header past 64 KiB", std::string(70 * 1024, 'x') + "\r\n\r\nP",
         bootl::FileFault::HeaderTooLong},
    };
    boot->OpenPort(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bootl::FileFault fault = bootl::FileFault::None;
        EXPECT_FALSE(boot->StartTransfer(writeFile(c.file), &fault));
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(boot->BootState, TBootLoader::Idle);
        EXPECT_FALSE(boot->FileOpen());
        sched.runFor(1000);
        EXPECT_TRUE(peer.writes.empty());
    }
    // An endless stream stops at the limit instead of filling the memory.
    QFile zero(QStringLiteral("/dev/zero"));
    ASSERT_TRUE(zero.open(QIODevice::ReadOnly));
    const bootl::UpdateHeader h = bootl::ReadUpdateHeader(zero);
    EXPECT_TRUE(h.tooLong);
    EXPECT_EQ(h.text.size(), static_cast<std::size_t>(bootl::kMaxHeaderBytes));
    bootl::FileFault fault = bootl::FileFault::None;
    EXPECT_FALSE(boot->StartTransfer(QStringLiteral("/dev/zero"), &fault));
    EXPECT_EQ(fault, bootl::FileFault::HeaderTooLong);
}

// A port that goes away freezes the transfer as a closed window does.
TEST_F(Transfer, LostPortStopsTheTransfer) {
    int lost = 0;
    boot->onPortLost = [&] { ++lost; };
    startAndSendFirstBlock(kHeader + Payload(2000));
    ASSERT_NE(peer.device, nullptr);
    // The device reports the loss; the port is closed as a separate step on the next tick, not
    // inside this call.
    peer.device->onLost("unplugged");
    EXPECT_TRUE(boot->PortOpen()) << "closed as an event of its own";
    sched.runFor(1);
    EXPECT_FALSE(boot->PortOpen());
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(log.back(), "Port lost: unplugged");
    // The state stays WaitAnswer, and an idle scheduler shows no timer is left running.
    EXPECT_EQ(boot->BootState, TBootLoader::WaitAnswer);
    EXPECT_TRUE(sched.idle());
}

TEST_F(Transfer, DoneTwiceShowsOneBoxAndCorruptedThenDoneStillFinishes) {
    startAndSendFirstBlock(kHeader + Payload(40));
    std::size_t before = peer.writes.size();
    peer.say("Data Corrupted\r\n");
    EXPECT_EQ(corruptBoxes, 1);
    EXPECT_EQ(boot->BootState, TBootLoader::AllSent);
    // After a corruption a Next sends nothing more.
    peer.say("Next\r\n");
    sched.runFor(100);
    EXPECT_EQ(peer.writes.size(), before) << "sending stopped";
    // The entry before the last, since the last one is the logged "SER_In: Next".
    EXPECT_EQ(log[log.size() - 2], "Data corrupted - Cancel");
    // Two Done lines in one read raise a single done box, and the finish still follows on the next
    // tick.
    peer.say("Done\r\nDone\r\n");
    EXPECT_EQ(doneBoxes, 1);
    sched.runFor(1);
    EXPECT_EQ(finishes, 1);
}

// While a box is up the timer does not act, so the finish cannot run under it.
TEST_F(Transfer, NoTickWhileTheBoxIsUp) {
    startAndSendFirstBlock(kHeader + Payload(40));
    boot->onDone = [this] {
        ++doneBoxes;
        // Time advances while the box callback runs; the finish must not run under the open box,
        // only after it returns.
        sched.runFor(50);
        EXPECT_EQ(finishes, 0);
    };
    peer.say("Done\r\n");
    sched.runFor(1);
    EXPECT_EQ(finishes, 1);
}

// Closing the port freezes the state; reopening goes on at the last baud rate.
TEST_F(Transfer, CloseInState6AndReopen) {
    startAndSendFirstBlock(kHeader + Payload(2000));
    boot->ClosePort();
    peer.writes.clear();
    sched.runFor(1000);
    boot->OpenPort(4);
    // Reopening uses the last rate, 115200, and keeps the state, so nothing is resent until the
    // loader asks.
    EXPECT_EQ(peer.openedAt.back(), 115200);
    EXPECT_EQ(boot->BootState, TBootLoader::WaitAnswer);
    sched.runFor(1000);
    EXPECT_TRUE(peer.writes.empty());
    peer.say("Next\r\n");
    sched.runFor(1);
    ASSERT_EQ(peer.writes.size(), 1u);
    // The next Next sends the second block, bytes 32 to 1583 of the payload, as if the port had
    // never closed.
    EXPECT_EQ(peer.writes[0].bytes, Payload(2000).substr(32, 1552));
}

// The timer runs only while the port is open and a step is due: no idle wake-ups.
TEST_F(Transfer, TimerSleepsWhileNothingIsDue) {
    boot->OpenPort(4);
    EXPECT_FALSE(boot->Timer_BootL.enabled());
    EXPECT_TRUE(sched.idle());
    // A start state set while the port is closed must not wake the timer.
    boot->BootState = TBootLoader::StartRequested;  // frozen start, port closed
    boot->ClosePort();
    EXPECT_TRUE(sched.idle());
    // Starting with the port closed arms nothing; opening the port is what enables the timer.
    ASSERT_TRUE(boot->StartTransfer(writeFile(kHeader + Payload(100))));
    EXPECT_TRUE(sched.idle()) << "closed port: nothing runs";
    boot->OpenPort(4);
    EXPECT_TRUE(boot->Timer_BootL.enabled());
    sched.runFor(401);
    EXPECT_EQ(boot->BootState, TBootLoader::WakeSent);
    // After the wake text nothing is due until the loader answers, so the timer is off.
    EXPECT_TRUE(sched.idle()) << "waiting for the loader";
    peer.say("BOOTLDR INITIALIZED\r\n");
    sched.runFor(2);
    EXPECT_TRUE(sched.idle()) << "waiting for Next";
}

TEST_F(Transfer, StartErrorsAndRestart) {
    boot->OpenPort(4);
    EXPECT_FALSE(boot->StartTransfer(dir.filePath("missing.wdc")));
    EXPECT_EQ(log.back(), "Failed to open " + dir.filePath("missing.wdc").toStdString());
    EXPECT_EQ(boot->BootState, TBootLoader::Idle);
    // A directory cannot be read as a file, so the start fails and the state stays Idle.
    EXPECT_FALSE(boot->StartTransfer(dir.path())) << "a directory";
    EXPECT_EQ(boot->BootState, TBootLoader::Idle);
    EXPECT_TRUE(sched.idle());

    // A new start releases the earlier file and begins again from the reset.
    const std::string payload = Payload(3000);
    startAndSendFirstBlock(kHeader + payload);
    // A second start while waiting for an answer closes the first file and goes back to
    // StartRequested, positioned just past the 25-byte header.
    ASSERT_TRUE(boot->StartTransfer(writeFile(kHeader + payload, "other.wdc")));
    EXPECT_EQ(boot->BootState, TBootLoader::StartRequested);
    EXPECT_EQ(boot->FilePos(), static_cast<qint64>(kHeader.size()));
    peer.writes.clear();
    sched.runFor(1);
    EXPECT_EQ(peer.writes.at(0).bytes, "\r\n_____$PKVX,SET,RESET*02\r\n");
}

TEST(Progress, MaximumIsFileSizeOver256) {
    Peer peer;
    PeerProvider provider(peer);
    comlink::SetCurrentPortProvider(&provider);
    rt::VirtualScheduler sched;
    rt::ScopedScheduler use(sched);
    QTemporaryDir dir;
    // The header counts too.
    for (auto [size, max] :
         std::vector<std::pair<int, int>>{{1000, 3}, {255, 0}, {256, 1}, {27, 0}, {1 << 20, 4096}}) {
        QString path = dir.filePath("f.wdc");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is the 25-byte header followed by size - 25 'x' bytes, so its total size is
        // exactly size.
        f.write(QByteArray::fromStdString(kHeader) +
                QByteArray(size - static_cast<int>(kHeader.size()), 'x'));
        f.close();
        TBootLoader boot;
        // StartTransfer succeeds here without an open port; the maximum is size / 256, e.g. 1000
        // gives 3, 255 gives 0 and 1 << 20 gives 4096.
        ASSERT_TRUE(boot.StartTransfer(path));
        EXPECT_EQ(boot.ProgressMax(), max) << size;
    }
    comlink::SetCurrentPortProvider(nullptr);
}

}  // namespace
