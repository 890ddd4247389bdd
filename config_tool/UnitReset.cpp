#include "UnitReset.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <sodium.h>

#include "Dialogs.h"
#include "Scheduler.h"
#include "Tovrin_Main.h"
#include "UnitStatic.h"
#include "ui_UnitReset.h"

bool TraceLogOpen = false;

namespace {

// Built-in service codes (argon2id, interactive limits); never kept in clear.
const char* const kFactoryResetHash =
    "$argon2id$v=19$m=65536,t=2,p=1$holScpDYw8WrwTPOeg2k/Q$YvMUOljd5ZQc+82jrv7JUwK6k3Cxk7/tQB59H8DugiE";
const char* const kTraceModeHash =
    "$argon2id$v=19$m=65536,t=2,p=1$NbRbwMnD0neZgKJW4ESVsA$TvoHFFCapzruEX44faLbMrc8bVIccruTaRw7y1bJVhY";

QFile& TraceFile() {
    static QFile file;
    return file;
}

}  // namespace

// ---------------------------------------------------------------- service codes

TServiceCodes LoadServiceCodes(const QString& iniPath) {
    TServiceCodes codes{kFactoryResetHash, kTraceModeHash};
    if (iniPath.isEmpty() || !QFile::exists(iniPath)) return codes;
    QSettings ini(iniPath, QSettings::IniFormat);
    const QString factory = ini.value(QStringLiteral("Service/FactoryResetHash")).toString();
    const QString trace = ini.value(QStringLiteral("Service/TraceModeHash")).toString();
    if (!factory.isEmpty()) codes.FactoryResetHash = factory.toStdString();
    if (!trace.isEmpty()) codes.TraceModeHash = trace.toStdString();
    return codes;
}

QString ServiceSettingsPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tovrin-config.ini"));
}

bool ServiceCodeMatches(const QString& text, const std::string& hash) {
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    if (sodium_init() < 0) return false;
    const QByteArray pwd = text.toUtf8();
    char stored[crypto_pwhash_STRBYTES] = {};
    hash.copy(stored, hash.size());
    return crypto_pwhash_str_verify(stored, pwd.constData(), std::size_t(pwd.size())) == 0;
}

// ---------------------------------------------------------------- TFormReset

TFormReset::TFormReset(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormReset>()) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("FormReset"));
    Codes = LoadServiceCodes(ServiceSettingsPath());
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
    if (ServiceCodeMatches(text, Codes.FactoryResetHash))
        FactoryReset();
    else if (ServiceCodeMatches(text, Codes.TraceModeHash))
        TraceModeOn();
}

void TFormReset::FactoryReset() {
    const rt::Answer a =
        rt::CurrentDialogs().messageBox(QStringLiteral("Tovrin set to factory state ?"),
                                        QStringLiteral("Confirmation"), rt::Icon::Question,
                                        rt::Buttons::YesNoCancel);
    if (a != rt::Answer::Yes || !FormMain) return;
    FormMain->SendNMEA(Cmd::Factory);
    FormMain->ClearStaticFields();
    rt::Sleep(500);
    FormMain->BitBtn_DisconnectClick();
}

void TFormReset::TraceModeOn() {
    if (FormMain) FormMain->ShowTraceViews();
    TraceLogStart();
}

// ---------------------------------------------------------------- trace log

QString TraceLogFileName(const QDate& date) {
    QString d = QLocale::system().toString(date, QLocale::ShortFormat);
    for (QChar& c : d) {
        if (c.unicode() < 32 || QStringLiteral("/\\:*?\"<>|").contains(c)) c = u'-';
    }
    return QStringLiteral("Log") + d + QStringLiteral(".log");
}

bool TraceLogStart() {
    TraceLogClose();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        rt::NowUtc().time_since_epoch())
                        .count();
    const QDate today = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().date();
    QFile& f = TraceFile();
    f.setFileName(QDir::current().filePath(TraceLogFileName(today)));
    // Unbuffered: every line reaches the file at once, so a crash loses nothing.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        rt::CurrentDialogs().messageBox(f.errorString(), QStringLiteral("Error"), rt::Icon::Error,
                                        rt::Buttons::Ok);
        return false;
    }
    TraceLogOpen = true;
    return true;
}

void TraceLogWrite(const std::string& line) {
    QFile& f = TraceFile();
    if (!TraceLogOpen || !f.isOpen()) return;
    std::string out = line;
    out += "\r\n";
    f.write(out.data(), qint64(out.size()));
}

void TraceLogClose() {
    QFile& f = TraceFile();
    if (f.isOpen()) {
        f.flush();
        f.close();
    }
    TraceLogOpen = false;
}
