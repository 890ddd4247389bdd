#pragma once
// The main window: pages, menu, timers, the serial link, the dispatch of every
// received sentence and the connection and save sequences.

#include <QMainWindow>
#include <QString>
#include <memory>
#include <string>

#include "Capture.h"
#include "SerialPort.h"
#include "Timer.h"
#include "UnitStatic.h"

namespace Ui {
class TFormMain;
}
class TPageDiag;
class TPageSent;
class TPageReceived;
class TFormReset;
class TForm_BootL;

// Which handler a received sentence goes to, by its first characters and the wait state.
enum class Route { None, StaticReply, TXT, RES, GPS, ALR, VDM, VDO };
Route RouteMessage(const QString& msg, unsigned char scanState);

class TFormMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // Frames one sentence body and writes it to the port; echoes it to the terminal view.
    void SendNMEA(const QString& send);
    // The Disconnect action (button, window close, factory reset, update window).
    void BitBtn_DisconnectClick();
    // Clears the seven static-data fields (Disconnect, factory reset).
    void ClearStaticFields();
    // Trace mode: reveals the terminal view and the trace memos of every page.
    void ShowTraceViews();
    void Fehler_Abbruch();

    // Pages other than "Static data"; each owns its controls and handlers.
    TPageDiag* PageDiag = nullptr;
    TPageSent* PageSent = nullptr;
    TPageReceived* PageReceived = nullptr;

    // The port discovery at start-up (Timer_Intro); public for the command line's --connect.
    bool ListComPorts();
    void BitBtn_ConnectClick();

    // Fed by the serial port; public so tests can inject received bytes.
    void VaCapture_StdMessage(const std::string& data);

    Ui::TFormMain* ui() const { return ui_.get(); }
    TComPort ComPorts;
    int ScanJob = 0;
    unsigned char ScanState = 0;
    int ScanRetry = 0;
    int ScanTries = 0;

    // Runs after the start-up discovery (the command line's --connect uses it).
    std::function<void(bool portsFound)> onPortsListed;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void FormShow();
    void FormClose();
    void Timer_IntroTimer();
    void Timer_ScanTimer();
    void Timer_WatchDogTimer();
    void Timer_Err_WarnTimer();
    void BitBtn_SaveClick();
    void Shape_ResetMouseDown();
    void MenuItem_HelpClick();
    void Update1Click();

    void StopScanTimer();
    void ArmScanTimer(int intervalMs, unsigned char state);
    bool ProbeComPort();
    void HandleStaticReply(const QString& msg);
    void RequestStep(const QString& request, unsigned char waitState, bool resetRetry,
                     int sleepAfterMs);
    void SaveStep(const QString& write, const QString& query, unsigned char waitState,
                  bool confirmed, const QString& failText, bool failIsError);
    void SetPanel(const QString& caption, bool connected);

    std::unique_ptr<Ui::TFormMain> ui_;
    comlink::SerialPort port_;
    comlink::Capture capture_;
    bool firstShow_ = true;
    bool terminalConnected_ = false;  // trace mode shows received bytes too
    bool closed_ = false;

    rt::Timer Timer_Intro{100, false};
    rt::Timer Timer_Scan{100, false};
    rt::Timer Timer_WatchDog{1000, false};
    rt::Timer Timer_Err_Warn{1000, false};
};

extern TFormMain* FormMain;
extern TFormReset* FormReset;
extern TForm_BootL* Form_BootL;
extern TOwnShip OwnShip;
