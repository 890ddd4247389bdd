/*
 * Simulates an AIS transponder on a serial line for tests of the tool. It answers PKVX and query
 * sentences and keeps a configuration the tool can change. It sends GPS, its own AIS reports,
 * nearby simulated targets or a replayed log, and runs a boot loader that takes a firmware update
 * in blocks. Timers go through at() and every(): generation_ cancels the running firmware's timers
 * at a reset, and bootIdleToken_ cancels stale boot-loader timers. Input enters through receive()
 * and output leaves through sendBytes(), where the line faults parsed by ParseFaults apply.
 */
#include "Transponder.h"

#include <algorithm>
#include <cstring>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "AisEncoder.h"
#include "NmeaFrame.h"
#include "UpdateFile.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Transfer block sizes in bytes: the first block is 32 and every later one 1552, with the last cut
// at the announced length.
constexpr std::size_t kFirstBlock = 32;
constexpr std::size_t kBlock = 1552;
// How long the boot loader waits after the last byte before it judges the
// transfer: a full block that completed the announced length was the last one
// when nothing follows it; a block that stays incomplete means the payload is
// shorter than its length header says.
constexpr rt::Millis kLastBlockQuiet = 300;
constexpr rt::Millis kIncompleteQuiet = 1000;
// Pause between "Done" and running again, unless the slow-boot fault sets its own.
constexpr rt::Millis kRestartAfterDone = 500;

// Output longer than 255 characters is cut to fit the buffer. A negative snprintf result, meaning
// an encoding error, gives an empty string.
std::string Format(const char* fmt, auto... args) {
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(
        buf, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

// Fields split at every comma, empty ones kept.
std::vector<std::string_view> Fields(std::string_view body) {
    // "A,,B" gives "A", "" and "B". An empty body gives one empty field, so f[0] always exists for
    // the callers.
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (true) {
        std::size_t c = body.find(',', pos);
        out.push_back(
            body.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos));
        if (c == std::string_view::npos) break;
        pos = c + 1;
    }
    return out;
}

// The whole text must be the number: "12x" and "" are refused. from_chars takes a leading minus
// but no plus.
std::optional<long long> ParseInt(std::string_view s) {
    if (s.empty()) return std::nullopt;
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Cuts to width or pads with '@': "ODIN" at width 7 becomes "ODIN@@@".
std::string Pad(std::string_view text, std::size_t width) {
    std::string s(text.substr(0, width));
    s.resize(width, '@');
    return s;
}

// Degrees and minutes without sign, which the caller writes as N or S: 53.5 gives "5330.0000".
std::string NmeaLat(double lat) {
    double a = std::fabs(lat);
    int deg = static_cast<int>(a);
    return Format("%02d%07.4f", deg, (a - deg) * 60.0);
}

// As NmeaLat with three degree digits: 9.75 gives "00945.0000".
std::string NmeaLon(double lon) {
    double a = std::fabs(lon);
    int deg = static_cast<int>(a);
    return Format("%03d%07.4f", deg, (a - deg) * 60.0);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const char* const kNames[] = {"NORDWIND",   "MARLIN",    "SEA EAGLE",  "ALBATROS", "HORNFISCH",
                              "BLUE HERON", "POLARIS",   "KESTREL",    "ODIN",     "VEGA",
                              "STORMVOGEL", "LIV MARIE", "ELBE PILOT", "HANSA",    "KORMORAN"};

}  // namespace

// One simulated vessel, station or aid. a, b, c and d are the antenna distances that the reports
// send as bow, stern, port and starboard.
struct Transponder::Target {
    enum Kind { ClassA, ClassB, ClassBExtended, BaseStation, AidToNav } kind = ClassA;
    std::uint32_t mmsi = 0;
    std::string name, callSign;
    int shipType = 0;
    int a = 0, b = 0, c = 0, d = 0;
    double lat0 = 0, lon0 = 0, sog = 0, cog = 0;
    int heading = 0;
    int navStatus = 0;
    int msgType = 1;
    std::uint32_t imo = 0;
    // Milliseconds between position reports, before jitter and time scaling.
    rt::Millis interval = 10000;

    // Dead reckoning from the start position: nm = knots * ms / 3,600,000, and a degree is 60 nm
    // of latitude, shrunk by cos(latitude) for longitude. At 10 knots for 2,160,000 ms on course
    // 0, that is 6 nm, or 0.1 degree north.
    void position(rt::Millis elapsed, double& lat, double& lon) const {
        double nm = sog * static_cast<double>(elapsed) / 3'600'000.0;
        lat = lat0 + nm * std::cos(cog * kPi / 180.0) / 60.0;
        lon = lon0 + nm * std::sin(cog * kPi / 180.0) / (60.0 * std::cos(lat0 * kPi / 180.0));
    }
};

// ------------------------------------------------------------------ faults

bool ParseFaults(std::string_view list, Faults& f, std::string* error) {
    // Items apply to f as they are read, so an error leaves the items before it already set.
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // Limits that keep every derived time inside the scheduler's range: a
    // number beyond them is refused, never wrapped.
    constexpr long long kMaxMs = 86'400'000;  // a day
    constexpr long long kMaxSeconds = 86'400;
    constexpr long long kMaxBlock = 1'000'000;
    // A comma-separated list of "name" or "name=value". Empty items are skipped, and a repeated
    // name overrides the earlier one.
    for (std::string_view item : Fields(list)) {
        if (item.empty()) continue;
        std::string_view name = item, value;
        if (auto eq = item.find('='); eq != std::string_view::npos) {
            name = item.substr(0, eq);
            value = item.substr(eq + 1);
        }
        // Filled in before each check, so the error message can quote the range that was broken.
        std::string range;
        auto inRange = [&](std::string_view v, long long lo, long long hi, long long& out) {
            range = " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
            auto n = ParseInt(v);
            if (!n || *n < lo || *n > hi) return false;
            out = *n;
            return true;
        };
        // "at[:length]", both in milliseconds. Without a colon the length is 0: "pause=5000:2000"
        // blocks output from 5 s to 7 s, while "pause=5000" blocks it from 5 s on.
        auto window = [&](rt::Millis& at, rt::Millis& len) {
            std::string_view a = value, l;
            if (auto colon = value.find(':'); colon != std::string_view::npos) {
                a = value.substr(0, colon);
                l = value.substr(colon + 1);
            }
            long long va = 0, vl = 0;
            if (!inRange(a, 0, kMaxMs, va) || (!l.empty() && !inRange(l, 0, kMaxMs, vl)))
                return false;
            at = va;
            len = vl;
            return true;
        };
        long long n = 0;
        auto bad = [&] {
            return fail("bad value in fault \"" + std::string(item) + "\"" + range);
        };
        if (name == "silent") {
            f.silent = true;
        } else if (name == "keep-static") {
            f.keepStatic = true;
        } else if (name == "noreply") {
            f.noReply = true;
        } else if (name == "pause") {
            if (!window(f.pauseAt, f.pauseFor)) return bad();
        } else if (name == "vanish") {
            // A vanish length of 0 means the unit never returns; the constructor schedules the
            // return only when the length is positive.
            if (!window(f.vanishAt, f.vanishFor)) return bad();
        } else if (name == "drop" || name == "garble") {
            range = " (0 to 100)";
            double p = 0;
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), p);
            // Written as !(p >= 0 && p <= 100), so a NaN is refused too.
            if (ec != std::errc() || ptr != value.data() + value.size() || !(p >= 0 && p <= 100))
                return bad();
            (name == "drop" ? f.dropPercent : f.garblePercent) = p;
        } else if (name == "long" || name == "nul") {
            // Without a value these fire every 10 seconds.
            if (value.empty())
                n = 10;
            else if (!inRange(value, 1, kMaxSeconds, n))
                return bad();
            (name == "long" ? f.longLineEvery : f.nulEvery) = static_cast<int>(n);
        } else if (name == "slow") {
            if (!inRange(value, 0, kMaxMs, n)) return bad();
            f.slowReply = n;
        } else if (name == "bl-repeat") {
            if (!inRange(value, 1, kMaxBlock, n)) return bad();
            f.blRepeat = static_cast<int>(n);
        } else if (name == "bl-corrupt") {
            if (!inRange(value, 1, kMaxBlock, n)) return bad();
            f.blCorrupt = static_cast<int>(n);
        } else if (name == "bl-silent") {
            // No value, or 0, means the boot loader ignores the wake word. A block number n means
            // blocks from n on get no answer.
            if (value.empty())
                n = 0;
            else if (!inRange(value, 0, kMaxBlock, n))
                return bad();
            if (n == 0)
                f.blSilentWake = true;
            else
                f.blSilent = static_cast<int>(n);
        } else if (name == "bl-slow") {
            if (!inRange(value, 0, kMaxMs, n)) return bad();
            f.blSlow = n;
        } else if (name == "bl-early-done") {
            if (!inRange(value, 1, kMaxBlock, n)) return bad();
            f.blEarlyDone = static_cast<int>(n);
        } else if (name == "slow-boot") {
            if (!inRange(value, 0, kMaxMs, n)) return bad();
            f.slowBoot = n;
        } else if (name == "bl-done-text") {
            if (value.empty()) return bad();
            f.blDoneText = std::string(value);
        } else {
            return fail("unknown fault \"" + std::string(name) + "\"");
        }
    }
    return true;
}

