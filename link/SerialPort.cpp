/*
 * Opens numbered ports through one process-wide provider and wraps each open device for the
 * SerialPort that owns it. QtPortProvider maps a number to the entry COMn of an override directory
 * or to a fixed table of Linux tty names; numbers from kFirstNetworkNumber on stand for TCP units
 * kept in a list. DevicePortProvider maps every number to the one path it was given. A serial
 * device is checked for other holders, set to 8N1 and opened by its resolved device, then made
 * exclusive, and it reports its loss through onLost. SerialPort::open installs the callbacks and
 * posts each loss to the scheduler, where openCount_ and alive_ drop reports that are stale.
 */
#include "SerialPort.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <QDir>
#include <cerrno>
#include <cstring>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

#include "Scheduler.h"
#include "TcpLink.h"

namespace comlink {

namespace {
// Installed by SetCurrentPortProvider and not owned here; CurrentPortProvider throws while it is
// null.
PortProvider* g_provider = nullptr;

class QtSerialDevice : public SerialDevice {
public:
    // Opened by the device it leads to, so that the serial library's lock file
    // is the device's whatever name reached it; messages keep the name given.
    explicit QtSerialDevice(const QString& path) : given_(path) {
        port_.setPortName(ResolvedDevice(path));
    }

    void openOrThrow(int baud) {
        // A program that holds the device open without a lock file (a terminal
        // program, `cat`) or locked it under another name would share it silently.
        const std::vector<PortHolder> holders = PortHolders(given_);
        // The message uses the system's own text for EBUSY, so a port that is held reads like one
        // the system refused as busy.
        if (!holders.empty())
            throw PortError(QStringLiteral("Cannot open %1: %2")
                                .arg(given_, QString::fromLocal8Bit(std::strerror(EBUSY)))
                                .toStdString(),
                            BusyDiagnosis(given_, holders));
        port_.setBaudRate(baud);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        // The diagnosis gets the library's error text, and whether the error was a permission
        // error, as its deniedOrLocked flag.
        if (!port_.open(QIODevice::ReadWrite)) {
            const QString reason = port_.errorString();
            const OpenDiagnosis d = DiagnoseOpenFailure(
                given_, reason, port_.error() == QSerialPort::PermissionError);
            throw PortError(QStringLiteral("Cannot open %1: %2").arg(given_, reason).toStdString(), d);
        }
        // Nobody else (root aside) opens it while it is ours.
        ::ioctl(port_.handle(), TIOCEXCL);
        // Pseudo-terminals have no modem lines; failing to clear them is harmless.
        port_.setDataTerminalReady(false);
        port_.setRequestToSend(false);
        port_.clearError();
        // Connected only after a successful open. With port_ as the context object, both
        // connections go away with port_, so a destroyed device never calls back into `this`.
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
        // clearError itself raises NoError and a timeout is no loss; lost_ makes onLost fire at
        // most once per device.
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError || lost_) return;
        // An error on a descriptor that is still live is cleared and ignored, so the port keeps
        // running.
        if (e != QSerialPort::ResourceError && !HungUp(port_.handle())) {
            port_.clearError();
            return;
        }
        lost_ = true;
        if (onLost) onLost(port_.errorString().toStdString());
    }

    // The poll has a timeout of 0, so it never blocks. A negative descriptor counts as hung up,
    // while a failing poll counts as not hung up; a closed descriptor shows POLLNVAL and so counts
    // as hung up.
    static bool HungUp(int fd) {
        if (fd < 0) return true;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) < 0) return false;
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    QString given_;
    QSerialPort port_;
    bool lost_ = false;
};

// The table is COM1 → /dev/ttyUSB0, COM40 → /dev/ttyACM7 (40 − 33) and COM70 → /dev/ttyS5. A
// number outside 1..96 gives an empty name, which open treats as a missing port.
QString FixedTableDevice(int number) {
    if (number >= 1 && number <= 32) return QStringLiteral("/dev/ttyUSB%1").arg(number - 1);
    if (number >= 33 && number <= 64) return QStringLiteral("/dev/ttyACM%1").arg(number - 33);
    if (number >= 65 && number <= 96) return QStringLiteral("/dev/ttyS%1").arg(number - 65);
    return {};
}

