#pragma once
// "Diagnostics" page: hardware status and LED lamps, alarm and text lists, GPS status.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "PageControls.h"
#include "Scheduler.h"

namespace Ui {
class TPageDiag;
}
class QPlainTextEdit;

struct TDUT_Status {
    int LED = 0;
    QString SatUsed = QStringLiteral("0");
    QString SatView = QStringLiteral("0");
    QString ValidFix;
};
extern TDUT_Status DUT_Status;

// Decimal degrees with five decimals from the NMEA forms ddmm.mmmm / dddmm.mmmm; "n.a." when unreadable.
QString NmeaLatToDeg(const QString& value, const QString& hemisphere);
QString NmeaLonToDeg(const QString& value, const QString& hemisphere);

// Splits at "," and "*" like SplitFields, but keeps empty fields so that a field
// keeps its position when an earlier one is empty.
QStringList SplitFieldsByPosition(const QString& text);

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
    // Disconnect: Label_V_TX to "-", Label_Tx to "Standby".
    void ResetTxStatus();
    // Trace mode: the GGA, GSV, RMC, TXT and ALR memos and their labels.
    void ShowTraceViews();

    Ui::TPageDiag* ui() const { return ui_.get(); }

private:
    void HandleListSentence(const QString& msg, TStringGrid* grid, QPlainTextEdit* memo,
                            int minFields, int keyField, int textField);
    static void AgeGrid(TStringGrid* grid);

    std::unique_ptr<Ui::TPageDiag> ui_;
};
