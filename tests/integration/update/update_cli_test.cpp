// tovrin-update as a process against tovrin-sim on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

namespace {

// TOVRIN_BIN_DIR is a macro the build must define; it holds both tovrin-sim and tovrin-update.
const QString kBin = QStringLiteral(TOVRIN_BIN_DIR);
// The simulator publishes itself as COM7 in the temporary directory, and tovrin-update is pointed
// at the same number.
constexpr int kPort = 7;

// Creates one QCoreApplication for the test run if none exists. argc and argv are static because
// Qt keeps references to them for the application's whole life.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "update_cli_test";
    static char* argv[] = {name};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// exitCode stays -1 when the tool crashed or was killed, so a crash never reads as a valid exit
// code.
struct Result {
    int exitCode = -1;
    QString out, err;
};

class UpdateCli : public ::testing::Test {
protected:
    // Every test gets a fresh temporary directory and a 20000-byte update file with version 2.31,
    // written by tovrin-sim. QProcess::execute blocks until it exits.
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
        for (const char* exe : {"tovrin-sim", "tovrin-update"})
            ASSERT_TRUE(QFileInfo::exists(kBin + "/" + exe)) << exe << " not built";
        file = dir.filePath("fw.wdc");
        ASSERT_EQ(
            QProcess::execute(kBin + "/tovrin-sim", {"--make-update", file, "--update-version",
                                                     "2.31", "--update-size", "20000"}),
            0);
    }
    // Also called by hand inside the table tests between cases, followed by sim.reset(), so the
    // automatic call after the test finds no simulator to stop.
    void TearDown() override {
        if (sim) {
            sim->terminate();
            if (!sim->waitForFinished(3000)) sim->kill();
            sim->waitForFinished(1000);
        }
    }

