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

// How late an own transmission is against the schedule of a Class B unit.
enum class TOverdue { None, Amber, Red };
// Position reports every 30 s above 2 knots, every 3 minutes at 2 knots and
// below or when the speed is not known; static data every 6 minutes.
double PositionIntervalSeconds(const QString& sog);
constexpr double kStaticIntervalSeconds = 360;
// Amber when more than twice the interval has passed, red from four times.
TOverdue OverdueLevel(double elapsedSeconds, double intervalSeconds);

// What the one-line summary on the page is made of.
struct TTxHealth {
    bool running = false;  // clocks started (a connection was made)
    TOverdue position = TOverdue::None, staticData = TOverdue::None;
    QString rssi1, rssi2, forwardPower, idleVoltage, gpsFix;  // the Diagnostics texts
};
// "Transmitting normally", or what is wrong, most serious first; empty before
// the first connection.
QString TxSummary(const TTxHealth& h, TOverdue* worst = nullptr);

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

    std::chrono::system_clock::time_point TimeMsg18{};
    std::chrono::system_clock::time_point TimeMsg24B{};
    bool TxClocksRunning = false;

signals:
    void redChanged(bool red);

private:
    void RefreshHealth(double since18, double since24);
    bool anyRed_ = false;
    QString ownSog_;  // the last own message 18's speed
    // `diag`, or the Diagnostics page of the same window when it was not set.
    TPageDiag* Diag() const;
    std::unique_ptr<Ui::TPageSent> ui_;
};
