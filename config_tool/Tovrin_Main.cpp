#include "Tovrin_Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "Dialogs.h"
#include "NmeaFrame.h"
#include "TraceLog.h"
#include "UnitBootL.h"
#include "UnitDiag.h"
#include "UnitIntro.h"
#include "UnitReceive.h"
#include "UnitReset.h"
#include "UnitSent.h"
#include "ui_Tovrin_Main.h"

TFormMain* FormMain = nullptr;
TFormReset* FormReset = nullptr;
TForm_BootL* Form_BootL = nullptr;
TOwnShip OwnShip;

namespace {

const QString kConnectionFailed = QStringLiteral(
    "Connection failed.\r\nConnect Tovrin to USB port, turn Tovrin on and\r\nrestart this "
    "program.\r\nOr select the right COM port manually.");
const QString kNoResponse = QStringLiteral("No response from Tovrin.\r\nTry to connect again.");
const QColor kSilver(0xC0, 0xC0, 0xC0);

// The terminal view: CR and LF as line control, text in the given colour.
void TerminalAdd(QPlainTextEdit* view, const QString& text, const QColor& colour) {
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\r')) continue;
        clean += c == QLatin1Char('\n') ? QChar(QChar::ParagraphSeparator) : c;
    }
    cursor.insertText(clean, format);
}

// The invisible hot spot: a plain widget that reports presses.
class HotSpotFilter : public QObject {
public:
    HotSpotFilter(QObject* parent, std::function<void()> onPress)
        : QObject(parent), onPress_(std::move(onPress)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        // Event filters see mouse presses even on a disabled widget; a disabled
        // hot spot must not react.
        if (e->type() == QEvent::MouseButtonPress && o->isWidgetType() &&
            static_cast<QWidget*>(o)->isEnabled()) {
            onPress_();
            return true;
        }
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> onPress_;
};

class BusyCursor {
public:
    static void On() {
        if (!busy_) QApplication::setOverrideCursor(Qt::WaitCursor);
        busy_ = true;
    }
    static void Off() {
        if (busy_) QApplication::restoreOverrideCursor();
        busy_ = false;
    }

private:
    static inline bool busy_ = false;
};

}  // namespace

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent), ui_(new Ui::TFormMain) {
    InitTovrinResources();
    ui_->setupUi(this);
    auto* layout = new QVBoxLayout(ui_->centralwidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ui_->PageControl1);

    PageDiag = new TPageDiag;
    PageSent = new TPageSent;
    PageReceived = new TPageReceived(ui_->MenuItem_DataCol);
    PageSent->diag = PageDiag;
    PageReceived->diag = PageDiag;
    ui_->PageControl1->addTab(PageDiag, QStringLiteral("Diagnostics"));
    ui_->PageControl1->addTab(PageSent, QStringLiteral("Sent data"));
    ui_->PageControl1->addTab(PageReceived, QStringLiteral("Received data"));
    ui_->PageControl1->setCurrentIndex(0);
    ui_->MenuItem_DataCol->menuAction()->setVisible(false);

    ui_->ComboBox_Type->addItems(VesselTypeList());
    ui_->ComboBox_Type->setCurrentIndex(kDefaultVesselTypeIndex);
    ui_->ComboBox_Port->setPlaceholderText(QStringLiteral("No COM ports available"));
    ui_->Panel_Connect->setBackgroundRole(QPalette::Button);
    ui_->Image1->setPixmap(QPixmap(QStringLiteral(":/assets/antenna.png")));
    ui_->VaTerminal1->setMaximumBlockCount(5000);
    ui_->Shape_Reset->setCursor(Qt::ArrowCursor);
    ui_->Shape_Reset->installEventFilter(
        new HotSpotFilter(this, [this] { Shape_ResetMouseDown(); }));

    // Client area 628 by 426, centred.
    resize(628, 426 + ui_->MainMenu->sizeHint().height());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(ui_->BitBtn_Connect, &QPushButton::clicked, this, [this] { BitBtn_ConnectClick(); });
    connect(ui_->BitBtn_Disconnect, &QPushButton::clicked, this,
            [this] { BitBtn_DisconnectClick(); });
    connect(ui_->BitBtn_Save, &QPushButton::clicked, this, [this] { BitBtn_SaveClick(); });
    connect(ui_->Update1, &QAction::triggered, this, [this] { Update1Click(); });
    connect(ui_->Exit1, &QAction::triggered, this, [this] { close(); });
    connect(ui_->MenuItem_Help, &QAction::triggered, this, [this] { MenuItem_HelpClick(); });

    port_.onBytes = [this](std::string_view bytes) {
        if (terminalConnected_)
            TerminalAdd(ui_->VaTerminal1, QString::fromLatin1(bytes.data(), bytes.size()),
                        Qt::white);
        capture_.feed(bytes);
    };
    capture_.onMessage = [this](const std::string& m) { VaCapture_StdMessage(m); };

    Timer_Intro.onTimer = [this] { Timer_IntroTimer(); };
    Timer_Scan.onTimer = [this] { Timer_ScanTimer(); };
    Timer_WatchDog.onTimer = [this] { Timer_WatchDogTimer(); };
    Timer_Err_Warn.onTimer = [this] { Timer_Err_WarnTimer(); };
    Timer_Intro.setEnabled(true);
    Timer_Err_Warn.setEnabled(true);
}

