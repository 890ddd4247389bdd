#pragma once
// The main window: pages, menu, timers, the serial link, the dispatch of every
// received sentence and the connection and save sequences.

#include <QMainWindow>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "Capture.h"
#include "ScanSequence.h"
#include "SerialPort.h"
#include "Timer.h"
#include "UnitSettings.h"
#include "UnitStatic.h"

namespace Ui {
class TFormMain;
}
class TPageDiag;
class TPageSent;
class TPageReceived;
class TFormPlot;
class TFormReset;
class TForm_BootL;

// The window runs the connection and save sequences of TScanSequence on its own
// controls: the port box, the static-data fields and the type box.
class TFormMain : public QMainWindow, public TScanSequence {
    Q_OBJECT

public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // Frames one sentence body and writes it to the port; echoes it to the terminal view.
    void SendNMEA(const QString& send) override;
    // The Disconnect action (button, window close, factory reset, update window).
    void BitBtn_DisconnectClick();
    // Clears the seven static-data fields (Disconnect, factory reset).
    void ClearStaticFields();
    // Trace mode: reveals the terminal view and the trace memos of every page.
    void ShowTraceViews();
    // Client width of the window as designed; the trace views lie beyond it.
    static constexpr int kDesignClientWidth = 628;
    static constexpr int kTraceMargin = 6;
    // Trace views are narrowed to fit a small screen, down to this width.
    static constexpr int kMinTraceWidth = 120;
    // The unit reports every second; this long without a sentence (three
    // reports missed) the info line says so and the Diagnostics verdicts grey.
    static constexpr rt::Millis kSilentAfterMs = 3000;
    void Fehler_Abbruch() override;
    // The port went away under the tool (hang-up, unplugged): the watchdog's
    // path at once, without waiting for its second of silence.
    void PortLost();

    // Pages other than "Static data"; each owns its controls and handlers.
    TPageDiag* PageDiag = nullptr;
    TPageSent* PageSent = nullptr;
    TPageReceived* PageReceived = nullptr;
    // "View > Plot", made when first opened.
    TFormPlot* Plot = nullptr;

    // The port discovery at start-up (Timer_Intro); public for the command line's --connect.
    bool ListComPorts();
    void BitBtn_ConnectClick();

    // Fed by the serial port; public so tests can inject received bytes.
    void VaCapture_StdMessage(const std::string& data);

    Ui::TFormMain* ui() const { return ui_.get(); }

    // Keeps what the user arranged (list, plot, window, port) in `file` between
    // runs. Called before the window is shown; without it nothing is read or
    // written. A file that cannot be read is named once on standard error and
    // left as it is until the user changes something.
    void UseSettings(const QString& file);
    // What the window shows now, in the settings' terms.
    TUserSettings CurrentSettings() const;
    // The list's first-start layout and everything else at its default.
    static TUserSettings DefaultSettings();
    static QStringList SettingsColumnTitles();

    // Runs after the start-up discovery (the command line's --connect uses it).
    std::function<void(bool portsFound)> onPortsListed;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void WidenForTraceViews();
    // The kept settings onto the pages and the plot (at the first show) and
    // back into the file (at close, only when they changed).
    void ApplySettings();
    void SaveSettings();
    void OpenPlot();
    // "View > Default layout": the list, the plot's range and heading and the
    // window as at a first start (kept so at close).
    void DefaultLayout();
    void PlaceAtDesignSize();
    // The pages that hold trace views, and their trace views (right of the design width).
    QList<QWidget*> TracePages() const;
    static QList<QWidget*> TraceViews(QWidget* page);
    static void FitTraceViews(QWidget* page, int pageWidth);
    void FormShow();
    void FormClose();
    void Timer_IntroTimer();
    void Timer_WatchDogTimer();
    void Timer_ReconnectTimer();
    // Reopens the port in use, or the same adapter under another number.
    bool ReopenPort(QString& whyNot);
    void StopReconnect();
    void Timer_Err_WarnTimer();
    void BitBtn_SaveClick();
    void Shape_ResetMouseDown();
    void MenuItem_HelpClick();
    void Update1Click();
    // Vessel profiles: the static-data fields to and from a small JSON file.
    void MenuItem_SaveVesselClick();
    void MenuItem_LoadVesselClick();

    // The sequence on the window's controls.
    bool ProbeComPort() override;
    int SelectedPortItem() override;
    void SelectPortItem(int item) override;
    void ScanConnecting() override;
    void ScanConnected() override;
    void ScanIdle() override;
    void ShowStaticData(const TStaticReply& r) override;
    void ShowVesselType(int index) override;
    void ShowMMSI(const QString& mmsi) override;
    QString MmsiField() const override;
    QString ShipsNameField() const override;
    QString TypeField() const override;
    void ClearMmsiField() override;
    void ClearShipsNameField() override;

    void SetPanel(const QString& caption, bool connected);
    void ComboBox_PortDropDown();
    void ShowPortInfo();
    // Describes the listed port `item` afresh (tool tip and info line).
    void RefreshPortInfo(int item);
    // A Part's error text with, when the port would not open, why and what to do.
    QString WithReason(const QString& text, const QString& detail) const;

    std::unique_ptr<Ui::TFormMain> ui_;
    comlink::SerialPort port_;
    comlink::Capture capture_;
    bool firstShow_ = true;
    bool terminalConnected_ = false;  // trace mode shows received bytes too
    bool traceViewsShown_ = false;
    bool closed_ = false;
    // What the last discovery learnt: each listed port's device (index as in
    // ComPorts.List) and why the ports that exist could not be opened.
    std::vector<comlink::PortInfo> portInfo_;
    std::vector<comlink::OpenDiagnosis> listFailures_;
    QString openFailure_;  // why the last probe could not open its port
    // After the watchdog's reopen failed: another try every 500 ms until then.
    rt::Millis reconnectUntil_ = 0;
    bool saveWasEnabled_ = false;
    int unitMmsi_ = -1;
    bool unitConnected_ = false;  // from the probe's answer until Disconnect or a failure
    rt::Millis lastHeard_ = 0;    // when the last sentence arrived  // the MMSI the unit last reported; -1 when none was read

    rt::Timer Timer_Intro{100, false};
    rt::Timer Timer_WatchDog{1000, false};
    rt::Timer Timer_Reconnect{500, false};
    rt::Timer Timer_Err_Warn{1000, false};
    rt::Timer Timer_Memo1{250, false};  // the hidden memo's deferred line
    QString memo1Pending_;

    QString settingsFile_;    // empty: nothing kept
    TUserSettings settings_;  // as read (the defaults when there was nothing to read)
    int lastPort_ = 0;        // the port last connected, for the next start
    QSize sizeBeforeTrace_;
    QRect shownGeometry_;     // as first shown   // trace mode widens the window only for this run
};

extern TFormMain* FormMain;
extern TFormReset* FormReset;
extern TForm_BootL* Form_BootL;
extern TOwnShip OwnShip;
