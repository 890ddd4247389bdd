/*
 * Serves a Transponder either on a pseudo-terminal it creates or on an existing serial device, and
 * paces both directions to the baud rate. The unit's output goes through enqueue (answers) and
 * enqueueTraffic (other stations) into two queues. pump, run at once and by a 2 ms timer, writes
 * only as many bytes as the line time since lineFreeUs_ allows. Input on a pseudo-terminal goes
 * from the notifier to onReadable and then takeReceived, which reads only the bytes the line has
 * carried and reschedules itself with receiveTimer_. When checkBaud_ is set and the tool's rate
 * differs from the unit's, bytes in both directions are garbled.
 */
#include "PtyServer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// A chunk that would push the answer queue past 64 KiB is dropped whole.
constexpr std::size_t kMaxQueued = 64 * 1024;  // a real unit drops what it cannot send
// At 38400 baud one byte takes 260.4 µs, so a slice is floor(2000/260.4) = 7 bytes, or 1823 µs.
constexpr double kReceiveSliceUs = 2000;        // line time taken in per read while busy

// Any rate not listed, 38400 included, maps to B38400.
speed_t SpeedOf(int baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B38400;
    }
}

// 0 means an unknown speed, and callers then skip the baud check.
int BaudOf(speed_t s) {
    switch (s) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

// Each byte becomes one with its top bit set, computed from the byte's value, so the receiver gets
// the right number of bytes but not the sent text.
std::string Garble(std::string_view bytes) {
    std::string out;
    for (char c : bytes)
        out += static_cast<char>(0x80 | ((static_cast<unsigned char>(c) * 37u) & 0x7F));
    return out;
}
}  // namespace

// The unit's three callbacks point at this object; stop clears them so the unit no longer calls
// into it. If the port vanishes, the port is closed; when it comes back, it is reopened and the
// new path is printed on stdout.
PtyServer::PtyServer(sim::Transponder& unit, QString devicePath, QString linkPath, bool checkBaud)
    : unit_(unit),
      devicePath_(std::move(devicePath)),
      linkPath_(std::move(linkPath)),
      checkBaud_(checkBaud) {
    pumpTimer_.setTimerType(Qt::PreciseTimer);
    pumpTimer_.setInterval(2);
    connect(&pumpTimer_, &QTimer::timeout, this, [this] { pump(); });
    receiveTimer_.setTimerType(Qt::PreciseTimer);
    receiveTimer_.setSingleShot(true);
    connect(&receiveTimer_, &QTimer::timeout, this, [this] { takeReceived(); });
    // All line times (lineFreeUs_, receiveFreeUs_) are microseconds on this clock, counted from
    // construction.
    clock_.start();
    unit_.onOutput = [this](std::string_view bytes, int baud) { enqueue(bytes, baud); };
    unit_.onTraffic = [this](std::string_view bytes, int baud) { enqueueTraffic(bytes, baud); };
    unit_.onPresenceChanged = [this](bool present) {
        if (!present) {
            std::fprintf(stderr, "tovrin-sim: port vanished\n");
            closePort();
            return;
        }
        QString error;
        if (openPort(&error)) {
            std::printf("%s\n", qPrintable(path_));
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "tovrin-sim: %s\n", qPrintable(error));
        }
    };
}

PtyServer::~PtyServer() {
    stop();
}

bool PtyServer::start(QString* error) {
    return openPort(error);
}

void PtyServer::stop() {
    closePort();
    unit_.onOutput = nullptr;
    unit_.onTraffic = nullptr;
    unit_.onPresenceChanged = nullptr;
}

