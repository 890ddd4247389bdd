// The TCP link against a server on loopback: the same SerialPort, bytes both
// ways, a dropped connection as a lost port, and the open errors.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <string>

#include "Capture.h"
#include "QtScheduler.h"
#include "SerialPort.h"
#include "TcpLink.h"

namespace {

// Creates the QCoreApplication once per process, so any test may call it first; argc and argv are
// static because Qt keeps using them for the application's whole life.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "tcp_link_test";
    static char* argv[] = {name};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Pumps the Qt event loop in slices of up to 20 ms until done() holds or ms milliseconds have
// passed, then asks done() once more for the result; with a predicate that is always false, as in
// Spin([] { return false; }, 100), it just lets events run for that long.
bool Spin(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QString NameOf(const QTcpServer& s) {
    return QStringLiteral("tcp://127.0.0.1:%1").arg(s.serverPort());
}

TEST(TcpLink, CarriesBytesBothWaysAndReportsAClosedConnectionAsLost) {
    EnsureApp();
    rt::QtScheduler scheduler;
    rt::ScopedScheduler use(scheduler);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    comlink::DevicePortProvider provider(NameOf(server));
    comlink::SetCurrentPortProvider(&provider);
    EXPECT_EQ(provider.deviceName(1), NameOf(server));

    comlink::SerialPort port;
    std::vector<std::string> messages;
    comlink::Capture cutter;
    cutter.onMessage = [&](const std::string& m) { messages.push_back(m); };
    port.onBytes = [&](std::string_view b) { cutter.feed(b); };
    int lost = 0;
    port.onLost = [&] { ++lost; };
    port.open();
    ASSERT_TRUE(port.isActive());
    port.setBaudRate(115200);  // nothing to set on a connection; must not disturb it

    // open() has only started the connection; the server sees it once events have been processed.
    ASSERT_TRUE(Spin([&] { return server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();
    port.writeText("$PKVX,GET,MMSI*00\r\n");
    std::string got;
    // 19 is the length of "$PKVX,GET,MMSI*00\r\n"; the bytes may come in several reads, so they
    // are gathered until all of them are there.
    ASSERT_TRUE(Spin([&] {
        got += peer->readAll().toStdString();
        return got.size() >= 19;
    }));
    EXPECT_EQ(got, "$PKVX,GET,MMSI*00\r\n");

    // Split across writes, as a gateway may send: the cutter joins them.
    peer->write("$PKVX,MMSI,2112");
    peer->flush();
    // The 100 ms pause lets the first half arrive alone, so the Capture really holds a partial
    // sentence before the rest comes.
    Spin([] { return false; }, 100);
    peer->write("34560*00\r\n!AIVDO,1*00\r\n");
    peer->flush();
    ASSERT_TRUE(Spin([&] { return messages.size() >= 2; }));
    // Each message ends in the CR; the LF that closed it is not part of it.
    EXPECT_EQ(messages[0], "$PKVX,MMSI,211234560*00\r");
    EXPECT_EQ(messages[1], "!AIVDO,1*00\r");

    // Closing the server's side is a drop from the far end, which must reach onLost.
    peer->close();
    ASSERT_TRUE(Spin([&] { return lost > 0; }));
    // Another 200 ms gives a second onLost time to arrive, so lost == 1 shows the loss is reported
    // only once.
    Spin([] { return false; }, 200);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(port.isActive());
    EXPECT_EQ(port.lostReason(), "the connection was closed");
    // The provider lives on this test's stack, so it is unset before it goes away.
    comlink::SetCurrentPortProvider(nullptr);
}

TEST(TcpLink, ClosingOurEndIsNoLoss) {
    EnsureApp();
    rt::QtScheduler scheduler;
    rt::ScopedScheduler use(scheduler);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    comlink::DevicePortProvider provider(NameOf(server));
    comlink::SetCurrentPortProvider(&provider);
    comlink::SerialPort port;
    int lost = 0;
    port.onLost = [&] { ++lost; };
    port.open();
    // A close from our own side, followed by 200 ms of events, must leave onLost uncalled.
    port.close();
    Spin([] { return false; }, 200);
    EXPECT_EQ(lost, 0);
    comlink::SetCurrentPortProvider(nullptr);
}

TEST(TcpLink, OpenFailuresArePortErrorsWithTheReason) {
    EnsureApp();
    // A port that nobody listens on: take a free one and let it go again.
    QString refused;
    {
        // The server is destroyed at the closing brace, so nothing listens on the port it was
        // given.
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        refused = NameOf(s);
    }
    // name is handed to the provider; what is the exact text expected from both what() and
    // forTerminal().
    struct Case {
        QString name, what;
    } cases[] = {
        {refused, "Cannot open " + refused +
                      ": the connection was refused (nothing listens on port " +
                      refused.section(':', -1) + ")"},
        {"tcp://127.0.0.1", "Cannot open tcp://127.0.0.1: the port is missing (tcp://HOST:PORT)"},
        {"tcp://:10110", "Cannot open tcp://:10110: the host is missing (tcp://HOST:PORT)"},
        {"tcp://127.0.0.1:0",
         "Cannot open tcp://127.0.0.1:0: the port must be a number from 1 to 65535"},
        {"tcp://127.0.0.1:70000",
         "Cannot open tcp://127.0.0.1:70000: the port must be a number from 1 to 65535"},
        {"tcp://::1:10110", "Cannot open tcp://::1:10110: the port is missing (tcp://HOST:PORT)"},
        {"tcp://[::1", "Cannot open tcp://[::1: write an IPv6 address as tcp://[ADDRESS]:PORT"},
    };
    // Each case gets a provider of its own; the 38400 baud plays no part on a connection.
    for (const Case& c : cases) {
        comlink::DevicePortProvider provider(c.name);
        try {
            provider.open(1, 38400);
            ADD_FAILURE() << c.name.toStdString() << " opened";
        } catch (const comlink::PortError& e) {
            EXPECT_EQ(e.what(), c.what.toStdString());
            // For these failures the terminal text is the same single line as what().
            EXPECT_EQ(e.forTerminal(), c.what);
        }
    }
}

TEST(TcpLink, ParsesIpv6InBrackets) {
    // The brackets are taken off the host, and the port after them is parsed as a number; a /dev
    // path is not a tcp name at all.
    const auto at = comlink::ParseTcpName("tcp://[::1]:10110");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->host, "::1");
    EXPECT_EQ(at->port, 10110);
    EXPECT_FALSE(comlink::IsTcpName("/dev/ttyUSB0"));
}

}  // namespace
