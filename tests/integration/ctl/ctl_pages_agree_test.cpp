// tovrin-ctl and the window's pages tell the same: for one simulated unit,
// `tovrin-ctl --verbose show --json` prints its verdicts and echoes every
// sentence it received; the Diagnostics, Sent data and Received data pages are
// then given the same sentences, and every row must read the same.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <map>

#include "PageControls.h"
#include "RangeBearing.h"
#include "ScanSequence.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "UnitReceive.h"
#include "UnitSent.h"

namespace {

// Runs one simulated unit per parameter, asks tovrin-ctl for a verbose JSON show, and replays the
// sentences the tool echoed into freshly built Diagnostics, Sent data and Received data pages.
// Stdout carries the tool's verdicts as JSON. Stderr carries its error text together with the
// echo, where "--> " marks a sentence sent and "<-- " one received. Only the received lines
// between the tool's last two sends are replayed, each going to the page handler that RouteMessage
// picks. The pages' labels, lamp colours and alarm grid are then compared key by key with the
// JSON, and each State's own texts and numbers are checked as well.
const QString kBin = QStringLiteral(TOVRIN_BIN_DIR);

// QApplication keeps references to argc and argv for as long as it lives, so they are static and
// outlive this call. The application is created once per process, and later calls find it through
// QApplication::instance().
void EnsureApp() {
    static int argc = 1;
    static char name[] = "ctl_pages_agree_test";
    static char* argv[] = {name};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// One unit condition under test. simArgs are appended after the fixed simulator options in the
// test body.
struct State {
    const char* name;
    QStringList simArgs;
    // What this state must show (so the comparison is not between two blanks).
    const char* receiver;
    const char* gpsFix;
    const char* errorLamp;
    const char* transmitter;
    bool position;  // own position reports with speed, course and position
};

// Lets gtest print a parameter by its name in failure output instead of dumping the struct's
// bytes.
void PrintTo(const State& s, std::ostream* os) { *os << s.name; }

// Each parameter gets a new temporary ports directory and its own simulator process, which
// TearDown stops.
class CtlAndPages : public ::testing::TestWithParam<State> {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
        for (const char* exe : {"tovrin-sim", "tovrin-ctl"})
            ASSERT_TRUE(QFileInfo::exists(kBin + "/" + exe)) << exe << " not built";
        // OwnPos is reassigned from OwnPosStart() in every SetUp, so a value left behind by one
        // parameter's run does not carry into the next.
        OwnPos = OwnPosStart();
    }
    void TearDown() override {
        // Asks the simulator to stop, and kills it if it has not exited within 3 seconds.
        sim.terminate();
        if (!sim.waitForFinished(3000)) sim.kill();
    }

    // vs is declared before scope, so by C++ member order scope is constructed after vs and
    // destroyed before it.
    rt::VirtualScheduler vs;
    rt::ScopedScheduler scope{vs};
    QTemporaryDir dir;
    QProcess sim;
};

TEST_P(CtlAndPages, ShowJsonAndThePagesAgreeRowByRow) {
    const State& s = GetParam();
    // The simulator serves COM4 under the temporary directory with a fixed seed of 7; the State's
    // options come last.
    sim.start(kBin + "/tovrin-sim",
              QStringList{"--ports", dir.path(), "--com", "4", "--name", "SEA BREEZE",
                          "--callsign", "DA1234", "--seed", "7"} +
                  s.simArgs);
    ASSERT_TRUE(sim.waitForStarted(5000));
    // Polls every 20 ms, for at most 5 seconds, until the simulator has published COM4 as a
    // symbolic link in the ports directory.
    QElapsedTimer t;
    t.start();
    while (!QFileInfo(dir.filePath("COM4")).isSymLink() && t.elapsed() < 5000) QThread::msleep(20);

    QProcess ctl;
    // No display at all: the tool must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The platform variable and both display variables are removed, so the zero exit code asserted
    // below also shows that the tool runs without a display.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    ctl.setProcessEnvironment(env);
    // --verbose makes the tool echo every sentence on stderr, and the replay below depends on that
    // echo.
    ctl.start(kBin + "/tovrin-ctl",
              {"--port", "4", "--ports", dir.path(), "--verbose", "--json", "--wait", "6", "show"});
    ASSERT_TRUE(ctl.waitForFinished(60000)) << "tovrin-ctl hung";
    const QString err = QString::fromLatin1(ctl.readAllStandardError());
    ASSERT_EQ(ctl.exitCode(), 0) << err.toStdString();
    // Output that is empty or not JSON parses to an empty object, which the emptiness assert on
    // diagnostics then reports.
    const QJsonObject out = QJsonDocument::fromJson(ctl.readAllStandardOutput()).object();
    const QJsonObject diagJson = out["diagnostics"].toObject();
    const QJsonObject sentJson = out["sent_data"].toObject();
    ASSERT_FALSE(diagJson.isEmpty());

    // What the tool received once connected: after its last query, before the
    // disconnect it sends when it has printed.
    QStringList lines = err.split('\n');
    int lastQuery = -1, disconnect = -1, sends = 0;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith("--> ")) {
            lastQuery = disconnect;
            disconnect = i;
            ++sends;
        }
    ASSERT_GE(sends, 3);

