#pragma once
// In-process serial ports wired to simulated transponders, for scenario tests
// of the tool in virtual time:
//
//   rt::VirtualScheduler vs;
//   rt::ScopedScheduler s(vs);
//   sim::SimPortProvider ports;
//   sim::Transponder& unit = ports.addTransponder(4);
//   comlink::SetCurrentPortProvider(&ports);
//   ... vs.runFor(5000);
//   unit.receivedMatching("PKVX,GET,MMSI")  // what the tool sent, with times
//
// Bytes in both directions go through the scheduler, never inside write(),
// and take their line time: 10 bits per byte at the sender's baud rate. Bytes
// sent at one rate and read at another arrive garbled, as on a real line.

#include <map>
#include <memory>

#include "SerialPort.h"
#include "Transponder.h"

namespace sim {

class SimPortProvider : public comlink::PortProvider {
public:
    explicit SimPortProvider(rt::Scheduler& scheduler = rt::CurrentScheduler());
    ~SimPortProvider() override;

    // A transponder on port n (replaces what was there).
    Transponder& addTransponder(int port, TransponderOptions options = {});
    // A port that exists but another program holds: opening it fails.
    void addBusyPort(int port);
    void removePort(int port);

    Transponder* transponder(int port);
    bool isOpen(int port) const;
    // Baud rate the tool's side of port n is set to (0 when closed).
    int toolBaud(int port) const;
    // How often port n was opened.
    int opens(int port) const;

    std::unique_ptr<comlink::SerialDevice> open(int number, int baud) override;
    QString deviceName(int number) const override;

    // Line time of `bytes` bytes at `baud`, in microseconds.
    static std::int64_t LineMicros(std::size_t bytes, int baud);

private:
    struct Line;
    class Device;
    rt::Scheduler& sched_;
    std::map<int, std::shared_ptr<Line>> lines_;
};

}  // namespace sim
