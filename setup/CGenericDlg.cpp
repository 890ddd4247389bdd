/*
 * Sets up the welcome page: a static title, an emptied text line and a Next link that shows page
 * 2, the licence page.
 */
#include "CGenericDlg.h"

#include "CBrowserController.h"
#include "CBrowserMenuItem.h"

bool CGenericDlg::OnInitDialog() {
    CBrowserPage::OnInitDialog();
    if (auto* title = Item(1008)) {
        title->SetFontSize(12);
        title->SetStatic(true);
        title->SetTextFromResource(189);
    }
    if (auto* line = Item(1001)) {
        line->SetFontSize(9);
        line->SetText(QString());
    }
    if (auto* next = Item(1013)) {
        next->SetFontSize(12);
        next->SetTextFromResource(140);
        connect(next, &CBrowserMenuItem::clicked, this, [this] {
            if (controller_) controller_->ShowPage(2);
        });
    }
    return true;
}
