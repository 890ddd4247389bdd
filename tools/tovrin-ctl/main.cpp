// tovrin-ctl: reads, sets and watches a Tovrin from the command line, with the
// window's connection and save sequences (TScanSequence) and the core that
// computes what its Diagnostics and Sent data pages show. No widget, no display.

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QSocketNotifier>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "Capture.h"
#include "Dialogs.h"
#include "NmeaFrame.h"
#include "QtScheduler.h"
#include "ScanSequence.h"
#include "Serve.h"
#include "SerialPort.h"
#include "AIS_Codec.h"
#include "Diagnostics.h"
#include "OwnTransmissions.h"
#include "VesselProfile.h"

namespace {

// Exit statuses of the process, in the same order and with the same numbers as the "Exit status"
// part of the usage text. main returns them directly or hands them to finish.
enum Exit {
    Ok = 0,
    Usage = 1,
    BadInput = 2,      // a value the window would refuse, or an unreadable profile
    BadPort = 3,       // the port cannot be opened
    NoAnswer = 4,      // no answer to the probe or to a query of the connection
    MmsiRefused = 5,   // "The MMSI cannot be changed!"
    NotConfirmed = 6,  // a written value was not read back
    PortLost = 7,      // the port went away under the tool (unit unplugged or off)
    ShareFailed = 8,   // serve: the sharing port or a UDP destination cannot be used
};

// Also printed into the usage text through its one %d.
constexpr int kDefaultWaitSec = 3;

// Shaped for help2man: "Usage:" lines, then paragraphs with one option or
// exit code a line, the text two blanks after it.
void PrintUsage(std::FILE* to) {
    // The text is a printf format with a single %d filled by kDefaultWaitSec, so any literal
    // percent sign added to it must be written %%.
    std::fprintf(
        to,
        "Usage: tovrin-ctl --port N|DEVICE [--ports DIR] [OPTION]... show|watch\n"
        "  or:  tovrin-ctl --port N|DEVICE [--ports DIR] [OPTION]... set VALUE...\n"
        "  or:  tovrin-ctl --port N|DEVICE [--ports DIR] serve [--listen [ADDR:]PORT] [--udp HOST:PORT]...\n"
        "\n"
        "Reads, sets and watches a Tovrin from the command line, with the connection\n"
        "and save sequences of Tovrin Config.\n"
        "\n"
        "Commands:\n"
        "  show   connect, print the static data, the firmware version and, after S\n"
        "         seconds of reports (default %d), the diagnostic verdicts\n"
        "  set    connect, change the values given (a profile first, options over\n"
        "         it), check them as the window does, write them and read them back\n"
        "  watch  connect, then print diagnostic verdicts and own transmissions as\n"
        "         they change, until interrupted\n"
        "  serve  connect, then send every sentence from the Tovrin, as it came, to\n"
        "         the clients of a TCP server and to UDP destinations, until\n"
        "         interrupted; clients joining and leaving are printed on standard error\n"
        "\n"
        "Options:\n"
        "  --port N|DEVICE  COM port number (1..255) or a device path; or tcp://HOST:PORT\n"
        "                   for a Tovrin behind a network gateway (IPv6: tcp://[ADDR]:PORT)\n"
        "  --ports DIR      take port N from DIR/COMN (a link to the device)\n"
        "  --json           print JSON (show: one object; watch: one object per change)\n"
        "  --wait S         seconds of reports before show prints the verdicts\n"
        "  --verbose        echo every sentence sent and received to standard error\n"
        "  --listen [ADDR:]PORT  serve: TCP port (default 10110, every interface)\n"
        "  --udp HOST:PORT  serve: also send each sentence as a datagram there (repeatable)\n"
        "  -h, --help       show this text\n"
        "\n"
        "Values for set (any of them):\n"
        "  --mmsi M         MMSI, 1..999999999\n"
        "  --name N         ship's name, up to 20 characters\n"
        "  --callsign C     call sign, up to 7 characters\n"
        "  --type T         vessel type code from the window's list (37: pleasure craft)\n"
        "  --dims A,B,C,D   antenna distances to bow, stern (0..511), port, starboard (0..63)\n"
        "  --profile FILE   a vessel profile saved by Tovrin Config\n"
        "  --yes            program an MMSI that does not look like a ship's (not nine\n"
        "                   digits, or a first digit outside 2 to 7): a unit may take\n"
        "                   its MMSI only once, so set refuses such a number without it\n"
        "\n"
        "Exit status:\n"
        "  0  done (set: every value written was read back)\n"
        "  1  bad command line\n"
        "  2  a value the window would refuse, a profile that cannot be read, or an\n"
        "     MMSI that does not look like a ship's without --yes\n"
        "  3  the port cannot be opened (tcp://: refused, host not found, no answer)\n"
        "  4  no answer from the Tovrin\n"
        "  5  the Tovrin keeps its MMSI (\"The MMSI cannot be changed!\")\n"
        "  6  a written value was not read back\n"
        "  7  the port was lost: the Tovrin was unplugged or turned off, or the network\n"
        "     connection dropped\n"
        "  8  serve: the TCP port or a UDP destination cannot be used\n",
        kDefaultWaitSec);
}

// Values given as optionals keep "not given" apart from "given empty", so set applies only the
// values named over the profile and the unit's own values.
struct Options {
    QString port;
    QString portsDir;
    bool json = false;
    bool verbose = false;
    bool yes = false;  // set: program an MMSI that does not look like a ship's
    int waitSec = kDefaultWaitSec;
    QString command;
    std::optional<QString> mmsi, name, callsign, type, dims, profile;
    std::optional<QString> listen;
    QStringList udp;
};

// Returns nullopt both for help (help set true) and for any error (message already printed, help
// left false); main tells the two apart by help alone. Scanning starts at 1 to skip the program
// name. take consumes the following argument by advancing i, and fails when the option is the last
// word.
std::optional<Options> ParseArgs(const QStringList& args, bool& help) {
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto take = [&](std::optional<QString>& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::optional<QString> v;
        bool ok = true;
        if (a == "-h" || a == "--help") {
            help = true;
            return std::nullopt;
        } else if (a == "--port") {
            // An empty --port value is refused here, because main later tells a number from a
            // device path by parsing this text.
            ok = take(v) && !v->isEmpty();
            if (ok) o.port = *v;
        } else if (a == "--ports") {
            ok = take(v);
            if (ok) o.portsDir = *v;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--yes") {
            o.yes = true;
        } else if (a == "--wait") {
            ok = take(v);
            // toInt clears ok for a non-number, and the range check then keeps --wait within
            // 0..3600 seconds.
            if (ok) o.waitSec = v->toInt(&ok);
            ok = ok && o.waitSec >= 0 && o.waitSec <= 3600;
        } else if (a == "--mmsi") {
            ok = take(o.mmsi);
        } else if (a == "--name") {
            ok = take(o.name);
        } else if (a == "--callsign") {
            ok = take(o.callsign);
        } else if (a == "--type") {
            ok = take(o.type);
        } else if (a == "--dims") {
            ok = take(o.dims);
        } else if (a == "--profile") {
            ok = take(o.profile);
        } else if (a == "--listen") {
            ok = take(o.listen);
        } else if (a == "--udp") {
            ok = take(v);
            if (ok) o.udp << *v;
        } else if (!a.startsWith("-") && o.command.isEmpty()) {
            o.command = a;
            ok = a == "show" || a == "set" || a == "watch" || a == "serve";
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "tovrin-ctl: bad argument: %s\n", qPrintable(a));
            return std::nullopt;
        }
    }
    // Cross-checks run only after every word is read, in this order: missing port or command, set
    // without values, values for another command, then --listen or --udp outside serve.
    const bool setsValues = o.mmsi || o.name || o.callsign || o.type || o.dims || o.profile;
    if (o.port.isEmpty() || o.command.isEmpty()) {
        std::fprintf(stderr, "tovrin-ctl: --port and a command are needed\n");
        return std::nullopt;
    }
    if (o.command == "set" && !setsValues) {
        std::fprintf(stderr, "tovrin-ctl: set needs at least one value or --profile\n");
        return std::nullopt;
    }
    if (o.command != "set" && setsValues) {
        std::fprintf(stderr, "tovrin-ctl: values are only taken by set\n");
        return std::nullopt;
    }
    if (o.command != "serve" && (o.listen || !o.udp.isEmpty())) {
        std::fprintf(stderr, "tovrin-ctl: --listen and --udp are only taken by serve\n");
        return std::nullopt;
    }
    return o;
}

