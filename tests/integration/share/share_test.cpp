// The sharing unit on loopback sockets: TCP clients, stalled clients, UDP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <functional>

#include "Share.h"

namespace {

// Creates one QCoreApplication for the whole test program and never deletes it; argc and argv are
// static because QCoreApplication needs them to stay valid while it lives.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "share_test";
    static char* argv[] = {name};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the event loop until `done` or `maxMs` have passed.
bool RunUntil(const std::function<bool()>& done, int maxMs = 5000) {
    QElapsedTimer t;
    t.start();
    // done is checked before each 10 ms slice of events, so a condition that is already true
    // returns at once, and false comes back only after more than maxMs.
    while (!done()) {
        if (t.elapsed() > maxMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The number makes each line distinct, so lost or reordered lines show up in comparisons;
// Sentence(0) is 49 bytes and Sentence(9999) is 52.
std::string Sentence(int i) {
    // Shaped like the unit's own: body, checksum, CR LF (checksum not checked here).
    return "!AIVDM,1,1,,A,13u?etPv2;0n:dDPwUM1U1Cb069D," + std::to_string(i) + "*5C\r\n";
}

class Share : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        // Every event line is kept in order, so events.last() is the most recent one.
        server.onEvent = [this](const QString& line) { events << line; };
        QString error;
        // Port 0 lets the system pick a free port, which is read back through server.port().
        ASSERT_TRUE(server.listen({QHostAddress::LocalHost, 0}, &error)) << error.toStdString();
    }
    // Waits until the server counts the new client, so anything sent afterwards reaches it; this
    // uses EXPECT rather than ASSERT because a fatal assertion cannot return a value.
    std::unique_ptr<QTcpSocket> connectClient() {
        auto s = std::make_unique<QTcpSocket>();
        const int before = server.clientCount();
        s->connectToHost(QHostAddress::LocalHost, server.port());
        EXPECT_TRUE(RunUntil([&] { return server.clientCount() == before + 1; }));
        return s;
    }
    share::SentenceServer server;
    QStringList events;
};

TEST_F(Share, ClientsGetTheSameSentencesInOrderAndComeAndGo) {
    auto a = connectClient();
    auto b = connectClient();
    EXPECT_TRUE(events.last().endsWith("joined (2 clients)")) << events.join('\n').toStdString();
    std::string sent;
    for (int i = 0; i < 2000; ++i) {
        sent += Sentence(i);
        server.send(Sentence(i));
        // Giving the event loop a turn every 100 sentences lets the sockets move data while the
        // loop is still sending.
        if (i % 100 == 0) QCoreApplication::processEvents();
    }
    QByteArray gotA, gotB;
    ASSERT_TRUE(RunUntil([&] {
        gotA += a->readAll();
        gotB += b->readAll();
        // Reads until each client holds at least the bytes sent; the exact comparisons below then
        // catch extra, missing or reordered bytes.
        return gotA.size() >= qsizetype(sent.size()) && gotB.size() >= qsizetype(sent.size());
    }));
    EXPECT_EQ(gotA.toStdString(), sent);
    EXPECT_EQ(gotB.toStdString(), sent);

    // One leaves, another joins later and gets only what is sent after it joined.
    const QString aName = QStringLiteral("127.0.0.1:%1").arg(a->localPort());
    a->disconnectFromHost();
    ASSERT_TRUE(RunUntil([&] { return server.clientCount() == 1; }));
    EXPECT_EQ(events.last(), "client " + aName + " left (1 client)");
    auto c = connectClient();
    // c joined after the 2000 sentences, so receiving exactly this one sentence shows nothing
    // earlier is replayed to it.
    server.send(Sentence(9999));
    QByteArray gotC;
    ASSERT_TRUE(RunUntil([&] {
        gotC += c->readAll();
        return gotC.size() >= qsizetype(Sentence(9999).size());
    }));
    EXPECT_EQ(gotC.toStdString(), Sentence(9999));
}

TEST_F(Share, StalledClientIsDroppedWhileAnotherGetsEverything) {
    // A client that connects and never reads, with a small receive window.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stalled, 0);
    const int small = 16 * 1024;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Its ephemeral port is what the drop event will name.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(stalled, reinterpret_cast<sockaddr*>(&local), &len);
    ASSERT_TRUE(RunUntil([&] { return server.clientCount() == 1; }));

    auto reader = connectClient();
    QByteArray got;
    // Reads on every readyRead, so during the send loop's event turns the reader keeps draining
    // and does not fall behind itself.
    QObject::connect(reader.get(), &QTcpSocket::readyRead, [&] { got += reader->readAll(); });

    // Far more than the queue and the kernel's buffers hold: 4 MB.
    std::string sent;
    // At about 50 bytes a sentence, reaching 4 MiB takes roughly 80,000 sentences.
    for (int i = 0; sent.size() < 4u * 1024 * 1024; ++i) {
        sent += Sentence(i);
        server.send(Sentence(i));
        if (i % 200 == 0) QCoreApplication::processEvents();
    }
    // Allows 20 s instead of the default 5 s for 4 MB through loopback.
    ASSERT_TRUE(RunUntil([&] { return got.size() >= qsizetype(sent.size()); }, 20000));
    EXPECT_EQ(got.size(), qsizetype(sent.size()));
    // The stalled client must cost the reader nothing: same size, same bytes in the same order,
    // and only the reader still counted.
    EXPECT_TRUE(got.toStdString() == sent) << "the reading client lost or reordered bytes";
    EXPECT_EQ(server.clientCount(), 1);
    EXPECT_TRUE(events.contains(QStringLiteral("client 127.0.0.1:%1 dropped: it fell more than 64 KiB "
                                               "behind (1 client)")
                                    .arg(ntohs(local.sin_port))))
        << events.join('\n').toStdString();
    ::close(stalled);
}

TEST_F(Share, WhatClientsSendGoesOnlyToTheReceiverWhenThereIsOne) {
    auto c = connectClient();
    c->write("$PKVX,SET,MMSI,999999999*00\r\n");
    // Without a receiver the bytes are read and dropped; the client stays and still gets sentences.
    RunUntil([] { return false; }, 200);
    server.send(Sentence(1));
    QByteArray got;
    ASSERT_TRUE(RunUntil([&] {
        got += c->readAll();
        return got.size() >= qsizetype(Sentence(1).size());
    }));
    EXPECT_EQ(server.clientCount(), 1);

    std::string in;
    // Once a receiver is set, a client's bytes reach it unchanged.
    server.onReceived = [&](std::string_view b) { in += b; };
    c->write("$PKVX,GET,MMSI*1A\r\n");
    ASSERT_TRUE(RunUntil([&] { return !in.empty(); }));
    EXPECT_EQ(in, "$PKVX,GET,MMSI*1A\r\n");
}

TEST_F(Share, PortInUseIsNamed) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 p = holder.serverPort();
    // The held port is tried on the loopback address and on Any; for Any the error names only the
    // port, otherwise the full address.
    for (const QHostAddress& at : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::Any)}) {
        share::SentenceServer second;
        QString error;
        EXPECT_FALSE(second.listen({at, p}, &error));
        const QString where = at == QHostAddress::Any ? QStringLiteral("port %1").arg(p)
                                                      : QStringLiteral("127.0.0.1:%1").arg(p);
        EXPECT_EQ(error, "cannot listen on " + where +
                             ": the port is already in use (another program listens on it)");
    }
}

