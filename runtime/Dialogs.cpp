#include "Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <stdexcept>

namespace rt {

namespace {
Dialogs* g_dialogs = nullptr;
}

Dialogs& CurrentDialogs() {
    if (!g_dialogs) throw std::logic_error("no dialogs installed");
    return *g_dialogs;
}

void SetCurrentDialogs(Dialogs* d) { g_dialogs = d; }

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
    return {Answer::Ok};
}

Answer EscapeAnswerOf(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::YesNo: return Answer::No;
        case Buttons::AbortRetryIgnore: return Answer::Abort;
        default: return Answer::Cancel;
    }
}

QString TryAgainCaption() { return QCoreApplication::translate("rt::Dialogs", "&Try Again"); }
QString ContinueCaption() { return QCoreApplication::translate("rt::Dialogs", "&Continue"); }

namespace {

QMessageBox::StandardButton StandardButtonOf(Answer a) {
    switch (a) {
        case Answer::Ok: return QMessageBox::Ok;
        case Answer::Cancel: return QMessageBox::Cancel;
        case Answer::Yes: return QMessageBox::Yes;
        case Answer::No: return QMessageBox::No;
        case Answer::Abort: return QMessageBox::Abort;
        case Answer::Retry: return QMessageBox::Retry;
        case Answer::Ignore: return QMessageBox::Ignore;
        case Answer::TryAgain:
        case Answer::Continue: break;
    }
    return QMessageBox::NoButton;
}

}  // namespace

QString ErrorLine(const QString& text, const QString& caption) {
    QString oneLine = text;
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString program = QCoreApplication::instance()
                          ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                          : QString();
    if (program.isEmpty()) program = QCoreApplication::applicationName();
    return program + QLatin1String(": ") + caption + QLatin1String(": ") + oneLine.trimmed();
}

QWidget* BoxParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

Answer QtDialogs::messageBox(const QString& text, const QString& caption, Icon icon,
                             Buttons buttons, Owner owner) {
    // Someone who started the program from a terminal, or reads the journal,
    // sees what went wrong even when the box is hidden or already answered.
    if (icon == Icon::Error || icon == Icon::Warning) {
        std::fprintf(stderr, "%s\n", ErrorLine(text, caption).toLocal8Bit().constData());
        std::fflush(stderr);
    }
    // Owned by the window the user is looking at, so it is never stacked below
    // it; unowned, or with no active window (no window manager, splash still
    // up), it stays on top instead.
    QWidget* parent = owner == Owner::ActiveWindow ? BoxParent() : nullptr;
    QMessageBox box(parent);
    if (!parent) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowTitle(caption);
    box.setText(QString(text).replace("\r\n", "\n"));
    switch (icon) {
        case Icon::Information: box.setIcon(QMessageBox::Information); break;
        case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
        case Icon::Error: box.setIcon(QMessageBox::Critical); break;
        case Icon::Question: box.setIcon(QMessageBox::Question); break;
        case Icon::None: break;
    }
    // Each button knows its answer; the box answers with exactly the one pressed.
    std::vector<std::pair<QAbstractButton*, Answer>> offered;
    for (const Answer a : AnswersOf(buttons)) {
        QAbstractButton* b = nullptr;
        if (const auto standard = StandardButtonOf(a); standard != QMessageBox::NoButton)
            b = box.addButton(standard);
        else if (a == Answer::TryAgain)
            b = box.addButton(TryAgainCaption(), QMessageBox::AcceptRole);
        else
            b = box.addButton(ContinueCaption(), QMessageBox::AcceptRole);
        offered.emplace_back(b, a);
    }
    const Answer escape = EscapeAnswerOf(buttons);
    for (const auto& [b, a] : offered)
        if (a == escape) box.setEscapeButton(b);
    // The new sets default to their first button, as Windows does.
    if (buttons == Buttons::AbortRetryIgnore || buttons == Buttons::RetryCancel ||
        buttons == Buttons::CancelTryContinue)
        if (auto* first = qobject_cast<QPushButton*>(offered.front().first))
            box.setDefaultButton(first);
    box.exec();
    for (const auto& [b, a] : offered)
        if (box.clickedButton() == b) return a;
    return escape;
}

QString QtDialogs::openFile(QWidget* parent, const QString& caption, const QString& directory,
                            const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

int QtDialogs::execModal(QDialog* dialog) { return dialog->exec(); }

QString Dialogs::saveFile(QWidget*, const QString&, const QString&, const QString&) { return {}; }

QString QtDialogs::saveFile(QWidget* parent, const QString& caption, const QString& directory,
                            const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

Answer ScriptedDialogs::messageBox(const QString& text, const QString& caption, Icon icon,
                                   Buttons buttons, Owner owner) {
    Answer a;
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
    try {
        at = CurrentScheduler().now();
    } catch (const std::logic_error&) {
    }
    shown.push_back({text, caption, icon, buttons, a, at, owner});
    if (onBox) onBox(shown.back());
    return a;
}

QString ScriptedDialogs::openFile(QWidget*, const QString& caption, const QString&,
                                  const QString&) {
    fileCaptions.push_back(caption);
    if (files.empty()) return {};
    QString f = files.front();
    files.pop_front();
    return f;
}

QString ScriptedDialogs::saveFile(QWidget* parent, const QString& caption,
                                  const QString& directory, const QString& filter) {
    return openFile(parent, caption, directory, filter);
}

int ScriptedDialogs::execModal(QDialog* dialog) {
    ++modalCount;
    return onModal ? onModal(dialog) : QDialog::Rejected;
}

}  // namespace rt
