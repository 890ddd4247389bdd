// The main window's connection, dispatch and save sequences in virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTabWidget>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <map>

#include "Dialogs.h"
#include "SimPortProvider.h"
#include "Terminal.h"
#include "Tovrin_Main.h"
#include "Transponder.h"
#include "PageControls.h"
#include "UnitBootL.h"
#include "UnitDiag.h"
#include "UnitReceive.h"
#include "UnitReset.h"
#include "fake_link.h"
#include "main_window_fixture.h"
#include "ui_Tovrin_Main.h"

namespace {

using mainwindowtest::kConnectionFailed;
// Box text for a connection whose probe was answered but a later step ran out of sends; the retry,
// request-step and type-reply tests expect it.
const QString kNoResponse = QStringLiteral("No response from Tovrin.\r\nTry to connect again.");

// Replies of a well-behaved unit, by query.
std::optional<std::string> GoodUnit(int, const std::string& body) {
    // Answers only the four queries of the connection sequence and returns nothing for anything
    // else. Replies end in "*00" rather than a computed checksum, and
    // FullConnectionSendsTheSequenceOnTime still reaches "Connected" with them.
    if (body == "PKVX,GET,MMSI") return "$PKVX,RES,MMSI,211234560*00";
    // The '@' padding is dropped on display: this reply becomes call sign "DK4SIM" and ship's name
    // "TOVRIN SIM", and the first and third dimension fields show "006" and "02" exactly as sent.
    if (body == "AIAIQ,SSD") return "$AISSD,DK4SIM@,TOVRIN SIM@@@@@@@@@@,006,004,02,01,0,AI*00";
    // The type field "037" puts the type combo box at index 7 after the connection sequence.
    if (body == "DUAIQ,VSD") return "$AIVSD,037,,,,,,,,*00";
    // The fifth field, "2.31", becomes OwnShip.SWver and later shows in the About box and the
    // update window.
    if (body == "AIAIQ,VER") return "$AIVER,KORVEX,TOVRIN,SN4711,HW2,2.31,*00";
    // The ADC, LED and GPSCONF commands get no reply here, yet the sequence still ends
    // "Connected", so those steps do not wait for an answer.
    return std::nullopt;
}

// Every window test that talks through the scripted FakeLink starts from this fixture.
class MainWindow : public mainwindowtest::MainWindowFixture {
protected:
    // The time is read before the click because the click handler runs at once and may already
    // write. The probe that goes out 200 ms later then shows as 200 when measured against the
    // returned value.
    rt::Millis connect() {
        rt::Millis t0 = vs.now();
        ui().BitBtn_Connect->click();
        return t0;
    }

    FakeLink link;  // outlives the window, which holds its port
};

// With no replies, each port gets three probes 250 ms apart, and moving to the next port costs 350
// ms. That gives 200, 450 and 700 on COM 1, then 1050 on COM 4 and 1900 on COM 7. The failure box
// comes 250 ms after the last probe at 2400, which is 2650.
TEST_F(MainWindow, AutoScanProbesEachPortThreeTimesThenFails) {

    link.ports = {1, 4, 7};
    start(link);
    // Entries follow the ascending order of link.ports, after the automatic-scan entry at index 0.
    EXPECT_EQ(portItems(), (QStringList{"Auto COM port scan", "COM 1", "COM 4", "COM 7"}));
    EXPECT_EQ(ui().ComboBox_Port->currentIndex(), 0);
    EXPECT_TRUE(ui().BitBtn_Connect->isEnabled());
    // Whatever the start-up discovery wrote is dropped, so only the connection's frames are
    // counted.
    link.written.clear();

    rt::Millis t0 = connect();
    EXPECT_FALSE(ui().BitBtn_Connect->isEnabled());
    vs.runFor(1000);
    // By 1000 ms COM 1 has had its probes at 200, 450 and 700 and the scan has moved on to index
    // 2, COM 4.
    EXPECT_EQ(ui().ComboBox_Port->currentIndex(), 2);  // on to COM 4 after three probes
    EXPECT_EQ(ui().Panel_Connect->text(), "Connecting to Tovrin. Wait...");
    vs.runFor(2000);

    std::vector<std::pair<rt::Millis, int>> probes;
    // Probe times are kept relative to the click together with their port, so both the order and
    // the spacing are checked.
    for (const auto& w : link.bodies("PKVX,GET,MMSI")) probes.push_back({w.at - t0, w.port});
    const std::vector<std::pair<rt::Millis, int>> expected = {
        {200, 1}, {450, 1}, {700, 1}, {1050, 4}, {1300, 4}, {1550, 4}, {1900, 7}, {2150, 7}, {2400, 7}};
    EXPECT_EQ(probes, expected);
    // Nine frames means three ports times three probes, and nothing else was sent while no port
    // answered.
    EXPECT_EQ(link.written.size(), 9u);  // nothing but probes

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kConnectionFailed);
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Error);
    EXPECT_EQ(dialogs.shown[0].at - t0, 2650);
    EXPECT_TRUE(ui().BitBtn_Connect->isEnabled());
    EXPECT_FALSE(ui().BitBtn_Disconnect->isEnabled());
    EXPECT_EQ(ui().Panel_Connect->text(), "Disconnected");
    // The last port probed is closed again once the attempt fails.
    EXPECT_FALSE(link.isOpen(7));
}

// Choosing COM 4 (index 2) by hand turns the scan off: three probes, all on port 4, then the same
// failure box.
TEST_F(MainWindow, ManualPortIsTheOnlyOneProbed) {

    link.ports = {1, 4, 7};
    start(link);
    link.written.clear();
    ui().ComboBox_Port->setCurrentIndex(2);
    connect();
    vs.runFor(3000);
    auto probes = link.bodies("PKVX,GET,MMSI");
    ASSERT_EQ(probes.size(), 3u);
    for (const auto& p : probes) EXPECT_EQ(p.port, 4);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kConnectionFailed);
}

// COM 1 is refused when it is opened for the attempt. The attempt fails at 200 ms, when the first
// probe would be due, and the automatic scan does not go on to COM 4: no frame at all is written.
TEST_F(MainWindow, PortThatCannotBeOpenedEndsTheAttemptAtOnce) {

    link.ports = {1, 4};
    start(link);
    // The refusal is set only after start(), so the discovery still lists COM 1 and the attempt is
    // the first to meet it.
    link.refuse = {1};  // taken by another program after the discovery
    rt::Millis t0 = connect();
    vs.runFor(3000);
    EXPECT_TRUE(link.written.empty());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].at - t0, 200);
    EXPECT_EQ(dialogs.shown[0].text, kConnectionFailed);
}

// An empty link.ports set means discovery finds nothing.
TEST_F(MainWindow, NoPortAtAllShowsOneBoxAndKeepsConnectDisabled) {

    start(link);
    // Five seconds pass so that a repeated box would be seen; exactly one must appear.
    vs.runFor(5000);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "No COM port available!");
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    EXPECT_EQ(ui().ComboBox_Port->count(), 0);
    EXPECT_EQ(ui().ComboBox_Port->placeholderText(), "No COM ports available");
    EXPECT_FALSE(ui().BitBtn_Connect->isEnabled());
}