// Devices are resolved here so that describe and findAdapter can compare them with the resolved
// path of a numbered entry.
std::vector<PortInfo> QtSystemPorts() {
    std::vector<PortInfo> out;
    for (const QSerialPortInfo& p : QSerialPortInfo::availablePorts())
        out.push_back({ResolvedDevice(p.systemLocation()), p.description(), p.manufacturer(),
                       p.serialNumber(), false});
    return out;
}
}  // namespace

PortProvider& CurrentPortProvider() {
    if (!g_provider) throw PortError("no port provider installed");
    return *g_provider;
}

// Passing nullptr uninstalls the provider; the caller keeps ownership.
void SetCurrentPortProvider(PortProvider* p) { g_provider = p; }

// Absolute at once: QSerialPort takes a name without a leading "/" as a name
// under /dev, so "ports/COM3" would never be found.
QtPortProvider::QtPortProvider(QString overrideDir)
    : overrideDir_(overrideDir.isEmpty() ? QString() : QDir(overrideDir).absolutePath()) {}

// With an override directory every number yields a path, whether or not the entry exists: 3 →
// "<dir>/COM3".
QString QtPortProvider::pathOf(int number) const {
    if (!overrideDir_.isEmpty())
        return QDir(overrideDir_).filePath(QStringLiteral("COM%1").arg(number));
    return FixedTableDevice(number);
}

// The name is compared exactly, so it is case-sensitive. A repeated name returns its existing
// number; the first unit gets 256 and the next 257.
int QtPortProvider::addNetworkUnit(const QString& name) {
    QString error;
    if (!ParseTcpName(name, &error))
        throw PortError(QStringLiteral("Cannot open %1").arg(error).toStdString());
    for (std::size_t i = 0; i < network_.size(); ++i)
        if (network_[i] == name) return kFirstNetworkNumber + static_cast<int>(i);
    network_.push_back(name);
    return kFirstNetworkNumber + static_cast<int>(network_.size()) - 1;
}

std::vector<int> QtPortProvider::networkUnits() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < network_.size(); ++i)
        out.push_back(kFirstNetworkNumber + static_cast<int>(i));
    return out;
}

// A network number past the list gives an empty name. In an override directory, a link gives the
// target it names and any other entry is returned as it stands, even when it is missing.
QString QtPortProvider::deviceName(int number) const {
    if (IsNetworkNumber(number)) {
        const std::size_t i = static_cast<std::size_t>(number - kFirstNetworkNumber);
        return i < network_.size() ? network_[i] : QString();
    }
    if (!overrideDir_.isEmpty()) {
        QString entry = pathOf(number);
        QFileInfo info(entry);
        if (info.isSymLink()) return info.symLinkTarget();
        return entry;
    }
    return FixedTableDevice(number);
}

// A network unit or an unknown number keeps only the device. A listed port matches on the resolved
// device, and when several match the last one wins. A missing Tovrin link has an empty canonical
// path, so isTovrin stays false.
PortInfo QtPortProvider::describe(int number) const {
    PortInfo info;
    info.device = deviceName(number);
    if (info.device.isEmpty() || IsNetworkNumber(number)) return info;
    const QString device = ResolvedDevice(pathOf(number));
    const auto listed = systemPorts_ ? systemPorts_() : QtSystemPorts();
    for (const PortInfo& p : listed)
        if (p.device == device) {
            info.description = p.description;
            info.manufacturer = p.manufacturer;
            info.serialNumber = p.serialNumber;
        }
    const QString tovrin = QFileInfo(tovrinLink_).canonicalFilePath();
    info.isTovrin = !tovrin.isEmpty() && tovrin == device;
    return info;
}

// Returns the lowest number from 1 to 255 whose existing entry resolves to `device`, or 0 when
// none does; each call may check up to 255 paths.
int QtPortProvider::numberOf(const QString& device) const {
    for (int n = 1; n <= 255; ++n) {
        const QString path = pathOf(n);
        if (!path.isEmpty() && QFileInfo::exists(path) && ResolvedDevice(path) == device) return n;
    }
    return 0;
}

// The Tovrin link is tried first. After that an adapter must match both serial number and
// description, so an adapter without a serial number is found only through the link.
int QtPortProvider::findAdapter(const PortInfo& was) const {
    if (was.isTovrin) {
        const QString tovrin = QFileInfo(tovrinLink_).canonicalFilePath();
        if (!tovrin.isEmpty())
            if (int n = numberOf(tovrin)) return n;
    }
    if (!was.serialNumber.isEmpty()) {
        const auto listed = systemPorts_ ? systemPorts_() : QtSystemPorts();
        for (const PortInfo& p : listed)
            if (p.serialNumber == was.serialNumber && p.description == was.description)
                if (int n = numberOf(p.device)) return n;
    }
    return 0;
}

