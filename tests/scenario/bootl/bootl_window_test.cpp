// The update window against the simulated transponder's boot loader, in
// virtual time, offscreen, with scripted dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Scheduler.h"
#include "SimPortProvider.h"
#include "UnitBootL.h"
#include "UpdateFile.h"

using bootl::TBootLoader;
using namespace std::string_literals;

namespace {

// The one port number used both for the simulated unit and for the window's connection.
constexpr int kPort = 4;

// Returns a single QApplication for every test in the process. It is created on the first call and
// never deleted. The arguments are static because QApplication keeps references to them.
QApplication& App() {
    static int argc = 1;
    static char name[] = "bootl_window_test";
    static char* argv[] = {name};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Members are initialised in declaration order. That is why sched, dialogs and ports exist before
// the scoped wrappers and the provider that take them. form is declared last, so it would be the
// first member destroyed.
class UpdateWindow : public ::testing::Test {
protected:
    UpdateWindow() : useSched(sched), useDialogs(dialogs), ports(sched) {
        App();
        // The fixture's simulated provider becomes the current one, so every window opens its port
        // on a simulated unit.
        comlink::SetCurrentPortProvider(&ports);
    }
    ~UpdateWindow() override {
        // The window is destroyed first, while the provider it opened its port through is still
        // set. Only then is the global pointer cleared.
        form.reset();
        comlink::SetCurrentPortProvider(nullptr);
    }

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Adds a simulated unit at kPort with its own traffic and alarms switched off, so the line
    // carries only the update exchange. The faults are passed through unchanged.
    sim::Transponder& addUnit(sim::Faults faults = {}) {
        sim::TransponderOptions o;
        o.traffic = false;
        o.alarms = false;
        o.faults = faults;
        return ports.addTransponder(kPort, o);
    }

    void makeForm() {
        form = std::make_unique<TForm_BootL>();
        form->SetConnection(kPort, QStringLiteral("2.10"));
    }

    // Finds a child widget by object name. A missing widget is recorded as a non-fatal failure
    // that names it, and the pointer is returned as found.
    template <class T>
    T* w(const char* name) {
        T* c = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    void click(const char* name) { w<QPushButton>(name)->click(); }
    QString log() { return w<QPlainTextEdit>("Memo_Log")->toPlainText(); }
    // Counts only whole log lines equal to line, not lines that merely contain it.
    int logCount(const QString& line) { return log().split('\n').count(line); }

    // Truncates on opening, so cases that reuse the default name replace the previous file. The
    // path is returned even if opening failed; that failure is recorded by the EXPECT.
    QString writeFile(const std::string& bytes, const char* name = "fw.wdc") {
        QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }

    // Shows the window and chooses the file through the file dialog.
    void showAndChoose(const std::string& file) {
        // An existing form is reused. This lets a case change widgets before choosing a file and
        // keeps state between choices.
        if (!form) makeForm();
        form->show();
        // The path is queued before the click so the scripted file dialog returns it.
        dialogs.files.push_back(writeFile(file));
        click("BitBtnOpenCrypt");
    }

    // Advances virtual time until the window's boot state equals state, or until maxMs passes.
    // Returns whether the state was reached.
    bool runUntilState(int state, rt::Millis maxMs = 20000) {
        return sched.runUntil([&] { return form->BootState() == state; }, maxMs);
    }

    // Runs until the window closes, recording every position the bar shows.
    std::vector<int> runToEndRecordingProgress(rt::Millis maxMs = 60000) {
        // Starts with the current value and appends only changes. A transfer therefore yields its
        // distinct positions in order, for example 0, 6, 12, 18, 19, 0.
        std::vector<int> seen{bar()->value()};
        sched.runUntil(
            [&] {
                if (bar()->value() != seen.back()) seen.push_back(bar()->value());
                // The run stops once the window is hidden. The finish step hides it after the
                // success box.
                return !form->isVisible();
            },
            maxMs);
        return seen;
    }
    QProgressBar* bar() { return w<QProgressBar>("ProgressBar_Trans"); }

    // A line from the loader that the simulated one would not send.
    void inject(const std::string& line) { form->BootLoader().VaComm_BootL.onBytes(line); }

    rt::VirtualScheduler sched;
    rt::ScopedScheduler useSched;
    rt::ScriptedDialogs dialogs;
    rt::ScopedDialogs useDialogs;
    sim::SimPortProvider ports;
    QTemporaryDir dir;
    std::unique_ptr<TForm_BootL> form;
};

// A full update of a 5000-byte payload, checked on the window, on the wire, in the unit and in the
// log.
TEST_F(UpdateWindow, EndToEnd) {
    sim::Transponder& unit = addUnit();
    const std::string file = sim::MakeUpdateFile("2.31", 5000, 7, {"Model: Tovrin"});
    const sim::UpdateFile parsed = sim::ParseUpdateFile(file);
    makeForm();
    EXPECT_EQ(form->objectName(), "Form_BootL");
    showAndChoose(file);
    EXPECT_EQ(form->windowTitle(), "Tovrin - Firmware Update");
    EXPECT_TRUE(ports.isOpen(kPort));
    EXPECT_EQ(ports.toolBaud(kPort), 38400);
    EXPECT_FALSE(form->BootLoader().Timer_BootL.enabled()) << "idle: the timer sleeps";
    EXPECT_EQ(w<QLabel>("Panel_SW_old")->text(), "2.10");
    EXPECT_EQ(w<QLabel>("Panel_SW_new")->text(), "2.31");
    EXPECT_EQ(w<QPlainTextEdit>("Memo_Update")->toPlainText(), "Model: Tovrin\nSWver: 2.31\n\n");
    EXPECT_EQ(w<QLineEdit>("Edit_Crypt")->text(), dir.filePath("fw.wdc"));

    const rt::Millis t0 = sched.now();
    click("BitBtn_Send");
    // The bar's maximum counts the whole file, header included, in 256-byte steps, using integer
    // division.
    EXPECT_EQ(bar()->maximum(), static_cast<int>(file.size() / 256));
    std::vector<int> progress = runToEndRecordingProgress();
    EXPECT_FALSE(form->isVisible()) << "the finish step closes the window";

    EXPECT_EQ(unit.bootPayload(), parsed.payload);
    EXPECT_TRUE(unit.updateDone());
    // 32 + 3 × 1552 = 4688, which leaves 5000 − 4688 = 312 for the last block.
    EXPECT_EQ(unit.bootBlocks(), (std::vector<std::size_t>{32, 1552, 1552, 1552, 312}));
    // Traced with 256 bytes per step: the 32-byte block adds 0, each 1552-byte block adds 6 (0 → 6
    // → 12 → 18), and the 312-byte block adds 1 (19). The bar then returns to 0.
    EXPECT_EQ(progress, (std::vector<int>{0, 6, 12, 18, 19, 0}));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Update successfully finished.");
    EXPECT_EQ(dialogs.shown[0].caption, "Information");
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Information);
    EXPECT_FALSE(ports.isOpen(kPort));
    // After the finish, the serial object is back at the normal 38400 rate.
    EXPECT_EQ(form->BootLoader().VaComm_BootL.baudRate(), 38400);
    EXPECT_EQ(form->BootState(), 0);
    EXPECT_FALSE(form->BootLoader().FileOpen());

    // The reset 1 ms after the start, the wake text 400 ms after it (plus the line time).
    auto reset = unit.receivedMatching("PKVX,SET,RESET");
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].text, "_____$PKVX,SET,RESET*02");
    // The 23 characters take about 6 ms at 38400 baud, so the reset must arrive no later than 1 +
    // 8 ms after the click.
    EXPECT_LE(reset[0].at - t0, 1 + 8);
    auto wake = std::find_if(unit.received().begin(), unit.received().end(),
                             [](const auto& r) { return r.text == "___WDbootload"; });
    ASSERT_NE(wake, unit.received().end());
    // In virtual time the arrival is deterministic, so it is compared for equality, not bounded.
    EXPECT_EQ(wake->at - t0, 1 + 400 + 4);  // 15 bytes at 38400 baud: 3.9 ms

