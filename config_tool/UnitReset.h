#pragma once
// The service dialog: factory reset and trace mode.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "TraceLog.h"

namespace Ui {
class TFormReset;
}

// The service codes, kept only as salted argon2id hashes (libsodium's
// crypto_pwhash_str format). The built-in values can be replaced by the
// settings file beside the program.
struct TServiceCodes {
    std::string FactoryResetHash;
    std::string TraceModeHash;
    // Entries of the settings file that were present but could not be used.
    QStringList Problems;
};
// The built-in hashes, overridden by the keys Service/FactoryResetHash and
// Service/TraceModeHash of the INI file `iniPath`. A present entry that is not
// a usable hash leaves the built-in one and is named in Problems.
TServiceCodes LoadServiceCodes(const QString& iniPath);
// Why `hash` cannot serve as a service code, as "is empty", "is not an argon2
// hash" or "costs more than the interactive limits (...)"; empty when it can.
QString ServiceHashProblem(const std::string& hash);
// Checks `text` against both codes on worker threads; the event loop runs
// meanwhile, so the window is not frozen.
enum class ServiceCode { None, FactoryReset, TraceMode };
ServiceCode MatchServiceCode(const QString& text, const TServiceCodes& codes);
// Where an installed package keeps the settings file.
inline constexpr char kSystemServiceSettings[] = "/etc/tovrin/tovrin-config.ini";
// "tovrin-config.ini" beside the program (in `programDir`, by default the
// program's own folder), or kSystemServiceSettings when there is none there.
QString ServiceSettingsPath(const QString& programDir = QString());
// Constant-time check of `text` against one hash; false for a malformed hash.
bool ServiceCodeMatches(const QString& text, const std::string& hash);

// What the service functions act through. The main window fills it in when it
// opens the dialog, so the dialog needs nothing of the main window itself.
struct TServiceActions {
    std::function<void(const QString&)> SendNMEA;
    std::function<void()> ClearStaticFields;
    // The Disconnect action.
    std::function<void()> Disconnect;
    // Reveals the terminal view and the trace memos.
    std::function<void()> ShowTraceViews;

    explicit operator bool() const { return SendNMEA && ClearStaticFields && Disconnect; }
};

class TFormReset : public QDialog {
    Q_OBJECT
public:
    explicit TFormReset(QWidget* parent = nullptr);
    ~TFormReset() override;
    void BitBtn1Click();

    Ui::TFormReset* ui() const { return ui_.get(); }
    TServiceCodes Codes;
    // Without them (a dialog on its own) the factory reset does nothing.
    TServiceActions Actions;

private:
    void FactoryReset();
    void TraceModeOn();

    std::unique_ptr<Ui::TFormReset> ui_;
};
