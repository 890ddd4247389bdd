/*
 * Parses listen and destination endpoints from "[ADDRESS:]PORT" and "HOST:PORT" text, then sends
 * one byte stream to many receivers: SentenceServer to TCP clients, DatagramSender to UDP
 * destinations. SentenceServer gathers the bytes given to send in pending_ and writes them once
 * per client, either when the single-shot timer fires after kGatherMs or at once when a quarter of
 * kClientQueueBytes has gathered. A client whose queued bytes plus the batch would exceed
 * kClientQueueBytes is removed instead of buffered further. Joins, leaves and drops are reported
 * as text through onEvent, and bytes clients send are reported through onReceived.
 */
#include "Share.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace share {

namespace {

// Accepted sockets unbuffered: a write goes straight to the kernel, and only
// what does not fit there waits in the socket's queue (bytesToWrite).
class DirectServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr fd) override {
        auto* s = new QTcpSocket(this);
        // If the descriptor cannot be wrapped, no socket owns it, so it is closed here by hand;
        // otherwise the connection would stay open with nobody reading it.
        if (!s->setSocketDescriptor(fd, QAbstractSocket::ConnectedState,
                                    QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            delete s;
            ::close(static_cast<int>(fd));
            return;
        }
        addPendingConnection(s);
    }
};

// Takes only decimal numbers from lowest to 65535 and writes port only on success; "70000" or
// "http" gives false with port untouched. Listening allows 0, destinations start at 1.
bool ParsePort(const QString& text, quint16& port, int lowest = 1) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < lowest || n > 65535) return false;
    port = static_cast<quint16>(n);
    return true;
}

// "ADDR:PORT" or "[V6]:PORT" split in two; false when there is no port part.
// An IPv6 address without brackets is refused: its last group would pass for the port.
bool SplitHostPort(const QString& text, QString& host, QString& port, QString* error) {
    // "[::1]:80" gives host "::1" and port "80"; a bracket without "]:" after it counts as having
    // no port part.
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1String("]:"));
        if (close < 0) return false;
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
        return true;
    }
    // The last colon splits, so "host:" yields an empty port, which ParsePort then refuses.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return false;
    host = text.left(colon);
    port = text.mid(colon + 1);
    if (host.contains(QLatin1Char(':'))) {
        if (error)
            *error = QStringLiteral("%1: an IPv6 address goes in brackets, as [::1]:%2")
                         .arg(text, port);
        return false;
    }
    return true;
}

// Returns the text as well, so a caller could use it in an expression; the callers here ignore it.
QString Fail(QString* error, const QString& text) {
    if (error) *error = text;
    return text;
}

// An IPv4 client of a dual-stack server as people write it.
QString PeerName(const QTcpSocket& s) {
    QHostAddress a = s.peerAddress();
    bool v4 = false;
    const quint32 ip4 = a.toIPv4Address(&v4);
    if (v4) a = QHostAddress(ip4);
    return Endpoint{a, s.peerPort()}.text();
}

QString Clients(int n) {
    return n == 1 ? QStringLiteral("1 client") : QStringLiteral("%1 clients").arg(n);
}

}  // namespace

QString Endpoint::text() const {
    // Any-address endpoints print only the port, since there is no single address to show.
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
        address == QHostAddress::AnyIPv6)
        return QStringLiteral("port %1").arg(port);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

std::optional<Endpoint> ParseListen(const QString& text, QString* error) {
    Endpoint e;
    // Starting port as the whole text lets a bare "8080" skip splitting, with host empty and the
    // address left at Endpoint's default.
    QString host, port = text;
    QString why;
    if (text.contains(QLatin1Char(':')) && !SplitHostPort(text, host, port, &why)) {
        // An empty reason means SplitHostPort found no port part, as for "[::1]", so the general
        // format message is given.
        Fail(error, why.isEmpty() ? QStringLiteral("%1 is not [ADDRESS:]PORT").arg(text) : why);
        return std::nullopt;
    }
    if (!ParsePort(port, e.port, 0)) {
        Fail(error, QStringLiteral("%1: the port must be a number from 0 to 65535").arg(text));
        return std::nullopt;
    }
    if (!host.isEmpty() && !e.address.setAddress(host)) {
        Fail(error, QStringLiteral("%1: %2 is not an IP address").arg(text, host));
        return std::nullopt;
    }
    return e;
}

