// tovrin-sim as a process on a pseudo-terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "NmeaFrame.h"
#include "UpdateFile.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since t in fractional milliseconds on the monotonic clock, so the timing checks
// below are not disturbed by wall-clock changes.
double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Runs one tovrin-sim for the lifetime of the object and gives the test the pseudo-terminal it
// announces. The constructor starts the process and reads the device path. open() then opens and
// configures that path, and write/read/drain talk through it. The destructor closes the descriptor
// before stopping the process.
class SimProcess {
public:
    explicit SimProcess(QStringList args) {
        proc_.setProgram(QStringLiteral(TOVRIN_BIN_DIR "/tovrin-sim"));
        proc_.setArguments(args);
        proc_.start();
        // If the process does not start, path_ stays empty, so a later open() fails and the test's
        // ASSERT on it stops the test.
        if (!proc_.waitForStarted(5000)) return;
        // Waits for the first full line on standard output, which carries the device path. The
        // loop also ends if five seconds pass with no new data, leaving an empty or partial path.
        while (!proc_.canReadLine() && proc_.waitForReadyRead(5000)) {
        }
        path_ = QString::fromLocal8Bit(proc_.readLine()).trimmed();
    }
    // A test may already have stopped the process itself; then the state is NotRunning and only
    // the descriptor is closed.
    ~SimProcess() {
        if (fd_ >= 0) ::close(fd_);
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            // Escalates to kill when the process ignores terminate for 3 s; the final wait reaps
            // it either way.
            if (!proc_.waitForFinished(3000)) proc_.kill();
            proc_.waitForFinished(1000);
        }
    }
    const QString& path() const { return path_; }
    QProcess& process() { return proc_; }

    bool open(speed_t speed = B38400) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
        // O_NONBLOCK lets read() return at once when nothing is pending, which the polling loop in
        // read() relies on.
        fd_ = ::open(path_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return false;
        termios t{};
        tcgetattr(fd_, &t);
        // Raw mode turns off echo, line buffering and CR/LF translation, so sentences pass byte
        // for byte. The speed set next matters: OtherBaudRateGetsNoAnswer opens at 115200 and
        // expects silence.
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd_, TCSANOW, &t);
        return true;
    }
    void write(const std::string& s) {
        // A write shorter than the whole string fails the assertion; with O_NONBLOCK set in
        // open(), a full terminal buffer would show up here as a short or failed write instead of
        // blocking.
        ASSERT_EQ(::write(fd_, s.data(), s.size()), ssize_t(s.size()));
    }
    // Reads what arrives during ms, or until `until` appears.
    std::string read(double ms, const std::string& until = {}) {
        std::string got;
        auto start = Clock::now();
        // Each pass waits up to 5 ms for input, then reads without blocking; a read of -1 with
        // nothing pending is ignored. With an empty `until` the loop always runs the full ms.
        while (MsSince(start) < ms) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 5);
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) got.append(buf, std::size_t(n));
            // Stops only once a newline follows the first match of `until`, so the matched
            // sentence is complete rather than cut off mid-line.
            if (!until.empty() && got.find(until) != std::string::npos &&
                got.find('\n', got.find(until)) != std::string::npos)
                break;
        }
        return got;
    }
    // Discards whatever arrives within 50 ms, so later reads and timings start from a quiet line.
    void drain() { read(50); }
    int fd() const { return fd_; }

private:
    QProcess proc_;
    QString path_;
    int fd_ = -1;
};

