// The built-in port table on real /dev paths, as the window and the tools use
// it without --ports: each test runs in a mount namespace of its own whose
// /dev is a fresh tmpfs, with pseudo-terminals bound over /dev/ttyUSB0,
// /dev/ttyACM0 and /dev/ttyS0 standing in for adapters, and lock folders of
// its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "PortDiagnosis.h"
#include "SerialPort.h"

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "port_table_test";
    static char* argv[] = {name};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// The adapters of the namespace: device name -> master side of its pty.
using Adapters = std::map<std::string, int>;

std::string Why(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Builds the namespace's /dev. Empty on success, else what failed.
std::string MakeDev(Adapters& adapters) {
    if (::unshare(CLONE_NEWNS) != 0) return "SKIP " + Why("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Why("make / private");
    if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return "SKIP " + Why("tmpfs on /dev");
    if (::mkdir("/dev/pts", 0755) != 0) return Why("mkdir /dev/pts");
    if (::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0)
        return "SKIP " + Why("devpts");
    if (::symlink("pts/ptmx", "/dev/ptmx") != 0) return Why("/dev/ptmx");
    if (::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0) return Why("/dev/null");
    ::chmod("/dev/null", 0666);
    // Lock files are named after devices; the host's (its own /dev/pts/0 among
    // them) must not be taken for this /dev's.
    for (const char* dir : {"/run/lock", "/var/lock", "/tmp", "/var/tmp"}) {
        struct stat st{};
        if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
            ::mount("tmpfs", dir, "tmpfs", 0, "mode=1777") != 0)
            return Why("tmpfs for lock files");
    }
    for (const char* name : {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0"}) {
        const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) return Why("posix_openpt");
        const int stub = ::open(name, O_CREAT | O_WRONLY, 0600);
        if (stub < 0) return Why(name);
        ::close(stub);
        if (::mount(::ptsname(m), name, nullptr, MS_BIND, nullptr) != 0) return Why("bind the pty");
        ::chmod(name, 0666);
        adapters[name] = m;
    }
    return {};
}

std::string ReadAll(int fd) {
    std::string got;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// Runs `f` in a child inside the namespace and returns what it wrote. A
// namespace that cannot be made skips the calling test with the reason.
std::string InDevNamespace(const std::function<std::string(const Adapters&)>& f) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        Adapters adapters;
        std::string out = MakeDev(adapters);
        if (out.empty()) out = f(adapters);
        [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got = ReadAll(fds[0]);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return got;
}

#define RUN_IN_NAMESPACE(result, f)                                                          \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";               \
    EnsureApp();                                                                             \
    const std::string result = InDevNamespace(f);                                            \
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << "no mount namespace: " << result.substr(5)

std::string ReadFor(int fd, int ms) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string Failure(const comlink::PortError& e) {
    static const char* kinds[] = {"Missing", "Permission", "Busy", "Other"};
    return std::string(kinds[static_cast<int>(e.diagnosis.kind)]) + " | " + e.what() + " | " +
           e.detail().toStdString();
}

// A child that holds `path` open for the length of the test: through the
// port table (`number` > 0) as the tool would, or as a plain program that takes
// no lock (`sleep` with the device as its input). Returns its PID.
pid_t Hold(const Adapters& adapters, const char* path, int number, int& stopFd) {
    int ready[2], stop[2];
    // `ready` closes at the exec, so the holder is known by its program's name.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe(stop) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        // The pty masters make a process the adapters' other end, not a user.
        for (const auto& [name, master] : adapters) ::close(master);
        if (number == 0) {
            const int fd = ::open(path, O_RDWR | O_NOCTTY);
            ::dup2(fd, 0);
            ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(1);
        }
        comlink::QtPortProvider table;
        comlink::SetCurrentPortProvider(&table);
        comlink::SerialPort port;
        port.setPortNumber(number);
        char ok = 'y';
        try {
            port.open();
        } catch (...) {
            ok = 'n';
        }
        [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
        char c;
        n = ::read(stop[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char ok = 0;
    const ssize_t n = ::read(ready[0], &ok, 1);
    const bool started = number == 0 ? n == 0 : n == 1 && ok == 'y';
    ::close(ready[0]);
    stopFd = stop[1];
    return started ? pid : -1;
}

void Release(pid_t pid, int stopFd) {
    ::kill(pid, SIGTERM);
    ::close(stopFd);
    ::waitpid(pid, nullptr, 0);
}

// What a user without privileges gets opening `path` (0666) directly.
std::string OpenAsNobody(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code == 0 ? "shared" : code == 1 ? "exclusive" : "error " + std::to_string(code);
}

// COM1, COM33 and COM65 reach their adapters, which nobody else can open
// meanwhile; a number whose device is
// absent is named by its device with the system's words.
TEST(PortTable, NumbersOpenTheirDevicesUnderDev) {
    RUN_IN_NAMESPACE(got, [](const Adapters& adapters) {
        comlink::QtPortProvider table;
        comlink::SetCurrentPortProvider(&table);
        std::string out;
        for (const auto& [number, device] : std::map<int, std::string>{
                 {1, "/dev/ttyUSB0"}, {33, "/dev/ttyACM0"}, {65, "/dev/ttyS0"}}) {
            comlink::SerialPort port;
            port.setPortNumber(number);
            out += table.describe(number).device.toStdString() + " ";
            try {
                port.open();
                port.writeText("$X*58\r\n");
                out += ReadFor(adapters.at(device), 300) == "$X*58\r\n" ? "sent" : "lost";
                out += " " + OpenAsNobody(device);
            } catch (const comlink::PortError& e) {
                out += Failure(e);
            }
            out += "\n";
        }
        try {
            table.open(2, 38400);
            out += "COM2 opened\n";
        } catch (const comlink::PortError& e) {
            out += Failure(e) + "\n";
        }
        return out;
    });
    EXPECT_EQ(got,
              "/dev/ttyUSB0 sent exclusive\n/dev/ttyACM0 sent exclusive\n/dev/ttyS0 sent exclusive\n"
              "Missing | COM2 does not exist | /dev/ttyUSB1: No such file or directory.\r\n"
              "Plug the Tovrin in and turn it on.\n");
}

// A user outside the device's group is told the group and the command, for
// the device under /dev itself.
TEST(PortTable, UserWithoutAccessIsToldTheGroupOfTheDevice) {
    const group* dialout = ::getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no group dialout";
    const gid_t gid = dialout->gr_gid;
    RUN_IN_NAMESPACE(got, [gid](const Adapters&) {
        if (::chown("/dev/ttyUSB0", 0, gid) != 0 || ::chmod("/dev/ttyUSB0", 0660) != 0)
            return Why("chown");
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            return Why("drop privileges");
        comlink::QtPortProvider table;
        try {
            table.open(1, 38400);
            return std::string("opened");
        } catch (const comlink::PortError& e) {
            return Failure(e);
        }
    });
    EXPECT_EQ(got,
              "Permission | Cannot open /dev/ttyUSB0: Permission denied | /dev/ttyUSB0: "
              "Permission denied.\r\nThe port belongs to the group \"dialout\". Join it with\r\n"
              "    sudo usermod -aG dialout $USER\r\nthen log out and in again.");
}

// One device, one owner: the tool that holds /dev/ttyUSB0 through the table
// keeps it whatever other name reaches it (the pty itself, a link in a
// --ports folder), and a program that holds a device without a lock file is
// named as well. Once the holder is gone the device opens again.
TEST(PortTable, DeviceHeldUnderAnyNameIsRefusedNamingTheHolder) {
    RUN_IN_NAMESPACE(got, [](const Adapters& adapters) {
        std::string out;
        QTemporaryDir dir;
        auto attempt = [&](const char* what, const std::function<void()>& open) {
            out += what;
            try {
                open();
                out += ": opened\n";
            } catch (const comlink::PortError& e) {
                out += ": " + Failure(e) + "\n";
            }
        };
        int stop = -1;
        const pid_t tool = Hold(adapters, "/dev/ttyUSB0", 1, stop);
        if (tool < 0) return std::string("the holder could not open COM1");
        const std::string pts = ::ptsname(adapters.at("/dev/ttyUSB0"));
        QFile::link(QStringLiteral("/dev/ttyUSB0"), dir.filePath("COM2"));
        comlink::QtPortProvider ports(dir.path());
        attempt("table", [] { comlink::QtPortProvider().open(1, 38400); });
        attempt("pty", [&] { comlink::OpenSerialDevice(QString::fromStdString(pts), 38400); });
        attempt("link", [&] { ports.open(2, 38400); });
        Release(tool, stop);
        attempt("released", [&] { ports.open(2, 38400); });

        const pid_t cat = Hold(adapters, "/dev/ttyACM0", 0, stop);
        if (cat < 0) return std::string("the plain holder did not start");
        attempt("plain", [] { comlink::QtPortProvider().open(33, 38400); });
        Release(cat, stop);
        // The parent cannot know the folder or the PIDs; name them for it.
        QString text = QString::fromStdString(out);
        text.replace(dir.path(), QStringLiteral("DIR"));
        text.replace(QStringLiteral("PID %1)").arg(tool), QStringLiteral("PID TOOL)"));
        text.replace(QStringLiteral("PID %1)").arg(cat), QStringLiteral("PID CAT)"));
        return text.toStdString();
    });
    const std::string toolHolds =
        ": Device or resource busy.\r\nIt is in use by port_table_test (PID TOOL). "
        "Close that program and try again.\n";
    EXPECT_EQ(got,
              "table: Busy | Cannot open /dev/ttyUSB0: Device or resource busy | /dev/ttyUSB0" +
                  toolHolds +
                  "pty: Busy | Cannot open /dev/pts/0: Device or resource busy | /dev/pts/0" +
                  toolHolds +
                  "link: Busy | Cannot open DIR/COM2: Device or resource busy | /dev/ttyUSB0" +
                  toolHolds +
                  "released: opened\n"
                  "plain: Busy | Cannot open /dev/ttyACM0: Device or resource busy | "
                  "/dev/ttyACM0: Device or resource busy.\r\nIt is in use by sleep (PID CAT). "
                  "Close that program and try again.\n");
}

}  // namespace
