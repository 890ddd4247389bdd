/*
 * Runs the main window: it wires the pages, menus and timers, and routes traffic from the link.
 * Bytes from port_ go to the terminal in trace mode and always to capture_. Each sentence capture_
 * completes reaches VaCapture_StdMessage, which restarts the watchdog and sends it to the page
 * that handles it. Connecting goes through the TScanSequence base, which calls back into
 * ScanConnecting, ScanConnected, ScanIdle and Fehler_Abbruch. A silent or lost port leads to
 * Timer_WatchDogTimer, which reopens it or retries for kReconnectForMs. Settings are read by
 * UseSettings, applied at first show and written on close only when they differ from what was
 * loaded.
 */
#include "Tovrin_Main.h"

#include <QApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QMenu>
#include <QPixmap>
#include <QIcon>
#include <QPainter>
#include <QResizeEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "Dialogs.h"
#include "NmeaFrame.h"
#include "PortBox.h"
#include "RxView.h"
#include "Terminal.h"
#include "TraceLog.h"
#include "UnitBootL.h"
#include "UnitDiag.h"
#include "UnitIntro.h"
#include "UnitPlot.h"
#include "UnitReceive.h"
#include "UnitReset.h"
#include "UnitSent.h"
#include "VesselProfile.h"
#include "ui_Tovrin_Main.h"

// closeEvent quits the application only when FormMain points at this window. FormReset and
// Form_BootL are opened from the reset hot spot and the update menu.
TFormMain* FormMain = nullptr;
TFormReset* FormReset = nullptr;
TForm_BootL* Form_BootL = nullptr;
// The one own-ship record: the TScanSequence base gets it in the constructor, and the save checks
// write into it.
TOwnShip OwnShip;

namespace {

// Shown by Fehler_Abbruch only when ScanState is 3, with the open failure appended.
const QString kConnectionFailed = QStringLiteral(
    "Connection failed.\r\nConnect Tovrin to USB port, turn Tovrin on and\r\nrestart this "
    "program.\r\nOr select the right COM port manually.");
// How long the watchdog keeps trying to reopen a lost port.
constexpr rt::Millis kReconnectForMs = 10000;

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
            // Returning true consumes the press, so the widget itself never sees it.
            return true;
        }
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> onPress_;
};

// Qt override cursors stack, so the static flag makes repeated On calls push one cursor and
// repeated Off calls pop it only once.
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