TEST(TovrinSimProcess, AnswersTheProbeAndCleansUpOnTerminate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("received.log");
    QString link;
    {
        SimProcess sim(
            {"--ports", dir.filePath("ports"), "--com", "7", "--mmsi", "1234567", "--log", log});
        ASSERT_TRUE(sim.path().startsWith("/dev/pts/")) << sim.path().toStdString();
        link = dir.filePath("ports/COM7");
        QFileInfo info(link);
        ASSERT_TRUE(info.isSymLink());
        EXPECT_EQ(info.symLinkTarget(), sim.path());

        ASSERT_TRUE(sim.open());
        // Clears start-up output before the clock starts, so the measured time covers only the
        // answer to this probe.
        sim.drain();
        auto sent = Clock::now();
        sim.write(comlink::FrameNmea("PKVX,GET,MMSI"));
        std::string got = sim.read(1000, "$PKVX,RES,MMSI,");
        // Timed until the whole answer line has arrived, not just its first bytes.
        double ms = MsSince(sent);
        auto at = got.find("$PKVX,RES,MMSI,");
        ASSERT_NE(at, std::string::npos) << got;
        // 29 characters cover the 24 of "$PKVX,RES,MMSI,001234567" plus the star, two checksum
        // characters and CR LF of a framed sentence. The MMSI 1234567 is zero-padded to nine
        // digits.
        EXPECT_EQ(got.substr(at, 29), comlink::FrameNmea("PKVX,RES,MMSI,001234567"));
        // The tool probes three times 250 ms apart.
        EXPECT_LT(ms, 250.0);

        // Stops the simulator by signal inside the scope, so its exit status can be checked. The
        // destructor then finds it already stopped.
        sim.process().terminate();
        ASSERT_TRUE(sim.process().waitForFinished(3000));
        EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.process().exitCode(), 0);
    }
    // Checked after the scope ends: a normally ended simulator must have removed its COM7 symlink.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    std::ifstream in(log.toStdString());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    auto blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos);
    // A log line is a positive number, one space, then the received sentence. Taking 17 characters
    // of the framed probe ("$PKVX,GET,MMSI" plus star and checksum) leaves out CR LF.
    EXPECT_GT(std::stol(line.substr(0, blank)), 0);
    EXPECT_EQ(line.substr(blank + 1), comlink::FrameNmea("PKVX,GET,MMSI").substr(0, 17));
}

TEST(TovrinSimProcess, PacesOutputAtTheBaudRate) {
    SimProcess sim({"--flood", "--seed", "5"});
    ASSERT_TRUE(sim.open());
    // The first 500 ms are discarded so start-up does not skew the rate.
    sim.read(500);
    auto start = Clock::now();
    std::string got = sim.read(3000);
    double seconds = MsSince(start) / 1000.0;
    // Ten bits on the line per byte (start, eight data, stop). At 38400 baud, 3 s should carry
    // about 11520 bytes; the tolerance is 10 %.
    double baud = static_cast<double>(got.size()) * 10.0 / seconds;
    EXPECT_NEAR(baud, 38400.0, 3840.0) << got.size() << " bytes in " << seconds << " s";
    EXPECT_NE(got.find("!AIVDM,1,1,,"), std::string::npos);
}

TEST(TovrinSimProcess, TakesReceivedBytesAtTheBaudRate) {
    QTemporaryDir dir;
    const QString log = dir.filePath("received.log");
    // --quiet keeps the simulator's own traffic off the line, so only the burst reaches its log.
    SimProcess sim({"--quiet", "--log", log});
    ASSERT_TRUE(sim.open());
    const int count = 120;
    std::string burst;
    for (int i = 0; i < count; ++i)
        burst += comlink::FrameNmea("GPTXT,01,01,02,BURST " + std::to_string(1000 + i));
    // Written as fast as the terminal takes it; the log stamps when each line was complete.
    std::size_t off = 0;
    while (off < burst.size()) {
        // The descriptor is non-blocking, so the write may take only part of the burst. The loop
        // advances by what was taken and waits up to 50 ms for room before trying again.
        ssize_t n = ::write(sim.fd(), burst.data() + off, burst.size() - off);
        if (n > 0) off += std::size_t(n);
        pollfd p{sim.fd(), POLLOUT, 0};
        if (off < burst.size()) ::poll(&p, 1, 50);
    }
    // Milliseconds the whole burst takes on the line at 38400 baud. If each framed sentence is 31
    // bytes, 120 of them make 3720 bytes and about 969 ms.
    const double lineMs = static_cast<double>(burst.size()) * 10.0 / 38400.0 * 1000.0;
    std::vector<long> stamps;
    auto start = Clock::now();
    // Gives up after four times the burst time plus 2 s, about 5.9 s in the example above.
    while (int(stamps.size()) < count && MsSince(start) < 4 * lineMs + 2000) {
        // Paces the polling at about 50 ms and consumes anything the simulator writes back.
        sim.read(50);
        // The log is read again from its start each pass, so earlier counts are dropped first.
        stamps.clear();
        std::ifstream in(log.toStdString());
        std::string line;
        while (std::getline(in, line))
            if (line.find("BURST") != std::string::npos) stamps.push_back(std::stol(line));
    }
    ASSERT_EQ(int(stamps.size()), count);
    // From the end of the first line to the end of the last: all but one line's bytes.
    const double expected = lineMs * (count - 1) / count;
    const double took = static_cast<double>(stamps.back() - stamps.front());
    EXPECT_GE(took, 0.8 * expected) << burst.size() << " bytes";
}

