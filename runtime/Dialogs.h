#pragma once
// Message boxes, the file-open dialog and modal forms, behind one interface so
// that tests can record every box and answer it from a script.

#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "Scheduler.h"

class QDialog;
class QWidget;

namespace rt {

enum class Icon { None, Information, Warning, Error, Question };
// The button sets of a Windows message box, each answered with the button pressed.
enum class Buttons {
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel,
    AbortRetryIgnore,
    RetryCancel,
    CancelTryContinue,
};
enum class Answer { Ok, Cancel, Yes, No, Abort, Retry, Ignore, TryAgain, Continue };
// Whom a box belongs to: the window the user is looking at, or no window at
// all (then it keeps above every other window so it is never hidden).
enum class Owner { ActiveWindow, None };

// The answers a set offers, left to right as Windows shows them.
std::vector<Answer> AnswersOf(Buttons buttons);
// What pressing Escape or closing the box answers: Cancel where the set has it,
// else No for Yes/No and Abort for Abort/Retry/Ignore; Ok for the Ok box.
Answer EscapeAnswerOf(Buttons buttons);

// Captions of the buttons that Qt has no standard button for. Translated in the
// context "rt::Dialogs", so a program's translator can give them its language.
QString TryAgainCaption();
QString ContinueCaption();

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual Answer messageBox(const QString& text, const QString& caption, Icon icon,
                              Buttons buttons = Buttons::Ok, Owner owner = Owner::ActiveWindow) = 0;
    // Returns the chosen path, or an empty string when cancelled.
    virtual QString openFile(QWidget* parent, const QString& caption, const QString& directory,
                             const QString& filter) = 0;
    // Shows a modal form and returns its result code (QDialog::Accepted or Rejected).
    virtual int execModal(QDialog* dialog) = 0;
    // Returns the path to write, or an empty string when cancelled (none here).
    virtual QString saveFile(QWidget* parent, const QString& caption, const QString& directory,
                             const QString& filter);
};

Dialogs& CurrentDialogs();
void SetCurrentDialogs(Dialogs* d);

// The line written to standard error for an error or warning box:
// "<program>: <caption>: <text on one line>".
QString ErrorLine(const QString& text, const QString& caption);
// The window a box belongs to: the open modal dialog, else the active window (may be none).
QWidget* BoxParent();

// Real boxes; error and warning boxes are also written to standard error.
class QtDialogs : public Dialogs {
public:
    Answer messageBox(const QString& text, const QString& caption, Icon icon,
                      Buttons buttons = Buttons::Ok, Owner owner = Owner::ActiveWindow) override;
    QString openFile(QWidget* parent, const QString& caption, const QString& directory,
                     const QString& filter) override;
    int execModal(QDialog* dialog) override;
    QString saveFile(QWidget* parent, const QString& caption, const QString& directory,
                     const QString& filter) override;
};

// Records every box with the time it was shown; answers from queues.
class ScriptedDialogs : public Dialogs {
public:
    struct Box {
        QString text;
        QString caption;
        Icon icon;
        Buttons buttons;
        Answer answer;
        Millis at;
        Owner owner;
    };

    Answer messageBox(const QString& text, const QString& caption, Icon icon,
                      Buttons buttons = Buttons::Ok, Owner owner = Owner::ActiveWindow) override;
    QString openFile(QWidget* parent, const QString& caption, const QString& directory,
                     const QString& filter) override;
    int execModal(QDialog* dialog) override;
    // Answers from `files` too, and records its caption in `fileCaptions`.
    QString saveFile(QWidget* parent, const QString& caption, const QString& directory,
                     const QString& filter) override;

    // Answers for the next boxes; without one, a box gets Ok, or Cancel when it has no
    // Ok (the sets without either get their escape answer).
    std::deque<Answer> answers;
    std::deque<QString> files;  // answers for openFile and saveFile; empty string when none is queued
    // Called with a modal form; fills it in and returns its result. Rejected when unset.
    std::function<int(QDialog*)> onModal;
    // Called after a box was recorded, before it returns (for checks inside the box's lifetime).
    std::function<void(const Box&)> onBox;

    std::vector<Box> shown;
    std::vector<QString> fileCaptions;
    int modalCount = 0;
};

// Installs dialogs for a scope.
class ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs& d);
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    Dialogs* previous_;
};

}  // namespace rt
