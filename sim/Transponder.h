#pragma once
// Model of the Tovrin transponder as the tool sees it over its serial link.
//
// Feed it the bytes the tool sends (receive) and take what it sends from
// onOutput; both run on the scheduler it was made with, so a test in virtual
// time sees the same exchange as tovrin-sim on a pseudo-terminal. It answers
// the probe and the configuration queries, keeps what is written, sends the
// diagnostic reports once switched on, GPS sentences, own transmissions,
// received traffic, alarms and texts, and runs the boot loader after the
// reset sentence. Faults for the link and the boot loader can be injected.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "AisEncoder.h"
#include "Capture.h"
#include "Scheduler.h"

namespace sim {

constexpr int kNormalBaud = 38400;
constexpr int kBootBaud = 115200;

struct StaticData {
    std::uint32_t mmsi = 0;  // 0: not programmed
    std::string name;        // up to 20 characters
    std::string callSign;    // up to 7 characters
    int shipType = 0;
    int a = 0, b = 0, c = 0, d = 0;  // bow, stern, port, starboard distances of the antenna
    bool operator==(const StaticData&) const = default;
};

// Faults; the text form of each (for --fault) is given beside it. Times count
// from the model's start.
struct Faults {
    bool silent = false;       // "silent": sends nothing, answers nothing
    rt::Millis pauseAt = -1;   // "pause=START:LEN": silent from START for LEN ms
    rt::Millis pauseFor = 0;   //   (LEN omitted or 0: for good)
    rt::Millis vanishAt = -1;  // "vanish=START:LEN": the port disappears (pty closed)
    rt::Millis vanishFor = 0;  //   and comes back after LEN ms (0: never)
    double dropPercent = 0;    // "drop=P": each sent byte lost with probability P %
    double garblePercent = 0;  // "garble=P": each sent byte gets a bit flipped with P %
    int longLineEvery = 0;     // "long=S": every S s a line of 1200 characters
    int nulEvery = 0;          // "nul=S": every S s a sentence with NUL bytes
    bool noReply = false;      // "noreply": queries go unanswered, traffic goes on
    rt::Millis slowReply = 0;  // "slow=MS": every answer MS ms late
    bool keepStatic = false;   // "keep-static": static and voyage data written are ignored
    int blRepeat = 0;          // "bl-repeat=K": ask once for block K again
    int blCorrupt = 0;         // "bl-corrupt=K": "Data Corrupted" at block K
    int blSilent = 0;          // "bl-silent=K": no answer from block K on (K=0: to the wake text)
    bool blSilentWake = false;
    rt::Millis blSlow = 0;  // "bl-slow=MS": every boot-loader answer MS ms late
    int blEarlyDone = 0;    // "bl-early-done=K": "Done" at block K, before the rest
    std::string blDoneText;  // "bl-done-text=TEXT": TEXT instead of "Done" at the end
    rt::Millis slowBoot = 0;  // "slow-boot=MS": the restart after "Done" takes MS ms (else 500)
};

// Adds the comma-separated faults of `list` to `faults`. On an unknown name or
// bad value returns false and says why in *error.
bool ParseFaults(std::string_view list, Faults& faults, std::string* error = nullptr);

// A line to replay, at its time from the start of the replay.
struct ReplayLine {
    rt::Millis at = 0;
    std::string text;  // the sentence without its line end
};

struct TransponderOptions {
    StaticData config{211234560, "TOVRIN SIM", "DK4SIM", 37, 6, 4, 2, 1};
    StaticData factory{};  // what "PKVX,SET,FACTORY" restores (MMSI kept with keepMmsi)
    std::string firmwareVersion = "2.30";
    bool keepMmsi = false;   // an MMSI once programmed cannot be changed
    int targets = 6;         // moving stations heard
    double timeScale = 1.0;  // divides the AIS reporting intervals
    std::uint64_t seed = 1;
    rt::Millis replyDelay = 20;        // answer time of queries and commands
    rt::Millis reportInterval = 1000;  // ADC and LED reports once switched on
    bool traffic = true;  // false: only answers and reports (quiet line for exact tests)
    bool gpsFix = true;
    double lat = 53.54400, lon = 9.96700;  // own position
    double sogKnots = 4.6, cogDegrees = 82.0;
    bool alarms = true;  // occasional ALR and TXT sentences
    bool flood = false;  // keep the line busy with received traffic (load tests)
    // Boot loader: payload length of the update it expects (the payload's
    // length header must announce it).
    std::optional<std::size_t> expectedPayload;
    std::string updateVersion;  // reported after a complete update (empty: version unchanged)
    rt::Millis bootWait =
        3000;  // after the reset: how long the boot loader waits for the wake text
    rt::Millis bootIdle = 5000;  // boot loader gives up after this long without bytes
    std::vector<ReplayLine>
        replay;  // replaces received traffic, alarms and texts (and GPS if it has any)
    Faults faults;
};

struct ReceivedSentence {
    rt::Millis at = 0;  // scheduler time at which it was complete
    std::string text;   // as cut at CR LF, without the CR
};

class Transponder {
public:
    enum class Mode {
        Running,     // normal firmware
        BootWait,    // restarted by the reset sentence, waiting for the wake text
        BootLoader,  // announced itself, at 115200, waiting for the data start
        Transfer,    // taking blocks
        BootFailed,  // reported "Data Corrupted"
    };