TEST(TovrinSimProcess, ReplaysARecordedLog) {
    QTemporaryDir dir;
    const QString file = dir.filePath("replay.log");
    {
        std::ofstream out(file.toStdString(), std::ios::binary);
        // The replay file has a comment line, then lines of a time in milliseconds and a sentence.
        // The last two lines share the time 400.
        out << "# recorded\n0 !AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\r\n"
               "400 $GPTXT,01,01,02,REPLAYED*7A\r\n"
               "400 $GPTXT,01,01,02,AGAIN*0D\r\n";
    }
    SimProcess sim({"--replay", file, "--quiet"});
    ASSERT_TRUE(sim.open());
    // One pass takes 0.4 s, the next starts 1 s after its last line.
    std::string got = sim.read(2200);
    const std::string first = "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\r\n";
    auto at = got.find(first);
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_NE(got.find("$GPTXT,01,01,02,REPLAYED*7A\r\n"), std::string::npos) << got;
    // Lines sharing a time, met by a timer that fires a little late, must not end the loop.
    EXPECT_NE(got.find("$GPTXT,01,01,02,AGAIN*0D\r\n"), std::string::npos) << got;
    // A second copy of the first line, after the first one found, shows that replay started over.
    EXPECT_NE(got.find(first, at + 1), std::string::npos) << "no second pass: " << got;
}