// One line of a box's text: its CR LF breaks become blanks.
QString OneLine(QString text) {
    // Only CR LF pairs become blanks; a lone LF or CR stays in the text.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    return text;
}

// The sequences' boxes go to standard error; nothing waits for an answer.
class ConsoleDialogs : public rt::Dialogs {
public:
    // Every box's text goes to onBox, and the answer is always Ok, so a sequence that asks a
    // question carries on as if Ok was pressed.
    rt::Answer messageBox(const QString& text, const QString&, rt::Icon, rt::Buttons,
                          rt::Owner) override {
        if (onBox) onBox(text);
        return rt::Answer::Ok;
    }
    // No file is ever chosen, and a modal dialog always returns 0.
    QString openFile(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    int execModal(QDialog*) override { return 0; }
    std::function<void(const QString&)> onBox;
};

// The input fields the window would show, and what the sequences read back into them.
struct Fields {
    // The texts are kept as typed or as read back; TypeIndex is a position in VesselTypeList, not
    // the vessel type code.
    QString MMSI, ShipsName, CallSign, A, B, C, D;
    int TypeIndex = kDefaultVesselTypeIndex;
};

// Runs TScanSequence over a single port. Bytes from the port go into capture_, which splits them
// at CR LF and passes each message to Received. Outgoing sentences are framed and written in
// SendNMEA. The sequence's display hooks fill fields, diag and sent in place of the window's
// controls. Outcomes reach main only through the std::function members.
class CtlUnit : public TScanSequence {
public:
    CtlUnit(TOwnShip& ship, int comNo, bool verbose) : TScanSequence(ship), verbose_(verbose) {
        // The list holds one entry, at index 1, to match SelectedPortItem returning 1.
        ComPorts.NumberOfComs = 1;
        ComPorts.List[1].COM_No = comNo;
        ComPorts.List[1].COM_Name = QStringLiteral("COM %1").arg(comNo);
        port_.onBytes = [this](std::string_view b) { capture_.feed(b); };
        // Losing the port stops the scan timer before the owner is told, so no further sequence
        // step runs against a closed port.
        port_.onLost = [this] {
            StopScanTimer();
            if (onLost) onLost(port_.lostReason());
        };
        capture_.onMessage = [this](const std::string& m) { Received(m); };
    }

