// The three pages and the service dialog behind the real main window, against
// the simulated transponder, in virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "Dialogs.h"
#include "SimPortProvider.h"
#include "Tovrin_Main.h"
#include "Transponder.h"
#include "UnitBootL.h"
#include "UnitDiag.h"
#include "UnitReceive.h"
#include "UnitReset.h"
#include "UnitSent.h"
#include "../main/main_window_fixture.h"

namespace {

// The temporary directory is made the current directory, so the trace log from
// `TraceModeLogsExactlyTheReceivedAivdmAndRmcLines` is found there as Log*.log.
class PagesScenario : public mainwindowtest::MainWindowFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previousDir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        OwnPos = OwnPosStart();
    }

    // The window goes first, then the trace log is closed while the temporary directory is still
    // current, and the previous directory is restored last.
    void TearDown() override {
        MainWindowFixture::TearDown();
        TraceLogClose();
        QDir::setCurrent(previousDir);
    }

    // Starts the window on a transponder at COM4 and connects.
    sim::Transponder& connect(sim::TransponderOptions options = {}) {
        sim::Transponder& unit = ports.addTransponder(4, options);
        start(ports);
        FormMain->findChild<QPushButton*>("BitBtn_Connect")->click();
        // Waits up to 30 virtual seconds for the Sent page's transmit clocks. EXPECT lets a failed
        // connection still return the unit.
        EXPECT_TRUE(vs.runUntil([&] { return FormMain->PageSent->core().TxClocksRunning; }, 30000));
        return unit;
    }

    // Clicks the hot spot; the dialog gets `code` typed in and OK pressed.
    void serviceDialog(const QString& code) {
        // Runs when the dialog goes modal. It stores the virtual time at which OK was pressed, so
        // the factory-reset test can measure the waits that block inside that click.
        dialogs.onModal = [this, code](QDialog* d) {
            d->findChild<QLineEdit*>("MaskEdit")->setText(code);
            d->findChild<QPushButton*>("BitBtn1")->click();
            lastModalEnd = vs.now();
            return d->result();
        };
        QTest::mousePress(FormMain->findChild<QWidget*>("Shape_Reset"), Qt::LeftButton);
    }

    template <class T>
    T* diag(const char* name) { return FormMain->PageDiag->findChild<T*>(name); }
    QString label(QWidget* page, const char* name) { return page->findChild<QLabel*>(name)->text(); }

    sim::SimPortProvider ports{vs};
    QTemporaryDir dir;
    QString previousDir;
    rt::Millis lastModalEnd = 0;
};

// Eight targets at four times speed for 90 virtual seconds are enough that at least four are
// heard.
TEST_F(PagesScenario, AConnectionFollowedByTrafficFillsAllThreePages) {
    sim::TransponderOptions o;
    o.targets = 8;
    o.timeScale = 4;
    connect(o);
    vs.runFor(90000);

    QWidget* d = FormMain->PageDiag;
    EXPECT_NE(label(d, "Label_V_Idle"), "-");
    EXPECT_NE(label(d, "Label_V_TX"), "-");
    // Either state is accepted for these readings.
    for (const char* l : {"Label_RSSI1", "Label_RSSI2", "Label_ForPwr"})
        EXPECT_TRUE(label(d, l) == "OK" || label(d, l) == "ERROR") << l;
    EXPECT_EQ(label(d, "Label_Tx"), "OK");
    EXPECT_EQ(label(d, "Label_Rx"), "OK");
    EXPECT_EQ(label(d, "Label_GPS_Fix"), "OK");
    EXPECT_NE(label(d, "Label_Satellites"), "0/0");
    EXPECT_NE(diag<TShape>("Shape_LED_OK")->brushColor(), QApplication::palette().color(QPalette::Button));

    QWidget* s = FormMain->PageSent;
    EXPECT_EQ(label(s, "Label_Msg18_MMSI"), "211234560");
    EXPECT_NE(label(s, "Label_Msg18_Lat"), "-");
    EXPECT_EQ(label(s, "Label_Msg24_MMSI"), "211234560");
    EXPECT_TRUE(label(s, "Label_Msg18_Time").endsWith("seconds"));

    TPageReceived* r = FormMain->PageReceived;
    const int n = int(r->Targets.size());
    ASSERT_GE(n, 4);
    TStringGrid* g = r->Grid();
    // The grid has one row per target plus two more, and rows 1 to n hold the targets.
    EXPECT_EQ(g->RowCount(), n + 2);
    int named = 0;
    for (int row = 1; row <= n; ++row) {
        EXPECT_FALSE(g->Cell(1, row).isEmpty()) << row;
        named += !g->Cell(2, row).trimmed().isEmpty();  // names from 5 or 24 A
        EXPECT_TRUE(g->Cell(11, row).endsWith(" nm")) << row;
        EXPECT_NE(g->Cell(11, row), "n.a. nm") << row;            // own position known
        EXPECT_TRUE(g->Cell(8, row).contains(':')) << row;
    }
    EXPECT_GT(named, 0);

    // The own unit loses its fix: own message 18 without position, every range "n.a.".
    ports.transponder(4)->setGpsFix(false);
    // A minute without a fix lets the own message 18 and every range row refresh.
    vs.runFor(60000);
    EXPECT_EQ(OwnPos.Lat, "n.a.");
    EXPECT_EQ(label(s, "Label_Msg18_Lat"), "n.a.");
    for (int row = 1; row <= n; ++row) EXPECT_EQ(g->Cell(11, row), "n.a. nm") << row;
}

