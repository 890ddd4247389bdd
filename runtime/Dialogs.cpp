/*
 * Holds the process-wide Dialogs pointer and lets a scope install its own. Maps each button set to
 * its answers and to its escape answer, and formats a box as one line for standard error.
 * ScriptedDialogs answers boxes and file dialogs from queues and records every request, so tests
 * can check them.
 */
#include "Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <stdexcept>

namespace rt {

namespace {
// Not owned; CurrentDialogs throws while it is null.
Dialogs* g_dialogs = nullptr;
}

Dialogs& CurrentDialogs() {
    if (!g_dialogs) throw std::logic_error("no dialogs installed");
    return *g_dialogs;
}

void SetCurrentDialogs(Dialogs* d) { g_dialogs = d; }

// The destructor restores whatever was installed before, so nested scopes have to end in reverse
// order.
ScopedDialogs::ScopedDialogs(Dialogs& d) : previous_(g_dialogs) { g_dialogs = &d; }
ScopedDialogs::~ScopedDialogs() { g_dialogs = previous_; }

std::vector<Answer> AnswersOf(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: return {Answer::Ok};
        case Buttons::OkCancel: return {Answer::Ok, Answer::Cancel};
        case Buttons::YesNo: return {Answer::Yes, Answer::No};
        case Buttons::YesNoCancel: return {Answer::Yes, Answer::No, Answer::Cancel};
        case Buttons::AbortRetryIgnore: return {Answer::Abort, Answer::Retry, Answer::Ignore};
        case Buttons::RetryCancel: return {Answer::Retry, Answer::Cancel};
        case Buttons::CancelTryContinue:
            return {Answer::Cancel, Answer::TryAgain, Answer::Continue};
    }
    // Reached only for a value outside the enumeration.
    return {Answer::Ok};
}

Answer EscapeAnswerOf(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::YesNo: return Answer::No;
        case Buttons::AbortRetryIgnore: return Answer::Abort;
        // OkCancel, YesNoCancel, RetryCancel and CancelTryContinue land here.
        default: return Answer::Cancel;
    }
}

QString TryAgainCaption() { return QCoreApplication::translate("rt::Dialogs", "&Try Again"); }
QString ContinueCaption() { return QCoreApplication::translate("rt::Dialogs", "&Continue"); }

QString ErrorLine(const QString& text, const QString& caption) {
    QString oneLine = text;
    // "\r\n" is replaced as a pair first, so "a\r\nb" becomes "a b" rather than "a  b".
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Without an application instance, or when the file name is empty, the application name is
    // used instead.
    QString program = QCoreApplication::instance()
                          ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                          : QString();
    if (program.isEmpty()) program = QCoreApplication::applicationName();
    return program + QLatin1String(": ") + caption + QLatin1String(": ") + oneLine.trimmed();
}

QString Dialogs::saveFile(QWidget*, const QString&, const QString&, const QString&) { return {}; }

Answer ScriptedDialogs::messageBox(const QString& text, const QString& caption, Icon icon,
                                   Buttons buttons, Owner owner) {
    Answer a;
    // A queued answer is returned as it stands, without checking that the button set offers it.
    if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
    } else {
        switch (buttons) {
            case Buttons::Ok:
            case Buttons::OkCancel: a = Answer::Ok; break;
            case Buttons::YesNo:
            case Buttons::YesNoCancel: a = Answer::Cancel; break;
            default: a = EscapeAnswerOf(buttons); break;
        }
    }
    Millis at = 0;
    // A logic_error from CurrentScheduler is caught and leaves the recorded time at 0.
    try {
        at = CurrentScheduler().now();
    } catch (const std::logic_error&) {
    }
    shown.push_back({text, caption, icon, buttons, a, at, owner});
    // The reference stays valid only until the next box is recorded.
    if (onBox) onBox(shown.back());
    return a;
}

QString ScriptedDialogs::openFile(QWidget*, const QString& caption, const QString&,
                                  const QString&) {
    // The caption is recorded even when no file is queued.
    fileCaptions.push_back(caption);
    if (files.empty()) return {};
    QString f = files.front();
    files.pop_front();
    return f;
}

QString ScriptedDialogs::saveFile(QWidget* parent, const QString& caption,
                                  const QString& directory, const QString& filter) {
    // Save dialogs take their answers from the same queue as open dialogs, so one scripted queue
    // serves both in call order.
    return openFile(parent, caption, directory, filter);
}

int ScriptedDialogs::execModal(QDialog* dialog) {
    // Counted even when no onModal is set.
    ++modalCount;
    return onModal ? onModal(dialog) : 0;  // QDialog::Rejected
}

}  // namespace rt
