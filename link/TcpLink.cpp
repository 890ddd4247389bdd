#include "TcpLink.h"

#include <QTcpSocket>

namespace comlink {

namespace {

class TcpDevice : public SerialDevice {
public:
    TcpDevice() {
        // With socket_ as the context object, the connection dies with the socket.
        QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] {
            const QByteArray data = socket_.readAll();
            if (onBytes && !data.isEmpty())
                onBytes(std::string_view(data.constData(), data.size()));
        });
    }
    ~TcpDevice() override {
        // Closing our own end is no loss.
        QObject::disconnect(&socket_, nullptr, nullptr, nullptr);
        // abort closes the connection at once instead of waiting for a graceful shutdown.
        socket_.abort();
    }

    // Blocks the calling thread for up to timeoutMs. The loss handlers are connected only after
    // success, so a failed connect is reported by throwing, never through onLost.
    void connectOrThrow(const QString& name, const TcpAddress& at, int timeoutMs) {
        socket_.connectToHost(at.host, at.port);
        if (!socket_.waitForConnected(timeoutMs)) {
            QString reason;
            switch (socket_.error()) {
                case QAbstractSocket::ConnectionRefusedError:
                    reason =
                        QStringLiteral("the connection was refused (nothing listens on port %1)")
                            .arg(at.port);
                    break;
                case QAbstractSocket::HostNotFoundError:
                    reason = QStringLiteral("host %1 not found").arg(at.host);
                    break;
                case QAbstractSocket::SocketTimeoutError:
                case QAbstractSocket::UnknownSocketError:
                    // With the default 5000 ms the text reads "within 5 s"; with 2500 ms it reads
                    // "within 2.5 s".
                    reason = QStringLiteral("no answer from %1 within %2 s")
                                 .arg(at.host)
                                 .arg(timeoutMs / 1000.0);
                    break;
                default:
                    reason = socket_.errorString();
            }
            // This PortError has no diagnosis, so its detail() is empty.
            throw PortError(QStringLiteral("Cannot open %1: %2").arg(name, reason).toStdString());
        }
        // Sentences are small and the unit answers them: send at once.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_,
                         [this] { lose(QStringLiteral("the connection was closed")); });
        // A closing peer may raise both disconnected and this error; the flag in lose keeps it to
        // one report.
        QObject::connect(&socket_, &QTcpSocket::errorOccurred, &socket_,
                         [this](QAbstractSocket::SocketError e) {
                             if (e == QAbstractSocket::RemoteHostClosedError)
                                 lose(QStringLiteral("the connection was closed"));
                             else
                                 lose(socket_.errorString());
                         });
    }

    void write(std::string_view bytes) override {
        // Once the connection is lost, writes are dropped.
        if (lost_) return;
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        // As for a serial port: the caller may block the loop or close right after.
        socket_.flush();
    }
    void setBaudRate(int) override {}

private:
    void lose(const QString& reason) {
        if (lost_) return;
        lost_ = true;
        if (onLost) onLost(reason.toStdString());
    }

    QTcpSocket socket_;
    bool lost_ = false;
};

}  // namespace

bool IsTcpName(const QString& name) {
    return name.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive);
}

std::optional<TcpAddress> ParseTcpName(const QString& name, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<TcpAddress> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!IsTcpName(name)) return fail(QStringLiteral("%1 does not start with tcp://").arg(name));
    const QString rest = name.mid(6);
    QString host, port;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0 || rest.mid(close + 1, 1) != QLatin1String(":"))
            return fail(
                QStringLiteral("%1: write an IPv6 address as tcp://[ADDRESS]:PORT").arg(name));
        host = rest.mid(1, close - 1);
        port = rest.mid(close + 2);
    } else {
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0 || rest.indexOf(QLatin1Char(':')) != colon)
            return fail(QStringLiteral("%1: the port is missing (tcp://HOST:PORT)").arg(name));
        host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    if (host.isEmpty())
        return fail(QStringLiteral("%1: the host is missing (tcp://HOST:PORT)").arg(name));
    bool ok = false;
    // toUInt fails on an empty or non-numeric port, and the range check rejects values such as 0
    // and 70000.
    const uint p = port.toUInt(&ok);
    if (!ok || p < 1 || p > 65535)
        return fail(QStringLiteral("%1: the port must be a number from 1 to 65535").arg(name));
    return TcpAddress{host, static_cast<quint16>(p)};
}

std::unique_ptr<SerialDevice> OpenTcpDevice(const QString& name, int timeoutMs) {
    QString error;
    const auto at = ParseTcpName(name, &error);
    // A bad name fails here, before any socket is created.
    if (!at) throw PortError(QStringLiteral("Cannot open %1").arg(error).toStdString());
    auto device = std::make_unique<TcpDevice>();
    device->connectOrThrow(name, *at, timeoutMs);
    return device;
}

}  // namespace comlink