    const QStringList lines = log().split('\n');
    // The opening of the log in order: the reset and wake texts each followed by an empty line,
    // then the loader's announcement, the data start and the first request.
    const QStringList head{"Sending Initstring.",
                           "SER_Out: _____$PKVX,SET,RESET*02",
                           "",
                           "SER_Out: ___WDbootload",
                           "",
                           "SER_In: BOOTLDR INITIALIZED",
                           "Got init sequence",
                           "SER_Out: ______DataStart",
                           "SER_In: Next"};
    EXPECT_EQ(lines.mid(0, head.size()), head);
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"Transmission finished", "SER_In: Done"}));
}

// The exact texts of the window, its read-only path and what Cancel returns.
TEST_F(UpdateWindow, ControlTexts) {
    addUnit();
    makeForm();
    const std::vector<std::pair<const char*, QString>> buttons = {
        {"BitBtnOpenCrypt", "Open update file"},
        {"BitBtn_Info", "About update"},
        {"BitBtn_Send", "Start Update"},
        {"BitBtn1", "Cancel"},
    };
    // Streaming the name labels a failing entry with the button it belongs to.
    for (const auto& [name, text] : buttons) EXPECT_EQ(w<QPushButton>(name)->text(), text) << name;
    const std::vector<std::pair<const char*, QString>> labels = {
        {"Label13", "Current Firmware version:"},
        {"Label12", "Update Firmware version:"},
    };
    for (const auto& [name, text] : labels) EXPECT_EQ(w<QLabel>(name)->text(), text) << name;
    // With no name given, findChild returns the window's tab widget, and the window is expected to
    // have only one.
    auto* pages = form->findChild<QTabWidget*>();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 1);
    EXPECT_EQ(pages->tabText(0), "Boot-Loader");
    EXPECT_TRUE(w<QLineEdit>("Edit_Crypt")->isReadOnly());
    EXPECT_TRUE(w<QLineEdit>("Edit_Crypt")->text().isEmpty());
    EXPECT_TRUE(w<QLabel>("Panel_SW_new")->font().bold());
    form->show();
    click("BitBtn1");
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
}

