/*
 * Base of the Setup pages. OnInitDialog sets the icon and background and routes the mouse events
 * of every control through eventFilter. showEvent restarts the timer that JustShown reads.
 * eventFilter then drops presses and releases that come too soon after a show. Escape is handed to
 * the subclass's CancelLink, and close requests are refused.
 */
#include "CBrowserPage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>

#include "CBrowserCheckbox.h"
#include "CBrowserMenuItem.h"

CBrowserPage::CBrowserPage(QWidget* parent) : CDialogSK(parent) {}

bool CBrowserPage::OnInitDialog() {
    CDialogSK::OnInitDialog();
    setWindowIcon(setup::ResourceLibrary::Current().icon(110));
    SetDragAnywhere(false);
    // Presses reach the controls instead of moving the window, and this bitmap is set before
    // layout 4, which fixes the window to its scaled size.
    SetBackgroundBitmap(120);
    SetBackgroundLayout(4);
    // Every control's presses pass the double-click guard first.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
    installEventFilter(this);
    return true;
}

void CBrowserPage::showEvent(QShowEvent* e) {
    CDialogSK::showEvent(e);
    // Restarted on each show, so the guard opens again whenever the page returns.
    shown_.start();
    swallowRelease_ = false;
    // The keyboard goes to the page now shown, starting at its first control.
    activateWindow();
    QWidget* f = focusWidget();
    if (!f || f == this || !f->isVisible() || !f->isEnabled()) focusNextChild();
}

void CBrowserPage::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        CBrowserMenuItem* cancel = CancelLink();
        if (cancel && cancel->isVisible()) cancel->Activate();
        e->accept();
        return;
    }
    CDialogSK::keyPressEvent(e);
}

bool CBrowserPage::JustShown() const {
    return shown_.isValid() && shown_.elapsed() < QApplication::doubleClickInterval();
}

bool CBrowserPage::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (JustShown()) {
                swallowRelease_ = true;  // its release must not click either
                return true;
            }
            swallowRelease_ = false;
            break;
        case QEvent::MouseButtonRelease:
            // With a 400 ms interval, a press 150 ms after the show is dropped and sets the flag,
            // so its release at 450 ms is dropped too; a later press clears the flag and passes.
            if (swallowRelease_ || JustShown()) {
                swallowRelease_ = false;
                return true;
            }
            break;
        default:
            break;
    }
    return CDialogSK::eventFilter(watched, event);
}

CBrowserMenuItem* CBrowserPage::Item(int id) const { return Control<CBrowserMenuItem>(id); }
CBrowserCheckbox* CBrowserPage::Checkbox(int id) const { return Control<CBrowserCheckbox>(id); }

void CBrowserPage::closeEvent(QCloseEvent* e) { e->ignore(); }
