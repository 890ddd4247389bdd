// The Qt Widgets backend of the dialogs: real boxes and file dialogs. Kept apart
// so that programs without a window (tovrin-ctl) need no Qt Widgets.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "Dialogs.h"

namespace rt {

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

QString QtDialogs::saveFile(QWidget* parent, const QString& caption, const QString& directory,
                            const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

}  // namespace rt
