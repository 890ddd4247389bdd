#pragma once
// The connection and save step machine (`Timer_Scan`, `ScanJob`, `ScanState`,
// `ScanRetry`) and the configuration-reply handler, without widgets. The main
// window and tovrin-ctl run the same sequences: each derives from
// TScanSequence and says where the values it reads and writes live.

#include <QString>

#include "Timer.h"
#include "UnitStatic.h"

// Which handler a received sentence goes to, by its first characters and the wait state.
enum class Route { None, StaticReply, TXT, RES, GPS, ALR, VDM, VDO };
Route RouteMessage(const QString& msg, unsigned char scanState);

// The save sequence's validation of what the user typed. On success the values
// are in `ship` (MMSI, name and call sign upper-cased, distances, type code);
// otherwise `box` holds the information box to show (empty: stop without a box).
struct TStaticInput {
    QString MMSI, ShipsName, CallSign, A, B, C, D;
    int TypeIndex = -1;  // selected item of the type list; -1 for none
    QString TypeText;    // the selected item's text
};
struct TStaticCheck {
    bool ok = false;
    QString box;
    bool stopJob = false;      // the window also sets ScanJob to 0 (range and type failures)
    bool namesStored = false;  // name and call sign are in `ship`, upper-cased
};
TStaticCheck CheckStaticInput(const TStaticInput& in, TOwnShip& ship);

class TScanSequence {
public:
    explicit TScanSequence(TOwnShip& ship);
    virtual ~TScanSequence() = default;
    TScanSequence(const TScanSequence&) = delete;
    TScanSequence& operator=(const TScanSequence&) = delete;

    TComPort ComPorts;
    int ScanJob = 0;
    unsigned char ScanState = 0;
    int ScanRetry = 0;
    int ScanTries = 0;

    // Connect: step 1 from wait state 0.
    void StartConnect();
    // Save: steps 20 to 23 with what is in the own-ship record.
    void StartSave();
    // The configuration-reply handler; the dispatch calls it while a step waits.
    void HandleStaticReply(const QString& msg);

    // Frames one sentence body and writes it to the port.
    virtual void SendNMEA(const QString& send) = 0;
    // Ends a failed connection attempt (every caller sets ScanState to 3 first).
    virtual void Fehler_Abbruch() = 0;

protected:
    void StopScanTimer();
    void ArmScanTimer(int intervalMs, unsigned char state);
    void Timer_ScanTimer();

    // Opens the port List[Idx] and sends the probe; false when it cannot be opened.
    virtual bool ProbeComPort() = 0;
    // The port chooser: 0 is "Auto COM port scan", 1.. the listed ports.
    virtual int SelectedPortItem() = 0;
    virtual void SelectPortItem(int item) = 0;
    // Step 1 started probing; the probe was answered; the connection sequence ended.
    virtual void ScanConnecting() {}
    virtual void ScanConnected() {}
    virtual void ScanIdle() {}
    // What the replies fill in, and what the save steps read back and clear.
    virtual void ShowStaticData(const TStaticReply& r) = 0;
    virtual void ShowVesselType(int index) = 0;
    virtual void ShowMMSI(const QString& mmsi) = 0;
    virtual QString MmsiField() const = 0;
    virtual QString ShipsNameField() const = 0;
    virtual QString TypeField() const = 0;  // text of the selected type item
    virtual void ClearMmsiField() = 0;
    virtual void ClearShipsNameField() = 0;

    rt::Timer Timer_Scan{100, false};

private:
    void RequestStep(const QString& request, unsigned char waitState, bool resetRetry,
                     int sleepAfterMs);
    void SaveStep(const QString& write, const QString& query, unsigned char waitState,
                  bool confirmed, const QString& failText, bool failIsError);

    TOwnShip& ship_;
};

extern const QString kNoResponseText;
extern const QString kMmsiNotChangedText;
extern const QString kSaveSuccessText;