    // The frame is echoed exactly as written, with no newline added.
    void SendNMEA(const QString& send) override {
        const std::string frame = comlink::FrameNmea(send.toLatin1().toStdString());
        if (verbose_) std::fprintf(stderr, "--> %s", frame.c_str());
        port_.writeText(frame);
    }

    // onFailed fires only when ScanState is 3. It receives the text ProbeComPort stored from a
    // failed open, and an empty text means the port opened but nothing answered.
    void Fehler_Abbruch() override {
        StopScanTimer();
        port_.close();
        if (ScanState == 3 && onFailed) onFailed(openError_);
    }

    // The window's Disconnect: GPS output back to its default, then close.
    void Disconnect() {
        // Only an open port gets the GPS command. The 200 ms pause comes between writing it and
        // closing the port.
        StopScanTimer();
        if (port_.isActive()) {
            SendNMEA(Cmd::GpsConfDisconnect);
            rt::Sleep(200);
            port_.close();
        }
    }

    QString DeviceName() const { return port_.deviceName(); }

    Fields fields;
    TDiagnostics diag;
    TOwnTransmissions sent;
    std::function<void(const QString& openError)> onFailed;  // empty: no answer
    std::function<void()> onConnected;
    std::function<void()> onReport;  // a diagnostic report or own transmission was handled
    std::function<void(const std::string& reason)> onLost;
    std::function<void(std::string_view sentence)> onSentence;  // each one, CR LF included
    // Replies read back since the count was last reset (the save's read-backs).
    int staticReplies = 0, typeReplies = 0;

protected:
    // Closes whatever was open, opens the port at ComPorts.Idx and sends the MMSI query; the reply
    // comes back later through Received. An open error is kept as terminal text for Fehler_Abbruch
    // and turns into false.
    bool ProbeComPort() override {
        port_.close();
        try {
            port_.setPortNumber(ComPorts.List[ComPorts.Idx].COM_No);
            port_.open();
            SendNMEA(Cmd::GetMMSI);
            return true;
        } catch (const comlink::PortError& e) {
            openError_ = e.forTerminal();
            port_.close();
            return false;
        }
    }
    int SelectedPortItem() override { return 1; }
    void SelectPortItem(int) override {}
    // Reached when the connection sequence has finished. The transmission clocks start before
    // onConnected, so the first printout already has them running.
    void ScanIdle() override {
        sent.StartTxClocks();
        if (onConnected) onConnected();
    }
    // The counters let a failed save report how many read-backs arrived with other values; main
    // resets them just before StartSave.
    void ShowStaticData(const TStaticReply& r) override {
        ++staticReplies;
        fields.CallSign = r.CallSign;
        fields.ShipsName = r.ShipsName;
        fields.A = r.A;
        fields.B = r.B;
        fields.C = r.C;
        fields.D = r.D;
    }
    void ShowVesselType(int index) override {
        ++typeReplies;
        fields.TypeIndex = index;
    }
    void ShowMMSI(const QString& mmsi) override {
        fields.MMSI = mmsi;
        // The MMSI is also judged for the Diagnostics page's valid_mmsi verdict.
        diag.SetValidMMSI(MmsiValidity(mmsi));
    }
    QString MmsiField() const override { return fields.MMSI; }
    QString ShipsNameField() const override { return fields.ShipsName; }
    // value() yields an empty text for an index outside the list.
    QString TypeField() const override { return VesselTypeList().value(fields.TypeIndex); }
    void ClearMmsiField() override { fields.MMSI.clear(); }
    void ClearShipsNameField() override { fields.ShipsName.clear(); }

private:
    // Each message goes to onSentence with a newline appended, before routing. serve therefore
    // gets every sentence, including those routed nowhere and VDM sentences that fail to parse.
    // Static replies and unparsed or unrouted sentences return early, so onReport fires only after
    // a diagnostic or own-transmission sentence was handled.
    void Received(const std::string& data) {
        if (onSentence) onSentence(data + '\n');
        // Latin-1 maps each byte to one character, so no byte is lost or merged.
        const QString msg = QString::fromLatin1(data.data(), static_cast<qsizetype>(data.size()));
        if (verbose_) std::fprintf(stderr, "<-- %s\n", qPrintable(msg.trimmed()));
        switch (RouteMessage(msg, ScanState)) {
            case Route::StaticReply: HandleStaticReply(msg); return;
            // Every sentence the window's pages are given, to the same core.
            case Route::TXT: diag.HandleTXT(msg); break;
            case Route::RES: diag.HandleRES(msg); break;
            case Route::GPS: diag.HandleGPS(msg); break;
            case Route::ALR: diag.HandleALR(msg); break;
            case Route::VDM: {
                const QByteArray raw = msg.toLatin1();
                T_NMEA_VD vd;
                if (!ParseVdSentence(std::string_view(raw.constData(), std::size_t(raw.size())), vd))
                    return;
                // A parsed VDM sentence only counts as a station heard; its contents are not kept.
                diag.StationHeard();
                break;
            }
            case Route::VDO: sent.HandleVDO(msg, &diag); break;
            default: return;
        }
        if (onReport) onReport();
    }

