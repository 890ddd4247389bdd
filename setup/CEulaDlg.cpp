/*
 * Sets up the licence page. It fills three static labels, loads the licence text from a file
 * beside Setup, and adds a check box whose clicks enable Next. Next leads to page 4, the progress
 * page, and Cancel asks before the controller exits. The event filter clears the text's selection
 * when it gets focus, then hands every event on to the click guard of CBrowserPage.
 */
#include "CEulaDlg.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "CBrowserCheckbox.h"
#include "CBrowserController.h"
#include "CBrowserMenuItem.h"
#include "Dialogs.h"
#include "PlatformRoot.h"
#include "ReadTextFile.h"
#include "SetupUtil.h"

bool CEulaDlg::OnInitDialog() {
    CBrowserPage::OnInitDialog();
    // Each entry gives an item id, its point size and the resource string it shows.
    const struct {
        int id, points, text;
    } labels[] = {{1004, 12, 145}, {1005, 8, 146}, {1006, 8, 147}};
    for (const auto& l : labels) {
        if (auto* item = Item(l.id)) {
            item->SetFontSize(l.points);
            item->SetStatic(true);
            item->SetTextFromResource(l.text);
        }
    }
    if (auto* edit = Control<QPlainTextEdit>(1007)) {
        QFont f = font();
        f.setPointSize(8);
        f.setWeight(QFont::Normal);
        edit->setFont(f);
        const std::wstring path =
            SetupDirectory() + setup::ResourceLibrary::Current().string(148).toStdWString();
        const auto host = win::HostPath(path);
        QString text;
        // If the path cannot be mapped or the file read, the edit keeps the text from its
        // template.
        if (host && setup::ReadTextFile(QString::fromStdString(host->string()), text))
            edit->setPlainText(text);
        edit->installEventFilter(this);
    }
    if (auto* box = Checkbox(1012)) {
        box->SetFontSize(9);
        box->SetStatic(true);
        box->SetTextFromResource(155);
        connect(box, &CBrowserCheckbox::clicked, this, [this] { OnAccept(); });
    }
    if (auto* next = Item(1003)) {
        next->SetFontSize(12);
        next->SetTextFromResource(140);
        // Next starts disabled; only the check box's clicks change that.
        next->setEnabled(false);
        connect(next, &CBrowserMenuItem::clicked, this, [this] {
            if (controller_) controller_->ShowPage(4);
        });
    }
    if (auto* cancel = Item(1000)) {
        cancel->SetFontSize(12);
        cancel->SetTextFromResource(141);
        connect(cancel, &CBrowserMenuItem::clicked, this, [this] { OnCancelLink(); });
    }
    return true;
}

void CEulaDlg::OnAccept() {
    auto* next = Item(1003);
    auto* box = Checkbox(1012);
    if (!next || !box) return;
    // Follows the box on each click: ticking enables Next, and unticking disables it again.
    next->setEnabled(box->isChecked());
    next->repaint();
}

void CEulaDlg::OnCancelLink() {
    const rt::Answer a = rt::CurrentDialogs().messageBox(
        setup::ResourceLibrary::Current().string(160), WindowTitle(), rt::Icon::Question,
        rt::Buttons::OkCancel);
    // Any answer other than OK, or no controller, leaves the page as it is.
    if (a == rt::Answer::Ok && controller_) controller_->Exit();
}

bool CEulaDlg::eventFilter(QObject* watched, QEvent* event) {
    // The licence text gets the focus without a selection.
    if (event->type() == QEvent::FocusIn) {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(watched)) {
            QTextCursor c = edit->textCursor();
            c.clearSelection();
            edit->setTextCursor(c);
        }
    }
    // Passed on in every case, so the double-click guard still sees this edit's mouse events.
    return CBrowserPage::eventFilter(watched, event);
}
