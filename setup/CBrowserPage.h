#pragma once
// A page of Setup: Enter, Esc and the close command do nothing; the
// controller shows it and calls OnPageShown once it is visible. Presses that
// arrive within the double-click interval after the page was shown belong to
// the page before (the second click of a double click) and are ignored.
// Keyboard: Tab and Shift+Tab move between the links and check boxes, the
// first one has the focus when the page shows, and Escape acts as the page's
// Cancel link where it has a visible one.
#include <QElapsedTimer>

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

    // True while a press would still count as part of a click on the page before.
    bool JustShown() const;
    // The link Escape acts as; none by default.
    virtual CBrowserMenuItem* CancelLink() const { return nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    CBrowserController* controller_ = nullptr;

private:
    QElapsedTimer shown_;
    bool swallowRelease_ = false;
};
