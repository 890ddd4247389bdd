#pragma once
// "Sent data" page: the transponder's own last transmissions (messages 18 and 24),
// as the core's record (TOwnTransmissions) holds them.

#include <QString>
#include <QWidget>
#include <memory>

#include "OwnTransmissions.h"

namespace Ui {
class TPageSent;
}
class TPageDiag;

class TPageSent : public QWidget {
    Q_OBJECT
public:
    explicit TPageSent(QWidget* parent = nullptr);
    ~TPageSent() override;

    void HandleVDO(const QString& msg);
    void StartTxClocks();
    void RefreshTxClocks();
    // Whether a clock is red (the tab shows a mark while it is).
    bool AnyRed() const { return anyRed_; }
    // Trace mode: Memo_VDO and its label.
    void ShowTraceViews();

    Ui::TPageSent* ui() const { return ui_.get(); }

    // The Diagnostics page, whose "Transmitter" line each own transmission sets.
    TPageDiag* diag = nullptr;

    // What the page shows; after changing it, call Show().
    TOwnTransmissions& core() { return core_; }
    const TOwnTransmissions& core() const { return core_; }
    void Show();

signals:
    void redChanged(bool red);

private:
    bool anyRed_ = false;
    TOwnTransmissions core_;
    // `diag`, or the Diagnostics page of the same window when it was not set.
    TPageDiag* Diag() const;
    std::unique_ptr<Ui::TPageSent> ui_;
};
