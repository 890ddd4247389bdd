/*
 * Updates the firmware of several units at once over their serial ports and prints one summary row
 * per unit. UpdateSeveral maps each --port argument to a port number through PortTable, builds one
 * UnitUpdate per port and runs them side by side in a Qt event loop, which it leaves when the last
 * unit finishes. Each UnitUpdate moves through its phases in a fixed order: it queries the
 * version, hands the port to the boot loader for the transfer, and queries the version again
 * afterwards. Every failure ends a unit through Fail and Finish, and the first outcome recorded is
 * the one kept.
 */
#include "SeveralUnits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <vector>

#include "BootLoader.h"
#include "Capture.h"
#include "NmeaFrame.h"
#include "QtScheduler.h"
#include "SerialPort.h"
#include "Timer.h"
#include "UnitStatic.h"

namespace {

// Same meanings as the single-unit exit codes.
enum Exit { Ok = 0, BadPort = 3, Corrupted = 4, NoAnswer = 5, FalseEnd = 6 };

// The connection sequence's version step: up to three queries, 1000 ms apart.
constexpr int kVersionTries = 3;
// After "Done" the unit restarts; give it this many queries, a second apart,
// to come back before its new version is reported unknown.
constexpr int kVersionTriesAfterUpdate = 15;
constexpr rt::Millis kVersionWaitMs = 1000;

// Port numbers for a run: numbers through the port directory (or the fixed
// table), device paths on numbers that no given number uses.
class PortTable : public comlink::PortProvider {
public:
    explicit PortTable(const QString& portsDir) : numbered_(portsDir) {}
    // A number, or 0 with a reason; numbers are taken before device paths.
    int addNumber(const QString& spec, QString& error) {
        bool ok = false;
        const int n = spec.toInt(&ok);
        // Only 1..255 is accepted; "0", "256" or "COM3" set the error and return 0, which the
        // caller treats as failure.
        if (!ok || n < 1 || n > 255) {
            error = QStringLiteral("bad argument: --port %1").arg(spec);
            return 0;
        }
        // A repeated number is refused rather than giving two units the same port.
        if (!numbers_.insert(n).second) {
            error = QStringLiteral("port %1 is given twice").arg(n);
            return 0;
        }
        return n;
    }
    int addPath(const QString& path, QString& error) {
        // A path takes the highest free number, counting down from 255 past every given number and
        // every earlier path: with --port 255 and two paths, the paths get 254 and 253. This holds
        // only because all numbers are added before the first path.
        for (int n = 255; n >= 1; --n) {
            if (paths_.count(n) || numbers_.count(n)) continue;
            paths_[n] = path;
            return n;
        }
        error = QStringLiteral("too many ports");
        return 0;
    }
    std::unique_ptr<comlink::SerialDevice> open(int number, int baud) override {
        // A number mapped to a path opens that device; every other number goes through the port
        // directory provider.
        auto it = paths_.find(number);
        return it != paths_.end() ? comlink::OpenSerialDevice(it->second, baud)
                                  : numbered_.open(number, baud);
    }
    QString deviceName(int number) const override {
        auto it = paths_.find(number);
        return it != paths_.end() ? it->second : numbered_.deviceName(number);
    }

private:
    comlink::QtPortProvider numbered_;
    std::map<int, QString> paths_;
    std::set<int> numbers_;
};

// One unit: version, transfer, version.
class UnitUpdate {
public:
    UnitUpdate(QString name, int comNo, const SeveralOptions& o)
        : name_(std::move(name)), comNo_(comNo), o_(o), watchdog_(o.timeoutSec * 1000LL, false) {
        // Query bytes are cut into CR LF lines before QueryLine sees them.
        query_.onBytes = [this](std::string_view b) { queryCut_.feed(b); };
        queryCut_.onMessage = [this](const std::string& m) { QueryLine(m); };
        queryTimer_.onTimer = [this] { QueryTimeout(); };
        // Armed only during the transfer. When it fires it switches itself off and fails the unit,
        // naming the boot loader's state.
        watchdog_.onTimer = [this] {
            watchdog_.setEnabled(false);
            Fail(NoAnswer, QStringLiteral("no answer from the boot loader within %1 s (state %2)")
                               .arg(o_.timeoutSec)
                               .arg(boot_.BootState));
        };
        boot_.onLog = [this](const QString& line) {
            if (!o_.verbose) return;
            QString shown = line;
            while (shown.endsWith('\n') || shown.endsWith('\r')) shown.chop(1);
            std::printf("%s: %s\n", qPrintable(name_), shown.toLatin1().constData());
            std::fflush(stdout);
        };
        boot_.onActivity = [this] {
            // Outside Transfer this leaves the watchdog off. During the transfer it is switched
            // off and on again, so the timeout counts from the latest activity.
            watchdog_.setEnabled(false);
            watchdog_.setEnabled(phase_ == Phase::Transfer);
        };
        boot_.onCorrupted = [this] {
            Fail(Corrupted, QStringLiteral("the boot loader reported \"Data Corrupted\""));
        };
        boot_.onDone = [this] {
            // Ends the unit as FalseEnd when the closing answer is not "Done" or blocks are still
            // unsent. Because Fail sets phase Finished, a later onFinish is then ignored.
            if (phase_ != Phase::Transfer) return;
            if (boot_.LastAnswer() != "Done" || !boot_.AllBlocksSent())
                Fail(FalseEnd, QStringLiteral("the boot loader answered \"%1\" before the whole "
                                              "firmware was sent")
                                   .arg(QString::fromStdString(boot_.LastAnswer())));
        };
        boot_.onFinish = [this] {
            // The boot loader's port is closed before the same port number is reopened for the
            // version query.
            if (phase_ != Phase::Transfer) return;
            watchdog_.setEnabled(false);
            boot_.ClosePort();
            AskVersion(Phase::NewVersion);
        };
        boot_.onPortLost = [this] {
            Fail(NoAnswer, QStringLiteral("lost the port (%1)")
                               .arg(QString::fromStdString(boot_.VaComm_BootL.lostReason())));
        };
    }

