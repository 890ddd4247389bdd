/*
 * The Diagnostics page widget shows what its TDiagnostics core holds. Each Handle and Set method
 * passes its input to core_ and then calls Show. Show compares the core with the shown* copies and
 * sets only what changed. A lamp is repainted only when its row's report counter has moved since
 * the last Show. ShowVerdictAge greys rows through ShowStale, which keeps a "stale" property on
 * each widget; the next report clears it. The GGA, GSV, RMC, TXT and ALR memos stay hidden until
 * ShowTraceViews.
 */
#include "UnitDiag.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>

#include "TraceLog.h"
#include "ui_UnitDiag.h"

namespace {

// Yellow, green and red get their fixed colours; Unset and any other value get the palette's
// button colour, as for an unlit lamp.
QColor LampColour(TLampColour c) {
    switch (c) {
        case TLampColour::Yellow: return QColor(255, 255, 0);
        case TLampColour::Green: return QColor(0, 255, 0);
        case TLampColour::Red: return QColor(255, 0, 0);
        default: return QApplication::palette().color(QPalette::Button);
    }
}

// Grey of the same lightness: a lit lamp stays told apart from an unlit one.
QColor Greyed(const QColor& c) {
    // Example: green (0, 255, 0) has lightness (255 + 0) / 2 = 127 and becomes (127, 127, 127).
    const int l = c.lightness();
    return QColor(l, l, l);
}

void ShowStale(QWidget* w, bool stale) {
    // A widget without the property reads as false, so a first call with false does nothing. The
    // check also stops an already greyed lamp from being greyed a second time.
    if (w->property("stale").toBool() == stale) return;
    w->setProperty("stale", stale);
    if (auto* shape = qobject_cast<TShape*>(w)) {
        if (stale) shape->setBrushColor(Greyed(shape->brushColor()));
        return;  // the next report paints it in its colours again
    }
    if (!stale) {
        w->setPalette(QPalette());  // the page's colours again
        return;
    }
    // Only the text colour changes; it takes the palette's disabled text colour.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
    w->setPalette(p);
}

}  // namespace

TPageDiag::TPageDiag(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TPageDiag>()) {
    ui_->setupUi(this);
    // Both grids have three columns, filled by ShowList with key, text and seconds left, plus one
    // row that ShowList keeps blank.
    for (TStringGrid* g : {ui_->StringGrid_Error, ui_->StringGrid_Warn}) {
        g->SetColCount(3);
        g->SetRowCount(1);
        g->SetColWidth(0, 40);
        g->SetColWidth(1, 200);
        g->SetColWidth(2, 40);
    }
    // The trace views stay hidden until ShowTraceViews shows the same widgets.
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui_->Memo_GGA, ui_->Memo_GSV, ui_->Memo_RMC, ui_->Memo_TXT, ui_->Memo_ALR, ui_->Label56,
             ui_->Label57, ui_->Label58, ui_->Label51, ui_->Label52})
        w->setVisible(false);
    // shownReports_ starts at zero, so a row whose report count is still zero is not taken as
    // reported and its lamp stays unpainted.
    Show();
}

TPageDiag::~TPageDiag() = default;

QWidget* TPageDiag::RowWidget(TDiagRow r) const {
    switch (r) {
        case TDiagRow::MMSI: return ui_->Label_MMSI;
        case TDiagRow::SupplyIdle: return ui_->Label_V_Idle;
        case TDiagRow::SupplyTx: return ui_->Label_V_TX;
        case TDiagRow::ForPwr: return ui_->Label_ForPwr;
        case TDiagRow::RevPwr: return ui_->Label_RevPwr;
        case TDiagRow::RSSI1: return ui_->Label_RSSI1;
        case TDiagRow::RSSI2: return ui_->Label_RSSI2;
        case TDiagRow::Tx: return ui_->Label_Tx;
        case TDiagRow::Rx: return ui_->Label_Rx;
        case TDiagRow::GpsFix: return ui_->Label_GPS_Fix;
        case TDiagRow::Satellites: return ui_->Label_Satellites;
        case TDiagRow::LedWarning: return ui_->Shape_LED_Warning;
        case TDiagRow::LedOK: return ui_->Shape_LED_OK;
        case TDiagRow::LedError: return ui_->Shape_LED_Error;
        case TDiagRow::LedSRM: return ui_->Shape_LED_SRM;
        case TDiagRow::LedSilent: return ui_->Shape_LED_Silent;
        case TDiagRow::LedRX: return ui_->Shape_LED_RX;
        case TDiagRow::LedTX: return ui_->Shape_LED_TX;
        case TDiagRow::LedVHF_TX: return ui_->Shape_LED_VHF_TX;
        case TDiagRow::Count: break;
    }
    return nullptr;
}