// ------------------------------------------------------------------ life

namespace {
// Marks what is sent inside it as received traffic.
struct TrafficScope {
    // Restores the previous value on exit, so nested scopes keep the outer one.
    explicit TrafficScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~TrafficScope() { flag_ = old_; }
    bool& flag_;
    bool old_;
};
}  // namespace

// lineRng_ is a separate generator from rng_, so drawing line faults does not change the random
// sequence the targets and traffic take from rng_.
Transponder::Transponder(TransponderOptions options, rt::Scheduler& scheduler)
    : options_(std::move(options)),
      sched_(scheduler),
      start_(scheduler.now()),
      capture_("\r\n"),
      rng_(options_.seed),
      lineRng_(options_.seed * 7919 + 17),
      config_(options_.config) {
    capture_.onMessage = [this](const std::string& m) { onMessage(m); };
    // A replay with its own $GP or $GN sentences stops sendGps() from adding the unit's GPS.
    for (const auto& l : options_.replay)
        if (l.text.rfind("$GP", 0) == 0 || l.text.rfind("$GN", 0) == 0) replayHasGps_ = true;
    makeTargets();
    const Faults& f = options_.faults;
    // Vanishing is timed from construction and survives resets, unlike the firmware's timers.
    if (f.vanishAt >= 0) {
        at(
            f.vanishAt, [this] { setPresent(false); }, true);
        if (f.vanishFor > 0)
            at(
                f.vanishAt + f.vanishFor, [this] { setPresent(true); }, true);
    }
    startTraffic();
}

Transponder::~Transponder() = default;

// life_ expires with the object, so a late callback after destruction does nothing. Without
// survivesRestart the callback also lapses once a reset or restart has raised generation_.
void Transponder::at(rt::Millis delay, std::function<void()> fn, bool survivesRestart) {
    std::weak_ptr<int> life = life_;
    int gen = generation_;
    sched_.postAfter(delay, [this, life, gen, survivesRestart, fn = std::move(fn)] {
        if (life.expired() || (!survivesRestart && gen != generation_)) return;
        fn();
    });
}

// fn returns the next delay: a negative one stops the loop and 0 becomes 1 ms. Each loop always
// lapses on a generation change.
void Transponder::every(rt::Millis delay, std::function<rt::Millis()> fn) {
    std::weak_ptr<int> life = life_;
    int gen = generation_;
    sched_.postAfter(delay, [this, life, gen, fn = std::move(fn)]() mutable {
        if (life.expired() || gen != generation_) return;
        rt::Millis next = fn();
        if (next >= 0) every(std::max<rt::Millis>(next, 1), std::move(fn));
    });
}

void Transponder::setPresent(bool on) {
    if (on == present_) return;
    present_ = on;
    // Drops any partly received message, so it cannot join bytes that arrive after the unit
    // returns.
    if (!on) capture_.reset();
    if (onPresenceChanged) onPresenceChanged(on);
}

// ------------------------------------------------------------------ output

bool Transponder::outputBlocked() const {
    // The pause window is measured from construction: with pauseAt 5000 and pauseFor 2000, output
    // is blocked for 5000 <= t < 7000. A pauseFor of 0 blocks for good.
    const Faults& f = options_.faults;
    if (f.silent || !present_) return true;
    if (f.pauseAt >= 0) {
        rt::Millis t = sched_.now() - start_;
        if (t >= f.pauseAt && (f.pauseFor == 0 || t < f.pauseAt + f.pauseFor)) return true;
    }
    return false;
}

void Transponder::sendBytes(std::string bytes, bool bootLoaderText) {
    if (outputBlocked()) return;
    const Faults& f = options_.faults;
    // Boot-loader answers bypass the drop and garble faults. Each byte takes one draw for dropping
    // and, if kept, another for garbling, which flips one random bit.
    if (!bootLoaderText && (f.dropPercent > 0 || f.garblePercent > 0)) {
        std::uniform_real_distribution<double> pct(0.0, 100.0);
        std::string kept;
        kept.reserve(bytes.size());
        for (char c : bytes) {
            if (f.dropPercent > 0 && pct(lineRng_) < f.dropPercent) continue;
            if (f.garblePercent > 0 && pct(lineRng_) < f.garblePercent)
                c = static_cast<char>(c ^ (1 << (lineRng_() % 8)));
            kept += c;
        }
        bytes.swap(kept);
    }
    // Everything was dropped, so nothing is counted or sent.
    if (bytes.empty()) return;
    bytesSent_ += bytes.size();
    // Output marked as traffic goes to onTraffic when it is set, and otherwise to onOutput, like
    // everything else.
    auto& out = sendingTraffic_ && onTraffic ? onTraffic : onOutput;
    if (out) out(bytes, baud_);
}

void Transponder::sendSentence(std::string_view body, char start) {
    sendBytes(comlink::FrameNmea(start, body));
}

// The reply goes out after replyDelay plus the slow fault, and only if the unit is still running
// then.
void Transponder::reply(std::string body) {
    if (options_.faults.noReply) return;
    at(options_.replyDelay + options_.faults.slowReply, [this, body = std::move(body)] {
        if (mode_ == Mode::Running) sendSentence(body);
    });
}

