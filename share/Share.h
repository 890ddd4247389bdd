#pragma once
// Shares the unit's sentences on the boat's network the way plotters and AIS
// feeds expect them: a TCP server (NMEA 0183 over TCP, port 10110 unless set)
// and UDP datagrams, one sentence each. Runs on the caller's event loop and
// never blocks it: a client that cannot keep up is dropped, not waited for.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace share {

constexpr quint16 kDefaultPort = 10110;
// What may wait for one client in this program before it is dropped (the
// kernel's send buffer holds as much again): about 17 s of a full 38400-baud line.
constexpr qint64 kClientQueueBytes = 64 * 1024;

struct Endpoint {
    QHostAddress address{QHostAddress::Any};  // Any: every interface (listening only)
    quint16 port = kDefaultPort;
    // "127.0.0.1:10110", "[::1]:10110", or "port 10110" for every interface.
    QString text() const;
};

// "[ADDR:]PORT" where to listen; ADDR an IPv4 literal or an IPv6 one in
// brackets; port 0 takes any free port (SentenceServer::port tells which).
std::optional<Endpoint> ParseListen(const QString& text, QString* error);
// "HOST:PORT", a UDP destination; a host name is looked up here, once.
std::optional<Endpoint> ParseDestination(const QString& text, QString* error);
// 255.255.255.255, or the broadcast address of one of this machine's IPv4 networks.
bool IsBroadcast(const QHostAddress& address);

// A TCP server that sends every client the same bytes, in order.
class SentenceServer : public QObject {
public:
    explicit SentenceServer(QObject* parent = nullptr);
    ~SentenceServer() override;

    // False, with a message that names the port, when it cannot listen.
    bool listen(const Endpoint& at, QString* error);
    void close();
    quint16 port() const;
    int clientCount() const { return static_cast<int>(clients_.size()); }

    // Queues the bytes for every client; returns at once. What is given
    // within kGatherMs (or up to a quarter of a queue) goes out in one
    // write per client. A client that would
    // then have more than kClientQueueBytes waiting is dropped.
    void send(std::string_view bytes);
    static constexpr int kGatherMs = 100;
    // 0: what one event gave goes out when it is done (a link that answers).
    void setGatherMs(int ms) { flushTimer_.setInterval(ms); }

    // Clients joining, leaving and dropped, one line each.
    std::function<void(const QString& line)> onEvent;
    // What clients send. Unset: read and dropped.
    std::function<void(std::string_view bytes)> onReceived;

private:
    struct Client {
        QTcpSocket* socket;
        QString name;
    };
    void accept();
    void flush();
    void remove(QTcpSocket* socket, const QString& why);
    void event(const QString& line);
    QTcpServer* server_;
    std::vector<Client> clients_;
    std::string pending_;
    QTimer flushTimer_;
};

// Sends each sentence as one datagram to every destination.
class DatagramSender {
public:
    DatagramSender();
    ~DatagramSender();
    // False with the reason when no socket can be made for it.
    bool addDestination(const Endpoint& to, QString* error);
    void send(std::string_view bytes);
    int count() const { return static_cast<int>(dests_.size()); }
    // Whether destination i's socket may send to a broadcast address (SO_BROADCAST).
    bool broadcastEnabled(int i) const;
    // A destination that starts or stops failing, one line each time.
    std::function<void(const QString& line)> onEvent;

private:
    struct Dest {
        Endpoint to;
        std::unique_ptr<QUdpSocket> socket;
        bool failing = false;
    };
    std::vector<Dest> dests_;
};

}  // namespace share