    void Start() {
        clock_.start();
        AskVersion(Phase::OldVersion);
    }
    bool Finished() const { return phase_ == Phase::Finished; }
    int Result() const { return result_; }
    std::function<void()> onFinished;

    QString SummaryLine() const {
        const double secs = static_cast<double>(elapsedMs_) / 1000.0;
        QString result;
        // Versions are compared as texts. Old "1.2" and new "1.3" give "version changed"; a
        // missing version on either side gives "version not reported".
        if (result_ == Ok)
            result = oldVersion_.isEmpty() || newVersion_.isEmpty()
                         ? QStringLiteral("done, version not reported")
                     : oldVersion_ == newVersion_ ? QStringLiteral("done, version unchanged")
                                                  : QStringLiteral("done, version changed");
        else
            result = QStringLiteral("failed: ") + why_;
        auto shown = [](const QString& v) { return v.isEmpty() ? QStringLiteral("?") : v; };
        // A negative width left-aligns. The time, e.g. "  12.3 s", is eight characters wide,
        // matching the "%8s" time heading printed by UpdateSeveral.
        return QStringLiteral("%1  %2  %3  %4 s  %5")
            .arg(name_, -14)
            .arg(shown(oldVersion_), -8)
            .arg(shown(newVersion_), -8)
            .arg(secs, 6, 'f', 1)
            .arg(result);
    }

private:
    enum class Phase { Idle, OldVersion, Transfer, NewVersion, Finished };

    void AskVersion(Phase phase) {
        phase_ = phase;
        // Fifteen tries after the update, because the unit is restarting; three before it.
        triesLeft_ = phase == Phase::NewVersion ? kVersionTriesAfterUpdate : kVersionTries;
        try {
            query_.setPortNumber(comNo_);
            query_.setBaudRate(bootl::kNormalBaud);
            query_.open();
        } catch (const comlink::PortError& e) {
            // Only the first open can fail as BadPort with the port's detail. After the update the
            // port was already usable, so a failure counts as NoAnswer.
            if (phase == Phase::OldVersion)
                Fail(BadPort, QStringLiteral("could not open the port: %1").arg(e.what()),
                     e.detail());
            else
                Fail(NoAnswer, QStringLiteral("could not open the port after the update: %1")
                                   .arg(e.what()));
            return;
        }
        SendQuery();
    }
    void SendQuery() {
        // Decremented before sending, so with 3 tries the queries go out at 0, 1 and 2 s, and the
        // timeout at 3 s finds triesLeft_ at 0 and gives up.
        --triesLeft_;
        queryTimer_.setInterval(kVersionWaitMs);
        queryTimer_.setEnabled(true);
        query_.writeText(comlink::FrameNmea(Cmd::QueryVER.toStdString()));
    }
    void QueryLine(const std::string& line) {
        if (phase_ != Phase::OldVersion && phase_ != Phase::NewVersion) return;
        const QString msg = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
        QString version;
        // Echoes, other sentences and unreadable replies are ignored and leave the timer running,
        // so they neither end nor shorten the wait.
        if (!msg.startsWith(QLatin1Char('$')) || !ReplyHas(msg, 3, QStringLiteral("VER,")) ||
            !ReadVersion(msg, version))
            return;
        queryTimer_.setEnabled(false);
        (phase_ == Phase::OldVersion ? oldVersion_ : newVersion_) = version;
        VersionKnown();
    }
    void QueryTimeout() {
        queryTimer_.setEnabled(false);
        if (triesLeft_ > 0) {
            SendQuery();
            return;
        }
        // A unit that does not say its version can still be updated; the
        // summary shows "?".
        VersionKnown();
    }
    void VersionKnown() {
        // The query port is released, and any partial line dropped, before the boot loader opens
        // the same port number.
        query_.close();
        queryCut_.reset();
        if (phase_ == Phase::NewVersion) {
            // The unit counts as Ok even when the new version never came; the summary then says
            // "version not reported".
            Finish(Ok, {});
            return;
        }
        phase_ = Phase::Transfer;
        try {
            boot_.OpenPort(comNo_);
        } catch (const comlink::PortError& e) {
            Fail(BadPort, QStringLiteral("could not open the port for the boot loader: %1")
                              .arg(e.what()),
                 e.detail());
            return;
        }
        bootl::FileFault fault = bootl::FileFault::None;
        // The FileFault detail is not passed on; every read failure gives the same message.
        if (!boot_.StartTransfer(o_.file, &fault)) {
            Fail(NoAnswer, QStringLiteral("cannot read the update file"));
            return;
        }
        // The watchdog starts only once the transfer has begun, so port and file errors above
        // never reach it.
        watchdog_.setEnabled(true);
    }
    // `detail`: why a port would not open and what to do, printed under the
    // line but kept out of the one-line summary.
    void Fail(int code, const QString& why, QString detail = {}) {
        // The first outcome wins. A later Fail, such as a watchdog firing after a corrupted
        // report, prints nothing and changes nothing.
        if (phase_ == Phase::Finished) return;
        std::fprintf(stderr, "tovrin-update: %s: %s\n", qPrintable(name_), qPrintable(why));
        if (!detail.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(detail.replace(QLatin1String("\r\n"), QLatin1String("\n"))));
        Finish(code, why);
    }
    void Finish(int code, const QString& why) {
        if (phase_ == Phase::Finished) return;
        phase_ = Phase::Finished;
        result_ = code;
        why_ = why;
        elapsedMs_ = clock_.elapsed();
        watchdog_.setEnabled(false);
        queryTimer_.setEnabled(false);
        query_.close();
        boot_.ClosePort();
        // This may run inside Start, before the event loop, when the first port cannot be opened.
        if (onFinished) onFinished();
    }

