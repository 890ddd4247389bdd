// The real serial port on a pseudo-terminal published through the override directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "Capture.h"
#include "NmeaFrame.h"
#include "QtScheduler.h"
#include "SerialPort.h"

namespace {

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    std::string readFor(int ms) {
        std::string got;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buf[256];
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got;
    }
};

class LinkPty : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "link_pty_test";
        static char* argv[] = {name};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        ASSERT_GE(pty.master, 0);
        ASSERT_EQ(symlink(pty.slave.c_str(), (dir.path() + "/COM3").toLocal8Bit().constData()), 0);
        provider = std::make_unique<comlink::QtPortProvider>(dir.path());
        comlink::SetCurrentPortProvider(provider.get());
    }
    void TearDown() override { comlink::SetCurrentPortProvider(nullptr); }

    QTemporaryDir dir;
    Pty pty;
    std::unique_ptr<comlink::QtPortProvider> provider;
};

// The test expects the port to resolve number 3 through the COM3 link to the pseudo-terminal's
// slave device, to frame outgoing text as a complete NMEA sentence, and to cut incoming bytes at
// each line end, so a trailing piece without an end produces no message.
TEST_F(LinkPty, FramedSentenceArrivesAndReceivedLineIsCut) {
    comlink::SerialPort port;
    port.setPortNumber(3);
    EXPECT_EQ(port.deviceName().toStdString(), pty.slave);
    port.open();
    ASSERT_TRUE(port.isActive());

    // The expected bytes show that FrameNmea adds the leading "$", the "*" with a two-digit hex
    // checksum and CR LF.
    port.writeText(comlink::FrameNmea("PKVX,GET,MMSI"));
    EXPECT_EQ(pty.readFor(300), "$PKVX,GET,MMSI*59\r\n");

    comlink::Capture capture;
    std::vector<std::string> messages;
    capture.onMessage = [&](const std::string& m) { messages.push_back(m); };
    port.onBytes = [&](std::string_view b) { capture.feed(b); };
    // Only the text up to the LF forms a message, and the expected message keeps its CR, so the
    // cut is made at LF alone; "partial" has no line end and must not appear.
    const std::string line = "$PKVX,RES,MMSI,211000000*00\r\npartial";
    ASSERT_EQ(::write(pty.master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    QElapsedTimer t;
    t.start();
    while (messages.empty() && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(messages, (std::vector<std::string>{"$PKVX,RES,MMSI,211000000*00\r"}));

    port.close();
    EXPECT_FALSE(port.isActive());
    // Writing to a closed port is expected to be ignored without an exception.
    port.writeText("dropped while closed");  // must not throw
}

TEST_F(LinkPty, MissingAndBusyPortsRaiseClearErrors) {
    comlink::SerialPort missing;
    missing.setPortNumber(9);
    try {
        missing.open();
        FAIL() << "opening a port that is not there must fail";
    } catch (const comlink::PortError& e) {
        EXPECT_NE(std::string(e.what()).find("COM9"), std::string::npos);
    }
    EXPECT_FALSE(missing.isActive());

    comlink::SerialPort first, second;
    first.setPortNumber(3);
    second.setPortNumber(3);
    first.open();
    EXPECT_THROW(second.open(), comlink::PortError);
    // Changing the number of an open port throws, while the second open of the same device throws
    // because the first still holds it.
    EXPECT_THROW(first.setPortNumber(4), comlink::PortError);  // only while closed
}

// The provider turns a relative directory into an absolute one when it is built, so switching the
// working directory back before the port is opened must not change which COM3 is found.
TEST_F(LinkPty, RelativeDirectoryIsTakenFromTheWorkingDirectory) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    comlink::QtPortProvider relative(QStringLiteral("."));
    ASSERT_TRUE(QDir::setCurrent(before));  // later changes of directory do not matter
    EXPECT_EQ(relative.overrideDir(), dir.path());
    comlink::SetCurrentPortProvider(&relative);
    comlink::SerialPort port;
    port.setPortNumber(3);
    EXPECT_NO_THROW(port.open());
    port.writeText("$X*58\r\n");
    EXPECT_EQ(pty.readFor(300), "$X*58\r\n");
    port.close();
    // The fixture's provider is restored before `relative` goes out of scope, so the current
    // provider never points at a destroyed object.
    comlink::SetCurrentPortProvider(provider.get());
}

// A provider built without a directory uses a fixed table: 1 gives ttyUSB0, 33 ttyACM0, 66 ttyS1,
// and a number outside the table such as 200 gives an empty name.
TEST(LinkFixedTable, NumbersMapToLinuxDevices) {
    comlink::QtPortProvider fixed;
    EXPECT_EQ(fixed.deviceName(1), "/dev/ttyUSB0");
    EXPECT_EQ(fixed.deviceName(33), "/dev/ttyACM0");
    EXPECT_EQ(fixed.deviceName(66), "/dev/ttyS1");
    EXPECT_EQ(fixed.deviceName(200), "");
}

}  // namespace

namespace {
// Adds user and system CPU time of this process in milliseconds; for example 1 s and 250000 µs
// gives 1250 ms.
double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}
}  // namespace

// The other end hangs up: the port reports itself lost once, closes, and the
// loop does not spin on the dead descriptor.
TEST_F(LinkPty, HangUpIsReportedOnceWithoutSpinning) {
    // The scheduler is made current for this test's scope, so the port's readiness watching runs
    // on this Qt event loop.
    rt::QtScheduler scheduler;
    rt::ScopedScheduler use(scheduler);
    comlink::SerialPort port;
    port.setPortNumber(3);
    port.open();
    int lost = 0;
    port.onLost = [&] {
        ++lost;
        EXPECT_FALSE(port.isActive());
    };
    ::close(pty.master);
    // Closing the master hangs up the slave; -1 keeps the Pty destructor from closing the
    // descriptor a second time.
    pty.master = -1;
    const double cpu0 = CpuMs();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = CpuMs() - cpu0;
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(port.isActive());
    // A port that kept polling a dead descriptor would burn most of the second; 200 ms of CPU is
    // the limit that separates that from an idle loop.
    EXPECT_LT(cpu, 200.0) << "ms of CPU in one second after the hang-up";
    port.writeText("after");  // dropped: the port is closed
}
