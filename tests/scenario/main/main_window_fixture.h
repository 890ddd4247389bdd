#pragma once
// The main window on Qt's offscreen platform in virtual time, with its dialogs
// recorded: what every test of the window starts from.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QStringList>

#include "Dialogs.h"
#include "PortBox.h"
#include "Scheduler.h"
#include "Tovrin_Main.h"
#include "UnitBootL.h"
#include "UnitReset.h"
#include "ui_Tovrin_Main.h"

namespace mainwindowtest {

inline const QString kConnectionFailed = QStringLiteral(
    "Connection failed.\r\nConnect Tovrin to USB port, turn Tovrin on and\r\nrestart this "
    "program.\r\nOr select the right COM port manually.");

class MainWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "main_window_test";
        static char* argv[] = {name};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    // Opens the window on `ports` and lets the start-up port discovery run.
    void start(comlink::PortProvider& ports) {
        comlink::SetCurrentPortProvider(&ports);
        FormMain = new TFormMain;
        FormReset = new TFormReset(FormMain);
        Form_BootL = new TForm_BootL(FormMain);
        FormMain->show();
        vs.runFor(100);  // Timer_Intro: the port discovery
    }

    void TearDown() override {
        delete FormMain;
        FormMain = nullptr;
        FormReset = nullptr;
        Form_BootL = nullptr;
        OwnShip = TOwnShip{};
        comlink::SetCurrentPortProvider(nullptr);
    }

    Ui::TFormMain& ui() { return *FormMain->ui(); }
    QStringList portItems() {
        QStringList items;
        for (int i = 0; i < ui().ComboBox_Port->count(); ++i) items << ui().ComboBox_Port->itemText(i);
        return items;
    }

    rt::VirtualScheduler vs;
    rt::ScopedScheduler scope{vs};
    rt::ScriptedDialogs dialogs;
    rt::ScopedDialogs dialogScope{dialogs};
};

}  // namespace mainwindowtest
