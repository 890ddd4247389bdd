// tovrin-ctl as a process against tovrin-sim on pseudo-terminals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <memory>

#include "VesselProfile.h"

namespace {

// Starts tovrin-sim units in a temporary ports directory, runs tovrin-ctl against them as a
// separate process, and checks its exit code, stdout and stderr along with the sentences each unit
// logged. startSim keeps every simulator in sims, keyed by its COM number, until TearDown stops
// it. received reads the sentence bodies back from that unit's log, and count tallies exact
// matches. ctl and showJson wrap one run of the tool with a timeout, so each test drives the tool
// first and then inspects what the unit saw. Tests that need no unit aim at COM9, which no test
// here starts.
const QString kBin = QStringLiteral(TOVRIN_BIN_DIR);

// A QCoreApplication is enough, since only processes and files are used here. argc and argv are
// static because Qt keeps references to them.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "ctl_process_test";
    static char* argv[] = {name};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// exitCode stays -1 when the tool did not exit normally, so a crash cannot pass for any expected
// code.
struct Result {
    int exitCode = -1;
    QString out, err;
};

class CtlProcess : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
        for (const char* exe : {"tovrin-sim", "tovrin-ctl"})
            ASSERT_TRUE(QFileInfo::exists(kBin + "/" + exe)) << exe << " not built";
    }
    void TearDown() override {
        // Each simulator is asked to stop, killed after 3 seconds if it is still running, and then
        // waited on for up to one more second.
        for (auto& [com, sim] : sims) {
            sim->terminate();
            if (!sim->waitForFinished(3000)) sim->kill();
            sim->waitForFinished(1000);
        }
    }

    // A unit on COM`com` with known vessel data; `extra` adds or overrides options.
    void startSim(int com, const QStringList& extra = {}) {
        // The fixed options give every unit MMSI 211234560, name SEA BREEZE, callsign DA1234, type
        // 36, dimensions 5,7,2,2 and firmware 2.41, which the show tests read back. The --log path
        // is what received() reads.
        auto sim = std::make_unique<QProcess>();
        sim->start(kBin + "/tovrin-sim",
                   QStringList{"--ports", dir.path(), "--com", QString::number(com), "--log",
                               logPath(com), "--mmsi", "211234560", "--name", "SEA BREEZE",
                               "--callsign", "DA1234", "--type", "36", "--dims", "5,7,2,2",
                               "--firmware-version", "2.41"} +
                       extra);
        ASSERT_TRUE(sim->waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        const QString link = dir.filePath(QStringLiteral("COM%1").arg(com));
        while (!QFileInfo(link).isSymLink() && t.elapsed() < 5000) QThread::msleep(20);
        // sims gains the process only once its link exists. If this assert fails, the local
        // unique_ptr destroys the QProcess instead.
        ASSERT_TRUE(QFileInfo(link).isSymLink()) << "the simulator did not publish its port";
        sims[com] = std::move(sim);
    }
    // One log per COM, named sim<com>.log, in the temporary directory.
    QString logPath(int com) const { return dir.filePath(QStringLiteral("sim%1.log").arg(com)); }

    // The sentence bodies a unit received, in order.
    std::vector<QString> received(int com) const {
        QFile f(logPath(com));
        std::vector<QString> bodies;
        // A log that cannot be opened yields an empty list, so count() returns 0 rather than
        // failing.
        if (!f.open(QIODevice::ReadOnly)) return bodies;
        // A body runs from two characters after the first space up to the last '*'. For "T
        // $AB,C*00" the space is at 1 and the star at 7, so mid(3, 4) gives "AB,C". A line is
        // skipped if it has no space or if its last '*' is not at least two places past the space.
        for (const QByteArray& line : f.readAll().split('\n')) {
            const int space = line.indexOf(' ');
            const int star = line.lastIndexOf('*');
            if (space > 0 && star > space + 1)
                bodies.push_back(QString::fromLatin1(line.mid(space + 2, star - space - 2)));
        }
        return bodies;
    }
    int count(int com, const QString& body) const {
        const auto all = received(com);
        return static_cast<int>(std::count(all.begin(), all.end(), body));
    }

    // A run that does not exit normally reports -1. A start or finish timeout is recorded as a
    // failure, but the output read so far is still returned.
    Result ctl(int com, const QStringList& args, int maxMs = 60000) {
        QProcess p;
        p.start(kBin + "/tovrin-ctl",
                QStringList{"--port", QString::number(com), "--ports", dir.path()} + args);
        EXPECT_TRUE(p.waitForStarted(5000));
        EXPECT_TRUE(p.waitForFinished(maxMs)) << "tovrin-ctl hung";
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
    }
    QJsonObject showJson(int com) {
        const Result r = ctl(com, {"--json", "--wait", "2", "show"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Output that is not JSON gives an empty object, whose missing keys then fail the caller's
        // checks.
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    }

    QTemporaryDir dir;
    std::map<int, std::unique_ptr<QProcess>> sims;
};

TEST_F(CtlProcess, ShowPrintsStaticDataVersionAndVerdicts) {
    startSim(3);
    const QJsonObject o = showJson(3);
    EXPECT_EQ(o["mmsi"].toString(), "211234560");
    EXPECT_EQ(o["name"].toString(), "SEA BREEZE");
    EXPECT_EQ(o["callsign"].toString(), "DA1234");
    EXPECT_EQ(o["type"].toInt(), 36);
    EXPECT_EQ(o["type_text"].toString(), "36 = Vessel - Sailing");
    EXPECT_EQ(o["dims"].toObject(), (QJsonObject{{"A", 5}, {"B", 7}, {"C", 2}, {"D", 2}}));
    EXPECT_EQ(o["firmware"].toString(), "2.41");
    const QJsonObject d = o["diagnostics"].toObject();
    EXPECT_EQ(d["valid_mmsi"].toString(), "OK");
    EXPECT_TRUE(d["supply_idle"].toString().endsWith(" V")) << d["supply_idle"].toString().toStdString();
    EXPECT_EQ(d["forward_power"].toString(), "OK");
    EXPECT_EQ(d["rssi_1"].toString(), "OK");
    EXPECT_EQ(d["gps_fix"].toString(), "OK");
    EXPECT_TRUE(d["satellites"].toString().contains('/'));

    // The window's connection sequence, then its Disconnect.
    const std::vector<QString> expected = {
        "PKVX,GET,MMSI", "AIAIQ,SSD",        "DUAIQ,VSD",        "PKVX,GET,MMSI",
        "AIAIQ,VER",     "PKVX,DEBUG,ADC,1", "PKVX,DEBUG,LED,1", "PKVX,SET,GPSCONF,2,1,3",
        "PKVX,SET,GPSCONF,2,1,1"};
    // Exact equality means show sends nothing beyond these nine bodies, and sends them in this
    // order.
    EXPECT_EQ(received(3), expected);

    // People get the same in rows; the port may also be named by its device.
    QProcess p;
    // The link's target is the device itself. Here it is given to --port without --ports and with
    // --wait 0.
    p.start(kBin + "/tovrin-ctl",
            {"--port", QFileInfo(dir.filePath("COM3")).symLinkTarget(), "--wait", "0", "show"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const Result text{p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()), {}};
    EXPECT_EQ(text.exitCode, 0);
    // The text rows pad each label to a fixed column, so the port line is matched exactly and the
    // other rows use " +" for the padding.
    EXPECT_TRUE(text.out.startsWith("Port:           " + QFileInfo(dir.filePath("COM3")).symLinkTarget() +
                                    "\n"))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QRegularExpression("Ship's name: +SEA BREEZE\n")))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QRegularExpression("Firmware: +2.41\n")));
}

