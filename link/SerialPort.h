#pragma once
// The serial component: a numbered port ("COM%d") opened through a port
// provider. The real provider maps numbers to Linux devices (or to the entries
// of an override directory); tests install one that pipes to the simulator.

#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "PortDiagnosis.h"

namespace comlink {

struct PortError : std::runtime_error {
    using std::runtime_error::runtime_error;
    PortError(const std::string& what, OpenDiagnosis why)
        : std::runtime_error(what), diagnosis(std::move(why)) {}
    // Why, for the user; no device when nothing more is known.
    OpenDiagnosis diagnosis;
    // The paragraph for a message box (empty when nothing more is known).
    QString detail() const {
        return diagnosis.device.isEmpty() ? QString() : ExplainOpenFailure(diagnosis);
    }
    // what(), then that paragraph on lines of its own, for standard error.
    QString forTerminal() const {
        QString d = detail();
        if (d.isEmpty()) return QString::fromStdString(what());
        return QString::fromStdString(what()) + QLatin1Char('\n') +
               d.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    }
};

// One open port. Received bytes reach onBytes on the UI thread.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // Queues bytes for sending; returns without waiting for them to leave.
    virtual void write(std::string_view bytes) = 0;
    virtual void setBaudRate(int baud) = 0;
    std::function<void(std::string_view)> onBytes;
    // The device went away under the tool (hang-up, unplugged, I/O error): no
    // more bytes will come. Raised once, possibly from inside the device's own
    // event; the owner closes the device later, never from within the call.
    std::function<void(const std::string& reason)> onLost;
};

class PortProvider {
public:
    virtual ~PortProvider() = default;
    // Opens port `number` (1..255) at `baud`, 8N1, no flow control, DTR and RTS off.
    // Throws PortError with a readable reason when it cannot.
    virtual std::unique_ptr<SerialDevice> open(int number, int baud) = 0;
    // The device behind the number, as a user would look for it ("/dev/ttyUSB0").
    virtual QString deviceName(int number) const = 0;
    // The device and, for a USB adapter, what it says about itself.
    virtual PortInfo describe(int number) const {
        PortInfo info;
        info.device = deviceName(number);
        return info;
    }
    // The number under which the adapter described by `was` is present now
    // (by the Tovrin's link or its serial number), or 0.
    virtual int findAdapter(const PortInfo& was) const {
        (void)was;
        return 0;
    }
    // What to tell the user when no port exists at all.
    virtual QString noPortsHint() const { return {}; }
    // Network units ("tcp://HOST:PORT") by number, listed after the serial
    // ports without being opened; deviceName gives the address.
    virtual std::vector<int> networkUnits() const { return {}; }
};

// Numbers above the serial ports' stand for network units.
constexpr int kFirstNetworkNumber = 256;
inline bool IsNetworkNumber(int number) { return number >= kFirstNetworkNumber; }

// Opens a serial device by its path (a tty or pseudo-terminal) at `baud`, 8N1,
// no flow control, DTR and RTS off, locked and opened by the device the path
// leads to, in exclusive mode. Throws PortError with the reason, naming the
// path given; also when another process holds that device, by any name.
std::unique_ptr<SerialDevice> OpenSerialDevice(const QString& path, int baud);

PortProvider& CurrentPortProvider();
void SetCurrentPortProvider(PortProvider* p);

// Real ports through QSerialPort. Without an override directory, a fixed table:
// COM1..32 = ttyUSB0..31, COM33..64 = ttyACM0..31, COM65..96 = ttyS0..31.
// With one, only its entries COM1..COM255 are ports (links to any device or pty).
class QtPortProvider : public PortProvider {
public:
    explicit QtPortProvider(QString overrideDir = {});
    std::unique_ptr<SerialDevice> open(int number, int baud) override;
    QString deviceName(int number) const override;
    PortInfo describe(int number) const override;
    int findAdapter(const PortInfo& was) const override;
    QString noPortsHint() const override;
    const QString& overrideDir() const { return overrideDir_; }
    // Adds the network unit `name` (kept once) and returns its number; throws
    // PortError when the name is not "tcp://HOST:PORT".
    int addNetworkUnit(const QString& name);
    std::vector<int> networkUnits() const override;

    // The link the Tovrin's udev rule makes to its adapter.
    void setTovrinLink(QString path) { tovrinLink_ = std::move(path); }
    // The serial devices the system lists (USB adapters with their descriptions);
    // QSerialPortInfo unless replaced.
    void setSystemPorts(std::function<std::vector<PortInfo>()> list) { systemPorts_ = std::move(list); }

private:
    QString pathOf(int number) const;
    int numberOf(const QString& device) const;
    QString overrideDir_;
    QString tovrinLink_ = QStringLiteral("/dev/tovrin");
    std::function<std::vector<PortInfo>()> systemPorts_;
    std::vector<QString> network_;  // number kFirstNetworkNumber + index
};

// Every number is the one device path the user gave (the tools' --port DEVICE),
// or the network unit "tcp://HOST:PORT" (see TcpLink.h).
class DevicePortProvider : public PortProvider {
public:
    explicit DevicePortProvider(QString path);
    std::unique_ptr<SerialDevice> open(int number, int baud) override;
    // The device the path leads to.
    QString deviceName(int number) const override;

private:
    QString path_;
};

// The tool's port: port number, baud rate, open/close/is-active, write text.
class SerialPort {
public:
    static constexpr int kDefaultBaud = 38400;

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Only while closed; throws PortError otherwise.
    void setPortNumber(int n);
    int portNumber() const { return number_; }
    void setBaudRate(int baud);
    int baudRate() const { return baud_; }
    QString deviceName() const;

    // Throws PortError when the device cannot be opened.
    void open();
    void close();
    bool isActive() const { return device_ != nullptr; }
    // Dropped silently while the port is closed.
    void writeText(std::string_view bytes);

    std::function<void(std::string_view)> onBytes;
    // The open port was lost (see SerialDevice::onLost). Runs as an event of its
    // own, once per loss, with the port already closed; a port closed or
    // reopened before then reports nothing.
    std::function<void()> onLost;
    // Why the port was last lost, for logs and messages.
    const std::string& lostReason() const { return lostReason_; }

private:
    int number_ = 1;
    int baud_ = kDefaultBaud;
    std::unique_ptr<SerialDevice> device_;
    unsigned openCount_ = 0;  // tells a stale loss report from the current device's
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::string lostReason_;
};

}  // namespace comlink