// Each step goes out 200 ms after the previous reply, and replies arrive link.replyDelay (20 ms)
// after each write. So the probe at 200 is answered at 220 and the static query goes out at 420.
// The voyage query follows 400 ms after that one, and ADC and LED go out together at 1480. GPSCONF
// follows 200 ms later, since ADC and LED get no reply.
TEST_F(MainWindow, FullConnectionSendsTheSequenceOnTime) {

    link.ports = {1};
    link.responder = GoodUnit;
    start(link);
    link.written.clear();
    rt::Millis t0 = connect();
    // 1900 ms covers the last frame at 1680 with room to spare.
    vs.runFor(1900);

    std::vector<std::pair<rt::Millis, std::string>> wire;
    for (const auto& w : link.written) wire.push_back({w.at - t0, w.body});
    const std::vector<std::pair<rt::Millis, std::string>> expected = {
        {200, "PKVX,GET,MMSI"},     {420, "AIAIQ,SSD"},        {820, "DUAIQ,VSD"},
        {1040, "PKVX,GET,MMSI"},    {1260, "AIAIQ,VER"},       {1480, "PKVX,DEBUG,ADC,1"},
        {1480, "PKVX,DEBUG,LED,1"}, {1680, "PKVX,SET,GPSCONF,2,1,3"}};
    EXPECT_EQ(wire, expected);

    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(ui().Panel_Connect->text(), "Connected");
    EXPECT_TRUE(ui().Panel_Connect->styleSheet().contains("#00FF00"));
    EXPECT_FALSE(ui().BitBtn_Connect->isEnabled());
    EXPECT_TRUE(ui().BitBtn_Disconnect->isEnabled());
    EXPECT_TRUE(ui().BitBtn_Save->isEnabled());
    EXPECT_TRUE(ui().Shape_Reset->isEnabled());
    EXPECT_TRUE(ui().Update1->isEnabled());
    // ScanJob 0 with ScanState 2 is the state later tests wait for with runUntil to know the
    // connection sequence has ended.
    EXPECT_EQ(FormMain->ScanJob, 0);
    EXPECT_EQ(FormMain->ScanState, 2);
    EXPECT_EQ(ui().Edit_CallSign->text(), "DK4SIM");
    EXPECT_EQ(ui().Edit_ShipsName->text(), "TOVRIN SIM");
    EXPECT_EQ(ui().Edit_A->text(), "006");
    EXPECT_EQ(ui().Edit_C->text(), "02");
    EXPECT_EQ(ui().Edit_MMSI->text(), "211234560");
    // Index 7 comes from the "037" in GoodUnit's voyage reply.
    EXPECT_EQ(ui().ComboBox_Type->currentIndex(), 7);
    EXPECT_EQ(OwnShip.SWver, "2.31");
}

// Steps 4 and 5 inherit what step 3 left of its retries.
class RetryInheritance : public MainWindow, public ::testing::WithParamInterface<std::pair<int, int>> {};

// Each parameter pair sums to four: the voyage query and the MMSI query after it share four sends.
// For {2, 2} the first voyage query is ignored and the second answered. That leaves two sends,
// both unanswered, for the MMSI step before the no-response box.
TEST_P(RetryInheritance, MmsiStepSendsOnlyWhatVoyageStepLeft) {
    const auto [vsdSends, mmsiSends] = GetParam();

    link.ports = {1};
    int vsdQueries = 0, mmsiQueries = 0;
    link.responder = [&](int port, const std::string& body) -> std::optional<std::string> {
        // The count is raised before the comparison, so vsdSends == 1 answers the very first query
        // and vsdSends == 3 ignores two.
        if (body == "DUAIQ,VSD" && ++vsdQueries < vsdSends) return std::nullopt;
        // The first MMSI query is the connection probe and must be answered for the sequence to
        // begin; every later one is ignored.
        if (body == "PKVX,GET,MMSI" && ++mmsiQueries > 1) return std::nullopt;  // only the probe
        return GoodUnit(port, body);
    };
    start(link);
    connect();
    vs.runFor(10000);
    EXPECT_EQ(static_cast<int>(link.bodies("DUAIQ,VSD").size()), vsdSends);
    // The probe is subtracted so that only the MMSI step's own sends are compared.
    EXPECT_EQ(static_cast<int>(link.bodies("PKVX,GET,MMSI").size()) - 1, mmsiSends);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kNoResponse);
}

INSTANTIATE_TEST_SUITE_P(Sends, RetryInheritance,
                         ::testing::Values(std::pair{1, 3}, std::pair{2, 2}, std::pair{3, 1}));

// An unanswered static-data query is sent three times, 1000 ms apart: at 420, 1420 and 2420. The
// box follows 1000 ms after the last, at 3420. The probe succeeded, so the panel stays "Connected"
// and ScanState stays 4.
TEST_F(MainWindow, RequestStepErrorLeavesConnectedAndStillWaiting) {

    link.ports = {1};
    link.responder = [](int port, const std::string& body) -> std::optional<std::string> {
        if (body == "AIAIQ,SSD") return std::nullopt;
        return GoodUnit(port, body);
    };
    start(link);
    rt::Millis t0 = connect();
    vs.runFor(4000);
    auto ssd = link.bodies("AIAIQ,SSD");
    ASSERT_EQ(ssd.size(), 3u);
    EXPECT_EQ(ssd[1].at - ssd[0].at, 1000);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kNoResponse);
    EXPECT_EQ(dialogs.shown[0].at - t0, 3420);
    EXPECT_EQ(ui().Panel_Connect->text(), "Connected");
    EXPECT_EQ(FormMain->ScanJob, 0);
    EXPECT_EQ(FormMain->ScanState, 4);
    // A late reply is still taken, but nothing moves on.
    link.inject(1, "$AISSD,AB1@@@@,LATE@@@@@@@@@@@@@@@@,010,020,03,04,0,AI*00");
    vs.runFor(500);
    EXPECT_EQ(ui().Edit_ShipsName->text(), "LATE");
    EXPECT_EQ(FormMain->ScanJob, 0);
    // No voyage query follows the late reply, so a reply after the box does not restart the
    // sequence.
    EXPECT_EQ(link.bodies("DUAIQ,VSD").size(), 0u);
}

// Disconnect writes one GPSCONF frame, with 1 where the connection sent 3. It then spends 200 ms
// of virtual time inside the click before closing the port. The vessel fields are emptied, but the
// type selection is kept.
TEST_F(MainWindow, DisconnectWithPortOpenAndClosed) {

    link.ports = {1};
    link.responder = GoodUnit;
    start(link);
    connect();
    vs.runFor(1900);
    link.written.clear();
    rt::Millis t0 = vs.now();
    ui().BitBtn_Disconnect->click();
    ASSERT_EQ(link.written.size(), 1u);
    EXPECT_EQ(link.written[0].body, "PKVX,SET,GPSCONF,2,1,1");
    EXPECT_EQ(vs.now() - t0, 200);  // the pause before the port closes
    EXPECT_FALSE(link.isOpen(1));
    EXPECT_EQ(ui().Panel_Connect->text(), "Disconnected");
    EXPECT_TRUE(ui().Edit_ShipsName->text().isEmpty());
    EXPECT_TRUE(ui().Edit_MMSI->text().isEmpty());
    EXPECT_TRUE(ui().BitBtn_Connect->isEnabled());
    EXPECT_FALSE(ui().BitBtn_Save->isEnabled());
    EXPECT_FALSE(ui().Shape_Reset->isEnabled());
    EXPECT_EQ(ui().ComboBox_Type->currentIndex(), 7);  // the type selection stays

    // The handler is called directly on an already closed port. Nothing is written and no virtual
    // time passes: the 200 ms pause belongs to the open-port path only.
    FormMain->BitBtn_DisconnectClick();
    EXPECT_EQ(link.written.size(), 1u);
    EXPECT_EQ(vs.now() - t0, 200);
}

// The last reply comes at 1280. After 1000 ms of silence, at 2280, the watchdog reopens the port,
// which the extra 600 ms covers. Once reopens are refused, it keeps trying without a box, showing
// "Reconnecting…". The shut-down box and the hidden window come only after about ten seconds of
// failed tries.
TEST_F(MainWindow, WatchdogReopensThePortOrEndsTheProgram) {

    link.ports = {1};
    link.responder = GoodUnit;
    start(link);
    connect();
    vs.runFor(1900);  // last reply at 1280 after the click
    // opens counts successful opens only, so a reopen shows as one more here.
    const int opensBefore = link.opens[1];
    vs.runFor(600);   // 1000 ms of silence
    EXPECT_EQ(link.opens[1], opensBefore + 1);
    EXPECT_TRUE(link.isOpen(1));
    EXPECT_EQ(FormMain->ScanJob, 0);  // the sequence is not repeated
    EXPECT_EQ(ui().Panel_Connect->text(), "Connected");

    link.inject(1, "$GPRMC,,V,,,,,,,,,,N*53");  // re-arms the watchdog
    // From now on the port still exists but cannot be opened, so every reopen attempt fails.
    link.refuse = {1};
    vs.runFor(1500);
    EXPECT_TRUE(dialogs.shown.empty());  // still trying to reopen
    EXPECT_EQ(ui().Panel_Connect->text(), QStringLiteral("Reconnecting\u2026"));
    vs.runFor(10000);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "COM-Port is shut down.\r\nPlease restart Tovrin Setup Software.");
    EXPECT_FALSE(FormMain->isVisible());
}

