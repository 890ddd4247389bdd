// tovrin-bench-aislog: writes a deterministic AIS log for the decode
// benchmark. Its own small encoder (the codec has none): fields into bits,
// bits into the six-bit armouring, sentences with fill bits and checksum.
// Messages 1, 2, 3, 5 (two fragments), 18, 24 A and 24 B from a fleet of
// moving targets; the same seed always gives the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    // Every random choice in the program comes from one Rng, drawn in a fixed order, so adding or
    // moving a single draw changes every byte that follows.
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0..n-1
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // lo..hi
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        // Both ends are included: range(-300, 300) gives 601 values, and the span is computed
        // unsigned so a negative lo works.
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

private:
    std::uint64_t s_;
};

class Bits {
public:
    // Writes the low `width` bits of v, most significant first, one char per bit; negative values
    // give their two's complement, so -127 in 8 bits is 10000001.
    void put(std::int64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) bits_.push_back(static_cast<char>((v >> i) & 1));
    }
    void text(const std::string& s, int chars) {
        for (int j = 0; j < chars; ++j) {
            // Texts shorter than `chars` are padded with '@', which becomes 0; codes 64 and up
            // lose 64, so 'A' (65) becomes 1 while ' ' (32) and digits keep their code.
            const int c = j < static_cast<int>(s.size()) ? static_cast<unsigned char>(s[j]) : '@';
            put((c >= 64 ? c - 64 : c) & 63, 6);
        }
    }
    // Armoured payload and the number of fill bits.
    std::string armour(int& fill) const {
        // Fill is the number of zero bits padding the last six-bit group: 168 bits give 0, and the
        // 160 bits of message 24 A give 2, in 27 characters.
        fill = static_cast<int>((6 - bits_.size() % 6) % 6);
        std::string out;
        out.reserve(bits_.size() / 6 + 1);
        for (std::size_t i = 0; i < bits_.size(); i += 6) {
            int v = 0;
            for (std::size_t k = 0; k < 6; ++k)
                v = (v << 1) | (i + k < bits_.size() ? bits_[i + k] : 0);
            // Values 0..39 map to '0'..'W' and 40..63 to '`'..'w', skipping the eight codes in
            // between.
            out.push_back(static_cast<char>(v < 40 ? v + 48 : v + 56));
        }
        return out;
    }

private:
    std::vector<char> bits_;
};

struct Target {
    std::uint32_t mmsi;
    bool classA;
    // Units of 1/10000 minute: 108000000 is 180 degrees and 54000000 is 90 degrees, the bounds
    // Move checks.
    std::int64_t lon, lat;  // 1/10000 minute
    int sog, cog, heading;
    std::string name, callSign, destination, vendor;
    int type;
};

// Random texts draw from these 38 characters; the sizeof minus one in RandomText leaves out the
// terminating NUL.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -";

std::string RandomText(Rng& rng, int minLen, int maxLen) {
    const int len = static_cast<int>(rng.range(minLen, maxLen));
    std::string s;
    for (int i = 0; i < len; ++i) s.push_back(kAlphabet[rng.below(sizeof kAlphabet - 1)]);
    return s;
}

class Writer {
public:
    explicit Writer(std::FILE* f) : f_(f) { buf_.reserve(1 << 20); }
    ~Writer() { flush(); }
    // Frames a sentence as '!', the body, '*', two hex digits of the XOR of every body byte, then
    // CR LF; '!' and '*' are outside the checksum.
    void sentence(const std::string& body) {
        unsigned sum = 0;
        for (char c : body) sum ^= static_cast<unsigned char>(c);
        char tail[8];
        std::snprintf(tail, sizeof tail, "*%02X\r\n", sum & 0xFF);
        buf_.push_back('!');
        buf_ += body;
        buf_ += tail;
        // Output collects in a buffer of about 1 MiB before each write; a short write reports the
        // error and ends the process with status 1.
        if (buf_.size() >= (1 << 20)) flush();
    }
    void flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
            std::perror("tovrin-bench-aislog: write");
            std::exit(1);
        }
        buf_.clear();
    }

private:
    std::FILE* f_;
    std::string buf_;
};