// Thousands of stations or a flooded line: the answer to the tool's probe goes
// out ahead of the received traffic, well within the tool's 250 ms between
// probes, and the line keeps carrying traffic.
TEST(TovrinSimProcess, AnswersAheadOfHeavyTraffic) {
    // Runs once with 10000 stations and once with 1000 stations plus --flood; SCOPED_TRACE names
    // the run in any failure.
    for (const QStringList& args :
         {QStringList{"--targets", "10000"}, QStringList{"--targets", "1000", "--flood"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        SimProcess sim(args);
        ASSERT_TRUE(sim.open());
        // The first reports of every station fall due in these seconds.
        const std::string traffic = sim.read(3000);
        EXPECT_GT(traffic.size(), 5000u) << "the line carries traffic";
        // Three probes in a row, each answered within the 250 ms the tool waits between probes.
        for (int probe = 0; probe < 3; ++probe) {
            const auto sent = Clock::now();
            sim.write(comlink::FrameNmea("PKVX,GET,MMSI"));
            const std::string got = sim.read(2000, "$PKVX,RES,MMSI,");
            EXPECT_NE(got.find("$PKVX,RES,MMSI,"), std::string::npos);
            EXPECT_LT(MsSince(sent), 250.0) << "probe " << probe;
            // Lets traffic flow for half a second between probes and drains it, so each probe
            // starts fresh.
            sim.read(500);
        }
    }
}

TEST(TovrinSimProcess, OtherBaudRateGetsNoAnswer) {
    SimProcess sim({"--quiet"});
    // The simulator is expected at 38400 baud, so a probe sent at 115200 must draw no answer.
    ASSERT_TRUE(sim.open(B115200));
    sim.write(comlink::FrameNmea("PKVX,GET,MMSI"));
    EXPECT_EQ(sim.read(500).find("PKVX,RES,MMSI"), std::string::npos);
}

TEST(TovrinSimProcess, WritesTestUpdateFilesAndRejectsBadArguments) {
    QTemporaryDir dir;
    const QString file = dir.filePath("fw.wdc");
    QProcess make;
    make.start(QStringLiteral(TOVRIN_BIN_DIR "/tovrin-sim"),
               {"--make-update", file, "--update-version", "9.99", "--update-size", "4000"});
    ASSERT_TRUE(make.waitForFinished(5000));
    EXPECT_EQ(make.exitCode(), 0);
    auto f = sim::ReadUpdateFile(file.toStdString());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->version, "9.99");
    EXPECT_EQ(sim::PayloadLengthHeader(f->payload), 4000u);

    for (QStringList args : {QStringList{"--fault", "bogus"}, QStringList{"--dims", "1,2,3"},
                             QStringList{"--com", "3"}, QStringList{"--mmsi", "x"},
                             QStringList{"--targets", "10001"}}) {
        QProcess bad;
        bad.start(QStringLiteral(TOVRIN_BIN_DIR "/tovrin-sim"), args);
        ASSERT_TRUE(bad.waitForFinished(5000));
        EXPECT_NE(bad.exitCode(), 0) << args.join(' ').toStdString();
    }

    // Start-up errors end at once with their reason and exit 1: never an
    // uncaught exception, a wrapped number, or a busy loop that ignores signals.
    const QString missing = dir.filePath("missing.log");
    const QString plain = dir.filePath("plain.txt");
    {
        std::ofstream(plain.toStdString()) << "not a terminal\n";
    }
    const QString scale = QStringLiteral("bad --time-scale (0.001 to 1000)");
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"--replay", dir.path()}, "cannot read " + dir.path() + ": it is a directory"},
        {{"--replay", missing}, "cannot read " + missing + ": No such file or directory"},
        {{"--firmware", dir.path()}, "cannot read " + dir.path() + ": it is a directory"},
        {{"--fault", "long=4294967297"}, "bad value in fault \"long=4294967297\" (1 to 86400)"},
        {{"--time-scale", "inf"}, scale},
        {{"--time-scale", "1e12"}, scale},
        {{"--time-scale", "1e-300"}, scale},
        {{"--time-scale", "nan"}, scale},
        {{"--device", plain},
         "cannot serve on " + plain + ": it is not a serial device (not a terminal)"},
        {{"--device", "/dev/null"},
         "cannot serve on /dev/null: it is not a serial device (not a terminal)"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess bad;
        bad.start(QStringLiteral(TOVRIN_BIN_DIR "/tovrin-sim"), args);
        // A simulator still running after 5 s is killed and reaped so later cases are not
        // disturbed; the case counts as failed.
        if (!bad.waitForFinished(5000)) {
            bad.kill();
            bad.waitForFinished(1000);
            ADD_FAILURE() << "still running after 5 s";
            continue;
        }
        EXPECT_EQ(bad.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(bad.exitCode(), 1);
        // Standard error must be exactly one line, the program name and the reason, apart from
        // surrounding whitespace.
        EXPECT_EQ(QString::fromLocal8Bit(bad.readAllStandardError()).trimmed(),
                  "tovrin-sim: " + reason);
    }
}

// A given serial device instead of a new pseudo-terminal: here the slave side of
// a pair the test holds, so the test talks through the master as a cable would.
TEST(TovrinSimProcess, ServesAGivenDevice) {
    // Opens a new pseudo-terminal pair. grantpt and unlockpt must succeed before the slave named
    // by ptsname can be opened by the simulator.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    // The master is set raw at 38400 to match the line settings SimProcess::open uses on the slave
    // side.
    tcsetattr(master, TCSANOW, &t);
    {
        SimProcess sim({"--device", QString::fromStdString(slave), "--mmsi", "7654321"});
        // Given --device, the simulator prints that device path as its first line instead of a new
        // pseudo-terminal.
        EXPECT_EQ(sim.path().toStdString(), slave);
        const std::string probe = comlink::FrameNmea("PKVX,GET,MMSI");
        std::string got;
        auto start = Clock::now();
        // Ask until the answer comes (the simulator may still be opening the device).
        while (got.find("$PKVX,RES,MMSI,") == std::string::npos && MsSince(start) < 3000) {
            ASSERT_EQ(::write(master, probe.data(), probe.size()), ssize_t(probe.size()));
            auto asked = Clock::now();
            // Collects everything the master receives for 250 ms after each probe. The outer loop
            // repeats the probe until the answer arrives or 3 s have passed.
            while (MsSince(asked) < 250) {
                pollfd p{master, POLLIN, 0};
                ::poll(&p, 1, 5);
                char buf[4096];
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) got.append(buf, std::size_t(n));
            }
        }
        auto at = got.find("$PKVX,RES,MMSI,");
        ASSERT_NE(at, std::string::npos) << got;
        EXPECT_EQ(got.substr(at, 29), comlink::FrameNmea("PKVX,RES,MMSI,007654321"));
    }
    ::close(master);
}