// The window is centred on the screen at its design size, also when its owner sits elsewhere.
TEST_F(UpdateWindow, CentredOnTheScreenWhateverItsOwner) {
    addUnit();
    QWidget owner;
    // Two owner positions. SCOPED_TRACE marks which one a failure belongs to.
    for (QPoint at : {QPoint(0, 0), QPoint(40, 300)}) {
        SCOPED_TRACE(at.y());
        owner.setGeometry(QRect(at, QSize(200, 100)));
        owner.show();
        // The form is a child of owner, so it is built anew in each pass.
        form = std::make_unique<TForm_BootL>(&owner);
        form->SetConnection(kPort, QStringLiteral("2.10"));
        form->show();
        EXPECT_EQ(form->size(), QSize(657, 446));
        const QPoint centre = form->screen()->availableGeometry().center();
        const QPoint got = form->frameGeometry().center();
        // Up to one pixel of rounding is allowed between the frame's centre and the screen's
        // centre.
        EXPECT_LE((got - centre).manhattanLength(), 1) << got.x() << "," << got.y();
        form->reject();
        // The form must be deleted before owner goes out of scope. Otherwise owner's destructor
        // would delete its child while the unique_ptr still holds it.
        form.reset();
    }
}

// The block patterns on the wire with the simulated loader's answers.
TEST_F(UpdateWindow, BlockAndProgressTable) {
    // One case of the table: the payload size, the faults injected into the loader, the blocks the
    // loader kept, the bar positions seen, and how many "Transmission finished" lines the log
    // shows.
    struct Case {
        const char* what;
        std::size_t payload;
        sim::Faults faults;
        std::vector<std::size_t> accepted;  // blocks the loader kept
        std::vector<int> progress;
        int finishedLines;
    };
    // The case names state where each repeat is asked for. The number stored in blRepeat is passed
    // to the simulator unchanged.
    sim::Faults repeatFirst, repeatLast;
    repeatFirst.blRepeat = 1;
    repeatLast.blRepeat = 3;
    // For 32 + 1552 + 100, the 100-byte block adds 100 / 256 = 0 steps, so the bar goes 0, 6 and
    // back to 0.
    const std::vector<Case> cases = {
        {"32 + 1552 + 100", 32 + 1552 + 100, {}, {32, 1552, 100}, {0, 6, 0}, 1},
        {"Repeat after the first block",
         32 + 1552 + 100,
         repeatFirst,
         {32, 1552, 100},
         {0, 6, 0},
         1},
        {"Repeat after the last block", 32 + 1552 + 100, repeatLast, {32, 1552, 100}, {0, 6, 0}, 2},
        {"two full blocks", 32 + 2 * 1552, {}, {32, 1552, 1552}, {0, 6, 12, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.shown.clear();
        // Each case adds a unit with that case's faults at the same port.
        sim::Transponder& unit = addUnit(c.faults);
        const std::string file = sim::MakeUpdateFile("2.31", c.payload);
        // The old window is dropped so showAndChoose builds a fresh one for the case.
        form.reset();
        showAndChoose(file);
        click("BitBtn_Send");
        EXPECT_EQ(runToEndRecordingProgress(), c.progress);
        EXPECT_EQ(unit.bootBlocks(), c.accepted);
        EXPECT_EQ(unit.bootPayload(), sim::ParseUpdateFile(file).payload);
        EXPECT_EQ(logCount("Transmission finished"), c.finishedLines);
        // Any non-zero blRepeat must produce exactly one "Repeat" answer in the log.
        EXPECT_EQ(logCount("SER_In: Repeat"), c.faults.blRepeat ? 1 : 0);
        EXPECT_EQ(dialogs.shown.size(), 1u);
    }
}

// A payload of exactly 32 bytes: "Next" gets an empty block, then "Transmission finished".
TEST_F(UpdateWindow, PayloadOfExactly32Bytes) {
    sim::Transponder& unit = addUnit();
    // The length header a unit's loader checks, then bytes of its own.
    std::string payload = "TVFWLEN:00000020" + std::string(16, '\0');
    // Fills bytes 16 to 31 with 0xE0 down to 0xD1: distinct, non-zero values that the payload
    // comparison would notice if any were lost or reordered.
    for (int i = 16; i < 32; ++i) payload[i] = static_cast<char>(0xF0 - i);
    // The header ends at the empty line, so everything after it is the payload.
    showAndChoose("SWver: 9.9\r\n\r\n" + payload);
    click("BitBtn_Send");
    ASSERT_TRUE(runUntilState(TBootLoader::AllSent));
    EXPECT_EQ(logCount("Transmission finished"), 1);
    const std::string before = unit.bootPayload();
    runToEndRecordingProgress();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(unit.bootPayload(), payload);
    EXPECT_EQ(unit.bootBlocks(), (std::vector<std::size_t>{32}));
}

// "Next" out of turn changes nothing; the transfer still delivers the exact payload.
TEST_F(UpdateWindow, NextIgnoredInStates3And5And9) {
    sim::Transponder& unit = addUnit();
    const std::string file = sim::MakeUpdateFile("2.31", 4000);
    showAndChoose(file);
    click("BitBtn_Send");
    // In each of these states, "Next" is injected as soon as the state is reached. The state must
    // not move because of it.
    for (int state : {TBootLoader::WakeSent, TBootLoader::FirstBlock, TBootLoader::AllSent}) {
        ASSERT_TRUE(runUntilState(state)) << state;
        inject("Next\r\n");
        EXPECT_EQ(form->BootState(), state);
    }
    runToEndRecordingProgress();
    EXPECT_EQ(unit.bootPayload(), sim::ParseUpdateFile(file).payload);
    EXPECT_EQ(logCount("Transmission finished"), 1);
}

// A second "Done" after the finish is logged but must not show a second box.
TEST_F(UpdateWindow, DoneTwiceGivesOneMessage) {
    addUnit();
    showAndChoose(sim::MakeUpdateFile("2.31", 100));
    click("BitBtn_Send");
    ASSERT_TRUE(runUntilState(TBootLoader::Finished));
    inject("Done\r\n");
    runToEndRecordingProgress();
    EXPECT_EQ(logCount("SER_In: Done"), 2);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Update successfully finished.");
}

// After the loader reports corruption, the window shows one error box, stops sending and stays
// open. A later "Done" still finishes the update.
TEST_F(UpdateWindow, DataCorruptedThenALaterDone) {
    sim::Faults f;
    f.blCorrupt = 2;
    sim::Transponder& unit = addUnit(f);
    showAndChoose(sim::MakeUpdateFile("2.31", 5000));
    click("BitBtn_Send");
    ASSERT_TRUE(runUntilState(TBootLoader::AllSent));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Data currupted - Cancel");
    EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Error);
    EXPECT_EQ(logCount("Data corrupted - Cancel"), 1);
    // Two seconds with no answer neither close the window nor change its state.
    sched.runFor(2000);
    EXPECT_TRUE(form->isVisible()) << "the window stays open";
    EXPECT_EQ(form->BootState(), TBootLoader::AllSent);
    EXPECT_EQ(unit.bootBlocks(), (std::vector<std::size_t>{32})) << "sending stopped";
    inject("Done\r\n");
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, "Update successfully finished.");
    // The close follows the success box after a short delay, and 5 ms of virtual time covers it.
    sched.runFor(5);
    EXPECT_FALSE(form->isVisible());
}

