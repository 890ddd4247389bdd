// Cost of sharing: tovrin-ctl serve fed by tovrin-sim with 5,000 stations at
// the line's limit, read by 0 and then 50 TCP clients on loopback, then 40
// reading and 10 that never read. Prints the tool's CPU use and memory for each.
// Usage: bench_share [BIN_DIR] [SECONDS_PER_PHASE]

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Keeps the Qt event loop going for ms milliseconds, so socket reads and process output are
// handled while the benchmark waits; each processEvents call is limited to 20 ms, so the wait ends
// at most about 20 ms past ms.
void Run(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// User and system time of a process, in seconds.
double CpuSeconds(qint64 pid) {
    // Returns -1 when the process's stat file cannot be opened, for example once the process has
    // exited.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = f.readAll();
    // The process name sits in parentheses and may hold spaces, so parsing starts two characters
    // after the last ')' (the ") " pair). The two times are in clock ticks, which
    // sysconf(_SC_CLK_TCK) turns into seconds.
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line; the split starts at field 3.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

// A line of /proc/PID/status in KiB ("VmRSS", "VmHWM").
long StatusKib(qint64 pid, const char* key) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // A line reads like "VmRSS:   12345 kB": the text after the colon is trimmed and its first
    // word is taken, giving 12345. A key that is not found gives -1.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(line.indexOf(':') + 1).trimmed().split(' ')[0].toLong();
    return -1;
}

// Connects a raw socket that is never read. The receive buffer is shrunk to 4096 bytes before
// connect, so the server's sends back up quickly. Returns the descriptor, which the caller must
// close, or -1 if the connect fails.
int StalledClient(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString bin = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/bin");
    // The phase length is clamped to at least 2 seconds; with no argument it is 20.
    const int seconds = argc > 2 ? std::max(2, atoi(argv[2])) : 20;
    QTemporaryDir dir;
    QProcess sim, ctl;
    sim.start(bin + "/tovrin-sim", {"--ports", dir.path(), "--com", "1", "--mmsi", "211234560",
                                    "--targets", "5000", "--flood"});
    if (!sim.waitForStarted(5000)) return std::fprintf(stderr, "no tovrin-sim in %s\n", qPrintable(bin)), 1;
    // Waits up to 100 × 50 ms = 5 s for the simulator's COM1 link to appear in the temporary
    // directory, which tovrin-ctl opens as port 1. It goes on after that even if the link is not
    // there.
    for (int i = 0; i < 100 && !QFileInfo(dir.filePath("COM1")).isSymLink(); ++i) QThread::msleep(50);
    // Listening on port 0 lets the system choose the port; the chosen number is read from the
    // tool's stderr below.
    ctl.start(bin + "/tovrin-ctl", {"--port", "1", "--ports", dir.path(), "serve", "--listen", "127.0.0.1:0"});
    if (!ctl.waitForStarted(5000)) return std::fprintf(stderr, "no tovrin-ctl in %s\n", qPrintable(bin)), 1;
    QString err;
    int port = 0;
    const QRegularExpression shared("on TCP 127\\.0\\.0\\.1:(\\d+)");
    // Polls for up to 200 × 50 ms ≈ 10 s. Stderr is collected into err because the listening line
    // can arrive in pieces.
    for (int i = 0; i < 200 && !port; ++i) {
        ctl.waitForReadyRead(50);
        err += QString::fromLocal8Bit(ctl.readAllStandardError());
        const auto m = shared.match(err);
        if (m.hasMatch()) port = m.captured(1).toInt();
    }
    if (!port) return std::fprintf(stderr, "tovrin-ctl did not listen: %s\n", qPrintable(err)), 1;
    Run(3000);  // connection sequence done, line full

    std::vector<std::unique_ptr<QTcpSocket>> readers;
    std::vector<int> stalled;
    qint64 bytesRead = 0;
    // Each reader drains everything it is sent and adds the size to the shared bytesRead. The slot
    // captures the raw pointer, and the socket itself is owned by the readers vector.
    auto addReaders = [&](int n) {
        for (int i = 0; i < n; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            QTcpSocket* raw = s.get();
            QObject::connect(raw, &QTcpSocket::readyRead, [raw, &bytesRead] { bytesRead += raw->readAll().size(); });
            s->connectToHost(QHostAddress::LocalHost, quint16(port));
            readers.push_back(std::move(s));
        }
    };
    std::printf("tovrin-ctl serve, tovrin-sim with 5000 stations and a full 38400-baud line, %d s a phase\n",
                seconds);
    std::printf("%-34s %10s %12s %10s %10s\n", "clients", "CPU %core", "client kB/s", "RSS KiB", "peak KiB");
    // Each phase gives new connections 1 s to settle, then measures the server over `seconds`. CPU
    // % is CPU time over wall time: 0.5 s of CPU in 20 s is 2.5 %. Client kB/s is the average per
    // reader.
    auto phase = [&](const char* name) {
        Run(1000);  // joins settle
        const qint64 pid = ctl.processId();
        const double cpu0 = CpuSeconds(pid);
        const qint64 read0 = bytesRead;
        QElapsedTimer t;
        t.start();
        Run(seconds * 1000);
        const double wall = t.elapsed() / 1000.0;
        std::printf("%-34s %10.2f %12.1f %10ld %10ld\n", name, (CpuSeconds(pid) - cpu0) / wall * 100,
                    readers.empty() ? 0.0 : (bytesRead - read0) / wall / 1000 / double(readers.size()),
                    StatusKib(pid, "VmRSS"), StatusKib(pid, "VmHWM"));
        std::fflush(stdout);
    };
    phase("none");
    addReaders(50);
    phase("50 reading");
    // Shrinking to 40 destroys the last 10 sockets, which closes their connections.
    readers.resize(40);
    for (int i = 0; i < 10; ++i) stalled.push_back(StalledClient(port));
    phase("40 reading, 10 stalled");
    // Repeats the same setup, so growth in memory or CPU while the stalled clients stay connected
    // shows up as a second row.
    phase("the same, later");
    err += QString::fromLocal8Bit(ctl.readAllStandardError());
    // err has kept all of the server's stderr since start, so counting " dropped: " gives the
    // number of drops it reported.
    std::printf("stalled clients dropped: %lld of 10\n", static_cast<long long>(err.count(" dropped: ")));
    for (int fd : stalled) ::close(fd);
    readers.clear();
    // The server is stopped before the simulator; a process still running after 5 s is killed.
    for (QProcess* p : {&ctl, &sim}) {
        p->terminate();
        if (!p->waitForFinished(5000)) p->kill();
    }
    return 0;
}