// Called by the port when the line towards the tool has drained. Flood mode then sends another
// burst at once, keeping the line full.
void Transponder::lineIdle() {
    if (options_.flood && mode_ == Mode::Running && !outputBlocked()) sendFlood();
}

// ------------------------------------------------------------------ input

void Transponder::receive(std::string_view bytes) {
    // Running input is fed one byte at a time, so a RESET takes effect inside the same chunk and
    // the bytes after it go to the boot loader.
    if (!present_) return;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (mode_ != Mode::Running) {
            bootReceive(bytes.substr(i));
            return;
        }
        capture_.feed(bytes.substr(i, 1));
    }
}

// The prefix is matched after the first '$' or '!': "PKVX,GET,MMSI" matches "$PKVX,GET,MMSI*..".
std::vector<ReceivedSentence> Transponder::receivedMatching(std::string_view bodyPrefix) const {
    std::vector<ReceivedSentence> out;
    for (const auto& r : received_) {
        std::size_t s = r.text.find_first_of("$!");
        if (s != std::string::npos &&
            std::string_view(r.text).substr(s + 1).starts_with(bodyPrefix))
            out.push_back(r);
    }
    return out;
}

void Transponder::onMessage(const std::string& message) {
    ReceivedSentence r{sched_.now(), message};
    if (!r.text.empty() && r.text.back() == '\r') r.text.pop_back();
    if (r.text.empty()) return;  // an empty line carries nothing
    // Every non-empty line is recorded, even one without '$' or with a bad checksum. Only the
    // handling below filters.
    received_.push_back(r);
    if (onReceived) onReceived(received_.back());

    std::string_view m = r.text;
    // Only '$' sentences are acted on; '!' lines are just recorded.
    std::size_t s = m.find('$');
    if (s == std::string_view::npos) return;
    m = m.substr(s + 1);
    std::string_view body = m;
    if (auto star = m.find('*'); star != std::string_view::npos) {
        body = m.substr(0, star);
        std::string_view sum = m.substr(star + 1);
        // A damaged sentence is ignored, as a real receiver would.
        if (sum.size() >= 2) {
            int hi = HexValue(sum[0]), lo = HexValue(sum[1]);
            if (hi < 0 || lo < 0 || ((hi << 4) | lo) != comlink::NmeaChecksum(body)) return;
        }
    }
    // The silent fault records input but never acts on it.
    if (options_.faults.silent) return;
    handleSentence(body);
}

void Transponder::handleSentence(std::string_view body) {
    auto f = Fields(body);
    const std::string_view addr = f[0];
    auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string_view(); };

    // Unknown PKVX commands are ignored without an answer. Only GET MMSI answers; the SET commands
    // change state silently.
    if (addr == "PKVX") {
        std::string_view cmd = field(1), item = field(2);
        if (cmd == "GET" && item == "MMSI") {
            reply(Format("PKVX,RES,MMSI,%09u", static_cast<unsigned>(config_.mmsi)));
        } else if (cmd == "SET" && item == "MMSI") {
            // The value must be 1..999,999,999; anything else leaves the MMSI unchanged. With
            // keepMmsi, an MMSI already set cannot be replaced.
            auto v = ParseInt(field(3));
            if (!v || *v < 1 || *v > 999'999'999 || field(3).front() == '+') return;
            if (options_.keepMmsi && config_.mmsi != 0) return;
            config_.mmsi = static_cast<std::uint32_t>(*v);
        } else if (cmd == "DEBUG" && (item == "ADC" || item == "LED")) {
            // Any value other than "0" or empty turns the output on.
            bool on = field(3) != "0" && !field(3).empty();
            (item == "ADC" ? adcOn_ : ledOn_) = on;
        } else if (cmd == "SET" && item == "GPSCONF") {
            // Stores the rest of the body verbatim, commas included.
            gpsConf_ = std::string(
                body.substr(std::min(body.size(), std::string_view("PKVX,SET,GPSCONF,").size())));
        } else if (cmd == "SET" && item == "FACTORY") {
            // Restores the factory configuration and turns both debug outputs off. With keepMmsi,
            // a non-zero MMSI survives the reset.
            std::uint32_t mmsi = config_.mmsi;
            config_ = options_.factory;
            if (options_.keepMmsi && mmsi != 0) config_.mmsi = mmsi;
            adcOn_ = ledOn_ = false;
            gpsConf_.clear();
        } else if (cmd == "SET" && item == "RESET") {
            enterBootWait();
        }
        return;
    }
    // Any two-character talker followed by AIQ counts as a query. Unknown queries are ignored.
    if (addr.size() == 5 && addr.substr(2) == "AIQ") {
        std::string_view what = field(1);
        if (what == "SSD") {
            reply(Format("AISSD,%s,%s,%03d,%03d,%02d,%02d,0,AI", Pad(config_.callSign, 7).c_str(),
                         Pad(config_.name, 20).c_str(), config_.a, config_.b, config_.c,
                         config_.d));
        } else if (what == "VSD") {
            reply(Format("AIVSD,%03d,,,,,,,,", config_.shipType));
        } else if (what == "VER") {
            // The MMSI is reduced modulo 10^9, so it fits its nine digits.
            reply(Format("AIVER,1,1,AI,KVX,%s,TOVRIN,%09u,1.0", options_.firmwareVersion.c_str(),
                         static_cast<unsigned>(config_.mmsi % 1000000000u)));
        }
        return;
    }
    // All four distances are checked before anything changes. Their limits are what the 9- and
    // 6-bit AIS fields can hold. The call sign is cut to 7 characters and the name to 20.
    if (addr.size() == 5 && addr.substr(2) == "SSD") {
        if (f.size() < 7 || options_.faults.keepStatic) return;
        int dims[4];
        const int limits[4] = {511, 511, 63, 63};
        for (int i = 0; i < 4; ++i) {
            auto v = ParseInt(f[3 + i]);
            if (!v || *v < 0 || *v > limits[i]) return;  // a bad sentence changes nothing
            dims[i] = static_cast<int>(*v);
        }
        config_.callSign = std::string(f[1].substr(0, 7));
        config_.name = std::string(f[2].substr(0, 20));
        config_.a = dims[0];
        config_.b = dims[1];
        config_.c = dims[2];
        config_.d = dims[3];
        return;
    }
    // Takes a ship type of 0..255, the 8-bit field; any other value is ignored.
    if (addr.size() == 5 && addr.substr(2) == "VSD") {
        if (options_.faults.keepStatic) return;
        auto v = ParseInt(field(1));
        if (v && *v >= 0 && *v <= 255) config_.shipType = static_cast<int>(*v);
        return;
    }
}

// ------------------------------------------------------------------ traffic

