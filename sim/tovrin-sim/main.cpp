// tovrin-sim: a simulated Tovrin transponder on a pseudo-terminal.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <cstdio>
#include <fstream>
#include <memory>

#include "PtyServer.h"
#include "Share.h"
#include "QtScheduler.h"
#include "Transponder.h"
#include "UpdateFile.h"

namespace {

// Socket pair for signals. The handler writes to end 1 and a QSocketNotifier watches end 0, so
// SIGINT or SIGTERM ends the event loop from normal code rather than from inside the handler. Both
// ends stay -1 until socketpair succeeds, and the handlers are installed only after that.
int g_signalPipe[2] = {-1, -1};

// Any single byte wakes the notifier. The write result is ignored because the handler could do
// nothing useful if it failed.
void OnSignal(int) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

// Prints the message with the program prefix to stderr and returns exit status 1, so main can end
// with `return Fail(...)`.
int Fail(const QString& text) {
    std::fprintf(stderr, "tovrin-sim: %s\n", qPrintable(text));
    return 1;
}

// Parses the whole text as a base-10 integer and checks it lies in lo..hi inclusive. out is set
// even when the range check fails: "300" with 0..255 leaves out at 300 and returns false.
bool ToInt(const QString& s, long long lo, long long hi, long long& out) {
    bool ok = false;
    out = s.toLongLong(&ok);
    return ok && out >= lo && out <= hi;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tovrin-sim");

    QCommandLineParser p;
    // Shaped for help2man: the exit codes as a table, one a line.
    p.setApplicationDescription(
        "A simulated Tovrin transponder on a pseudo-terminal (and with --tcp on TCP too). Prints "
        "the terminal's path, then serves until interrupted.\n"
        "\n"
        "Exit status:\n"
        "  0  interrupted after serving, or --make-update wrote its file\n"
        "  1  a bad option, or the terminal, device, log or file cannot be used");
    p.addHelpOption();
    const QList<QCommandLineOption> opts = {
        {"ports", "Publish the terminal in this port directory (with --com).", "DIR"},
        {"com", "Port number n: the link is DIR/COMn.", "N"},
        {"device", "Serve on this serial device (a terminal) instead of a new pseudo-terminal.",
         "PATH"},
        {"tcp",
         "Serve on TCP as well: every client is a link to the unit like the terminal. Without "
         "ADDR on all interfaces; port 0 takes a free port (printed on standard error).",
         "[ADDR:]PORT"},
        {"mmsi", "Programmed MMSI (0: none).", "MMSI"},
        {"name", "Ship's name.", "NAME"},
        {"callsign", "Call sign.", "CALL"},
        {"type", "Vessel type code.", "TYPE"},
        {"dims", "Antenna distances to bow, stern, port, starboard.", "A,B,C,D"},
        {"targets", "Number of stations heard (0 to 10000).", "N"},
        {"time-scale", "Divides the AIS reporting intervals (0.001 to 1000).", "X"},
        {"keep-mmsi", "The MMSI can be programmed once only."},
        {"firmware-version", "Firmware version reported.", "VERSION"},
        {"log", "Write every sentence received, with its time in ms since start.", "FILE"},
        {"fault",
         "Faults: silent, noreply, keep-static, pause=T:LEN, vanish=T:LEN, drop=P, garble=P, long=S, nul=S, "
         "slow=MS, bl-repeat=K, bl-corrupt=K, bl-silent[=K], bl-slow=MS, bl-early-done=K, "
         "bl-done-text=TEXT, slow-boot=MS.",
         "LIST"},
        {"replay", "Play a recorded log or trace log as the traffic.", "FILE"},
        {"seed", "Seed of the random traffic.", "N"},
        {"firmware",
         "Update file the boot loader expects; after a complete update the unit reports its "
         "version.",
         "FILE"},
        {"no-fix", "GPS without position fix."},
        {"reply-delay", "Answer time in ms.", "MS"},
        {"quiet", "No traffic of its own: answers and reports only."},
        {"flood", "Keep the line busy with received traffic."},
        {"ignore-baud", "Do not garble bytes when the other side's baud rate differs."},
        {"make-update", "Write a test update file and exit (see --update-version, --update-size).",
         "FILE"},
        {"update-version", "Version in a made update file.", "VERSION", "2.31"},
        {"update-size", "Payload bytes of a made update file.", "BYTES", "5000"},
    };
    p.addOptions(opts);
    // Handles --help itself. On an unknown option it prints an error and exits before any of the
    // code below runs.
    p.process(app);

    // --make-update works on its own: it writes the file and returns before any transponder option
    // is read. The payload size must lie between 16 bytes and 64 MiB.
    if (p.isSet("make-update")) {
        long long size = 0;
        if (!ToInt(p.value("update-size"), 16, 64LL * 1024 * 1024, size))
            return Fail("bad --update-size");
        // A failed open is not checked here; it shows up as !out after the write.
        std::ofstream out(p.value("make-update").toStdString(), std::ios::binary);
        std::string file = sim::MakeUpdateFile(p.value("update-version").toStdString(),
                                               static_cast<std::size_t>(size));
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        if (!out) return Fail("cannot write " + p.value("make-update"));
        return 0;
    }

    // An option that is not set keeps the TransponderOptions default. An option that is set is
    // range-checked, and the first bad one ends the program with status 1.
    sim::TransponderOptions o;
    long long n = 0;
    if (p.isSet("mmsi")) {
        if (!ToInt(p.value("mmsi"), 0, 999999999, n)) return Fail("bad --mmsi");
        o.config.mmsi = static_cast<std::uint32_t>(n);
    }
    // The name is uppercased and cut to the first 20 bytes of its UTF-8 text; the call sign below
    // is cut to 7.
    if (p.isSet("name")) o.config.name = p.value("name").toUpper().toStdString().substr(0, 20);
    if (p.isSet("callsign"))
        o.config.callSign = p.value("callsign").toUpper().toStdString().substr(0, 7);
    if (p.isSet("type")) {
        if (!ToInt(p.value("type"), 0, 255, n)) return Fail("bad --type");
        o.config.shipType = static_cast<int>(n);
    }
    if (p.isSet("dims")) {
        QStringList d = p.value("dims").split(',');
        long long v[4];
        // Limits per field: 511 for bow and stern, 63 for port and starboard. "100,20,5,5" passes,
        // while "100,20,64,5" fails on the third value.
        const long long hi[4] = {511, 511, 63, 63};
        // The count is checked before the loop, so d[i] is never out of range.
        if (d.size() != 4) return Fail("--dims needs A,B,C,D");
        for (int i = 0; i < 4; ++i)
            if (!ToInt(d[i], 0, hi[i], v[i])) return Fail("bad --dims");
        o.config.a = int(v[0]);
        o.config.b = int(v[1]);
        o.config.c = int(v[2]);
        o.config.d = int(v[3]);
    }
    if (p.isSet("targets")) {
        if (!ToInt(p.value("targets"), 0, 10000, n)) return Fail("bad --targets (0 to 10000)");
        o.targets = static_cast<int>(n);
    }
    if (p.isSet("time-scale")) {
        bool ok = false;
        // Written as a negated range test so that a NaN fails too, because every comparison with
        // NaN is false.
        o.timeScale = p.value("time-scale").toDouble(&ok);
        // Beyond these the intervals round to nothing or past the scheduler's range.
        if (!ok || !(o.timeScale >= 0.001 && o.timeScale <= 1000))
            return Fail("bad --time-scale (0.001 to 1000)");
    }
    o.keepMmsi = p.isSet("keep-mmsi");
    if (p.isSet("firmware-version")) o.firmwareVersion = p.value("firmware-version").toStdString();
    if (p.isSet("seed")) {
        // Seeds may go from 0 to 2^62.
        if (!ToInt(p.value("seed"), 0, 1LL << 62, n)) return Fail("bad --seed");
        o.seed = static_cast<std::uint64_t>(n);
    }
    if (p.isSet("fault")) {
        std::string why;
        // --fault may be given more than once. Each list is parsed into the same o.faults in turn,
        // and the first list that fails stops the program with the parser's reason.
        for (const QString& list : p.values("fault"))
            if (!sim::ParseFaults(list.toStdString(), o.faults, &why))
                return Fail(QString::fromStdString(why));
    }
    if (p.isSet("replay")) {
        std::string why;
        auto lines = sim::LoadReplay(p.value("replay").toStdString(), 100, &why);
        // A file that cannot be read and one with no sentences give different messages.
        if (!lines)
            return Fail("cannot read " + p.value("replay") + ": " + QString::fromStdString(why));
        if (lines->empty()) return Fail("no sentences in " + p.value("replay"));
        o.replay = std::move(*lines);
    }
    if (p.isSet("firmware")) {
        std::string why;
        auto f = sim::ReadUpdateFile(p.value("firmware").toStdString(), &why);
        if (!f)
            return Fail("cannot read " + p.value("firmware") + ": " + QString::fromStdString(why));
        // Only the expected payload size and version are kept from the update file.
        o.expectedPayload = f->payload.size();
        o.updateVersion = f->version;
    }
    if (p.isSet("reply-delay")) {
        if (!ToInt(p.value("reply-delay"), 0, 60000, n)) return Fail("bad --reply-delay");
        o.replyDelay = n;
    }
    o.gpsFix = !p.isSet("no-fix");
    o.traffic = !p.isSet("quiet");
    o.flood = p.isSet("flood");

    QString link;
    // The two options must be given together. The link is DIR/COMn, with DIR made absolute first;
    // for example "--ports ports --com 3" gives <cwd>/ports/COM3.
    if (p.isSet("ports") || p.isSet("com")) {
        if (!p.isSet("ports") || !p.isSet("com")) return Fail("--ports and --com go together");
        if (!ToInt(p.value("com"), 1, 255, n)) return Fail("bad --com");
        link = QDir(QDir(p.value("ports")).absolutePath()).filePath(QStringLiteral("COM%1").arg(n));
    }

    std::unique_ptr<std::ofstream> log;
    // The log is truncated and opened before anything is served, so a path that cannot be written
    // fails at once.
    if (p.isSet("log")) {
        log = std::make_unique<std::ofstream>(p.value("log").toStdString(),
                                              std::ios::binary | std::ios::trunc);
        if (!*log) return Fail("cannot write " + p.value("log"));
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return Fail("no signal pipe");
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a peer that has gone (a TCP client or the terminal) returns
    // an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    QSocketNotifier sigNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app,
                     [] { QCoreApplication::quit(); });

    rt::QtScheduler scheduler;
    rt::ScopedScheduler scoped(scheduler);
    sim::Transponder unit(o, scheduler);
    if (log) {
        // Each line holds the time since the unit's start, then the sentence. The file is flushed
        // per line, so it is complete up to the last sentence. log is declared before unit and so
        // outlives the references this lambda holds.
        unit.onReceived = [&log, &unit](const sim::ReceivedSentence& r) {
            *log << (r.at - unit.startTime()) << ' ' << r.text << '\n';
            log->flush();
        };
    }
    // checkBaud is the reverse of --ignore-baud. An empty --device value means a new
    // pseudo-terminal.
    PtyServer server(unit, p.value("device"), link, !p.isSet("ignore-baud"));
    QString error;
    // TCP clients read what goes on the line and write to the unit as the terminal's side does.
    share::SentenceServer tcp;
    // TCP is set up before server.start, so onLine already forwards to clients by the time the
    // first bytes go on the line.
    if (p.isSet("tcp")) {
        const auto at = share::ParseListen(p.value("tcp"), &error);
        if (!at) return Fail("bad --tcp: " + error);
        if (!tcp.listen(*at, &error)) return Fail(error);
        tcp.onEvent = [](const QString& line) {
            std::fprintf(stderr, "tovrin-sim: %s\n", qPrintable(line));
        };
        tcp.onReceived = [&unit](std::string_view bytes) { unit.receive(bytes); };
        tcp.setGatherMs(0);  // answers as soon as they are on the line
        server.onLine = [&tcp](std::string_view bytes) { tcp.send(bytes); };
        // Uses tcp.port() rather than the requested port, so port 0 prints the port actually
        // bound.
        const share::Endpoint bound{at->address, tcp.port()};
        std::fprintf(stderr, "tovrin-sim: serving on TCP %s\n", qPrintable(bound.text()));
    }
    if (!server.start(&error)) return Fail(error);
    // The path goes to stdout and is flushed at once, so a parent reading a pipe gets it even
    // though piped stdout is fully buffered.
    std::printf("%s\n", qPrintable(server.path()));
    std::fflush(stdout);
    if (!link.isEmpty()) std::fprintf(stderr, "tovrin-sim: published as %s\n", qPrintable(link));

    // Runs until the signal notifier quits the loop. TCP is then closed before the server stops,
    // and exec's result (0 after a quit) becomes the exit status.
    int rc = app.exec();
    tcp.close();
    server.stop();
    if (log) log->flush();
    return rc;
}
