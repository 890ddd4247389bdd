// The port box as a user meets it: which device and adapter each item stands
// for, a fresh list when it opens while nothing is connected, and the reason a
// port would not open in the boxes that report it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "Dialogs.h"
#include "PortBox.h"
#include "SimPortProvider.h"
#include "Tovrin_Main.h"
#include "Transponder.h"
#include "UnitBootL.h"
#include "UnitReset.h"
#include "main_window_fixture.h"
#include "ui_Tovrin_Main.h"

namespace {

using mainwindowtest::kConnectionFailed;

// The simulator's ports, with USB adapters' descriptions where a test gives them.
class DescribedPorts : public sim::SimPortProvider {
public:
    using sim::SimPortProvider::SimPortProvider;
    std::map<int, comlink::PortInfo> adapters;
    comlink::PortInfo describe(int number) const override {
        auto it = adapters.find(number);
        return it != adapters.end() ? it->second : sim::SimPortProvider::describe(number);
    }
    // Units named by address (as "tcp://HOST:PORT"), by number.
    std::map<int, QString> network;
    std::vector<int> networkUnits() const override {
        std::vector<int> out;
        for (const auto& [n, name] : network) out.push_back(n);
        return out;
    }
    QString deviceName(int number) const override {
        auto it = network.find(number);
        return it != network.end() ? it->second : sim::SimPortProvider::deviceName(number);
    }
};

class Ports : public mainwindowtest::MainWindowFixture {
protected:
    void start() { MainWindowFixture::start(ports); }
    QStringList items() { return portItems(); }
    QString tip(int item) { return ui().ComboBox_Port->itemData(item, Qt::ToolTipRole).toString(); }
    void dropDown() {
        ui().ComboBox_Port->showPopup();
        ui().ComboBox_Port->hidePopup();
    }

    DescribedPorts ports{vs};
};

TEST_F(Ports, ItemsKeepTheirTextsAndShowDeviceAdapterAndTheTovrin) {
    ports.addTransponder(1);
    ports.addTransponder(4);
    ports.adapters[4] = {"/dev/ttyUSB3", "FT230X Basic UART", "FTDI", "A10K3QZ8", true};
    start();
    EXPECT_EQ(items(), (QStringList{"Auto COM port scan", "COM 1", "COM 4"}));
    EXPECT_EQ(tip(1), "sim:COM1");
    const QString adapter =
        QStringLiteral("/dev/ttyUSB3 \u2013 FT230X Basic UART, serial number A10K3QZ8 \u2013 the "
                       "Tovrin's adapter");
    EXPECT_EQ(tip(2), adapter);
    EXPECT_EQ(ui().Label_PortInfo->text(),
              "Tries every port listed, in order. The Tovrin's adapter is COM 4 = /dev/ttyUSB3.");

    ui().ComboBox_Port->setCurrentIndex(2);
    EXPECT_EQ(ui().Label_PortInfo->text(), "COM 4 = " + adapter);
    EXPECT_EQ(ui().ComboBox_Port->toolTip(), adapter);

    // The line sits in free space on the page: it overlaps no other control and
    // its text fits without being cut.
    QLabel* line = ui().Label_PortInfo;
    const QRect page = ui().TabSheet_Static->rect();
    EXPECT_TRUE(page.contains(line->geometry())) << "outside the page";
    for (QObject* o : ui().TabSheet_Static->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w == line || !w->isVisible()) continue;
        EXPECT_FALSE(w->geometry().intersects(line->geometry())) << w->objectName().toStdString();
    }
    EXPECT_LE(line->heightForWidth(line->width()), line->height());
}

