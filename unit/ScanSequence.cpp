/*
 * Runs the unit's connect and save sequences from one timer. Each tick stops the timer, and
 * Timer_ScanTimer then dispatches on ScanJob (the step) and ScanState (0 starts a step, 1 is
 * probing, 2 means the reply came, 3 means it failed, 4 to 7 wait for one particular reply).
 * Requests go out through SendNMEA, and RouteMessage passes incoming sentences on. While a wait
 * state is set, HandleStaticReply reads the expected reply, fills the view and rearms in state 2,
 * so the next tick advances. If the timeout fires first, the step resends or gives up once its
 * retries are used.
 */
#include "ScanSequence.h"

#include "Dialogs.h"

const QString kNoResponseText = QStringLiteral("No response from Tovrin.\r\nTry to connect again.");
const QString kMmsiNotChangedText = QStringLiteral("The MMSI cannot be changed!");
const QString kSaveSuccessText = QStringLiteral("Programming was successful.");

// While the unit is probed (state 1) or a configuration reply is awaited (4 to 7), every '$'
// sentence goes to the reply handler. Otherwise the prefix is matched at a fixed offset: "$GPRMC"
// has "GP" at 1 and routes to GPS, and "$PKVX,RES," has "RES," at 6.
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
        // A '!' sentence goes to the reply handler only during the probe, not during waits 4 to 7.
        if (scanState == 1) return Route::StaticReply;
        if (ReplyHas(msg, 1, QStringLiteral("AIVDM,"))) return Route::VDM;
        if (ReplyHas(msg, 1, QStringLiteral("AIVDO,"))) return Route::VDO;
    }
    return Route::None;
}

// The checks run in order and stop at the first failure. `ship` is written as they pass, so a
// failed check leaves the earlier fields changed; namesStored tells the caller when name and call
// sign were already replaced.
TStaticCheck CheckStaticInput(const TStaticInput& in, TOwnShip& ship) {
    TStaticCheck r;
    if (!TextToInt(in.MMSI, ship.MMSI)) {
        r.box = QStringLiteral("MMSI must be a number!");
        return r;
    }
    // Only 1 to 999999999 passes: 0 fails, and so does any negative number.
    if (ship.MMSI <= 0 || ship.MMSI > 999999999) {
        r.box = QStringLiteral("MMSI must be greater then \"0\" and less than \"999999999\"!");
        return r;
    }
    // A character outside what the unit can transmit, or one that ends an NMEA
    // field, would garble the sentence: say which and where, keep the typing.
    const QString name = UpperAscii(in.ShipsName);
    const QString callSign = UpperAscii(in.CallSign);
    const std::pair<const QString*, const char*> texts[] = {{&name, "Ship's Name"},
                                                            {&callSign, "Call Sign"}};
    for (const auto& [text, field] : texts) {
        const int bad = FirstUnsendableChar(*text);
        if (bad >= 0) {
            r.box = QStringLiteral("The character %1 cannot be sent in the %2.\r\nUse A to Z, "
                                   "0 to 9, space and [ ] _ \" # % & ' ( ) + - . / : ; < = > ?")
                        .arg(CharForBox(*text, bad), QLatin1String(field));
            return r;
        }
    }
    // Name and call sign are stored only once both have passed the character check.
    ship.ShipsName = name;
    ship.CallSign = callSign;
    r.namesStored = true;
    const QString* dims[] = {&in.A, &in.B, &in.C, &in.D};
    int* fields[] = {&ship.A, &ship.B, &ship.C, &ship.D};
    for (int i = 0; i < 4; ++i) {
        if (!TextToInt(*dims[i], *fields[i])) {
            r.box = QStringLiteral("Dimension must be a number!");
            return r;
        }
    }
    // A and B may be 0 to 511, C and D 0 to 63. For example, A = 512 fails here and sets stopJob.
    const int limits[] = {511, 511, 63, 63};
    for (int i = 0; i < 4; ++i) {
        if (*fields[i] < 0 || *fields[i] > limits[i]) {
            r.box = QStringLiteral("Dimension must be in the right range!");
            r.stopJob = true;
            return r;
        }
    }
    // The type code is the first two characters of the selected item, so "36 = Vessel - Sailing"
    // gives 36. If nothing is selected or those characters are not a number, box stays empty and
    // the caller stops without a message.
    if (in.TypeIndex < 0 || !TextToInt(in.TypeText.left(2), ship.ShipTyp)) {
        r.stopJob = true;
        return r;
    }
    r.ok = true;
    return r;
}

