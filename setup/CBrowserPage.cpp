#include "CBrowserPage.h"

#include <QCloseEvent>

#include "CBrowserCheckbox.h"
#include "CBrowserMenuItem.h"

CBrowserPage::CBrowserPage(QWidget* parent) : CDialogSK(parent) {}

bool CBrowserPage::OnInitDialog() {
    CDialogSK::OnInitDialog();
    setWindowIcon(setup::ResourceLibrary::Current().icon(110));
    SetDragAnywhere(false);
    SetBackgroundBitmap(120);
    SetBackgroundLayout(4);
    return true;
}

CBrowserMenuItem* CBrowserPage::Item(int id) const { return Control<CBrowserMenuItem>(id); }
CBrowserCheckbox* CBrowserPage::Checkbox(int id) const { return Control<CBrowserCheckbox>(id); }

void CBrowserPage::closeEvent(QCloseEvent* e) { e->ignore(); }