TFormMain::TFormMain(QWidget* parent)
    : QMainWindow(parent), TScanSequence(OwnShip), ui_(new Ui::TFormMain) {
    InitTovrinResources();
    ui_->setupUi(this);
    auto* layout = new QVBoxLayout(ui_->centralwidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ui_->PageControl1);

    // The sent and received pages get the diagnostics page as diag.
    PageDiag = new TPageDiag;
    PageSent = new TPageSent;
    PageReceived = new TPageReceived(ui_->MenuItem_DataCol);
    PageSent->diag = PageDiag;
    PageReceived->diag = PageDiag;
    ui_->PageControl1->addTab(PageDiag, QStringLiteral("Diagnostics"));
    ui_->PageControl1->addTab(PageSent, QStringLiteral("Sent data"));
    // A red mark on the tab while an own transmission is long overdue; small, so
    // the tab row keeps its height.
    ui_->PageControl1->setIconSize(QSize(8, 8));
    // A red mark on the tab while an own transmission is long overdue.
    connect(PageSent, &TPageSent::redChanged, this, [this](bool red) {
        // A null icon, when not red, removes the dot from the tab.
        QIcon mark;
        if (red) {
            QPixmap dot(8, 8);
            dot.fill(Qt::transparent);
            QPainter p(&dot);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(220, 0, 0));
            p.drawEllipse(QRectF(0.5, 0.5, 7, 7));
            mark = QIcon(dot);
        }
        ui_->PageControl1->setTabIcon(ui_->PageControl1->indexOf(PageSent), mark);
    });
    ui_->PageControl1->addTab(PageReceived, QStringLiteral("Received data"));
    ui_->PageControl1->setCurrentIndex(0);
    // The column menu stays out of the menu bar; its actions are looked up by object name in
    // ApplySettings.
    ui_->MenuItem_DataCol->menuAction()->setVisible(false);

    ui_->ComboBox_Type->addItems(VesselTypeList());
    ui_->ComboBox_Type->setCurrentIndex(kDefaultVesselTypeIndex);
    ui_->ComboBox_Port->setPlaceholderText(QStringLiteral("No COM ports available"));
    ui_->Panel_Connect->setBackgroundRole(QPalette::Button);
    ui_->Image1->setPixmap(QPixmap(QStringLiteral(":/assets/antenna.png")));
    TerminalSetup(ui_->VaTerminal1);
    ui_->Shape_Reset->setCursor(Qt::ArrowCursor);
    // The filter is parented to the window, which therefore owns it.
    ui_->Shape_Reset->installEventFilter(
        new HotSpotFilter(this, [this] { Shape_ResetMouseDown(); }));
    // Trace pages report their resizes to eventFilter below.
    for (QWidget* page : TracePages()) page->installEventFilter(this);

    PlaceAtDesignSize();

    connect(ui_->BitBtn_Connect, &QPushButton::clicked, this, [this] { BitBtn_ConnectClick(); });
    connect(ui_->BitBtn_Disconnect, &QPushButton::clicked, this,
            [this] { BitBtn_DisconnectClick(); });
    connect(ui_->BitBtn_Save, &QPushButton::clicked, this, [this] { BitBtn_SaveClick(); });
    connect(ui_->Update1, &QAction::triggered, this, [this] { Update1Click(); });
    connect(ui_->Exit1, &QAction::triggered, this, [this] { close(); });
    connect(ui_->MenuItem_SaveVessel, &QAction::triggered, this,
            [this] { MenuItem_SaveVesselClick(); });
    {
        QAction* exportList = new QAction(QStringLiteral("Export received list\u2026"), this);
        exportList->setObjectName(QStringLiteral("MenuItem_ExportRx"));
        const QList<QAction*> items = ui_->MenuItem_File->actions();
        // If "Save vessel data" is not in the menu, indexOf gives -1 and at is 0. A nullptr
        // argument then appends the new action at the end, as it also does when "Save vessel data"
        // is the last item.
        const qsizetype at = items.indexOf(ui_->MenuItem_SaveVessel) + 1;  // after "Save vessel data"
        ui_->MenuItem_File->insertAction(at > 0 && at < items.size() ? items[at] : nullptr, exportList);
        connect(exportList, &QAction::triggered, this, [this] {
            // Sorted or filtered, the user chooses between what the list shows and every station.
            bool asShown = false;
            const TRxViewModel* list = PageReceived->View();
            // The choice is asked for only when the list is narrowed or sorted; otherwise the
            // shown list and every station are the same rows.
            if (list->narrowed() || list->sortColumn() >= 0) {
                TExportChoice choice(list->narrowed(), this);
                if (rt::CurrentDialogs().execModal(&choice) != QDialog::Accepted) return;
                asShown = choice.asShown();
            }
            QString path = rt::CurrentDialogs().saveFile(this, QStringLiteral("Export received list"),
                                                         QString(), QStringLiteral("CSV files (*.csv)"));
            if (path.isEmpty()) return;
            // A name without a suffix gets ".csv".
            if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
            QSaveFile file(path);
            // QSaveFile writes to a temporary file and replaces the target only on commit. Any
            // failed step shows the path and the file's error text.
            if (!file.open(QIODevice::WriteOnly) || file.write(PageReceived->ExportCsv(asShown)) < 0 ||
                !file.commit())
                rt::CurrentDialogs().messageBox(
                    QStringLiteral("The received list cannot be exported.\r\n%1\r\n%2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()),
                    QStringLiteral("Error"), rt::Icon::Error);
        });
    }
    {
        // After the menus the window always had: the plot of the received stations.
        QMenu* view = ui_->MainMenu->addMenu(QStringLiteral("View"));
        view->setObjectName(QStringLiteral("MenuItem_View"));
        QAction* plot = view->addAction(QStringLiteral("Plot"));
        plot->setObjectName(QStringLiteral("MenuItem_Plot"));
        connect(plot, &QAction::triggered, this, [this] { OpenPlot(); });
        QAction* layout = view->addAction(QStringLiteral("Default layout"));
        layout->setObjectName(QStringLiteral("MenuItem_DefaultLayout"));
        connect(layout, &QAction::triggered, this, [this] { DefaultLayout(); });
    }
    connect(ui_->MenuItem_LoadVessel, &QAction::triggered, this,
            [this] { MenuItem_LoadVesselClick(); });
    connect(ui_->MenuItem_Help, &QAction::triggered, this, [this] { MenuItem_HelpClick(); });
    ui_->ComboBox_Port->onDropDown = [this] { ComboBox_PortDropDown(); };
    connect(ui_->ComboBox_Port, &QComboBox::currentIndexChanged, this, [this] { ShowPortInfo(); });

    // Bytes reach the terminal only in trace mode, but capture_ always gets them, so sentences are
    // handled either way.
    port_.onBytes = [this](std::string_view bytes) {
        if (terminalConnected_)
            TerminalAdd(ui_->VaTerminal1, QString::fromLatin1(bytes.data(), bytes.size()),
                        kTerminalReceived);
        capture_.feed(bytes);
    };
    capture_.onMessage = [this](const std::string& m) { VaCapture_StdMessage(m); };
    port_.onLost = [this] { PortLost(); };

    Timer_Intro.onTimer = [this] { Timer_IntroTimer(); };
    Timer_WatchDog.onTimer = [this] { Timer_WatchDogTimer(); };
    Timer_Reconnect.onTimer = [this] { Timer_ReconnectTimer(); };
    Timer_Err_Warn.onTimer = [this] { Timer_Err_WarnTimer(); };
    // A one-shot timer. A null memo1Pending_ means nothing is waiting.
    Timer_Memo1.onTimer = [this] {
        Timer_Memo1.setEnabled(false);
        if (memo1Pending_.isNull()) return;
        ui_->Memo1->setPlainText(memo1Pending_);
        memo1Pending_ = QString();
    };
    // The intro timer lists the ports once after start. Err_Warn runs the periodic refreshes.
    Timer_Intro.setEnabled(true);
    Timer_Err_Warn.setEnabled(true);
}

TFormMain::~TFormMain() = default;

// ---- start and end ----

void TFormMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Settings and columns are applied only at the first show, not each time the window is shown
    // again.
    if (firstShow_) {
        firstShow_ = false;
        FormShow();
    }
}

void TFormMain::OpenPlot() {
    // The plot is created once and reused. Saved heading, range and geometry apply only when a
    // settings file is in use.
    if (!Plot) {
        Plot = new TFormPlot(PageReceived->View(), PageReceived->Grid(), this);
        if (!settingsFile_.isEmpty()) {
            Plot->SetHeadingUp(settings_.plotHeadingUp);
            const auto& r = TPlotView::Ranges;
            const auto at = std::find(std::begin(r), std::end(r), settings_.plotRangeNm);
            // A saved range not found in TPlotView::Ranges leaves the plot's default range.
            if (at != std::end(r)) Plot->View()->setRangeIndex(int(at - std::begin(r)));
            if (!settings_.plotGeometry.isNull()) Plot->setGeometry(settings_.plotGeometry);
        }
    }
    Plot->show();
    Plot->raise();
    Plot->activateWindow();
}

// ---- kept settings ----

