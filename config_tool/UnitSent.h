#pragma once
// "Sent data" page: the transponder's own last transmissions (messages 18 and 24).

#include <QString>
#include <QWidget>
#include <chrono>
#include <memory>

namespace Ui {
class TPageSent;
}
class TPageDiag;

// Whole minutes and rounded seconds between two times. Seconds that round up to
// 60 carry into the minutes, so a clock never reads "0:60".
struct TElapsed {
    long long Minutes = 0;
    int Seconds = 0;
};
TElapsed Elapsed(std::chrono::system_clock::time_point from,
                 std::chrono::system_clock::time_point to);

class TPageSent : public QWidget {
    Q_OBJECT
public:
    explicit TPageSent(QWidget* parent = nullptr);
    ~TPageSent() override;

    void HandleVDO(const QString& msg);
    void StartTxClocks();
    void RefreshTxClocks();
    // Trace mode: Memo_VDO and its label.
    void ShowTraceViews();

    Ui::TPageSent* ui() const { return ui_.get(); }

    // The Diagnostics page, whose "Transmitter" line each own transmission sets.
    TPageDiag* diag = nullptr;

    std::chrono::system_clock::time_point TimeMsg18{};
    std::chrono::system_clock::time_point TimeMsg24B{};
    bool TxClocksRunning = false;

private:
    // `diag`, or the Diagnostics page of the same window when it was not set.
    TPageDiag* Diag() const;
    std::unique_ptr<Ui::TPageSent> ui_;
};
