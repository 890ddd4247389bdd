/*
 * Simulates serial ports in-process: each port number maps to a shared Line that joins the tool's
 * Device to a Transponder. The bytes of both directions are scheduled for delivery after their
 * line time, and a sender queues behind its own earlier bytes. Bytes that arrive at a baud rate
 * other than the one they were sent at are garbled. Deliveries and the unit's callbacks hold the
 * Line weakly, so bytes still in flight are dropped once neither the map nor an open Device holds
 * it.
 */
#include "SimPortProvider.h"

namespace sim {

namespace {
// What a UART makes of bytes sent at another rate: no CR or LF survives.
std::string Garble(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Setting the top bit of every byte keeps CR and LF out of the result. The same input byte
    // always gives the same output byte.
    for (char c : bytes)
        out += static_cast<char>(0x80 | ((static_cast<unsigned char>(c) * 37u) & 0x7F));
    return out;
}
}  // namespace

// Per-port state. A busy port has no unit, and device is set only while the tool has the port
// open.
struct SimPortProvider::Line {
    rt::Scheduler* sched = nullptr;
    bool busy = false;
    std::unique_ptr<Transponder> unit;
    Device* device = nullptr;
    int toolBaud = 0;
    // Counts every Device made for this line, including ones already closed.
    int opens = 0;
    std::int64_t toUnitFree = 0;  // microseconds: when the line towards the unit is free
    std::int64_t toToolFree = 0;
    // Deliveries scheduled towards the tool and not yet done. When it returns to 0 the unit is
    // told the line is idle.
    int toToolPending = 0;
};

class SimPortProvider::Device : public comlink::SerialDevice {
public:
    // Claiming device here is what makes open() refuse a second open of the same port.
    Device(std::shared_ptr<Line> line, int baud) : line_(std::move(line)) {
        line_->device = this;
        line_->toolBaud = baud;
        ++line_->opens;
    }
    // Closing frees the port for a new open() and makes toolBaud() report 0.
    ~Device() override {
        if (line_->device == this) {
            line_->device = nullptr;
            line_->toolBaud = 0;
        }
    }

    // Each write queues behind the previous one. For example, two 100-byte writes at time 0 and
    // 38400 baud end at 26,041 and 52,083 µs, so they are delivered at 27 and 53 ms.
    void write(std::string_view bytes) override {
        if (bytes.empty() || line_->device != this) return;
        Line& l = *line_;
        std::int64_t now = l.sched->now() * 1000;
        std::int64_t start = std::max(now, l.toUnitFree);
        l.toUnitFree = start + LineMicros(bytes.size(), l.toolBaud);
        // The baud rate at sending time is compared with the unit's rate on arrival, so a rate
        // change on either side while bytes are in transit garbles them.
        int sentAt = l.toolBaud;
        std::weak_ptr<Line> weak = line_;
        l.sched->postAt((l.toUnitFree + 999) / 1000, [weak, sentAt, data = std::string(bytes)] {
            auto line = weak.lock();
            if (!line || !line->unit || !line->unit->present()) return;
            if (sentAt != line->unit->baudRate())
                line->unit->receive(Garble(data));
            else
                line->unit->receive(data);
        });
    }

