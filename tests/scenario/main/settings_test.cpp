// What a returning user finds: the list's columns, sort and filter, the plot,
// the window's place and the last port as they left them; a damaged settings
// file gives the first-start layout and is left alone. And the received list's
// export of the rows as shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "PageControls.h"
#include "RxView.h"
#include "SimPortProvider.h"
#include "Transponder.h"
#include "UnitPlot.h"
#include "UnitReceive.h"
#include "main_window_fixture.h"

namespace {

// Our own lines on standard error (the offscreen platform adds notes of its own).
QStringList OwnLines(const std::string& err) {
    return QString::fromStdString(err).split('\n').filter(QRegularExpression("^tovrin-config: "));
}

enum { ColClass = 0, ColMMSI = 1, ColName = 2, ColType = 13 };

class Settings : public mainwindowtest::MainWindowFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ports.addTransponder(3);
        ports.addTransponder(5);
    }
    void startWithSettings() {
        comlink::SetCurrentPortProvider(&ports);
        FormMain = new TFormMain;
        FormMain->UseSettings(file);
        FormReset = new TFormReset(FormMain);
        Form_BootL = new TForm_BootL(FormMain);
        FormMain->show();
        vs.runFor(100);  // the port discovery
    }
    void closeAndForget() {
        FormMain->close();
        TearDown();
    }
    TPageReceived* page() { return FormMain->PageReceived; }
    QHeaderView* header() { return page()->Grid()->horizontalHeader(); }
    QAction* item(const char* name) { return FormMain->findChild<QAction*>(name); }
    QByteArray fileBytes() {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString file = dir.filePath("tovrin/tovrin-config.conf");
    sim::SimPortProvider ports{vs};
};

