#pragma once
// A test-side AIS payload writer, written from ITU-R M.1371 and independent of
// the decoder: fields go in most significant bit first, text in the six-bit
// alphabet, and the bits are armoured six per character (0..39 -> "0".."W",
// 40..63 -> "`".."w").

#include <cstdint>
#include <string>
#include <string_view>

namespace codec_test {

class PayloadBuilder {
public:
    // Appends the low `width` bits of v (two's complement for negative v).
    PayloadBuilder& u(std::int64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) {
            const bool bit = i >= 63 ? v < 0 : ((v >> i) & 1) != 0;  // wide fields: sign bits
            bits_.push_back(bit ? '1' : '0');
        }
        return *this;
    }
    // Appends `chars` six-bit characters of `text`, padded with "@" (value 0).
    PayloadBuilder& text(std::string_view text, int chars) {
        for (int j = 0; j < chars; ++j) {
            int c = j < static_cast<int>(text.size()) ? static_cast<unsigned char>(text[j]) : '@';
            int v = c >= 64 ? c - 64 : c;  // "@".."_" -> 0..31, " ".."?" -> 32..63
            u(v & 63, 6);
        }
        return *this;
    }
    int bitCount() const { return static_cast<int>(bits_.size()); }
    // The armoured payload; the last character is filled with zero bits.
    std::string payload() const {
        std::string out;
        for (std::size_t i = 0; i < bits_.size(); i += 6) {
            int v = 0;
            for (std::size_t k = 0; k < 6; ++k) {
                v <<= 1;
                if (i + k < bits_.size() && bits_[i + k] == '1') v |= 1;
            }
            out.push_back(static_cast<char>(v < 40 ? v + 48 : v + 56));
        }
        return out;
    }

private:
    std::string bits_;
};

// Message 1/2/3 with the fields the codec reads; the rest zero.
inline std::string Msg1Payload(int type, std::uint32_t mmsi, int nav, int sog, std::int64_t lon,
                               std::int64_t lat, int cog, int th) {
    PayloadBuilder b;
    b.u(type, 6).u(0, 2).u(mmsi, 30).u(nav, 4).u(0, 8).u(sog, 10).u(0, 1).u(lon, 28).u(lat, 27);
    b.u(cog, 12).u(th, 9).u(60, 6).u(0, 2).u(0, 3).u(0, 1).u(0, 19);
    return b.payload();  // 168 bits, 28 characters
}

struct Msg5Fields {
    std::uint32_t mmsi = 0;
    std::uint32_t imo = 0;
    std::string callSign;
    std::string name;
    int type = 0;
    int bow = 0, stern = 0, port = 0, starboard = 0;
    int epfd = 0;
    int month = 0, day = 0, hour = 24, minute = 60;
    int draught = 0;
    std::string destination;
};

inline std::string Msg5Payload(const Msg5Fields& f) {
    PayloadBuilder b;
    b.u(5, 6).u(0, 2).u(f.mmsi, 30).u(0, 2).u(f.imo, 30).text(f.callSign, 7).text(f.name, 20);
    b.u(f.type, 8).u(f.bow, 9).u(f.stern, 9).u(f.port, 6).u(f.starboard, 6).u(f.epfd, 4);
    b.u(f.month, 4).u(f.day, 5).u(f.hour, 5).u(f.minute, 6).u(f.draught, 8);
    b.text(f.destination, 20).u(0, 1).u(0, 1);
    return b.payload();  // 424 bits, 71 characters
}

}  // namespace codec_test
