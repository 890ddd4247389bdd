#include "SerialPort.h"

#include <poll.h>

#include <QDir>
#include <QFileInfo>
#include <QSerialPort>

#include "Scheduler.h"

namespace comlink {

namespace {
PortProvider* g_provider = nullptr;

class QtSerialDevice : public SerialDevice {
public:
    explicit QtSerialDevice(const QString& path) { port_.setPortName(path); }

    void openOrThrow(int baud) {
        port_.setBaudRate(baud);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        if (!port_.open(QIODevice::ReadWrite))
            throw PortError(QStringLiteral("Cannot open %1: %2")
                                .arg(port_.portName(), port_.errorString())
                                .toStdString());
        // Pseudo-terminals have no modem lines; failing to clear them is harmless.
        port_.setDataTerminalReady(false);
        port_.setRequestToSend(false);
        port_.clearError();
        QObject::connect(&port_, &QSerialPort::readyRead, &port_, [this] {
            QByteArray data = port_.readAll();
            if (onBytes && !data.isEmpty()) onBytes(std::string_view(data.constData(), data.size()));
        });
        QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                         [this](QSerialPort::SerialPortError e) { onError(e); });
    }

    void write(std::string_view bytes) override {
        port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        // Hand the bytes to the driver now: a caller may block the loop or close
        // the port right after writing (Disconnect does both).
        port_.flush();
    }
    void setBaudRate(int baud) override { port_.setBaudRate(baud); }

private:
    // A hung-up terminal reads 0 bytes and stays readable, and QSerialPort
    // reports that only as a read error and keeps listening: without this the
    // loop spins on it for ever. A resource error, or any other error while
    // the descriptor shows a hang-up, means the device is gone.
    void onError(QSerialPort::SerialPortError e) {
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError || lost_) return;
        if (e != QSerialPort::ResourceError && !HungUp(port_.handle())) {
            port_.clearError();
            return;
        }
        lost_ = true;
        if (onLost) onLost(port_.errorString().toStdString());
    }

    static bool HungUp(int fd) {
        if (fd < 0) return true;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) < 0) return false;
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    QSerialPort port_;
    bool lost_ = false;
};

QString FixedTableDevice(int number) {
    if (number >= 1 && number <= 32) return QStringLiteral("/dev/ttyUSB%1").arg(number - 1);
    if (number >= 33 && number <= 64) return QStringLiteral("/dev/ttyACM%1").arg(number - 33);
    if (number >= 65 && number <= 96) return QStringLiteral("/dev/ttyS%1").arg(number - 65);
    return {};
}
}  // namespace

PortProvider& CurrentPortProvider() {
    if (!g_provider) throw PortError("no port provider installed");
    return *g_provider;
}

void SetCurrentPortProvider(PortProvider* p) { g_provider = p; }

// Absolute at once: QSerialPort takes a name without a leading "/" as a name
// under /dev, so "ports/COM3" would never be found.
QtPortProvider::QtPortProvider(QString overrideDir)
    : overrideDir_(overrideDir.isEmpty() ? QString() : QDir(overrideDir).absolutePath()) {}

QString QtPortProvider::deviceName(int number) const {
    if (!overrideDir_.isEmpty()) {
        QString entry = QDir(overrideDir_).filePath(QStringLiteral("COM%1").arg(number));
        QFileInfo info(entry);
        if (info.isSymLink()) return info.symLinkTarget();
        return entry;
    }
    return FixedTableDevice(number);
}

std::unique_ptr<SerialDevice> QtPortProvider::open(int number, int baud) {
    QString path = overrideDir_.isEmpty()
                       ? FixedTableDevice(number)
                       : QDir(overrideDir_).filePath(QStringLiteral("COM%1").arg(number));
    if (path.isEmpty() || !QFileInfo::exists(path))
        throw PortError(QStringLiteral("COM%1 does not exist").arg(number).toStdString());
    return OpenSerialDevice(path, baud);
}

std::unique_ptr<SerialDevice> OpenSerialDevice(const QString& path, int baud) {
    if (!QFileInfo::exists(path))
        throw PortError(QStringLiteral("%1 does not exist").arg(path).toStdString());
    auto device = std::make_unique<QtSerialDevice>(path);
    device->openOrThrow(baud);
    return device;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::setPortNumber(int n) {
    if (isActive()) throw PortError("the port number can only change while the port is closed");
    number_ = n;
}

void SerialPort::setBaudRate(int baud) {
    baud_ = baud;
    if (device_) device_->setBaudRate(baud);
}

QString SerialPort::deviceName() const { return CurrentPortProvider().deviceName(number_); }

void SerialPort::open() {
    if (device_) return;
    auto device = CurrentPortProvider().open(number_, baud_);
    device->onBytes = [this](std::string_view bytes) {
        if (onBytes) onBytes(bytes);
    };
    const unsigned count = ++openCount_;
    std::weak_ptr<int> alive = alive_;
    device->onLost = [this, alive, count](const std::string& reason) {
        // Not from inside the device's own event: the device is destroyed here.
        rt::CurrentScheduler().post([this, alive, count, reason] {
            if (alive.expired() || count != openCount_ || !device_) return;
            lostReason_ = reason;
            device_.reset();
            if (onLost) onLost();
        });
    };
    device_ = std::move(device);
}

void SerialPort::close() { device_.reset(); }

void SerialPort::writeText(std::string_view bytes) {
    if (device_) device_->write(bytes);
}

}  // namespace comlink