TEST_F(Settings, WhatTheUserArrangedIsThereAfterARestart) {
    startWithSettings();
    // Columns: Ship Name dragged wider by its title's edge and onto Class's
    // title (first), Class off, Vessel Type on.
    ui().PageControl1->setCurrentWidget(page());
    QWidget* titles = page()->Grid()->viewport();
    const int edge = header()->sectionViewportPosition(ColName) + header()->sectionSize(ColName);
    QTest::mousePress(titles, Qt::LeftButton, {}, QPoint(edge - 1, 5));
    QTest::mouseMove(titles, QPoint(edge + 39, 5));
    QTest::mouseRelease(titles, Qt::LeftButton, {}, QPoint(edge + 39, 5));
    EXPECT_EQ(page()->Grid()->ColWidth(ColName), 190);
    const int name = header()->sectionViewportPosition(ColName) + 40;
    QTest::mousePress(titles, Qt::LeftButton, {}, QPoint(name, 5));
    QTest::mouseMove(titles, QPoint(name - 60, 5));
    QTest::mouseMove(titles, QPoint(10, 5));
    QTest::mouseRelease(titles, Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_EQ(header()->logicalIndex(0), ColName);
    EXPECT_EQ(page()->View()->sortColumn(), -1);  // a drag is no click on a title
    item("MenuItem_Class")->trigger();
    item("MenuItem_VesselType")->trigger();
    // MMSI sorted descending, a filter with an age limit.
    const int mmsi = header()->sectionViewportPosition(ColMMSI) + 10;
    QTest::mouseClick(titles, Qt::LeftButton, {}, QPoint(mmsi, 5));
    QTest::mouseClick(titles, Qt::LeftButton, {}, QPoint(mmsi, 5));
    page()->ShowFilter();
    page()->findChild<QLineEdit*>("Edit_RxFilter")->setText("2111");
    page()->findChild<QComboBox*>("ComboBox_RxAge")->setCurrentIndex(3);  // 5 min
    // The plot, heading up at 3 nm, somewhere of its own.
    item("MenuItem_Plot")->trigger();
    FormMain->Plot->findChild<QCheckBox*>("CheckBox_HeadingUp")->click();
    FormMain->Plot->View()->setRangeIndex(2);
    FormMain->Plot->setGeometry(QRect(120, 70, 400, 420));
    // The window, and a connection on COM 5.
    FormMain->setGeometry(QRect(40, 60, 700, 480));
    ui().ComboBox_Port->setCurrentIndex(2);
    ASSERT_EQ(ui().ComboBox_Port->currentText(), "COM 5");
    ui().BitBtn_Connect->click();
    ASSERT_TRUE(vs.runUntil([&] { return ui().Panel_Connect->text() == "Connected"; }, 6000));
    closeAndForget();
    ASSERT_FALSE(fileBytes().isEmpty());

    startWithSettings();
    EXPECT_FALSE(item("MenuItem_Class")->isChecked());
    EXPECT_TRUE(item("MenuItem_VesselType")->isChecked());
    EXPECT_EQ(page()->Grid()->ColWidth(ColClass), 0);
    EXPECT_EQ(page()->Grid()->ColWidth(ColType), RxColumn(ColType).Width);
    EXPECT_EQ(page()->Grid()->ColWidth(ColName), 190);
    EXPECT_EQ(header()->logicalIndex(0), ColName);
    EXPECT_EQ(header()->logicalIndex(1), ColClass);
    EXPECT_EQ(page()->View()->sortColumn(), ColMMSI);
    EXPECT_EQ(page()->View()->sortOrder(), Qt::DescendingOrder);
    // The sort shows on the MMSI title.
    EXPECT_EQ(page()->View()->index(0, ColMMSI).data(TRxViewModel::SortIndicatorRole).toInt(),
              int(Qt::DescendingOrder));
    EXPECT_FALSE(page()->FilterBar()->isHidden());
    EXPECT_EQ(page()->findChild<QLineEdit*>("Edit_RxFilter")->text(), "2111");
    EXPECT_EQ(page()->findChild<QComboBox*>("ComboBox_RxAge")->currentText(), "Heard in the last 5 min");
    ASSERT_NE(FormMain->Plot, nullptr);
    EXPECT_TRUE(FormMain->Plot->isVisible());
    EXPECT_EQ(FormMain->Plot->geometry(), QRect(120, 70, 400, 420));
    EXPECT_TRUE(FormMain->Plot->findChild<QCheckBox*>("CheckBox_HeadingUp")->isChecked());
    EXPECT_TRUE(FormMain->Plot->View()->headingUp());
    EXPECT_EQ(FormMain->Plot->View()->range(), 3);
    EXPECT_EQ(FormMain->geometry(), QRect(40, 60, 700, 480));
    EXPECT_EQ(ui().ComboBox_Port->currentText(), "COM 5");
    closeAndForget();

    // The last port is gone: the scan item, as at a first start.
    ports.removePort(5);
    startWithSettings();
    EXPECT_EQ(ui().ComboBox_Port->currentIndex(), 0);
    EXPECT_EQ(ui().ComboBox_Port->currentText(), "Auto COM port scan");
}

TEST_F(Settings, ADamagedFileGivesTheFirstStartLayoutOneLineAndStaysUntouched) {
    // The first-start layout, from a window that keeps nothing.
    comlink::SetCurrentPortProvider(&ports);
    FormMain = new TFormMain;
    FormMain->show();
    vs.runFor(100);
    const QRect firstStart = FormMain->geometry();
    std::array<int, kRxColumnCount> widths{};
    for (int c = 0; c < kRxColumnCount; ++c) widths[c] = page()->Grid()->ColWidth(c);
    closeAndForget();

    QDir().mkpath(dir.filePath("tovrin"));
    const QByteArray damaged("[ReceivedList]\nSortColumn=MMSI\n\0\0\x13\x37 torn", 39);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    testing::internal::CaptureStderr();
    startWithSettings();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(OwnLines(err),
              QStringList{"tovrin-config: " + file + ": is not a settings file; the defaults are used"});
    EXPECT_EQ(FormMain->geometry(), firstStart);
    for (int c = 0; c < kRxColumnCount; ++c) EXPECT_EQ(page()->Grid()->ColWidth(c), widths[c]) << c;
    EXPECT_EQ(page()->View()->sortColumn(), -1);
    EXPECT_TRUE(page()->FilterBar()->isHidden());
    EXPECT_EQ(ui().ComboBox_Port->currentIndex(), 0);
    closeAndForget();
    EXPECT_EQ(fileBytes(), damaged);  // nothing changed, nothing written

    // The user changes something: the file is written afresh and read back.
    startWithSettings();
    page()->View()->titleClicked(ColName);
    closeAndForget();
    testing::internal::CaptureStderr();
    startWithSettings();
    EXPECT_EQ(OwnLines(testing::internal::GetCapturedStderr()), QStringList{});
    EXPECT_EQ(page()->View()->sortColumn(), ColName);
}

// "View > Default layout": the first-start layout at once, and kept so.
TEST_F(Settings, TheDefaultLayoutItemGoesBackToTheFirstStartAndStays) {
    startWithSettings();
    const QRect firstStart = FormMain->geometry();
    std::array<int, kRxColumnCount> widths{};
    for (int c = 0; c < kRxColumnCount; ++c) widths[c] = page()->Grid()->ColWidth(c);
    item("MenuItem_VesselType")->trigger();
    page()->Grid()->SetColWidth(ColName, 190);
    header()->moveSection(header()->visualIndex(ColName), 0);
    page()->View()->titleClicked(ColMMSI);
    page()->SetFilter("2111", 5);
    FormMain->setGeometry(QRect(40, 60, 700, 480));
    closeAndForget();

    startWithSettings();
    ASSERT_EQ(page()->View()->sortColumn(), ColMMSI);  // kept, before the reset
    QStringList view;
    for (QAction* a : FormMain->findChild<QMenu*>("MenuItem_View")->actions()) view << a->text();
    EXPECT_EQ(view, (QStringList{"Plot", "Default layout"}));
    item("MenuItem_DefaultLayout")->trigger();
    const auto firstStartShown = [&] {
        EXPECT_EQ(FormMain->geometry(), firstStart);
        for (int c = 0; c < kRxColumnCount; ++c) {
            EXPECT_EQ(page()->Grid()->ColWidth(c), widths[c]) << c;
            EXPECT_EQ(header()->logicalIndex(c), c);
        }
        EXPECT_FALSE(item("MenuItem_VesselType")->isChecked());
        EXPECT_EQ(page()->View()->sortColumn(), -1);
        EXPECT_TRUE(page()->FilterBar()->isHidden());
        EXPECT_FALSE(page()->View()->narrowed());
    };
    firstStartShown();
    closeAndForget();
    startWithSettings();
    firstStartShown();
}

// Stations heard in this order; the filter "AL" leaves ALPHA and ALDER.
class Export : public Settings {
protected:
    void hear(const char* mmsi, const char* name) {
        TDynamic d;
        d.AISclass = "A";
        d.MMSI = mmsi;
        d.Speed = "5";
        d.COG = "90";
        d.Lat = "54.1";
        d.Lon = "10.2";
        page()->UpdateTargetDynamic(d);
        TStatic s;
        s.MMSI = mmsi;
        s.ShipName = name;
        page()->UpdateTargetStatic(s);
    }
    // Exports through the menu, answering the choice with `pick` (nullptr:
    // keep what it offers); returns the MMSIs written and what was offered.
    QStringList exportRows(const char* pick, QString* offered = nullptr) {
        dialogs.files = {dir.filePath("list.csv")};
        dialogs.onModal = [&](QDialog* d) {
            for (auto* r : d->findChildren<QRadioButton*>())
                if (r->isChecked() && offered) *offered = r->objectName();
            if (pick) d->findChild<QRadioButton*>(pick)->setChecked(true);
            return int(QDialog::Accepted);
        };
        item("MenuItem_ExportRx")->trigger();
        QFile f(dir.filePath("list.csv"));
        QStringList mmsis;
        if (!f.open(QIODevice::ReadOnly)) return mmsis;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (!lines[i].trimmed().isEmpty()) mmsis << QString::fromLatin1(lines[i].split(',')[0]);
        f.remove();
        return mmsis;
    }
};

TEST_F(Export, TheRowsAsShownWithFilterAndSortOrAllStations) {
    comlink::SetCurrentPortProvider(&ports);
    FormMain = new TFormMain;
    FormMain->show();
    vs.runFor(100);
    hear("211000001", "ALPHA");
    hear("211000002", "BRAVO");
    hear("211000003", "ALDER");
    page()->SetFilter("AL", 0);
    page()->View()->titleClicked(ColName);  // ascending: ALDER, ALPHA
    QString offered;
    EXPECT_EQ(exportRows(nullptr, &offered), (QStringList{"211000003", "211000001"}));
    EXPECT_EQ(offered, "RadioButton_ExportShown");  // the default while a filter is set
    EXPECT_EQ(exportRows("RadioButton_ExportAll"),
              (QStringList{"211000001", "211000002", "211000003"}));
    EXPECT_EQ(dialogs.modalCount, 2);

    // Sorted without a filter: every station is offered first, the order shown on request.
    page()->HideFilter();
    page()->View()->titleClicked(ColName);  // descending
    EXPECT_EQ(exportRows(nullptr, &offered), (QStringList{"211000001", "211000002", "211000003"}));
    EXPECT_EQ(offered, "RadioButton_ExportAll");
    EXPECT_EQ(exportRows("RadioButton_ExportShown"),
              (QStringList{"211000002", "211000001", "211000003"}));
}

}  // namespace