void TFormMain::PlaceAtDesignSize() {
    // Client area 628 by 426, centred.
    resize(628, 426 + ui_->MainMenu->sizeHint().height());
    // Centres on the primary screen's available area; without a primary screen, the window stays
    // where it is.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFormMain::DefaultLayout() {
    // Every column width is set to 0 before ResetColumns, and the column order becomes 0, 1, 2 and
    // so on.
    PageReceived->ColumnWidth.fill(0);
    PageReceived->ResetColumns();
    std::array<int, kRxColumnCount> order{};
    for (int c = 0; c < kRxColumnCount; ++c) order[std::size_t(c)] = c;
    PageReceived->SetColumnOrder(order);
    PageReceived->View()->sortBy(-1, Qt::AscendingOrder);
    PageReceived->HideFilter();
    if (Plot) {
        Plot->SetHeadingUp(false);
        Plot->View()->setRangeIndex(TPlotView::kDefaultRangeIndex);
    }
    // Trace mode keeps its width; otherwise the window as at a first start.
    if (!traceViewsShown_) PlaceAtDesignSize();
}

QStringList TFormMain::SettingsColumnTitles() {
    QStringList titles;
    // The titles, in column order, label the columns in the settings file so that saved values can
    // be matched to them.
    for (int c = 0; c < kRxColumnCount; ++c) titles << QString::fromLatin1(RxColumn(c).Title);
    return titles;
}

TUserSettings TFormMain::DefaultSettings() {
    // Keeps the settings arrays the same length as the grid's columns.
    static_assert(TUserSettings::kColumns == kRxColumnCount);
    std::array<bool, TUserSettings::kColumns> shown{};
    for (int c = 0; c < kRxColumnCount; ++c) shown[std::size_t(c)] = RxColumn(c).ShownAtStart;
    TUserSettings d = TUserSettings::Defaults(shown);
    d.plotRangeNm = TPlotView::Ranges[TPlotView::kDefaultRangeIndex];
    return d;
}