// The probe gets a GPRMC line instead of an MMSI reply. The lines keep the watchdog from firing
// during the attempt, but the attempt still fails.
TEST_F(MainWindow, FailedAttemptLeavesThePortClosed) {
    link.ports = {1};
    // Traffic but no probe answer: every line re-arms the watchdog.
    link.responder = [](int, const std::string& body) -> std::optional<std::string> {
        if (body == "PKVX,GET,MMSI") return "$GPRMC,,V,,,,,,,,,,N*53";
        return std::nullopt;
    };
    start(link);
    // Index 1 picks COM 1 by hand, so only that port is tried.
    ui().ComboBox_Port->setCurrentIndex(1);
    connect();
    ASSERT_TRUE(vs.runUntil([&] { return !dialogs.shown.empty(); }, 5000));
    EXPECT_EQ(dialogs.shown[0].text, kConnectionFailed);
    // Opens counted at the moment of failure. Five more seconds must add none, so no watchdog
    // reopens a port the failed attempt closed.
    const int opens = link.opens[1];
    vs.runFor(5000);
    EXPECT_FALSE(link.isOpen(1));
    EXPECT_EQ(link.opens[1], opens);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(ui().Panel_Connect->text(), "Disconnected");
}

// Disconnect at any moment of the connection sequence ends it: nothing more is
// sent or reopened and no failure box follows.
class DisconnectDuringConnection : public MainWindow, public ::testing::WithParamInterface<int> {};

// The unanswered first probe delays the whole sequence by one probe interval, 250 ms, compared
// with FullConnectionSendsTheSequenceOnTime. That is what places each listed moment in the step
// named beside it. The voyage query is never answered, so the sequence would otherwise keep
// retrying.
TEST_P(DisconnectDuringConnection, StopsTheSteps) {
    link.ports = {1};
    int probes = 0;
    link.responder = [&](int port, const std::string& body) -> std::optional<std::string> {
        if (body == "PKVX,GET,MMSI" && ++probes == 1) return std::nullopt;  // the first probe goes unheard
        if (body == "DUAIQ,VSD") return std::nullopt;                         // step 3 keeps retrying
        return GoodUnit(port, body);
    };
    start(link);
    connect();
    vs.runFor(GetParam());
    FormMain->BitBtn_DisconnectClick();  // the button, the update window or the window's close
    // The frame count and open count right after the disconnect are the baseline; six seconds
    // later neither may have grown.
    const std::size_t sent = link.written.size();
    const int opens = link.opens[1];
    vs.runFor(6000);
    EXPECT_EQ(link.written.size(), sent);
    EXPECT_EQ(link.opens[1], opens);
    EXPECT_FALSE(link.isOpen(1));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(FormMain->ScanJob, 0);
    EXPECT_EQ(ui().Panel_Connect->text(), "Disconnected");
    EXPECT_TRUE(ui().BitBtn_Connect->isEnabled());
}

// 300: probing; 700: static data; 1500: voyage data, retrying.
INSTANTIATE_TEST_SUITE_P(Moments, DisconnectDuringConnection, ::testing::Values(300, 700, 1500));

// A port that hangs up (the unit's USB lead pulled) takes the watchdog's path at
// once, whether the watchdog is armed or not: reopen, then keep trying for 10 s
// with "Reconnecting…" showing; only then the box, and the program ends.
struct LostCase {
    const char* what;
    rt::Millis pauseAt;    // the unit falls silent for good (-1: never)
    rt::Millis vanishAt;   // the port hangs up
    rt::Millis vanishFor;  // and is back after this long (0: never)
};
// gtest prints the case's label instead of the struct's bytes in test names and failure messages.
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.what; }

// A simulated transponder stands in for FakeLink here, because the cases need faults in timing:
// pauses and a port that vanishes and returns.
class LostPort : public MainWindow, public ::testing::WithParamInterface<LostCase> {
protected:
    sim::SimPortProvider ports;
};

// The test waits for the connection sequence to end and runs to one millisecond before the
// hang-up. It then types into two fields and lets the hang-up and the 200 ms pause pass. After
// that it checks the reconnect within ten seconds, or the box. For vanishAt 4000 the run stops at
// 3999.
TEST_P(LostPort, ReconnectsWithinTenSecondsOrEndsTheProgram) {
    const LostCase& c = GetParam();
    sim::TransponderOptions o;
    o.alarms = false;
    o.faults.pauseAt = c.pauseAt;
    o.faults.vanishAt = c.vanishAt;
    o.faults.vanishFor = c.vanishFor;
    ports.addTransponder(1, o);
    start(ports);
    connect();
    ASSERT_TRUE(vs.runUntil([&] { return FormMain->ScanJob == 0 && FormMain->ScanState == 2; }, 5000));
    vs.runFor(c.vanishAt - vs.now() - 1);
    // Successful opens before the hang-up; when the port never returns, this count must not
    // change.
    const int opens = ports.opens(1);
    ASSERT_TRUE(ports.isOpen(1));
    ASSERT_TRUE(dialogs.shown.empty());
    // What the user is typing must survive a reconnect.
    ui().Edit_ShipsName->setText("HALF TYPED");
    ui().Edit_CallSign->setText("DK9");

    // Of the listed cases, 300 ms, 1 s and 3 s come back in time. Zero means never, and 15 s is
    // past the ten-second limit.
    const bool comesBack = c.vanishFor > 0 && c.vanishFor < 10000;
    vs.runFor(250);  // the hang-up and the 200 ms pause before the reopen
    // A port away for only 300 ms may already be back within these 250 ms, so the "Reconnecting…"
    // checks are skipped for that case.
    if (c.vanishFor != 300) {
        EXPECT_EQ(ui().Panel_Connect->text(), QStringLiteral("Reconnecting\u2026"));
        EXPECT_FALSE(ui().Panel_Connect->styleSheet().contains("#00FF00"));
        EXPECT_FALSE(ui().BitBtn_Save->isEnabled());
        EXPECT_TRUE(dialogs.shown.empty());
    }
    if (comesBack) {
        ASSERT_TRUE(vs.runUntil([&] { return ports.isOpen(1); }, c.vanishFor + 1000));
        // The port reappears at vanishAt + vanishFor, and a reopen is tried every 500 ms. For 4000
        // + 3000 the open must therefore happen by 7501.
        EXPECT_LE(vs.now(), c.vanishAt + c.vanishFor + 500 + 1);  // a try every 500 ms
        vs.runFor(3000);
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_TRUE(FormMain->isVisible());
        EXPECT_EQ(ui().Panel_Connect->text(), "Connected");
        EXPECT_TRUE(ui().Panel_Connect->styleSheet().contains("#00FF00"));
        EXPECT_TRUE(ui().BitBtn_Save->isEnabled());
        EXPECT_EQ(ui().Edit_ShipsName->text(), "HALF TYPED");
        EXPECT_EQ(ui().Edit_CallSign->text(), "DK9");
        EXPECT_EQ(FormMain->ScanJob, 0);  // the connection sequence is not repeated
        return;
    }
    ASSERT_TRUE(vs.runUntil([&] { return !dialogs.shown.empty(); }, 11000));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "COM-Port is shut down.\r\nPlease restart Tovrin Setup Software.\r\n\r\nsim:COM1: "
              "not present.");
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
    // The box comes after the 200 ms pause and ten seconds of tries. For vanishAt 4000 that puts
    // it between 14200 and 14700, the extra 500 ms being one try's interval.
    EXPECT_GE(dialogs.shown[0].at, c.vanishAt + 200 + 10000);
    EXPECT_LE(dialogs.shown[0].at, c.vanishAt + 200 + 10500);
    EXPECT_EQ(ports.opens(1), opens);  // no reopen succeeded
    EXPECT_FALSE(FormMain->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, LostPort,
    ::testing::Values(LostCase{"while traffic runs, for good", -1, 4000, 0},
                      LostCase{"after the watchdog reopened a silent port", 3000, 6000, 0},
                      LostCase{"back after 300 ms", -1, 4000, 300},
                      LostCase{"back after a second", 3000, 6000, 1000},
                      LostCase{"back after 3 s", -1, 4000, 3000},
                      LostCase{"back after 15 s, too late", -1, 4000, 15000}));

