#pragma once
// A page of Setup: Enter, Esc and the close command do nothing; the
// controller shows it and calls OnPageShown once it is visible.
#include "CDialogSK.h"

class CBrowserController;
class CBrowserMenuItem;
class CBrowserCheckbox;

class CBrowserPage : public CDialogSK {
    Q_OBJECT
public:
    explicit CBrowserPage(QWidget* parent = nullptr);

    void SetController(CBrowserController* controller) { controller_ = controller; }
    CBrowserController* controller() const { return controller_; }

    bool OnInitDialog() override;
    virtual void OnPageShown() {}

    CBrowserMenuItem* Item(int id) const;
    CBrowserCheckbox* Checkbox(int id) const;

public slots:
    void accept() override {}  // OnOK
    void reject() override {}  // OnCancel

protected:
    void closeEvent(QCloseEvent* e) override;

    CBrowserController* controller_ = nullptr;
};