TEST(ShareUdp, OneSentenceADatagramToEveryDestination) {
    EnsureApp();
    QUdpSocket v4, v6;
    ASSERT_TRUE(v4.bind(QHostAddress::LocalHost, 0));
    // Binding the IPv6 loopback may fail where IPv6 is off; the IPv6 destination and its checks
    // are then skipped.
    const bool haveV6 = v6.bind(QHostAddress::LocalHostIPv6, 0);
    share::DatagramSender udp;
    QString error;
    ASSERT_TRUE(udp.addDestination(*share::ParseDestination(
                                       QStringLiteral("127.0.0.1:%1").arg(v4.localPort()), &error),
                                   &error))
        << error.toStdString();
    if (haveV6) {
        ASSERT_TRUE(udp.addDestination({QHostAddress::LocalHostIPv6, v6.localPort()}, &error));
    }
    // This is false with only loopback destinations; the next test sees it true after adding
    // 255.255.255.255.
    EXPECT_FALSE(udp.broadcastEnabled(0));
    for (int i = 0; i < 20; ++i) udp.send(Sentence(i));
    for (QUdpSocket* r : {&v4, &v6}) {
        if (r == &v6 && !haveV6) continue;
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(RunUntil([&] { return r->hasPendingDatagrams(); })) << "datagram " << i;
            // The buffer is sized to the pending datagram, so each read takes exactly one
            // datagram, which must be exactly one sentence.
            QByteArray d(static_cast<int>(r->pendingDatagramSize()), 0);
            r->readDatagram(d.data(), d.size());
            EXPECT_EQ(d.toStdString(), Sentence(i));
        }
    }
}

