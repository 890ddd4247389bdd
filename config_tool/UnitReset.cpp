#include "UnitReset.h"

#include <QCoreApplication>
#include <QDir>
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

QString ServiceSettingsPath(const QString& programDir) {
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    const QString beside = QDir(dir).filePath(QStringLiteral("tovrin-config.ini"));
    return QFile::exists(beside) ? beside : QString::fromLatin1(kSystemServiceSettings);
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
    if (a != rt::Answer::Yes || !Actions) return;
    Actions.SendNMEA(Cmd::Factory);
    Actions.ClearStaticFields();
    rt::Sleep(500);
    Actions.Disconnect();
}

void TFormReset::TraceModeOn() {
    if (Actions.ShowTraceViews) Actions.ShowTraceViews();
    TraceLogStart();
}
