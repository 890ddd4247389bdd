#pragma once
// The unit's own last transmissions (messages 18 and 24 as it reports them in
// !AIVDO sentences) and their clocks against the Class B schedule: what the
// "Sent data" page shows, without a widget.

#include <QString>
#include <array>
#include <chrono>
#include <optional>
#include <string>

class TDiagnostics;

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

// The rows of the page, by the labels that show them.
enum class TSentRow {
    Msg18_MMSI,
    Msg18_Chan,
    Msg18_Lat,
    Msg18_Lon,
    Msg18_SOG,
    Msg18_COG,
    Msg18_PA,
    Msg18_Time,
    Msg24_MMSI,
    Msg24_Chan,
    Msg24_Name,
    Msg24_CallSign,
    Msg24_Type,
    Msg24_VendID,
    Msg24_DimA,
    Msg24_DimB,
    Msg24_DimC,
    Msg24_DimD,
    Msg24_Time,
    Count
};

class TOwnTransmissions {
public:
    TOwnTransmissions();

    // Reads an own transmission; false when the sentence cannot be read. A
    // message 18, 24A or 24B tells `diag` (when given) that the transmitter
    // works. `payload` gets the assembled payload for the trace view.
    bool HandleVDO(const QString& msg, TDiagnostics* diag, std::string* payload = nullptr);
    void StartTxClocks();
    // The clocks, their levels and the summary, as of now; `diag` gives the
    // verdicts the summary names.
    void RefreshTxClocks(const TDiagnostics* diag);

    QString Text(TSentRow r) const { return rows_[std::size_t(r)]; }
    // The last message 18's numbers, none while unknown or not available.
    std::optional<double> SogKnots, CogDegrees, LatDegrees, LonDegrees;

    TOverdue PositionLevel = TOverdue::None, StaticLevel = TOverdue::None;
    QString Summary;
    TOverdue SummaryLevel = TOverdue::None;

    std::chrono::system_clock::time_point TimeMsg18{};
    std::chrono::system_clock::time_point TimeMsg24B{};
    bool TxClocksRunning = false;

private:
    void Set(TSentRow r, const QString& text) { rows_[std::size_t(r)] = text; }
    std::array<QString, std::size_t(TSentRow::Count)> rows_;
    QString ownSog_;  // the last own message 18's speed
};