    // TPageReceived is handed this QMenu. The menu is declared first so that it is destroyed after
    // the page, since locals are destroyed in reverse order.
    QMenu columns;
    TPageDiag diag;
    TPageSent sent;
    TPageReceived received(&columns);
    // Both data pages point at the one diagnostics page whose rows are checked below.
    sent.diag = &diag;
    received.diag = &diag;
    diag.SetValidMMSI(MmsiValidity(out["mmsi"].toString()));  // as the window's ShowMMSI
    sent.StartTxClocks();
    int fed = 0;
    for (int i = lastQuery + 1; i < disconnect; ++i) {
        if (!lines[i].startsWith("<-- ")) continue;
        // mid(4) drops the four-character "<-- " prefix. A carriage return is appended before the
        // sentence reaches a handler, because the lines were split on '\n' only.
        const QString msg = lines[i].mid(4) + '\r';
        ++fed;
        // RouteMessage chooses the handler from the sentence. Any other route is skipped but is
        // still counted in fed.
        switch (RouteMessage(msg, 0)) {
            case Route::TXT: diag.HandleTXT(msg); break;
            case Route::RES: diag.HandleRES(msg); break;
            case Route::GPS: diag.HandleGPS(msg); break;
            case Route::ALR: diag.HandleALR(msg); break;
            case Route::VDM: received.HandleVDM(msg); break;
            case Route::VDO: sent.HandleVDO(msg); break;
            default: break;
        }
    }
    // Requiring more than 20 replayed sentences keeps the comparison from passing on pages that
    // saw almost nothing.
    ASSERT_GT(fed, 20);

    // A missing label yields "(no Label_X)" rather than an empty text. An absent widget therefore
    // appears by name in the mismatch message and can never equal an empty JSON value.
    const auto label = [](const QWidget& page, const char* name) {
        const auto* l = page.findChild<QLabel*>(name);
        return l ? l->text() : QStringLiteral("(no %1)").arg(name);
    };
    // Each pair joins a diagnostics JSON key to the objectName of the label that shows the same
    // verdict on the page.
    const std::pair<const char*, const char*> diagRows[] = {
        {"valid_mmsi", "Label_MMSI"},      {"supply_idle", "Label_V_Idle"},
        {"supply_tx", "Label_V_TX"},       {"forward_power", "Label_ForPwr"},
        {"reverse_power", "Label_RevPwr"}, {"rssi_1", "Label_RSSI1"},
        {"rssi_2", "Label_RSSI2"},         {"transmitter", "Label_Tx"},
        {"receiver", "Label_Rx"},          {"gps_fix", "Label_GPS_Fix"},
        {"satellites", "Label_Satellites"},
    };
    for (const auto& [key, name] : diagRows)
        EXPECT_EQ(diagJson[key].toString(), label(diag, name)) << s.name << ": " << key;
    const std::pair<const char*, const char*> sentRows[] = {
        {"msg18_mmsi", "Label_Msg18_MMSI"},   {"msg18_channel", "Label_Msg18_Chan"},
        {"msg18_lat", "Label_Msg18_Lat"},     {"msg18_lon", "Label_Msg18_Lon"},
        {"msg18_sog", "Label_Msg18_SOG"},     {"msg18_cog", "Label_Msg18_COG"},
        {"msg18_accuracy", "Label_Msg18_PA"}, {"msg24_mmsi", "Label_Msg24_MMSI"},
        {"msg24_channel", "Label_Msg24_Chan"}, {"msg24_name", "Label_Msg24_Name"},
        {"msg24_callsign", "Label_Msg24_CallSign"}, {"msg24_type", "Label_Msg24_Type"},
        {"msg24_vendor", "Label_Msg24_VendID"}, {"msg24_a", "Label_Msg24_DimA"},
        {"msg24_b", "Label_Msg24_DimB"},      {"msg24_c", "Label_Msg24_DimC"},
        {"msg24_d", "Label_Msg24_DimD"},
    };
    for (const auto& [key, name] : sentRows)
        EXPECT_EQ(sentJson[key].toString(), label(sent, name)) << s.name << ": " << key;