TFormMain::~TFormMain() = default;

// ---- start and end ----

void TFormMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (firstShow_) {
        firstShow_ = false;
        FormShow();
    }
}

void TFormMain::FormShow() {
    PageReceived->ResetColumns();
    capture_.setFinishMarker("\r\n");
    ui_->VaTerminal1->setVisible(false);
    TraceLogOpen = false;
}

void TFormMain::closeEvent(QCloseEvent* e) {
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    e->accept();
    // The main window's close ends the program, splash or not.
    if (FormMain == this) QCoreApplication::quit();
}

void TFormMain::FormClose() {
    BitBtn_DisconnectClick();
    TraceLogClose();
}

void TFormMain::Timer_IntroTimer() {
    Timer_Intro.setEnabled(false);
    bool found = ListComPorts();
    if (found)
        ui_->BitBtn_Connect->setEnabled(true);
    else
        rt::CurrentDialogs().messageBox(QStringLiteral("No COM port available!"),
                                        QStringLiteral("Error"), rt::Icon::Error);
    if (onPortsListed) onPortsListed(found);
}

void TFormMain::MenuItem_HelpClick() {
    rt::CurrentDialogs().messageBox(
        QStringLiteral("Korvex Tovrin Setup Software (3.1)\r\nFirmware Version: ") + OwnShip.SWver +
            QStringLiteral("\r\nCopyright (c) Korvex Marine Electronics. All rights reserved.\r\n"
                           "Use only with a licensed Tovrin transponder; no warranty of any kind."),
        QStringLiteral("Information"), rt::Icon::Information);
}

void TFormMain::Update1Click() {
    BitBtn_DisconnectClick();
    const int idx = ComPorts.Idx;
    const int comNo = idx >= 1 && idx <= ComPorts.NumberOfComs ? ComPorts.List[idx].COM_No : 0;
    Form_BootL->SetConnection(comNo, OwnShip.SWver);
    rt::CurrentDialogs().execModal(Form_BootL);
}

void TFormMain::Timer_Err_WarnTimer() {
    PageDiag->AgeErrWarn();
    PageSent->RefreshTxClocks();
    PageReceived->RefreshLastReport();
}

// ---- the link ----

void TFormMain::SendNMEA(const QString& send) {
    const std::string frame = comlink::FrameNmea(send.toLatin1().toStdString());
    port_.writeText(frame);
    TerminalAdd(ui_->VaTerminal1, QStringLiteral("--> ") + QString::fromLatin1(frame), kSilver);
}