void Transponder::makeTargets() {
    // The first eight targets follow this pattern; after that, odd indexes are Class B and even
    // ones Class A. The base station, aid and extended Class B targets therefore occur once each,
    // at indexes 4, 6 and 7.
    static const Target::Kind pattern[] = {Target::ClassA,   Target::ClassB,        Target::ClassA,
                                           Target::ClassB,   Target::BaseStation,   Target::ClassA,
                                           Target::AidToNav, Target::ClassBExtended};
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int classA = 0;
    for (int i = 0; i < options_.targets; ++i) {
        auto t = std::make_unique<Target>();
        int k = static_cast<int>(std::size(pattern));
        t->kind = i < k ? pattern[i] : (i % 2 ? Target::ClassB : Target::ClassA);
        // Each target starts 1 to 8 nm from the unit on a random bearing. The order of the rng_
        // draws fixes every seeded scenario, so reordering them changes all the targets.
        double bearing = u(rng_) * 2 * kPi, range = 1.0 + u(rng_) * 7.0;
        t->lat0 = options_.lat + range * std::cos(bearing) / 60.0;
        t->lon0 = options_.lon +
                  range * std::sin(bearing) / (60.0 * std::cos(options_.lat * kPi / 180.0));
        // Tenths of a degree: 0.0..359.9. The heading is its whole-degree part.
        t->cog = std::floor(u(rng_) * 3600) / 10.0;
        t->heading = static_cast<int>(t->cog) % 360;
        // Names cycle through kNames; from the second round on they get a suffix, so index 15
        // takes the first name plus " 2".
        std::string name = kNames[i % std::size(kNames)];
        if (i >= static_cast<int>(std::size(kNames)))
            name += " " + std::to_string(i / std::size(kNames) + 1);
        t->name = name;
        t->callSign = Format("DA%04d", static_cast<int>(rng_() % 10000));
        t->a = 5 + static_cast<int>(rng_() % 60);
        t->b = 2 + static_cast<int>(rng_() % 20);
        t->c = 2 + static_cast<int>(rng_() % 6);
        t->d = 2 + static_cast<int>(rng_() % 6);
        switch (t->kind) {
            case Target::ClassA:
                t->mmsi = 211100000u + static_cast<std::uint32_t>(rng_() % 100000) * 10 +
                          static_cast<unsigned>(i % 10);
                t->sog = 6.0 + u(rng_) * 12.0;
                t->shipType = (i % 3 == 0) ? 70 : (i % 3 == 1 ? 80 : 60);
                // Class A targets take message types 1, 2 and 3 in turn, counted over Class A
                // targets only.
                t->msgType = 1 + classA++ % 3;
                t->navStatus = 0;
                t->imo = 9000000u + static_cast<std::uint32_t>(rng_() % 999999);
                t->interval = 10000;
                break;
            case Target::ClassB:
            case Target::ClassBExtended:
                t->mmsi = 211300000u + static_cast<std::uint32_t>(rng_() % 100000) * 10 +
                          static_cast<unsigned>(i % 10);
                t->sog = 3.0 + u(rng_) * 5.0;
                t->shipType = (i % 2) ? 36 : 37;
                t->interval = 30000;
                break;
            case Target::BaseStation:
                t->mmsi = 2111000u + static_cast<std::uint32_t>(i);
                t->sog = 0;
                t->interval = 10000;
                break;
            case Target::AidToNav:
                t->mmsi = 992111000u + static_cast<std::uint32_t>(i);
                t->name = "ELBE " + std::to_string(i);
                t->sog = 0;
                t->interval = 180000;
                break;
        }
        targets_.push_back(std::move(t));
    }
}

// Runs at construction and again after every restart from the boot loader. The timers of the
// previous generation have lapsed by then, and due_ is rebuilt.
void Transponder::startTraffic() {
    startReplay();
    // Without traffic, only the debug reports run.
    if (!options_.traffic) {
        every(options_.reportInterval, [this] {
            sendReports();
            return options_.reportInterval;
        });
        return;
    }
    const double ts = options_.timeScale > 0 ? options_.timeScale : 1.0;
    auto scaled = [ts](rt::Millis ms) {
        return static_cast<rt::Millis>(std::llround(static_cast<double>(ms) / ts));
    };

    // GPS starts at 200 ms and repeats each second. With a replay that carries GPS, the timer
    // keeps running but sends nothing.
    every(200, [this] {
        if (!replayHasGps_) sendGps();
        return rt::Millis(1000);
    });
    // The first debug report comes halfway through the interval, then one per interval.
    every(options_.reportInterval / 2 + 1, [this] {
        sendReports();
        return options_.reportInterval;
    });
    // Own position: first after 3 s, then every 30 s above 2 knots or 180 s otherwise, divided by
    // timeScale. At timeScale 10 the 30 s become 3000 ms.
    every(3000, [this, scaled] {
        sendOwnPosition();
        return scaled(options_.sogKnots > 2.0 ? 30000 : 180000);
    });
    every(5000, [this, scaled] {
        sendOwnStatic();
        return scaled(360000);
    });
    // Simulated targets and alarms run only without a replay. due_ orders the position and static
    // reports of every target by time, and a single timer follows its earliest entry.
    if (options_.replay.empty()) {
        std::uniform_int_distribution<rt::Millis> first(500, 4000), firstStatic(2000, 12000);
        due_ = {};
        const rt::Millis now = sched_.now();
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            const Target* t = targets_[i].get();
            due_.push({now + first(rng_), i, false});
            if (t->kind != Target::BaseStation && t->kind != Target::AidToNav &&
                t->kind != Target::ClassBExtended)
                due_.push({now + firstStatic(rng_), i, true});
        }
        // The first delays are at least 500 ms, so this start delay is positive.
        if (!due_.empty()) every(due_.top().at - now, [this] { return sendDueTraffic(); });
        if (options_.alarms)
            every(7000, [this] {
                sendAlarmOrText();
                return rt::Millis(20000);
            });
    }
    const Faults& f = options_.faults;
    // A 1200-character text sentence, for testing long-line handling.
    if (f.longLineEvery > 0)
        every(f.longLineEvery * 1000, [this] {
            sendSentence("GPTXT,01,01,02," + std::string(1200, 'X'));
            return rt::Millis(options_.faults.longLineEvery * 1000);
        });
    // Two NUL bytes, then a sentence with a NUL inside it, 300 ms after each whole second of the
    // period.
    if (f.nulEvery > 0)
        every(f.nulEvery * 1000 + 300, [this] {
            sendBytes(std::string(2, '\0') +
                      comlink::FrameNmea(std::string("GPTXT,01,01,02,NUL") + '\0' + "TEST"));
            return rt::Millis(options_.faults.nulEvery * 1000);
        });
    if (options_.flood) at(1, [this] { sendFlood(); });
}

// Sends everything due and puts each entry back with its next time. It returns the wait until the
// earliest entry, which every() uses as its next delay.
rt::Millis Transponder::sendDueTraffic() {
    const double ts = options_.timeScale > 0 ? options_.timeScale : 1.0;
    auto scaled = [ts](rt::Millis ms) {
        return static_cast<rt::Millis>(std::llround(static_cast<double>(ms) / ts));
    };
    const rt::Millis now = sched_.now();
    while (!due_.empty() && due_.top().at <= now) {
        Due d = due_.top();
        due_.pop();
        Target& t = *targets_[d.target];
        if (d.isStatic) {
            sendTargetStatic(t);
            d.at = now + scaled(360000);
        } else {
            sendTargetPosition(t);
            // ±10 percent jitter: a 10,000 ms interval gives 9000..11000 ms, then divided by
            // timeScale and kept at least 1 ms.
            std::uniform_int_distribution<rt::Millis> jitter(-t.interval / 10, t.interval / 10);
            d.at = now + std::max<rt::Millis>(1, scaled(t.interval + jitter(rng_)));
        }
        due_.push(d);
    }
    return due_.empty() ? -1 : due_.top().at - now;
}