// Without a device path it creates a pseudo-terminal and keeps the slave side open itself, so
// clientBaud can read the speed the tool sets on that terminal. The slave starts raw at 38400.
bool PtyServer::openPort(QString* error) {
    if (devicePath_.isEmpty()) {
        int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
            if (m >= 0) ::close(m);
            *error =
                QStringLiteral("cannot create a pseudo-terminal: %1").arg(std::strerror(errno));
            return false;
        }
        path_ = QString::fromLocal8Bit(ptsname(m));
        int s = ::open(ptsname(m), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (s < 0) {
            ::close(m);
            *error = QStringLiteral("cannot open %1: %2").arg(path_, std::strerror(errno));
            return false;
        }
        termios t{};
        tcgetattr(s, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B38400);
        cfsetospeed(&t, B38400);
        tcsetattr(s, TCSANOW, &t);
        fd_ = m;
        slaveFd_ = s;
    } else {
        int d = ::open(devicePath_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (d < 0) {
            *error = QStringLiteral("cannot open %1: %2").arg(devicePath_, std::strerror(errno));
            return false;
        }
        // A plain file or /dev/null would read as always ready: a busy loop.
        if (!::isatty(d)) {
            ::close(d);
            *error = QStringLiteral("cannot serve on %1: it is not a serial device (not a terminal)")
                         .arg(devicePath_);
            return false;
        }
        path_ = devicePath_;
        fd_ = d;
        // Resetting deviceBaud_ makes applyBaud set the terminal even when the rate matches the
        // one before.
        deviceBaud_ = 0;
        applyBaud(unit_.baudRate());
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
    if (!linkPath_.isEmpty()) {
        QFileInfo info(linkPath_);
        QDir().mkpath(info.absolutePath());
        // Only an existing symlink is replaced. Any other file at that path makes QFile::link
        // fail, and the port is closed again.
        if (info.isSymLink()) QFile::remove(linkPath_);
        if (!QFile::link(path_, linkPath_)) {
            *error = QStringLiteral("cannot create the link %1").arg(linkPath_);
            closePort();
            return false;
        }
    }
    return true;
}

// deleteLater rather than delete, because this can run from inside the notifier's own signal
// (onReadable → unit → presence change). All queued output, including a partly sent chunk, is
// dropped.
void PtyServer::closePort() {
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (slaveFd_ >= 0) ::close(slaveFd_);
    if (fd_ >= 0) ::close(fd_);
    slaveFd_ = fd_ = -1;
    queue_.clear();
    queued_ = 0;
    traffic_.clear();
    trafficQueued_ = 0;
    current_ = nullptr;
    pumpTimer_.stop();
    receiveTimer_.stop();
    if (!linkPath_.isEmpty() && QFileInfo(linkPath_).isSymLink()) QFile::remove(linkPath_);
}

// 0 on a real device (there is no slave fd) or for an unlisted speed. The tool's output speed is
// read.
int PtyServer::clientBaud() const {
    if (slaveFd_ < 0) return 0;
    termios t{};
    if (tcgetattr(slaveFd_, &t) != 0) return 0;
    return BaudOf(cfgetospeed(&t));
}

// Acts only on a real device and only when the rate changes. It sets raw 8N1 with no hardware flow
// control, and CLOCAL makes the port ignore the modem lines.
void PtyServer::applyBaud(int baud) {
    if (devicePath_.isEmpty() || fd_ < 0 || baud == deviceBaud_) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    cfsetispeed(&t, SpeedOf(baud));
    cfsetospeed(&t, SpeedOf(baud));
    tcsetattr(fd_, TCSANOW, &t);
    deviceBaud_ = baud;
}

double PtyServer::nowUs() const {
    return static_cast<double>(clock_.nsecsElapsed()) / 1000.0;
}

// The device is switched first, so bytes arriving after the unit changed rate are read at the new
// rate.
void PtyServer::receiveBytes(std::string_view data) {
    applyBaud(unit_.baudRate());
    int client = clientBaud();
    if (checkBaud_ && client != 0 && client != unit_.baudRate())
        unit_.receive(Garble(data));
    else
        unit_.receive(data);
}

// Reads until read returns 0 or fails (EAGAIN when empty, since the fd is non-blocking). fd_ is
// checked on each pass because receive can close the port.
void PtyServer::onReadable() {
    if (!devicePath_.isEmpty()) {
        // A real port delivers at its own pace.
        char buf[4096];
        while (fd_ >= 0) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            receiveBytes(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        return;
    }
    // The line was idle: the first waiting byte starts arriving now.
    receiveFreeUs_ = std::max(receiveFreeUs_, nowUs());
    takeReceived();
}

// Takes from the pseudo-terminal only the bytes the line has carried by now
// (10 bits each at the sender's rate); the rest stay there, and once the
// kernel's buffer is full the other side's writes block or fail as on a
// real port.
void PtyServer::takeReceived() {
    if (fd_ < 0 || !notifier_) return;
    int baud = clientBaud();
    if (baud == 0) baud = unit_.baudRate();
    const double perByte = 10e6 / baud;
    auto waiting = [this] {
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? std::max(n, 0) : 0;
    };
    std::size_t avail = static_cast<std::size_t>(waiting());
    const double now = nowUs();
    // With receiveFreeUs_ 1000 µs in the past at 38400, (1000+1)/260.4 allows 3 bytes. The extra 1
    // µs absorbs rounding.
    auto allowed = static_cast<std::size_t>(std::max(0.0, (now - receiveFreeUs_ + 1.0) / perByte));
    if (avail > 0 && allowed > 0) {
        char buf[4096];
        std::size_t want = std::min({avail, allowed, sizeof buf});
        ssize_t n = ::read(fd_, buf, want);
        if (n > 0) {
            // The time advances by the bytes actually read, not to now, so the remaining line time
            // carries over exactly.
            receiveFreeUs_ += static_cast<double>(n) * perByte;
            receiveBytes(std::string_view(buf, static_cast<std::size_t>(n)));
            // receive may have closed the port, for example when the unit vanished.
            if (fd_ < 0 || !notifier_) return;  // the unit vanished meanwhile
        }
        avail = static_cast<std::size_t>(waiting());
    }
    if (avail == 0) {
        receiveTimer_.stop();
        notifier_->setEnabled(true);
        return;
    }
    // More is waiting: take the next slice once the line has carried it.
    notifier_->setEnabled(false);
    // The wait is the smaller of all waiting bytes and one slice, and is never less than one byte.
    // With 100 bytes waiting at 38400 that is 1823 µs past receiveFreeUs_, rounded up to whole
    // milliseconds.
    const double slice = std::max(perByte, std::floor(kReceiveSliceUs / perByte) * perByte);
    const double dueUs = receiveFreeUs_ + std::min(static_cast<double>(avail) * perByte, slice);
    receiveTimer_.start(static_cast<int>(std::max(0.0, std::ceil((dueUs - now) / 1000.0))));
}

// When both queues are empty the line has been idle, so its free time restarts at now instead of
// letting past idle time send a burst.
void PtyServer::startLine() {
    if (queue_.empty() && traffic_.empty()) {
        const double now = nowUs();
        if (lineFreeUs_ < now) lineFreeUs_ = now;
    }
}

void PtyServer::enqueue(std::string_view bytes, int baud) {
    if (fd_ < 0) return;
    if (queued_ + bytes.size() > kMaxQueued) return;
    startLine();
    queue_.push_back({std::string(bytes), baud});
    queued_ += bytes.size();
    if (!pumpTimer_.isActive()) pumpTimer_.start();
    pump();
}

void PtyServer::enqueueTraffic(std::string_view bytes, int baud) {
    if (fd_ < 0) return;
    // One second of line time: 10 bits a byte.
    const std::size_t limit = static_cast<std::size_t>(baud / 10);
    if (trafficQueued_ + bytes.size() > limit) return;  // the unit's output is full
    startLine();
    traffic_.push_back({std::string(bytes), baud});
    trafficQueued_ += bytes.size();
    if (!pumpTimer_.isActive()) pumpTimer_.start();
    pump();
}

void PtyServer::pump() {
    const double now = nowUs();
    while (fd_ >= 0) {
        std::deque<Chunk>* q = current_;
        // current_ keeps a partly sent chunk going until it ends, so an answer never splits a
        // traffic sentence and the reverse. Between whole chunks, answers go before traffic.
        if (!q) q = !queue_.empty() ? &queue_ : !traffic_.empty() ? &traffic_ : nullptr;
        if (!q) break;
        Chunk& c = q->front();
        double perByte = 10e6 / c.baud;
        // Stops until at least one byte's time has passed.
        if (lineFreeUs_ + perByte > now + 1.0) break;
        auto allowed = static_cast<std::size_t>((now - lineFreeUs_) / perByte);
        std::size_t n = std::min(allowed, c.bytes.size());
        if (n == 0) break;
        // A real device follows each chunk's rate before the write, so boot-loader text at 115200
        // goes out at that rate.
        applyBaud(c.baud);
        int client = clientBaud();
        std::string out = (checkBaud_ && client != 0 && client != c.baud)
                              ? Garble(std::string_view(c.bytes).substr(0, n))
                              : c.bytes.substr(0, n);
        ssize_t w = ::write(fd_, out.data(), out.size());
        // A full pseudo-terminal means nobody reads the other end. The tool's unread input is
        // flushed and the write is tried once more.
        if (w < 0 && errno == EAGAIN && slaveFd_ >= 0) {
            // Nobody reads the other end: what the line carried is lost, as on a real port.
            tcflush(slaveFd_, TCIFLUSH);
            w = ::write(fd_, out.data(), out.size());
        }
        lineFreeUs_ += static_cast<double>(n) * perByte;
        // onLine gets the bytes as the unit sent them, before any garbling.
        if (onLine) onLine(std::string_view(c.bytes).substr(0, n));
        c.bytes.erase(0, n);
        (q == &queue_ ? queued_ : trafficQueued_) -= n;
        if (c.bytes.empty()) {
            q->pop_front();
            current_ = nullptr;
        } else {
            current_ = q;
        }
    }
    // Once both queues are empty the timer stops, and the unit is told the line is idle, which it
    // uses to drive flood traffic.
    if (queue_.empty() && traffic_.empty()) {
        pumpTimer_.stop();
        unit_.lineIdle();
    }
}