std::optional<Endpoint> ParseDestination(const QString& text, QString* error) {
    Endpoint e;
    QString host, port, why;
    // An empty host is refused, so ":80" is not a destination.
    if (!SplitHostPort(text, host, port, &why) || host.isEmpty()) {
        Fail(error, why.isEmpty() ? QStringLiteral("%1 is not HOST:PORT").arg(text) : why);
        return std::nullopt;
    }
    if (!ParsePort(port, e.port)) {
        Fail(error, QStringLiteral("%1: the port must be a number from 1 to 65535").arg(text));
        return std::nullopt;
    }
    // Literal addresses need no lookup; a name is resolved with QHostInfo::fromName, which blocks
    // until it finishes, and its first address is used.
    if (e.address.setAddress(host)) return e;
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        Fail(error, QStringLiteral("%1: cannot find the host %2").arg(text, host));
        return std::nullopt;
    }
    e.address = info.addresses().first();
    return e;
}

bool IsBroadcast(const QHostAddress& address) {
    // Matches the limited broadcast address or the directed broadcast address of any local
    // interface.
    if (address == QHostAddress(QHostAddress::Broadcast)) return true;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (!e.broadcast().isNull() && e.broadcast() == address) return true;
    return false;
}

SentenceServer::SentenceServer(QObject* parent) : QObject(parent), server_(new DirectServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kGatherMs);
    connect(&flushTimer_, &QTimer::timeout, this, [this] { flush(); });
}

SentenceServer::~SentenceServer() {
    onEvent = nullptr;  // a client dropped on the way out is not news
    close();
}

bool SentenceServer::listen(const Endpoint& at, QString* error) {
    if (server_->listen(at.address, at.port)) return true;
    const QString where = at.text();
    switch (server_->serverError()) {
        case QAbstractSocket::AddressInUseError:
            Fail(error, QStringLiteral("cannot listen on %1: the port is already in use "
                                       "(another program listens on it)")
                            .arg(where));
            break;
        case QAbstractSocket::SocketAccessError:
            Fail(error, QStringLiteral("cannot listen on %1: permission denied (ports below "
                                       "1024 need root)")
                            .arg(where));
            break;
        case QAbstractSocket::SocketAddressNotAvailableError:
            Fail(error, QStringLiteral("cannot listen on %1: no network interface of this "
                                       "machine has the address %2")
                            .arg(where, at.address.toString()));
            break;
        default:
            Fail(error, QStringLiteral("cannot listen on %1: %2").arg(where, server_->errorString()));
    }
    return false;
}

void SentenceServer::close() {
    // Stops accepting first, so no client joins while the others are being closed.
    server_->close();
    // What was gathered still goes to the kernel, which delivers it after the close.
    flushTimer_.stop();
    flush();
    // The vector is cleared after the move because a moved-from vector is only valid, not
    // guaranteed empty.
    auto all = std::move(clients_);
    clients_.clear();
    for (Client& c : all) {
        // Disconnecting before abort keeps the signals abort raises from reaching remove and
        // reporting each client as having left.
        c.socket->disconnect(this);
        c.socket->flush();  // a write outside the event loop may still be in Qt's buffer
        c.socket->abort();
        c.socket->deleteLater();
    }
}

quint16 SentenceServer::port() const {
    return server_->serverPort();
}

void SentenceServer::event(const QString& line) {
    if (onEvent) onEvent(line);
}

void SentenceServer::accept() {
    // Loops because one newConnection signal can stand for several pending connections.
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        s->setParent(this);
        // Keeps the kernel's share of a stalled client's backlog small too.
        s->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(kClientQueueBytes));
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clients_.push_back({s, PeerName(*s)});
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            const QByteArray in = s->readAll();
            if (onReceived && !in.isEmpty())
                onReceived(std::string_view(in.constData(), static_cast<std::size_t>(in.size())));
        });
        connect(s, &QTcpSocket::disconnected, this, [this, s] { remove(s, QStringLiteral("left")); });
        // A remote close is skipped here because the disconnected signal already removes that
        // client as "left".
        connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                remove(s, QStringLiteral("left (%1)").arg(s->errorString()));
        });
        // The count is taken after push_back, so it includes the client that just joined.
        event(QStringLiteral("client %1 joined (%2)").arg(clients_.back().name, Clients(clientCount())));
    }
}