// state is the wait state passed to RouteMessage, and route is the route expected for msg in that
// state.
struct RouteCase {
    unsigned char state;
    const char* msg;
    Route route;
};

// The carriage return is trimmed so the message prints cleanly in the parameter's name.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << "state " << int(c.state) << ' ' << QString::fromLatin1(c.msg).trimmed().toStdString();
}

// RouteMessage is a free function, so these cases need no window and use a plain parameterised
// test.
class Dispatch : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Dispatch, RoutesByFirstCharactersAndWaitState) {
    EXPECT_EQ(RouteMessage(QString::fromLatin1(GetParam().msg), GetParam().state), GetParam().route);
}

// The table pins these down: "$GPGGA" goes to StaticReply in state 4 but to GPS in states 0, 2 and
// 3. "!AIVDM" goes to StaticReply in state 1 and to VDM in state 4. "$PKVX,RES" goes to RES in
// states 0 and 2 and to StaticReply in state 5. "$GPALR" is routed by its talker, to GPS. Lower
// case, a truncated "!AIVD", a '#' start, "$G" and the empty string all give None.
INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        RouteCase{4, "$GPGGA,1\r", Route::StaticReply}, RouteCase{0, "$GPGGA,1\r", Route::GPS},
        RouteCase{2, "$GPGGA,1\r", Route::GPS}, RouteCase{3, "$GPGGA,1\r", Route::GPS},
        RouteCase{1, "$PKVX,RES,MMSI,1\r", Route::StaticReply},
        RouteCase{7, "$AIVER,1\r", Route::StaticReply},
        RouteCase{4, "!AIVDM,1,1,,B,x,0*00\r", Route::VDM},
        RouteCase{1, "!AIVDM,1,1,,B,x,0*00\r", Route::StaticReply},
        RouteCase{0, "!AIVDO,1,1,,B,x,0*00\r", Route::VDO},
        RouteCase{0, "$AIALR,1\r", Route::ALR}, RouteCase{0, "$GPALR,1\r", Route::GPS},
        RouteCase{0, "$PKVX,RES,LED,01\r", Route::RES}, RouteCase{2, "$PKVX,RES,ADC,01\r", Route::RES},
        RouteCase{5, "$PKVX,RES,LED,01\r", Route::StaticReply},
        RouteCase{0, "$AITXT,1\r", Route::TXT}, RouteCase{0, "$aitxt,1\r", Route::None},
        RouteCase{0, "!AIVD\r", Route::None}, RouteCase{0, "#AIVDM,\r", Route::None},
        RouteCase{0, "$G\r", Route::None}, RouteCase{0, "", Route::None}));

// Five lines that are no sentence arrive 900 ms apart, always under the 1000 ms watchdog limit, so
// the port is never reopened.
TEST_F(MainWindow, AnyLineShowsInMemo1AndRestartsTheWatchdog) {

    link.ports = {1};
    link.responder = GoodUnit;
    start(link);
    connect();
    vs.runFor(1900);
    const int opens = link.opens[1];
    for (int i = 0; i < 5; ++i) {
        link.inject(1, "#not a sentence");
        vs.runFor(900);
    }
    EXPECT_EQ(link.opens[1], opens);  // never 1000 ms of silence
    // After five injections Memo1's whole text is a single copy of the line, not five.
    EXPECT_EQ(FormMain->findChild<QPlainTextEdit*>("Memo1")->toPlainText().trimmed(), "#not a sentence");
}

// ---- saving, against the simulated unit ----

class Save : public MainWindow {
protected:
    // The unit starts with traffic and without alarms. After the connection sequence ends, its
    // received log is cleared, so each test sees only what the save itself sends.
    void connectTo(sim::TransponderOptions options) {
        options.traffic = true;
        options.alarms = false;
        unit = &ports.addTransponder(1, options);
        start(ports);
        connect();
        ASSERT_TRUE(vs.runUntil([&] { return FormMain->ScanJob == 0 && FormMain->ScanState == 2; }, 5000));
        ASSERT_TRUE(dialogs.shown.empty());
        unit->clearReceived();
    }
    // dims must hold at least four entries; they go to A, B, C and D in that order.
    void fill(const QString& mmsi, const QString& name, const QString& call, QStringList dims) {
        ui().Edit_MMSI->setText(mmsi);
        ui().Edit_ShipsName->setText(name);
        ui().Edit_CallSign->setText(call);
        QLineEdit* edits[] = {ui().Edit_A, ui().Edit_B, ui().Edit_C, ui().Edit_D};
        for (int i = 0; i < 4; ++i) edits[i]->setText(dims[i]);
    }
    sim::SimPortProvider ports;
    // Points at the transponder owned by ports; it is set in connectTo and stays null until then.
    sim::Transponder* unit = nullptr;
};

struct ValidationCase {
    const char* mmsi;
    QStringList dims;
    // The exact text of the Information box expected for this input.
    const char* box;
};

// The cases are a non-digit MMSI, zero, a negative number, A = 512, C = 64 and an empty B. Each
// must raise exactly one Information box, and neither PKVX,SET nor AISSD may reach the unit.
TEST_F(Save, ValidationBoxesStopBeforeAnythingIsSent) {
    connectTo({});
    const ValidationCase cases[] = {
        {"21123A560", {"1", "2", "3", "4"}, "MMSI must be a number!"},
        {"0", {"1", "2", "3", "4"}, "MMSI must be greater then \"0\" and less than \"999999999\"!"},
        {"-5", {"1", "2", "3", "4"}, "MMSI must be greater then \"0\" and less than \"999999999\"!"},
        {"211234560", {"512", "2", "3", "4"}, "Dimension must be in the right range!"},
        {"211234560", {"1", "2", "64", "4"}, "Dimension must be in the right range!"},
        {"211234560", {"1", "", "3", "4"}, "Dimension must be a number!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        dialogs.shown.clear();
        // Name and call sign are valid throughout, so only the MMSI or the dimensions can cause
        // the box.
        fill(c.mmsi, "x", "y", c.dims);
        ui().BitBtn_Save->click();
        vs.runFor(2000);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, c.box);
        EXPECT_EQ(dialogs.shown[0].caption, "Information");
        EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Information);
        EXPECT_TRUE(unit->receivedMatching("PKVX,SET").empty());
        EXPECT_TRUE(unit->receivedMatching("AISSD").empty());
    }
}

// The name is upper-cased as soon as the button is pressed, before any virtual time passes. After
// the save, the fields show what the unit read back: dimension A as "012" and D as "02", in the
// widths of the static-data reply.
TEST_F(Save, SuccessfulSaveWritesAndShowsWhatTheUnitReadBack) {
    connectTo({});
    fill("999999999", "sea breeze", "oz1ab", {"12", "8", "3", "2"});
    ui().ComboBox_Type->setCurrentIndex(13);  // 52 = Tugs
    // dialogs.answers feeds the first question box: it answers Yes to the question about the MMSI
    // starting with 9.
    dialogs.answers = {rt::Answer::Yes};  // no country code starts with 9: asked first
    ui().BitBtn_Save->click();
    EXPECT_EQ(ui().Edit_ShipsName->text(), "SEA BREEZE");
    // Two boxes: the MMSI question and then the success message.
    ASSERT_TRUE(vs.runUntil([&] { return dialogs.shown.size() == 2; }, 10000));
    EXPECT_EQ(dialogs.shown[0].buttons, rt::Buttons::YesNo);
    EXPECT_EQ(dialogs.shown[1].text, "Programming was successful.");

    ASSERT_EQ(unit->receivedMatching("PKVX,SET,MMSI,").size(), 1u);
    // The frame carries the nine digits as typed with its real checksum, unlike GoodUnit's "*00".
    EXPECT_EQ(unit->receivedMatching("PKVX,SET,MMSI,")[0].text, "$PKVX,SET,MMSI,999999999*58");
    EXPECT_EQ(unit->config().mmsi, 999999999u);
    EXPECT_EQ(unit->config().callSign, "OZ1AB");
    EXPECT_EQ(unit->config().shipType, 52);
    EXPECT_EQ(unit->config().a, 12);
    ASSERT_EQ(unit->receivedMatching("AIVSD,").size(), 1u);
    EXPECT_EQ(unit->receivedMatching("AIVSD,")[0].text.substr(0, 17), "$AIVSD,52,,,,,,,,");
    EXPECT_EQ(ui().Edit_A->text(), "012");
    EXPECT_EQ(ui().Edit_D->text(), "02");
    EXPECT_EQ(ui().Edit_CallSign->text(), "OZ1AB");
    EXPECT_EQ(ui().ComboBox_Type->currentIndex(), 13);
}

