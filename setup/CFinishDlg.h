#pragma once
#include "CBrowserPage.h"
#include "Timer.h"

// Finish page (template 133).
class CFinishDlg : public CBrowserPage {
    Q_OBJECT
public:
    using CBrowserPage::CBrowserPage;
    bool OnInitDialog() override;
    void OnPageShown() override;

private:
    void OnFinish();
    // Shows the note (item 1023): the administrator's files Setup kept, and,
    // once the driver step reports that it added the user to the serial group,
    // that the user must log in again; true when the driver's part is shown.
    bool ShowDriverNote();
    QString DriverNote() const;
    QString KeptNote() const;

    rt::Timer driverPoll_{250};
    int polls_ = 0;
    bool noteShown_ = false;  // the driver's part
};