void TFormMain::VaCapture_StdMessage(const std::string& data) {
    const QString msg = QString::fromLatin1(data.data(), static_cast<qsizetype>(data.size()));
    ui_->Memo1->setPlainText(msg);
    Timer_WatchDog.setEnabled(false);
    Timer_WatchDog.setEnabled(true);

    switch (RouteMessage(msg, ScanState)) {
        case Route::StaticReply: HandleStaticReply(msg); break;
        case Route::TXT: PageDiag->HandleTXT(msg); break;
        case Route::RES: PageDiag->HandleRES(msg); break;
        case Route::GPS: PageDiag->HandleGPS(msg); break;
        case Route::ALR: PageDiag->HandleALR(msg); break;
        case Route::VDM: PageReceived->HandleVDM(msg); break;
        case Route::VDO: PageSent->HandleVDO(msg); break;
        case Route::None: break;
    }
}

Route RouteMessage(const QString& msg, unsigned char scanState) {
    if (msg.isEmpty()) return Route::None;
    if (msg[0] == QLatin1Char('$')) {
        if (scanState == 1 || (scanState >= 4 && scanState <= 7)) return Route::StaticReply;
        if (ReplyHas(msg, 1, QStringLiteral("AITXT,"))) return Route::TXT;
        if (ReplyHas(msg, 6, QStringLiteral("RES,"))) return Route::RES;
        if (ReplyHas(msg, 1, QStringLiteral("GP"))) return Route::GPS;
        if (ReplyHas(msg, 3, QStringLiteral("ALR,"))) return Route::ALR;
        return Route::None;
    }
    if (msg[0] == QLatin1Char('!')) {
        if (scanState == 1) return Route::StaticReply;
        if (ReplyHas(msg, 1, QStringLiteral("AIVDM,"))) return Route::VDM;
        if (ReplyHas(msg, 1, QStringLiteral("AIVDO,"))) return Route::VDO;
    }
    return Route::None;
}

void TFormMain::Timer_WatchDogTimer() {
    Timer_WatchDog.setEnabled(false);
    port_.close();
    capture_.setActive(false);
    rt::Sleep(200);
    try {
        port_.open();
    } catch (const comlink::PortError&) {
        rt::CurrentDialogs().messageBox(
            QStringLiteral("COM-Port is shut down.\r\nPlease restart Tovrin Setup Software."),
            QStringLiteral("Error"), rt::Icon::Error);
        close();
        return;
    }
    capture_.setActive(true);
}

// ---- port discovery and the step machine ----

bool TFormMain::ListComPorts() {
    port_.close();
    ComPorts.NumberOfComs = 0;
    ui_->ComboBox_Port->clear();
    ui_->ComboBox_Port->addItem(QStringLiteral("Auto COM port scan"));
    for (int n = 1; n <= 255; ++n) {
        port_.setPortNumber(n);
        bool opened = false;
        try {
            port_.open();
            opened = true;
        } catch (const comlink::PortError&) {
        }
        port_.close();
        if (!opened) continue;
        auto& entry = ComPorts.List[++ComPorts.NumberOfComs];
        entry.COM_No = n;
        entry.COM_Name = QStringLiteral("COM %1").arg(n);
        ui_->ComboBox_Port->addItem(entry.COM_Name);
        // Show where the port lives on this machine.
        ui_->ComboBox_Port->setItemData(ui_->ComboBox_Port->count() - 1,
                                        comlink::CurrentPortProvider().deviceName(n),
                                        Qt::ToolTipRole);
    }
    if (ComPorts.NumberOfComs > 0) {
        ui_->ComboBox_Port->setCurrentIndex(0);
        return true;
    }
    ui_->ComboBox_Port->clear();
    return false;
}

void TFormMain::StopScanTimer() { Timer_Scan.setEnabled(false); }

void TFormMain::ArmScanTimer(int intervalMs, unsigned char state) {
    ScanState = state;
    Timer_Scan.setInterval(intervalMs);
    Timer_Scan.setEnabled(true);
}

bool TFormMain::ProbeComPort() {
    port_.close();
    try {
        port_.setPortNumber(ComPorts.List[ComPorts.Idx].COM_No);
        port_.open();
        SendNMEA(Cmd::GetMMSI);
        return true;
    } catch (const comlink::PortError&) {
        port_.close();
        return false;
    }
}

void TFormMain::SetPanel(const QString& caption, bool connected) {
    ui_->Panel_Connect->setText(caption);
    // Lime when connected, the button face otherwise.
    ui_->Panel_Connect->setStyleSheet(connected ? QStringLiteral("background-color: #00FF00;")
                                                : QString());
}