    comlink::SerialPort port_;
    // CR LF is the delimiter that splits the byte stream into messages.
    comlink::Capture capture_{"\r\n"};
    bool verbose_;
    QString openError_;
};

// One row of output: its key, its text as the page shows it, and for some a
// number beside it (null while unknown); `numberKey` empty for text-only rows.
struct Row {
    QString key, text, numberKey;
    std::optional<double> number;
};

// An unknown value becomes JSON null rather than being left out, so the key is always present.
QJsonValue NumberValue(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(); }

// The verdicts as the Diagnostics page shows them, in a fixed order.
std::vector<Row> Verdicts(const CtlUnit& u) {
    const TDiagnostics& d = u.diag;
    const std::pair<const char*, TDiagRow> rows[] = {
        {"valid_mmsi", TDiagRow::MMSI},      {"supply_idle", TDiagRow::SupplyIdle},
        {"supply_tx", TDiagRow::SupplyTx},   {"forward_power", TDiagRow::ForPwr},
        {"reverse_power", TDiagRow::RevPwr}, {"rssi_1", TDiagRow::RSSI1},
        {"rssi_2", TDiagRow::RSSI2},         {"transmitter", TDiagRow::Tx},
        {"receiver", TDiagRow::Rx},          {"gps_fix", TDiagRow::GpsFix},
        {"satellites", TDiagRow::Satellites},
    };
    std::vector<Row> out;
    for (const auto& [key, row] : rows) out.push_back({QString::fromLatin1(key), d.Text(row), {}, {}});
    out[1].numberKey = QStringLiteral("supply_idle_volts");
    out[1].number = d.SupplyIdleVolts();
    out[2].numberKey = QStringLiteral("supply_tx_volts");
    out[2].number = d.SupplyTxVolts();
    return out;
}

// The lamps by name and colour ("off" until the first LED report: "unknown").
QJsonObject Lamps(const TDiagnostics& d) {
    const std::pair<const char*, TDiagRow> lamps[] = {
        {"ok", TDiagRow::LedOK},         {"rx", TDiagRow::LedRX},
        {"tx", TDiagRow::LedTX},         {"silent", TDiagRow::LedSilent},
        {"warning", TDiagRow::LedWarning}, {"srm", TDiagRow::LedSRM},
        {"error", TDiagRow::LedError},   {"vhf_tx", TDiagRow::LedVHF_TX},
    };
    QJsonObject o;
    for (const auto& [key, row] : lamps) {
        const char* colour = "unknown";
        switch (d.Row(row).colour) {
            case TLampColour::Off: colour = "off"; break;
            case TLampColour::Yellow: colour = "yellow"; break;
            case TLampColour::Green: colour = "green"; break;
            case TLampColour::Red: colour = "red"; break;
            default: break;
        }
        o.insert(QLatin1String(key), QLatin1String(colour));
    }
    return o;
}

// The alarm or text list as the page lists it: identifier and text.
QJsonArray List(const std::vector<TListEntry>& list) {
    QJsonArray a;
    for (const TListEntry& e : list) a.append(QJsonObject{{"id", e.key}, {"text", e.text}});
    return a;
}

// The own transmissions as the Sent data page shows them.
std::vector<Row> OwnTransmissions(const CtlUnit& u) {
    const TOwnTransmissions& s = u.sent;
    const std::pair<const char*, TSentRow> rows[] = {
        {"msg18_mmsi", TSentRow::Msg18_MMSI},   {"msg18_channel", TSentRow::Msg18_Chan},
        {"msg18_lat", TSentRow::Msg18_Lat},     {"msg18_lon", TSentRow::Msg18_Lon},
        {"msg18_sog", TSentRow::Msg18_SOG},     {"msg18_cog", TSentRow::Msg18_COG},
        {"msg18_accuracy", TSentRow::Msg18_PA}, {"msg24_mmsi", TSentRow::Msg24_MMSI},
        {"msg24_channel", TSentRow::Msg24_Chan}, {"msg24_name", TSentRow::Msg24_Name},
        {"msg24_callsign", TSentRow::Msg24_CallSign}, {"msg24_type", TSentRow::Msg24_Type},
        {"msg24_vendor", TSentRow::Msg24_VendID}, {"msg24_a", TSentRow::Msg24_DimA},
        {"msg24_b", TSentRow::Msg24_DimB},      {"msg24_c", TSentRow::Msg24_DimC},
        {"msg24_d", TSentRow::Msg24_DimD},
    };
    std::vector<Row> out;
    for (const auto& [key, row] : rows) out.push_back({QString::fromLatin1(key), s.Text(row), {}, {}});
    const std::pair<const char*, std::optional<double>> numbers[] = {
        {"msg18_lat_degrees", s.LatDegrees}, {"msg18_lon_degrees", s.LonDegrees},
        {"msg18_sog_knots", s.SogKnots},     {"msg18_cog_degrees", s.CogDegrees}};
    for (int i = 0; i < 4; ++i) {
        out[std::size_t(2 + i)].numberKey = QString::fromLatin1(numbers[i].first);
        out[std::size_t(2 + i)].number = numbers[i].second;
    }
    return out;
}

// Each row adds its text under key. A row with numberKey set also adds the number, or null when it
// is unknown.
void InsertRows(QJsonObject& o, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        o.insert(r.key, r.text);
        if (!r.numberKey.isEmpty()) o.insert(r.numberKey, NumberValue(r.number));
    }
}

