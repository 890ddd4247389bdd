/*
 * UnitBench runs a Transponder on a virtual scheduler that is installed for the bench's lifetime,
 * and collects everything the unit writes. Each output chunk is appended to raw, its baud rate to
 * bauds, and it is fed to a Capture that cuts at "\r\n" and stores each line with the virtual time
 * it completed. Tests call send or exchange, advance time with vs.runFor and then inspect lines or
 * raw. ChecksumOk rebuilds a line's frame to check it.
 */
#pragma once
// A transponder on a virtual clock with its output cut into lines.

#include <memory>
#include <string>
#include <vector>

#include "Capture.h"
#include "NmeaFrame.h"
#include "Scheduler.h"
#include "Transponder.h"

struct UnitBench {
    // scoped is built from vs, which is declared before it and so already constructed. The
    // callbacks capture this, so the bench must stay at one address after construction.
    explicit UnitBench(sim::TransponderOptions o = Quiet()) : scoped(vs) {
        unit = std::make_unique<sim::Transponder>(std::move(o), vs);
        cutter.onMessage = [this](const std::string& m) {
            std::string s = m;
            // A trailing carriage return is dropped so stored lines end at the checksum.
            if (!s.empty() && s.back() == '\r') s.pop_back();
            lines.push_back({vs.now(), s});
        };
        unit->onOutput = [this](std::string_view b, int baud) {
            raw += b;
            bauds.push_back(baud);
            cutter.feed(b);
        };
    }
    static sim::TransponderOptions Quiet() {
        sim::TransponderOptions o;
        o.traffic = false;
        return o;
    }
    // send only queues input. Replies appear after the clock runs.
    void send(std::string_view body) { unit->receive(comlink::FrameNmea(body)); }
    // Lines sent from now on during ms.
    std::vector<std::string> exchange(std::string_view body, rt::Millis ms = 200) {
        std::size_t first = lines.size();
        send(body);
        vs.runFor(ms);
        std::vector<std::string> out;
        for (std::size_t i = first; i < lines.size(); ++i) out.push_back(lines[i].text);
        return out;
    }
    struct Line {
        rt::Millis at;
        std::string text;
    };
    rt::VirtualScheduler vs;
    rt::ScopedScheduler scoped;
    std::unique_ptr<sim::Transponder> unit;
    comlink::Capture cutter{"\r\n", 100000};
    std::vector<Line> lines;
    std::string raw;
    std::vector<int> bauds;
};

inline bool ChecksumOk(const std::string& line) {
    auto star = line.rfind('*');
    // The line needs at least four characters and a '*' exactly three from the end. The body
    // between the start character and '*' is then re-framed, and the result without its two-byte
    // line end must equal the line.
    if (line.size() < 4 || star == std::string::npos || star + 3 != line.size()) return false;
    std::string body = line.substr(1, star - 1);
    std::string frame = comlink::FrameNmea(line[0], body);
    return frame.substr(0, frame.size() - 2) == line;
}