    QString name_;
    int comNo_;
    const SeveralOptions& o_;
    Phase phase_ = Phase::Idle;
    bootl::TBootLoader boot_;
    comlink::SerialPort query_;
    comlink::Capture queryCut_{"\r\n"};
    rt::Timer queryTimer_{kVersionWaitMs, false};
    rt::Timer watchdog_;
    int triesLeft_ = 0;
    QString oldVersion_, newVersion_;
    int result_ = Ok;
    QString why_;
    QElapsedTimer clock_;
    qint64 elapsedMs_ = 0;
};

}  // namespace

int UpdateSeveral(const SeveralOptions& o) {
    rt::QtScheduler scheduler;
    rt::ScopedScheduler useScheduler(scheduler);
    PortTable table(o.portsDir);

    std::vector<std::unique_ptr<UnitUpdate>> units;
    std::vector<std::pair<QString, int>> numbered(o.ports.size());
    // Pass 0 registers every number and pass 1 every path, so a path can never take a number that
    // appears later on the command line.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < o.ports.size(); ++i) {
            const QString& spec = o.ports[i];
            const bool isPath = spec.contains(QLatin1Char('/'));
            if (isPath != (pass == 1)) continue;
            QString error;
            const int n = isPath ? table.addPath(spec, error) : table.addNumber(spec, error);
            if (n == 0) {
                std::fprintf(stderr, "tovrin-update: %s\n", qPrintable(error));
                return 1;
            }
            // Stored by argument index, so units and summary rows keep command-line order even
            // though paths are numbered in the second pass.
            numbered[i] = {isPath ? spec : QStringLiteral("COM%1").arg(n), n};
        }
    }
    // Registered before any unit exists, because units open their ports by number through the
    // current provider.
    comlink::SetCurrentPortProvider(&table);
    for (const auto& [name, n] : numbered) units.push_back(std::make_unique<UnitUpdate>(name, n, o));

    std::printf("Updating %d units in parallel\n", static_cast<int>(units.size()));
    std::fflush(stdout);
    int left = static_cast<int>(units.size());
    for (auto& u : units) {
        // Set before any Start, so a unit that fails at once is still counted. The exit is posted
        // instead of called directly, so it also takes effect when the count reaches zero before
        // the event loop is entered.
        u->onFinished = [&] {
            if (--left == 0) scheduler.post([] { QCoreApplication::exit(0); });
        };
    }
    for (auto& u : units) u->Start();
    // When every unit finished during Start, the posted exit alone would end the loop at once, so
    // the loop is not entered.
    if (left > 0) QCoreApplication::exec();

    std::printf("%-14s  %-8s  %-8s  %8s  %s\n", "port", "old", "new", "time", "result");
    int exitCode = Ok;
    for (const auto& u : units) {
        std::printf("%s\n", qPrintable(u->SummaryLine()));
        // The exit code is that of the first failed unit in command-line order; later failures
        // show only in their rows.
        if (exitCode == Ok && u->Result() != Ok) exitCode = u->Result();
    }
    std::fflush(stdout);
    units.clear();
    // The table is a local, so it is unregistered before it goes out of scope.
    comlink::SetCurrentPortProvider(nullptr);
    return exitCode;
}