// Flushed after each line, so a program reading through a pipe gets every object as soon as it is
// printed.
void PrintLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "COM3 (/dev/pts/5)", or a device path as given with the device it leads to
// when that is another.
QString PortText(const QString& label, const comlink::PortProvider& provider, int comNo) {
    const QString device = provider.deviceName(comNo);
    return device.isEmpty() || device == label ? label : QStringLiteral("%1 (%2)").arg(label, device);
}

// JSON mode prints everything as one compact line; text mode prints only static data, firmware and
// verdicts, one aligned row each.
void PrintShow(const CtlUnit& u, const TOwnShip& ship, const QJsonValue& port,
               const QString& portText, bool json) {
    const QString type = VesselTypeList().value(u.fields.TypeIndex);
    const auto verdicts = Verdicts(u);
    if (json) {
        QJsonObject diag;
        InsertRows(diag, verdicts);
        diag.insert(QStringLiteral("lamps"), Lamps(u.diag));
        diag.insert(QStringLiteral("alarms"), List(u.diag.Errors()));
        diag.insert(QStringLiteral("texts"), List(u.diag.Warnings()));
        QJsonObject own;
        InsertRows(own, OwnTransmissions(u));
        auto number = [](const QString& text) {
            int v = 0;
            // A distance that reads as a whole number goes out as a JSON number; any other text is
            // kept as a string.
            return TextToInt(text, v) ? QJsonValue(v) : QJsonValue(text);
        };
        QJsonObject dims{{"A", number(u.fields.A)}, {"B", number(u.fields.B)},
                         {"C", number(u.fields.C)}, {"D", number(u.fields.D)}};
        QJsonObject o{{"port", port},
                      {"device", u.DeviceName()},
                      {"mmsi", u.fields.MMSI},
                      {"name", u.fields.ShipsName},
                      {"callsign", u.fields.CallSign},
                      {"type", type.left(2).toInt()},
                      {"type_text", type},
                      {"dims", dims},
                      {"firmware", ship.SWver},
                      {"diagnostics", diag},
                      {"sent_data", own}};
        PrintLine(QJsonDocument(o).toJson(QJsonDocument::Compact));
        return;
    }
    auto row = [](const char* key, const QString& value) {
        // Keys are padded to 15 columns so the values line up.
        std::printf("%-15s %s\n", key, value.toUtf8().constData());
    };
    row("Port:", portText);
    row("MMSI:", u.fields.MMSI);
    row("Ship's name:", u.fields.ShipsName);
    row("Call sign:", u.fields.CallSign);
    row("Vessel type:", type);
    row("Dimensions:", QStringLiteral("A %1  B %2  C %3  D %4")
                           .arg(u.fields.A, u.fields.B, u.fields.C, u.fields.D));
    row("Firmware:", ship.SWver);
    for (const Row& r : verdicts)
        std::printf("%-15s %s\n", (r.key + ':').toUtf8().constData(), r.text.toUtf8().constData());
    std::fflush(stdout);
}

// Applies a profile and the options to the fields, in that order. False with a
// reason when a value cannot be taken at all (unknown type, malformed dims, bad profile).
bool ApplyValues(const Options& o, Fields& f, QString& error) {
    if (o.profile) {
        QFile file(*o.profile);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read the profile %1: %2")
                        .arg(*o.profile, file.errorString());
            return false;
        }
        TVesselProfile p;
        QString why;
        // At most 1 MiB of the file is read.
        if (!ReadVesselProfile(file.read(1024 * 1024), p, why)) {
            error = QStringLiteral("the profile %1 cannot be used: %2").arg(*o.profile, why);
            return false;
        }
        if (p.MMSI) f.MMSI = QString::number(*p.MMSI);
        if (p.ShipsName) f.ShipsName = *p.ShipsName;
        if (p.CallSign) f.CallSign = *p.CallSign;
        if (p.TypeIndex) f.TypeIndex = *p.TypeIndex;
        if (p.A) f.A = QString::number(*p.A);
        if (p.B) f.B = QString::number(*p.B);
        if (p.C) f.C = QString::number(*p.C);
        if (p.D) f.D = QString::number(*p.D);
    }
    // The window's fields take no more than this; a longer text is refused, not cut.
    const std::pair<const std::optional<QString>*, std::pair<const char*, int>> limits[] = {
        {&o.mmsi, {"MMSI", 9}}, {&o.name, {"ship's name", 20}}, {&o.callsign, {"call sign", 7}}};
    for (const auto& [value, limit] : limits) {
        // For example, --callsign with 8 characters fails here, before any option is applied.
        if (*value && (*value)->size() > limit.second) {
            error = QStringLiteral("the %1 takes at most %2 characters")
                        .arg(QLatin1String(limit.first))
                        .arg(limit.second);
            return false;
        }
    }
    if (o.mmsi) f.MMSI = *o.mmsi;
    if (o.name) f.ShipsName = *o.name;
    if (o.callsign) f.CallSign = *o.callsign;
    if (o.type) {
        bool ok = false;
        const int code = o.type->toInt(&ok);
        // A non-numeric text and a code missing from the list both give -1 and the same message.
        const int index = ok ? VesselTypeIndexOf(code) : -1;
        if (index < 0) {
            error = QStringLiteral("vessel type %1 is not in the type list").arg(*o.type);
            return false;
        }
        f.TypeIndex = index;
    }
    if (o.dims) {
        // Only the count of parts is checked here. "12,3,2,2" sets A to "12", B to "3" and so on,
        // while "12,3,2" fails. Whether each part is a number in range is left to
        // CheckStaticInput.
        const QStringList d = o.dims->split(QLatin1Char(','));
        if (d.size() != 4) {
            error = QStringLiteral("--dims takes four distances A,B,C,D");
            return false;
        }
        f.A = d[0];
        f.B = d[1];
        f.C = d[2];
        f.D = d[3];
    }
    return true;
}