// A number the save checks accept but that cannot be a ship's MMSI is asked
// about first, in its nine-digit form with the reasons; No sends nothing and
// keeps the typing, Yes programs it as before.
TEST_F(Save, UnlikelyMmsiIsProgrammedOnlyAfterYes) {
    // Each doubtful number is shown padded to nine digits: "123" becomes "000000123". One reason
    // line is added for a digit count other than nine and one for a first digit outside 2 to 7, so
    // "81234567" gets both. Answering No sends nothing, keeps the typed text and leaves the unit's
    // MMSI at 211234560.
    connectTo({});
    const struct {
        const char* typed;
        const char* doubts;  // empty: no question
    } cases[] = {
        {"123", "000000123, which does not look like a ship's MMSI:\r\n- it has 3 digits, not "
                "9\r\n- its first digit is 0, not 2 to 7\r\n"},
        {"81234567", "081234567, which does not look like a ship's MMSI:\r\n- it has 8 digits, "
                     "not 9\r\n- its first digit is 0, not 2 to 7\r\n"},
        {"812345678", "812345678, which does not look like a ship's MMSI:\r\n- its first digit is "
                      "8, not 2 to 7\r\n"},
        {"112345678", "112345678, which does not look like a ship's MMSI:\r\n- its first digit is "
                      "1, not 2 to 7\r\n"},
        {"012345678", "012345678, which does not look like a ship's MMSI:\r\n- its first digit is "
                      "0, not 2 to 7\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        dialogs.shown.clear();
        // The unit's log is cleared per case so that received().empty() checks this case alone.
        unit->clearReceived();
        fill(c.typed, "sea breeze", "oz1ab", {"1", "2", "3", "4"});
        dialogs.answers = {rt::Answer::No};
        ui().BitBtn_Save->click();
        vs.runFor(3000);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        const auto& box = dialogs.shown[0];
        EXPECT_EQ(box.text, "The MMSI would be programmed as " + QString(c.doubts) +
                                "A Tovrin may take its MMSI only once.\r\nProgram it anyway?");
        EXPECT_EQ(box.buttons, rt::Buttons::YesNo);
        EXPECT_EQ(box.icon, rt::Icon::Warning);
        EXPECT_TRUE(unit->received().empty());
        EXPECT_EQ(ui().Edit_MMSI->text(), c.typed);
        EXPECT_EQ(unit->config().mmsi, 211234560u);
    }

    // A plausible number is not asked about.
    dialogs.shown.clear();
    // 244123456 has nine digits and starts with 2, so no question comes first and the first box is
    // the success message.
    fill("244123456", "SEA BREEZE", "OZ1AB", {"1", "2", "3", "4"});
    ui().BitBtn_Save->click();
    ASSERT_TRUE(vs.runUntil([&] { return !dialogs.shown.empty(); }, 10000));
    EXPECT_EQ(dialogs.shown[0].text, "Programming was successful.");

    // Yes: programmed and read back in the nine-digit form.
    dialogs.shown.clear();
    // This time the question is answered Yes.
    dialogs.answers = {rt::Answer::Yes};
    fill("123", "SEA BREEZE", "OZ1AB", {"1", "2", "3", "4"});
    ui().BitBtn_Save->click();
    ASSERT_TRUE(vs.runUntil([&] { return dialogs.shown.size() == 2; }, 10000));
    EXPECT_EQ(dialogs.shown[1].text, "Programming was successful.");
    EXPECT_EQ(unit->config().mmsi, 123u);
    // The field shows the read-back nine-digit form, not the "123" that was typed.
    EXPECT_EQ(ui().Edit_MMSI->text(), "000000123");

    // Saving again what the unit already holds changes nothing and is not asked about.
    dialogs.shown.clear();
    ui().BitBtn_Save->click();
    ASSERT_TRUE(vs.runUntil([&] { return !dialogs.shown.empty(); }, 10000));
    EXPECT_EQ(dialogs.shown[0].text, "Programming was successful.");
}

// Each name or call sign holds one character that cannot be sent, and the box names it. Quoted
// characters include ',', 'ö', '$', '!' and '@', while a tab is given as U+0009. Only the start of
// the box text is compared, so more may follow.
TEST_F(Save, CharacterThatCannotBeSentIsNamedAndNothingIsSent) {
    connectTo({});
    const struct {
        const char* name;
        const char* call;
        const char* box;
    } cases[] = {
        {"AB,CD*EF", "OZ1AB", "The character \",\" cannot be sent in the Ship's Name."},
        {"m\u00f6we", "OZ1AB", "The character \"\u00f6\" cannot be sent in the Ship's Name."},
        {"Sea Bird", "oz$1", "The character \"$\" cannot be sent in the Call Sign."},
        {"TAB\tHERE", "OZ1AB", "The character U+0009 cannot be sent in the Ship's Name."},
        {"SEA", "OZ!", "The character \"!\" cannot be sent in the Call Sign."},
        {"SEA@BIRD", "OZ1AB", "The character \"@\" cannot be sent in the Ship's Name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        dialogs.shown.clear();
        // fromUtf8 keeps 'ö' as one character rather than two Latin-1 bytes.
        fill("211234560", QString::fromUtf8(c.name), QString::fromUtf8(c.call), {"1", "2", "3", "4"});
        ui().BitBtn_Save->click();
        vs.runFor(3000);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_TRUE(dialogs.shown[0].text.startsWith(QString::fromUtf8(c.box))) << dialogs.shown[0].text.toStdString();
        EXPECT_EQ(dialogs.shown[0].caption, "Information");
        EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Information);
        EXPECT_TRUE(unit->receivedMatching("PKVX,SET").empty());
        EXPECT_TRUE(unit->receivedMatching("AISSD").empty());
        // What the user typed stays, lower case included.
        EXPECT_EQ(ui().Edit_ShipsName->text(), QString::fromUtf8(c.name));
        EXPECT_EQ(ui().Edit_CallSign->text(), QString::fromUtf8(c.call));
    }
}

// "harbour", given without a suffix, is written as "harbour.csv". The file holds a header, one
// line per received station and an empty piece after the final newline, hence stations + 2. A path
// inside a folder that does not exist gives an Error box instead.
TEST_F(Save, ReceivedListExportsToCsvAndAFailedWriteSaysSo) {
    connectTo({});
    // Five seconds of simulated traffic are needed before the list has any stations to export.
    vs.runFor(5000);  // the simulated unit's traffic fills the list
    const int stations = int(FormMain->PageReceived->Targets.size());
    ASSERT_GT(stations, 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // dialogs.files answers the next file dialog with this path.
    dialogs.files = {dir.filePath("harbour")};
    FormMain->findChild<QAction*>("MenuItem_ExportRx")->trigger();
    QFile csv(dir.filePath("harbour.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    EXPECT_TRUE(lines[0].startsWith("MMSI,Class,Ship Name"));
    EXPECT_EQ(lines.size(), stations + 2);  // header, stations, the empty end
    EXPECT_TRUE(dialogs.shown.empty());

    dialogs.files = {dir.filePath("no/such/folder/list.csv")};
    FormMain->findChild<QAction*>("MenuItem_ExportRx")->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.startsWith("The received list cannot be exported."));
    EXPECT_EQ(dialogs.shown[0].caption, "Error");
}

// The menu order is checked as shown, separators as "-". Saving writes upper-cased name and call
// sign to "nordlicht.json" but leaves the fields as typed, and OwnShip stays empty. Loading fills
// every field, including type index 13 from type 52, and sends nothing. After a disconnect,
// loading is disabled.
TEST_F(Save, VesselDataGoesToAFileAndComesBackIntoTheFieldsWithoutSending) {
    connectTo({});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The File menu as the user sees it.
    QStringList menu;
    for (QAction* a : ui().MenuItem_File->actions()) menu << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(menu, (QStringList{"Update", "-", "Load vessel data…", "Save vessel data…",
                                 "Export received list…", "-", "Exit"}));
    EXPECT_TRUE(ui().MenuItem_LoadVessel->isEnabled());

    fill("244123456", "nordlicht", "pd12", {"12", "4", "3", "2"});
    ui().ComboBox_Type->setCurrentIndex(13);  // 52 = Tugs
    dialogs.files = {dir.filePath("nordlicht")};
    ui().MenuItem_SaveVessel->trigger();
    QFile saved(dir.filePath("nordlicht.json"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(saved.readAll()).object();
    EXPECT_EQ(o["mmsi"].toInt(), 244123456);
    EXPECT_EQ(o["name"].toString(), "NORDLICHT");
    EXPECT_EQ(o["callsign"].toString(), "PD12");
    EXPECT_EQ(o["type"].toInt(), 52);
    EXPECT_EQ(o["dims"].toObject(), (QJsonObject{{"A", 12}, {"B", 4}, {"C", 3}, {"D", 2}}));
    EXPECT_EQ(ui().Edit_ShipsName->text(), "nordlicht");  // the fields stay as typed
    // TearDown resets OwnShip after each test, so 0 here means the file save did not touch it.
    EXPECT_EQ(OwnShip.MMSI, 0);                            // only saving to the unit fills it

    // Every field is given a different value so that the load below must replace each one.
    fill("1", "x", "y", {"0", "0", "0", "0"});
    ui().ComboBox_Type->setCurrentIndex(0);
    dialogs.files = {saved.fileName()};
    ui().MenuItem_LoadVessel->trigger();
    vs.runFor(2000);
    EXPECT_EQ(ui().Edit_MMSI->text(), "244123456");
    EXPECT_EQ(ui().Edit_ShipsName->text(), "NORDLICHT");
    EXPECT_EQ(ui().Edit_CallSign->text(), "PD12");
    EXPECT_EQ(ui().ComboBox_Type->currentIndex(), 13);
    EXPECT_EQ((QStringList{ui().Edit_A->text(), ui().Edit_B->text(), ui().Edit_C->text(), ui().Edit_D->text()}),
              (QStringList{"12", "4", "3", "2"}));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(unit->received().empty());  // loading sends nothing

    // The user still presses "Save data to Tovrin".
    ui().BitBtn_Save->click();
    ASSERT_TRUE(vs.runUntil([&] { return !dialogs.shown.empty(); }, 10000));
    EXPECT_EQ(dialogs.shown[0].text, "Programming was successful.");
    EXPECT_EQ(unit->config().name, "NORDLICHT");
    EXPECT_EQ(unit->config().mmsi, 244123456u);

    ui().BitBtn_Disconnect->click();
    EXPECT_FALSE(ui().MenuItem_LoadVessel->isEnabled());  // a connection would overwrite it
}

// Each file is refused for the reason in its pair, in an Error box, and the fields keep "KEEP" and
// 211234560. Saving to a file with C = 64 shows the save button's dimension box and never opens
// the file dialog.
TEST_F(Save, VesselDataThatCannotBeUsedChangesNothing) {
    connectTo({});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    fill("211234560", "KEEP", "ME", {"1", "2", "3", "4"});
    const std::pair<const char*, const char*> files[] = {
        {"{\"name\": \"HALF", "not JSON"},
        {"[1, 2]", "not a JSON object"},
        {"{\"mmsi\": \"244123456\"}", "\"mmsi\" must be a whole number"},
        {"{\"type\": 99}", "vessel type 99 is not in the type list"},
        {"{\"name\": \"ABCDEFGHIJKLMNOPQRSTU\"}", "at most 20 characters"},
        {"{\"dims\": [1, 2, 3, 4]}", "\"dims\" must be an object"},
    };
    for (const auto& [content, reason] : files) {
        SCOPED_TRACE(content);
        const QString path = dir.filePath("bad.json");
        QFile f(path);
        // Truncate stops a shorter content from keeping the tail of the previous case's file.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        dialogs.shown.clear();
        dialogs.files = {path};
        ui().MenuItem_LoadVessel->trigger();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_TRUE(dialogs.shown[0].text.startsWith("The vessel data cannot be loaded.\r\n"));
        EXPECT_TRUE(dialogs.shown[0].text.contains(reason)) << dialogs.shown[0].text.toStdString();
        EXPECT_EQ(dialogs.shown[0].caption, "Error");
        EXPECT_EQ(ui().Edit_ShipsName->text(), "KEEP");
        EXPECT_EQ(ui().Edit_MMSI->text(), "211234560");
    }

    // Fields the save button would refuse are not saved either.
    dialogs.shown.clear();
    fill("211234560", "KEEP", "ME", {"1", "2", "64", "4"});
    // fileCaptions records each file dialog opened, so an unchanged size means none was opened.
    const std::size_t asked = dialogs.fileCaptions.size();
    ui().MenuItem_SaveVessel->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Dimension must be in the right range!");
    EXPECT_EQ(dialogs.fileCaptions.size(), asked);  // no file was asked for
}

// The unit ignores MMSI writes. The tool tries four times, 400 to 1300 ms apart, and then shows
// the Information box within 4 × 1300 + 200 = 5400 ms. Neither AISSD nor AIVSD is sent, and the
// MMSI stays 211234560.
TEST_F(Save, MmsiThatCannotBeChangedStopsAfterFourAttempts) {
    sim::TransponderOptions options;
    options.keepMmsi = true;
    connectTo(options);
    fill("244123456", "NEW NAME", "NEW", {"1", "2", "3", "4"});
    rt::Millis t0 = vs.now();
    ui().BitBtn_Save->click();
    ASSERT_TRUE(vs.runUntil([&] { return !dialogs.shown.empty(); }, 10000));
    EXPECT_EQ(dialogs.shown[0].text, "The MMSI cannot be changed!");
    EXPECT_EQ(dialogs.shown[0].caption, "Information");
    auto sets = unit->receivedMatching("PKVX,SET,MMSI,");
    ASSERT_EQ(sets.size(), 4u);
    // Each attempt: the write, 300 ms, the query, the reply and 100 ms to look at it.
    for (std::size_t i = 1; i < sets.size(); ++i) {
        EXPECT_GE(sets[i].at - sets[i - 1].at, 400);
        EXPECT_LE(sets[i].at - sets[i - 1].at, 1300);
    }
    EXPECT_LE(dialogs.shown[0].at - t0, 4 * 1300 + 200);
    EXPECT_TRUE(unit->receivedMatching("AISSD").empty());
    EXPECT_TRUE(unit->receivedMatching("AIVSD").empty());
    EXPECT_EQ(unit->config().mmsi, 211234560u);
}

// A unit that stops talking while its port stays open: beside the panel's
// "Connected" the info line says for how long, and the Diagnostics verdicts turn
// grey (their texts stay); all is as before once it talks again.
class SilentUnit : public MainWindow {
protected:
    // The darkest pixel of a widget as shown, by lightness (0 black .. 255 white).
    static int Darkest(QWidget* w) {
        // Lightness runs from 0 for black to 255 for white, so the minimum over all pixels
        // measures how dark the widget's text is drawn.
        const QImage img = w->grab().toImage();
        int darkest = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) darkest = std::min(darkest, img.pixelColor(x, y).lightness());
        return darkest;
    }
    static QColor Centre(QWidget* w) {
        // The centre pixel of a lamp shape is its fill colour as drawn.
        const QImage img = w->grab().toImage();
        return img.pixelColor(img.width() / 2, img.height() / 2);
    }
    // Screenshots are written only when TOVRIN_SHOTS names a folder; otherwise this does nothing
    // and the test does not depend on it.
    void save(const QString& name) {
        const QString dir = qEnvironmentVariable("TOVRIN_SHOTS");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        FormMain->grab().save(QDir(dir).filePath(name + ".png"));
    }
    sim::SimPortProvider ports;
};

// The unit falls silent at 10000 and talks again at 140000. The checks fall at 12500, about 2.5 s
// of silence, then at 29500, shown as 19 or 20 s. Next come 134500, about 124 s, shown as "2 min",
// and finally 147500, after it has talked again.
TEST_F(SilentUnit, InfoLineSaysHowLongAndTheVerdictsGreyUntilItTalksAgain) {
    sim::TransponderOptions o;
    o.alarms = false;
    o.faults.pauseAt = 10000;
    o.faults.pauseFor = 130000;
    ports.addTransponder(1, o);
    start(ports);
    ui().ComboBox_Port->setCurrentIndex(1);
    connect();
    ASSERT_TRUE(vs.runUntil([&] { return FormMain->ScanJob == 0 && FormMain->ScanState == 2; }, 5000));
    ui().PageControl1->setCurrentWidget(FormMain->PageDiag);
    // This runs to 9500, half a second before the pause begins.
    vs.runFor(9500 - vs.now());
    auto* diag = FormMain->PageDiag;
    auto* rssi = diag->findChild<QLabel*>("Label_RSSI1");
    auto* fix = diag->findChild<QLabel*>("Label_GPS_Fix");
    auto* allOk = diag->findChild<TShape*>("Shape_LED_OK");
    auto* error = diag->findChild<TShape*>("Shape_LED_Error");
    const QString line = QStringLiteral("COM 1 = sim:COM1");
    ASSERT_EQ(ui().Label_PortInfo->text(), line);
    ASSERT_EQ(rssi->text(), "OK");
    ASSERT_EQ(allOk->brushColor(), QColor(0, 255, 0));
    // The unlit colour of the error lamp is kept so that it can be checked again once the unit
    // talks.
    const QColor offColour = error->brushColor();
    const int freshText = Darkest(rssi);
    EXPECT_EQ(Centre(allOk), QColor(0, 255, 0));

    vs.runFor(3000);  // nothing heard for about 2.5 s: no note yet
    EXPECT_EQ(ui().Label_PortInfo->text(), line);
    EXPECT_FALSE(rssi->property("stale").toBool());

    vs.runFor(17000);
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                       line + QStringLiteral(" \u2013 Tovrin silent for (19|20) s")))
                    .match(ui().Label_PortInfo->text())
                    .hasMatch())
        << ui().Label_PortInfo->text().toStdString();
    vs.runFor(105000);  // two minutes and a few seconds of silence
    save("silent-diagnostics");
    ui().PageControl1->setCurrentIndex(0);
    save("silent-static");
    ui().PageControl1->setCurrentWidget(FormMain->PageDiag);
    EXPECT_EQ(ui().Label_PortInfo->text(), line + QStringLiteral(" \u2013 Tovrin silent for 2 min"));
    EXPECT_EQ(ui().Panel_Connect->text(), "Connected");  // the panel's text stays
    EXPECT_EQ(rssi->text(), "OK");                       // and so do the verdicts' texts
    // What the user sees: grey lamps and grey verdicts.
    const QColor lamp = Centre(allOk);
    // Equal red, green and blue is a grey.
    EXPECT_TRUE(lamp.red() == lamp.green() && lamp.green() == lamp.blue()) << lamp.name().toStdString();
    EXPECT_NE(lamp, Centre(error));  // a lamp that was lit stays told from an unlit one
    // Stale verdict labels are drawn in the palette's disabled text colour.
    EXPECT_EQ(rssi->palette().color(QPalette::WindowText),
              rssi->palette().color(QPalette::Disabled, QPalette::WindowText));
    // Grey text is at least 40 lighter at its darkest pixel than fresh text.
    EXPECT_GT(Darkest(rssi), freshText + 40);
    EXPECT_GT(Darkest(fix), freshText + 40);

    vs.runFor(13000);  // it talks again
    EXPECT_EQ(ui().Label_PortInfo->text(), line);
    EXPECT_EQ(allOk->brushColor(), QColor(0, 255, 0));
    EXPECT_EQ(error->brushColor(), offColour);
    EXPECT_EQ(Darkest(rssi), freshText);
    EXPECT_TRUE(dialogs.shown.empty());

    // Disconnected: nothing is expected from the unit, so no note.
    FormMain->BitBtn_DisconnectClick();
    // Ten seconds after the disconnect the info line still has no silence note.
    vs.runFor(10000);
    EXPECT_EQ(ui().Label_PortInfo->text(), line);
}

// The responder remembers the MMSI that the save writes, so later MMSI queries read it back. While
// FormMain->ScanJob is 22, the voyage query is answered with type 099, which no list item has. The
// save sends the voyage frame four times and ends in the no-response box, with the type combo box
// at index 0.
TEST_F(MainWindow, TypeReplyNamingAnotherItemFailsTheTypeStep) {

    link.ports = {1};
    std::string mmsi = "211234560";
    link.responder = [&](int port, const std::string& body) -> std::optional<std::string> {
        // 14 is the length of "PKVX,SET,MMSI,", so the rest of the body is the written digits.
        if (body.rfind("PKVX,SET,MMSI,", 0) == 0) mmsi = body.substr(14);
        if (body == "PKVX,GET,MMSI") return "$PKVX,RES,MMSI," + mmsi + "*00";
        if (body == "DUAIQ,VSD" && FormMain->ScanJob == 22) return "$AIVSD,099,,,,,,,,*00";
        return GoodUnit(port, body);
    };
    start(link);
    connect();
    vs.runFor(2000);
    ui().Edit_MMSI->setText("211234560");
    ui().Edit_ShipsName->setText("TOVRIN SIM");
    ui().BitBtn_Save->click();
    ASSERT_TRUE(vs.runUntil([&] { return !dialogs.shown.empty(); }, 15000));
    EXPECT_EQ(dialogs.shown[0].text, kNoResponse);
    EXPECT_EQ(link.bodies("AIVSD,").size(), 4u);
    EXPECT_EQ(ui().ComboBox_Type->currentIndex(), 0);  // 99 is not in the list
}

}  // namespace

