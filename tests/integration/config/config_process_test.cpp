// The real program against tovrin-sim on a pseudo-terminal: the connection
// sequence must reach the unit in order, every frame with a valid checksum.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QElapsedTimer>
#include <string>
#include <vector>

#include "NmeaFrame.h"

namespace {

// TOVRIN_BIN_DIR must be a string-literal macro naming the directory of the built programs. Each
// test skips rather than fails when a program it needs is missing there.
const QString kBin = QStringLiteral(TOVRIN_BIN_DIR);

// Over a terminal without a display (ssh, a console) the usage must still print.
TEST(ConfigProcess, HelpWorksWithoutADisplay) {
    if (!QFile::exists(kBin + "/tovrin-config")) GTEST_SKIP() << "programs not built";
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All three variables are removed so that no display platform is named or reachable. With any
    // one left over, the run would not stand for a bare terminal.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    tool.setProcessEnvironment(env);
    tool.start(kBin + "/tovrin-config", {"--help"});
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    // The usage must mention both options that the tests below pass to the tool.
    EXPECT_TRUE(out.contains("--ports") && out.contains("--connect")) << out.toStdString();
}

// The full connection as a user runs it. The simulator serves COM5 through a link in a private
// port directory, and the tool connects, takes its pictures and closes. The simulator's log must
// then hold exactly the expected frames, in order.
TEST(ConfigProcess, ConnectsToTheSimulatorAndSendsTheSequence) {
    if (!QFile::exists(kBin + "/tovrin-sim") || !QFile::exists(kBin + "/tovrin-config"))
        GTEST_SKIP() << "programs not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ports = dir.filePath("ports");
    QDir().mkpath(ports);
    const QString log = dir.filePath("sim.log");

    QProcess sim;
    sim.start(kBin + "/tovrin-sim", {"--ports", ports, "--com", "5", "--log", log, "--targets", "3"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(ports + "/COM5") && t.elapsed() < 5000) QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(ports + "/COM5")) << sim.readAllStandardError().toStdString();

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    // No one closes the window here, so the tool must exit on its own after the pictures; 30 s is
    // the ceiling.
    tool.start(kBin + "/tovrin-config", {"--ports", ports, "--connect", "5", "--screenshots",
                                         dir.filePath("shots"), "--screenshots-after", "4000"});
    ASSERT_TRUE(tool.waitForStarted(5000));
    ASSERT_TRUE(tool.waitForFinished(30000)) << "the program did not finish";
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // The tool prints one path per picture on standard output. Four are expected, and each file
    // must exist.
    const QStringList shots = QString::fromLocal8Bit(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(shots.size(), 4);
    for (const auto& s : shots) EXPECT_TRUE(QFile::exists(s)) << s.toStdString();

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_FALSE(QFile::exists(ports + "/COM5"));  // the simulator removes its link

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::vector<std::string> bodies;
    // last starts at -1 so that a first timestamp of 0 passes. Timestamps may repeat but never go
    // backwards.
    long last = -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        // Each log line is a time, one space, then the sentence. A line with no space, or with the
        // space first, fails here.
        const int space = line.indexOf(' ');
        ASSERT_GT(space, 0);
        const long at = line.left(space).toLong();
        EXPECT_GE(at, last);
        last = at;
        const std::string sentence = line.mid(space + 1).toStdString();
        const auto star = sentence.rfind('*');
        ASSERT_NE(star, std::string::npos) << sentence;
        // The body lies between the framing character and the last '*', as in "$AIAIQ,VER*hh"
        // giving "AIAIQ,VER". Reframing it must reproduce the logged sentence plus CR LF, which
        // checks the checksum.
        const std::string body = sentence.substr(1, star - 1);
        EXPECT_EQ(comlink::FrameNmea(body), sentence + "\r\n") << "bad checksum: " << sentence;
        bodies.push_back(body);
    }
    // The whole sequence is compared at once, so any extra, missing or reordered frame fails.
    const std::vector<std::string> expected = {
        "PKVX,GET,MMSI", "AIAIQ,SSD",        "DUAIQ,VSD",        "PKVX,GET,MMSI",
        "AIAIQ,VER",     "PKVX,DEBUG,ADC,1", "PKVX,DEBUG,LED,1", "PKVX,SET,GPSCONF,2,1,3",
        "PKVX,SET,GPSCONF,2,1,1"};  // the last one from the window's close
    EXPECT_EQ(bodies, expected);
}

// The TCP port a simulator started with "--tcp 127.0.0.1:0" says it serves on;
// empty when it says nothing within 5 s.
QString SimTcpPort(QProcess& sim) {
    // Standard error arrives in pieces. The pattern runs on everything gathered so far in each
    // round, so a line split across two reads still matches.
    const QRegularExpression serving(QStringLiteral("serving on TCP 127\\.0\\.0\\.1:(\\d+)"));
    QString simErr;
    QRegularExpressionMatch m;
    QElapsedTimer t;
    t.start();
    while (!(m = serving.match(simErr)).hasMatch() && t.elapsed() < 5000) {
        sim.waitForReadyRead(100);
        simErr += QString::fromLocal8Bit(sim.readAllStandardError());
    }
    // A miss is recorded as a failure here, but the caller still receives the empty capture and
    // has to assert on it.
    EXPECT_TRUE(m.hasMatch()) << simErr.toStdString();
    return m.captured(1);
}

// The window reaches a network unit (the simulator's --tcp) named on the
// command line: it is listed, connected, and the static data read as over
// the serial line, with no COM port at all.
TEST(ConfigProcess, ConnectsToANetworkUnit) {
    if (!QFile::exists(kBin + "/tovrin-sim") || !QFile::exists(kBin + "/tovrin-config"))
        GTEST_SKIP() << "programs not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ports = dir.filePath("ports");  // empty: no serial port
    QDir().mkpath(ports);
    const QString log = dir.filePath("sim.log");

    QProcess sim;
    // Port 0 lets the system choose a free port, which the simulator reports on standard error and
    // SimTcpPort reads back.
    sim.start(kBin + "/tovrin-sim", {"--log", log, "--targets", "3", "--tcp", "127.0.0.1:0"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    const QString port = SimTcpPort(sim);
    ASSERT_FALSE(port.isEmpty());

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    tool.start(kBin + "/tovrin-config",
               {"--ports", ports, "--connect", "tcp://127.0.0.1:" + port, "--screenshots",
                dir.filePath("shots"), "--screenshots-after", "4000"});
    ASSERT_TRUE(tool.waitForStarted(5000));
    ASSERT_TRUE(tool.waitForFinished(30000)) << "the program did not finish";
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::vector<std::string> bodies;
    // Lines are parsed loosely here: the body runs from two characters after the space up to the
    // last '*', skipping the framing character. Lines lacking either mark, such as the final empty
    // one, are dropped.
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int space = line.indexOf(' ');
        const int star = line.lastIndexOf('*');
        if (space > 0 && star > space + 1) bodies.push_back(line.mid(space + 2, star - space - 2).toStdString());
    }
    // The step after the static data and version replies was reached, then the close.
    const std::vector<std::string> expected = {
        "PKVX,GET,MMSI", "AIAIQ,SSD",        "DUAIQ,VSD",        "PKVX,GET,MMSI",
        "AIAIQ,VER",     "PKVX,DEBUG,ADC,1", "PKVX,DEBUG,LED,1", "PKVX,SET,GPSCONF,2,1,3",
        "PKVX,SET,GPSCONF,2,1,1"};
    // The sequence is the same as over the serial line, so the network path must not change what
    // is sent.
    EXPECT_EQ(bodies, expected);
}

// A network unit that goes away takes the lost port's path: reconnect tries
// for 10 s, then the box.
TEST(ConfigProcess, LostNetworkUnitEndsWithTheShutDownBox) {
    if (!QFile::exists(kBin + "/tovrin-sim") || !QFile::exists(kBin + "/tovrin-config"))
        GTEST_SKIP() << "programs not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.filePath("ports"));
    const QString log = dir.filePath("sim.log");
    QProcess sim;
    sim.start(kBin + "/tovrin-sim", {"--log", log, "--tcp", "127.0.0.1:0"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    const QString port = SimTcpPort(sim);
    ASSERT_FALSE(port.isEmpty());

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    // The 40 s screenshot point keeps the tool from ending on its own before the loss and the box
    // are seen.
    tool.start(kBin + "/tovrin-config",
               {"--ports", dir.filePath("ports"), "--connect", "tcp://127.0.0.1:" + port,
                "--screenshots", dir.filePath("shots"), "--screenshots-after", "40000"});
    ASSERT_TRUE(tool.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    // The tool counts as connected once the simulator has logged the GPSCONF frame ending in 3.
    // The log is reopened on each poll, up to 15 s.
    auto connected = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("PKVX,SET,GPSCONF,2,1,3");
    };
    while (!connected() && t.elapsed() < 15000) QThread::msleep(50);
    ASSERT_TRUE(connected()) << "not connected";
    // QProcess::kill sends SIGKILL, so the simulator vanishes without running any shutdown of its
    // own.
    sim.kill();
    sim.waitForFinished(3000);
    // The clock restarts at the loss, so the elapsed time checked below measures only the
    // reconnect period.
    t.restart();
    QByteArray err;
    // Standard error is read in 100 ms slices until the shut-down text appears or 20 s have
    // passed.
    while (!err.contains("shut down") && t.elapsed() < 20000) {
        tool.waitForReadyRead(100);
        err += tool.readAllStandardError();
    }
    EXPECT_TRUE(err.contains("tovrin-config: Error: COM-Port is shut down. Please restart Tovrin "
                             "Setup Software."))
        << err.toStdString();
    EXPECT_GE(t.elapsed(), 9000) << "gave up before the 10 s of reconnect tries";
    // The box waits for a click that no one gives here.
    tool.kill();
    tool.waitForFinished(5000);
}

// True while process `pid` holds an open descriptor on `device`.
bool HoldsDevice(qint64 pid, const QString& device) {
    // Each entry in /proc/<pid>/fd is a link to what that descriptor has open, so a target equal
    // to the device path means the process holds it. An unreadable directory lists nothing and
    // gives false.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == device) return true;
    return false;
}

// A unit that never answers the probe: the attempt fails with its box, the box
// also reaches standard error, and the port stays closed afterwards. The port
// directory is given relative to the working directory.
TEST(ConfigProcess, FailedAttemptIsReportedOnStderrAndReleasesThePort) {
    if (!QFile::exists(kBin + "/tovrin-sim") || !QFile::exists(kBin + "/tovrin-config"))
        GTEST_SKIP() << "programs not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.filePath("ports"));

    QProcess sim;
    sim.setWorkingDirectory(dir.path());
    // The simulator runs in the temporary directory, so the relative "ports" resolves there. The
    // tool below gets the same working directory and resolves it the same way.
    sim.start(kBin + "/tovrin-sim", {"--ports", "ports", "--com", "5", "--fault", "noreply"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    const QString link = dir.filePath("ports/COM5");
    while (!QFileInfo(link).isSymLink() && t.elapsed() < 5000) QThread::msleep(20);
    ASSERT_TRUE(QFileInfo(link).isSymLink()) << sim.readAllStandardError().toStdString();
    // The link's target is the pseudo-terminal itself. It is read once here and later compared
    // with the tool's open descriptors.
    const QString device = QFileInfo(link).symLinkTarget();

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(dir.path());
    tool.start(kBin + "/tovrin-config", {"--ports", "ports", "--connect", "5", "--screenshots",
                                         dir.filePath("shots"), "--screenshots-after", "9000"});
    ASSERT_TRUE(tool.waitForStarted(5000));
    QByteArray err;
    t.restart();
    // Waiting stops at the failure text or after 8 s, which is earlier than the 9 s screenshot
    // point.
    while (!err.contains("Connection failed.") && t.elapsed() < 8000) {
        tool.waitForReadyRead(100);
        err += tool.readAllStandardError();
    }
    EXPECT_TRUE(err.contains("tovrin-config: Error: Connection failed. Connect Tovrin to USB port, "
                             "turn Tovrin on and restart this program. Or select the right COM "
                             "port manually.\n"))
        << err.toStdString();
    // The watchdog used to reopen the port about a second after the failure.
    for (int i = 0; i < 30; ++i) {
        // Thirty checks 100 ms apart require the device to stay closed for 3 s after the failure
        // is reported.
        QThread::msleep(100);
        ASSERT_FALSE(HoldsDevice(tool.processId(), device)) << "after " << (i + 1) * 100 << " ms";
    }
    // With the attempt failed, the tool is still expected to end by itself after its pictures.
    ASSERT_TRUE(tool.waitForFinished(20000));
    sim.terminate();
    sim.waitForFinished(5000);
}

}  // namespace

namespace {

// The program as a returning user runs it: what it keeps goes to
// $XDG_CONFIG_HOME/tovrin/tovrin-config.conf, the port connected joins what
// was kept there, and --reset-settings starts from nothing kept.
TEST(ConfigProcess, KeepsItsSettingsPerUserAndResetStartsFromTheDefaults) {
    if (!QFile::exists(kBin + "/tovrin-sim") || !QFile::exists(kBin + "/tovrin-config"))
        GTEST_SKIP() << "programs not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ports = dir.filePath("ports");
    QDir().mkpath(ports);
    const QString conf = dir.filePath("config/tovrin/tovrin-config.conf");
    QDir().mkpath(QFileInfo(conf).absolutePath());
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is seeded with sort settings, so the test can show that the tool adds its port
        // to what was kept rather than replacing it.
        f.write("[ReceivedList]\nSortColumn=Ship Name\nSortOrder=descending\n");
    }
    QProcess sim;
    sim.start(kBin + "/tovrin-sim", {"--ports", ports, "--com", "5"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(ports + "/COM5") && t.elapsed() < 5000) QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(ports + "/COM5"));

    // Each run points XDG_CONFIG_HOME into the temporary tree, so the tool reads and writes
    // exactly conf. The shared arguments are appended after the ones given.
    const auto run = [&](QStringList args) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        tool.setProcessEnvironment(env);
        args << "--ports" << ports << "--screenshots" << dir.filePath("shots")
             << "--screenshots-after" << "3000";
        tool.start(kBin + "/tovrin-config", args);
        EXPECT_TRUE(tool.waitForFinished(30000)) << "the program did not finish";
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    };
    run({"--connect", "5"});
    QSettings kept(conf, QSettings::IniFormat);
    // After connecting to COM5, the port number is stored, and the seeded sort keys are still
    // there beside it.
    EXPECT_EQ(kept.value("Window/LastPort").toInt(), 5);
    EXPECT_EQ(kept.value("ReceivedList/SortColumn").toString(), "Ship Name");
    EXPECT_EQ(kept.value("ReceivedList/SortOrder").toString(), "descending");

    // This run passes --reset-settings with no --connect, so it sets nothing that differs from the
    // defaults.
    run({"--reset-settings"});
    EXPECT_FALSE(QFile::exists(conf));  // nothing changed from the defaults: nothing written
    sim.terminate();
    sim.waitForFinished(5000);
}

}  // namespace