    // quiet: the unit sends only answers and reports, not its own traffic.
    void startSim(const QStringList& extra = {}, bool quiet = true) {
        // Replaces any earlier simulator. The log always goes to sim.log, and extra arguments come
        // after the fixed ones.
        sim = std::make_unique<QProcess>();
        sim->start(kBin + "/tovrin-sim",
                   QStringList{"--ports", dir.path(), "--com", QString::number(kPort), "--log",
                               dir.filePath("sim.log")} +
                       (quiet ? QStringList{"--quiet"} : QStringList{}) + extra);
        ASSERT_TRUE(sim->waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        const QString link = dir.filePath(QStringLiteral("COM%1").arg(kPort));
        while (!QFileInfo(link).isSymLink() && t.elapsed() < 5000) QThread::msleep(20);
        ASSERT_TRUE(QFileInfo(link).isSymLink()) << "the simulator did not publish its port";
    }

    // Runs tovrin-update to completion or for at most maxMs. A hang counts as a failure rather
    // than blocking the test.
    Result update(const QStringList& args, int maxMs = 60000) {
        QProcess p;
        p.start(kBin + "/tovrin-update", args);
        EXPECT_TRUE(p.waitForStarted(5000));
        EXPECT_TRUE(p.waitForFinished(maxMs)) << "tovrin-update hung";
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
    }
    // Names the unit by number, with --ports pointing at the directory where the simulator
    // publishes COM7.
    QStringList portArgs() const {
        return {"--port", QString::number(kPort), "--ports", dir.path()};
    }

    QTemporaryDir dir;
    QString file;
    std::unique_ptr<QProcess> sim;
};

TEST_F(UpdateCli, UpdatesAUnitEndToEnd) {
    startSim();
    Result r = update(portArgs() + QStringList{"--verbose", file});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Firmware version: 2.31"));
    const QStringList lines = r.out.split('\n');
    // The exchange in order, as the window logs it.
    QStringList expected{"Sending Initstring.",    "SER_Out: _____$PKVX,SET,RESET*02",
                         "SER_Out: ___WDbootload", "SER_In: BOOTLDR INITIALIZED",
                         "Got init sequence",      "SER_Out: ______DataStart",
                         "SER_In: Next",           "Transmission finished",
                         "SER_In: Done",           "Update successfully finished."};
    // Each expected line is searched from the position of the previous match, so a line missing or
    // out of order fails with the whole output.
    qsizetype at = 0;
    for (const QString& e : expected) {
        at = lines.indexOf(e, at);
        ASSERT_GE(at, 0) << "missing or out of order: " << e.toStdString() << "\n"
                         << r.out.toStdString();
    }
    // The message's split adds up: 32 + 12 × 1552 + 1344 = 20000 bytes.
    EXPECT_EQ(lines.count("SER_In: Next"), 13)
        << "20000 bytes: 32, then 12 blocks of 1552 and one of 1344";
    EXPECT_TRUE(r.out.contains("progress 100 %"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// By default a dealer sees the steps and one progress line, not every line the
// unit sends; the port may be given as a device path.
TEST_F(UpdateCli, DefaultOutputAndDevicePath) {
    startSim();
    const QString device = dir.filePath(QStringLiteral("COM%1").arg(kPort));
    // The port is given as the path of the COM7 symlink rather than a number.
    Result r = update({"--port", device, file});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("SER_In:")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Port: " + device)) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Update successfully finished."));
    // Matches the progress lines: percentage, bytes sent of 20000, rate and time left.
    // MultilineOption anchors each match to one line.
    static const QRegularExpression line(
        QStringLiteral("^progress (\\d+) % \\((\\d+) of 20000 bytes, [0-9.]+ KiB/s, \\d+:\\d\\d left\\)$"),
        QRegularExpression::MultilineOption);
    auto it = line.globalMatch(r.out);
    int last = -1, count = 0;
    while (it.hasNext()) {
        auto m = it.next();
        // The percentages must rise strictly from line to line; last starts at -1 so the first
        // line always passes.
        EXPECT_GT(m.captured(1).toInt(), last);
        last = m.captured(1).toInt();
        ++count;
    }
    EXPECT_GE(count, 2) << r.out.toStdString();
    EXPECT_EQ(last, 100);
}

TEST_F(UpdateCli, HelpListsTheExitCodes) {
    // Needs no simulator; --help must exit 0 with nothing on standard error.
    Result r = update({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.isEmpty());
    for (const char* code : {"  0  the whole firmware", "  5  no answer", "  6  the boot loader ended",
                             "  7  a port is a network unit (tcp://HOST:PORT)"})
        EXPECT_TRUE(r.out.contains(code)) << code << "\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("--verbose"));
}

// Every failure ends the tool with its own code and a clear message, never a hang.
TEST_F(UpdateCli, FailuresTable) {
    // One row of the table: tovrin-update's arguments, its expected exit code, and a text its
    // standard error must contain.
    struct Case {
        const char* what;
        QStringList simArgs;  // empty: no simulator
        QStringList args;
        int exitCode;
        const char* message;
        bool traffic = false;  // the unit's own NMEA traffic runs
    };
    const QString missing = dir.filePath("missing.wdc");
    const QString headerOnly = dir.filePath("header.wdc");
    {
        QFile f(headerOnly);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A header with no empty line after it.
        f.write("SWver: 2.31\r\nno empty line\r\n");
    }
    const QString endless = dir.filePath("endless.wdc");
    {
        QFile f(endless);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 200 KiB without a line break before the first empty line, so the header runs far past 64
        // KiB.
        f.write(QByteArray(200 * 1024, 'x') + "\r\n\r\nfirmware");
    }
    const std::vector<Case> cases = {
        {"no arguments", {}, {}, 1, "Usage: tovrin-update"},
        {"bad port number", {}, {"--port", "0", file}, 1, "bad argument: --port"},
        {"unopenable file",
         {},
         portArgs() + QStringList{missing},
         2,
         "cannot read the update file"},
        {"header without an end",
         {},
         portArgs() + QStringList{headerOnly},
         2,
         "no empty line ends the header"},
        {"no such port", {}, portArgs() + QStringList{file}, 3, "could not open COM7"},
        // Refused before anything is opened or connected (nothing listens there).
        {"a network unit",
         {},
         {"--port", "tcp://127.0.0.1:9", file},
         7,
         "tovrin-update: tcp://127.0.0.1:9 is a network unit: the firmware can only be sent "
         "over the serial line"},
        {"a network unit among serial ones",
         {},
         {"--port", "7", "--port", "tcp://[::1]:9", file},
         7,
         "tcp://[::1]:9 is a network unit"},
        {"Data Corrupted",
         {"--fault", "bl-corrupt=3"},
         portArgs() + QStringList{file},
         4,
         "reported \"Data Corrupted\""},
        {"silent after the wake text",
         {"--fault", "bl-silent=0"},
         portArgs() + QStringList{"--timeout", "1", file},
         5,
         "no answer from the boot loader within 1 s"},
        {"silent after a block",
         {"--fault", "bl-silent=4"},
         portArgs() + QStringList{"--timeout", "1", file},
         5,
         "no answer from the boot loader within 1 s (state 6)"},
        {"header without an end within 64 KiB",
         {},
         portArgs() + QStringList{endless},
         2,
         "its header does not end within its first 64 KiB"},
        // The unit's own sentences are no answer of the loader.
        {"silent loader while the unit talks",
         {"--fault", "bl-silent"},
         portArgs() + QStringList{"--timeout", "4", file},
         5,
         "no answer from the boot loader within 4 s (state 3)",
         true},
        {"Done before the firmware was sent",
         {"--fault", "bl-early-done=1"},
         portArgs() + QStringList{file},
         6,
         "answered \"Done\" before the whole firmware was sent"},
        {"an answer that only begins with Done",
         {"--fault", "bl-done-text=Doneness is not success"},
         portArgs() + QStringList{file},
         6,
         "answered \"Doneness is not success\""},
        {"port lost during the transfer",
         {"--fault", "vanish=1200:0"},
         portArgs() + QStringList{file},
         5,
         "lost the port COM7"},
        {"port lost later in the transfer",
         {"--fault", "vanish=2200:0"},
         portArgs() + QStringList{file},
         5,
         "lost the port COM7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases with no simulator arguments start none, so COM7 does not exist. traffic turns
        // --quiet off for the one case where the unit's own sentences must run.
        if (!c.simArgs.isEmpty()) startSim(c.simArgs, !c.traffic);
        QElapsedTimer t;
        t.start();
        Result r = update(c.args, 20000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("Update successfully finished.")) << r.out.toStdString();
        // Each failure must end within 10 s, well before the 20 s cap given to update().
        EXPECT_LT(t.elapsed(), 10000);
        // Stops this case's simulator before the next case starts one on the same COM7.
        TearDown();
        sim.reset();
    }
}


// The simulated loader checks the payload's length header as a unit's does: a
// text file, or an update with more or fewer bytes than its header announces,
// ends with "Data Corrupted" (exit 4), never "Update successfully finished.".
TEST_F(UpdateCli, LoaderRefusesAPayloadThatDisagreesWithItsLengthHeader) {
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    // The valid update file from SetUp, used as the base for the longer and shorter variants.
    const QByteArray good = made.readAll();
    made.close();
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"a text file with an empty line", "Notes\r\n\r\nThis is a text, not firmware.\r\n"},
        {"longer than its header", good + QByteArray(100, 'x')},
        {"shorter than its header", good.left(good.size() - 100)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const QString path = dir.filePath("bad.wdc");
        {
            QFile f(path);
            // Truncate lets each case overwrite bad.wdc from the one before.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        startSim();
        Result r = update(portArgs() + QStringList{path}, 20000);
        EXPECT_EQ(r.exitCode, 4) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("reported \"Data Corrupted\"")) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("Update successfully finished.")) << r.out.toStdString();
        TearDown();
        sim.reset();
    }
}

// Four units at once, one of which reports "Data Corrupted": that one is failed,
// the others done with the version they report after the update.
TEST_F(UpdateCli, SeveralUnitsInParallelWithOneFailing) {
    std::vector<std::unique_ptr<QProcess>> sims;
    // Four simulators publish COM11 to COM14 in the same directory, each with the update file
    // passed as --firmware.
    for (int com : {11, 12, 13, 14}) {
        auto p = std::make_unique<QProcess>();
        QStringList args{"--ports", dir.path(), "--com", QString::number(com), "--quiet",
                         "--firmware", file};
        if (com == 13) args << "--fault" << "bl-corrupt=2";
        // A unit that takes 4 s to restart after the update is still asked until it answers.
        if (com == 12) args << "--fault" << "slow-boot=4000";
        p->start(kBin + "/tovrin-sim", args);
        ASSERT_TRUE(p->waitForStarted(5000));
        sims.push_back(std::move(p));
    }
    QElapsedTimer t;
    t.start();
    while (!QFileInfo(dir.filePath("COM14")).isSymLink() && t.elapsed() < 5000) QThread::msleep(20);
    // A device path mixes with numbers.
    const QString device = QFileInfo(dir.filePath("COM14")).symLinkTarget();
    // Units are given as a comma list, a single number and a device path, all resolved against the
    // same --ports directory.
    Result r = update({"--port", "11,12", "--port", "13", "--port", device, "--ports", dir.path(),
                       file});
    for (auto& p : sims) {
        p->terminate();
        p->waitForFinished(3000);
    }
    // One failed unit makes the whole run end with that unit's code 4.
    EXPECT_EQ(r.exitCode, 4) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out.split('\n');
    // Returns the first output line that begins with the port name and a space. simplified() turns
    // padding into single spaces so the patterns below can match.
    auto summary = [&](const QString& port) {
        for (const QString& l : lines)
            if (l.startsWith(port + ' ')) return l.simplified();
        return QString();
    };
    // The summary fields are the version before, the version after, the time taken, and the
    // result.
    static const QRegularExpression done(" 2\\.30 2\\.31 [0-9.]+ s done, version changed$");
    for (const QString& port : {QStringLiteral("COM11"), QStringLiteral("COM12"), device})
        EXPECT_TRUE(summary(port).contains(done)) << port.toStdString() << "\n" << r.out.toStdString();
    // The failed unit has "?" as its version after the update.
    EXPECT_TRUE(summary("COM13").contains(
        QRegularExpression(" 2\\.30 \\? [0-9.]+ s failed: the boot loader reported \"Data Corrupted\"$")))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("COM13: the boot loader reported \"Data Corrupted\""))
        << r.err.toStdString();
    // The summary lists the units in the order given.
    EXPECT_LT(lines.indexOf(QRegularExpression("^COM11 .*")), lines.indexOf(QRegularExpression("^COM13 .*")));
}

}  // namespace
