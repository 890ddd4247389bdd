// Real devices and real permissions: what a user is told about a port that
// will not open, and how an adapter is recognised after it comes back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "PortDiagnosis.h"
#include "SerialPort.h"

namespace {

// Unlike the other test's Pty, there is no read helper here; the slave path is kept as a QString
// for the Qt file calls below.
struct Pty {
    int master = -1;
    QString slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = QString::fromLocal8Bit(ptsname(master));
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
};

void EnsureApp() {
    static int argc = 1;
    static char name[] = "port_diagnosis_test";
    static char* argv[] = {name};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs `f` in a child that has dropped to the unprivileged user "nobody" with
// no supplementary groups, and returns what it wrote.
std::string AsNobody(const std::function<std::string()>& f) {
    // The child drops supplementary groups first, then the group id, then the user id; once the
    // user id is 65534 the process could no longer change its groups, so this order is needed. The
    // parent reads the pipe until the child's end closes, then reaps it.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string out;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            out = "could not drop privileges";
        else
            out = f();
        // The result goes back in a single write; _exit ends the child without running the test
        // framework's or static destructors a second time.
        [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got;
}

TEST(PortDiagnosis, UserWithoutAccessIsToldTheGroupAndTheCommand) {
    // Only root may give the device to another group and switch to the unprivileged user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the device to another group";
    const group* dialout = ::getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no group dialout";
    EnsureApp();
    Pty pty;
    ASSERT_GE(pty.master, 0);
    const QByteArray dev = pty.slave.toLocal8Bit();
    // Owner root, group dialout, mode 0660: the child, which belongs to no group, is refused and
    // should be pointed to dialout.
    ASSERT_EQ(::chown(dev.constData(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(dev.constData(), 0660), 0);

    // Through the real serial port, as the unprivileged user sees it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The temporary directory is opened to others so that the unprivileged child can reach the
    // COM3 link inside it.
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(pty.slave, dir.filePath("COM3")));
    const std::string got = AsNobody([&] {
        comlink::QtPortProvider provider(dir.path());
        try {
            provider.open(3, 38400);
            return std::string("opened");
        } catch (const comlink::PortError& e) {
            // The failure kind as a number and the detail text are joined with "|", so one string
            // carries both back through the pipe.
            return std::to_string(static_cast<int>(e.diagnosis.kind)) + "|" +
                   e.detail().toStdString();
        }
    });
    EXPECT_EQ(got, std::to_string(static_cast<int>(comlink::OpenFailure::Permission)) + "|" +
                       dev.toStdString() +
                       ": Permission denied.\r\nThe port belongs to the group \"dialout\". Join it "
                       "with\r\n    sudo usermod -aG dialout $USER\r\nthen log out and in again.");

    // A device only its owner may use: joining a group would not help.
    ASSERT_EQ(::chmod(dev.constData(), 0600), 0);
    const std::string ownerOnly = AsNobody([&] {
        // With mode 0600 only the owner may open the device, so the fix text must name the udev
        // rule rather than the group; only that fix text is compared.
        return comlink::DiagnoseOpenFailure(pty.slave, {}, true).fix.toStdString();
    });
    EXPECT_EQ(ownerOnly,
              "Only \"root\" may open it (group \"dialout\", mode 0600). Install the Tovrin's udev "
              "rule, then plug the adapter in again.");
}

TEST(PortDiagnosis, PortInUseNamesTheProgramThatHoldsIt) {
    EnsureApp();
    Pty pty;
    ASSERT_GE(pty.master, 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::link(pty.slave, dir.filePath("COM3")));
    comlink::QtPortProvider provider(dir.path());
    comlink::SetCurrentPortProvider(&provider);

    // A child process takes the port through the same serial library (lock file
    // and exclusive mode), as another copy of the tool or a terminal program would.
    int ready[2], stop[2];
    // `ready` carries the child's open result to the parent; `stop` keeps the child holding the
    // port until the parent has tried its own open.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        comlink::SerialPort port;
        port.setPortNumber(3);
        // Left as 'n' when the open throws, so the parent's check fails instead of blocking on a
        // port that nobody holds.
        char ok = 'n';
        try {
            port.open();
            ok = 'y';
        } catch (...) {
        }
        [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
        char c;
        // Blocks until the parent writes to `stop`; the port stays open in the child the whole
        // time.
        n = ::read(stop[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    comlink::SerialPort port;
    port.setPortNumber(3);
    try {
        port.open();
        ADD_FAILURE() << "the port is held by another process";
    } catch (const comlink::PortError& e) {
        EXPECT_EQ(e.diagnosis.kind, comlink::OpenFailure::Busy);
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        // The holder is a fork of this test, so its program name is this executable's file name,
        // shortened to the 15 characters that Linux keeps as a process name.
        const QString comm = QFileInfo(exe).fileName().left(15);
        EXPECT_EQ(e.detail(), pty.slave + ": Device or resource busy.\r\nIt is in use by " + comm +
                                  QStringLiteral(" (PID %1)").arg(holder) +
                                  ". Close that program and try again.");
    }
    // Releases the child and reaps it before the port is tested again.
    [[maybe_unused]] auto n = ::write(stop[1], "x", 1);
    ::waitpid(holder, nullptr, 0);
    comlink::SetCurrentPortProvider(nullptr);

    // Gone: the device that was there is named with the system's words.
    ASSERT_TRUE(QFile::remove(dir.filePath("COM3")));
    // COM3 now points at a file that does not exist, which must be reported as Missing rather than
    // as a permission or busy failure.
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("COM3")));
    try {
        provider.open(3, 38400);
        ADD_FAILURE() << "a dangling link cannot be opened";
    } catch (const comlink::PortError& e) {
        EXPECT_EQ(e.diagnosis.kind, comlink::OpenFailure::Missing);
    }
}

// An adapter that comes back under another device: found again by the
// Tovrin's link, or by its serial number.
TEST(PortDiagnosis, AdapterIsDescribedAndFoundAgainAfterReplug) {
    EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two empty regular files stand in for the device the adapter appears as before and after it
    // is plugged in again.
    const QString first = dir.filePath("ttyUSB0"), second = dir.filePath("ttyUSB1");
    for (const QString& f : {first, second}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(first, dir.filePath("COM1")));
    ASSERT_TRUE(QFile::link(first, dir.filePath("tovrin")));
    comlink::QtPortProvider provider(dir.path());
    provider.setTovrinLink(dir.filePath("tovrin"));
    QString adapterAt = first;
    // The lambda reads `adapterAt` by reference, so setting it to `second` later changes the
    // device the system list reports for the adapter.
    provider.setSystemPorts([&] {
        return std::vector<comlink::PortInfo>{
            {adapterAt, "FT230X Basic UART", "FTDI", "A10K3QZ8", false},
            {dir.filePath("ttyS0"), "", "", "", false}};
    });

    const comlink::PortInfo was = provider.describe(1);
    EXPECT_EQ(was.device, first);
    EXPECT_EQ(was.description, "FT230X Basic UART");
    EXPECT_EQ(was.serialNumber, "A10K3QZ8");
    EXPECT_TRUE(was.isTovrin);
    // findAdapter returns the port number whose link leads to the adapter, and 0 when none does.
    EXPECT_EQ(provider.findAdapter(was), 1);

    // Back as ttyUSB1 behind COM2; the link follows it.
    ASSERT_TRUE(QFile::remove(dir.filePath("COM1")));
    ASSERT_TRUE(QFile::link(second, dir.filePath("COM2")));
    ASSERT_TRUE(QFile::remove(dir.filePath("tovrin")));
    ASSERT_TRUE(QFile::link(second, dir.filePath("tovrin")));
    adapterAt = second;
    EXPECT_EQ(provider.findAdapter(was), 2);

    // Without the link, by its serial number; another adapter does not match.
    ASSERT_TRUE(QFile::remove(dir.filePath("tovrin")));
    // With the tovrin link removed, the serial number A10K3QZ8 still matches the system entry at
    // ttyUSB1, which COM2 points to.
    EXPECT_EQ(provider.findAdapter(was), 2);
    comlink::PortInfo other = was;
    other.isTovrin = false;
    other.serialNumber = "B20";
    // An adapter that is neither the Tovrin's nor carries a known serial number matches no port.
    EXPECT_EQ(provider.findAdapter(other), 0);
}

TEST(PortDiagnosis, TextsForTheUser) {
    using comlink::PortInfo;
    // The description is preferred to the manufacturer, a serial number is added after it, and the
    // Tovrin's flag replaces both; parts are set off with an en dash.
    const std::pair<PortInfo, QString> described[] = {
        {{"/dev/ttyS0", "", "", "", false}, "/dev/ttyS0"},
        {{"/dev/ttyUSB0", "", "FTDI", "", false}, "/dev/ttyUSB0 \u2013 FTDI"},
        {{"/dev/ttyUSB0", "CP2102", "Silicon Labs", "0001", false},
         "/dev/ttyUSB0 \u2013 CP2102, serial number 0001"},
        {{"/dev/ttyACM0", "", "", "", true}, "/dev/ttyACM0 \u2013 the Tovrin's adapter"},
    };
    for (const auto& [info, text] : described) EXPECT_EQ(comlink::DescribePort(info), text);

    using comlink::OpenDiagnosis;
    using comlink::OpenFailure;
    const std::vector<OpenDiagnosis> failures = {
        {OpenFailure::Permission, "/dev/ttyUSB0", "Permission denied", "Join."},
        {OpenFailure::Other, "/dev/ttyS0", "Input/output error", ""},
        {OpenFailure::Permission, "/dev/ttyS1", "Permission denied", "Join."},
    };
    // Failures with the same reason and fix are grouped, with their devices listed in the order
    // first seen; an empty fix adds no line, and with no failures at all the fallback text is
    // returned unchanged.
    EXPECT_EQ(comlink::ExplainNoPorts(failures, "none"),
              "/dev/ttyUSB0, /dev/ttyS1: Permission denied.\r\nJoin.\r\n/dev/ttyS0: Input/output "
              "error.");
    EXPECT_EQ(comlink::ExplainNoPorts({}, "none"), "none");
}

}  // namespace
