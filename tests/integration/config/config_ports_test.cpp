// The real program on ports a user could meet: one the user has no access to,
// and one whose adapter is unplugged and plugged in again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

namespace {

const QString kBin = QStringLiteral(TOVRIN_BIN_DIR);

QProcessEnvironment Offscreen() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// A user who is not in the port's group starts the tool: the box and standard
// error name the device, the system's reason and the group to join.
TEST(ConfigPorts, UserWithoutAccessLearnsTheGroupToJoin) {
    if (!QFile::exists(kBin + "/tovrin-config")) GTEST_SKIP() << "program not built";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the tool as another user";
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty()) GTEST_SKIP() << "setpriv not found";
    const group* dialout = ::getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no group dialout";

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString device = QString::fromLocal8Bit(ptsname(master));
    ASSERT_EQ(::chown(ptsname(master), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(ptsname(master), 0660), 0);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ports = dir.filePath("ports"), shots = dir.filePath("shots");
    QDir().mkpath(ports);
    QDir().mkpath(shots);
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    ::chmod(shots.toLocal8Bit().constData(), 0777);
    ASSERT_TRUE(QFile::link(device, ports + "/COM3"));

    QProcess tool;
    tool.setProcessEnvironment(Offscreen());
    tool.setWorkingDirectory(shots);
    tool.start(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                         kBin + "/tovrin-config", "--ports", ports, "--screenshots", shots,
                         "--screenshots-after", "2500"});
    ASSERT_TRUE(tool.waitForStarted(5000));
    ASSERT_TRUE(tool.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());

    // The box's text on one line: the fixed text, then why and what to do.
    const QString expected =
        "tovrin-config: Error: No COM port available!  " + device +
        ": Permission denied. The port belongs to the group \"dialout\". Join it with     sudo "
        "usermod -aG dialout $USER then log out and in again.\n";
    EXPECT_TRUE(err.contains(expected)) << err.toStdString();

    // The command-line tools say the same under their own line.
    const QString update = dir.filePath("u.wdc");
    QProcess make;
    make.start(kBin + "/tovrin-sim", {"--make-update", update});
    ASSERT_TRUE(make.waitForFinished(10000));
    QFile::setPermissions(update, QFileDevice::ReadOwner | QFileDevice::ReadOther);
    const struct {
        const char* program;
        QStringList args;
        int exitCode;
    } tools[] = {
        {"tovrin-update", {"--ports", ports, "--port", "3", update}, 3},
        {"tovrin-update", {"--ports", ports, "--port", "3,4", update}, 3},
        {"tovrin-ctl", {"--ports", ports, "--port", "3", "show"}, 3},
    };
    for (const auto& t : tools) {
        SCOPED_TRACE(t.program + (" " + t.args.join(' ')).toStdString());
        QProcess p;
        p.setProcessEnvironment(Offscreen());
        p.start(setpriv, QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                     kBin + "/" + t.program} +
                             t.args);
        ASSERT_TRUE(p.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), t.exitCode);
        EXPECT_TRUE(out.contains("\n" + device +
                                 ": Permission denied.\nThe port belongs to the group \"dialout\"."))
            << out.toStdString();
        EXPECT_TRUE(out.contains("sudo usermod -aG dialout $USER")) << out.toStdString();
    }
    ::close(master);
}

// True while process `pid` holds an open descriptor on `device`.
bool HoldsDevice(qint64 pid, const QString& device) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == device) return true;
    return false;
}

// Pixels of the status panel's lime ("Connected") in a picture of the window.
int LimePixels(const QString& png) {
    QImage image(png);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(0, 255, 0)) ++n;
    return n;
}

// The simulator's port vanishes 6 s after its start, as an unplugged USB
// adapter would, and comes back after LEN ms under a new pseudo-terminal
// behind the same link.
struct Unplug {
    int lenMs;
    bool reconnects;
};
void PrintTo(const Unplug& u, std::ostream* os) { *os << u.lenMs << " ms"; }

class ConfigUnplug : public ::testing::TestWithParam<Unplug> {};

TEST_P(ConfigUnplug, ReconnectsOrEndsWithTheBox) {
    if (!QFile::exists(kBin + "/tovrin-sim") || !QFile::exists(kBin + "/tovrin-config"))
        GTEST_SKIP() << "programs not built";
    const Unplug u = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ports = dir.filePath("ports"), shots = dir.filePath("shots");
    QDir().mkpath(ports);

    QProcess sim;
    sim.start(kBin + "/tovrin-sim",
              {"--ports", ports, "--com", "5", "--fault", QStringLiteral("vanish=6000:%1").arg(u.lenMs)});
    ASSERT_TRUE(sim.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    const QString link = ports + "/COM5";
    while (!QFileInfo(link).isSymLink() && t.elapsed() < 5000) QThread::msleep(20);
    ASSERT_TRUE(QFileInfo(link).isSymLink()) << sim.readAllStandardError().toStdString();

    QProcess tool;
    tool.setProcessEnvironment(Offscreen());
    tool.start(kBin + "/tovrin-config", {"--ports", ports, "--connect", "5", "--screenshots", shots,
                                         "--screenshots-after", u.reconnects ? "13000" : "25000"});
    ASSERT_TRUE(tool.waitForStarted(5000));
    QElapsedTimer sinceStart;
    sinceStart.start();
    QByteArray errBytes;
    qint64 boxAt = -1;
    bool heldAfterReplug = false;
    while (tool.state() != QProcess::NotRunning && sinceStart.elapsed() < 40000) {
        tool.waitForReadyRead(100);
        errBytes += tool.readAllStandardError();
        if (boxAt < 0 && errBytes.contains("COM-Port is shut down")) boxAt = sinceStart.elapsed();
        // Well after the port came back: the tool holds the new device.
        if (u.reconnects && !heldAfterReplug && sinceStart.elapsed() > 11000)
            heldAfterReplug = HoldsDevice(tool.processId(), QFileInfo(link).symLinkTarget());
    }
    ASSERT_EQ(tool.state(), QProcess::NotRunning);
    errBytes += tool.readAllStandardError();
    const QString err = QString::fromLocal8Bit(errBytes);
    sim.terminate();
    sim.waitForFinished(5000);
    EXPECT_TRUE(sim.readAllStandardError().contains("port vanished"));

    if (u.reconnects) {
        EXPECT_FALSE(err.contains("COM-Port is shut down")) << err.toStdString();
        EXPECT_TRUE(heldAfterReplug);
        // The picture of the "Static data" page shows the panel lime again.
        EXPECT_GT(LimePixels(shots + "/1-static-data.png"), 1000);
    } else {
        EXPECT_TRUE(err.contains("tovrin-config: Error: COM-Port is shut down. Please restart "
                                 "Tovrin Setup Software.  " + link + ": No such file or directory."))
            << err.toStdString();
        // Not at the first failed reopen (about 6 s after start) but after 10 s of tries.
        EXPECT_GT(boxAt, 14000);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ConfigUnplug,
                         ::testing::Values(Unplug{300, true}, Unplug{3000, true}, Unplug{15000, false}));

}  // namespace