void TFormMain::BitBtn_ConnectClick() {
    BusyCursor::On();
    ui_->VaTerminal1->clear();
    ui_->BitBtn_Connect->setEnabled(false);
    ScanJob = 1;
    ArmScanTimer(100, 0);
}

void TFormMain::Fehler_Abbruch() {
    StopScanTimer();
    BusyCursor::Off();
    ui_->BitBtn_Connect->setEnabled(true);
    ui_->BitBtn_Disconnect->setEnabled(false);
    SetPanel(QStringLiteral("Disconnected"), false);
    port_.close();
    if (ScanState == 3)
        rt::CurrentDialogs().messageBox(kConnectionFailed, QStringLiteral("Error"), rt::Icon::Error);
}

void TFormMain::BitBtn_DisconnectClick() {
    if (port_.isActive()) {
        SendNMEA(Cmd::GpsConfDisconnect);
        rt::Sleep(200);
        port_.close();
    }
    // A running save would only write to the closed port and end in a failure box.
    if (ScanJob >= 20) {
        StopScanTimer();
        ScanJob = 0;
    }
    ui_->BitBtn_Connect->setEnabled(true);
    ui_->BitBtn_Disconnect->setEnabled(false);
    ui_->BitBtn_Save->setEnabled(false);
    SetPanel(QStringLiteral("Disconnected"), false);
    ClearStaticFields();
    PageDiag->ResetTxStatus();
    Timer_WatchDog.setEnabled(false);
    ui_->Shape_Reset->setEnabled(false);
}

void TFormMain::ClearStaticFields() {
    ui_->Edit_ShipsName->clear();
    ui_->Edit_MMSI->clear();
    ui_->Edit_A->clear();
    ui_->Edit_B->clear();
    ui_->Edit_D->clear();
    ui_->Edit_C->clear();
    ui_->Edit_CallSign->clear();
}

void TFormMain::ShowTraceViews() {
    terminalConnected_ = true;
    ui_->VaTerminal1->setVisible(true);
    ui_->Memo1->setVisible(true);
    PageDiag->ShowTraceViews();
    PageSent->ShowTraceViews();
}

void TFormMain::HandleStaticReply(const QString& msg) {
    switch (ScanState) {
        case 1:
            if (ReplyHas(msg, 1, QStringLiteral("PKVX,RES,MMSI,"))) {
                StopScanTimer();
                ArmScanTimer(100, 2);
            }
            break;
        case 4:
            if (ReplyHas(msg, 1, QStringLiteral("AISSD"))) {
                const TStaticReply r = ReadStaticReply(msg);
                ui_->Edit_CallSign->setText(r.CallSign);
                ui_->Edit_ShipsName->setText(r.ShipsName);
                ui_->Edit_A->setText(r.A);
                ui_->Edit_B->setText(r.B);
                ui_->Edit_C->setText(r.C);
                ui_->Edit_D->setText(r.D);
                ArmScanTimer(100, 2);
            }
            break;
        case 5:
            if (ReplyHas(msg, 1, QStringLiteral("AIVSD"))) {
                ui_->ComboBox_Type->setCurrentIndex(ReadVesselTypeIndex(msg));
                ArmScanTimer(100, 2);
            }
            break;
        case 6:
            if (ReplyHas(msg, 10, QStringLiteral("MMSI,"))) {
                const QString mmsi = ReadMmsiReply(msg);
                ui_->Edit_MMSI->setText(mmsi);
                PageDiag->SetValidMMSI(MmsiValidity(mmsi));
                ArmScanTimer(100, 2);
            }
            break;
        case 7:
            if (ReplyHas(msg, 3, QStringLiteral("VER,"))) {
                ReadVersion(msg, OwnShip.SWver);
                ArmScanTimer(100, 2);
            }
            break;
        default:
            break;
    }
}