namespace {

// Before connecting, the About box has an empty firmware version; after the sequence it shows
// "2.31", taken from GoodUnit's version reply.
TEST_F(MainWindow, AboutBoxShowsTheFirmwareVersionReadAtConnection) {
    link.ports = {1};
    link.responder = GoodUnit;
    start(link);
    ui().MenuItem_Help->trigger();
    connect();
    vs.runFor(1900);
    ui().MenuItem_Help->trigger();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_TRUE(dialogs.shown[0].text.startsWith("Korvex Tovrin Setup Software (3.1)\r\nFirmware Version: \r\n"));
    EXPECT_TRUE(dialogs.shown[1].text.startsWith("Korvex Tovrin Setup Software (3.1)\r\nFirmware Version: 2.31\r\n"));
    // Three CR LF in all: two after the first two lines and one before the second notice line.
    EXPECT_EQ(dialogs.shown[1].text.count("\r\n"), 3);  // two lines of legal notice follow
    EXPECT_EQ(dialogs.shown[1].caption, "Information");
    EXPECT_EQ(dialogs.shown[1].icon, rt::Icon::Information);
}

// The update entry is disabled until a connection is made. Triggering it sends the disconnect
// frame, and the panel then reads "Disconnected". While the update window is modal, COM 1 is open
// and the old version shows "2.31".
TEST_F(MainWindow, UpdateMenuDisconnectsAndHandsThePortToTheUpdateWindow) {
    link.ports = {1, 2};
    link.responder = GoodUnit;
    start(link);
    EXPECT_FALSE(ui().Update1->isEnabled());
    connect();
    vs.runFor(1900);
    ASSERT_TRUE(ui().Update1->isEnabled());
    QString shownVersion;
    bool portOpenInWindow = false;
    // onModal stands in for the modal loop. It shows the window, reads its state and rejects it,
    // and its return value is taken as the dialog's result.
    dialogs.onModal = [&](QDialog* d) {
        d->show();
        shownVersion = d->findChild<QWidget*>("Panel_SW_old")->property("text").toString();
        portOpenInWindow = link.isOpen(1);
        d->reject();
        return static_cast<int>(QDialog::Rejected);
    };
    link.written.clear();
    ui().Update1->trigger();
    EXPECT_EQ(dialogs.modalCount, 1);
    ASSERT_FALSE(link.written.empty());
    EXPECT_EQ(link.written[0].body, "PKVX,SET,GPSCONF,2,1,1");
    EXPECT_EQ(ui().Panel_Connect->text(), "Disconnected");
    EXPECT_EQ(shownVersion, "2.31");
    EXPECT_TRUE(portOpenInWindow);
    EXPECT_TRUE(ui().Update1->isEnabled());  // never disabled again
}

// The hidden terminal still records each sent frame with a "--> " prefix and its full checksum.
// Received bytes appear there only once ShowTraceViews has been called, whichever page is shown.
TEST_F(MainWindow, TerminalViewEchoesFramesAndShowsReceivedBytesInTraceMode) {
    link.ports = {1};
    link.responder = GoodUnit;
    start(link);
    connect();
    vs.runFor(1900);
    auto* terminal = FormMain->findChild<QPlainTextEdit*>("VaTerminal1");
    EXPECT_TRUE(terminal->isHidden());
    EXPECT_TRUE(terminal->toPlainText().contains("--> $AIAIQ,VER*3C"));
    link.inject(1, "$GPTXT,before");
    EXPECT_FALSE(terminal->toPlainText().contains("$GPTXT,before"));
    ui().PageControl1->setCurrentIndex(2);  // trace output does not depend on the page shown
    FormMain->ShowTraceViews();
    link.inject(1, "$GPTXT,after");
    EXPECT_FALSE(terminal->isHidden());
    EXPECT_TRUE(terminal->toPlainText().contains("$GPTXT,after"));
}

// Trace mode shows its views inside the window, on every page, and leaves the
// page controls where they were.
TEST_F(MainWindow, TraceViewsAreInsideTheWindowAndPageControlsStay) {
    link.ports = {1};
    link.responder = GoodUnit;
    start(link);
    connect();
    vs.runFor(1900);
    // The views that trace mode shows; every other direct child of a page counts as a page control
    // whose place must not change.
    const QStringList traceViews = {"Memo1", "VaTerminal1", "Memo_GGA", "Memo_GSV", "Memo_RMC",
                                    "Memo_TXT", "Memo_ALR", "Memo_VDO", "Label56", "Label57",
                                    "Label58", "Label51", "Label52", "Label50"};
    auto* pages = ui().PageControl1;
    // Each page is made current and laid out before its controls' geometry is recorded, so the
    // recorded values are what the user saw.
    std::map<QWidget*, QRect> before;  // the page controls, laid out once
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        QApplication::processEvents();
        for (QWidget* w : pages->widget(i)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!traceViews.contains(w->objectName())) before[w] = w->geometry();
    }
    pages->setCurrentIndex(0);
    const int widthBefore = FormMain->width();