// For No and Cancel nothing is sent and the connection stays, so the next answer reuses it. Only
// the first pass, with no window yet, calls `connect`.
TEST_F(PagesScenario, FactoryResetSendsItsSentenceThenDisconnects) {
    for (rt::Answer answer : {rt::Answer::No, rt::Answer::Cancel, rt::Answer::Yes}) {
        SCOPED_TRACE(int(answer));
        if (!FormMain) connect();
        sim::Transponder& unit = *ports.transponder(4);
        unit.clearReceived();
        dialogs.answers = {answer};
        const rt::Millis t0 = vs.now();
        serviceDialog("harbour7kit");
        // Read at once, because the next service dialog would overwrite it.
        const rt::Millis modalEnd = lastModalEnd;
        vs.runFor(2000);
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown.back().text, "Tovrin set to factory state ?");
        const auto edit = [](const char* n) { return FormMain->findChild<QLineEdit*>(n)->text(); };
        if (answer != rt::Answer::Yes) {
            EXPECT_TRUE(unit.receivedMatching("PKVX,SET").empty());
            EXPECT_TRUE(ports.isOpen(4));
            EXPECT_EQ(edit("Edit_MMSI"), "211234560");
            continue;
        }
        const auto& wire = unit.received();
        // `clearReceived` before the dialog means these are the only two sentences sent.
        ASSERT_EQ(wire.size(), 2u);
        // The two checksum characters are taken from the sentence itself, so only the text before
        // them is compared.
        EXPECT_EQ(wire[0].text, "$PKVX,SET,FACTORY*" + std::string(wire[0].text.end() - 2, wire[0].text.end()));
        // `rfind` at position 0 returning 0 is a prefix test.
        EXPECT_EQ(wire[1].text.rfind("$PKVX,SET,GPSCONF,2,1,1*", 0), 0u);
        // The waits block inside the click: 500 ms after the reset sentence, 200 ms in Disconnect.
        EXPECT_GE(modalEnd - dialogs.shown.back().at, 700);
        EXPECT_GE(vs.now() - t0, 1200);
        EXPECT_FALSE(ports.isOpen(4));
        for (const char* n : {"Edit_ShipsName", "Edit_CallSign", "Edit_MMSI", "Edit_A", "Edit_B",
                              "Edit_C", "Edit_D"})
            EXPECT_EQ(edit(n), "") << n;
        EXPECT_EQ(FormMain->findChild<QLabel*>("Panel_Connect")->text(), "Disconnected");
        EXPECT_EQ(label(FormMain->PageDiag, "Label_Tx"), "Standby");
    }
}

// One dialog while connected. After disconnecting, presses with either button, on the spot and on
// the window at the spot's point, open none.
TEST_F(PagesScenario, TheHotSpotOpensTheDialogOnlyWhileConnected) {
    connect();
    QWidget* spot = FormMain->findChild<QWidget*>("Shape_Reset");
    serviceDialog("wrong");
    EXPECT_EQ(dialogs.modalCount, 1);
    FormMain->findChild<QPushButton*>("BitBtn_Disconnect")->click();
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton}) {
        QTest::mousePress(spot, b);
        QTest::mousePress(spot->window(), b, {}, spot->mapTo(spot->window(), QPoint(30, 30)));
    }
    EXPECT_EQ(dialogs.modalCount, 1);
}

TEST_F(PagesScenario, TraceModeLogsExactlyTheReceivedAivdmAndRmcLines) {
    const std::vector<std::string> lines = {
        "!AIVDM,1,1,,A,B5NJ;PP005l4ot5Isbl03wsUkP06,0*76",
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",
        "$AIALR,120000.00,006,A,V,Tx malfunction*4A",
        "!AIVDM,1,1,,B,13u?etPv2;0n:dDPwUM1U1Cb069D,0*24",
        "$AITXT,01,01,21,External EPFS lost*0D",
        "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74",
    };
    sim::TransponderOptions o;
    // Replay times run 20000, 20100, … 20600 ms after connecting, once the service dialog has
    // turned trace mode on.
    for (std::size_t i = 0; i < lines.size(); ++i) o.replay.push_back({rt::Millis(20000 + 100 * i), lines[i]});  // after trace mode is on
    connect(o);
    serviceDialog("quilt");
    ASSERT_TRUE(TraceLogOpen);
    EXPECT_TRUE(FormMain->PageDiag->findChild<QWidget*>("Memo_GGA")->isHidden() == false);
    EXPECT_TRUE(FormMain->PageSent->findChild<QWidget*>("Memo_VDO")->isHidden() == false);
    vs.runFor(25000);
    // Closed before reading, so everything written is in the file.
    TraceLogClose();

    const QStringList files = QDir(dir.path()).entryList({"Log*.log"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile f(QDir(dir.path()).filePath(files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> logged = f.readAll().split('\n');
    ASSERT_GE(logged.size(), 4);
    // An empty last piece means the file ends with a line break.
    EXPECT_TRUE(logged.back().isEmpty());
    // The replay repeats; the log holds the AIVDM and RMC lines in their order, each as
    // it arrived: the sentence and CR LF.
    const std::vector<std::string> wanted = {lines[0], lines[2], lines[4]};
    // The replay repeats, so the log may begin at any of the wanted lines. If the first logged
    // line is RMC, k is 1 and the log runs RMC, second AIVDM, first AIVDM, and so on.
    std::size_t k = 0;
    while (k < wanted.size() && logged[0].toStdString() != wanted[k] + "\r") ++k;
    ASSERT_LT(k, wanted.size()) << logged[0].toStdString();
    // Splitting on LF leaves each line's CR, hence the "\r".
    for (int i = 0; i + 1 < logged.size(); ++i)
        EXPECT_EQ(logged[i].toStdString(), wanted[(k + i) % wanted.size()] + "\r") << i;
}

}  // namespace