// Steps 2 to 5: send, wait up to 1000 ms for the reply, resend while retries last.
void TFormMain::RequestStep(const QString& request, unsigned char waitState, bool resetRetry,
                            int sleepAfterMs) {
    if (ScanState == 0) {
        ArmScanTimer(1000, waitState);
        if (resetRetry) ScanRetry = 3;
        SendNMEA(request);
        if (sleepAfterMs > 0) rt::Sleep(sleepAfterMs);
    } else if (ScanState == 2) {
        ++ScanJob;
        ArmScanTimer(100, 0);
    } else if (ScanState == waitState) {
        if (--ScanRetry > 0) {
            ArmScanTimer(1000, waitState);
            SendNMEA(request);
        } else {
            rt::CurrentDialogs().messageBox(kNoResponse, QStringLiteral("Error"), rt::Icon::Error);
            ScanJob = 0;
        }
    }
}

void TFormMain::Timer_ScanTimer() {
    StopScanTimer();
    switch (ScanJob) {
        case 1:
            if (ScanState == 0) {
                const int selected = ui_->ComboBox_Port->currentIndex();
                if (selected != 0) {
                    ComPorts.AutoScan = false;
                    ComPorts.Idx = selected;
                } else {
                    ui_->ComboBox_Port->setCurrentIndex(1);
                    ComPorts.AutoScan = true;
                    ComPorts.Idx = 1;
                }
                ArmScanTimer(100, 1);
                SetPanel(QStringLiteral("Connecting to Tovrin. Wait..."), false);
                ScanTries = 4;
                if (ComPorts.Idx < 1 || ComPorts.Idx > ComPorts.NumberOfComs) {
                    // No valid port item: nothing to probe.
                    StopScanTimer();
                    ScanState = 3;
                    Fehler_Abbruch();
                }
            } else if (ScanState == 1) {
                if (--ScanTries != 0) {
                    if (ProbeComPort()) {
                        ArmScanTimer(250, 1);
                    } else {
                        ScanState = 3;
                        Fehler_Abbruch();
                    }
                } else if (ComPorts.AutoScan) {
                    ++ComPorts.Idx;
                    ScanTries = 4;
                    if (ComPorts.Idx > ComPorts.NumberOfComs) {
                        ScanState = 3;
                        Fehler_Abbruch();
                    } else {
                        ui_->ComboBox_Port->setCurrentIndex(ComPorts.Idx);
                        ArmScanTimer(100, 1);
                    }
                } else {
                    ScanState = 3;
                    Fehler_Abbruch();
                }
            } else if (ScanState == 2) {
                SetPanel(QStringLiteral("Connected"), true);
                ui_->Update1->setEnabled(true);
                ui_->BitBtn_Disconnect->setEnabled(true);
                ui_->BitBtn_Save->setEnabled(true);
                ui_->Shape_Reset->setEnabled(true);
                ui_->BitBtn_Connect->setEnabled(false);
                BusyCursor::Off();
                ScanJob = 2;
                ArmScanTimer(100, 0);
            }
            break;
        case 2: RequestStep(Cmd::QuerySSD, 4, true, 200); break;
        case 3: RequestStep(Cmd::QueryVSD, 5, true, 0); break;
        case 4: RequestStep(Cmd::GetMMSI, 6, false, 0); break;
        case 5: RequestStep(Cmd::QueryVER, 7, false, 0); break;
        case 6:
            if (ScanState == 0) {
                SendNMEA(Cmd::DebugADC);
                SendNMEA(Cmd::DebugLED);
                ArmScanTimer(100, 1);
            } else if (ScanState == 1 || ScanState == 2) {
                ScanJob = 7;
                ArmScanTimer(100, 0);
            }
            break;
        case 7:
            if (ScanState == 0) {
                SendNMEA(Cmd::GpsConfConnect);
                ArmScanTimer(100, 1);
            } else if (ScanState == 1 || ScanState == 2) {
                ScanJob = 0;
                ScanState = 2;
                PageSent->StartTxClocks();
            }
            break;
        case 20: {
            int read = 0;
            if (!TextToInt(ui_->Edit_MMSI->text(), read)) read = 0;
            SaveStep(Cmd::SetMMSI(OwnShip.MMSI), Cmd::GetMMSI, 6, read == OwnShip.MMSI,
                     QStringLiteral("The MMSI cannot be changed!"), false);
            break;
        }
        case 21:
            SaveStep(Cmd::StaticData(OwnShip), Cmd::QuerySSD, 4,
                     ui_->Edit_ShipsName->text() == OwnShip.ShipsName, kNoResponse, true);
            break;
        case 22:
            SaveStep(Cmd::VoyageData(OwnShip.ShipTyp), Cmd::QueryVSD, 5,
                     QString::number(OwnShip.ShipTyp) == ui_->ComboBox_Type->currentText().left(2),
                     kNoResponse, true);
            break;
        case 23:
            rt::CurrentDialogs().messageBox(QStringLiteral("Programming was successful."),
                                            QStringLiteral("Information"), rt::Icon::Information);
            ScanJob = 0;
            break;
        default:
            break;
    }
}

