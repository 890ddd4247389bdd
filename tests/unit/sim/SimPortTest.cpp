// The in-process pipe: ports, line time, baud rates, faults of the port.
#include <gtest/gtest.h>

#include "NmeaFrame.h"
#include "SimPortProvider.h"
#include "UpdateFile.h"

namespace {

// Members are built in declaration order, so vs exists before scoped is made from it. The
// constructor makes ports the current provider, so each comlink::SerialPort opened during the test
// reaches the simulated units. The destructor clears the provider again, so nothing keeps pointing
// at ports after the bench is gone.
struct PortBench {
    PortBench() : scoped(vs) { comlink::SetCurrentPortProvider(&ports); }
    ~PortBench() { comlink::SetCurrentPortProvider(nullptr); }
    rt::VirtualScheduler vs;
    rt::ScopedScheduler scoped;
    sim::SimPortProvider ports;
};

// With traffic off, the unit sends nothing on its own, so the only bytes on the line are replies
// to what the test writes.
sim::TransponderOptions Quiet() {
    sim::TransponderOptions o;
    o.traffic = false;
    return o;
}

TEST(SimPort, BytesTakeTheirLineTimeBothWays) {
    PortBench b;
    sim::Transponder& unit = b.ports.addTransponder(4, Quiet());
    comlink::SerialPort port;
    port.setPortNumber(4);
    std::vector<std::pair<rt::Millis, std::string>> got;
    port.onBytes = [&](std::string_view s) { got.push_back({b.vs.now(), std::string(s)}); };
    port.open();
    EXPECT_TRUE(b.ports.isOpen(4));
    EXPECT_EQ(port.deviceName(), "sim:COM4");

    std::string probe = comlink::FrameNmea("PKVX,GET,MMSI");  // 19 bytes: 4.95 ms at 38400
    port.writeText(probe);
    // Delivery runs on the virtual scheduler, so bytes move only while runFor or runUntil advances
    // time.
    EXPECT_TRUE(unit.received().empty());  // nothing happens inside write()
    b.vs.runFor(100);
    ASSERT_EQ(unit.received().size(), 1u);
    // At 38400 baud, with 10 bits per byte, the line carries 3840 bytes a second. 19 bytes take 19
    // / 3840 = 4.95 ms, and the arrival is rounded up to 5.
    EXPECT_EQ(unit.received()[0].at, 5);
    // Reply 20 ms later, 29 bytes: 7.55 ms on the line.
    ASSERT_EQ(got.size(), 1u);
    // The request arrives at 5 ms and the reply starts 20 ms later, at 25 ms. 25 + 7.55 = 32.55
    // ms, which is rounded up to 33.
    EXPECT_EQ(got[0].first, 33);
    EXPECT_EQ(got[0].second, comlink::FrameNmea("PKVX,RES,MMSI,211234560"));

    // Back-to-back writes queue behind each other on the line.
    unit.clearReceived();
    rt::Millis t0 = b.vs.now();
    port.writeText(comlink::FrameNmea("PKVX,DEBUG,ADC,1"));  // 22 bytes
    port.writeText(comlink::FrameNmea("PKVX,DEBUG,LED,1"));
    b.vs.runFor(20);
    ASSERT_EQ(unit.received().size(), 2u);
    // The second sentence starts only when the first has left the line, so its arrival is 2 × 5.73
    // ms, rounded up to the next whole millisecond.
    EXPECT_EQ(unit.received()[0].at - t0, 6);   // 5.73 ms
    EXPECT_EQ(unit.received()[1].at - t0, 12);  // 11.46 ms
}

// The port runs at 115200 while the unit stays at 38400, so the bytes are corrupted on the way.
// The unit never sees a line ending and never answers. Once the rates match, the same request gets
// its normal reply.
TEST(SimPort, BytesAtTheWrongBaudRateArriveGarbled) {
    PortBench b;
    sim::Transponder& unit = b.ports.addTransponder(2, Quiet());
    comlink::SerialPort port;
    port.setPortNumber(2);
    port.setBaudRate(115200);
    std::string got;
    port.onBytes = [&](std::string_view s) { got += s; };
    port.open();
    port.writeText(comlink::FrameNmea("PKVX,GET,MMSI"));
    b.vs.runFor(200);
    ASSERT_EQ(unit.received().size(), 0u);  // no CR LF survives
    EXPECT_TRUE(got.empty());
    // The new rate applies to the already open port, starting with the next write.
    port.setBaudRate(38400);
    port.writeText(comlink::FrameNmea("PKVX,GET,MMSI"));
    b.vs.runFor(200);
    EXPECT_EQ(got, comlink::FrameNmea("PKVX,RES,MMSI,211234560"));
}

// Port 2 has no unit, port 3 is held by something else, and the unit on port 1 is gone from 1000
// ms until 3000 ms.
TEST(SimPort, AbsentBusyAndVanishingPorts) {
    PortBench b;
    sim::TransponderOptions o = Quiet();
    o.faults.vanishAt = 1000;
    o.faults.vanishFor = 2000;
    b.ports.addTransponder(1, o);
    b.ports.addBusyPort(3);
    EXPECT_THROW(b.ports.open(2, 38400), comlink::PortError);
    EXPECT_THROW(b.ports.open(3, 38400), comlink::PortError);
    EXPECT_TRUE(b.ports.deviceName(2).isEmpty());
    {
        // When first leaves this block, the device is released and port 1 is closed again.
        auto first = b.ports.open(1, 38400);
        EXPECT_THROW(b.ports.open(1, 38400), comlink::PortError);  // one user at a time
    }
    EXPECT_FALSE(b.ports.isOpen(1));

    auto dev = b.ports.open(1, 38400);
    std::string got;
    dev->onBytes = [&](std::string_view s) { got += s; };
    // At 1500 ms the unit has vanished, so the request written next gets no reply.
    b.vs.runFor(1500);
    dev->write(comlink::FrameNmea("PKVX,GET,MMSI"));
    b.vs.runFor(500);
    EXPECT_TRUE(got.empty());
    dev.reset();
    // At 2000 ms the port is still gone, so opening it fails.
    EXPECT_THROW(b.ports.open(1, 38400), comlink::PortError);
    b.vs.runFor(1100);  // back at 3000 ms
    dev = b.ports.open(1, 38400);
    dev->onBytes = [&](std::string_view s) { got += s; };
    dev->write(comlink::FrameNmea("PKVX,GET,MMSI"));
    b.vs.runFor(100);
    EXPECT_EQ(got, comlink::FrameNmea("PKVX,RES,MMSI,211234560"));
    // Only successful opens are counted: the open in the block, the one at 1500 ms and the reopen
    // after 3000 ms. The failed attempts do not count.
    EXPECT_EQ(b.ports.opens(1), 3);
}

// Flood mode fills the line completely. After one second to settle, three seconds at 3840 bytes a
// second should carry 11520 bytes, within 1 %.
TEST(SimPort, FloodFillsTheLineAtItsBaudRate) {
    PortBench b;
    sim::TransponderOptions o;
    o.flood = true;
    b.ports.addTransponder(1, o);
    auto dev = b.ports.open(1, 38400);
    std::size_t bytes = 0;
    dev->onBytes = [&](std::string_view s) { bytes += s.size(); };
    b.vs.runFor(1000);
    bytes = 0;
    b.vs.runFor(3000);
    // 3840 bytes a second; a sentence may be in flight at either end.
    EXPECT_NEAR(static_cast<double>(bytes), 3 * 3840.0, 3 * 3840.0 * 0.01);
}

// A whole update through the pipe, switching the tool's side to 115200 as the update window does.
TEST(SimPort, UpdateOverThePipeSwitchesTo115200) {
    PortBench b;
    sim::Transponder& unit = b.ports.addTransponder(5, Quiet());
    comlink::SerialPort port;
    port.setPortNumber(5);
    std::string line;
    std::vector<std::string> answers;
    port.onBytes = [&](std::string_view s) {
        for (char c : s) {
            line += c;
            if (c == '\n') {
                answers.push_back(line);
                line.clear();
            }
        }
    };
    port.open();
    std::string payload = sim::ParseUpdateFile(sim::MakeUpdateFile("2.31", 5000, 3)).payload;
    // The leading line break and underscores go before the reset command. The bootload command
    // follows 400 ms later.
    port.writeText("\r\n_____" + comlink::FrameNmea("PKVX,SET,RESET"));
    b.vs.runFor(400);
    port.writeText("___WDbootload\r\n");
    ASSERT_TRUE(b.vs.runUntil([&] { return !answers.empty(); }, 1000));
    EXPECT_EQ(answers[0], "BOOTLDR INITIALIZED\r\n");
    // The unit has already moved to 115200 when it reports the boot loader, so the tool's side
    // must follow before sending data.
    EXPECT_EQ(unit.baudRate(), 115200);
    port.setBaudRate(115200);
    port.writeText("______DataStart");
    // The first 32 bytes of the payload go with the start marker. After that, each "Next" reply
    // asks for the next block of up to 1552 bytes.
    port.writeText(payload.substr(0, 32));
    std::size_t pos = 32;
    rt::Millis start = b.vs.now();
    while (true) {
        std::size_t n = answers.size();
        // Each pass waits up to 2000 ms for one more complete reply line. Any reply other than
        // "Next" ends the loop.
        ASSERT_TRUE(b.vs.runUntil([&] { return answers.size() > n; }, 2000));
        if (answers.back() != "Next\r\n") break;
        std::string block = payload.substr(pos, 1552);
        pos += block.size();
        port.writeText(block);
    }
    EXPECT_EQ(answers.back(), "Done\r\n");
    EXPECT_EQ(unit.bootPayload(), payload);
    // Four blocks at 115200 take at least their line time (5000 bytes: 434 ms).
    EXPECT_GE(b.vs.now() - start, 434 - 3);
    port.setBaudRate(38400);
    b.vs.runFor(1000);
    EXPECT_EQ(unit.baudRate(), 38400);
}

}  // namespace
