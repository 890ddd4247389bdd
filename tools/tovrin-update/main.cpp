// tovrin-update: moves an update file's firmware into a Tovrin's boot loader
// from the command line, with the same transfer as the update window.
//
//   tovrin-update --port N|DEVICE [--port ...] [--ports DIR] [--timeout S] [--verbose] FILE
//
// Its --help is shaped for help2man (the manual page is made from it).

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "BootLoader.h"
#include "QtScheduler.h"
#include "SeveralUnits.h"
#include "SerialPort.h"
#include "TcpLink.h"
#include "Timer.h"

namespace {

// The loader answers every step within a second or so (a flash erase before the
// first "Next" included); ten seconds of silence means it is gone.
constexpr int kDefaultTimeoutSec = 10;

// These values are the process exit status that the usage text lists; only the first verdict
// passed to quit reaches the caller.
enum Exit {
    Ok = 0,
    Usage = 1,
    BadFile = 2,
    BadPort = 3,
    Corrupted = 4,
    NoAnswer = 5,
    FalseEnd = 6,
    NetworkUnit = 7,  // a tcp:// unit: the boot loader needs the serial line
};

// The %d in the text is filled from kDefaultTimeoutSec, so the help stays in step with the real
// default.
void PrintUsage(std::FILE* to) {
    std::fprintf(
        to,
        "Usage: tovrin-update --port N|DEVICE [--port ...] [OPTION]... FILE\n"
        "\n"
        "Restarts the Tovrin into its boot loader and sends it the firmware of the\n"
        "update FILE (.wdc), as the update window of Tovrin Config does.\n"
        "\n"
        "Options:\n"
        "  --port N       COM port number of the Tovrin (1..255), or its device path\n"
        "                 (for example /dev/ttyUSB0). Give it several times, or a list\n"
        "                 such as 3,4,5, to update several units at once: each is asked\n"
        "                 for its version before and after, and one summary line per\n"
        "                 unit gives port, old and new version, time and result\n"
        "  --ports DIR    take port N from DIR/COMN (a link to the device)\n"
        "  --timeout S    give up when the boot loader is silent for S seconds (default %d)\n"
        "  --verbose      also show every line the unit sends (SER_In)\n"
        "  -h, --help     show this text\n"
        "\n"
        "Exit status:\n"
        "  0  the whole firmware was sent and the boot loader answered \"Done\"\n"
        "  1  bad command line\n"
        "  2  the file cannot be read or holds no firmware\n"
        "  3  the port cannot be opened\n"
        "  4  the boot loader reported \"Data Corrupted\"\n"
        "  5  no answer from the boot loader within the time-out, or the port was lost\n"
        "  6  the boot loader ended the transfer before the whole firmware was sent,\n"
        "     or answered anything other than \"Done\"\n"
        "  7  a port is a network unit (tcp://HOST:PORT): the boot loader talks only\n"
        "     on the serial line, so connect the Tovrin by its serial cable\n"
        "\n"
        "With several units: 0 when every unit is done, else the code of the first\n"
        "unit in the list that failed.\n",
        kDefaultTimeoutSec);
}

// port stays 0 until a --port is seen, which is how ParseArgs notices a missing port; it is 1 for
// a device path and -1 for a comma list. ports keeps every entry, while port and device keep only
// the value of the last --port that set them.
struct Options {
    QStringList ports;  // every --port given, lists split
    int port = 0;
    QString device;  // a device path given instead of a number
    QString portsDir;
    int timeoutSec = kDefaultTimeoutSec;
    bool verbose = false;
    bool help = false;
    QString file;
};

// args[0] is the program name and is skipped. A bad argument prints its own message and yields
// nullopt; a missing port or file yields nullopt silently, and main then prints the usage to
// stderr. --help returns at once, so later arguments and a missing file are not checked.
std::optional<Options> ParseArgs(const QStringList& args) {
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as the option's value by advancing i, so the loop does not read
        // it again; this fails when the option is the last argument.
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        QString v;
        bool ok = true;
        if (a == "--port") {
            ok = value(v);
            if (ok) {
                // A value with a '/' is one device path even if it holds commas. Otherwise it is
                // split on commas: "3,4,5" gives three entries, while "3,,4" has an empty part and
                // is refused.
                const QStringList parts = v.contains('/') ? QStringList{v} : v.split(',');
                for (const QString& part : parts) ok = ok && !part.isEmpty();
                o.ports += parts;
            }
            if (ok && v.contains('/')) {
                o.device = v;
                o.port = 1;
            } else if (ok && !v.contains(',')) {
                // A single number must parse and lie in 1..255, so "COM3" or "0" is refused.
                o.port = v.toInt(&ok);
                ok = ok && o.port >= 1 && o.port <= 255;
            } else if (ok) {
                // List entries are not parsed as numbers here; -1 only makes port non-zero so that
                // the final check passes.
                o.port = -1;  // a list: checked with the others
            }
        } else if (a == "--verbose" || a == "-v") {
            o.verbose = true;
        } else if (a == "--ports") {
            ok = value(o.portsDir);
        } else if (a == "--timeout") {
            ok = value(v);
            if (ok) o.timeoutSec = v.toInt(&ok);
            ok = ok && o.timeoutSec > 0;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
            return o;
        } else if (a.startsWith("--") || !o.file.isEmpty()) {
            ok = false;
        } else {
            o.file = a;
        }
        if (!ok) {
            std::fprintf(stderr, "tovrin-update: bad argument: %s\n", qPrintable(a));
            return std::nullopt;
        }
    }
    if (o.port == 0 || o.file.isEmpty()) return std::nullopt;
    return o;
}