// A unit left in its loader announces itself unasked: with no transfer
// waiting for it the window neither switches rate nor sends anything.
TEST_F(UpdateWindow, UnaskedAnnouncementIsIgnored) {
    sim::Transponder& unit = addUnit();
    makeForm();
    form->show();
    // The announcement arrives while the window is idle with no transfer started.
    inject("BOOTLDR INITIALIZED\r\n");
    sched.runFor(1000);
    EXPECT_EQ(form->BootState(), TBootLoader::Idle);
    EXPECT_EQ(ports.toolBaud(kPort), 38400);
    EXPECT_EQ(logCount("Got init sequence"), 0);
    EXPECT_TRUE(unit.received().empty());
    EXPECT_TRUE(dialogs.shown.empty());

    // A second announcement during a transfer does not skip the data start.
    showAndChoose(sim::MakeUpdateFile("2.31", 3000));
    click("BitBtn_Send");
    ASSERT_TRUE(runUntilState(TBootLoader::LoaderReady));
    // A repeated announcement while the loader is already ready must not change the state. It also
    // must not cause a second "Got init sequence" or a second data start.
    inject("BOOTLDR INITIALIZED\r\n");
    EXPECT_EQ(form->BootState(), TBootLoader::LoaderReady);
    sched.runFor(50);
    EXPECT_EQ(logCount("Got init sequence"), 1);
    EXPECT_EQ(logCount("SER_Out: ______DataStart"), 1);
}