// The port a simulator started with --tcp ...:0 serves on, from its standard error.
int TcpPortOf(QProcess& p) {
    // Switching the read channel to standard error lets waitForReadyRead below wake for that
    // channel's output.
    p.setReadChannel(QProcess::StandardError);
    QByteArray err;
    const auto start = Clock::now();
    while (MsSince(start) < 5000) {
        err += p.readAllStandardError();
        const int at = err.indexOf("serving on TCP 127.0.0.1:");
        const int end = at < 0 ? -1 : err.indexOf('\n', at);
        if (end > 0) return err.mid(at + 25, end - at - 25).toInt();
        p.waitForReadyRead(50);
    }
    return 0;
}

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Same collecting loop as SimProcess::read, but for a blocking socket: it reads only after poll
// reports data. A read of 0 or less means the peer closed or an error occurred, and ends the loop.
std::string ReadFor(int fd, double ms, const std::string& until = {}) {
    std::string got;
    const auto start = Clock::now();
    while (MsSince(start) < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
        if (!until.empty() && got.find(until) != std::string::npos &&
            got.find('\n', got.find(until)) != std::string::npos)
            break;
    }
    return got;
}

// A TCP client is a link to the unit like the terminal: it is answered, it gets
// the traffic, and what it sends reaches the unit (and its log).
TEST(TovrinSimProcess, ServesOnTcpBesideTheTerminal) {
    QTemporaryDir dir;
    const QString log = dir.filePath("received.log");
    // Port 0 lets the system choose a free port, which the simulator reports on standard error.
    SimProcess sim({"--tcp", "127.0.0.1:0", "--mmsi", "1234567", "--targets", "5", "--time-scale",
                    "20", "--log", log});
    ASSERT_TRUE(sim.path().startsWith("/dev/pts/"));
    const int port = TcpPortOf(sim.process());
    ASSERT_GT(port, 0) << "no TCP port on standard error";
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string probe = comlink::FrameNmea("PKVX,GET,MMSI");
    ASSERT_EQ(::write(fd, probe.data(), probe.size()), ssize_t(probe.size()));
    std::string got = ReadFor(fd, 2000, "$PKVX,RES,MMSI,");
    const auto at = got.find("$PKVX,RES,MMSI,");
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_EQ(got.substr(at, 29), comlink::FrameNmea("PKVX,RES,MMSI,001234567"));
    // Keeps reading after the answer until a full AIS sentence arrives, appending to what was
    // already received.
    got += ReadFor(fd, 3000, "!AIVDM,");
    EXPECT_NE(got.find("!AIVDM,"), std::string::npos) << "no traffic over TCP: " << got;

    // The terminal's side gets the same line.
    ASSERT_TRUE(sim.open());
    EXPECT_NE(sim.read(3000, "!AIVDM,").find("!AIVDM,"), std::string::npos);
    ::close(fd);

    QFile received(log);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    // The probe sent over TCP must appear in the log after a space, that is, after the time field,
    // like sentences received on the terminal.
    EXPECT_TRUE(received.readAll().contains(" $PKVX,GET,MMSI*"));

    // A second simulator on the same port: one line naming it, exit 1.
    QProcess second;
    second.start(QStringLiteral(TOVRIN_BIN_DIR "/tovrin-sim"),
                 {"--tcp", QStringLiteral("127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(second.readAllStandardError()),
              QStringLiteral("tovrin-sim: cannot listen on 127.0.0.1:%1: the port is already in use "
                             "(another program listens on it)\n")
                  .arg(port));
}

}  // namespace