// The type goes in both as its index and as its list text.
TStaticInput InputOf(const Fields& f) {
    return {f.MMSI, f.ShipsName, f.CallSign, f.A, f.B, f.C, f.D, f.TypeIndex,
            VesselTypeList().value(f.TypeIndex)};
}

// Set in main before QCoreApplication exists, so messages Qt prints while starting up are already
// filtered.
bool g_verbose = false;
// Qt's own warnings (a missing runtime directory and the like) only with --verbose.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Fatal messages are always printed, with or without --verbose.
    if (g_verbose || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Self-pipe for signals. OnSignal only writes one byte, and the event loop picks it up through a
// QSocketNotifier, so finish runs outside the signal handler.
int g_signalPipe[2] = {-1, -1};
void OnSignal(int) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // argv is scanned for --verbose before Qt starts, because ParseArgs runs only after
    // QCoreApplication is built.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--verbose") g_verbose = true;
    qInstallMessageHandler(QuietMessages);
    QCoreApplication app(argc, argv);
    bool help = false;
    auto parsed = ParseArgs(app.arguments(), help);
    if (!parsed) {
        PrintUsage(help ? stdout : stderr);
        return help ? Ok : Usage;
    }
    const Options& o = *parsed;

    // A device path stands for the one port; messages name it as given.
    bool isNumber = false;
    int comNo = o.port.toInt(&isNumber);
    if (isNumber) {
        if (comNo < 1 || comNo > 255) {
            std::fprintf(stderr, "tovrin-ctl: bad argument: --port %s\n", qPrintable(o.port));
            PrintUsage(stderr);
            return Usage;
        }
    } else {
        if (!o.portsDir.isEmpty()) {
            std::fprintf(stderr, "tovrin-ctl: --ports goes with a port number, not a device\n");
            return Usage;
        }
        comNo = 1;
    }
    const QString portLabel = isNumber ? QStringLiteral("COM%1").arg(comNo) : o.port;

    // Values for set: checked before the port is touched, with the unit's values
    // standing in for those not given (they are read and checked again later).
    if (o.command == "set") {
        // The set values are tried before the port is opened, so a bad value ends with BadInput
        // and the unit untouched. Starting from MMSI "1", distances "0" and the default type, only
        // a given value or the profile can fail the check.
        Fields probe{QStringLiteral("1"), {}, {}, "0", "0", "0", "0", kDefaultVesselTypeIndex};
        QString error;
        if (!ApplyValues(o, probe, error)) {
            std::fprintf(stderr, "tovrin-ctl: %s\n", qPrintable(error));
            return BadInput;
        }
        // CheckStaticInput writes into the ship it is given, so a scratch one keeps the real ship
        // empty until the unit has answered.
        TOwnShip scratch;
        const TStaticCheck check = CheckStaticInput(InputOf(probe), scratch);
        if (!check.ok) {
            std::fprintf(stderr, "tovrin-ctl: %s\n", qPrintable(OneLine(check.box)));
            return BadInput;
        }
    }

    rt::QtScheduler scheduler;
    rt::ScopedScheduler useScheduler(scheduler);
    // A COM number resolves through the optional ports directory; a path goes to a provider for
    // that one device. Both the provider and the dialogs are registered as globals, and they are
    // cleared after the event loop, before these locals are destroyed.
    std::unique_ptr<comlink::PortProvider> provider;
    if (isNumber)
        provider = std::make_unique<comlink::QtPortProvider>(o.portsDir);
    else
        provider = std::make_unique<comlink::DevicePortProvider>(o.port);
    comlink::SetCurrentPortProvider(provider.get());
    ConsoleDialogs dialogs;
    rt::SetCurrentDialogs(&dialogs);

    TOwnShip ship;
    CtlUnit unit(ship, comNo, o.verbose);
    int exitCode = Ok;
    bool finishing = false;
    bool saving = false;
    // Only the first call counts; later codes are ignored. For example, a lost port (7) followed
    // by a failure box keeps exit 7. Disconnect and exit are posted, so they run after the
    // callback that called finish has returned.
    auto finish = [&](int code) {
        if (finishing) return;
        finishing = true;
        exitCode = code;
        // Leave after the current event, never from inside the port's callback.
        scheduler.post([&] {
            unit.Disconnect();
            app.exit(exitCode);
        });
    };

    // For example, a reason "Cannot open COM3: busy" is printed as "tovrin-ctl: cannot open COM3:
    // busy", without repeating the port.
    unit.onFailed = [&](const QString& openError) {
        if (!openError.isEmpty()) {
            // The link's reason may name the port already; say it once.
            QString reason = openError;
            const QString named = QStringLiteral("Cannot open %1: ").arg(portLabel);
            if (reason.startsWith(named)) reason.remove(0, named.size());
            std::fprintf(stderr, "tovrin-ctl: cannot open %s: %s\n", qPrintable(portLabel),
                         qPrintable(reason));
            finish(BadPort);
        } else {
            std::fprintf(stderr, "tovrin-ctl: no answer from a Tovrin on %s\n",
                         qPrintable(PortText(portLabel, *provider, comNo)));
            finish(NoAnswer);
        }
    };

    // Boxes of the sequences: connection failures and the save's outcome.
    dialogs.onBox = [&](const QString& text) {
        // After a successful save, unit.fields hold the unit's latest static reply, and ship holds
        // what was written. A distance that is not a number fails dimsOk. For example, ship.A of
        // 12 with the unit reporting "10" ends with NotConfirmed.
        if (text == kSaveSuccessText) {
            // The save confirms the MMSI, the name and the type; the call sign
            // and the distances came back in the same reply and are checked here.
            const Fields& f = unit.fields;
            int a = -1, b = -1, c = -1, d = -1;
            const bool dimsOk = TextToInt(f.A, a) && TextToInt(f.B, b) && TextToInt(f.C, c) &&
                                TextToInt(f.D, d) && a == ship.A && b == ship.B && c == ship.C &&
                                d == ship.D;
            if (f.CallSign != ship.CallSign || !dimsOk) {
                std::fprintf(stderr,
                             "tovrin-ctl: the Tovrin reports call sign \"%s\" and A %s B %s C %s "
                             "D %s, not what was written\n",
                             qPrintable(f.CallSign), qPrintable(f.A), qPrintable(f.B),
                             qPrintable(f.C), qPrintable(f.D));
                finish(NotConfirmed);
                return;
            }
            std::printf("%s\n", qPrintable(OneLine(text)));
            std::fflush(stdout);
            finish(Ok);
            return;
        }
        // Every other box is printed. During a save, a no-response box with job 21 or 22 pending
        // also reports the ship's name or the vessel type that did come back, with how often it
        // came.
        std::fprintf(stderr, "tovrin-ctl: %s\n", qPrintable(OneLine(text)));
        // The unit did answer a read-back, with other values than written: say which.
        if (saving && text == kNoResponseText) {
            if (unit.ScanJob == 21 && unit.staticReplies > 0)
                std::fprintf(stderr,
                             "tovrin-ctl: the Tovrin answered %d times with ship's name \"%s\", "
                             "not \"%s\"\n",
                             unit.staticReplies, qPrintable(unit.fields.ShipsName),
                             qPrintable(ship.ShipsName));
            if (unit.ScanJob == 22 && unit.typeReplies > 0)
                std::fprintf(stderr,
                             "tovrin-ctl: the Tovrin answered %d times with vessel type \"%s\", "
                             "not %d\n",
                             unit.typeReplies,
                             qPrintable(VesselTypeList().value(unit.fields.TypeIndex)),
                             ship.ShipTyp);
        }
        // The MMSI refusal wins. Otherwise a box during a save means exit 6, and a box before one
        // means no answer, exit 4.
        if (text == kMmsiNotChangedText)
            finish(MmsiRefused);
        else
            finish(saving ? NotConfirmed : NoAnswer);
    };

    // The unit went away: whatever was shown or being done is not current any more.
    unit.onLost = [&](const std::string& reason) {
        std::fprintf(stderr, "tovrin-ctl: lost the port %s (%s): the Tovrin is gone\n",
                     qPrintable(portLabel), reason.c_str());
        finish(PortLost);
    };

    // watch: what was printed last, to print only what changed.
    std::map<QString, QJsonValue> shown;
    auto printChanges = [&] {
        auto now = Verdicts(unit);
        const auto own = OwnTransmissions(unit);
        now.insert(now.end(), own.begin(), own.end());
        QJsonObject changes;
        const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        // Recording happens inside the test, so each value is compared once and remembered.
        // Numbers are tested only in JSON mode, so text mode never stores them.
        const auto changed = [&](const QString& k, const QJsonValue& v) {
            auto it = shown.find(k);
            if (it != shown.end() && it->second == v) return false;
            shown[k] = v;
            return true;
        };
        for (const Row& r : now) {
            if (changed(r.key, r.text)) {
                if (o.json)
                    changes.insert(r.key, r.text);
                else
                    std::printf("%s %s: %s\n", qPrintable(time), qPrintable(r.key),
                                r.text.toUtf8().constData());
            }
            // Numbers go to programs only: beside the text in JSON.
            if (o.json && !r.numberKey.isEmpty() && changed(r.numberKey, NumberValue(r.number)))
                changes.insert(r.numberKey, NumberValue(r.number));
        }
        // One JSON object per batch, and only when something changed. Its time is the same UTC
        // moment as the rows it carries.
        if (o.json && !changes.isEmpty()) {
            changes.insert(QStringLiteral("time"), time);
            PrintLine(QJsonDocument(changes).toJson(QJsonDocument::Compact));
        }
        std::fflush(stdout);
    };

    // As the window's Timer_Err_Warn: the alarm and text lists count down, the clocks run.
    rt::Timer errWarn(1000, true);
    // Each tick ages the alarm and text lists and refreshes the transmission clocks against the
    // diagnostics.
    errWarn.onTimer = [&] {
        unit.diag.AgeErrWarn();
        unit.sent.RefreshTxClocks(&unit.diag);
    };

    // The cast to Millis comes before the multiplication. For example, --wait 3 gives 3001 ms; the
    // timer is created with false and enabled only in onConnected.
    rt::Timer showTimer(static_cast<rt::Millis>(o.waitSec) * 1000 + 1, false);
    showTimer.onTimer = [&] {
        // Switched off first, so the verdicts print once even if the timer would fire again.
        showTimer.setEnabled(false);
        PrintShow(unit, ship, isNumber ? QJsonValue(comNo) : QJsonValue(o.port),
                  PortText(portLabel, *provider, comNo), o.json);
        finish(Ok);
    };

    // Runs once the connection sequence reaches idle. show arms the timer, set validates and
    // saves, and watch prints everything, then prints on each report. serve needs nothing here,
    // because onSentence already forwards everything.
    unit.onConnected = [&] {
        if (o.command == "show") {
            showTimer.setEnabled(true);
        } else if (o.command == "set") {
            // Copied before ApplyValues overwrites the MMSI field with the value to be written.
            const QString unitMmsi = unit.fields.MMSI;  // as the unit reported it
            QString error;
            if (!ApplyValues(o, unit.fields, error)) {
                std::fprintf(stderr, "tovrin-ctl: %s\n", qPrintable(error));
                finish(BadInput);
                return;
            }
            // This time the real ship is filled, and StartSave writes from it. A failure with an
            // empty box text is reported as a missing vessel type.
            const TStaticCheck check = CheckStaticInput(InputOf(unit.fields), ship);
            if (!check.ok) {
                std::fprintf(stderr, "tovrin-ctl: %s\n",
                             qPrintable(check.box.isEmpty() ? QStringLiteral("no vessel type")
                                                            : OneLine(check.box)));
                finish(BadInput);
                return;
            }
            // The window asks before such a number; a script cannot answer, so it
            // must say --yes. One the unit already holds changes nothing.
            const QStringList doubts = MmsiDoubts(unit.fields.MMSI, ship.MMSI);
            int held = 0;
            // holds is true when the unit already reports the MMSI about to be written. For
            // example, the unit reports "123" and --mmsi 123 is given: the doubts are skipped and
            // --yes is not needed.
            const bool holds = TextToInt(unitMmsi, held) && held == ship.MMSI;
            if (!doubts.isEmpty() && !holds && !o.yes) {
                QString question = MmsiDoubtQuestion(ship.MMSI, doubts);
                // The text after the last CR LF is dropped, and the command-line instruction is
                // printed in its place.
                question.truncate(question.lastIndexOf(QLatin1String("\r\n")));
                std::fprintf(stderr, "tovrin-ctl: %s\ntovrin-ctl: nothing was written; give --yes to program it anyway\n",
                             qPrintable(OneLine(question)));
                finish(BadInput);
                return;
            }
            // What the window shows after its checks: the upper-cased texts.
            unit.fields.ShipsName = ship.ShipsName;
            unit.fields.CallSign = ship.CallSign;
            // saving turns any later failure box into NotConfirmed and enables the read-back
            // details; the reply counters start from zero for this save.
            saving = true;
            unit.staticReplies = unit.typeReplies = 0;
            unit.StartSave();
        } else if (o.command == "watch") {
            printChanges();
            unit.onReport = printChanges;
        }
    };

    // watch and serve end on an interrupt; the others end by themselves.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    // If the pipe cannot be made, no handler is installed and the signals keep their default
    // action. An interrupt of watch or serve counts as success; an interrupt of show or set ends
    // with NoAnswer.
    if (::pipe(g_signalPipe) == 0) {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
        signalNotifier =
            std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
            char c;
            [[maybe_unused]] auto n = ::read(g_signalPipe[0], &c, 1);
            finish(o.command == "watch" || o.command == "serve" ? Ok : NoAnswer);
        });
    }

    // The sharing ports are opened before the unit is connected, so a failure returns ShareFailed
    // without touching the serial port. The event loop has not started yet, so returning here
    // skips finish.
    ctlserve::Serve serve;
    if (o.command == "serve") {
        QString error;
        if (!serve.start(o.listen.value_or(QString()), o.udp, &error)) {
            std::fprintf(stderr, "tovrin-ctl: %s\n", qPrintable(error));
            return ShareFailed;
        }
        unit.onSentence = [&serve](std::string_view s) { serve.forward(s); };
    }

    // The loop ends only through the exit that finish posts. The global provider and dialogs are
    // then cleared before the objects they point to go out of scope.
    unit.StartConnect();
    const int rc = app.exec();
    comlink::SetCurrentPortProvider(nullptr);
    rt::SetCurrentDialogs(nullptr);
    return rc;
}
