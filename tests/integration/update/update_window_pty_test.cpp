// The update window on the real event loop and serial port, against tovrin-sim
// on a pseudo-terminal: the whole update from "Open update file" to the close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "Dialogs.h"
#include "QtScheduler.h"
#include "SerialPort.h"
#include "UnitBootL.h"

namespace {

// Path to the built simulator binary, taken from the TOVRIN_BIN_DIR build definition.
const QString kBin = QStringLiteral(TOVRIN_BIN_DIR);

TEST(UpdateWindowPty, UpdatesTheSimulatorEndToEnd) {
    // These are static because QApplication keeps references to argc and argv, so both must stay
    // valid for as long as the application object lives.
    static int argc = 1;
    static char name[] = "update_window_pty_test";
    static char* argv[] = {name};
    QApplication app(argc, argv);
    ASSERT_TRUE(QFileInfo::exists(kBin + "/tovrin-sim")) << "tovrin-sim not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("fw.wdc");
    // Writes an update file with an 8000-byte payload into the temporary directory using the
    // simulator's own generator. The test stops here unless the generator exits with 0.
    ASSERT_EQ(
        QProcess::execute(kBin + "/tovrin-sim", {"--make-update", file, "--update-size", "8000"}),
        0);

    QProcess sim;
    // The simulator serves its port inside the temporary directory as COM6 and writes its log
    // beside the update file.
    sim.start(kBin + "/tovrin-sim",
              {"--ports", dir.path(), "--com", "6", "--log", dir.filePath("sim.log")});
    ASSERT_TRUE(sim.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    while (!QFileInfo(dir.filePath("COM6")).isSymLink() && t.elapsed() < 5000) QThread::msleep(20);
    ASSERT_TRUE(QFileInfo(dir.filePath("COM6")).isSymLink());

    rt::QtScheduler sched;
    rt::ScopedScheduler useSched(sched);
    rt::ScriptedDialogs dialogs;
    // The scripted dialogs answer the file dialog from the files queue and record every message
    // box in shown. The checks below rely on both.
    rt::ScopedDialogs useDialogs(dialogs);
    // The provider is given the same directory the simulator writes COM6 into.
    comlink::QtPortProvider ports(dir.path());
    comlink::SetCurrentPortProvider(&ports);
    {
        TForm_BootL form;
        form.SetConnection(6, "2.10");
        dialogs.files.push_back(file);
        // The unit's own traffic runs until the reset; start once the window is up.
        QTimer::singleShot(300, &form, [&] {
            form.findChild<QPushButton*>("BitBtnOpenCrypt")->click();
            form.findChild<QPushButton*>("BitBtn_Send")->click();
        });
        // If no close comes within 20 s, the window is rejected. exec then returns and the
        // Accepted and elapsed-time checks fail instead of the test hanging.
        QTimer::singleShot(20000, &form,
                           [&] { form.reject(); });  // a hang fails below, not for ever
        t.restart();
        const int result = form.exec();
        EXPECT_EQ(result, QDialog::Accepted)
            << form.findChild<QPlainTextEdit*>("Memo_Log")->toPlainText().toStdString();
        EXPECT_LT(t.elapsed(), 20000);
        EXPECT_EQ(form.findChild<QLabel*>("Panel_SW_new")->text(), "2.31");
        const QStringList log =
            form.findChild<QPlainTextEdit*>("Memo_Log")->toPlainText().split('\n');
        EXPECT_TRUE(log.contains("Got init sequence"));
        // For the 8000-byte payload: 32 + 5 × 1552 = 7792, which leaves 208 for the last block.
        EXPECT_EQ(log.count("SER_In: Next"), 6);  // 32 and 1552 x 5 get "Next", the last 208 "Done"
        EXPECT_TRUE(log.contains("Transmission finished"));
        EXPECT_TRUE(log.contains("SER_In: Done"));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, "Update successfully finished.");
        EXPECT_EQ(form.BootState(), 0);
        EXPECT_FALSE(form.BootLoader().PortOpen());
    }
    // The form is destroyed at the end of the block above while the provider is still set.
    // Clearing it here leaves no global pointer to the local ports object once the test returns.
    comlink::SetCurrentPortProvider(nullptr);
    sim.terminate();
    sim.waitForFinished(3000);
}

}  // namespace
