#pragma once
// Shared pieces of the page tests: the application object and a small AIS
// sentence writer (independent of the decoder under test).

#include <QApplication>
#include <QString>
#include <ostream>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace pagestest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "pages_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Base of fixtures whose members are widgets: the application exists before them.
struct WithApp {
    WithApp() { App(); }
};

class Bits {
public:
    void put(std::int64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) bits_.push_back((std::uint64_t(v) >> i) & 1);
    }
    void text(const std::string& s, int chars) {
        for (int i = 0; i < chars; ++i) {
            char c = i < int(s.size()) ? s[i] : '@';
            put(c >= 64 ? c - 64 : c, 6);
        }
    }
    std::string armour() const {
        std::string out;
        for (std::size_t i = 0; i < bits_.size(); i += 6) {
            int v = 0;
            for (std::size_t k = i; k < i + 6; ++k) v = v * 2 + (k < bits_.size() && bits_[k]);
            out += char(v < 40 ? v + 48 : v + 56);
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

inline std::int64_t Coord(double deg) { return std::llround(deg * 600000.0); }

// Message 18: speed and course in tenths, positions in degrees (181/91 = not available).
inline std::string Msg18(std::uint32_t mmsi, int sog10, double lon, double lat, int cog10) {
    Bits b;
    b.put(18, 6); b.put(0, 2); b.put(mmsi, 30); b.put(0, 8); b.put(sog10, 10); b.put(0, 1);
    b.put(Coord(lon), 28); b.put(Coord(lat), 27); b.put(cog10, 12); b.put(511, 9); b.put(60, 6);
    b.put(0, 2); b.put(1, 1); b.put(0, 1); b.put(0, 1); b.put(1, 1); b.put(0, 1); b.put(0, 1);
    b.put(0, 1); b.put(0, 20);
    return b.armour();
}

inline std::string Msg1(std::uint32_t mmsi, int sog10, double lon, double lat, int cog10) {
    Bits b;
    b.put(1, 6); b.put(0, 2); b.put(mmsi, 30); b.put(0, 4); b.put(-128, 8); b.put(sog10, 10);
    b.put(0, 1); b.put(Coord(lon), 28); b.put(Coord(lat), 27); b.put(cog10, 12); b.put(511, 9);
    b.put(60, 6); b.put(0, 2); b.put(0, 3); b.put(0, 1); b.put(0, 19);
    return b.armour();
}

inline std::string Msg24A(std::uint32_t mmsi, const std::string& name) {
    Bits b;
    b.put(24, 6); b.put(0, 2); b.put(mmsi, 30); b.put(0, 2); b.text(name, 20); b.put(0, 8);
    return b.armour();
}

inline std::string Msg24B(std::uint32_t mmsi, int type, const std::string& vendor,
                          const std::string& call, int a, int bb, int c, int d) {
    Bits b;
    b.put(24, 6); b.put(0, 2); b.put(mmsi, 30); b.put(1, 2); b.put(type, 8); b.text(vendor, 7);
    b.text(call, 7); b.put(a, 9); b.put(bb, 9); b.put(c, 6); b.put(d, 6); b.put(0, 6);
    return b.armour();
}

// One-fragment sentence as the dispatch hands it over: "!AIVDx,...*hh" and its CR.
inline std::string Sentence(const std::string& talker, char channel, const std::string& payload) {
    std::string body = talker + ",1,1,," + std::string(1, channel) + "," + payload + ",0";
    unsigned char sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return "!" + body + "*" + hex + "\r";
}

}  // namespace pagestest
