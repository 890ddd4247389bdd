// tovrin-ctl serve as a process, fed by tovrin-sim on a pseudo-terminal, read
// by TCP clients on loopback and by gpsd.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <fstream>
#include <set>

#include "AisEncoder.h"

namespace {

// The folder holding the built tovrin-sim and tovrin-ctl, given by the build as TOVRIN_BIN_DIR.
const QString kBin = QStringLiteral(TOVRIN_BIN_DIR);

void EnsureApp() {
    static int argc = 1;
    static char name[] = "serve_test";
    static char* argv[] = {name};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Unlike a bare event loop, it sleeps 5 ms each round while it waits on other processes, and it
// returns false as soon as maxMs has passed without asking done() again.
bool RunUntil(const std::function<bool()>& done, int maxMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > maxMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Asks the process to end and kills it if it has not ended within 5 s; the last wait reaps a
// killed process.
void Stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) p.kill();
    p.waitForFinished(1000);
}

// Lines of a byte stream, CR LF taken off; a last line without its LF is left out.
QStringList Lines(const QByteArray& bytes) {
    QStringList out;
    // Everything after the last LF is cut off first: "a\r\nb\r\nc" gives "a" and "b", and bytes
    // without any LF give no lines, since lastIndexOf is -1 and left(0) is empty; trimmed() takes
    // off the CR.
    for (const QByteArray& l : bytes.left(bytes.lastIndexOf('\n') + 1).split('\n'))
        if (!l.isEmpty()) out << QString::fromLatin1(l).trimmed();
    return out;
}

bool EndsWith(const QStringList& all, const QStringList& tail) {
    // True when tail equals the last tail.size() entries of all, in order; an empty tail always
    // matches.
    return tail.size() <= all.size() && all.mid(all.size() - tail.size()) == tail;
}

class Serve : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
        for (const char* exe : {"tovrin-sim", "tovrin-ctl"})
            ASSERT_TRUE(QFileInfo::exists(kBin + "/" + exe)) << exe << " not built";
    }
    void TearDown() override {
        // Both processes are stopped even when an assertion ended the test early.
        for (QProcess* p : {&ctl, &sim}) Stop(*p);
    }

    // A unit on COM1 with a few stations reporting often.
    void startSim(const QStringList& extra = {}) {
        // --ports makes the simulator publish its COM1 as a link in the test's own folder, so
        // nothing outside it is touched.
        sim.start(kBin + "/tovrin-sim",
                  QStringList{"--ports", dir.path(), "--com", "1", "--log", dir.filePath("sim.log"),
                              "--mmsi", "211234560", "--targets", "5", "--time-scale", "20",
                              "--seed", "7"} +
                      extra);
        ASSERT_TRUE(sim.waitForStarted(5000));
        // The link appears only some time after the start, and tovrin-ctl cannot open COM1 before
        // it exists.
        ASSERT_TRUE(RunUntil([&] { return QFileInfo(dir.filePath("COM1")).isSymLink(); }, 5000));
    }

    // tovrin-ctl serve on COM1; returns the TCP port it says it shares on.
    int startServe(const QStringList& extra = {}) {
        ctl.start(kBin + "/tovrin-ctl",
                  QStringList{"--port", "1", "--ports", dir.path(), "serve"} + extra);
        if (!ctl.waitForStarted(5000)) return 0;
        const QRegularExpression shared("sharing the Tovrin's sentences on TCP [^\\n]*:(\\d+)\\n");
        int port = 0;
        // All of stderr is kept in err for later checks; if tovrin-ctl exits before announcing,
        // port stays 0 and the caller's ASSERT_GT fails with err.
        RunUntil([&] {
            err += QString::fromLocal8Bit(ctl.readAllStandardError());
            const auto m = shared.match(err);
            if (m.hasMatch()) port = m.captured(1).toInt();
            return port > 0 || ctl.state() == QProcess::NotRunning;
        }, 10000);
        return port;
    }
    void readErr() { err += QString::fromLocal8Bit(ctl.readAllStandardError()); }

    // What the unit received, one sentence body a line.
    QString simLog() const {
        // An absent log reads as empty, which is what the refusal test expects when the unit was
        // never asked anything.
        QFile f(dir.filePath("sim.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }

    QTemporaryDir dir;
    QProcess sim, ctl;
    QString err;
};

// Two clients get the same sentences in the order tovrin-ctl received them
// (its --verbose echo); what a client sends never reaches the unit; joins and
// leaves are printed; an interrupt ends it with 0.
TEST_F(Serve, ClientsGetEverySentenceInOrderAndTheirBytesNeverReachTheUnit) {
    startSim();
    const int port = startServe({"--listen", "127.0.0.1:0", "--verbose"});
    ASSERT_GT(port, 0) << err.toStdString();
    QTcpSocket a, b;
    a.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(a.waitForConnected(5000));
    // Kept to match the "joined" line, which names the client by address and local port.
    const quint16 portA = a.localPort();
    QByteArray gotA, gotB;
    // The second client joins later and so gets a tail of what the first gets.
    RunUntil([&] { gotA += a.readAll(); return Lines(gotA).size() > 5; }, 10000);
    b.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(b.waitForConnected(5000));
    // A plotter writing to us: a command the unit would take, were it passed on.
    a.write("$PKVX,SET,MMSI,999999999*00\r\n$PKVX,GET,VSD*00\r\n");
    RunUntil([&] {
        gotA += a.readAll();
        gotB += b.readAll();
        // Ten AIVDM sentences give the second client enough of a shared tail to compare.
        return gotB.count("!AIVDM,") >= 10;
    }, 20000);
    b.disconnectFromHost();
    // b must have left, with a still counted, before tovrin-ctl is told to end.
    RunUntil([&] { readErr(); return err.contains(" left (1 client)"); }, 5000);

    // terminate() sends SIGTERM, which must end the program normally with exit code 0.
    ctl.terminate();
    ASSERT_TRUE(ctl.waitForFinished(5000));
    EXPECT_EQ(ctl.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ctl.exitCode(), 0);
    // Once tovrin-ctl has ended, a's connection closes, and the last bytes still on it are
    // collected.
    RunUntil([&] { gotA += a.readAll(); return a.state() == QAbstractSocket::UnconnectedState; }, 5000);
    readErr();

    // What tovrin-ctl received, as --verbose echoes it.
    QStringList received;
    // With --verbose, each line beginning "<-- " is a sentence that tovrin-ctl received.
    for (const QString& line : err.split('\n'))
        if (line.startsWith("<-- ")) received << line.mid(4);
    const QStringList linesA = Lines(gotA), linesB = Lines(gotB);
    ASSERT_GE(linesB.count(), 10);
    EXPECT_TRUE(gotA.endsWith("\r\n"));
    // The first client joined after tovrin-ctl had started, so its lines must be exactly the end
    // of what was received, in order.
    EXPECT_TRUE(EndsWith(received, linesA))
        << "first client: not the sentences received, in order; received ends with\n"
        << received.mid(received.size() - 3).join('\n').toStdString() << "\nthe client's with\n"
        << linesA.mid(linesA.size() - 3).join('\n').toStdString();
    // b joined later, so its lines are found in a's from b's first line on, and must match one for
    // one.
    const QStringList shared = linesA.mid(linesA.indexOf(linesB.first()), linesB.size());
    EXPECT_EQ(shared, linesB) << "the clients got different sentences";
    for (const QString& l : linesA)
        EXPECT_TRUE(QRegularExpression("^[!$][A-Z]{2}[A-Z0-9,.*<>:;=?@`'\\- /_\\w]*\\*[0-9A-F]{2}$")
                        .match(l)
                        .hasMatch())
            << l.toStdString();

    EXPECT_TRUE(err.contains(QStringLiteral("tovrin-ctl: client 127.0.0.1:%1 joined (1 client)\n")
                                 .arg(portA)))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QRegularExpression("tovrin-ctl: client 127\\.0\\.0\\.1:\\d+ left \\(1 client\\)\n")))
        << err.toStdString();
    const QString log = simLog();
    // The log records tovrin-ctl's own MMSI query, so it does record traffic to the unit; the
    // client's two commands must not be in it.
    EXPECT_FALSE(log.contains("SET,MMSI,999999999")) << log.toStdString();
    EXPECT_FALSE(log.contains("GET,VSD")) << log.toStdString();
    EXPECT_TRUE(log.contains("PKVX,GET,MMSI")) << "the unit heard nothing at all";
}