// The progress line: percentage, bytes, rate and time left, redrawn in place
// on a terminal; in a pipe one line per tenth.
class ProgressLine {
public:
    explicit ProgressLine(bool tty) : tty_(tty) {}
    // The clock starts on the first call. pct is done*100/total, so 512 of 2048 bytes gives 25,
    // and a total of 0 counts as 100. In a pipe a line is printed only when the tenth changes, so
    // after the line for 20 % the values 21 to 29 print nothing.
    void show(qint64 done, qint64 total) {
        if (!clock_.isValid()) clock_.start();
        const int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (!tty_ && pct / 10 == lastTenth_) return;
        lastTenth_ = pct / 10;
        const double secs = static_cast<double>(clock_.elapsed()) / 1000.0;
        // For the first 50 ms the rate stays 0 and the time left reads "--:--", which avoids huge
        // rates from tiny elapsed times.
        const double rate = secs > 0.05 ? static_cast<double>(done) / secs : 0.0;
        char left[32] = "--:--";
        if (rate > 0) {
            // Rounded seconds left, for example 100000 bytes at 2048 B/s gives 48.8 + 0.5, so 49
            // s, shown as "0:49".
            const long long s = static_cast<long long>((total - done) / rate + 0.5);
            std::snprintf(left, sizeof left, "%lld:%02lld", s / 60, s % 60);
        }
        // On a terminal "\r" returns to the start of the line and "\033[K" erases what is left of
        // an older, longer line; in a pipe each line ends with a newline.
        std::printf("%sprogress %d %% (%lld of %lld bytes, %.1f KiB/s, %s left)%s",
                    tty_ ? "\r" : "", pct, static_cast<long long>(done),
                    static_cast<long long>(total), rate / 1024.0, left, tty_ ? "\033[K" : "\n");
        std::fflush(stdout);
        // Only a terminal line is left open; a pipe line already ended with its newline, so clear
        // has nothing to erase.
        drawn_ = tty_;
    }
    // Clears the line so that a log line can take its place.
    void clear() {
        if (tty_ && drawn_) std::printf("\r\033[K");
        drawn_ = false;
    }

private:
    bool tty_;
    bool drawn_ = false;
    // -1 matches no tenth, so the first call always prints.
    int lastTenth_ = -1;
    QElapsedTimer clock_;  // from the first block on
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto options = ParseArgs(app.arguments());
    if (options && options->help) {
        PrintUsage(stdout);
        return Ok;
    }
    if (!options) {
        PrintUsage(stderr);
        return Usage;
    }

