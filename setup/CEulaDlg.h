/*
 * Declares the licence page, whose Escape goes to item 1000, the Cancel link that asks before
 * exiting.
 */
#pragma once
#include "CBrowserPage.h"

// Licence agreement page (template 131).
class CEulaDlg : public CBrowserPage {
    Q_OBJECT
public:
    using CBrowserPage::CBrowserPage;
    bool OnInitDialog() override;
    CBrowserMenuItem* CancelLink() const override { return Item(1000); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnAccept();
    void OnCancelLink();
};
