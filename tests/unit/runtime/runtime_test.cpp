/*
 * Exercises the runtime layer that the pages run on. A virtual scheduler moves time only through
 * runFor and runUntil. rt::Timer, rt::Sleep and rt::NowUtc follow whichever scheduler a
 * ScopedScheduler has installed. A Qt scheduler drives tasks from the real event loop. Scripted
 * dialogs replay answers, while the Qt dialogs show real boxes. Error and warning boxes are also
 * checked on standard error, which is captured by redirecting descriptor 2 to a temporary file.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "QtScheduler.h"
#include "Scheduler.h"
#include "Timer.h"

using rt::Millis;

namespace {

// vs is declared before scope, so it is installed for the whole test and outlives the scope that
// points at it.
struct Fixture : ::testing::Test {
    rt::VirtualScheduler vs;
    rt::ScopedScheduler scope{vs};
    std::vector<std::string> log;
    // Each entry is "name@time", so one vector comparison checks both the order of tasks and the
    // moment each ran.
    void note(const std::string& what) { log.push_back(what + "@" + std::to_string(vs.now())); }
};

TEST_F(Fixture, TasksRunInTimeOrderAndSameTimeInPostingOrder) {
    vs.postAfter(30, [&] { note("c"); });
    vs.postAfter(10, [&] { note("a"); });
    vs.postAfter(10, [&] { note("b"); });
    vs.post([&] { note("now"); });
    vs.runFor(100);
    EXPECT_EQ(log, (std::vector<std::string>{"now@0", "a@10", "b@10", "c@30"}));
    // runFor always ends at start plus the given span, even when the last task ran earlier.
    EXPECT_EQ(vs.now(), 100);
}

TEST_F(Fixture, CancelledTaskNeverRuns) {
    auto id = vs.postAfter(5, [&] { note("x"); });
    vs.cancel(id);
    vs.runFor(10);
    EXPECT_TRUE(log.empty());
}

TEST_F(Fixture, TimersFireInTimeOrderAndRepeat) {
    // A false second argument makes the timers start switched off; the later tests pass true and
    // fire with no setEnabled call.
    rt::Timer fast(100, false), slow(250, false);
    fast.onTimer = [&] { note("fast"); };
    slow.onTimer = [&] { note("slow"); };
    fast.setEnabled(true);
    slow.setEnabled(true);
    vs.runFor(300);
    // At 300 only the fast timer fires; the slow one is next due at 500.
    EXPECT_EQ(log, (std::vector<std::string>{"fast@100", "fast@200", "slow@250", "fast@300"}));
}

TEST_F(Fixture, RearmingRestartsTheInterval) {
    rt::Timer t(100, true);
    t.onTimer = [&] { note("tick"); };
    vs.runFor(60);
    t.setEnabled(false);
    // Trace: switching the timer off and on at 60 makes it due at 160. Nothing fires by 150.
    // setInterval(50) at 150 moves it to 200, so one tick fires before 210.
    t.setEnabled(true);  // off and on: a fresh 100 ms from 60
    vs.runFor(90);
    EXPECT_TRUE(log.empty());
    t.setInterval(50);  // a new interval while running restarts from 150
    vs.runFor(60);
    EXPECT_EQ(log, (std::vector<std::string>{"tick@200"}));
}

TEST_F(Fixture, OneShotHandlerSwitchingItselfOffFiresOnce) {
    rt::Timer t(100, true);
    t.onTimer = [&] {
        // Switching off inside the handler stops the repeat, which turns a repeating timer into a
        // one-shot.
        t.setEnabled(false);
        note("once");
    };
    vs.runFor(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"once@100"}));
}

TEST_F(Fixture, SleepLetsDueEventsRunAfterTheHandler) {
    vs.postAfter(10, [&] {
        note("handler-start");
        // Sleep moves virtual time by 200 inside the handler but runs no other task. The task due
        // at 50 runs only at 210, after the handler returns.
        rt::Sleep(200);
        note("handler-end");
    });
    vs.postAfter(50, [&] { note("due-during-sleep"); });
    vs.postAfter(500, [&] { note("later"); });
    vs.runFor(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"handler-start@10", "handler-end@210",
                                             "due-during-sleep@210", "later@500"}));
}

TEST_F(Fixture, RunUntilStopsAtPredicateOrLimit) {
    int n = 0;
    rt::Timer t(10, true);
    t.onTimer = [&] { ++n; };
    // The predicate is checked as tasks run, so runUntil stops right at 30. The second call hits
    // its 50 ms limit, returns false and leaves time at 80.
    EXPECT_TRUE(vs.runUntil([&] { return n == 3; }, 1000));
    EXPECT_EQ(vs.now(), 30);
    EXPECT_FALSE(vs.runUntil([&] { return n == 100; }, 50));
    EXPECT_EQ(vs.now(), 80);
}

TEST_F(Fixture, VirtualUtcClockFollowsVirtualTime) {
    auto t0 = rt::NowUtc();
    vs.runFor(1500);
    // NowUtc moves by exactly the virtual span, to the millisecond.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(rt::NowUtc() - t0).count(), 1500);
}

TEST(ScriptedDialogs, RecordsBoxesAndAnswersFromScript) {
    // Answers are consumed in order, and every box is recorded in shown whether scripted or not;
    // openFile answers with an empty string.
    rt::ScriptedDialogs d;
    d.answers = {rt::Answer::No};
    EXPECT_EQ(d.messageBox("Sure?", "Confirmation", rt::Icon::Question, rt::Buttons::YesNoCancel),
              rt::Answer::No);
    // Without a scripted answer: Ok where there is one, Cancel otherwise.
    EXPECT_EQ(d.messageBox("x", "Error", rt::Icon::Error, rt::Buttons::Ok), rt::Answer::Ok);
    EXPECT_EQ(d.messageBox("y", "Confirmation", rt::Icon::Question, rt::Buttons::YesNoCancel),
              rt::Answer::Cancel);
    ASSERT_EQ(d.shown.size(), 3u);
    EXPECT_EQ(d.shown[0].caption, "Confirmation");
    EXPECT_EQ(d.shown[1].icon, rt::Icon::Error);
    EXPECT_EQ(d.openFile(nullptr, "Open", "", "*.wdc"), QString());
}

TEST(QtScheduler, RunsTasksOnTheEventLoopInTimeOrder) {
    int argc = 1;
    char name[] = "runtime_test";
    char* argv[] = {name};
    QApplication app(argc, argv);
    rt::QtScheduler qs;
    rt::ScopedScheduler scope(qs);
    std::vector<int> order;
    // The task at 40 ends app.exec, so order must already hold the 5 ms task. The cancelled task
    // never appears, and real time must have passed at least 40 ms.
    qs.postAfter(40, [&] {
        order.push_back(2);
        app.quit();
    });
    qs.postAfter(5, [&] { order.push_back(1); });
    auto dropped = qs.postAfter(10, [&] { order.push_back(99); });
    qs.cancel(dropped);
    Millis start = qs.now();
    app.exec();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_GE(qs.now() - start, 40);
}

// Runs `body` with standard error going to a file; returns what was written.
std::string CaptureStderr(const std::function<void()>& body) {
    // Output already buffered is flushed first, so it lands on the real stderr and not in the
    // capture file.
    std::fflush(stderr);
    char path[] = "/tmp/runtime_test_stderrXXXXXX";
    const int fd = mkstemp(path);
    // A duplicate of descriptor 2 keeps the real stderr so it can be restored after body.
    const int saved = dup(2);
    dup2(fd, 2);
    body();
    // The second flush pushes everything body wrote into the file before descriptor 2 is switched
    // back.
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    std::string out;
    // Writing left the file offset at the end, so it is rewound before reading.
    lseek(fd, 0, SEEK_SET);
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(fd);
    unlink(path);
    return out;
}

TEST(QtDialogs, ErrorBoxesGoToStderrAndBelongToTheActiveWindow) {
    int argc = 1;
    char name[] = "runtime_test";
    char* argv[] = {name};
    QApplication app(argc, argv);
    QWidget main;
    // Activation goes through the platform's event queue; give it time under load.
    auto activate = [&] {
        main.activateWindow();
        // The loop gives activation up to 200 rounds of 5 ms event processing.
        for (int i = 0; i < 200 && QApplication::activeWindow() != &main; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    main.show();
    activate();
    ASSERT_EQ(QApplication::activeWindow(), &main);

    rt::QtDialogs dialogs;
    struct Seen {
        QWidget* parent;
        bool onTop;
    };
    std::vector<Seen> seen;
    // The zero-delay timer is queued before the blocking messageBox call. It fires inside the
    // box's modal loop, records the box's parent and on-top flag, and closes it so the call
    // returns.
    auto answerNextBox = [&] {
        if (main.isVisible()) activate();
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            seen.push_back({box->parentWidget(), bool(box->windowFlags() & Qt::WindowStaysOnTopHint)});
            box->close();
        });
    };
    // Only lines starting with the program name count; this is that prefix.
    const std::string program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    const std::string all = CaptureStderr([&] {
        answerNextBox();
        dialogs.messageBox("No response from Tovrin.\r\nTry to connect again.", "Error", rt::Icon::Error,
                           rt::Buttons::Ok);
        answerNextBox();
        dialogs.messageBox("Programming was successful.", "Information", rt::Icon::Information,
                           rt::Buttons::Ok);
        answerNextBox();
        dialogs.messageBox("Please open update file!", "Warning", rt::Icon::Warning, rt::Buttons::Ok);
        answerNextBox();
        dialogs.messageBox("Error 1310.", "Error", rt::Icon::Error, rt::Buttons::AbortRetryIgnore,
                           rt::Owner::None);
        // With the window hidden there is no active window, so the last box must go ownerless and
        // stay on top.
        main.hide();
        QApplication::processEvents();
        answerNextBox();
        dialogs.messageBox("COM-Port is shut down.", "Error", rt::Icon::Error, rt::Buttons::Ok);
    });
    std::string err;  // without the platform plugin's own notes
    // Lines are cut at each newline, and only those starting with the program name and a colon are
    // kept.
    for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        if (all.compare(at, program.size() + 1, program + ":") == 0) err += all.substr(at, end + 1 - at);
    // One line per error or warning box, nothing for information.
    EXPECT_EQ(err, program + ": Error: No response from Tovrin. Try to connect again.\n" + program +
                       ": Warning: Please open update file!\n" + program + ": Error: Error 1310.\n" +
                       program + ": Error: COM-Port is shut down.\n");
    ASSERT_EQ(seen.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].parent, &main) << i;
        EXPECT_FALSE(seen[i].onTop) << i;
    }
    // A box asked to have no owner has none even over an active window, and
    // like one shown with no active window it keeps above every other window.
    for (int i : {3, 4}) {
        EXPECT_EQ(seen[i].parent, nullptr) << i;
        EXPECT_TRUE(seen[i].onTop) << i;
    }
}

}  // namespace

// The real file dialogs (Qt's own, offscreen): the folder, the suggested name
// and the filter the user sees, and the path the dialog answers with.
TEST(QtDialogs, FileDialogsShowTheFolderNameAndFilterAsked) {
    int argc = 1;
    char name[] = "runtime_test";
    char* argv[] = {name};
    QApplication app(argc, argv);
    // Qt's own dialog widgets are used instead of the platform's, so the test can find the name
    // field and type into it.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    char pattern[] = "/tmp/tovrin-dialogs-XXXXXX";
    const QString dir = QString::fromLocal8Bit(::mkdtemp(pattern));
    // old.json must exist, or the open dialog would refuse the name.
    QFile(dir + "/old.json").open(QIODevice::WriteOnly);
    rt::QtDialogs dialogs;
    const QString filter = "Vessel data (*.json);;All files (*)";
    struct Seen {
        std::string title, directory, name, filter;
    };
    // Reads the next file dialog as shown, then types `answer` and accepts.
    const auto answer = [](Seen& seen, const QString& answer) {
        // The timer polls every 10 ms because the dialog appears only after saveFile or openFile
        // enters its modal loop, which happens after the answer is armed.
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, &seen, answer] {
            auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            timer->stop();
            timer->deleteLater();
            auto* edit = box->findChild<QLineEdit*>("fileNameEdit");
            // "?" is stored when the dialog has no fileNameEdit, so the name check fails visibly.
            seen = {box->windowTitle().toStdString(), box->directory().absolutePath().toStdString(),
                    edit ? edit->text().toStdString() : "?", box->selectedNameFilter().toStdString()};
            if (edit) edit->setText(answer);
            // The accept is queued so it runs after this handler returns, outside the timer
            // callback.
            QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
            // A dialog that refuses the name (it is not there) stays open with a
            // warning: close whatever remains, so the test fails instead of hanging.
            auto* sweep = new QTimer;
            sweep->setInterval(200);
            QObject::connect(sweep, &QTimer::timeout, [sweep, stays = QPointer<QFileDialog>(box)] {
                if (!stays || !stays->isVisible()) {
                    sweep->stop();
                    sweep->deleteLater();
                    return;
                }
                // The dialog is still up, so whatever modal box is on top is rejected; first a
                // warning, then the file dialog itself.
                if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
            });
            sweep->start();
        });
        timer->start();
    };
    Seen seen;
    answer(seen, "boat.json");
    // The suggested path splits into the folder shown and the name in the field. The first filter
    // is the selected one, and the answer joins the folder with the typed name.
    EXPECT_EQ(dialogs.saveFile(nullptr, "Save vessel data", dir + "/tovrin.json", filter).toStdString(),
              (dir + "/boat.json").toStdString());
    EXPECT_EQ(seen.title, "Save vessel data");
    EXPECT_EQ(seen.directory, dir.toStdString());
    EXPECT_EQ(seen.name, "tovrin.json");
    EXPECT_EQ(seen.filter, "Vessel data (*.json)");

    seen = {};
    answer(seen, "old.json");
    EXPECT_EQ(dialogs.openFile(nullptr, "Load vessel data", dir, filter).toStdString(),
              (dir + "/old.json").toStdString());
    EXPECT_EQ(seen.title, "Load vessel data");
    EXPECT_EQ(seen.directory, dir.toStdString());
    EXPECT_EQ(seen.filter, "Vessel data (*.json)");
    // The temporary folder is removed with its files.
    QDir(dir).removeRecursively();
}
