/*
 * Declares the welcome page; its setup lives in OnInitDialog.
 */
#pragma once
#include "CBrowserPage.h"

// Welcome page (template 130).
class CGenericDlg : public CBrowserPage {
    Q_OBJECT
public:
    using CBrowserPage::CBrowserPage;
    bool OnInitDialog() override;
};