TEST(ShareUdp, BroadcastDestinationGetsTheSocketOptionWithoutSending) {
    EnsureApp();
    EXPECT_TRUE(share::IsBroadcast(QHostAddress(QStringLiteral("255.255.255.255"))));
    EXPECT_FALSE(share::IsBroadcast(QHostAddress::LocalHost));
    share::DatagramSender udp;
    QString error;
    // Adding a broadcast destination only sets the option; nothing is sent, so no receiver is
    // needed.
    const auto to = share::ParseDestination(QStringLiteral("255.255.255.255:10110"), &error);
    ASSERT_TRUE(to);
    ASSERT_TRUE(udp.addDestination(*to, &error)) << error.toStdString();
    EXPECT_TRUE(udp.broadcastEnabled(0));
}

TEST(ShareParse, ListenAndDestinationTexts) {
    EnsureApp();
    struct Case {
        const char* text;
        bool listen;
        const char* address;  // nullptr: refused
        int port;
        const char* error;
    };
    const Case cases[] = {
        {"10110", true, "Any", 10110, nullptr},
        {"127.0.0.1:2000", true, "127.0.0.1", 2000, nullptr},
        {"[::1]:2000", true, "::1", 2000, nullptr},
        {"127.0.0.1:0", true, "127.0.0.1", 0, nullptr},
        {"-1", true, nullptr, 0, "-1: the port must be a number from 0 to 65535"},
        {"127.0.0.1:70000", true, nullptr, 0, "127.0.0.1:70000: the port must be a number from 0 to 65535"},
        {"::1:2000", true, nullptr, 0, "::1:2000: an IPv6 address goes in brackets, as [::1]:2000"},
        {"boat:2000", true, nullptr, 0, "boat:2000: boat is not an IP address"},
        {"[::1", true, nullptr, 0, "[::1 is not [ADDRESS:]PORT"},
        {"localhost:10110", false, "127.0.0.1", 10110, nullptr},
        {"[::1]:10110", false, "::1", 10110, nullptr},
        {"10110", false, nullptr, 0, "10110 is not HOST:PORT"},
        {"fe80::1:10110", false, nullptr, 0, "fe80::1:10110: an IPv6 address goes in brackets, as [::1]:10110"},
        {":10110", false, nullptr, 0, ":10110 is not HOST:PORT"},
        {"localhost:0", false, nullptr, 0, "localhost:0: the port must be a number from 1 to 65535"},
        {"127.0.0.1:x", false, nullptr, 0, "127.0.0.1:x: the port must be a number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto e = c.listen ? share::ParseListen(c.text, &error)
                                : share::ParseDestination(c.text, &error);
        if (!c.address) {
            EXPECT_FALSE(e);
            EXPECT_EQ(error.toStdString(), c.error);
            continue;
        }
        ASSERT_TRUE(e) << error.toStdString();
        // The word Any marks the wildcard address, which is compared as QHostAddress::Any rather
        // than parsed.
        if (QString(c.address) == "Any")
            EXPECT_EQ(e->address, QHostAddress(QHostAddress::Any));
        else
            EXPECT_EQ(e->address, QHostAddress(QString(c.address)));
        EXPECT_EQ(e->port, c.port);
    }
}

}  // namespace