    explicit Transponder(TransponderOptions options = {},
                         rt::Scheduler& scheduler = rt::CurrentScheduler());
    ~Transponder();
    Transponder(const Transponder&) = delete;
    Transponder& operator=(const Transponder&) = delete;

    // Bytes from the tool.
    void receive(std::string_view bytes);
    // Bytes to the tool, with the baud rate they are sent at.
    std::function<void(std::string_view bytes, int baud)> onOutput;
    // Other stations' reports (and replayed lines), which a transport may drop
    // when its line is full, as a unit's own serial output would; unset, they
    // go to onOutput too.
    std::function<void(std::string_view bytes, int baud)> onTraffic;
    // The rate the unit talks and listens at now.
    int baudRate() const { return baud_; }
    // Called by the transport when its send queue has run empty (drives flood).
    void lineIdle();

    // False while the port has vanished (fault); the transport closes it.
    bool present() const { return present_; }
    void setPresent(bool on);
    std::function<void(bool present)> onPresenceChanged;

    // What the tool sent, in order (empty lines left out).
    const std::vector<ReceivedSentence>& received() const { return received_; }
    // Sentences whose text after the start character begins with bodyPrefix.
    std::vector<ReceivedSentence> receivedMatching(std::string_view bodyPrefix) const;
    void clearReceived() { received_.clear(); }
    std::function<void(const ReceivedSentence&)> onReceived;

    const StaticData& config() const { return config_; }
    void setConfig(const StaticData& c) { config_ = c; }
    const std::string& gpsConf() const { return gpsConf_; }
    bool adcReports() const { return adcOn_; }
    bool ledReports() const { return ledOn_; }
    void setGpsFix(bool fix) { options_.gpsFix = fix; }
    Faults& faults() { return options_.faults; }
    const TransponderOptions& options() const { return options_; }
    rt::Millis startTime() const { return start_; }

    Mode mode() const { return mode_; }
    int resets() const { return resets_; }
    // Payload bytes the boot loader accepted, in order (repeated blocks once,
    // the first block's padding left out).
    const std::string& bootPayload() const { return payload_; }
    // Sizes of the accepted blocks.
    const std::vector<std::size_t>& bootBlocks() const { return blocks_; }
    // Answers the boot loader sent ("Next", "Repeat", "Done", ...), in order.
    const std::vector<std::string>& bootAnswers() const { return bootAnswers_; }
    bool updateDone() const { return updateDone_; }