TScanSequence::TScanSequence(TOwnShip& ship) : ship_(ship) {
    // Every tick of Timer_Scan runs Timer_ScanTimer. ship_ refers to the caller's record, so that
    // record must outlive this object.
    Timer_Scan.onTimer = [this] { Timer_ScanTimer(); };
}

void TScanSequence::StopScanTimer() { Timer_Scan.setEnabled(false); }

// The state is stored before the timer is enabled, so the tick that follows always sees it.
void TScanSequence::ArmScanTimer(int intervalMs, unsigned char state) {
    ScanState = state;
    Timer_Scan.setInterval(intervalMs);
    Timer_Scan.setEnabled(true);
}

void TScanSequence::StartConnect() {
    ScanJob = 1;
    ArmScanTimer(100, 0);
}

// The save writes whatever ship_ holds when steps 20 to 22 run, so that record is filled in first.
void TScanSequence::StartSave() {
    ScanJob = 20;
    ArmScanTimer(100, 0);
}

// Only the reply for the current wait state counts. A match shows the value and rearms for 100 ms
// in state 2, which replaces the running 1000 ms timeout, so the next tick moves on. Any other
// sentence is ignored and the timeout keeps running.
void TScanSequence::HandleStaticReply(const QString& msg) {
    switch (ScanState) {
        case 1:
            if (ReplyHas(msg, 1, QStringLiteral("PKVX,RES,MMSI,"))) {
                StopScanTimer();
                ArmScanTimer(100, 2);
            }
            break;
        case 4:
            if (ReplyHas(msg, 1, QStringLiteral("AISSD"))) {
                ShowStaticData(ReadStaticReply(msg));
                ArmScanTimer(100, 2);
            }
            break;
        case 5:
            if (ReplyHas(msg, 1, QStringLiteral("AIVSD"))) {
                ShowVesselType(ReadVesselTypeIndex(msg));
                ArmScanTimer(100, 2);
            }
            break;
        case 6:
            // "MMSI," at offset 10 follows "$PKVX,RES,".
            if (ReplyHas(msg, 10, QStringLiteral("MMSI,"))) {
                ShowMMSI(ReadMmsiReply(msg));
                ArmScanTimer(100, 2);
            }
            break;
        case 7:
            if (ReplyHas(msg, 3, QStringLiteral("VER,"))) {
                // If the version cannot be parsed, SWver keeps its old value and the sequence
                // still moves on.
                ReadVersion(msg, ship_.SWver);
                ArmScanTimer(100, 2);
            }
            break;
        default:
            break;
    }
}

// Steps 2 to 5: send, wait up to 1000 ms for the reply, resend while retries last.
void TScanSequence::RequestStep(const QString& request, unsigned char waitState, bool resetRetry,
                                int sleepAfterMs) {
    // State 0 sends and starts a 1000 ms timeout. State 2 means the handler saw the reply. State
    // waitState means the timeout fired. With ScanRetry reset to 3, the timeouts count it down 2,
    // 1, 0: that is two resends, then the error box after the third silent second. Steps 4 and 5
    // do not reset the count and use whatever step 3 left.
    if (ScanState == 0) {
        ArmScanTimer(1000, waitState);
        if (resetRetry) ScanRetry = 3;
        SendNMEA(request);
        // The pause blocks the calling thread before the next tick can run.
        if (sleepAfterMs > 0) rt::Sleep(sleepAfterMs);
    } else if (ScanState == 2) {
        ++ScanJob;
        ArmScanTimer(100, 0);
    } else if (ScanState == waitState) {
        if (--ScanRetry > 0) {
            ArmScanTimer(1000, waitState);
            SendNMEA(request);
        } else {
            rt::CurrentDialogs().messageBox(kNoResponseText, QStringLiteral("Error"),
                                            rt::Icon::Error);
            // The timer was stopped at the start of the tick and is not rearmed here, so the
            // sequence ends.
            ScanJob = 0;
        }
    }
}