    // Applies to later writes and to judging bytes from the unit on arrival; bytes already queued
    // keep the rate they were sent at.
    void setBaudRate(int baud) override { line_->toolBaud = baud; }

private:
    std::shared_ptr<Line> line_;
};

SimPortProvider::SimPortProvider(rt::Scheduler& scheduler) : sched_(scheduler) {}

SimPortProvider::~SimPortProvider() = default;

// 10 bits per byte, in microseconds: 100 bytes at 38400 baud is 1,000,000,000 / 38400 = 26,041 µs.
// A rate of 0 or less costs no time.
std::int64_t SimPortProvider::LineMicros(std::size_t bytes, int baud) {
    if (baud <= 0) return 0;
    return static_cast<std::int64_t>(bytes) * 10'000'000 / baud;
}

Transponder& SimPortProvider::addTransponder(int port, TransponderOptions options) {
    auto line = std::make_shared<Line>();
    line->sched = &sched_;
    line->unit = std::make_unique<Transponder>(std::move(options), sched_);
    std::weak_ptr<Line> weak = line;
    line->unit->onOutput = [weak](std::string_view bytes, int baud) {
        auto l = weak.lock();
        if (!l) return;
        // Scheduler time is in milliseconds; the line keeps microseconds and rounds the delivery
        // up to the next whole millisecond.
        std::int64_t now = l->sched->now() * 1000;
        std::int64_t start = std::max(now, l->toToolFree);
        l->toToolFree = start + LineMicros(bytes.size(), baud);
        ++l->toToolPending;
        l->sched->postAt((l->toToolFree + 999) / 1000, [weak, baud, data = std::string(bytes)] {
            auto line = weak.lock();
            if (!line) return;
            --line->toToolPending;
            // A closed port, a vanished unit or an unset handler swallows the bytes, but they
            // still count down toToolPending.
            if (line->device && line->unit->present() && line->device->onBytes) {
                if (line->toolBaud != baud)
                    line->device->onBytes(Garble(data));
                else
                    line->device->onBytes(data);
            }
            // Only the last delivery still queued reports idle, which lets flood mode refill the
            // line each time it drains.
            if (line->toToolPending == 0 && line->unit) line->unit->lineIdle();
        });
    };
    // A vanished unit hangs up the tool's open port, as a pulled USB cable does.
    line->unit->onPresenceChanged = [weak](bool present) {
        auto l = weak.lock();
        // Only a disappearance is reported; a returning unit waits for the tool to open the port
        // again.
        if (!l || present || !l->device || !l->device->onLost) return;
        l->device->onLost("the device was removed");
    };
    // Replaces any line on that port. A Device still open on the old line keeps that line, no
    // longer reachable through the map.
    lines_[port] = line;
    return *line->unit;
}

void SimPortProvider::addBusyPort(int port) {
    auto line = std::make_shared<Line>();
    line->sched = &sched_;
    line->busy = true;
    lines_[port] = line;
}

void SimPortProvider::removePort(int port) {
    lines_.erase(port);
}

Transponder* SimPortProvider::transponder(int port) {
    auto it = lines_.find(port);
    return it == lines_.end() ? nullptr : it->second->unit.get();
}

bool SimPortProvider::isOpen(int port) const {
    auto it = lines_.find(port);
    return it != lines_.end() && it->second->device != nullptr;
}

int SimPortProvider::toolBaud(int port) const {
    auto it = lines_.find(port);
    return it == lines_.end() ? 0 : it->second->toolBaud;
}

int SimPortProvider::opens(int port) const {
    auto it = lines_.find(port);
    return it == lines_.end() ? 0 : it->second->opens;
}

// A port that is unknown or whose unit has vanished fails as Missing. A busy port, or one already
// open, fails as Busy. A busy port has no unit, so it skips the presence check.
std::unique_ptr<comlink::SerialDevice> SimPortProvider::open(int number, int baud) {
    auto it = lines_.find(number);
    const std::string com = "COM" + std::to_string(number);
    if (it == lines_.end() || (it->second->unit && !it->second->unit->present()))
        throw comlink::PortError(com + " does not exist",
                                 {comlink::OpenFailure::Missing, deviceName(number),
                                  QStringLiteral("not present"), {}});
    if (it->second->busy || it->second->device)
        throw comlink::PortError(com + " is in use by another program",
                                 {comlink::OpenFailure::Busy, deviceName(number),
                                  QStringLiteral("in use by another program"),
                                  QStringLiteral("Close that program and try again.")});
    return std::make_unique<Device>(it->second, baud);
}

// Empty for a port with no line, busy ports included in the named ones.
QString SimPortProvider::deviceName(int number) const {
    if (!lines_.count(number)) return {};
    return QStringLiteral("sim:COM%1").arg(number);
}

}  // namespace sim
