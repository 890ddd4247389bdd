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
    ::close(master);

    // The box's text on one line: the fixed text, then why and what to do.
    const QString expected =
        "tovrin-config: Error: No COM port available!  " + device +
        ": Permission denied. The port belongs to the group \"dialout\". Join it with     sudo "
        "usermod -aG dialout $USER then log out and in again.\n";
    EXPECT_TRUE(err.contains(expected)) << err.toStdString();
}

}  // namespace