// After "Data Corrupted" the unit is back at 38400: Start Update again works.
TEST_F(UpdateWindow, RetryAfterDataCorrupted) {
    sim::Faults f;
    f.blCorrupt = 2;
    sim::Transponder& unit = addUnit(f);
    showAndChoose(sim::MakeUpdateFile("2.31", 5000));
    click("BitBtn_Send");
    // Waits for the first box, which reports the corruption.
    ASSERT_TRUE(sched.runUntil([&] { return !dialogs.shown.empty(); }, 20000));
    EXPECT_EQ(dialogs.shown[0].text, "Data currupted - Cancel");
    sched.runFor(6000);  // the unit gives up its loader and restarts
    // The fault is cleared before the second start so the retry can complete.
    unit.faults().blCorrupt = 0;
    click("BitBtn_Send");
    EXPECT_TRUE(runUntilState(TBootLoader::Finished));
    EXPECT_TRUE(unit.updateDone());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, "Update successfully finished.");
}

// Files with nothing to send are refused with a box before anything goes out;
// a header that does not end within 64 KiB is not shown either.
TEST_F(UpdateWindow, FilesWithoutFirmwareAreRefused) {
    // aboutRefuses marks files whose header is already refused when the file is chosen, before
    // Start is pressed.
    struct Case {
        const char* what;
        std::string file;
        QString box;
        bool aboutRefuses;
    };
    const QString noPayload =
        "This update file holds no firmware after its header.\r\nNothing was sent.";
    const QString tooLong =
        "The header of this file does not end within its first 64 KiB.\r\nIt is no update file.";
    const std::vector<Case> cases = {
        {"header only", "SWver: 2.31\r\n\r\n", noPayload, false},
        {"empty file", "", noPayload, false},
        {"no empty line", "SWver: 2.31\r\nfirmware?\r\n", noPayload, false},
        {"header past 64 KiB", std::string(300 * 1024, 'x'), tooLong, true},
    };
    sim::Transponder& unit = addUnit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.shown.clear();
        showAndChoose(c.file);
        if (c.aboutRefuses) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text, tooLong);
            EXPECT_TRUE(w<QPlainTextEdit>("Memo_Update")->toPlainText().isEmpty());
        } else {
            EXPECT_TRUE(dialogs.shown.empty());
        }
        // Clears the boxes so that only the box shown by Start is counted below.
        dialogs.shown.clear();
        click("BitBtn_Send");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, c.box);
        EXPECT_EQ(dialogs.shown[0].caption, "Warning");
        EXPECT_EQ(form->BootState(), TBootLoader::Idle);
        sched.runFor(2000);
        // Two seconds of virtual time pass, and the unit must still have received nothing.
        EXPECT_TRUE(unit.received().empty()) << "nothing was sent";
        EXPECT_FALSE(log().contains("Sending Initstring."));
    }
}