void TFormMain::UseSettings(const QString& file) {
    settingsFile_ = file;
    QString problem;
    settings_ = TUserSettings::Load(file, SettingsColumnTitles(), DefaultSettings(), &problem);
    // A problem is reported on stderr, but the program goes on with the settings Load returned.
    if (!problem.isEmpty()) std::fprintf(stderr, "tovrin-config: %s\n", qPrintable(problem));
    lastPort_ = settings_.lastPort;
    const QRect g = settings_.windowGeometry;
    if (g.isNull()) return;
    // A place on a screen that is no longer there: the size is kept, the window centred.
    bool onScreen = false;
    // A saved place counts as on screen when some screen's available area overlaps it by at least
    // 50 pixels of width. A window 40 pixels onto a screen is therefore moved.
    for (QScreen* sc : QGuiApplication::screens())
        onScreen = onScreen || sc->availableGeometry().intersected(g).width() >= 50;
    if (onScreen) {
        setGeometry(g);
        return;
    }
    resize(g.size());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFormMain::ApplySettings() {
    // Without a settings file, the columns stay as ResetColumns left them in FormShow.
    if (settingsFile_.isEmpty()) return;
    const TUserSettings& s = settings_;
    for (int c = 0; c < kRxColumnCount; ++c) {
        PageReceived->ColumnVisible[c] = s.columnShown[std::size_t(c)];
        PageReceived->ColumnWidth[c] = s.columnWidth[std::size_t(c)];
        // Column menu items are found by their object name; a column without one only loses its
        // check mark.
        if (QAction* item = ui_->MenuItem_DataCol->findChild<QAction*>(
                QString::fromLatin1(RxColumn(c).MenuItem)))
            item->setChecked(s.columnShown[std::size_t(c)]);
    }
    PageReceived->ApplyRxColumns();
    PageReceived->SetColumnOrder(s.columnOrder);
    PageReceived->View()->sortBy(s.sortColumn, s.sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    PageReceived->SetFilter(s.filterText, s.maxAgeMinutes);
    if (s.plotOpen) OpenPlot();
}

TUserSettings TFormMain::CurrentSettings() const {
    // The loaded settings are the starting point, so fields not set below are written back
    // unchanged.
    TUserSettings s = settingsFile_.isEmpty() ? DefaultSettings() : settings_;
    for (int c = 0; c < kRxColumnCount; ++c) {
        s.columnShown[std::size_t(c)] = PageReceived->ColumnVisible[c];
        s.columnWidth[std::size_t(c)] = PageReceived->ColumnWidth[c];
    }
    s.columnOrder = PageReceived->ColumnOrder();
    const TRxViewModel* list = PageReceived->View();
    s.sortColumn = list->sortColumn();
    // Descending is stored only when a column is sorted.
    s.sortDescending = s.sortColumn >= 0 && list->sortOrder() == Qt::DescendingOrder;
    s.filterText = list->filterText();
    s.maxAgeMinutes = list->maxAgeMinutes();
    // Plot fields are updated only once the plot has been created; otherwise the loaded values are
    // kept.
    if (Plot) {
        s.plotRangeNm = Plot->View()->range();
        s.plotHeadingUp = Plot->View()->headingUp();
        s.plotOpen = Plot->isVisible();
        s.plotGeometry = Plot->geometry();
    }
    QRect g = geometry();
    // The widening for the trace views is not kept: the stored size is the one from before it.
    if (traceViewsShown_ && sizeBeforeTrace_.isValid()) g.setSize(sizeBeforeTrace_);
    // Where the window first stood is no choice of the user's.
    if (g != shownGeometry_) s.windowGeometry = g;
    s.lastPort = lastPort_;
    return s;
}

void TFormMain::SaveSettings() {
    if (settingsFile_.isEmpty()) return;
    const TUserSettings now = CurrentSettings();
    // settings_ is updated only after a successful write, so a failed save is tried again at the
    // next close.
    if (now == settings_) return;  // nothing changed: a file we could not read stays as it is
    QString problem;
    if (now.Save(settingsFile_, SettingsColumnTitles(), &problem)) settings_ = now;
    else std::fprintf(stderr, "tovrin-config: %s\n", qPrintable(problem));
}

void TFormMain::FormShow() {
    // Columns are reset before the settings are applied, so any value the settings leave out keeps
    // its default.
    PageReceived->ResetColumns();
    ApplySettings();
    // Recorded after UseSettings placed the window, so CurrentSettings can tell whether the user
    // moved it.
    shownGeometry_ = geometry();
    // capture_ splits the stream into sentences at CR LF.
    capture_.setFinishMarker("\r\n");
    ui_->VaTerminal1->setVisible(false);
    TraceLogOpen = false;
}

void TFormMain::closeEvent(QCloseEvent* e) {
    // closed_ makes FormClose run only once, and PortLost ignores losses after it.
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    e->accept();
    // The main window's close ends the program, splash or not.
    if (FormMain == this) QCoreApplication::quit();
}

void TFormMain::FormClose() {
    // Settings are saved before disconnecting, which changes the page state.
    SaveSettings();
    BitBtn_DisconnectClick();
    TraceLogClose();
}

void TFormMain::Timer_IntroTimer() {
    // A one-shot timer that lists the ports once.
    Timer_Intro.setEnabled(false);
    bool found = ListComPorts();
    // The port last connected, when it is there again; otherwise the scan item stays.
    for (int i = 1; found && lastPort_ > 0 && i <= ComPorts.NumberOfComs; ++i)
        if (ComPorts.List[i].COM_No == lastPort_) ui_->ComboBox_Port->setCurrentIndex(i);
    if (found)
        ui_->BitBtn_Connect->setEnabled(true);
    else
        rt::CurrentDialogs().messageBox(
            WithReason(QStringLiteral("No COM port available!"),
                       comlink::ExplainNoPorts(listFailures_,
                                               comlink::CurrentPortProvider().noPortsHint())),
            QStringLiteral("Error"), rt::Icon::Error);
    // Told whether any port was found.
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
    // Disconnects first, so the port is free for the boot loader form.
    BitBtn_DisconnectClick();
    const int idx = ComPorts.Idx;
    // The scan item, or an index outside the list, passes port number 0.
    const int comNo = idx >= 1 && idx <= ComPorts.NumberOfComs ? ComPorts.List[idx].COM_No : 0;
    Form_BootL->SetConnection(comNo, OwnShip.SWver);
    rt::CurrentDialogs().execModal(Form_BootL);
}

void TFormMain::Timer_Err_WarnTimer() {
    PageDiag->AgeErrWarn();
    PageSent->RefreshTxClocks();
    PageReceived->RefreshLastReport();
    PageDiag->ShowVerdictAge(kSilentAfterMs);
    ShowPortInfo();  // how long the unit has been silent
}

// ---- the link ----

void TFormMain::SendNMEA(const QString& send) {
    const std::string frame = comlink::FrameNmea(send.toLatin1().toStdString());
    // Every sentence sent is echoed in the terminal with a "--> " prefix, visible or not.
    port_.writeText(frame);
    TerminalAdd(ui_->VaTerminal1, QStringLiteral("--> ") + QString::fromLatin1(frame), kTerminalEcho);
}

void TFormMain::VaCapture_StdMessage(const std::string& data) {
    const QString msg = QString::fromLatin1(data.data(), static_cast<qsizetype>(data.size()));
    if (terminalConnected_) {
        ui_->Memo1->setPlainText(msg);
    } else {
        // Out of trace mode nobody sees the memo: write only the latest line, a few
        // times a second, instead of re-laying out a document for every sentence.
        memo1Pending_ = msg;
        if (!Timer_Memo1.enabled()) Timer_Memo1.setEnabled(true);
    }
    // Switching off and on restarts the interval, so the watchdog fires only after that long
    // without a sentence.
    Timer_WatchDog.setEnabled(false);
    Timer_WatchDog.setEnabled(true);
    lastHeard_ = rt::CurrentScheduler().now();

    // The route depends on ScanState as well as on the sentence.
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

void TFormMain::Timer_WatchDogTimer() {
    Timer_WatchDog.setEnabled(false);
    // Capture is paused while the port is closed and resumed only once the port is open again.
    port_.close();
    capture_.setActive(false);
    rt::Sleep(200);
    QString whyNot;
    if (ReopenPort(whyNot)) {
        capture_.setActive(true);
        return;
    }
    // A USB adapter that was pulled and put back needs a second or two to
    // reappear: keep trying for a while before giving up, keeping what the
    // user typed.
    reconnectUntil_ = rt::CurrentScheduler().now() + kReconnectForMs;
    // Save is disabled while reconnecting, and its former state is restored on success.
    saveWasEnabled_ = ui_->BitBtn_Save->isEnabled();
    ui_->BitBtn_Save->setEnabled(false);
    SetPanel(QStringLiteral("Reconnecting\u2026"), false);
    Timer_Reconnect.setEnabled(true);
}

void TFormMain::Timer_ReconnectTimer() {
    QString whyNot;
    if (ReopenPort(whyNot)) {
        StopReconnect();
        capture_.setActive(true);
        SetPanel(QStringLiteral("Connected"), true);
        ui_->BitBtn_Save->setEnabled(saveWasEnabled_);
        return;
    }
    // Before the deadline, a failed try just waits for the next tick.
    if (rt::CurrentScheduler().now() < reconnectUntil_) return;
    StopReconnect();
    rt::CurrentDialogs().messageBox(
        WithReason(QStringLiteral("COM-Port is shut down.\r\nPlease restart Tovrin Setup Software."),
                   whyNot),
        QStringLiteral("Error"), rt::Icon::Error);
    // When the deadline has passed, the error box is shown and the window closes, which ends the
    // program.
    close();
}

void TFormMain::StopReconnect() { Timer_Reconnect.setEnabled(false); }

bool TFormMain::ReopenPort(QString& whyNot) {
    try {
        // The same port number is tried first; on success the port's description is read again.
        port_.open();
        // The same number may lead to another device after a replug.
        RefreshPortInfo(ComPorts.Idx);
        return true;
    } catch (const comlink::PortError& e) {
        whyNot = e.detail();
    }
    // The same adapter may come back under another device (by its link or
    // serial number); then the port box follows it.
    const int idx = ComPorts.Idx;
    // The scan item, or an index with no description, cannot be followed to another port.
    if (idx < 1 || idx >= static_cast<int>(portInfo_.size())) return false;
    const int n = comlink::CurrentPortProvider().findAdapter(portInfo_[idx]);
    // 0 means no matching adapter was found. The same number has just failed to open.
    if (n == 0 || n == port_.portNumber()) return false;
    try {
        port_.setPortNumber(n);
        port_.open();
    } catch (const comlink::PortError&) {
        port_.close();
        // The old number is restored, so the next try starts from the listed port again.
        port_.setPortNumber(ComPorts.List[idx].COM_No);
        return false;
    }
    int item = 0;
    for (int i = 1; i <= ComPorts.NumberOfComs; ++i)
        if (ComPorts.List[i].COM_No == n) item = i;
    // A port number not in the list renames the current item. For example, item 2 "COM 5" becomes
    // "COM 7" when the adapter comes back as 7.
    if (item == 0) {
        item = idx;
        ComPorts.List[idx].COM_No = n;
        ComPorts.List[idx].COM_Name = QStringLiteral("COM %1").arg(n);
        ui_->ComboBox_Port->setItemText(idx, ComPorts.List[idx].COM_Name);
    }
    ComPorts.Idx = item;
    ui_->ComboBox_Port->setCurrentIndex(item);
    RefreshPortInfo(item);
    return true;
}

// What a listed port stands for is read again whenever it is opened: the
// description taken at listing time may name a device that has gone since.
void TFormMain::RefreshPortInfo(int item) {
    // Item 0, the scan item, and items without a description are left alone.
    if (item < 1 || item > ComPorts.NumberOfComs || item >= static_cast<int>(portInfo_.size()))
        return;
    portInfo_[item] = comlink::CurrentPortProvider().describe(ComPorts.List[item].COM_No);
    ui_->ComboBox_Port->setItemData(item, comlink::DescribePort(portInfo_[item]), Qt::ToolTipRole);
    ShowPortInfo();
}

void TFormMain::PortLost() {
    if (closed_) return;
    // The same path as a watchdog expiry.
    Timer_WatchDogTimer();
}

// ---- port discovery and the step machine ----

bool TFormMain::ListComPorts() {
    port_.close();
    ComPorts.NumberOfComs = 0;
    // portInfo_[0] is a placeholder, so portInfo_, the combo items and the 1-based ComPorts.List
    // share one index.
    portInfo_.assign(1, comlink::PortInfo{});
    listFailures_.clear();
    // Blocks currentIndexChanged while the list is rebuilt, so ShowPortInfo does not run on a
    // partial list.
    const QSignalBlocker quiet(ui_->ComboBox_Port);
    ui_->ComboBox_Port->clear();
    ui_->ComboBox_Port->addItem(QStringLiteral("Auto COM port scan"));
    // Each number from 1 to 255 is opened and closed again. Only those that open are listed, as
    // "COM n".
    for (int n = 1; n <= 255; ++n) {
        port_.setPortNumber(n);
        bool opened = false;
        try {
            port_.open();
            opened = true;
        } catch (const comlink::PortError& e) {
            // A device that is there but refuses us is what the user must hear about.
            if (e.diagnosis.kind != comlink::OpenFailure::Missing &&
                !e.diagnosis.device.isEmpty())
                listFailures_.push_back(e.diagnosis);
        }
        port_.close();
        if (!opened) continue;
        auto& entry = ComPorts.List[++ComPorts.NumberOfComs];
        entry.COM_No = n;
        entry.COM_Name = QStringLiteral("COM %1").arg(n);
        ui_->ComboBox_Port->addItem(entry.COM_Name);
        // Show where the port lives on this machine and which adapter it is.
        portInfo_.push_back(comlink::CurrentPortProvider().describe(n));
        ui_->ComboBox_Port->setItemData(ui_->ComboBox_Port->count() - 1,
                                        comlink::DescribePort(portInfo_.back()),
                                        Qt::ToolTipRole);
    }
    // Network units follow the serial ports, by their address; they are not
    // opened here, since a connection would hold a gateway's only place.
    for (int n : comlink::CurrentPortProvider().networkUnits()) {
        // Network units stop being added once ComPorts.List has no room left.
        if (ComPorts.NumberOfComs + 1 >= static_cast<int>(ComPorts.List.size())) break;
        auto& entry = ComPorts.List[++ComPorts.NumberOfComs];
        entry.COM_No = n;
        entry.COM_Name = comlink::CurrentPortProvider().deviceName(n);
        ui_->ComboBox_Port->addItem(entry.COM_Name);
        portInfo_.push_back(comlink::CurrentPortProvider().describe(n));
    }
    // With any entry, the scan item at index 0 is selected.
    if (ComPorts.NumberOfComs > 0) {
        ui_->ComboBox_Port->setCurrentIndex(0);
        ShowPortInfo();
        return true;
    }
    // With none, even the scan item goes, so the box shows its placeholder text.
    ui_->ComboBox_Port->clear();
    ShowPortInfo();
    return false;
}

// The line under the port box: what the selected item stands for.
void TFormMain::ShowPortInfo() {
    const int item = ui_->ComboBox_Port->currentIndex();
    QString text;
    if (item >= 1 && item < static_cast<int>(portInfo_.size())) {
        const QString what = comlink::DescribePort(portInfo_[item]);
        // The "COM n =" prefix is left out when the description is just the port name.
        text = what == ComPorts.List[item].COM_Name
                   ? what
                   : ComPorts.List[item].COM_Name + QStringLiteral(" = ") + what;
    } else if (item == 0) {
        text = QStringLiteral("Tries every port listed, in order.");
        // The scan item also names each port whose description is flagged as the unit's adapter.
        for (int i = 1; i < static_cast<int>(portInfo_.size()); ++i)
            if (portInfo_[i].isTovrin)
                text += QStringLiteral(" The Tovrin's adapter is %1 = %2.")
                            .arg(ComPorts.List[i].COM_Name, portInfo_[i].device);
    }
    // Beside the panel's "Connected": a unit that has stopped talking.
    const rt::Millis silent = rt::CurrentScheduler().now() - lastHeard_;
    // Shown only while connected and past kSilentAfterMs. For example, 45000 ms reads "45 s" and
    // 75000 ms reads "1 min".
    if (unitConnected_ && silent > kSilentAfterMs)
        text += QStringLiteral(" \u2013 Tovrin silent for %1")
                    .arg(silent < 60000 ? QStringLiteral("%1 s").arg(silent / 1000)
                                        : QStringLiteral("%1 min").arg(silent / 60000));
    ui_->Label_PortInfo->setText(text);
    // The selected item's tooltip becomes the box's own tooltip; the scan item has none.
    ui_->ComboBox_Port->setToolTip(item >= 1 ? ui_->ComboBox_Port->itemData(item, Qt::ToolTipRole).toString()
                                             : QString());
}

// While nothing is connected, the list is made afresh each time it opens, so
// an adapter plugged in after start shows up; the chosen port stays chosen.
void TFormMain::ComboBox_PortDropDown() {
    // The list is not rebuilt while a port is open, a scan runs or a reconnect is under way, since
    // listing closes the port.
    if (port_.isActive() || Timer_Scan.enabled() || Timer_Reconnect.enabled()) return;
    const int item = ui_->ComboBox_Port->currentIndex();
    // The choice is remembered by port number, because the rebuilt list can put it at another
    // index.
    const int chosen = item >= 1 && item <= ComPorts.NumberOfComs ? ComPorts.List[item].COM_No : 0;
    const bool found = ListComPorts();
    for (int i = 1; i <= ComPorts.NumberOfComs; ++i)
        if (ComPorts.List[i].COM_No == chosen) ui_->ComboBox_Port->setCurrentIndex(i);
    ui_->BitBtn_Connect->setEnabled(found);
}

QString TFormMain::WithReason(const QString& text, const QString& detail) const {
    // The detail follows after a blank line, or is left out when empty.
    return detail.isEmpty() ? text : text + QStringLiteral("\r\n\r\n") + detail;
}

bool TFormMain::ProbeComPort() {
    port_.close();
    try {
        // Opens the port of the item ComPorts.Idx selects and asks the unit for its MMSI.
        port_.setPortNumber(ComPorts.List[ComPorts.Idx].COM_No);
        port_.open();
        RefreshPortInfo(ComPorts.Idx);
        SendNMEA(Cmd::GetMMSI);
        return true;
    } catch (const comlink::PortError& e) {
        // Kept for the failure box in Fehler_Abbruch.
        openFailure_ = e.detail();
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
    // The busy cursor lasts until ScanConnected or Fehler_Abbruch switches it off.
    BusyCursor::On();
    ui_->VaTerminal1->clear();
    ui_->BitBtn_Connect->setEnabled(false);
    openFailure_.clear();
    StartConnect();
}

void TFormMain::Fehler_Abbruch() {
    StopScanTimer();
    // Lines heard during the probes armed the watchdog; left running it would
    // reopen the port of the failed attempt a second later.
    Timer_WatchDog.setEnabled(false);
    StopReconnect();
    BusyCursor::Off();
    ui_->BitBtn_Connect->setEnabled(true);
    ui_->BitBtn_Disconnect->setEnabled(false);
    SetPanel(QStringLiteral("Disconnected"), false);
    port_.close();
    unitConnected_ = false;
    ShowPortInfo();
    // Only a failure with ScanState 3 shows the failure box.
    if (ScanState == 3)
        rt::CurrentDialogs().messageBox(WithReason(kConnectionFailed, openFailure_),
                                        QStringLiteral("Error"), rt::Icon::Error);
    openFailure_.clear();
}

void TFormMain::BitBtn_DisconnectClick() {
    if (port_.isActive()) {
        // Sends the disconnect command and pauses 200 ms before closing the port.
        SendNMEA(Cmd::GpsConfDisconnect);
        rt::Sleep(200);
        port_.close();
    }
    // A running connection or save sequence would only write to the closed port
    // and end in a failure box over a disconnected window; a probe would even
    // reopen the port.
    if (ScanJob != 0) {
        StopScanTimer();
        ScanJob = 0;
        BusyCursor::Off();
    }
    ui_->BitBtn_Connect->setEnabled(true);
    ui_->BitBtn_Disconnect->setEnabled(false);
    ui_->BitBtn_Save->setEnabled(false);
    // The next connection would overwrite loaded fields before they could be saved.
    ui_->MenuItem_LoadVessel->setEnabled(false);
    SetPanel(QStringLiteral("Disconnected"), false);
    ClearStaticFields();
    // With no unit MMSI known, BitBtn_SaveClick asks again about a doubtful number.
    unitMmsi_ = -1;
    unitConnected_ = false;
    ShowPortInfo();
    PageDiag->ResetTxStatus();
    Timer_WatchDog.setEnabled(false);
    StopReconnect();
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
    // Any memo text waiting for the timer is written now, and later sentences go straight to the
    // memo.
    Timer_Memo1.setEnabled(false);
    if (!memo1Pending_.isNull()) ui_->Memo1->setPlainText(memo1Pending_);
    memo1Pending_ = QString();
    ui_->VaTerminal1->setVisible(true);
    ui_->Memo1->setVisible(true);
    PageDiag->ShowTraceViews();
    PageSent->ShowTraceViews();
    WidenForTraceViews();
}

// The trace views lie right of the pages' design width; widen the window until
// the rightmost of them is inside, leaving every page control where it is. On a
// screen too narrow for that the window stops at the screen's edge and the
// views are narrowed to the room left (they scroll their text sideways).
void TFormMain::WidenForTraceViews() {
    int needed = 0;
    for (QWidget* page : TracePages())
        for (QWidget* w : TraceViews(page)) {
            // The designed width is recorded once, before FitTraceViews can narrow the view.
            if (!w->property("designWidth").isValid()) w->setProperty("designWidth", w->width());
            if (!w->isHidden())
                needed = std::max(needed, w->x() + w->property("designWidth").toInt() + kTraceMargin);
        }
    // Only the size before the first widening is kept, so CurrentSettings stores that one.
    if (!traceViewsShown_) sizeBeforeTrace_ = size();
    traceViewsShown_ = true;
    QWidget* shown = ui_->PageControl1->currentWidget();
    int grow = needed - shown->width();
    QScreen* screen = this->screen();
    if (screen) {
        const int frame = frameGeometry().width() - width();
        // The growth is capped by the screen. For example, needing 900 pixels with a 620-pixel
        // page gives 280; on a 1024-pixel screen with a 16-pixel frame and a 628-pixel window the
        // cap is 380, so the window grows by 280.
        grow = std::min(grow, screen->availableGeometry().width() - frame - width());
    }
    if (grow > 0) resize(width() + grow, height());
    // Keep the widened window on the screen.
    if (screen) {
        const QRect avail = screen->availableGeometry();
        const QRect frame = frameGeometry();
        if (frame.right() > avail.right())
            move(std::max(avail.left(), pos().x() - (frame.right() - avail.right())), pos().y());
    }
    // Fitted to the shown page's new width, which every page shares.
    for (QWidget* page : TracePages()) FitTraceViews(page, shown->width());
}

QList<QWidget*> TFormMain::TracePages() const {
    return {ui_->TabSheet_Static, PageDiag, PageSent};
}

QList<QWidget*> TFormMain::TraceViews(QWidget* page) {
    QList<QWidget*> views;
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->x() >= kDesignClientWidth - 8) views << w;
    return views;
}

// Each trace view as wide as designed or as the page leaves room for, but not
// narrower than a readable minimum.
void TFormMain::FitTraceViews(QWidget* page, int pageWidth) {
    for (QWidget* w : TraceViews(page)) {
        const QVariant design = w->property("designWidth");
        if (!design.isValid()) continue;
        const int room = pageWidth - w->x() - kTraceMargin;
        // The lower bound is kMinTraceWidth unless the design is narrower still. A view designed
        // 300 wide with 180 pixels of room gets 180, or kMinTraceWidth if that is larger.
        w->resize(std::clamp(room, std::min(kMinTraceWidth, design.toInt()), design.toInt()),
                  w->height());
    }
}

bool TFormMain::eventFilter(QObject* o, QEvent* e) {
    // A page only learns its size when it is shown or the window is resized.
    if (traceViewsShown_ && e->type() == QEvent::Resize && o->isWidgetType())
        for (QWidget* page : TracePages())
            if (page == o) FitTraceViews(page, static_cast<QResizeEvent*>(e)->size().width());
    return QMainWindow::eventFilter(o, e);
}

int TFormMain::SelectedPortItem() { return ui_->ComboBox_Port->currentIndex(); }

void TFormMain::SelectPortItem(int item) { ui_->ComboBox_Port->setCurrentIndex(item); }

void TFormMain::ScanConnecting() {
    SetPanel(QStringLiteral("Connecting to Tovrin. Wait..."), false);
}

void TFormMain::ScanConnected() {
    SetPanel(QStringLiteral("Connected"), true);
    // Remembered and saved on close, so the next start selects this port again.
    lastPort_ = port_.portNumber();
    unitConnected_ = true;
    lastHeard_ = rt::CurrentScheduler().now();
    ui_->Update1->setEnabled(true);
    ui_->BitBtn_Disconnect->setEnabled(true);
    ui_->BitBtn_Save->setEnabled(true);
    ui_->MenuItem_LoadVessel->setEnabled(true);
    ui_->Shape_Reset->setEnabled(true);
    ui_->BitBtn_Connect->setEnabled(false);
    BusyCursor::Off();
}

void TFormMain::ScanIdle() { PageSent->StartTxClocks(); }

void TFormMain::ShowStaticData(const TStaticReply& r) {
    ui_->Edit_CallSign->setText(r.CallSign);
    ui_->Edit_ShipsName->setText(r.ShipsName);
    ui_->Edit_A->setText(r.A);
    ui_->Edit_B->setText(r.B);
    ui_->Edit_C->setText(r.C);
    ui_->Edit_D->setText(r.D);
}

void TFormMain::ShowVesselType(int index) { ui_->ComboBox_Type->setCurrentIndex(index); }

void TFormMain::ShowMMSI(const QString& mmsi) {
    // unitMmsi_ is -1 when the reply is not a number.
    if (!TextToInt(mmsi, unitMmsi_)) unitMmsi_ = -1;
    ui_->Edit_MMSI->setText(mmsi);
    PageDiag->SetValidMMSI(MmsiValidity(mmsi));
}

QString TFormMain::MmsiField() const { return ui_->Edit_MMSI->text(); }

QString TFormMain::ShipsNameField() const { return ui_->Edit_ShipsName->text(); }

QString TFormMain::TypeField() const { return ui_->ComboBox_Type->currentText(); }

void TFormMain::ClearMmsiField() { ui_->Edit_MMSI->clear(); }

void TFormMain::ClearShipsNameField() { ui_->Edit_ShipsName->clear(); }

// ---- static data ----

void TFormMain::BitBtn_SaveClick() {
    TStaticInput in{ui_->Edit_MMSI->text(),   ui_->Edit_ShipsName->text(), ui_->Edit_CallSign->text(),
                    ui_->Edit_A->text(),      ui_->Edit_B->text(),         ui_->Edit_C->text(),
                    ui_->Edit_D->text(),      ui_->ComboBox_Type->currentIndex(),
                    ui_->ComboBox_Type->currentText()};
    // CheckStaticInput fills OwnShip from the fields. When the names were stored, the fields show
    // them as OwnShip holds them.
    const TStaticCheck check = CheckStaticInput(in, OwnShip);
    if (check.namesStored) {
        ui_->Edit_ShipsName->setText(OwnShip.ShipsName);
        ui_->Edit_CallSign->setText(OwnShip.CallSign);
    }
    if (!check.box.isEmpty())
        rt::CurrentDialogs().messageBox(check.box, QStringLiteral("Information"),
                                        rt::Icon::Information);
    // stopJob ends a running sequence, even when ok goes on to save.
    if (check.stopJob) ScanJob = 0;
    if (!check.ok) return;
    // A number that does not look like a ship's MMSI is asked about first; one
    // the unit already holds is not, as writing it again changes nothing.
    const QStringList doubts = MmsiDoubts(in.MMSI, OwnShip.MMSI);
    // Asked only when there are doubts and the number differs from what the unit reported; saying
    // No keeps the unit unchanged.
    if (!doubts.isEmpty() && OwnShip.MMSI != unitMmsi_ &&
        rt::CurrentDialogs().messageBox(MmsiDoubtQuestion(OwnShip.MMSI, doubts),
                                        QStringLiteral("Confirm"), rt::Icon::Warning,
                                        rt::Buttons::YesNo) != rt::Answer::Yes)
        return;
    StartSave();
}

void TFormMain::MenuItem_SaveVesselClick() {
    TStaticInput in{ui_->Edit_MMSI->text(),   ui_->Edit_ShipsName->text(), ui_->Edit_CallSign->text(),
                    ui_->Edit_A->text(),      ui_->Edit_B->text(),         ui_->Edit_C->text(),
                    ui_->Edit_D->text(),      ui_->ComboBox_Type->currentIndex(),
                    ui_->ComboBox_Type->currentText()};
    // Checked as the save button does, so a profile always holds data a unit takes;
    // the own-ship record stays what was last written to the unit.
    TOwnShip ship;
    // A local record is used, so OwnShip keeps what was last written to the unit.
    const TStaticCheck check = CheckStaticInput(in, ship);
    if (!check.ok) {
        if (!check.box.isEmpty())
            rt::CurrentDialogs().messageBox(check.box, QStringLiteral("Information"),
                                            rt::Icon::Information);
        return;
    }
    QString path = rt::CurrentDialogs().saveFile(this, QStringLiteral("Save vessel data"), QString(),
                                                 QStringLiteral("Vessel data (*.json)"));
    if (path.isEmpty()) return;
    // A name without a suffix gets ".json".
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".json");
    // Written aside and renamed, so a failed write never leaves half a profile.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(WriteVesselProfile(ship)) < 0 ||
        !file.commit()) {
        rt::CurrentDialogs().messageBox(
            QStringLiteral("The vessel data cannot be saved.\r\n%1\r\n%2")
                .arg(QDir::toNativeSeparators(path), file.errorString()),
            QStringLiteral("Error"), rt::Icon::Error);
    }
}

void TFormMain::MenuItem_LoadVesselClick() {
    const QString path = rt::CurrentDialogs().openFile(
        this, QStringLiteral("Load vessel data"), QString(), QStringLiteral("Vessel data (*.json)"));
    if (path.isEmpty()) return;
    QFile file(path);
    TVesselProfile p;
    QString why;
    if (!file.open(QIODevice::ReadOnly))
        why = file.errorString();
    else
        ReadVesselProfile(file.read(1024 * 1024), p, why);
    if (!why.isEmpty()) {
        rt::CurrentDialogs().messageBox(QStringLiteral("The vessel data cannot be loaded.\r\n%1\r\n%2")
                                            .arg(QDir::toNativeSeparators(path), why),
                                        QStringLiteral("Error"), rt::Icon::Error);
        return;
    }
    // Only the fields: the user still checks them and presses "Save data to Tovrin".
    if (p.MMSI) ui_->Edit_MMSI->setText(QString::number(*p.MMSI));
    if (p.ShipsName) ui_->Edit_ShipsName->setText(*p.ShipsName);
    if (p.CallSign) ui_->Edit_CallSign->setText(*p.CallSign);
    if (p.TypeIndex) ui_->ComboBox_Type->setCurrentIndex(*p.TypeIndex);
    if (p.A) ui_->Edit_A->setText(QString::number(*p.A));
    if (p.B) ui_->Edit_B->setText(QString::number(*p.B));
    if (p.C) ui_->Edit_C->setText(QString::number(*p.C));
    if (p.D) ui_->Edit_D->setText(QString::number(*p.D));
}

void TFormMain::Shape_ResetMouseDown() {
    // Actions are set only when FormReset exists, and give the dialog sending, clearing,
    // disconnecting and the trace views.
    if (FormReset)
        FormReset->Actions = {[this](const QString& s) { SendNMEA(s); },
                              [this] { ClearStaticFields(); },
                              [this] { BitBtn_DisconnectClick(); },
                              [this] { ShowTraceViews(); }};
    rt::CurrentDialogs().execModal(FormReset);
    // A 500 ms pause after the dialog closes.
    rt::Sleep(500);
}