TEST_F(CtlProcess, SetWritesTheValuesGivenAndKeepsTheOthers) {
    startSim(4);
    const Result r = ctl(4, {"set", "--name", "blue moon", "--callsign", "dk99", "--dims",
                             "10,3,4,1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Programming was successful.\n");
    // Upper-cased as the window does; the MMSI and type as read from the unit.
    EXPECT_EQ(count(4, "AISSD,DK99,BLUE MOON,10,3,4,1,0,AI"), 1);
    EXPECT_EQ(count(4, "PKVX,SET,MMSI,211234560"), 1);
    // The type sentence carries 36 and leaves every other field empty.
    EXPECT_EQ(count(4, "AIVSD,36,,,,,,,,"), 1);

    const QJsonObject o = showJson(4);
    EXPECT_EQ(o["name"].toString(), "BLUE MOON");
    EXPECT_EQ(o["callsign"].toString(), "DK99");
    EXPECT_EQ(o["mmsi"].toString(), "211234560");
    EXPECT_EQ(o["type"].toInt(), 36);
    EXPECT_EQ(o["dims"].toObject(), (QJsonObject{{"A", 10}, {"B", 3}, {"C", 4}, {"D", 1}}));
}

TEST_F(CtlProcess, UnitThatKeepsItsMmsiIsReportedAndNothingElseIsWritten) {
    startSim(5, {"--keep-mmsi"});
    const Result r = ctl(5, {"set", "--mmsi", "211999999", "--name", "OTHER"});
    // A refused MMSI ends the tool with exit code 5.
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(r.err.contains("The MMSI cannot be changed!")) << r.err.toStdString();
    EXPECT_EQ(count(5, "PKVX,SET,MMSI,211999999"), 4);  // the window's four attempts
    // No static-data sentence may follow the refused MMSI, so the name OTHER never reaches the
    // unit.
    for (const QString& body : received(5)) EXPECT_FALSE(body.startsWith("AISSD,")) << body.toStdString();
}

TEST_F(CtlProcess, ValueNotReadBackFailsAfterTheRetries) {
    startSim(6, {"--fault", "keep-static"});
    const Result r = ctl(6, {"set", "--name", "NEW NAME"});
    EXPECT_EQ(r.exitCode, 6);
    // The box's text, then what the unit did answer.
    EXPECT_TRUE(r.err.endsWith(
        "tovrin-ctl: No response from Tovrin. Try to connect again.\n"
        "tovrin-ctl: the Tovrin answered 4 times with ship's name \"SEA BREEZE\", not \"NEW NAME\"\n"))
        << r.err.toStdString();
    // The name is sent four times, each time with the unit's existing callsign and dimensions,
    // before the tool gives up with code 6.
    EXPECT_EQ(count(6, "AISSD,DA1234,NEW NAME,5,7,2,2,0,AI"), 4);
    EXPECT_EQ(count(6, "AIVSD,36,,,,,,,,"), 0);  // the sequence stops at the failed step
}

TEST_F(CtlProcess, SetFromASavedProfileWithAnOptionOverIt) {
    startSim(7);
    // The profile differs from the simulator's data in every field. Its callsign PD1234 is then
    // overridden on the command line with PD9999.
    TOwnShip ship;
    ship.MMSI = 244123456;
    ship.ShipsName = "NORDLICHT";
    ship.CallSign = "PD1234";
    ship.ShipTyp = 52;
    ship.A = 12;
    ship.B = 4;
    ship.C = 3;
    ship.D = 2;
    const QString profile = dir.filePath("nordlicht.json");
    QFile f(profile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(WriteVesselProfile(ship));
    f.close();

    const Result r = ctl(7, {"set", "--profile", profile, "--callsign", "PD9999"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = showJson(7);
    EXPECT_EQ(o["mmsi"].toString(), "244123456");
    EXPECT_EQ(o["name"].toString(), "NORDLICHT");
    EXPECT_EQ(o["callsign"].toString(), "PD9999");
    EXPECT_EQ(o["type"].toInt(), 52);
    EXPECT_EQ(o["dims"].toObject(), (QJsonObject{{"A", 12}, {"B", 4}, {"C", 3}, {"D", 2}}));
}

// Refused before the port is touched: no unit is needed.
TEST_F(CtlProcess, ValuesTheWindowRefusesEndWithItsMessage) {
    // The profile is cut off before its closing brace, so it is not valid JSON.
    const QString broken = dir.filePath("broken.json");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"mmsi\": \"abc\"");
    f.close();
    struct Case {
        QStringList args;
        const char* message;
    };
    // MMSI 0 fails the range check, 512 fails distance A and 64 fails D. The 21-character name and
    // the 8-character callsign are each one over their limits.
    const Case cases[] = {
        {{"--mmsi", "12a"}, "MMSI must be a number!"},
        {{"--mmsi", "0"}, "MMSI must be greater then \"0\" and less than \"999999999\"!"},
        {{"--dims", "5,x,1,1"}, "Dimension must be a number!"},
        {{"--dims", "512,1,1,1"}, "Dimension must be in the right range!"},
        {{"--dims", "1,1,1,64"}, "Dimension must be in the right range!"},
        {{"--dims", "1,2"}, "four distances"},
        {{"--type", "99"}, "vessel type 99 is not in the type list"},
        {{"--name", "ABCDEFGHIJKLMNOPQRSTU"}, "at most 20 characters"},
        {{"--callsign", "ABCDEFGH"}, "at most 7 characters"},
        {{"--name", "AB,CD"}, "The character \",\" cannot be sent in the Ship's Name."},
        {{"--profile", broken}, "cannot be used"},
        {{"--profile", dir.filePath("missing.json")}, "cannot read the profile"},
    };
    // Every case aims at COM9, where no unit runs. Exit 2 rather than 3, the cannot-open code,
    // shows that each value is refused before any port is opened.
    for (const Case& c : cases) {
        const Result r = ctl(9, QStringList{"set"} + c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message)))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
}

TEST_F(CtlProcess, CommandLinePortsAndSilenceGiveTheirExitCodes) {
    const Result help = ctl(1, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("Exit status:\n  0  done"));
    // Usage errors end with 1: an unknown command, set with no values, and a value option given to
    // show.
    EXPECT_EQ(ctl(1, {"shout"}).exitCode, 1);
    EXPECT_EQ(ctl(1, {"set"}).exitCode, 1);              // nothing to set
    EXPECT_EQ(ctl(1, {"show", "--name", "X"}).exitCode, 1);  // values only for set

    const Result missing = ctl(9, {"show"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(missing.err.contains("cannot open COM9")) << missing.err.toStdString();

    // A device path is named as given, never as a private link or a made-up number.
    QProcess p;
    // Without --ports, the device path is used as given, and the message names exactly that path.
    p.start(kBin + "/tovrin-ctl", {"--port", "/dev/nonexistent", "show"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_EQ(err.toStdString(),
              "tovrin-ctl: cannot open /dev/nonexistent: /dev/nonexistent does not exist\n"
              "/dev/nonexistent: No such file or directory.\nPlug the Tovrin in and turn it on.\n");

    // A silent unit is probed three times, after which the tool ends with 4.
    startSim(8, {"--fault", "silent"});
    const Result silent = ctl(8, {"show"});
    EXPECT_EQ(silent.exitCode, 4);
    EXPECT_EQ(count(8, "PKVX,GET,MMSI"), 3);  // the window's three probes
}

TEST_F(CtlProcess, WatchPrintsChangesUntilInterrupted) {
    startSim(2, {"--time-scale", "10"});
    QProcess p;
    p.start(kBin + "/tovrin-ctl", {"--port", "2", "--ports", dir.path(), "watch"});
    ASSERT_TRUE(p.waitForStarted(5000));
    QString out;
    QElapsedTimer t;
    t.start();
    // Verdicts from the reports and the unit's own position report.
    while (t.elapsed() < 20000 &&
           !(out.contains(QRegularExpression("supply_idle: \\d+")) &&
             out.contains("msg18_mmsi: 211234560"))) {
        // Output is collected in slices of up to 200 ms until both lines have appeared or 20
        // seconds have passed.
        p.waitForReadyRead(200);
        out += QString::fromLocal8Bit(p.readAllStandardOutput());
    }
    EXPECT_TRUE(out.contains(QRegularExpression("supply_idle: \\d+"))) << out.toStdString();
    EXPECT_TRUE(out.contains("msg18_mmsi: 211234560")) << out.toStdString();
    // A value is printed again only when it changes.
    EXPECT_EQ(out.count("msg18_mmsi: 211234560"), 1);

    // On Unix, terminate sends SIGTERM; the tool must then still exit normally with code 0.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    ASSERT_FALSE(received(2).empty());
    EXPECT_EQ(received(2).back(), "PKVX,SET,GPSCONF,2,1,1");  // Disconnect on the way out
}

// The unit goes away (unplugged, turned off: here the simulator is killed)
// while watch runs or while show waits for reports: the loss is reported with
// its own exit code, and show prints no verdicts from before it.
TEST_F(CtlProcess, LostUnitEndsWatchAndShowWithTheLostPortCode) {
    // watch runs on COM2, and show runs on COM3 with a 6-second wait, so the kill lands while show
    // is still waiting for reports.
    const std::pair<int, QStringList> cases[] = {{2, {"watch"}}, {3, {"--wait", "6", "show"}}};
    for (const auto& [com, args] : cases) {
        startSim(com);
        QProcess p;
        p.start(kBin + "/tovrin-ctl",
                QStringList{"--port", QString::number(com), "--ports", dir.path()} + args);
        ASSERT_TRUE(p.waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        while (count(com, "PKVX,SET,GPSCONF,2,1,3") == 0 && t.elapsed() < 20000) QThread::msleep(50);
        // GPSCONF,2,1,3 is the last step of the connection sequence before the disconnect, so its
        // arrival shows the tool is connected.
        ASSERT_EQ(count(com, "PKVX,SET,GPSCONF,2,1,3"), 1) << "not connected";
        // After connecting, the tool runs for another half second, and then the simulator is
        // killed rather than terminated.
        QThread::msleep(500);
        sims[com]->kill();
        sims[com]->waitForFinished(3000);
        // If the tool is still running 10 seconds after the unit is gone, it is killed and the
        // case fails. The loop then continues, so the other command is still checked.
        if (!p.waitForFinished(10000)) {
            ADD_FAILURE() << args.join(' ').toStdString() << " keeps running";
            p.kill();
            p.waitForFinished(3000);
            continue;
        }
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 7) << err.toStdString();
        EXPECT_TRUE(err.startsWith(QStringLiteral("tovrin-ctl: lost the port COM%1 (").arg(com)))
            << err.toStdString();
        EXPECT_TRUE(err.endsWith("): the Tovrin is gone\n")) << err.toStdString();
        if (args.contains("show")) {
            EXPECT_EQ(out.toStdString(), "");
        }
    }
}

// The same unit reached over TCP (the simulator's --tcp stands in for a
// network gateway): show reads it as over the serial line, a refused
// connection is a port that will not open, and a dropped one a lost port.
TEST_F(CtlProcess, NetworkUnitShowsRefusesAndIsLostAsASerialPort) {
    // Port 0 lets the simulator pick a free TCP port, which it announces on stderr. The loop reads
    // stderr in 100 ms slices for up to 5 seconds until that line appears.
    startSim(4, {"--tcp", "127.0.0.1:0"});
    QString simErr;
    QRegularExpression serving(QStringLiteral("serving on TCP 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch m;
    QElapsedTimer t;
    t.start();
    while (!(m = serving.match(simErr)).hasMatch() && t.elapsed() < 5000) {
        sims[4]->waitForReadyRead(100);
        simErr += QString::fromLocal8Bit(sims[4]->readAllStandardError());
    }
    ASSERT_TRUE(m.hasMatch()) << simErr.toStdString();
    const QString name = QStringLiteral("tcp://127.0.0.1:") + m.captured(1);

    auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(kBin + "/tovrin-ctl", QStringList{"--port", name} + args);
        EXPECT_TRUE(p.waitForFinished(60000)) << "tovrin-ctl hung";
        return Result{p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
                      QString::fromLocal8Bit(p.readAllStandardError())};
    };
    const Result show = run({"--json", "--wait", "2", "show"});
    ASSERT_EQ(show.exitCode, 0) << show.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(show.out.toUtf8()).object();
    EXPECT_EQ(o["port"].toString(), name);
    EXPECT_EQ(o["mmsi"].toString(), "211234560");
    EXPECT_EQ(o["name"].toString(), "SEA BREEZE");
    EXPECT_EQ(o["firmware"].toString(), "2.41");
    EXPECT_EQ(o["diagnostics"].toObject()["gps_fix"].toString(), "OK");
    // Show's log starts with the first connection probe and ends with the disconnect.
    EXPECT_EQ(received(4).front(), "PKVX,GET,MMSI");
    EXPECT_EQ(received(4).back(), "PKVX,SET,GPSCONF,2,1,1");

    // Lost: the simulator is killed while watch runs.
    QProcess watch;
    watch.start(kBin + "/tovrin-ctl", {"--port", name, "watch"});
    ASSERT_TRUE(watch.waitForStarted(5000));
    // The earlier show already logged one GPSCONF,2,1,3, so a count of 2 shows that watch has
    // connected.
    t.restart();
    while (count(4, "PKVX,SET,GPSCONF,2,1,3") < 2 && t.elapsed() < 20000) QThread::msleep(50);
    ASSERT_EQ(count(4, "PKVX,SET,GPSCONF,2,1,3"), 2) << "not connected";
    QThread::msleep(500);
    sims[4]->kill();
    sims[4]->waitForFinished(3000);
    if (!watch.waitForFinished(10000)) {
        watch.kill();
        watch.waitForFinished(3000);
        // FAIL returns from the test, so the refused case below does not run after a watch that
        // hangs.
        FAIL() << "watch keeps running after the connection dropped";
    }
    const QString err = QString::fromLocal8Bit(watch.readAllStandardError());
    EXPECT_EQ(watch.exitCode(), 7) << err.toStdString();
    EXPECT_EQ(err, "tovrin-ctl: lost the port " + name +
                       " (the connection was closed): the Tovrin is gone\n");

    // Refused: nothing listens there any more.
    const Result refused = run({"show"});
    // The refusal message names the port number captured from the simulator's announcement, where
    // nothing listens any longer.
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.err, "tovrin-ctl: cannot open " + name +
                               ": the connection was refused (nothing listens on port " +
                               m.captured(1) + ")\n");
}

}  // namespace

namespace {

// A unit may take its MMSI only once: set refuses a number that does not look
// like a ship's unless told --yes, and writes nothing then.
TEST_F(CtlProcess, UnlikelyMmsiIsWrittenOnlyWithYes) {
    // COM8 starts with the usual MMSI 211234560, which differs from both numbers tried below.
    startSim(8);
    const struct {
        const char* mmsi;
        const char* why;
    } cases[] = {
        {"12345678", "it has 8 digits, not 9"},
        {"123456789", "its first digit is 1, not 2 to 7"},
    };
    // Each case must end with 2 and name its reason, and no MMSI sentence with that number may
    // reach the unit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mmsi);
        const Result r = ctl(8, {"set", "--mmsi", c.mmsi});
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.why)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("give --yes to program it anyway")) << r.err.toStdString();
        EXPECT_EQ(count(8, QStringLiteral("PKVX,SET,MMSI,%1").arg(c.mmsi)), 0);
    }
    // With --yes, the 8-digit number is sent at least once and the run succeeds.
    const Result yes = ctl(8, {"set", "--yes", "--mmsi", "12345678"});
    EXPECT_EQ(yes.exitCode, 0) << yes.err.toStdString();
    EXPECT_GE(count(8, "PKVX,SET,MMSI,12345678"), 1);
    // The unit now holds it: writing it again asks nothing.
    const Result again = ctl(8, {"set", "--mmsi", "12345678", "--name", "AGAIN"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
}

}  // namespace
