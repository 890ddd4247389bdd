// tovrin-update: moves an update file's firmware into a Tovrin's boot loader
// from the command line, with the same transfer as the update window.
//
//   tovrin-update --port N [--ports DIR] [--timeout S] FILE
//
// Exit codes: 0 the boot loader reported "Done"; 1 bad command line; 2 the file
// cannot be read or has no payload; 3 the port cannot be opened; 4 the boot loader reported
// "Data Corrupted"; 5 no answer from the boot loader within the time-out.

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "BootLoader.h"
#include "QtScheduler.h"
#include "SerialPort.h"
#include "Timer.h"

namespace {

// The loader answers every step within a second or so (a flash erase before the
// first "Next" included); ten seconds of silence means it is gone.
constexpr int kDefaultTimeoutSec = 10;

enum Exit { Ok = 0, Usage = 1, BadFile = 2, BadPort = 3, Corrupted = 4, NoAnswer = 5 };

void PrintUsage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: tovrin-update --port N [--ports DIR] [--timeout SECONDS] FILE\n"
        "  --port N       COM port number of the Tovrin (1..255)\n"
        "  --ports DIR    take port N from DIR/COMN (a link to the device)\n"
        "  --timeout S    give up when the boot loader is silent for S seconds (default %d)\n",
        kDefaultTimeoutSec);
}

struct Options {
    int port = 0;
    QString portsDir;
    int timeoutSec = kDefaultTimeoutSec;
    QString file;
};

std::optional<Options> ParseArgs(const QStringList& args) {
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        QString v;
        bool ok = true;
        if (a == "--port") {
            ok = value(v);
            if (ok) o.port = v.toInt(&ok);
            ok = ok && o.port >= 1 && o.port <= 255;
        } else if (a == "--ports") {
            ok = value(o.portsDir);
        } else if (a == "--timeout") {
            ok = value(v);
            if (ok) o.timeoutSec = v.toInt(&ok);
            ok = ok && o.timeoutSec > 0;
        } else if (a == "-h" || a == "--help") {
            return std::nullopt;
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

// The progress line, redrawn in place on a terminal; in a pipe only every tenth.
class ProgressLine {
public:
    explicit ProgressLine(bool tty) : tty_(tty) {}
    void show(qint64 done, qint64 total) {
        const int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (tty_) {
            const int width = 40, fill = pct * width / 100;
            std::printf("\r[%.*s%*s] %3d %% %lld/%lld bytes", fill,
                        "########################################", width - fill, "", pct,
                        static_cast<long long>(done), static_cast<long long>(total));
            std::fflush(stdout);
            drawn_ = true;
        } else if (pct / 10 != lastTenth_) {
            lastTenth_ = pct / 10;
            std::printf("progress %d %%\n", pct);
        }
    }
    // Clears the bar so that a log line can take its place.
    void clear() {
        if (tty_ && drawn_) std::printf("\r\033[K");
        drawn_ = false;
    }

private:
    bool tty_;
    bool drawn_ = false;
    int lastTenth_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto options = ParseArgs(app.arguments());
    if (!options) {
        PrintUsage(stderr);
        return Usage;
    }

    QFile probe(options->file);
    if (!probe.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tovrin-update: cannot read the update file %s: %s\n",
                     qPrintable(options->file), qPrintable(probe.errorString()));
        return BadFile;
    }
    bootl::UpdateHeader header = bootl::ReadUpdateHeader(probe);
    const qint64 payloadSize = probe.size() - probe.pos();
    probe.close();
    // The window would send 32 padding bytes for an empty payload; a dealer's script should stop
    // instead.
    if (!header.complete || payloadSize <= 0) {
        std::fprintf(stderr, "tovrin-update: %s has no firmware after its header%s\n",
                     qPrintable(options->file),
                     header.complete ? "" : " (no empty line ends the header)");
        return BadFile;
    }
    std::printf("Update file: %s\nFirmware version: %s\nPayload: %lld bytes\n",
                qPrintable(options->file),
                header.swVer ? header.swVer->c_str() : "(none in the header)",
                static_cast<long long>(payloadSize));

    rt::QtScheduler scheduler;
    rt::ScopedScheduler useScheduler(scheduler);
    comlink::QtPortProvider provider(options->portsDir);
    comlink::SetCurrentPortProvider(&provider);

    bootl::TBootLoader boot;
    ProgressLine progress(isatty(STDOUT_FILENO) == 1);
    int exitCode = Ok;
    auto quit = [&](int code) {
        exitCode = code;
        // Not from inside the port's own callback: leave after the current event.
        scheduler.post([&app, code] { app.exit(code); });
    };

    auto showProgress = [&] {
        const qint64 sent = boot.FileOpen() ? boot.FilePos() - boot.PayloadStart() : payloadSize;
        progress.show(sent, payloadSize);
    };
    boot.onLog = [&](const QString& line) {
        progress.clear();
        QString shown = line;
        while (shown.endsWith('\n') || shown.endsWith('\r')) shown.chop(1);
        std::printf("%s\n", shown.toLatin1().constData());
        std::fflush(stdout);
    };
    boot.onProgress = showProgress;
    boot.onCorrupted = [&] {
        progress.clear();
        std::fprintf(
            stderr,
            "tovrin-update: the boot loader reported \"Data Corrupted\"; the update failed\n");
        quit(Corrupted);
    };
    boot.onDone = [&] {
        progress.clear();
        std::printf("Update successfully finished.\n");
    };
    boot.onFinish = [&] {
        boot.ClosePort();
        quit(Ok);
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
    boot.onActivity = [&] {
        watchdog.setEnabled(false);
        watchdog.setEnabled(exitCode == Ok);
    };

    try {
        boot.OpenPort(options->port);
    } catch (const comlink::PortError& e) {
        std::fprintf(stderr, "tovrin-update: could not open COM%d for the boot loader: %s\n",
                     options->port, e.what());
        return BadPort;
    }
    std::printf("Port: COM%d (%s)\n", options->port, qPrintable(boot.VaComm_BootL.deviceName()));
    if (!boot.StartTransfer(options->file)) {
        std::fprintf(stderr, "tovrin-update: cannot read the update file %s\n",
                     qPrintable(options->file));
        return BadFile;
    }
    watchdog.setEnabled(true);

    const int rc = app.exec();
    progress.clear();
    boot.ClosePort();
    comlink::SetCurrentPortProvider(nullptr);
    return rc;
}