// The bar shows the percentage as text, inside the bar.
TEST_F(UpdateWindow, ProgressBarShowsThePercentage) {
    addUnit();
    showAndChoose(sim::MakeUpdateFile("2.31", 20000));
    click("BitBtn_Send");
    // With 20000 bytes the maximum is 20000 / 256 = 78, so the run waits until the bar shows at
    // least 39.
    ASSERT_TRUE(sched.runUntil([&] { return bar()->value() >= bar()->maximum() / 2; }, 20000));
    // The same integer percentage the bar's text is expected to show, for example 39 × 100 / 78 =
    // 50.
    const int pct = bar()->value() * 100 / bar()->maximum();
    EXPECT_TRUE(bar()->isTextVisible());
    EXPECT_EQ(bar()->text(), QString::number(pct) + "%");
    // Rendered: the text's pixels differ from an empty bar's.
    form->resize(657, 446);
    QImage withText = bar()->grab().toImage();
    bar()->setTextVisible(false);
    QImage without = bar()->grab().toImage();
    bar()->setTextVisible(true);
    // Grabbing with and without the text shows that the text is actually drawn, not only set.
    EXPECT_NE(withText, without);
}

// Closing in state 6 keeps the state and the baud rate; reopening goes on from there.
TEST_F(UpdateWindow, CloseInState6AndReopen) {
    sim::Faults f;
    f.blSlow = 200;  // the answer to the first block comes after the close
    sim::Transponder& unit = addUnit(f);
    const std::string file = sim::MakeUpdateFile("2.31", 2000);
    showAndChoose(file);
    click("BitBtn_Send");
    // Stops right after the first block, while the window waits for the loader's answer.
    ASSERT_TRUE(runUntilState(TBootLoader::WaitAnswer));
    click("BitBtn1");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(ports.isOpen(kPort));
    sched.runFor(1000);  // the loader's "Next" is lost on the closed port
    EXPECT_EQ(form->BootState(), TBootLoader::WaitAnswer);
    // Closing the window switches the boot loader's timer off but keeps the transfer state.
    EXPECT_FALSE(form->BootLoader().Timer_BootL.enabled());

    form->show();
    EXPECT_TRUE(ports.isOpen(kPort));
    // On reopening, the port comes back at the loader's 115200 rate rather than the normal 38400.
    EXPECT_EQ(ports.toolBaud(kPort), 115200);
    sched.runFor(1000);
    EXPECT_EQ(form->BootState(), TBootLoader::WaitAnswer) << "waits, sends nothing unasked";
    EXPECT_EQ(unit.bootBlocks(), (std::vector<std::size_t>{32}));
    inject("Next\r\n");  // as the loader would ask again
    runToEndRecordingProgress();
    EXPECT_EQ(unit.bootPayload(), sim::ParseUpdateFile(file).payload);
    // The chosen path survives the close because the same form object is shown again.
    EXPECT_EQ(w<QLineEdit>("Edit_Crypt")->text(), dir.filePath("fw.wdc"))
        << "kept between openings";
}