// For payloads that fit one sentence: fragment count 1, number 1, an empty sequential ID, the
// channel, the payload and its fill bits.
void OneFragment(Writer& w, const char* talker, char channel, const Bits& b) {
    int fill = 0;
    const std::string p = b.armour(fill);
    w.sentence(std::string(talker) + ",1,1,," + channel + "," + p + "," + std::to_string(fill));
}

void Move(Rng& rng, Target& t) {
    t.lon += rng.range(-300, 300);
    t.lat += rng.range(-300, 300);
    // A coordinate that drifts past 180 or 90 degrees is reset to 0, not wrapped.
    if (t.lon > 108000000 || t.lon < -108000000) t.lon = 0;
    if (t.lat > 54000000 || t.lat < -54000000) t.lat = 0;
    t.sog = static_cast<int>(rng.range(0, 400));
    t.cog = static_cast<int>(rng.range(0, 3599));
    t.heading = rng.below(20) == 0 ? 511 : static_cast<int>(rng.range(0, 359));
}

}  // namespace

int main(int argc, char** argv) {
    long long count = 1000000;
    std::uint64_t seed = 0x70F121;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        // Both options need a value after them; any other argument becomes the output path, so the
        // last one wins.
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::puts(
                "Usage: tovrin-bench-aislog [--count N] [--seed S] OUTPUT\n"
                "Writes N AIS sentences (default 1000000; messages 1, 2, 3, 5 in two\n"
                "fragments, 18, 24 A, 24 B) to OUTPUT (\"-\" for standard output).\n"
                "The same seed always gives the same file.");
            return 0;
        } else {
            path = argv[i];
        }
    }
    // Exit status 2 for usage errors (no path or a negative count), 1 for file errors.
    if (path == nullptr || count < 0) {
        std::fputs("tovrin-bench-aislog: no output given (see --help)\n", stderr);
        return 2;
    }
    std::FILE* f = std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "wb");
    if (f == nullptr) {
        std::perror(path);
        return 1;
    }

    Rng rng(seed);
    std::vector<Target> fleet(4000);
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        Target& t = fleet[i];
        t.mmsi = static_cast<std::uint32_t>(200000000 + rng.below(575000000));
        // Indices divisible by 3 are class B, so of the 4000 targets, 1334 are class B and 2666
        // class A.
        t.classA = i % 3 != 0;
        // Longitudes start as multiples of 10 within ±108000000; latitudes start within ±48000000,
        // that is 80 degrees.
        t.lon = rng.range(-10800000, 10800000) * 10;  // within +-180 degrees
        t.lat = rng.range(-4800000, 4800000) * 10;
        t.name = RandomText(rng, 3, 20);
        t.callSign = RandomText(rng, 4, 7);
        t.destination = RandomText(rng, 0, 20);
        t.vendor = RandomText(rng, 3, 7);
        t.type = static_cast<int>(rng.range(0, 99));
        // Move also gives the target its first speed, course and heading, which nothing before
        // sets.
        Move(rng, t);
    }

    Writer w(f);
    long long written = 0;
    long long perKind[7] = {};
    int seq = 0;
    // Each pass picks a target, moves it and writes one or two sentences. A class A pass that
    // draws message 5 when only one sentence is left writes nothing, and the loop draws again, so
    // exactly `count` sentences come out.
    while (written < count) {
        Target& t = fleet[rng.below(static_cast<std::uint32_t>(fleet.size()))];
        Move(rng, t);
        const char channel = rng.below(2) ? 'B' : 'A';
        const char* talker = rng.below(50) == 0 ? "AIVDO" : "AIVDM";
        const std::uint32_t r = rng.below(100);
        if (t.classA) {
            if (r < 80) {
                // position report, mostly message 1
                const int type = r < 60 ? 1 : (r < 66 ? 2 : 3);
                Bits b;
                b.put(type, 6);
                b.put(0, 2);
                b.put(t.mmsi, 30);
                b.put(rng.below(16), 4);
                b.put(static_cast<std::int64_t>(rng.range(-127, 127)), 8);
                b.put(t.sog, 10);
                b.put(rng.below(2), 1);
                b.put(t.lon, 28);
                b.put(t.lat, 27);
                b.put(t.cog, 12);
                b.put(t.heading, 9);
                b.put(rng.below(60), 6);
                b.put(0, 2);
                b.put(0, 3);
                b.put(rng.below(2), 1);
                b.put(rng.below(1 << 19), 19);
                OneFragment(w, talker, channel, b);
                // perKind slots 0..6 stand for messages 1, 2, 3, 5, 18, 24 A and 24 B; message 5
                // counts once for its two sentences.
                ++perKind[type - 1];
                ++written;
            } else if (written + 2 <= count) {
                // message 5 in two fragments
                Bits b;
                b.put(5, 6);
                b.put(0, 2);
                b.put(t.mmsi, 30);
                b.put(1, 2);
                b.put(rng.below(10000000), 30);
                b.text(t.callSign, 7);
                b.text(t.name, 20);
                b.put(t.type, 8);
                b.put(rng.range(0, 300), 9);
                b.put(rng.range(0, 100), 9);
                b.put(rng.range(0, 30), 6);
                b.put(rng.range(0, 30), 6);
                b.put(1, 4);
                b.put(rng.range(0, 12), 4);
                b.put(rng.range(0, 31), 5);
                b.put(rng.range(0, 24), 5);
                b.put(rng.range(0, 60), 6);
                b.put(rng.range(0, 255), 8);
                b.text(t.destination, 20);
                b.put(0, 1);
                b.put(0, 1);
                int fill = 0;
                const std::string p = b.armour(fill);  // 71 characters
                const std::string id = std::to_string(seq);
                seq = (seq + 1) % 10;
                // Message 5 holds 424 bits. The first fragment takes 60 characters, which is 360
                // bits, a multiple of six, so its fill is 0. The second carries the other 11
                // characters and the real fill of 2.
                w.sentence(std::string(talker) + ",2,1," + id + "," + channel + "," +
                           p.substr(0, 60) + ",0");
                w.sentence(std::string(talker) + ",2,2," + id + "," + channel + "," + p.substr(60) +
                           "," + std::to_string(fill));
                ++perKind[3];
                written += 2;
            }
        } else {
            // Class B passes: r below 70 gives message 18, 70..84 message 24 A, 85..99 message 24
            // B.
            if (r < 70) {
                Bits b;
                b.put(18, 6);
                b.put(0, 2);
                b.put(t.mmsi, 30);
                b.put(0, 8);
                b.put(t.sog, 10);
                b.put(rng.below(2), 1);
                b.put(t.lon, 28);
                b.put(t.lat, 27);
                b.put(t.cog, 12);
                b.put(t.heading, 9);
                b.put(rng.below(60), 6);
                b.put(0, 2);
                b.put(0b11101000 | rng.below(2), 8);
                b.put(rng.below(1 << 19), 19);
                OneFragment(w, talker, channel, b);
                ++perKind[4];
                ++written;
            } else if (r < 85) {
                Bits b;
                b.put(24, 6);
                b.put(0, 2);
                b.put(t.mmsi, 30);
                // The two-bit field after the MMSI is 0 here and 1 in the next branch, the parts
                // counted as 24 A and 24 B.
                b.put(0, 2);
                b.text(t.name, 20);
                OneFragment(w, talker, channel, b);
                ++perKind[5];
                ++written;
            } else {
                Bits b;
                b.put(24, 6);
                b.put(0, 2);
                b.put(t.mmsi, 30);
                b.put(1, 2);
                b.put(t.type, 8);
                b.text(t.vendor, 7);
                b.text(t.callSign, 7);
                b.put(rng.range(0, 30), 9);
                b.put(rng.range(0, 30), 9);
                b.put(rng.range(0, 10), 6);
                b.put(rng.range(0, 10), 6);
                b.put(0, 6);
                OneFragment(w, talker, channel, b);
                ++perKind[6];
                ++written;
            }
        }
    }
    // Flushed before fclose; the Writer destructor at the end of main then finds the buffer empty
    // and writes nothing.
    w.flush();
    if (f != stdout && std::fclose(f) != 0) {
        std::perror(path);
        return 1;
    }
    // The summary goes to stderr, so it stays out of the log when the output is "-".
    std::fprintf(
        stderr,
        "tovrin-bench-aislog: %lld sentences: msg1 %lld, msg2 %lld, msg3 %lld, msg5 %lld (x2), "
        "msg18 %lld, msg24A %lld, msg24B %lld\n",
        written, perKind[0], perKind[1], perKind[2], perKind[3], perKind[4], perKind[5],
        perKind[6]);
    return 0;
}