    std::uint64_t bytesSent() const { return bytesSent_; }

private:
    struct Target;
    void onMessage(const std::string& message);
    void handleSentence(std::string_view body);
    void reply(std::string body);
    void sendBytes(std::string bytes, bool bootLoaderText = false);
    void sendSentence(std::string_view body, char start = '$');
    void sendAis(std::string_view talker, char channel, const ais::Payload& payload, int seqId = -1);
    bool outputBlocked() const;

    void startTraffic();
    void startReplay();
    void every(rt::Millis firstDelay, std::function<rt::Millis()> fn);
    void at(rt::Millis delay, std::function<void()> fn, bool survivesRestart = false);
    void sendGps();
    void sendReports();
    void sendOwnPosition();
    void sendOwnStatic();
    void sendTargetPosition(Target& t);
    void sendTargetStatic(Target& t);
    void sendAlarmOrText();
    void sendReplayNext();
    void sendFlood();
    char nextChannel();
    void makeTargets();
    void ownPosition(double& lat, double& lon) const;
    std::string utcTime() const;
    std::string utcDate() const;

    void enterBootWait();
    void bootReceive(std::string_view bytes);
    void bootBlockComplete(bool full);
    void bootAnswer(const std::string& text);
    void finishTransfer(bool corrupted, bool early = false);
    void armBootIdle();
    void armTransferQuiet();
    void leaveBootLoader();

    TransponderOptions options_;
    rt::Scheduler& sched_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    rt::Millis start_ = 0;
    comlink::Capture capture_;
    std::mt19937_64 rng_;
    std::mt19937_64 lineRng_;

    StaticData config_;
    std::string gpsConf_;
    int baud_ = kNormalBaud;
    bool present_ = true;
    bool adcOn_ = false;
    bool ledOn_ = false;
    bool txFlash_ = false;
    int generation_ = 0;  // bumped on every restart; stale timers check it
    std::vector<ReceivedSentence> received_;
    std::vector<std::unique_ptr<Target>> targets_;
    // The stations' next reports, soonest first: one timer for all of them,
    // so thousands of stations cost no thousands of timers.
    struct Due {
        rt::Millis at;
        std::size_t target;
        bool isStatic;
        bool operator>(const Due& o) const { return at > o.at; }
    };
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due_;
    rt::Millis sendDueTraffic();
    int seqId_ = 0;
    bool channelB_ = false;
    int alarmTurn_ = 0;
    std::size_t replayIndex_ = 0;
    rt::Millis replayBase_ = 0;
    bool replayHasGps_ = false;
    std::uint64_t bytesSent_ = 0;
    bool sendingTraffic_ = false;  // what is sent now goes to onTraffic

    Mode mode_ = Mode::Running;
    int resets_ = 0;
    std::string bootBuffer_;
    std::string block_;
    int blockNo_ = 0;
    bool repeatDone_ = false;
    std::optional<std::size_t> expected_;  // from the payload's length header
    bool finishing_ = false;                // the last answer is due
    bool excess_ = false;                   // bytes arrived past the announced length
    std::string payload_;
    std::vector<std::size_t> blocks_;
    std::vector<std::string> bootAnswers_;
    bool updateDone_ = false;
    std::uint64_t bootIdleToken_ = 0;
};

// Reads a recorded log or trace log for replay. Lines may start with a time
// stamp in milliseconds followed by a blank (as --log writes them); those are
// played at their times. Lines without one are paced by the UTC time of the
// GPS sentences among them (all lines between two GPS seconds go out at the
// second), or, when there are none, one every fallbackInterval ms. Lines
// starting with "#" and lines that are not sentences are skipped.
std::vector<ReplayLine> ParseReplay(std::string_view text, rt::Millis fallbackInterval = 100);
// Nothing, with the reason in *error, when the file cannot be read.
std::optional<std::vector<ReplayLine>> LoadReplay(const std::string& path,
                                                  rt::Millis fallbackInterval = 100,
                                                  std::string* error = nullptr);

}  // namespace sim