// Each line goes out at replayBase_ plus its offset. With offsets 200, 700 and 2200, the first
// pass runs at 200, 700 and 2200 ms; the base then grows by 3000, so the second pass starts at
// 3200.
void Transponder::startReplay() {
    if (options_.replay.empty()) return;
    replayIndex_ = 0;
    replayBase_ = sched_.now();
    every(options_.replay.front().at, [this] {
        sendReplayNext();
        if (replayIndex_ >= options_.replay.size()) {
            // The first line's offset delays only the first pass; the next one
            // follows a second after the last line.
            replayIndex_ = 0;
            replayBase_ += options_.replay.back().at - options_.replay.front().at + 1000;
        }
        // A negative delay would end the loop: lines sharing a time, or a timer
        // that fired late, go out at once instead.
        return std::max<rt::Millis>(0,
                                    replayBase_ + options_.replay[replayIndex_].at - sched_.now());
    });
}

// hhmmss.00 from the scheduler's UTC clock, which may be virtual time.
std::string Transponder::utcTime() const {
    auto t = std::chrono::system_clock::to_time_t(sched_.utcNow());
    std::tm tm{};
    gmtime_r(&t, &tm);
    return Format("%02d%02d%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// ddmmyy, with the year taken modulo 100.
std::string Transponder::utcDate() const {
    auto t = std::chrono::system_clock::to_time_t(sched_.utcNow());
    std::tm tm{};
    gmtime_r(&t, &tm);
    return Format("%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
}

// The unit moves from its start position with the same dead reckoning as the targets.
void Transponder::ownPosition(double& lat, double& lon) const {
    double nm = options_.sogKnots * static_cast<double>(sched_.now() - start_) / 3'600'000.0;
    lat = options_.lat + nm * std::cos(options_.cogDegrees * kPi / 180.0) / 60.0;
    lon = options_.lon + nm * std::sin(options_.cogDegrees * kPi / 180.0) /
                             (60.0 * std::cos(options_.lat * kPi / 180.0));
}

// Without a fix, GGA has empty position fields with quality 0, and RMC has status V.
void Transponder::sendGps() {
    std::string time = utcTime();
    double lat, lon;
    ownPosition(lat, lon);
    if (options_.gpsFix)
        sendSentence("GPGGA," + time + "," + NmeaLat(lat) + (lat < 0 ? ",S," : ",N,") +
                     NmeaLon(lon) + (lon < 0 ? ",W," : ",E,") + "1,08,0.9,12.3,M,46.9,M,,");
    else
        sendSentence("GPGGA," + time + ",,,,,0,00,99.9,,M,,M,,");
    // Eleven satellites, sent as three GSV sentences of 4, 4 and 3.
    static const int sats[11][3] = {{3, 45, 120},  {6, 12, 40},   {9, 67, 300},  {12, 30, 210},
                                    {14, 5, 10},   {17, 55, 80},  {19, 22, 150}, {22, 38, 260},
                                    {25, 71, 190}, {28, 15, 330}, {31, 8, 100}};
    for (int s = 0; s < 3; ++s) {
        std::string body = Format("GPGSV,3,%d,11", s + 1);
        for (int k = s * 4; k < std::min(11, s * 4 + 4); ++k) {
            // SNR is 30 plus elevation modulo 17 (elevation 45 gives 41), left empty without a
            // fix.
            int snr = options_.gpsFix ? 30 + (sats[k][1] % 17) : 0;
            body += Format(",%02d,%02d,%03d,", sats[k][0], sats[k][1], sats[k][2]);
            if (snr) body += Format("%02d", snr);
        }
        sendSentence(body);
    }
    if (options_.gpsFix)
        sendSentence("GPRMC," + time + ",A," + NmeaLat(lat) + (lat < 0 ? ",S," : ",N,") +
                     NmeaLon(lon) + (lon < 0 ? ",W," : ",E,") +
                     Format("%05.1f,%05.1f,", options_.sogKnots, options_.cogDegrees) + utcDate() +
                     ",,,A");
    else
        sendSentence("GPRMC," + time + ",V,,,,,,," + utcDate() + ",,,N");
}

void Transponder::sendReports() {
    if (adcOn_) {
        std::uniform_int_distribution<int> j(0, 7);
        sendSentence(Format("PKVX,RES,ADC,%04X,%04X,%02X,%02X,%04X,%04X", 0x0100 + j(rng_),
                            0x0040 + j(rng_), 0x51, 0x50, 0x0320 + j(rng_), 0x0330 + j(rng_)));
    }
    if (ledOn_) {
        int led = 0x02 | 0x20;  // all OK, receiving
        if (txFlash_) led |= 0x40;
        // The LED bits start at 0x22 and gain 0x40 after a transmission. Without a fix 0x02
        // becomes 0x01, and without an MMSI 0x02 becomes 0x04, so no fix and no MMSI gives 0x25.
        if (!options_.gpsFix) led = (led & ~0x02) | 0x01;
        if (config_.mmsi == 0) led = (led & ~0x02) | 0x04;
        sendSentence(Format("PKVX,RES,LED,%02X", led));
    }
    // Cleared on every report, so the flash bit shows transmissions since the last report.
    txFlash_ = false;
}

// Alternates on every call, so consecutive transmissions use A and B in turn.
char Transponder::nextChannel() {
    channelB_ = !channelB_;
    return channelB_ ? 'B' : 'A';
}

void Transponder::sendOwnPosition() {
    if (config_.mmsi == 0) return;  // a unit without MMSI does not transmit
    ais::PositionReportB m;
    m.mmsi = config_.mmsi;
    // Without a fix, the report keeps the not-available values for position, speed, course and
    // time.
    if (options_.gpsFix) {
        double lat, lon;
        ownPosition(lat, lon);
        m.lat = ais::ToAisCoordinate(lat);
        m.lon = ais::ToAisCoordinate(lon);
        m.sog = static_cast<int>(std::lround(options_.sogKnots * 10));
        // Modulo 3600, so a course of 360.0 is sent as 0.
        m.cog = static_cast<int>(std::lround(options_.cogDegrees * 10)) % 3600;
        m.second = static_cast<int>(std::chrono::system_clock::to_time_t(sched_.utcNow()) % 60);
        m.accuracy = true;
    }
    m.commState = 393222;  // ITDMA, slot increment 6
    sendAis("AIVDO", nextChannel(), ais::Encode(m));
    txFlash_ = true;
}

namespace {
// Part B of the static data; `dims` has the antenna distances a, b, c, d.
template <class Dims>
ais::StaticDataB StaticPartB(std::uint32_t mmsi, int shipType, const char* vendorId,
                             const std::string& callSign, const Dims& dims) {
    ais::StaticDataB b;
    b.mmsi = mmsi;
    b.shipType = shipType;
    b.vendorId = vendorId;
    b.callSign = callSign;
    b.toBow = dims.a;
    b.toStern = dims.b;
    b.toPort = dims.c;
    b.toStarboard = dims.d;
    return b;
}
}  // namespace

void Transponder::sendAis(std::string_view talker, char channel, const ais::Payload& payload,
                          int seqId) {
    // Every fragment passes sendBytes separately, so the line faults and pauses apply per
    // sentence.
    for (auto& s : ais::MakeSentences(talker, channel, payload, seqId)) sendBytes(s);
}

void Transponder::sendOwnStatic() {
    if (config_.mmsi == 0) return;
    ais::StaticDataA a;
    a.mmsi = config_.mmsi;
    a.name = config_.name;
    sendAis("AIVDO", nextChannel(), ais::Encode(a));
    // Part B follows a second later through at(), so a reset in between cancels it. The MMSI is
    // checked again because the factory reset may have cleared it.
    at(1000, [this] {
        if (config_.mmsi == 0) return;
        sendAis("AIVDO", nextChannel(),
                ais::Encode(StaticPartB(config_.mmsi, config_.shipType, "KVX0230",
                                        config_.callSign, config_)));
        txFlash_ = true;
    });
    txFlash_ = true;
}

namespace {
// Speed, course and position as the position reports carry them (tenths, 1/10000 min).
template <class Report, class T>
void SetMotion(Report& m, const T& t, double lat, double lon) {
    // Speed and course in tenths, with the course kept below 3600.
    m.sog = static_cast<int>(std::lround(t.sog * 10));
    m.lon = ais::ToAisCoordinate(lon);
    m.lat = ais::ToAisCoordinate(lat);
    m.cog = static_cast<int>(std::lround(t.cog * 10)) % 3600;
}
}  // namespace

void Transponder::sendTargetPosition(Target& t) {
    // The scope marks these reports as traffic for sendBytes.
    TrafficScope traffic(sendingTraffic_);
    double lat, lon;
    // Targets move from their start at construction, so a restart does not reset their positions.
    t.position(sched_.now() - start_, lat, lon);
    int second = static_cast<int>(std::chrono::system_clock::to_time_t(sched_.utcNow()) % 60);
    ais::Payload p;
    switch (t.kind) {
        case Target::ClassA: {
            ais::PositionReportA m;
            m.type = t.msgType;
            m.mmsi = t.mmsi;
            m.navStatus = t.navStatus;
            m.rateOfTurn = 0;
            SetMotion(m, t, lat, lon);
            m.heading = t.heading;
            m.second = second;
            p = ais::Encode(m);
            break;
        }
        case Target::ClassB: {
            ais::PositionReportB m;
            m.mmsi = t.mmsi;
            SetMotion(m, t, lat, lon);
            m.second = second;
            p = ais::Encode(m);
            break;
        }
        case Target::ClassBExtended: {
            ais::ExtendedReportB m;
            m.mmsi = t.mmsi;
            SetMotion(m, t, lat, lon);
            m.second = second;
            m.name = t.name;
            m.shipType = t.shipType;
            m.toBow = t.a;
            m.toStern = t.b;
            m.toPort = t.c;
            m.toStarboard = t.d;
            m.epfd = 1;
            p = ais::Encode(m);
            break;
        }
        case Target::BaseStation: {
            ais::BaseStationReport m;
            m.mmsi = t.mmsi;
            auto tt = std::chrono::system_clock::to_time_t(sched_.utcNow());
            std::tm tm{};
            gmtime_r(&tt, &tm);
            m.year = tm.tm_year + 1900;
            m.month = tm.tm_mon + 1;
            m.day = tm.tm_mday;
            m.hour = tm.tm_hour;
            m.minute = tm.tm_min;
            m.second = tm.tm_sec;
            m.lon = ais::ToAisCoordinate(lon);
            m.lat = ais::ToAisCoordinate(lat);
            m.epfd = 7;
            p = ais::Encode(m);
            break;
        }
        case Target::AidToNav: {
            ais::AidToNavigation m;
            m.mmsi = t.mmsi;
            m.aidType = 22;
            m.name = t.name;
            m.lon = ais::ToAisCoordinate(lon);
            m.lat = ais::ToAisCoordinate(lat);
            m.second = second;
            m.epfd = 1;
            p = ais::Encode(m);
            break;
        }
    }
    // Every target report goes out as AIVDM on the next channel. Flooding therefore also
    // alternates channels.
    sendAis("AIVDM", nextChannel(), p);
}

void Transponder::sendTargetStatic(Target& t) {
    TrafficScope traffic(sendingTraffic_);
    char ch = nextChannel();
    if (t.kind == Target::ClassA) {
        ais::StaticVoyageData m;
        m.mmsi = t.mmsi;
        m.imo = t.imo;
        m.callSign = t.callSign;
        m.name = t.name;
        m.shipType = t.shipType;
        m.toBow = t.a;
        m.toStern = t.b;
        m.toPort = t.c;
        m.toStarboard = t.d;
        m.epfd = 1;
        m.etaMonth = 12;
        m.etaDay = 24;
        m.etaHour = 8;
        m.etaMinute = 5;
        m.draught = 25 + static_cast<int>(t.mmsi % 100);
        m.destination = "HAMBURG";
        m.dte = false;
        // The sequential identifier cycles through 0..9. Both fragments of message 5 share it and
        // the channel.
        seqId_ = (seqId_ + 1) % 10;
        sendAis("AIVDM", ch, ais::Encode(m), seqId_);
        return;
    }
    // Class B targets send parts A and B at once, on the same channel. Only Class A and Class B
    // targets are queued for static reports.
    ais::StaticDataA a;
    a.mmsi = t.mmsi;
    a.name = t.name;
    sendAis("AIVDM", ch, ais::Encode(a));
    sendAis("AIVDM", ch, ais::Encode(StaticPartB(t.mmsi, t.shipType, "SIM0001", t.callSign, t)));
}

void Transponder::sendAlarmOrText() {
    // Rotates through three turns; the third sends its alarm only while the unit has no MMSI.
    switch (alarmTurn_++ % 3) {
        case 0:
            sendSentence("AIALR," + utcTime() + ",006,V,V,Tx malfunction");
            break;
        case 1:
            if (!options_.gpsFix)
                sendSentence("AITXT,01,01,21,External EPFS lost");
            else
                sendSentence("AITXT,01,01,22,Internal EPFS in use");
            break;
        default:
            if (config_.mmsi == 0) sendSentence("AIALR," + utcTime() + ",055,A,V,No valid MMSI");
            break;
    }
}

void Transponder::sendReplayNext() {
    // Replayed lines count as traffic; CR LF is added to each.
    TrafficScope traffic(sendingTraffic_);
    if (replayIndex_ >= options_.replay.size()) return;
    sendBytes(options_.replay[replayIndex_].text + "\r\n");
    ++replayIndex_;
}

void Transponder::sendFlood() {
    // Without targets, a temporary target at the unit's start position sends eight reports under
    // one MMSI.
    if (targets_.empty()) {
        Target t;
        t.mmsi = 211999990;
        t.sog = 10;
        t.lat0 = options_.lat;
        t.lon0 = options_.lon;
        for (int i = 0; i < 8; ++i) sendTargetPosition(t);
        return;
    }
    // Eight reports from randomly chosen targets, where one target may repeat.
    for (int i = 0; i < 8; ++i) sendTargetPosition(*targets_[rng_() % targets_.size()]);
}

// ------------------------------------------------------------------ boot loader

void Transponder::enterBootWait() {
    // Output returns to the normal baud rate, and partial input from the running firmware is
    // discarded.
    mode_ = Mode::BootWait;
    ++generation_;  // stops the firmware's traffic
    ++resets_;
    adcOn_ = ledOn_ = false;
    baud_ = kNormalBaud;
    bootBuffer_.clear();
    capture_.reset();
    // The new token makes older idle timers harmless. Without a wake word within bootWait, the
    // unit goes back to running.
    std::uint64_t token = ++bootIdleToken_;
    at(options_.bootWait, [this, token] {
        if (mode_ == Mode::BootWait && token == bootIdleToken_) leaveBootLoader();
    });
}

// The firmware version changes only after a completed update and only when an update version is
// set.
void Transponder::leaveBootLoader() {
    if (updateDone_ && !options_.updateVersion.empty())
        options_.firmwareVersion = options_.updateVersion;
    mode_ = Mode::Running;
    baud_ = kNormalBaud;
    ++generation_;
    bootBuffer_.clear();
    block_.clear();
    finishing_ = excess_ = false;
    capture_.reset();
    // Restarts the timers under the new generation.
    startTraffic();
}

// Every call replaces the previous timer. bootReceive calls this on each chunk, so bootIdle of
// silence, not of total time, returns the unit to running.
void Transponder::armBootIdle() {
    std::uint64_t token = ++bootIdleToken_;
    at(options_.bootIdle, [this, token] {
        if (token == bootIdleToken_ && mode_ != Mode::Running) leaveBootLoader();
    });
}

// Only acts during a transfer whose length header has been read. With nothing buffered and the
// payload incomplete, the idle timer alone decides.
void Transponder::armTransferQuiet() {
    if (mode_ != Mode::Transfer || finishing_ || !expected_) return;
    const bool complete = block_.empty() && payload_.size() >= *expected_;
    if (!complete && block_.empty()) return;  // waiting for the next block: the idle time rules
    // Uses the current token without raising it, so any new bytes, which call armBootIdle, cancel
    // this judgement.
    std::uint64_t token = bootIdleToken_;
    at(complete ? kLastBlockQuiet : kIncompleteQuiet, [this, token, complete] {
        if (token == bootIdleToken_ && mode_ == Mode::Transfer && !finishing_)
            finishTransfer(!complete);
    });
}

// The answer is recorded now and sent after replyDelay plus the bl-slow fault.
void Transponder::bootAnswer(const std::string& text) {
    bootAnswers_.push_back(text);
    const Faults& f = options_.faults;
    at(options_.replyDelay + f.blSlow, [this, text] {
        sendBytes(text + "\r\n", true);
        // The switch comes after this answer is sent, so the answer itself still goes out at the
        // normal rate.
        if (text == "BOOTLDR INITIALIZED") baud_ = kBootBaud;
        if (text == "Next") armTransferQuiet();
    });
}

// The answer is chosen when it is due, so bytes that arrive in the meantime
// (a last block longer than the length header said) still turn it into
// "Data Corrupted".
void Transponder::finishTransfer(bool corrupted, bool early) {
    // finishing_ makes bootReceive treat further bytes as excess, and the raised token cancels the
    // idle and quiet timers.
    finishing_ = true;
    ++bootIdleToken_;
    const Faults& f = options_.faults;
    at(options_.replyDelay + f.blSlow, [this, corrupted, early] {
        if (mode_ != Mode::Transfer || !finishing_) return;
        finishing_ = false;
        mode_ = Mode::BootFailed;  // takes nothing more until the restart
        if (corrupted || excess_) {
            bootAnswers_.push_back("Data Corrupted");
            sendBytes("Data Corrupted\r\n", true);
            armBootIdle();  // gives up later, keeping the old firmware
            return;
        }
        const Faults& f = options_.faults;
        const std::string text = f.blDoneText.empty() ? "Done" : f.blDoneText;
        // A forced early "Done" or a custom done text does not count as a completed update.
        updateDone_ = !early && f.blDoneText.empty();
        bootAnswers_.push_back(text);
        sendBytes(text + "\r\n", true);
        // A successful transfer restarts the unit; after "Data Corrupted" only the idle timer
        // does.
        at(f.slowBoot ? f.slowBoot : kRestartAfterDone, [this] { leaveBootLoader(); });
    });
}

// Runs in BootWait, BootLoader, Transfer and BootFailed. Receive hands over the unread rest of a
// chunk as soon as the mode leaves Running.
void Transponder::bootReceive(std::string_view bytes) {
    auto record = [this](std::string text) {
        while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.erase(0, 1);
        received_.push_back({sched_.now(), std::move(text)});
        if (onReceived) onReceived(received_.back());
    };
    if (mode_ == Mode::BootWait) {
        bootBuffer_ += bytes;
        auto w = bootBuffer_.find("WDbootload");
        if (w == std::string::npos) {
            // Keeping the last 64 bytes once the buffer passes 256 bounds memory, while a wake
            // word split across reads still matches.
            if (bootBuffer_.size() > 256) bootBuffer_.erase(0, bootBuffer_.size() - 64);
            return;
        }
        std::size_t end = w + 10;
        record(bootBuffer_.substr(0, end));
        // A CR LF right after the wake word belongs to it. Anything else that follows is processed
        // in the boot-loader state.
        if (bootBuffer_.compare(end, 2, "\r\n") == 0) end += 2;
        std::string rest = bootBuffer_.substr(end);
        bootBuffer_.clear();
        // The wake word is recorded, but the unit stays waiting and gives no answer.
        if (options_.faults.blSilentWake) return;
        mode_ = Mode::BootLoader;
        blockNo_ = 0;
        repeatDone_ = false;
        updateDone_ = false;
        armBootIdle();
        bootAnswer("BOOTLDR INITIALIZED");
        if (!rest.empty()) bootReceive(rest);
        return;
    }
    // Any input in the later states pushes back the idle timeout, including input in BootFailed,
    // which is otherwise ignored.
    armBootIdle();
    if (mode_ == Mode::BootLoader) {
        bootBuffer_ += bytes;
        auto d = bootBuffer_.find("DataStart");
        if (d == std::string::npos) {
            if (bootBuffer_.size() > 256) bootBuffer_.erase(0, bootBuffer_.size() - 64);
            return;
        }
        record(bootBuffer_.substr(0, d + 9));
        std::string rest = bootBuffer_.substr(d + 9);
        bootBuffer_.clear();
        mode_ = Mode::Transfer;
        blockNo_ = 1;
        block_.clear();
        payload_.clear();
        blocks_.clear();
        expected_.reset();
        finishing_ = excess_ = false;
        if (!rest.empty()) bootReceive(rest);
        return;
    }
    if (mode_ != Mode::Transfer) return;
    // Bytes after the transfer was judged turn the pending answer into "Data Corrupted".
    if (finishing_) {
        excess_ = true;
        return;
    }
    block_ += bytes;
    while (mode_ == Mode::Transfer && !finishing_ && !block_.empty()) {
        // Blocks of 32 bytes first and 1552 then, cut at the announced length.
        const std::size_t full = blockNo_ == 1 ? kFirstBlock : kBlock;
        // With a length of 2000, block 1 takes 32 bytes and block 2 min(1552, 1968) = 1552, both
        // full. Block 3 needs 416, so a short block completes the payload.
        std::size_t need = full;
        if (blockNo_ > 1 && expected_)
            need = std::min(full, *expected_ > payload_.size() ? *expected_ - payload_.size() : 0);
        if (need == 0) {  // more than the length header announced
            block_.clear();
            finishTransfer(true);
            break;
        }
        if (block_.size() < need) break;
        // Bytes beyond this block stay for the next pass of the loop.
        std::string rest = block_.substr(need);
        block_.resize(need);
        bootBlockComplete(need == full);
        // Bytes left after the block that ended the transfer count as excess.
        if (finishing_ && !rest.empty()) excess_ = true;
        block_ = finishing_ ? std::string() : std::move(rest);
    }
    // After every chunk, the quiet timer decides whether the transfer ended.
    armTransferQuiet();
}

// Takes the completed block out of block_. Faults go first, then the length header of block 1,
// then whether this block ends the transfer.
void Transponder::bootBlockComplete(bool full) {
    const Faults& f = options_.faults;
    int k = blockNo_;
    std::string block;
    block.swap(block_);
    // The block is discarded and blockNo_ does not advance, so this block and every later one are
    // swallowed without an answer.
    if (f.blSilent > 0 && k >= f.blSilent) return;
    // The transfer stops here; the idle timer armed by bootReceive later returns the unit to the
    // old firmware.
    if (f.blCorrupt > 0 && k == f.blCorrupt) {
        mode_ = Mode::BootFailed;
        bootAnswer("Data Corrupted");
        return;
    }
    // Asks once for this block again. blockNo_ does not advance, so the next block takes its
    // place.
    if (f.blRepeat > 0 && k == f.blRepeat && !repeatDone_) {
        repeatDone_ = true;
        bootAnswer("Repeat");
        return;
    }
    // The announced length must be at least the header's size and, when expectedPayload is set,
    // equal to it; otherwise the transfer fails as corrupted.
    if (k == 1) {
        // The payload must start with its length header (and, when the unit
        // was told the update, announce that update's length).
        expected_ = PayloadLengthHeader(block);
        if (!expected_ || *expected_ < kLengthHeaderSize ||
            (options_.expectedPayload && *expected_ != *options_.expectedPayload)) {
            finishTransfer(true);
            return;
        }
    }
    payload_ += block;
    // Block sizes are recorded before the payload is cut to the announced length.
    if (!block.empty()) blocks_.push_back(block.size());
    // The first block is 32 bytes whatever the length: the rest is padding.
    if (payload_.size() > *expected_) payload_.resize(*expected_);
    ++blockNo_;
    // Answers "Done" after block k whether or not the payload is complete.
    if (f.blEarlyDone > 0 && k == f.blEarlyDone) {
        finishTransfer(false, true);
        return;
    }
    // A short block that completes the length is the last; after a full one
    // the loader asks for more and judges by what follows (see kLastBlockQuiet).
    if (!full && payload_.size() >= *expected_) {
        finishTransfer(false);
        return;
    }
    // A full block that does not reach the length, or only just reaches it, is answered "Next";
    // the quiet timer then judges the end.
    bootAnswer("Next");
}

// ------------------------------------------------------------------ replay

std::vector<ReplayLine> ParseReplay(std::string_view text, rt::Millis fallbackInterval) {
    // Reads replay lines and gives each its time offset in milliseconds.
    struct Raw {
        std::optional<rt::Millis> stamp;
        std::string sentence;
    };
    std::vector<Raw> raw;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // Trailing CR, spaces and tabs are removed. Blank lines and '#' comments are skipped.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        Raw r;
        // An optional decimal time stamp followed by one space. Lines that do not then start with
        // '$' or '!' are dropped.
        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits > 0 && digits < line.size() && line[digits] == ' ') {
            r.stamp = ParseInt(line.substr(0, digits));
            line.remove_prefix(digits + 1);
        }
        if (line.empty() || (line.front() != '$' && line.front() != '!')) continue;
        r.sentence = std::string(line);
        raw.push_back(std::move(r));
    }
    std::vector<ReplayLine> out;
    if (raw.empty()) return out;
    // Stamps are used only when the first kept line has one; times count from that stamp and never
    // go back. Stamps 1000, 1500, none and 1200 give 0, 500, 500 and 500.
    if (raw.front().stamp) {
        rt::Millis base = *raw.front().stamp, last = 0;
        for (auto& r : raw) {
            if (r.stamp) last = std::max(last, *r.stamp - base);
            out.push_back({last, r.sentence});
        }
        return out;
    }
    // Seconds of day of a GPS sentence with a time field.
    auto gpsSecond = [](const std::string& s) -> std::optional<int> {
        if (s.size() < 7 || s[0] != '$') return std::nullopt;
        std::string_view type = std::string_view(s).substr(3, 3);
        if (type != "GGA" && type != "RMC" && type != "GLL") return std::nullopt;
        auto f = Fields(std::string_view(s).substr(0, s.find('*')));
        // GGA and RMC carry their time in field 1 and GLL in field 5; hhmmss is read as seconds of
        // the day, so "123456" gives 45296.
        std::string_view t = type == "GLL" ? (f.size() > 5 ? f[5] : std::string_view()) : f[1];
        if (t.size() < 6) return std::nullopt;
        for (int i = 0; i < 6; ++i)
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
        return ((t[0] - '0') * 10 + (t[1] - '0')) * 3600 + ((t[2] - '0') * 10 + (t[3] - '0')) * 60 +
               (t[4] - '0') * 10 + (t[5] - '0');
    };
    bool anyGps = std::any_of(raw.begin(), raw.end(),
                              [&](const Raw& r) { return gpsSecond(r.sentence).has_value(); });
    rt::Millis clock = 0;
    std::optional<int> last;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A log without any timed GPS sentence is spaced evenly at fallbackInterval.
        if (!anyGps) {
            out.push_back({static_cast<rt::Millis>(i) * fallbackInterval, raw[i].sentence});
            continue;
        }
        if (auto s = gpsSecond(raw[i].sentence)) {
            // The clock advances only when the GPS second changes, and lines before the first GPS
            // time stay at 0.
            if (last && *s != *last) {
                int d = *s - *last;
                // A step of 1..60 s is taken as is; a jump back, such as at midnight, or a longer
                // gap counts as one second.
                clock += (d > 0 && d <= 60) ? d * 1000 : 1000;
            }
            last = s;
        }
        out.push_back({clock, raw[i].sentence});
    }
    return out;
}

std::optional<std::vector<ReplayLine>> LoadReplay(const std::string& path,
                                                  rt::Millis fallbackInterval,
                                                  std::string* error) {
    // Gives nothing when ReadWholeFile gives nothing, passing on its error.
    const auto text = ReadWholeFile(path, error);
    if (!text) return std::nullopt;
    return ParseReplay(*text, fallbackInterval);
}

}  // namespace sim
