#pragma once
#include "CBrowserPage.h"

// Finish page (template 133).
class CFinishDlg : public CBrowserPage {
    Q_OBJECT
public:
    using CBrowserPage::CBrowserPage;
    bool OnInitDialog() override;
    void OnPageShown() override;

private:
    void OnFinish();
};