    FormMain->ShowTraceViews();
    QApplication::processEvents();
    EXPECT_GT(FormMain->width(), widthBefore);
    int checked = 0;
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        QApplication::processEvents();
        QWidget* page = pages->widget(i);
        for (const QString& name : traceViews) {
            auto* w = page->findChild<QWidget*>(name);
            if (!w) continue;
            ++checked;
            EXPECT_TRUE(w->isVisible()) << name.toStdString();
            // Wholly inside the page, so wholly on screen.
            EXPECT_TRUE(page->rect().contains(w->geometry())) << name.toStdString();
            // A visible region the size of the widget means no part of it is covered or clipped.
            EXPECT_EQ(w->visibleRegion().boundingRect().size(), w->size()) << name.toStdString();
        }
    }
    // Each listed view must have been found on some page.
    EXPECT_EQ(checked, traceViews.size());
    // A control that a layout fills the page with (the targets grid) grows with
    // the window, as when the user widens it; nothing moves.
    for (const auto& [w, g] : before) {
        QLayout* fill = w->parentWidget()->layout();
        const bool laidOut = fill && fill->indexOf(w) >= 0;
        // A control in its parent's layout may grow with the wider window, so only its position is
        // compared; any other control must keep its whole geometry.
        EXPECT_EQ(laidOut ? w->pos() : QPoint(), laidOut ? g.topLeft() : QPoint());
        if (!laidOut) {
            EXPECT_EQ(w->geometry(), g) << w->objectName().toStdString();
        }
    }
}

