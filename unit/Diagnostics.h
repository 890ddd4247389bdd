#pragma once
// The unit's diagnostic verdicts, computed from its $PKVX,RES reports (ADC and
// LED), its ALR and TXT sentences and its GPS sentences: the text and lamp
// colour of every row of the Diagnostics page, without a widget, so the window
// and tovrin-ctl show the same.

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "Scheduler.h"

struct TDUT_Status {
    int LED = 0;
    QString SatUsed = QStringLiteral("0");
    QString SatView = QStringLiteral("0");
    QString ValidFix;
};

// Decimal degrees with five decimals from the NMEA forms ddmm.mmmm / dddmm.mmmm; "n.a." when unreadable.
QString NmeaLatToDeg(const QString& value, const QString& hemisphere);
QString NmeaLonToDeg(const QString& value, const QString& hemisphere);

// Splits at "," and "*" like SplitFields, but keeps empty fields so that a field
// keeps its position when an earlier one is empty.
QStringList SplitFieldsByPosition(const QString& text);

// The colour a row is shown in. Text rows are Plain; a lamp is Off or lit in
// its own colour, Unset until the first LED report.
enum class TLampColour { Plain, Unset, Off, Yellow, Green, Red };

// One row: its text, its colour, and when the unit last reported it
// (scheduler time; none for rows not reported, or not reported periodically).
struct TVerdict {
    QString text;
    TLampColour colour = TLampColour::Plain;
    std::optional<rt::Millis> heardAt;
    // Counts the reports (and resets), so a view sees a new report at the same instant.
    unsigned reports = 0;
};

// The rows, in the order of the Diagnostics page's status box.
enum class TDiagRow {
    MMSI,        // Label_MMSI
    SupplyIdle,  // Label_V_Idle
    SupplyTx,    // Label_V_TX
    ForPwr,      // Label_ForPwr
    RevPwr,      // Label_RevPwr
    RSSI1,       // Label_RSSI1
    RSSI2,       // Label_RSSI2
    Tx,          // Label_Tx
    Rx,          // Label_Rx
    GpsFix,      // Label_GPS_Fix
    Satellites,  // Label_Satellites
    // The lamps, in the order of the bits of the LED byte.
    LedWarning,
    LedOK,
    LedError,
    LedSRM,
    LedSilent,
    LedRX,
    LedTX,
    LedVHF_TX,
    Count
};
constexpr int kDiagRows = int(TDiagRow::Count);

// An alarm or text line: identifier, text, seconds left before it goes.
struct TListEntry {
    QString key, text;
    int secondsLeft = 60;
    bool operator==(const TListEntry&) const = default;
};

class TDiagnostics {
public:
    TDiagnostics();

    void HandleRES(const QString& msg);
    void HandleADC(const QString& msg);
    void HandleLED(const QString& msg);
    void HandleALR(const QString& msg);
    void HandleTXT(const QString& msg);
    // Also writes the own position and motion (RMC). True for an RMC sentence
    // read far enough to belong in the trace log.
    bool HandleGPS(const QString& msg);
    // A received sentence of another station was read: the receiver works.
    void StationHeard();
    // An own transmission was read: the transmitter works.
    void OwnTransmissionSent();
    // Counts the alarm and text lists down by a second; rows at 0 go.
    void AgeErrWarn();

    void SetValidMMSI(const QString& text);
    void SetTransmitter(const QString& text);
    void SetReceiver(const QString& text);
    // Disconnect: supply at transmission to "-", transmitter to "Standby".
    void ResetTxStatus();

    const TVerdict& Row(TDiagRow r) const { return rows_[std::size_t(r)]; }
    QString Text(TDiagRow r) const { return Row(r).text; }
    // Whether a row the unit reports every second was last reported longer
    // than maxAgeMs ago (before `now`); a row never reported is not stale.
    bool Stale(TDiagRow r, rt::Millis now, rt::Millis maxAgeMs) const;

    // The supply voltages in volts, as reported (none before the first report).
    std::optional<double> SupplyIdleVolts() const { return idleVolts_; }
    std::optional<double> SupplyTxVolts() const { return txVolts_; }

    const std::vector<TListEntry>& Errors() const { return errors_; }
    const std::vector<TListEntry>& Warnings() const { return warnings_; }
    const TDUT_Status& Status() const { return status_; }

    // The fields of the last sentence of each kind, for the trace views.
    QStringList MemoGGA, MemoGSV, MemoRMC, MemoTXT, MemoALR;

private:
    void Set(TDiagRow r, const QString& text, TLampColour colour = TLampColour::Plain);
    void Heard(TDiagRow r);
    void HandleListSentence(const QString& msg, std::vector<TListEntry>& list, QStringList& memo,
                            int minFields, int keyField, int textField);
    static void AgeList(std::vector<TListEntry>& list);

    std::array<TVerdict, kDiagRows> rows_;
    std::optional<double> idleVolts_, txVolts_;
    std::vector<TListEntry> errors_, warnings_;
    TDUT_Status status_;
};