    // Every entry is checked before the file is read, so a network unit gives exit code 7 even
    // when the file is also bad.
    for (const QString& port : options->ports)
        if (comlink::IsTcpName(port)) {
            std::fprintf(stderr,
                         "tovrin-update: %s is a network unit: the firmware can only be sent "
                         "over the serial line, since the boot loader talks on nothing else. "
                         "Connect the Tovrin by its serial cable and name that port.\n",
                         qPrintable(port));
            return NetworkUnit;
        }

    // The file is read here only to check its header and report its size; StartTransfer opens it
    // again for the transfer itself.
    QFile probe(options->file);
    if (!probe.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tovrin-update: cannot read the update file %s: %s\n",
                     qPrintable(options->file), qPrintable(probe.errorString()));
        return BadFile;
    }
    bootl::UpdateHeader header = bootl::ReadUpdateHeader(probe);
    // The payload is everything after the header, for example 65736 bytes with a 200-byte header
    // leaves 65536.
    const qint64 payloadSize = probe.size() - probe.pos();
    const bool atEnd = probe.atEnd();
    probe.close();
    if (header.tooLong) {
        std::fprintf(stderr,
                     "tovrin-update: %s is no update file: its header does not end within "
                     "its first %lld KiB\n",
                     qPrintable(options->file),
                     static_cast<long long>(bootl::kMaxHeaderBytes / 1024));
        return BadFile;
    }
    // atEnd also catches a complete header that nothing follows.
    if (!header.complete || payloadSize <= 0 || atEnd) {
        std::fprintf(stderr, "tovrin-update: %s has no firmware after its header%s\n",
                     qPrintable(options->file),
                     header.complete ? "" : " (no empty line ends the header)");
        return BadFile;
    }
    std::printf("Update file: %s\nFirmware version: %s\nPayload: %lld bytes\n",
                qPrintable(options->file),
                header.swVer ? header.swVer->c_str() : "(none in the header)",
                static_cast<long long>(payloadSize));
    std::fflush(stdout);
    // With more than one entry, UpdateSeveral does all the remaining work and its result is the
    // exit code; a single entry, number or path, stays on the path below.
    if (options->ports.size() > 1)
        return UpdateSeveral({options->ports, options->portsDir, options->file,
                              options->timeoutSec, options->verbose});

    // The scheduler is installed for the rest of main, before boot and the watchdog are created.
    rt::QtScheduler scheduler;
    rt::ScopedScheduler useScheduler(scheduler);
    std::unique_ptr<comlink::PortProvider> provider;
    // A COM number goes through QtPortProvider, which is given --ports; a device path goes through
    // DevicePortProvider. In that case OpenPort still gets port 1, the value ParseArgs set for a
    // path.
    if (options->device.isEmpty())
        provider = std::make_unique<comlink::QtPortProvider>(options->portsDir);
    else
        provider = std::make_unique<comlink::DevicePortProvider>(options->device);
    // The provider is made current for all port lookups and is taken away again before main
    // returns and provider is destroyed.
    comlink::SetCurrentPortProvider(provider.get());
    // portName is used only in messages.
    const QString portName = options->device.isEmpty()
                                 ? QStringLiteral("COM%1").arg(options->port)
                                 : options->device;

    bootl::TBootLoader boot;
    ProgressLine progress(isatty(STDOUT_FILENO) == 1);
    int exitCode = Ok;
    bool quitting = false;
    // The first verdict stands: a "Done" after "Data Corrupted" or after the
    // port was lost changes nothing.
    auto quit = [&](int code) {
        if (quitting) return;
        quitting = true;
        exitCode = code;
        // Not from inside the port's own callback: leave after the current event.
        scheduler.post([&app, code] { app.exit(code); });
    };

    auto showProgress = [&] {
        // Until the first block is sent there is nothing to show, so the onProgress call made
        // inside StartTransfer prints nothing.
        if (boot.BootState < bootl::TBootLoader::WaitAnswer) return;  // before the first block
        // The bytes sent are the file position past the header; once finish has closed the file,
        // the whole payload counts as sent.
        const qint64 sent = boot.FileOpen() ? boot.FilePos() - boot.PayloadStart() : payloadSize;
        progress.show(sent, payloadSize);
    };
    boot.onLog = [&](const QString& line) {
        // Lines from the unit are shown only with --verbose; every other log line is always
        // printed.
        if (!options->verbose && line.startsWith(QStringLiteral("SER_In: "))) return;
        progress.clear();
        QString shown = line;
        while (shown.endsWith('\n') || shown.endsWith('\r')) shown.chop(1);
        std::printf("%s\n", shown.toLatin1().constData());
        std::fflush(stdout);
    };
    boot.onProgress = showProgress;
    boot.onCorrupted = [&] {
        if (quitting) return;
        progress.clear();
        std::fprintf(
            stderr,
            "tovrin-update: the boot loader reported \"Data Corrupted\"; the update failed\n");
        quit(Corrupted);
    };
    boot.onDone = [&] {
        if (quitting) return;
        progress.clear();
        // The window takes any line beginning with "Done" at any time; a
        // script needs the real end of a whole transfer.
        if (boot.LastAnswer() != "Done" || !boot.AllBlocksSent()) {
            std::fprintf(stderr,
                         "tovrin-update: the boot loader answered \"%s\" before the whole "
                         "firmware was sent; the update failed\n",
                         boot.LastAnswer().c_str());
            quit(FalseEnd);
            return;
        }
        std::printf("Update successfully finished.\n");
    };
    // The tick in the Finished state, after onDone, leads here. If onDone has already chosen
    // FalseEnd, quit(Ok) is ignored, so that code stands.
    boot.onFinish = [&] {
        boot.ClosePort();
        quit(Ok);
    };
    boot.onPortLost = [&] {
        progress.clear();
        std::fprintf(stderr, "tovrin-update: lost the port %s (%s): no answer from the boot loader\n",
                     qPrintable(portName), boot.VaComm_BootL.lostReason().c_str());
        quit(NoAnswer);
    };

    // The transfer itself waits for ever; the tool gives up after a silence.
    rt::Timer watchdog(static_cast<rt::Millis>(options->timeoutSec) * 1000, false);
    watchdog.onTimer = [&] {
        watchdog.setEnabled(false);
        progress.clear();
        std::fprintf(stderr,
                     "tovrin-update: no answer from the boot loader within %d s (state %d)\n",
                     options->timeoutSec, boot.BootState);
        quit(NoAnswer);
    };
    // Switching the timer off and on restarts the countdown, so each send and each known answer
    // moves the deadline back by the full time-out. Once a verdict is set, the timer stays off.
    boot.onActivity = [&] {
        watchdog.setEnabled(false);
        watchdog.setEnabled(!quitting);
    };

    try {
        // A failure to open comes back as a PortError, which is the only failure caught here.
        boot.OpenPort(options->port);
    } catch (const comlink::PortError& e) {
        std::fprintf(stderr, "tovrin-update: could not open %s for the boot loader: %s\n",
                     qPrintable(portName), qPrintable(e.forTerminal()));
        return BadPort;
    }
    // The opened device can differ from the name asked for, for example when a COM number is
    // resolved through the provider; both are then printed.
    const QString device = boot.VaComm_BootL.deviceName();
    if (device == portName)
        std::printf("Port: %s\n", qPrintable(portName));
    else
        std::printf("Port: %s (%s)\n", qPrintable(portName), qPrintable(device));
    bootl::FileFault fault = bootl::FileFault::None;
    if (!boot.StartTransfer(options->file, &fault)) {
        std::fprintf(stderr, "tovrin-update: cannot read the update file %s\n",
                     qPrintable(options->file));
        return BadFile;
    }
    // The transfer's first step happens on the loader's own timer inside app.exec, so the watchdog
    // already covers the reset and the wait for the loader.
    watchdog.setEnabled(true);

    // When quit ended the loop, rc equals exitCode; any other non-zero rc from the loop is passed
    // on as it stands.
    const int rc = app.exec();
    progress.clear();
    boot.ClosePort();
    comlink::SetCurrentPortProvider(nullptr);
    return rc == Ok ? exitCode : rc;
}