// Unplugged and plugged in again, the port number now leads to another
// device: the line under the port box and the item's tip name the new one.
TEST_F(Ports, InfoLineNamesTheDeviceTheUnitCameBackOn) {
    sim::TransponderOptions o;
    o.alarms = false;
    o.faults.vanishAt = 8000;
    o.faults.vanishFor = 2000;
    ports.addTransponder(3, o);
    ports.adapters[3] = {"/dev/pts/5", "", "", "", false};
    start();
    ui().ComboBox_Port->setCurrentIndex(1);
    ui().BitBtn_Connect->click();
    ASSERT_TRUE(vs.runUntil([&] { return FormMain->ScanJob == 0 && FormMain->ScanState == 2; }, 5000));
    EXPECT_EQ(ui().Label_PortInfo->text(), "COM 3 = /dev/pts/5");

    ports.adapters[3].device = "/dev/pts/4";
    ASSERT_TRUE(vs.runUntil([&] { return !ports.isOpen(3); }, 9000));
    ASSERT_TRUE(vs.runUntil([&] { return ports.isOpen(3); }, 3000));
    vs.runFor(1000);
    ASSERT_EQ(ui().Panel_Connect->text(), "Connected");
    EXPECT_EQ(ui().Label_PortInfo->text(), "COM 3 = /dev/pts/4");
    EXPECT_EQ(tip(1), "/dev/pts/4");
    EXPECT_TRUE(dialogs.shown.empty());

    // A fresh Connect after a replug while disconnected reads it again as well.
    FormMain->BitBtn_DisconnectClick();
    ports.adapters[3].device = "/dev/pts/9";
    ui().BitBtn_Connect->click();
    ASSERT_TRUE(vs.runUntil([&] { return FormMain->ScanJob == 0 && FormMain->ScanState == 2; }, 5000));
    EXPECT_EQ(ui().Label_PortInfo->text(), "COM 3 = /dev/pts/9");
}

// A network unit follows the COM ports by its address, is not opened to be
// listed, and connects as a port does; the line under the box names it once.
TEST_F(Ports, NetworkUnitIsListedAfterTheComPortsByItsAddress) {
    ports.addTransponder(2);
    const int net = comlink::kFirstNetworkNumber;
    ports.addTransponder(net);
    ports.network[net] = "tcp://127.0.0.1:10110";
    start();
    EXPECT_EQ(items(), (QStringList{"Auto COM port scan", "COM 2", "tcp://127.0.0.1:10110"}));
    EXPECT_FALSE(ports.isOpen(net));
    ui().ComboBox_Port->setCurrentIndex(2);
    EXPECT_EQ(ui().Label_PortInfo->text(), "tcp://127.0.0.1:10110");
    ui().BitBtn_Connect->click();
    ASSERT_TRUE(vs.runUntil([&] { return FormMain->ScanJob == 0 && FormMain->ScanState == 2; }, 5000));
    EXPECT_TRUE(ports.isOpen(net));
    EXPECT_EQ(ui().Panel_Connect->text(), "Connected");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Ports, OpeningTheBoxListsAgainOnlyWhileDisconnected) {
    start();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "No COM port available!");  // nothing more is known
    EXPECT_FALSE(ui().BitBtn_Connect->isEnabled());

    ports.addTransponder(3);  // plugged in after start
    dropDown();
    EXPECT_EQ(items(), (QStringList{"Auto COM port scan", "COM 3"}));
    EXPECT_TRUE(ui().BitBtn_Connect->isEnabled());

    ports.addTransponder(2);
    ui().ComboBox_Port->setCurrentIndex(1);
    dropDown();
    EXPECT_EQ(items(), (QStringList{"Auto COM port scan", "COM 2", "COM 3"}));
    EXPECT_EQ(ui().ComboBox_Port->currentText(), "COM 3");  // the choice survives

    ui().BitBtn_Connect->click();
    ASSERT_TRUE(vs.runUntil([&] { return FormMain->ScanJob == 0 && FormMain->ScanState == 2; }, 5000));
    ports.addTransponder(7);
    const int opens = ports.opens(3);
    dropDown();  // connected: the list and the open port are left alone
    EXPECT_EQ(items(), (QStringList{"Auto COM port scan", "COM 2", "COM 3"}));
    EXPECT_EQ(ports.opens(3), opens);
    EXPECT_TRUE(ports.isOpen(3));
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(Ports, BoxesOfAPortThatWillNotOpenSayWhy) {
    ports.addBusyPort(2);
    start();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "No COM port available!\r\n\r\nsim:COM2: in use by another program.\r\nClose that "
              "program and try again.");

    // Listed while free, taken by another program before Connect.
    ports.addTransponder(4);
    dropDown();
    ASSERT_EQ(items(), (QStringList{"Auto COM port scan", "COM 4"}));
    ports.addBusyPort(4);
    ui().ComboBox_Port->setCurrentIndex(1);
    ui().BitBtn_Connect->click();
    vs.runFor(1000);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, kConnectionFailed +
                                         "\r\n\r\nsim:COM4: in use by another program.\r\nClose "
                                         "that program and try again.");

    // No answer on a port that opened: the box stays as it was.
    ports.addTransponder(4, [] {
        sim::TransponderOptions o;
        o.faults.noReply = true;
        return o;
    }());
    ui().BitBtn_Connect->click();
    vs.runFor(2000);
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[2].text, kConnectionFailed);
}

}  // namespace
