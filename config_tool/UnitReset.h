#pragma once
// The service dialog (factory reset, trace mode) and the trace log.

#include <QDate>
#include <QDialog>
#include <QString>
#include <memory>
#include <string>

namespace Ui {
class TFormReset;
}
class TFormMain;

// The service codes, kept only as salted argon2id hashes (libsodium's
// crypto_pwhash_str format). The built-in values can be replaced by the
// settings file beside the program.
struct TServiceCodes {
    std::string FactoryResetHash;
    std::string TraceModeHash;
};
// The built-in hashes, overridden by the keys Service/FactoryResetHash and
// Service/TraceModeHash of the INI file `iniPath` where they are present and not empty.
TServiceCodes LoadServiceCodes(const QString& iniPath);
// "tovrin-config.ini" beside the program.
QString ServiceSettingsPath();
// Constant-time check of `text` against one hash; false for a malformed hash.
bool ServiceCodeMatches(const QString& text, const std::string& hash);

class TFormReset : public QDialog {
    Q_OBJECT
public:
    explicit TFormReset(QWidget* parent = nullptr);
    ~TFormReset() override;
    void BitBtn1Click();

    Ui::TFormReset* ui() const { return ui_.get(); }
    TServiceCodes Codes;

private:
    void FactoryReset();
    void TraceModeOn();

    std::unique_ptr<Ui::TFormReset> ui_;
};

// The trace log: "Log" + short date + ".log" in the current directory.
extern bool TraceLogOpen;
// "Log" + the date in the user's short format + ".log", with every character
// that a file name cannot hold replaced by "-".
QString TraceLogFileName(const QDate& date);
// Closes an open log first, then opens today's log for appending (creating it).
// On failure shows the error, leaves TraceLogOpen false and returns false.
bool TraceLogStart();
// Appends one received sentence (ending with its CR) and CR LF, written through at once.
void TraceLogWrite(const std::string& line);
// Flushes and closes the log if it is open; TraceLogOpen becomes false.
void TraceLogClose();
