// Fuzz target: sentences through ParseVdSentence and every decoder, the
// converters, the position texts and range/bearing, with the invariants the
// callers rely on. Input: any bytes; lines are separate sentences, so one
// input can hold both fragments of a message 5.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "AIS_Codec.h"
#include "RangeBearing.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// A copy in a heap block of exactly its size: a std::string has spare
// capacity and a terminating NUL in which ASan would not see a read past
// the end.
class Exact {
public:
    explicit Exact(std::string_view s)
        : data_(new char[s.size() + (s.empty() ? 1 : 0)]), size_(s.size()) {
        if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
    }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_;
};

bool DegreesOk(const std::string& t, double limit) {
    if (t == "n.a.") return true;
    double v = 0;
    return TextToDouble(t, v) && v >= -limit && v <= limit;
}

void Positions(const std::string& lat, const std::string& lon) {
    Check(DegreesOk(lat, 90));
    Check(DegreesOk(lon, 180));
    Check(!LatText(lat).empty());
    Check(!LonText(lon).empty());
    const TGeoCoor target{lat, lon};
    const TGeoCoor own{"52.5", "-5.25"};
    Check(!RangeText(own, target).empty());
    const std::string b = BearingText(own, target);
    Check(b == "n.a." || (b.size() <= 3 && std::atoi(b.c_str()) <= 360));
    Check(RangeText(OwnPosStart(), target) == "n.a.");
}

void TextField(const std::string& t, std::size_t chars) {
    Check(t == "n.a." || t.size() == chars);
}

// Every decoder on any payload, also one shorter than it needs: nothing may
// read past the text (ASan watches), and the texts keep their shapes.
void DecodeAll(std::string_view payload) {
    const TMsg1 m1 = DecodeMsg1(payload);
    Positions(m1.Lat, m1.Lon);
    const TDynamic d1 = Msg1ToDynamic(m1);
    Check(d1.AISclass == "A" && d1.MMSI == m1.MMSI);

    const TMsg5 m5 = DecodeMsg5(payload);
    TextField(m5.CallSign, 7);
    TextField(m5.ShipName, 20);
    TextField(m5.Destination, 20);
    Check(m5.ETA.size() >= 12);
    const TStatic s5 = Msg5ToStatic(m5);
    Check(s5.ShipName == m5.ShipName);

    const TMsg18 m18 = DecodeMsg18(payload);
    Positions(m18.Lat, m18.Lon);
    Check(m18.Mode == "autonomous" || m18.Mode == "assigned");
    Msg18ToDynamic(m18);

    const TMsg24A a = DecodeMsg24A(payload);
    TextField(a.Name, 20);
    const TStatic sa = Msg24AToStatic(a);
    Check(sa.ShipName.size() <= a.Name.size());

    const TMsg24B b = DecodeMsg24B(payload);
    TextField(b.VendorID, 7);
    TextField(b.CallSign, 7);
    const TStatic sb = Msg24BToStatic(b);
    Check(!sb.Dimension.Laenge.empty() && !sb.Dimension.Breite.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Any text as a position text.
    std::string lat, lon;
    if (const auto tab = input.find('\t'); tab != std::string_view::npos && tab < 64) {
        lat.assign(input.substr(0, tab));
        lon.assign(input.substr(tab + 1, 64));
        LatText(lat);
        LonText(lon);
        RangeText({lat, lon}, {"52.5", "5.5"});
        BearingText({"52.5", "5.5"}, {lat, lon});
    }

    TMsg5_setup setup;
    T_NMEA_VD vd;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        const Exact sentence(line);
        const bool complete = ParseVdSentence(sentence.view(), vd, setup);
        Check(setup.Step == "0" || setup.Step == "1");
        if (complete) {
            Check(!vd.MsgStr.empty());
            Check(vd.MsgStr.size() >= static_cast<std::size_t>(PayloadCharsNeeded(vd.MsgID)));
            if (vd.MsgID == 240 || vd.MsgID == 241) Check(vd.MsgStr.size() >= 7);
            switch (vd.MsgID) {
                case 1:
                case 2:
                case 3:
                case 4:
                case 5:
                case 14:
                case 15:
                case 18:
                case 19:
                case 20:
                case 22:
                case 23:
                case 240:
                case 241:
                    break;
                default:
                    Check(false);
            }
            DecodeAll(Exact(vd.MsgStr).view());
        }
        // The payload field as it stands, whatever the sentence's verdict.
        DecodeAll(Exact(line.substr(0, 128)).view());
        start = end + 1;
    }
    return 0;
}