TEST_F(Serve, PortInUseOrBadDestinationEndsBeforeTheUnitIsTouched) {
    startSim();
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    // The holder keeps this loopback port bound, so tovrin-ctl cannot listen on it.
    const QString held = QStringLiteral("127.0.0.1:%1").arg(holder.serverPort());
    const std::pair<QStringList, QString> cases[] = {
        {{"--listen", held},
         "tovrin-ctl: cannot listen on " + held +
             ": the port is already in use (another program listens on it)\n"},
        {{"--listen", "127.0.0.1:0", "--udp", "10110"}, "tovrin-ctl: 10110 is not HOST:PORT\n"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.start(kBin + "/tovrin-ctl", QStringList{"--port", "1", "--ports", dir.path(), "serve"} + args);
        ASSERT_TRUE(p.waitForFinished(10000));
        // Each bad case must end with exit code 8 and that single line on stderr.
        EXPECT_EQ(p.exitCode(), 8);
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()), message);
    }
    // An empty log shows that tovrin-ctl stopped before it sent anything to the unit.
    EXPECT_EQ(simLog(), "") << "the unit was asked something";
}

// A peer that reads NMEA over TCP as plotters do: gpsd from Debian, fed by
// tovrin-ctl serve, decodes the stations the simulator replays and its own
// transmissions, with their MMSIs.
TEST_F(Serve, GpsdReadsTheStationsAsAisReports) {
    // gpsd is often installed under an sbin folder, which need not be on PATH.
    const QString gpsd = QStandardPaths::findExecutable("gpsd", {"/usr/sbin", "/sbin", "/usr/bin"});
    const QString gpspipe = QStandardPaths::findExecutable("gpspipe");
    if (gpsd.isEmpty() || gpspipe.isEmpty())
        GTEST_SKIP() << "gpsd and gpspipe are needed (Debian: gpsd gpsd-clients)";

    // Three stations, made by the simulator's encoder, replayed as its traffic.
    namespace ais = sim::ais;
    std::ofstream replay(dir.filePath("stations.log").toStdString(), std::ios::binary);
    int at = 0;
    auto put = [&](const ais::Payload& payload) {
        for (const std::string& s : ais::MakeSentences("AIVDM", 'A', payload))
            replay << at << ' ' << s;
        at += 100;
    };
    ais::PositionReportA a;
    a.mmsi = 211000001;
    a.lon = ais::ToAisCoordinate(9.95);
    a.lat = ais::ToAisCoordinate(53.54);
    put(ais::Encode(a));
    // The same report is sent again as message type 3 under another MMSI.
    a.type = 3;
    a.mmsi = 366000003;
    put(ais::Encode(a));
    ais::PositionReportB b;
    b.mmsi = 244000002;
    b.lon = ais::ToAisCoordinate(9.9);
    b.lat = ais::ToAisCoordinate(53.5);
    put(ais::Encode(b));
    replay.close();
    startSim({"--replay", dir.filePath("stations.log")});

    const int port = startServe({"--listen", "127.0.0.1:0"});
    ASSERT_GT(port, 0) << err.toStdString();
    QTcpServer probe;  // a free loopback port for gpsd's clients
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString gpsdPort = QString::number(probe.serverPort());
    // Closing the probe leaves its free port number for gpsd to bind.
    probe.close();

    QProcess daemon, pipe;
    // -N keeps gpsd in the foreground, -n makes it read the source without waiting for a client,
    // -S sets its client port and -F its control socket.
    daemon.start(gpsd, {"-N", "-n", "-S", gpsdPort, "-F", dir.filePath("gpsd.sock"),
                        QStringLiteral("tcp://127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    // 211234560 is the simulator's own MMSI from --mmsi, seen through its own transmissions.
    const std::set<qint64> expected = {211000001, 244000002, 366000003, 211234560};
    std::set<qint64> seen;
    QByteArray json;
    const bool all = RunUntil([&] {
        if (pipe.state() == QProcess::NotRunning) {
            // gpspipe ends if gpsd is not yet accepting, so it is started again whenever it has
            // stopped.
            pipe.start(gpspipe, {"-w", "127.0.0.1:" + gpsdPort});  // again while gpsd starts
            pipe.waitForStarted(5000);
        }
        json += pipe.readAllStandardOutput();
        // The whole buffer is scanned each round; a partial last line does not parse and gives an
        // empty object, so it is only counted once complete.
        for (const QByteArray& line : json.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["class"].toString() == "AIS") seen.insert(o["mmsi"].toInteger());
        }
        // Stops once every expected MMSI has been seen; any other MMSI does not end the wait, but
        // the later EXPECT_EQ fails on it.
        return std::includes(seen.begin(), seen.end(), expected.begin(), expected.end());
    }, 30000);
    for (QProcess* p : {&pipe, &daemon}) Stop(*p);
    EXPECT_TRUE(all) << "gpsd: " << daemon.readAllStandardError().toStdString() << "\n"
                     << json.left(3000).toStdString();
    EXPECT_EQ(seen, expected);
    readErr();
    // gpsd is the single client that tovrin-ctl serves here.
    EXPECT_TRUE(err.contains(" joined (1 client)")) << err.toStdString();
}

}  // namespace