// The terminal reads as a terminal: echoed frames silver and received bytes
// white, both on a dark background.
TEST_F(MainWindow, TerminalShowsLightTextOnDarkBackground) {
    // No responder is set, so the terminal only ever shows the probe's echo and the text injected
    // later.
    link.ports = {1};
    start(link);
    FormMain->ShowTraceViews();
    auto* terminal = FormMain->findChild<QPlainTextEdit*>("VaTerminal1");
    // The brightest pixel of the terminal and the share of dark pixels.
    auto look = [&] {
        QApplication::processEvents();
        const QImage img = terminal->viewport()->grab().toImage();
        int brightest = 0, dark = 0;
        QColor top;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.lightness() > brightest) {
                    brightest = c.lightness();
                    top = c;
                }
                if (c.lightness() < 40) ++dark;
            }
        return std::pair{top, double(dark) / (img.width() * img.height())};
    };
    // The probe goes out 200 ms after the click, so 250 ms is enough for its echo to be drawn.
    ui().BitBtn_Connect->click();  // the echo of the probe
    vs.runFor(250);
    auto [echo, echoDark] = look();
    EXPECT_GT(echoDark, 0.8);
    // The echo is a neutral silver: red within 12 of 0xC0 and equal to blue.
    EXPECT_NEAR(echo.red(), 0xC0, 12);
    EXPECT_EQ(echo.red(), echo.blue());

    terminal->clear();
    link.inject(1, "$GPRMC,WHITE,TEXT,HERE");
    auto [received, receivedDark] = look();
    EXPECT_GT(receivedDark, 0.8);
    EXPECT_GE(received.lightness(), 245);
}

// A stream without line ends wraps like a terminal and the view keeps a bounded
// number of lines; it follows new text unless the user scrolled back.
TEST_F(MainWindow, TerminalIsBoundedAndFollowsTheNewestText) {
    // 200 lines of 4096 characters, each followed by the CR LF that inject adds, come to about 800
    // KiB. The view must hold at most kTerminalLines lines of at most kTerminalColumns characters
    // each. It stays at the bottom while new text arrives, and a scrolled-back position holds
    // until the user returns to the end.
    link.ports = {1};
    link.responder = GoodUnit;
    start(link);
    connect();
    vs.runFor(1900);
    FormMain->ShowTraceViews();
    auto* terminal = FormMain->findChild<QPlainTextEdit*>("VaTerminal1");
    terminal->clear();
    const std::string noLineEnds(4096, 'x');
    for (int i = 0; i < 200; ++i) link.inject(1, noLineEnds);  // 800 KiB, a few CR LF
    QTextDocument* doc = terminal->document();
    EXPECT_LE(doc->blockCount(), kTerminalLines);
    // The plus one allows for each line's separator in the document's character count.
    EXPECT_LE(doc->characterCount(), kTerminalLines * (kTerminalColumns + 1));
    // A block's length includes its separator, hence the minus one.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) ASSERT_LE(b.length() - 1, kTerminalColumns);
    QApplication::processEvents();
    QScrollBar* bar = terminal->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(bar->maximum() / 2);  // the user scrolls back to read
    // The held value must not move when new text arrives while the view is scrolled back.
    const int held = bar->value();
    link.inject(1, "$GPTXT,more");
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), held);
    bar->setValue(bar->maximum());
    link.inject(1, "$GPTXT,newest");
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
