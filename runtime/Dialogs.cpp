#include "Dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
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

Answer QtDialogs::messageBox(const QString& text, const QString& caption, Icon icon,
                             Buttons buttons) {
    QMessageBox box;
    box.setWindowTitle(caption);
    box.setText(QString(text).replace("\r\n", "\n"));
    switch (icon) {
        case Icon::Information: box.setIcon(QMessageBox::Information); break;
        case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
        case Icon::Error: box.setIcon(QMessageBox::Critical); break;
        case Icon::Question: box.setIcon(QMessageBox::Question); break;
        case Icon::None: break;
    }
    switch (buttons) {
        case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case Buttons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        case QMessageBox::Ok: return Answer::Ok;
        default: return Answer::Cancel;
    }
}

QString QtDialogs::openFile(QWidget* parent, const QString& caption, const QString& directory,
                            const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

int QtDialogs::execModal(QDialog* dialog) { return dialog->exec(); }

Answer ScriptedDialogs::messageBox(const QString& text, const QString& caption, Icon icon,
                                   Buttons buttons) {
    Answer a;
    if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
    } else {
        a = (buttons == Buttons::Ok || buttons == Buttons::OkCancel) ? Answer::Ok : Answer::Cancel;
    }
    Millis at = 0;
    try {
        at = CurrentScheduler().now();
    } catch (const std::logic_error&) {
    }
    shown.push_back({text, caption, icon, buttons, a, at});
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

int ScriptedDialogs::execModal(QDialog* dialog) {
    ++modalCount;
    return onModal ? onModal(dialog) : QDialog::Rejected;
}

}  // namespace rt
