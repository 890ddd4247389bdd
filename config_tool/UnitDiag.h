#pragma once
// "Diagnostics" page: hardware status and LED lamps, alarm and text lists, GPS
// status. The verdicts are the core's (TDiagnostics); the page shows them.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "Diagnostics.h"
#include "PageControls.h"
#include "Scheduler.h"

namespace Ui {
class TPageDiag;
}
class QPlainTextEdit;

class TPageDiag : public QWidget {
    Q_OBJECT
public:
    explicit TPageDiag(QWidget* parent = nullptr);
    ~TPageDiag() override;

    void HandleRES(const QString& msg);
    void HandleADC(const QString& msg);
    void HandleLED(const QString& msg);
    void HandleALR(const QString& msg);
    void HandleTXT(const QString& msg);
    void HandleGPS(const QString& msg);
    void AgeErrWarn();
    // Greys the verdicts the unit reports every second (hardware labels, lamps,
    // GPS status) that were not reported again for longer than maxAgeMs; the
    // next report shows them in their colours again. The texts stay.
    void ShowVerdictAge(rt::Millis maxAgeMs);

    // Status box lines set from elsewhere.
    void SetValidMMSI(const QString& text);    // Label_MMSI
    void SetTransmitter(const QString& text);  // Label_Tx
    void SetReceiver(const QString& text);     // Label_Rx
    // A station's sentence was read (Label_Rx); an own transmission (Label_Tx).
    void StationHeard();
    void OwnTransmissionSent();
    // Disconnect: Label_V_TX to "-", Label_Tx to "Standby".
    void ResetTxStatus();
    // Trace mode: the GGA, GSV, RMC, TXT and ALR memos and their labels.
    void ShowTraceViews();

    // What the page shows; after changing it, call Show().
    TDiagnostics& core() { return core_; }
    const TDiagnostics& core() const { return core_; }
    // Sets every label, lamp, list and memo from the core.
    void Show();

    Ui::TPageDiag* ui() const { return ui_.get(); }

private:
    QWidget* RowWidget(TDiagRow r) const;
    void ShowList(TStringGrid* grid, const std::vector<TListEntry>& list,
                  std::vector<TListEntry>& shown);
    void ShowMemo(QPlainTextEdit* memo, const QStringList& lines, QStringList& shown);

    std::unique_ptr<Ui::TPageDiag> ui_;
    TDiagnostics core_;
    // What is on screen, so only what changed is set again.
    std::array<unsigned, kDiagRows> shownReports_{};
    std::vector<TListEntry> shownErrors_, shownWarnings_;
    QStringList shownGGA_, shownGSV_, shownRMC_, shownTXT_, shownALR_;
};