QString QtPortProvider::noPortsHint() const {
    if (!overrideDir_.isEmpty())
        return QStringLiteral("%1 holds no port entries (COM1 to COM255).").arg(overrideDir_);
    return QStringLiteral(
        "No serial device found (/dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*). Plug the Tovrin in, "
        "turn it on and open the port list again.");
}

// A network unit connects with the default TCP timeout.
std::unique_ptr<SerialDevice> QtPortProvider::open(int number, int baud) {
    if (IsNetworkNumber(number)) {
        const QString name = deviceName(number);
        if (name.isEmpty())
            throw PortError(QStringLiteral("no network unit %1").arg(number).toStdString());
        return OpenTcpDevice(name);
    }
    const QString path = pathOf(number);
    // When the number has no path, the diagnosis has no device, so PortError::detail stays empty
    // and only the message naming COMn is shown.
    if (path.isEmpty() || !QFileInfo::exists(path))
        throw PortError(QStringLiteral("COM%1 does not exist").arg(number).toStdString(),
                        path.isEmpty() ? OpenDiagnosis{OpenFailure::Missing, {}, {}, {}}
                                       : DiagnoseOpenFailure(path, {}, false));
    return OpenSerialDevice(path, baud);
}

// The existence check is repeated here because DevicePortProvider calls this function directly. If
// openOrThrow throws, unique_ptr destroys the half-made device.
std::unique_ptr<SerialDevice> OpenSerialDevice(const QString& path, int baud) {
    if (!QFileInfo::exists(path))
        throw PortError(QStringLiteral("%1 does not exist").arg(path).toStdString(),
                        DiagnoseOpenFailure(path, {}, false));
    auto device = std::make_unique<QtSerialDevice>(path);
    device->openOrThrow(baud);
    return device;
}

DevicePortProvider::DevicePortProvider(QString path) : path_(std::move(path)) {}

// The number is ignored: every number opens the same path.
std::unique_ptr<SerialDevice> DevicePortProvider::open(int, int baud) {
    if (IsTcpName(path_)) return OpenTcpDevice(path_);
    return OpenSerialDevice(path_, baud);
}

QString DevicePortProvider::deviceName(int) const {
    return IsTcpName(path_) ? path_ : ResolvedDevice(path_);
}

// Destroying the device here leaves any loss report still posted to find device_ null or alive_
// expired.
SerialPort::~SerialPort() { close(); }

void SerialPort::setPortNumber(int n) {
    if (isActive()) throw PortError("the port number can only change while the port is closed");
    number_ = n;
}

// The rate is stored for the next open and is also applied at once to a device that is open.
void SerialPort::setBaudRate(int baud) {
    baud_ = baud;
    if (device_) device_->setBaudRate(baud);
}

QString SerialPort::deviceName() const { return CurrentPortProvider().deviceName(number_); }

// A second open while a device is held does nothing.
void SerialPort::open() {
    if (device_) return;
    auto device = CurrentPortProvider().open(number_, baud_);
    device->onBytes = [this](std::string_view bytes) {
        if (onBytes) onBytes(bytes);
    };
    // Each open gets a higher count, so a loss posted by an earlier device no longer matches
    // openCount_.
    const unsigned count = ++openCount_;
    // The weak pointer expires when this SerialPort is destroyed. It is checked first in the
    // posted task, before anything touches `this`.
    std::weak_ptr<int> alive = alive_;
    device->onLost = [this, alive, count](const std::string& reason) {
        // Not from inside the device's own event: the device is destroyed here.
        rt::CurrentScheduler().post([this, alive, count, reason] {
            if (alive.expired() || count != openCount_ || !device_) return;
            // lostReason_ is set before onLost runs, so the handler can read it.
            lostReason_ = reason;
            device_.reset();
            if (onLost) onLost();
        });
    };
    // Assigned last: if the provider throws, device_ stays null and the port stays closed.
    device_ = std::move(device);
}

void SerialPort::close() { device_.reset(); }

// Bytes written while the port is closed are dropped without an error.
void SerialPort::writeText(std::string_view bytes) {
    if (device_) device_->write(bytes);
}

}  // namespace comlink