    // The lamps in the colours the page paints them.
    const std::pair<const char*, const char*> lamps[] = {
        {"ok", "Shape_LED_OK"},         {"rx", "Shape_LED_RX"},   {"tx", "Shape_LED_TX"},
        {"silent", "Shape_LED_Silent"}, {"warning", "Shape_LED_Warning"},
        {"srm", "Shape_LED_SRM"},       {"error", "Shape_LED_Error"},
        {"vhf_tx", "Shape_LED_VHF_TX"},
    };
    // The JSON names lamp colours as words. "off" maps to the application palette's button colour;
    // the others map to pure yellow, green and red.
    const std::map<QString, QColor> colours = {
        {"off", QApplication::palette().color(QPalette::Button)}, {"yellow", QColor(255, 255, 0)},
        {"green", QColor(0, 255, 0)}, {"red", QColor(255, 0, 0)}};
    const QJsonObject lampJson = diagJson["lamps"].toObject();
    for (const auto& [key, name] : lamps) {
        const QString c = lampJson[key].toString();
        // An unknown colour word stops the test here, before colours.at would throw.
        ASSERT_TRUE(colours.count(c)) << s.name << ": lamp " << key << " is " << c.toStdString();
        EXPECT_EQ(colours.at(c), diag.findChild<TShape*>(name)->brushColor()) << s.name << ": " << key;
    }

    // The alarm list, identifier and text, row by row.
    const auto* errors = diag.findChild<TStringGrid*>("StringGrid_Error");
    const QJsonArray alarms = diagJson["alarms"].toArray();
    // The grid holds one row more than the alarm list, so two alarms mean RowCount 3, with rows 0
    // and 1 carrying them.
    ASSERT_EQ(alarms.size() + 1, errors->RowCount()) << s.name;
    for (int r = 0; r < alarms.size(); ++r) {
        EXPECT_EQ(alarms[r]["id"].toString(), errors->Cell(0, r)) << s.name;
        EXPECT_EQ(alarms[r]["text"].toString(), errors->Cell(1, r)) << s.name;
    }

    // The state itself, and the numbers beside the texts.
    EXPECT_EQ(diagJson["receiver"].toString(), s.receiver) << s.name;
    // These expectations come from the State rather than from the page, so blanks on both sides
    // still fail.
    EXPECT_EQ(diagJson["gps_fix"].toString(), s.gpsFix) << s.name;
    EXPECT_EQ(lampJson["error"].toString(), s.errorLamp) << s.name;
    EXPECT_EQ(diagJson["transmitter"].toString(), s.transmitter) << s.name;
    // The idle supply must be 0x51 × 0.16, that is 81 × 0.16 = 12.96 V, within 1e-9.
    EXPECT_NEAR(diagJson["supply_idle_volts"].toDouble(), 0x51 * 0.16, 1e-9) << s.name;
    // Only a State whose transmitter verdict is "OK" counts as transmitting. In "no MMSI" the
    // verdict is "Standby", and there supply_tx_volts must be null.
    const bool transmits = QLatin1String(s.transmitter) == QLatin1String("OK");
    if (transmits) {
        // 0x50 × 0.16 = 80 × 0.16 = 12.8 V.
        EXPECT_NEAR(diagJson["supply_tx_volts"].toDouble(), 0x50 * 0.16, 1e-9) << s.name;
        EXPECT_EQ(sentJson["msg24_name"].toString().trimmed(), "SEA BREEZE") << s.name;
    } else {
        EXPECT_TRUE(diagJson["supply_tx_volts"].isNull()) << s.name;
    }
    // Only "healthy" sets position, so only there must these four values be JSON doubles; in the
    // other two States they must not be.
    for (const char* key : {"msg18_sog_knots", "msg18_cog_degrees", "msg18_lat_degrees", "msg18_lon_degrees"})
        EXPECT_EQ(sentJson[key].isDouble(), s.position) << s.name << ": " << key;
    if (s.position) {
        // The number beside the text: the label rounds the speed ("6 knots").
        const double knots = sentJson["msg18_sog_knots"].toDouble();
        // std::lround rounds half away from zero, so 6.4 knots must read "6 knots" and 6.5 must
        // read "7 knots".
        EXPECT_EQ(sentJson["msg18_sog"].toString(),
                  QStringLiteral("%1 knots").arg(std::lround(knots))) << s.name;
    }
}

// The three States differ only in their simulator options and expected texts; the fixture and test
// body are the same for all.
INSTANTIATE_TEST_SUITE_P(
    UnitStates, CtlAndPages,
    ::testing::Values(
        // Healthy, hearing many stations.
        State{"healthy", {"--mmsi", "211234560", "--targets", "300"}, "OK", "OK", "off", "OK", true},
        // No MMSI programmed: the error lamp is red and the alarm is listed.
        State{"no MMSI", {"--mmsi", "0", "--targets", "5"}, "OK", "OK", "red", "Standby", false},
        // No GPS fix.
        State{"no fix", {"--mmsi", "211234560", "--no-fix", "--targets", "5"}, "OK", "No Fix.", "off", "OK", false}),
    [](const ::testing::TestParamInfo<State>& i) {
        // gtest accepts only letters, digits and underscores in parameter names, so spaces become
        // underscores and "no MMSI" becomes "no_MMSI".
        QString n = QString::fromLatin1(i.param.name);
        return n.replace(' ', '_').toStdString();
    });

}  // namespace