// "About update" on the header shapes: the panel, the memo and where the payload starts.
TEST_F(UpdateWindow, HeaderTable) {
    // For each header shape: the version the panel should show ("keep" means it is left alone),
    // the memo text with its CR bytes removed, and the file offset where the payload starts.
    struct Case {
        const char* what;
        std::string file;
        QString panel;
        QString memo;
        qint64 payloadAt;
    };
    const std::vector<Case> cases = {
        {"version found", "Model: X\r\nSWver: 2.30\r\n\r\nPAYLOAD", "2.30",
         "Model: X\nSWver: 2.30\n\n", 25},
        {"four LF bytes", "SWver: 2.30\n\n\n\nPAYLOAD", "2.30", "SWver: 2.30\n\n\n\n", 15},
        {"lower case not recognised", "swver: 2.40\r\n\r\nPAYLOAD", "keep", "swver: 2.40\n\n", 15},
    };
    addUnit();
    makeForm();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Presetting the panel shows whether choosing the file replaced it.
        w<QLabel>("Panel_SW_new")->setText("keep");
        showAndChoose(c.file);
        EXPECT_EQ(w<QLabel>("Panel_SW_new")->text(), c.panel);
        EXPECT_EQ(w<QPlainTextEdit>("Memo_Update")->toPlainText(), c.memo);
        click("BitBtn_Send");
        // Right after the click, the state is StartRequested and the file position already points
        // at the payload.
        EXPECT_EQ(form->BootState(), TBootLoader::StartRequested);
        EXPECT_EQ(form->BootLoader().FilePos(), c.payloadAt);
        // Closes the window so the next case reuses it, shown again, from a clean start.
        form->reject();
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

// Refusals: the log line, the box, and no transfer.
TEST_F(UpdateWindow, StartAndAboutRefusals) {
    addUnit();
    makeForm();
    // Port closed (window not shown).
    click("BitBtn_Send");
    EXPECT_EQ(log(), "Please press \"Connect\" to COM-Port first.");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Close this window and then \"Connect\" to COM-Port first.");
    EXPECT_EQ(dialogs.shown[0].caption, "Warning");
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Warning);

    // No file chosen: the same for both buttons.
    form->show();
    click("BitBtn_Send");
    EXPECT_EQ(log().split('\n').last(), "Please choose \"Update file\" first.");
    EXPECT_EQ(dialogs.shown.back().text, "Please choose \"Update file\" first.");
    click("BitBtn_Info");
    EXPECT_EQ(dialogs.shown.back().text, "Please open update file!");
    EXPECT_EQ(dialogs.shown.back().caption, "Warning");

    // A cancelled file dialog changes nothing.
    click("BitBtnOpenCrypt");
    EXPECT_TRUE(w<QLineEdit>("Edit_Crypt")->text().isEmpty());

    // The file went away after it was chosen.
    showAndChoose(sim::MakeUpdateFile("2.31", 100));
    const QString path = w<QLineEdit>("Edit_Crypt")->text();
    // The file is removed after being chosen, so opening it at Start fails.
    QFile::remove(path);
    const auto boxes = dialogs.shown.size();
    click("BitBtn_Send");
    EXPECT_EQ(log().split('\n').last(), "Failed to open " + path);
    ASSERT_EQ(dialogs.shown.size(), boxes + 1);
    EXPECT_EQ(dialogs.shown.back().text, "Please open update file!");
    EXPECT_EQ(form->BootState(), 0);
    sched.runFor(1000);
    EXPECT_EQ(form->BootState(), 0);
    // The failed start sent no reset to the unit.
    EXPECT_EQ(ports.transponder(kPort)->resets(), 0);
}

// The port held by another program (or missing): the error box, and the window closes at once.
TEST_F(UpdateWindow, PortCannotBeOpened) {
    for (bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy" : "missing");
        dialogs.shown.clear();
        // The port is removed, then either re-added as busy or left missing.
        ports.removePort(kPort);
        if (busy) ports.addBusyPort(kPort);
        makeForm();
        form->show();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        // Busy: the reason and the remedy follow the fixed text; missing: nothing more is known.
        EXPECT_EQ(dialogs.shown[0].text,
                  busy ? QStringLiteral("Could not open COM-Port for bootloader.\r\n\r\nsim:COM%1: "
                                        "in use by another program.\r\nClose that program and try "
                                        "again.")
                             .arg(kPort)
                       : QStringLiteral("Could not open COM-Port for bootloader."));
        EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
        EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Error);
        // Runs the timers that are due now, so the close queued after the error box takes effect.
        sched.runDue();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Rejected);
    }
}

// A network unit is refused before any connection: the boot loader needs the serial line.
TEST_F(UpdateWindow, NetworkUnitIsRefused) {
    // A separate provider holding one network unit. Its returned number becomes the window's
    // connection.
    comlink::QtPortProvider net;
    const int number = net.addNetworkUnit(QStringLiteral("tcp://127.0.0.1:9"));
    comlink::SetCurrentPortProvider(&net);
    form = std::make_unique<TForm_BootL>();
    form->SetConnection(number, QStringLiteral("2.10"));
    form->show();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "The firmware update needs the Tovrin on a serial port: its boot loader talks only "
              "on the serial line, not over the network (tcp://127.0.0.1:9).\r\n\r\nConnect the "
              "Tovrin by its cable, choose its COM port and start the update again.");
    EXPECT_EQ(dialogs.shown[0].caption, "ERROR");
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Error);
    sched.runDue();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_FALSE(form->BootLoader().PortOpen());
    // Restores the fixture's provider before the local net is destroyed, so no global pointer is
    // left to it.
    comlink::SetCurrentPortProvider(&ports);
}

}  // namespace