void TScanSequence::Timer_ScanTimer() {
    // Each branch decides whether to rearm. A branch that does not rearm ends the sequence.
    StopScanTimer();
    switch (ScanJob) {
        case 1:
            if (ScanState == 0) {
                const int selected = SelectedPortItem();
                // Item 0 means automatic scanning, which starts from the first listed port.
                if (selected != 0) {
                    ComPorts.AutoScan = false;
                    ComPorts.Idx = selected;
                } else {
                    SelectPortItem(1);
                    ComPorts.AutoScan = true;
                    ComPorts.Idx = 1;
                }
                ArmScanTimer(100, 1);
                ScanConnecting();
                ScanTries = 4;
                if (ComPorts.Idx < 1 || ComPorts.Idx > ComPorts.NumberOfComs) {
                    // No valid port item: nothing to probe.
                    StopScanTimer();
                    ScanState = 3;
                    Fehler_Abbruch();
                }
            } else if (ScanState == 1) {
                // ScanTries starts at 4, and the decrements give 3, 2, 1 (three probes, 250 ms
                // apart). At 0 the port has failed, and automatic scanning moves to the next port.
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
                        SelectPortItem(ComPorts.Idx);
                        ArmScanTimer(100, 1);
                    }
                } else {
                    ScanState = 3;
                    Fehler_Abbruch();
                }
            } else if (ScanState == 2) {
                // State 2 comes from the handler seeing the probe's reply.
                ScanConnected();
                ScanJob = 2;
                ArmScanTimer(100, 0);
            }
            break;
        // Only step 2 pauses after its first send, for 200 ms.
        case 2: RequestStep(Cmd::QuerySSD, 4, true, 200); break;
        case 3: RequestStep(Cmd::QueryVSD, 5, true, 0); break;
        case 4: RequestStep(Cmd::GetMMSI, 6, false, 0); break;
        case 5: RequestStep(Cmd::QueryVER, 7, false, 0); break;
        case 6:
            // Steps 6 and 7 wait for no reply: 100 ms after sending, state 1 moves on.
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
                // The sequence ends with ScanJob 0 and ScanState 2.
                ScanState = 2;
                ScanIdle();
            }
            break;
        case 20: {
            int read = 0;
            // A field that does not parse counts as 0, so it cannot match a valid MMSI.
            if (!TextToInt(MmsiField(), read)) read = 0;
            // `confirmed` is worked out on every tick from the field the reply handler fills.
            // SaveStep clears that field before each write, so only a fresh reply can confirm it.
            SaveStep(Cmd::SetMMSI(ship_.MMSI), Cmd::GetMMSI, 6, read == ship_.MMSI,
                     kMmsiNotChangedText, false);
            break;
        }
        case 21:
            SaveStep(Cmd::StaticData(ship_), Cmd::QuerySSD, 4, ShipsNameField() == ship_.ShipsName,
                     kNoResponseText, true);
            break;
        case 22:
            SaveStep(Cmd::VoyageData(ship_.ShipTyp), Cmd::QueryVSD, 5,
                     QString::number(ship_.ShipTyp) == TypeField().left(2), kNoResponseText, true);
            break;
        case 23:
            rt::CurrentDialogs().messageBox(kSaveSuccessText, QStringLiteral("Information"),
                                            rt::Icon::Information);
            ScanJob = 0;
            break;
        default:
            break;
    }
}

// Steps 20 to 22: write the value, pause, query it back; move on once the value
// read back is the one written, otherwise try again while attempts last.
void TScanSequence::SaveStep(const QString& write, const QString& query, unsigned char waitState,
                             bool confirmed, const QString& failText, bool failIsError) {
    // `confirmed` counts only in state 2, after a reply came. A reply that arrives but differs
    // still uses up an attempt.
    if (ScanState == 2 && confirmed) {
        ++ScanJob;
        ArmScanTimer(100, 0);
        return;
    }
    if (ScanState == 0) {
        // ScanRetry 4 allows four writes: timeouts bring it to 3, 2 and 1 with a resend each, and
        // at 0 the failure box is shown.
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
    // The field this query fills is cleared so that a value shown earlier cannot confirm the
    // write.
    if (waitState == 6) ClearMmsiField();
    if (waitState == 4) ClearShipsNameField();
    SendNMEA(write);
    // The 300 ms pause blocks the thread; the query follows the write only after it.
    rt::Sleep(300);
    SendNMEA(query);
}