void TPageDiag::Show() {
    for (int i = 0; i < kDiagRows; ++i) {
        const TDiagRow r = TDiagRow(i);
        const TVerdict& v = core_.Row(r);
        QWidget* w = RowWidget(r);
        // A counter that changed since the last Show means at least one new report for that row.
        const bool reported = v.reports != shownReports_[std::size_t(i)];
        shownReports_[std::size_t(i)] = v.reports;
        if (auto* shape = qobject_cast<TShape*>(w)) {
            // A lamp is painted on a report only, so a greyed one stays grey until then.
            if (v.colour != TLampColour::Unset && reported) shape->setBrushColor(LampColour(v.colour));
        } else if (auto* label = qobject_cast<QLabel*>(w); label->text() != v.text) {
            label->setText(v.text);
        }
        // A new report takes back any greying that ShowVerdictAge applied.
        if (reported) ShowStale(w, false);
    }
    ShowList(ui_->StringGrid_Error, core_.Errors(), shownErrors_);
    ShowList(ui_->StringGrid_Warn, core_.Warnings(), shownWarnings_);
    ShowMemo(ui_->Memo_GGA, core_.MemoGGA, shownGGA_);
    ShowMemo(ui_->Memo_GSV, core_.MemoGSV, shownGSV_);
    ShowMemo(ui_->Memo_RMC, core_.MemoRMC, shownRMC_);
    ShowMemo(ui_->Memo_TXT, core_.MemoTXT, shownTXT_);
    ShowMemo(ui_->Memo_ALR, core_.MemoALR, shownALR_);
}

// The list's rows and, last, an empty row.
void TPageDiag::ShowList(TStringGrid* grid, const std::vector<TListEntry>& list,
                         std::vector<TListEntry>& shown) {
    // An unchanged list leaves the grid untouched. Example: two entries give three rows, with row
    // 2 blank.
    if (list == shown) return;
    shown = list;
    const int n = int(list.size());
    grid->SetRowCount(n + 1);
    for (int r = 0; r < n; ++r) {
        grid->SetCell(0, r, list[std::size_t(r)].key);
        grid->SetCell(1, r, list[std::size_t(r)].text);
        grid->SetCell(2, r, QString::number(list[std::size_t(r)].secondsLeft));
    }
    // The trailing row may still hold an entry from an earlier, longer list, so its cells are
    // blanked.
    for (int c = 0; c < 3; ++c) grid->SetCell(c, n, QString());
}

void TPageDiag::ShowMemo(QPlainTextEdit* memo, const QStringList& lines, QStringList& shown) {
    if (lines == shown) return;
    shown = lines;
    memo->setPlainText(lines.join('\n'));
}

void TPageDiag::HandleRES(const QString& msg) {
    core_.HandleRES(msg);
    Show();
}

void TPageDiag::HandleADC(const QString& msg) {
    core_.HandleADC(msg);
    Show();
}

void TPageDiag::HandleLED(const QString& msg) {
    core_.HandleLED(msg);
    Show();
}

void TPageDiag::HandleALR(const QString& msg) {
    core_.HandleALR(msg);
    Show();
}

void TPageDiag::HandleTXT(const QString& msg) {
    core_.HandleTXT(msg);
    Show();
}

void TPageDiag::AgeErrWarn() {
    core_.AgeErrWarn();
    Show();
}

void TPageDiag::HandleGPS(const QString& msg) {
    // Only a sentence that the core's HandleGPS accepts (returns true) is written to the log, and
    // only while the log is open; it is converted byte for byte through Latin-1.
    if (core_.HandleGPS(msg) && TraceLogOpen) TraceLogWrite(msg.toLatin1().toStdString());
    Show();
}

void TPageDiag::ShowVerdictAge(rt::Millis maxAgeMs) {
    const rt::Millis now = rt::CurrentScheduler().now();
    // Runs over the rows from SupplyIdle onward in the order of the enum.
    for (int i = int(TDiagRow::SupplyIdle); i < kDiagRows; ++i) {
        const TDiagRow r = TDiagRow(i);
        if (r == TDiagRow::Tx || r == TDiagRow::Rx) continue;  // set by the tool, not reported
        // core_.Stale decides from the current time and maxAgeMs; a row that is no longer stale
        // gets its colours back through ShowStale.
        ShowStale(RowWidget(r), core_.Stale(r, now, maxAgeMs));
    }
}

void TPageDiag::SetValidMMSI(const QString& text) {
    core_.SetValidMMSI(text);
    Show();
}

void TPageDiag::SetTransmitter(const QString& text) {
    core_.SetTransmitter(text);
    Show();
}

void TPageDiag::SetReceiver(const QString& text) {
    core_.SetReceiver(text);
    Show();
}

// Once per received sentence: only the receiver's line can change.
void TPageDiag::StationHeard() {
    // Updates the Rx label alone instead of running a full Show.
    core_.StationHeard();
    const QString& rx = core_.Row(TDiagRow::Rx).text;
    if (ui_->Label_Rx->text() != rx) ui_->Label_Rx->setText(rx);
}

void TPageDiag::OwnTransmissionSent() {
    core_.OwnTransmissionSent();
    Show();
}

void TPageDiag::ResetTxStatus() {
    core_.ResetTxStatus();
    Show();
}

void TPageDiag::ShowTraceViews() {
    // Makes visible the same widgets that the constructor hid.
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui_->Memo_GGA, ui_->Memo_GSV, ui_->Memo_RMC, ui_->Memo_TXT, ui_->Memo_ALR, ui_->Label56,
             ui_->Label57, ui_->Label58, ui_->Label51, ui_->Label52})
        w->setVisible(true);
}
