/*
 * Checks a typed service code against two argon2 hashes and, on a match, either resets the
 * transponder to factory state or starts trace logging. LoadServiceCodes starts from the built-in
 * hashes and replaces each one with a settings-file entry only when ServiceHashProblem finds
 * nothing wrong with it, while ServiceSettingsPath picks the file. A click on BitBtn1 clears the
 * edit, disables the dialog and runs MatchServiceCode, which verifies both hashes on worker
 * threads through ServiceCodeMatches while a local event loop keeps the window running.
 * FactoryReset and TraceModeOn act only through the TServiceActions the caller filled in.
 */
#include "UnitReset.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <future>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <sodium.h>

#include "Dialogs.h"
#include "Scheduler.h"
#include "TraceLog.h"
#include "UnitStatic.h"
#include "ui_UnitReset.h"

namespace {

// Built-in service codes (argon2id, interactive limits); never kept in clear.
const char* const kFactoryResetHash =
    "$argon2id$v=19$m=65536,t=2,p=1$holScpDYw8WrwTPOeg2k/Q$YvMUOljd5ZQc+82jrv7JUwK6k3Cxk7/tQB59H8DugiE";
const char* const kTraceModeHash =
    "$argon2id$v=19$m=65536,t=2,p=1$NbRbwMnD0neZgKJW4ESVsA$TvoHFFCapzruEX44faLbMrc8bVIccruTaRw7y1bJVhY";

}  // namespace

// ---------------------------------------------------------------- service codes

QString ServiceHashProblem(const std::string& hash) {
    if (hash.empty()) return QStringLiteral("is empty");
    // A string of crypto_pwhash_STRBYTES or more would not fit the zero-terminated buffer
    // ServiceCodeMatches copies it into. A negative result from crypto_pwhash_str_needs_rehash is
    // libsodium not accepting the string's format.
    if (hash.size() >= crypto_pwhash_STRBYTES || sodium_init() < 0 ||
        crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_MEMLIMIT_INTERACTIVE) < 0)
        return QStringLiteral("is not an argon2 hash");
    // "$argon2id$v=19$m=65536,t=2,p=1$salt$hash": memory in KiB, passes, lanes.
    const QStringList parts = QString::fromStdString(hash).split(QLatin1Char('$'));
    // After splitting at '$', part 1 is the algorithm and part 3 its parameters.
    // QStringList::value gives an empty string for a missing part, so a short string leaves both
    // counts at zero and is rejected below.
    const bool id = parts.value(1) == QLatin1String("argon2id");
    unsigned long long memKiB = 0, passes = 0;
    // With the format shown above, "m=65536,t=2,p=1" gives memKiB 65536 and passes 2. The lane
    // count is not checked.
    for (const QString& kv : parts.value(3).split(QLatin1Char(','))) {
        if (kv.startsWith(QLatin1String("m="))) memKiB = kv.mid(2).toULongLong();
        if (kv.startsWith(QLatin1String("t="))) passes = kv.mid(2).toULongLong();
    }
    // Each typed code is checked against it; above the interactive limits one
    // check takes seconds and gigabytes.
    const unsigned long long maxPasses =
        id ? crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE : crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE;
    const unsigned long long maxMem =
        id ? crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE : crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE;
    if (passes == 0 || memKiB == 0) return QStringLiteral("is not an argon2 hash");
    // The memory is in KiB while the limit is in bytes: m=65536 is 65536 × 1024 bytes. The message
    // reports the limit back in KiB.
    if (passes > maxPasses || memKiB * 1024 > maxMem)
        return QStringLiteral("costs more than the interactive limits (%1 passes, %2 KiB of memory)")
            .arg(maxPasses)
            .arg(maxMem / 1024);
    // An empty result means the hash is usable.
    return {};
}

TServiceCodes LoadServiceCodes(const QString& iniPath) {
    // Problems starts empty. A missing file or an empty path yields the built-in hashes with no
    // problem reported.
    TServiceCodes codes{kFactoryResetHash, kTraceModeHash, {}};
    if (iniPath.isEmpty() || !QFile::exists(iniPath)) return codes;
    QSettings ini(iniPath, QSettings::IniFormat);
    const std::pair<QString, std::string*> keys[] = {
        {QStringLiteral("Service/FactoryResetHash"), &codes.FactoryResetHash},
        {QStringLiteral("Service/TraceModeHash"), &codes.TraceModeHash}};
    for (const auto& [key, hash] : keys) {
        if (!ini.contains(key)) continue;
        // Unquoted, a hash's commas make QSettings read a list: join it back.
        const QVariant v = ini.value(key);
        const QString text = v.typeId() == QMetaType::QStringList
                                 ? v.toStringList().join(QLatin1Char(','))
                                 : v.toString();
        // Each key is judged on its own, so one bad entry does not keep the other from replacing
        // its built-in hash.
        const QString problem = ServiceHashProblem(text.toStdString());
        if (problem.isEmpty()) {
            *hash = text.toStdString();
        } else {
            // For example "<path>: Service/TraceModeHash is empty; the built-in code stays in
            // force".
            codes.Problems << QStringLiteral("%1: %2 %3; the built-in code stays in force")
                                  .arg(iniPath, key, problem);
        }
    }
    return codes;
}