// Steps 20 to 22: write the value, pause, query it back; move on once the value
// read back is the one written, otherwise try again while attempts last.
void TFormMain::SaveStep(const QString& write, const QString& query, unsigned char waitState,
                         bool confirmed, const QString& failText, bool failIsError) {
    if (ScanState == 2 && confirmed) {
        ++ScanJob;
        ArmScanTimer(100, 0);
        return;
    }
    if (ScanState == 0) {
        ScanRetry = 4;
    } else if (--ScanRetry <= 0) {
        rt::CurrentDialogs().messageBox(failText,
                                        failIsError ? QStringLiteral("Error")
                                                    : QStringLiteral("Information"),
                                        failIsError ? rt::Icon::Error : rt::Icon::Information);
        ScanJob = 0;
        return;
    }
    ArmScanTimer(1000, waitState);
    if (waitState == 6) ui_->Edit_MMSI->clear();
    if (waitState == 4) ui_->Edit_ShipsName->clear();
    SendNMEA(write);
    rt::Sleep(300);
    SendNMEA(query);
}

// ---- static data ----

void TFormMain::BitBtn_SaveClick() {
    auto info = [](const char* text) {
        rt::CurrentDialogs().messageBox(QString::fromUtf8(text), QStringLiteral("Information"),
                                        rt::Icon::Information);
    };
    if (!TextToInt(ui_->Edit_MMSI->text(), OwnShip.MMSI)) {
        info("MMSI must be a number!");
        return;
    }
    if (OwnShip.MMSI <= 0 || OwnShip.MMSI > 999999999) {
        info("MMSI must be greater then \"0\" and less than \"999999999\"!");
        return;
    }
    OwnShip.ShipsName = UpperAscii(ui_->Edit_ShipsName->text());
    ui_->Edit_ShipsName->setText(OwnShip.ShipsName);
    OwnShip.CallSign = UpperAscii(ui_->Edit_CallSign->text());
    ui_->Edit_CallSign->setText(OwnShip.CallSign);

    QLineEdit* dims[] = {ui_->Edit_A, ui_->Edit_B, ui_->Edit_C, ui_->Edit_D};
    int* fields[] = {&OwnShip.A, &OwnShip.B, &OwnShip.C, &OwnShip.D};
    for (int i = 0; i < 4; ++i) {
        if (!TextToInt(dims[i]->text(), *fields[i])) {
            info("Dimension must be a number!");
            return;
        }
    }
    const int limits[] = {511, 511, 63, 63};
    for (int i = 0; i < 4; ++i) {
        if (*fields[i] < 0 || *fields[i] > limits[i]) {
            info("Dimension must be in the right range!");
            ScanJob = 0;
            return;
        }
    }
    if (ui_->ComboBox_Type->currentIndex() < 0 ||
        !TextToInt(ui_->ComboBox_Type->currentText().left(2), OwnShip.ShipTyp)) {
        ScanJob = 0;
        return;
    }
    ScanJob = 20;
    ArmScanTimer(100, 0);
}

void TFormMain::Shape_ResetMouseDown() {
    if (FormReset)
        FormReset->Actions = {[this](const QString& s) { SendNMEA(s); },
                              [this] { ClearStaticFields(); },
                              [this] { BitBtn_DisconnectClick(); },
                              [this] { ShowTraceViews(); }};
    rt::CurrentDialogs().execModal(FormReset);
    rt::Sleep(500);
}