void SentenceServer::remove(QTcpSocket* socket, const QString& why) {
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [socket](const Client& c) { return c.socket == socket; });
    // A socket that is no longer listed is ignored, so a second signal for an already removed
    // client does nothing.
    if (it == clients_.end()) return;
    const QString name = it->name;
    clients_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    event(QStringLiteral("client %1 %2 (%3)").arg(name, why, Clients(clientCount())));
}

void SentenceServer::send(std::string_view bytes) {
    // With no clients the bytes are dropped, not kept for clients that join later.
    if (clients_.empty()) return;
    pending_.append(bytes);
    // A burst goes out at once, in pieces well below a client's queue.
    if (pending_.size() >= std::size_t(kClientQueueBytes / 4)) {
        flushTimer_.stop();
        flush();
    } else if (!flushTimer_.isActive()) {
        flushTimer_.start();
    }
}

// One write per client for all that was gathered: with many clients, a
// write per sentence each would cost more than the rest of the program.
void SentenceServer::flush() {
    // Moved out and cleared first so the next send starts a new batch.
    const std::string bytes = std::move(pending_);
    pending_.clear();
    const auto size = static_cast<qint64>(bytes.size());
    if (size == 0) return;
    std::vector<QTcpSocket*> behind;
    for (const Client& c : clients_) {
        // Since the sockets are unbuffered, bytesToWrite holds only what the kernel refused; with
        // a limit of 262144, a client with 250000 bytes still queued and a 20000-byte batch is
        // dropped rather than given a partial batch.
        if (c.socket->bytesToWrite() + size > kClientQueueBytes) {
            behind.push_back(c.socket);
            continue;
        }
        c.socket->write(bytes.data(), size);
    }
    // Removal waits until after the loop because remove erases from clients_, which the loop is
    // walking.
    for (QTcpSocket* s : behind)
        remove(s, QStringLiteral("dropped: it fell more than %1 KiB behind")
                      .arg(kClientQueueBytes / 1024));
}

DatagramSender::DatagramSender() = default;
DatagramSender::~DatagramSender() = default;

bool DatagramSender::addDestination(const Endpoint& to, QString* error) {
    // Each destination gets its own socket, bound to any local port of the destination's address
    // family.
    auto socket = std::make_unique<QUdpSocket>();
    const bool v6 = to.address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!socket->bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) {
        Fail(error, QStringLiteral("cannot send to %1: %2").arg(to.text(), socket->errorString()));
        return false;
    }
    // Qt allows broadcast on every UDP socket; only a broadcast destination's may.
    const int on = IsBroadcast(to.address) ? 1 : 0;
    if (::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on,
                     sizeof on) != 0) {
        Fail(error, QStringLiteral("cannot send to %1: %2").arg(to.text(), std::strerror(errno)));
        return false;
    }
    dests_.push_back({to, std::move(socket)});
    return true;
}

// An index out of range and a failed getsockopt both give false, the same as broadcast being off.
bool DatagramSender::broadcastEnabled(int i) const {
    int on = 0;
    socklen_t len = sizeof on;
    if (i < 0 || i >= count() ||
        ::getsockopt(static_cast<int>(dests_[i].socket->socketDescriptor()), SOL_SOCKET,
                     SO_BROADCAST, &on, &len) != 0)
        return false;
    return on != 0;
}

void DatagramSender::send(std::string_view bytes) {
    for (Dest& d : dests_) {
        const qint64 n = d.socket->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()),
                                                 d.to.address, d.to.port);
        const bool failed = n < 0;
        // Only a change between working and failing is reported, so a lasting error gives one
        // message, not one per datagram.
        if (failed == d.failing) continue;
        d.failing = failed;
        if (onEvent)
            onEvent(failed ? QStringLiteral("UDP to %1: %2; sentences are dropped until it works")
                                 .arg(d.to.text(), d.socket->errorString())
                           : QStringLiteral("UDP to %1: sending again").arg(d.to.text()));
    }
}

}  // namespace share
