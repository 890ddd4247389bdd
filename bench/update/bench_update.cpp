// Firmware update figures (not a test; asserts nothing):
//
//   bench_update transfer [--size BYTES] [--reply-delay MS]
//       Moves a payload through the simulated boot loader in wall-clock time,
//       both directions paced at the line's baud rate, and compares the time
//       with the floor the line allows.
//   bench_update idle [--seconds S]
//       CPU time of the open, idle update window, against the same window with
//       a timer that fires every millisecond.

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <string>

#include "BootLoader.h"
#include "Dialogs.h"
#include "QtScheduler.h"
#include "SimPortProvider.h"
#include "Timer.h"
#include "UnitBootL.h"
#include "UpdateFile.h"

namespace {

// The one port number used by the simulated transponder, the loader and the update window.
constexpr int kPort = 3;

// Ten bits on the line per byte; for example, 36 bytes at 38400 baud take 0.009375 s.
double LineSeconds(double bytes, int baud) {
    return bytes * 10.0 / baud;
}

// CPU time of this process: user plus system, seconds and microseconds added separately.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Searches for name from argv[2] onward and reads the argument after it in base 10; when the name
// is absent, fallback is returned.
long ArgValue(int argc, char** argv, const char* name, long fallback) {
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
    return fallback;
}

// Returns 0 on success, 1 if the simulated unit did not end up with the payload, and 2 if the
// update file could not be written. The event loop runs until the loader's onFinish quits it.
int Transfer(QApplication& app, std::size_t size, rt::Millis replyDelay) {
    rt::QtScheduler sched;
    rt::ScopedScheduler useSched(sched);
    sim::SimPortProvider ports(sched);
    sim::TransponderOptions o;
    o.traffic = false;
    o.alarms = false;
    o.replyDelay = replyDelay;
    sim::Transponder& unit = ports.addTransponder(kPort, o);
    // The simulated provider must be current before OpenPort. It is cleared after the loop because
    // `ports` is destroyed when the function returns.
    comlink::SetCurrentPortProvider(&ports);

    QTemporaryDir dir;
    const QString path = dir.filePath("bench.wdc");
    const std::string file = sim::MakeUpdateFile("9.99", size);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return 2;
    f.write(file.data(), static_cast<qint64>(file.size()));
    f.close();

    bootl::TBootLoader boot;
    QElapsedTimer clock;
    qint64 doneAt = -1;
    // The time is taken at onDone, not onFinish, so closing the port is not counted.
    boot.onDone = [&] { doneAt = clock.nsecsElapsed(); };
    boot.onFinish = [&] {
        boot.ClosePort();
        app.quit();
    };
    boot.OpenPort(kPort);
    // The clock starts after OpenPort, so opening the port is not part of the measurement.
    clock.start();
    boot.StartTransfer(path);
    app.exec();
    comlink::SetCurrentPortProvider(nullptr);

    if (!unit.updateDone() || unit.bootPayload() != sim::ParseUpdateFile(file).payload) {
        std::printf("transfer FAILED: the loader did not get the payload\n");
        return 1;
    }
    // Stop-and-wait: every byte and answer is on the line one after the other.
    const std::size_t blocks = 1 + (size > 32 ? (size - 32 + 1551) / 1552 : 0);
    // The floor is the reset pause, 36 bytes at 38400 baud, then 15 + size + 6 per block at 115200
    // baud, plus one reply delay per block and one more. For 1 MiB with no delay, the 115200 part
    // is 1052653 bytes, about 91.38 s.
    const double floor = bootl::kResetPauseMs / 1000.0 + LineSeconds(15 + 21, 38400) +
                         LineSeconds(15 + static_cast<double>(size) + 6.0 * blocks, 115200) +
                         (blocks + 1) * replyDelay / 1000.0;
    const double took = static_cast<double>(doneAt) / 1e9;
    std::printf("transfer: payload %zu bytes, %zu blocks, loader reply delay %lld ms\n", size,
                blocks, static_cast<long long>(replyDelay));
    std::printf(
        "  line floor   %8.3f s\n  measured     %8.3f s\n  overhead     %8.2f %%  (%.2f ms per "
        "block)\n",
        floor, took, (took - floor) / floor * 100.0,
        (took - floor) * 1000.0 / static_cast<double>(blocks));
    return 0;
}

// Shows the update window on a simulated connection and measures the process's CPU while the event
// loop idles for `seconds`. The 1 ms timer is only enabled when millisecondTimer is set, and the
// `stop` timer quits the loop.
double IdleCpu(QApplication& app, double seconds, bool millisecondTimer) {
    rt::QtScheduler sched;
    rt::ScopedScheduler useSched(sched);
    rt::QtDialogs dialogs;
    rt::ScopedDialogs useDialogs(dialogs);
    sim::SimPortProvider ports(sched);
    sim::TransponderOptions o;
    o.traffic = false;
    o.alarms = false;
    ports.addTransponder(kPort, o);
    comlink::SetCurrentPortProvider(&ports);

    TForm_BootL form;
    form.SetConnection(kPort, "2.10");
    form.show();
    rt::Timer busy(1, false);
    int fires = 0;
    busy.onTimer = [&] { ++fires; };
    busy.setEnabled(millisecondTimer);

    rt::Timer stop(static_cast<rt::Millis>(seconds * 1000), true);
    stop.onTimer = [&] { app.quit(); };
    // Only CPU used inside app.exec is counted, not the setup above.
    const double cpu0 = CpuSeconds();
    app.exec();
    const double cpu = CpuSeconds() - cpu0;
    form.hide();
    comlink::SetCurrentPortProvider(nullptr);
    std::printf(
        "  %-34s %7.3f s CPU in %.0f s = %6.3f %%%s\n",
        millisecondTimer ? "window open + 1 ms timer:" : "window open, idle (Timer_BootL off):",
        cpu, seconds, cpu / seconds * 100.0,
        millisecondTimer ? qPrintable(QStringLiteral(" (%1 ticks)").arg(fires)) : "");
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "transfer") != 0 && std::strcmp(argv[1], "idle") != 0)) {
        std::fprintf(stderr,
                     "usage: bench_update transfer [--size BYTES] [--reply-delay MS] | idle "
                     "[--seconds S]\n");
        return 1;
    }
    // The offscreen platform lets the benchmark run without a display; a platform already set in
    // the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A transfer defaults to a 1 MiB payload with no reply delay.
    if (std::strcmp(argv[1], "transfer") == 0)
        return Transfer(app, static_cast<std::size_t>(ArgValue(argc, argv, "--size", 1 << 20)),
                        ArgValue(argc, argv, "--reply-delay", 0));
    const double s = static_cast<double>(ArgValue(argc, argv, "--seconds", 10));
    std::printf("idle CPU of the update window:\n");
    // Runs the idle window first and then with the timer; each run builds its own scheduler, ports
    // and window.
    IdleCpu(app, s, false);
    IdleCpu(app, s, true);
    return 0;
}