ServiceCode MatchServiceCode(const QString& text, const TServiceCodes& codes) {
    // Each check takes a good part of a second: the window keeps running
    // meanwhile, as it does under a message box.
    QEventLoop loop;
    // Counts the checks not yet finished. The one that brings it to zero posts quit to the loop.
    // Because the call is queued, it is handled once exec runs, even if both checks end before
    // exec starts.
    std::atomic<int> running{2};
    auto check = [&](std::string hash) {
        const bool match = ServiceCodeMatches(text, hash);
        if (--running == 0 && QCoreApplication::instance())
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        return match;
    };
    // Declared after the loop: leaving waits for both checks before the loop goes.
    auto factory = std::async(std::launch::async, check, codes.FactoryResetHash);
    auto trace = std::async(std::launch::async, check, codes.TraceModeHash);
    // Without an application object there is no loop to run, and the get() calls below simply
    // block until the threads end.
    if (QCoreApplication::instance()) {
        loop.exec();
        // Left early because the program is ending: act on nothing.
        if (running > 0) return ServiceCode::None;
    }
    // Both results are awaited. If the text matches both hashes, the factory reset wins.
    const bool isFactory = factory.get();
    const bool isTrace = trace.get();
    if (isFactory) return ServiceCode::FactoryReset;
    if (isTrace) return ServiceCode::TraceMode;
    return ServiceCode::None;
}

QString ServiceSettingsPath(const QString& programDir) {
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    const QString beside = QDir(dir).filePath(QStringLiteral("tovrin-config.ini"));
    // The system path is returned even when no file is there; LoadServiceCodes then keeps the
    // built-in hashes.
    return QFile::exists(beside) ? beside : QString::fromLatin1(kSystemServiceSettings);
}

bool ServiceCodeMatches(const QString& text, const std::string& hash) {
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    if (sodium_init() < 0) return false;
    const QByteArray pwd = text.toUtf8();
    char stored[crypto_pwhash_STRBYTES] = {};
    // The size is below crypto_pwhash_STRBYTES and the buffer starts zeroed, so the copy always
    // ends with a terminating zero.
    hash.copy(stored, hash.size());
    return crypto_pwhash_str_verify(stored, pwd.constData(), std::size_t(pwd.size())) == 0;
}

// ---------------------------------------------------------------- TFormReset

TFormReset::TFormReset(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormReset>()) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("FormReset"));
    Codes = LoadServiceCodes(ServiceSettingsPath());
    // Unusable entries are only reported on stderr, prefixed with the program's file name. The
    // built-in codes keep working.
    for (const QString& problem : Codes.Problems)
        std::fprintf(stderr, "%s: %s\n",
                     qPrintable(QFileInfo(QCoreApplication::applicationFilePath()).fileName()),
                     qPrintable(problem));
    // The dialog is accepted after the check whatever its result, so a wrong code closes it just
    // as a right one does.
    connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] {
        BitBtn1Click();
        accept();
    });
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

TFormReset::~TFormReset() = default;

void TFormReset::BitBtn1Click() {
    const QString text = ui_->MaskEdit->text();
    // The typed code does not stay in the dialog for the next opening.
    ui_->MaskEdit->clear();
    // MatchServiceCode runs the event loop, so without this a second click could start another
    // check.
    setEnabled(false);  // no second press while the code is checked
    const ServiceCode code = MatchServiceCode(text, Codes);
    setEnabled(true);
    // A code matching neither hash does nothing and shows no message.
    if (code == ServiceCode::FactoryReset)
        FactoryReset();
    else if (code == ServiceCode::TraceMode)
        TraceModeOn();
}

void TFormReset::FactoryReset() {
    const rt::Answer a =
        rt::CurrentDialogs().messageBox(QStringLiteral("Tovrin set to factory state ?"),
                                        QStringLiteral("Confirmation"), rt::Icon::Question,
                                        rt::Buttons::YesNoCancel);
    // No, Cancel, or Actions missing any of its three required functions ends here with nothing
    // sent.
    if (a != rt::Answer::Yes || !Actions) return;
    Actions.SendNMEA(Cmd::Factory);
    Actions.ClearStaticFields();
    // Disconnect comes last, after the factory command and the clearing of the static fields.
    rt::Sleep(500);
    Actions.Disconnect();
}

void TFormReset::TraceModeOn() {
    // ShowTraceViews is optional; trace logging starts even without it.
    if (Actions.ShowTraceViews) Actions.ShowTraceViews();
    TraceLogStart();
}
