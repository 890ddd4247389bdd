/*
 * Scenario tests drive the whole Setup application through SetupFixture. Each test first shapes
 * the temporary platform root: drives, registry, command line, the package on the medium, scripted
 * dialog answers and message pump hooks. It then calls start() or walkToFinish() and clicks pages
 * through their numbered child names. It checks the visible pages, the dialogs shown, the result
 * the progress page recorded, registry values, files under the drives and the marker files the
 * package's scripts write. Tests that loop over cases share one fixture, so each case resets app
 * and clears whatever the next case must not see.
 */
#include <QPlainTextEdit>
#include <QProgressBar>

#include "CBootstrap.h"
#include "CInstallMSIProgressDlg.h"
#include "NamedMutex.h"
#include "Restart.h"
#include "SetupFixture.h"
#include "WindowsInstaller.h"

using namespace setup_scenario;

namespace {

using FlowTest = SetupFixture;

// Only page 1 shows at start. Pages 2 and 3 already exist, since their titles and texts are read,
// and start-up neither shows a dialog nor posts the exit.
TEST_F(FlowTest, StartupShowsOnlyTheWelcomePageWithItsTexts) {
    ASSERT_TRUE(start());
    EXPECT_EQ(visiblePages(), std::vector<int>{1});
    EXPECT_EQ(page(1)->windowTitle(), res(175));
    EXPECT_EQ(page(1)->findChild<CBrowserMenuItem*>("1008")->text(), res(189));
    EXPECT_EQ(page(3)->windowTitle(), res(175));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(app->controller()->quitPosted());
    // Enter, Esc and close leave the page where it is.
    page(1)->reject();
    page(1)->accept();
    page(1)->close();
    EXPECT_EQ(visiblePages(), std::vector<int>{1});
    // The licence text lies beside Setup.
    EXPECT_TRUE(page(2)->findChild<QPlainTextEdit*>("1007")->toPlainText().contains("LICENCE"));
}

// A mutex already held under the name Setup uses makes the second start return false with no
// dialog and no controller.
TEST_F(FlowTest, SecondInstanceEndsSilently) {
    win::HANDLE first = win::CreateMutexW(nullptr, win::FALSE, L"KorvexSetup");
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(start());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(app->controller(), nullptr);
    win::CloseHandle(first);
}

// The key only has to exist, with no values, for start-up to refuse with one information box
// holding string 174.
TEST_F(FlowTest, RefusalKeyShowsItsMessageAndNoPage) {
    ASSERT_TRUE(win::registry::CreateKey(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Atlasor (Network)"));
    EXPECT_FALSE(start());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, res(174));
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Information);
    EXPECT_EQ(app->controller(), nullptr);
}

TEST_F(FlowTest, MissingResourceLibraryEndsWithAClearMessage) {
    // Unlike start(), the application path lies in the temporary root, where no resource library
    // is found beside Setup, so InitInstance fails with an error box.
    app = std::make_unique<CSetupApp>(QString::fromStdString((root / "Setup").string()));
    EXPECT_FALSE(app->InitInstance());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.contains("language resource library"));
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Error);
}

// The Next link 1003 follows the acceptance box 1012. While the box is unchecked the link is
// disabled and drawn in (173,193,214); while it is checked the link is enabled and black.
TEST_F(FlowTest, AcceptanceBoxEnablesAndDisablesTheNextLink) {
    ASSERT_TRUE(start());
    click(page(1)->findChild<CBrowserMenuItem*>("1013"));
    ASSERT_EQ(visiblePages(), std::vector<int>{2});
    auto* box = page(2)->findChild<CBrowserCheckbox*>("1012");
    auto* next = page(2)->findChild<CBrowserMenuItem*>("1003");
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(next->textColor(), QColor(173, 193, 214));
    click(next);  // disabled: nothing happens
    EXPECT_EQ(visiblePages(), std::vector<int>{2});
    click(box);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ(next->textColor(), QColor(0, 0, 0));
    click(box);
    EXPECT_FALSE(next->isEnabled());
}

TEST_F(FlowTest, LicenceCancelAsksAndLeavesOnlyOnOk) {
    ASSERT_TRUE(start());
    // ShowPage(2) jumps to the licence page without the welcome click.
    app->controller()->ShowPage(2);
    auto* cancel = page(2)->findChild<CBrowserMenuItem*>("1000");
    // Scripted answers are used in order. The first click gets Cancel and Setup stays; the second
    // gets OK and the exit is posted.
    dialogs.answers = {rt::Answer::Cancel, rt::Answer::Ok};
    click(cancel);
    EXPECT_FALSE(app->controller()->quitPosted());
    click(cancel);
    EXPECT_TRUE(app->controller()->quitPosted());
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, res(160));
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Question);
    EXPECT_EQ(dialogs.shown[0].buttons, rt::Buttons::OkCancel);
    // With the fixture's platform version no installer update runs, so no bootstrap is made.
    EXPECT_EQ(app->controller()->bootstrap(), nullptr);
}

// On Windows 2000 the old Windows Installer is brought up to 2.0 before any page
// exists; only exit codes 0 and 3010 make leaving Setup restart Windows.
TEST_F(FlowTest, OldInstallerIsUpdatedBeforeThePagesAndRestartsOnLeaving) {
    // Each case gives the exit code the update returns and whether leaving Setup must then record
    // a restart.
    const struct {
        const char* exit;
        bool restart;
    } cases[] = {{"3010", true}, {"0", true}, {"1603", false}};
    // This platform version replaces the fixture's and makes start-up run the installer update
    // from the medium.
    win::Settings().version = {2, 5, 0, 2195, 4};
    const fs::path out = root / "markers" / "instmsi.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        // The previous case's output and restart log are removed so each case reads only its own.
        fs::remove(out);
        fs::remove(root / "restart.log");
        const fs::path redist = root / "medium" / "dir" / "bin" / "Msi" / "2.0" / "InstMsiW.exe";
        fs::create_directories(redist.parent_path());
        // The setup_probe binary is copied to the path Setup runs the update from. The .probe file
        // beside it sets out=, where the probe writes its arguments, and exit=, the code it
        // returns.
        fs::copy_file(fs::path(TOVRIN_BIN_DIR) / "setup_probe", redist,
                      fs::copy_options::overwrite_existing);
        std::ofstream(redist.string() + ".probe")
            << "out=" << out.string() << "\nexit=" << c.exit << "\n";
        ASSERT_TRUE(start());
        // Waited for: its output is there once start-up is done.
        std::ifstream log(out);
        std::string line;
        std::getline(log, line);
        // The first output line must carry the arguments Setup passed to the update.
        EXPECT_NE(line.find("args=/c:msiinst /delayreboot"), std::string::npos) << line;
        ASSERT_NE(app->controller()->bootstrap(), nullptr);
        // RestartRequired holds the update's outcome: exit codes 3010 and 0 set it, 1603 does not.
        EXPECT_EQ(app->controller()->bootstrap()->RestartRequired, c.restart);
        EXPECT_TRUE(win::RecordedRestarts().empty());  // not before leaving
        app->controller()->ShowPage(2);
        dialogs.answers = {rt::Answer::Ok};
        // Leaving through the licence page's Cancel, answered OK, is the step that records the
        // restart.
        click(page(2)->findChild<CBrowserMenuItem*>("1000"));
        EXPECT_TRUE(app->controller()->quitPosted());
        EXPECT_EQ(win::RecordedRestarts().size(), c.restart ? 1u : 0u);
        // The reset lets the next case's start() build a fresh CSetupApp and a fresh bootstrap.
        app.reset();
    }
}

// Every installation result reaches the finish page; only success installs.
struct ResultCase {
    // name labels the case in test names; reboot goes into the manifest; cancel makes the pump
    // click Cancel during copying; result is the expected install result; installed tells whether
    // the registry value and files must exist.
    const char* name;
    const char* reboot;
    bool cancel;
    int result;
    bool installed;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class InstallResults : public SetupFixture, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(InstallResults, ReachTheFinishPage) {
    const ResultCase& c = GetParam();
    writePackage(root / "medium" / "dir" / "Tovrin.msi", c.reboot);
    bool clicked = false;
    if (c.cancel) {
        // The Cancel link is clicked while the installer is copying files.
        dialogs.answers = {rt::Answer::Yes};
        // Each time it is called, the first hook checks the progress page's Cancel link 1029. It
        // clicks the link once, only when it is visible and ProgressTotal is nonzero, so the click
        // falls while files are being copied. The second hook does nothing.
        win::SetMessagePump({[&](bool) {
                                 auto* link = page(4)->findChild<CBrowserMenuItem*>("1029");
                                 if (!clicked && link->isVisible() &&
                                     setup::InstallUI().ProgressTotal != 0) {
                                     clicked = true;
                                     click(link);
                                 }
                             },
                             [](win::DWORD, bool) {}});
    }
    ASSERT_NO_FATAL_FAILURE(walkToFinish());
    auto* progress = static_cast<CInstallMSIProgressDlg*>(page(4));
    // The cases expect 0, 3010, 1641 and 1602.
    EXPECT_EQ(progress->lastInstallResult(), c.result);
    // The package path uses the platform's drive form: medium X plus Setup's own directory.
    EXPECT_EQ(progress->lastPackagePath(), QString("X:\\dir\\Tovrin.msi"));
    // TARGETDIR is the root of the chosen fixed drive, which is C: with 2G free under the
    // fixture's drives, and LANG is string 170.
    EXPECT_EQ(progress->lastProperties(), QString("TARGETDIR=\"C:\\\" LANG=") + res(170));
    // Every result, cancel included, ends on finish page 3 with its launch box 1016 checked.
    EXPECT_EQ(visiblePages(), std::vector<int>{3});
    EXPECT_TRUE(page(3)->findChild<CBrowserCheckbox*>("1016")->isChecked());
    // Progress display ended: bar hidden, action line empty, Cancel link hidden.
    EXPECT_FALSE(progress->findChild<QProgressBar*>("1032")->isVisibleTo(progress));
    EXPECT_TRUE(progress->findChild<CBrowserMenuItem*>("1030")->text().isEmpty());
    EXPECT_FALSE(progress->findChild<CBrowserMenuItem*>("1029")->isVisibleTo(progress));
    EXPECT_EQ(progress->findChild<CBrowserMenuItem*>("1035")->text(), res(214));

    const auto dir = win::registry::GetString(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin",
                                              L"InstallDir");
    // Only the installing results leave the InstallDir value written from [INSTALLDIR] and the
    // driver installer under drive C.
    EXPECT_EQ(dir.has_value(), c.installed);
    EXPECT_EQ(fs::exists(root / "drives" / "C" / "Korvex" / "Tovrin" / "CDM20600.exe"),
              c.installed);
    // The driver installer is opened from the installation directory.
    EXPECT_EQ(markerAppears("driver", c.installed ? 5000 : 300), c.installed);
    if (c.cancel) {
        EXPECT_TRUE(clicked);
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown[0].text, res(211));
        EXPECT_EQ(dialogs.shown[0].caption, QString("Korvex Tovrin Software Setup"));
        EXPECT_EQ(dialogs.shown[0].buttons, rt::Buttons::YesNo);
        // A cancelled installation leaves not even the Korvex directory on drive C.
        EXPECT_FALSE(fs::exists(root / "drives" / "C" / "Korvex"));
    }
}

// The lambda turns each case's name into the test name suffix, for example
// ReachTheFinishPage/Cancelled.
INSTANTIATE_TEST_SUITE_P(Results, InstallResults,
                         ::testing::Values(ResultCase{"Success", "None", false, 0, true},
                                           ResultCase{"RestartRequired", "Required", false, 3010,
                                                      true},
                                           ResultCase{"RestartInitiated", "Initiated", false,
                                                      1641, true},
                                           ResultCase{"Cancelled", "None", true, 1602, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory where the tool goes: the installer's Abort/Retry/Ignore box, and
// Abort rolls everything back and ends as a failed installation.
TEST_F(FlowTest, WriteErrorAnsweredAbortRollsBackAndFails) {
    writePackage(root / "medium" / "dir" / "Tovrin.msi");
    // A directory at the tool's file path makes writing that file fail, which raises error 1310.
    fs::create_directories(root / "drives" / "C" / "Korvex" / "Tovrin" / "Tovrin Config.exe");
    // Abort answers the installer's Abort/Retry/Ignore box.
    dialogs.answers = {rt::Answer::Abort};
    ASSERT_NO_FATAL_FAILURE(walkToFinish());
    ASSERT_GE(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.startsWith("Error 1310. Error writing to file:"));
    EXPECT_EQ(dialogs.shown[0].buttons, rt::Buttons::AbortRetryIgnore);
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Error);
    // 1603 is the result of the failed installation after rollback.
    EXPECT_EQ(static_cast<CInstallMSIProgressDlg*>(page(4))->lastInstallResult(), 1603);
    EXPECT_EQ(visiblePages(), std::vector<int>{3});
    EXPECT_FALSE(win::registry::GetString(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin",
                                          L"InstallDir"));
    EXPECT_FALSE(fs::exists(root / "drives" / "C" / "Korvex" / "Tovrin" / "CDM20600.exe"));
    // msi.log in the root holds the installer's log; it must mention Rollback and lack the success
    // line.
    std::ifstream in(root / "msi.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("Rollback"), std::string::npos);
    EXPECT_EQ(log.str().find("completed successfully"), std::string::npos);
}

// After a failed installation the driver installer comes from the medium by
// its full path, never from the current directory, and with nothing installed
// it changes nothing: no rule, no group membership, no note on the finish page.
TEST_F(FlowTest, DriverInstallerNeverComesFromTheCurrentDirectory) {
    const struct {
        std::wstring commandLine;
        fs::path medium;  // where the medium's copy lies, relative to the root
    } cases[] = {{L"\"X:\\dir\\Setup\"", "medium/dir"}, {L"\"X:\\dir\\Setup\" E:\\", "e/bin"}};
    const fs::path cwd = root / "cwd";
    fs::create_directories(cwd);
    const fs::path previous = fs::current_path();
    // The current directory becomes cwd, which holds a CDM20600.exe script that would leave the
    // from-cwd marker if it ever ran.
    fs::current_path(cwd);
    fs::create_directories(cwd);
    std::ofstream(cwd / "CDM20600.exe") << "#!/bin/sh\necho run > '" << (root / "markers" / "from-cwd").string() << "'\n";
    fs::permissions(cwd / "CDM20600.exe", fs::perms::owner_all);
    setDrives("C fixed free=2G\nX cdrom path=" + (root / "medium").string() +
              "\nE cdrom path=" + (root / "e").string() + "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medium.string());
        setCommandLine(c.commandLine);
        fs::create_directories(root / c.medium);
        // The build's driver installer is put on the medium the current case uses.
        fs::copy_file(fs::path(TOVRIN_BIN_DIR) / "CDM20600.exe", root / c.medium / "CDM20600.exe",
                      fs::copy_options::overwrite_existing);
        // An earlier run's report must not speak for this one.
        std::ofstream(root / "cdm20600.result") << "group=dialout\nadded=1\nuser=alice\n";
        ASSERT_NO_FATAL_FAILURE(walkToFinish());  // no package anywhere: 1619
        EXPECT_EQ(static_cast<CInstallMSIProgressDlg*>(page(4))->lastInstallResult(), 1619);
        std::string result;
        // Polls up to 500 times, processing events for 10 ms and sleeping 10 ms each time, until
        // the driver installer has rewritten the result file with an installed= key.
        for (int i = 0; i < 500 && result.find("installed=") == std::string::npos; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(root / "cdm20600.result");
            result.assign(std::istreambuf_iterator<char>(in), {});
        }
        // installed=0 means the driver step reported that it found nothing installed.
        EXPECT_NE(result.find("installed=0"), std::string::npos) << result;
        EXPECT_FALSE(fs::exists(root / "system" / "etc")) << "a udev rule was written";
        EXPECT_FALSE(fs::exists(root / "system" / "commands.log")) << "usermod or udevadm ran";
        std::ifstream log(root / "system" / "var" / "log" / "tovrin-cdm20600.log");
        const std::string said(std::istreambuf_iterator<char>(log), {});
        EXPECT_NE(said.find("not installed: nothing changed"), std::string::npos) << said;
        // One more event pass lets the finish page react to the report before note 1023 is checked
        // to be hidden.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_FALSE(page(3)->findChild<CBrowserMenuItem*>("1023")->isVisible());
        // The copy in cwd must not have run.
        EXPECT_FALSE(markerAppears("from-cwd", 300));
        app.reset();
    }
    // The previous current directory is restored so later tests resolve paths as before.
    fs::current_path(previous);
}

// The second click of a double click on "Continue >" lands on the progress
// page's Cancel link, which stands at the same place: a page ignores presses
// within the double-click interval after it was shown.
TEST_F(FlowTest, SecondClickOfADoubleClickIsIgnoredByTheNextPage) {
    writePackage(root / "medium" / "dir" / "Tovrin.msi");
    // A 400 ms interval for this test only; settle sleeps 450 ms, just past it.
    QApplication::setDoubleClickInterval(400);
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(450)); };
    bool secondClick = false;
    // The hook clicks the progress page's Cancel link the first time it is visible, as the second
    // click of a double click on Continue would.
    win::SetMessagePump({[&](bool) {
                             auto* link = page(4)->findChild<CBrowserMenuItem*>("1029");
                             if (!secondClick && link->isVisible()) {
                                 secondClick = true;
                                 click(link);
                             }
                         },
                         [](win::DWORD, bool) {}});
    ASSERT_TRUE(start());
    click(page(1)->findChild<CBrowserMenuItem*>("1013"));
    // Page 1 was shown less than 400 ms ago, so this click is ignored.
    EXPECT_EQ(visiblePages(), std::vector<int>{1});  // just shown: ignored
    settle();
    click(page(1)->findChild<CBrowserMenuItem*>("1013"));
    ASSERT_EQ(visiblePages(), std::vector<int>{2});
    auto* box = page(2)->findChild<CBrowserCheckbox*>("1012");
    // Page 2 was also just shown, so the first click on the box is ignored and the click after
    // settle checks it.
    click(box);
    EXPECT_FALSE(box->isChecked());
    settle();
    click(box);
    ASSERT_TRUE(box->isChecked());
    // The progress page shows at once, so the hook's click falls inside its interval and is
    // ignored: no question is asked and the result is 0.
    click(page(2)->findChild<CBrowserMenuItem*>("1003"));
    EXPECT_TRUE(secondClick);
    EXPECT_TRUE(dialogs.shown.empty());  // no cancel question
    EXPECT_EQ(static_cast<CInstallMSIProgressDlg*>(page(4))->lastInstallResult(), 0);
    EXPECT_EQ(visiblePages(), std::vector<int>{3});
}

TEST_F(FlowTest, DriveChoiceAndPackagePath) {
    struct Case {
        std::string drives;
        std::wstring commandLine;
        fs::path package;  // relative to the root
        QString expectedTarget;
        QString expectedPackage;
    } cases[] = {
        {"A removable\nC fixed free=5M\nD fixed free=2G\n", L"\"X:\\dir\\Setup\"",
         "medium/dir/Tovrin.msi", "D:\\", "X:\\dir\\Tovrin.msi"},
        {"C fixed free=10M\n", L"\"X:\\dir\\Setup\" E:\\", "e/bin/Tovrin.msi", "C:\\",
         "E:\\bin\\Tovrin.msi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedPackage.toStdString());
        // X and E are added to each case's drive list.
        setDrives(c.drives + "X cdrom path=" + (root / "medium").string() + "\nE cdrom path=" +
                  (root / "e").string() + "\n");
        setCommandLine(c.commandLine);
        writePackage(root / c.package);
        ASSERT_NO_FATAL_FAILURE(walkToFinish());
        auto* progress = static_cast<CInstallMSIProgressDlg*>(page(4));
        EXPECT_EQ(progress->lastProperties(),
                  "TARGETDIR=\"" + c.expectedTarget + "\" LANG=" + res(170));
        EXPECT_EQ(progress->lastPackagePath(), c.expectedPackage);
        EXPECT_EQ(progress->lastInstallResult(), 0);
        EXPECT_TRUE(markerAppears("driver"));
        // The marker, app, registry tree and installed drive files are cleared so the next case
        // installs afresh.
        fs::remove(root / "markers" / "driver");
        app.reset();
        win::registry::DeleteTree(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex");
        fs::remove_all(root / "drives");
    }
}

// No drive qualifies: A is removable, N is remote and C, though fixed, has only 9M.
TEST_F(FlowTest, NoFixedDriveWithRoomShowsItsMessageAndLeaves) {
    setDrives("A removable\nN remote free=5G\nC fixed free=9M\nX cdrom path=" +
              (root / "medium").string() + "\n");
    writePackage(root / "medium" / "dir" / "Tovrin.msi");
    ASSERT_NO_FATAL_FAILURE(walkToFinish());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, res(163));
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Information);
    EXPECT_TRUE(app->controller()->quitPosted());
    // -1 is what is recorded when no installation ran, unlike installer codes such as 1603.
    EXPECT_EQ(static_cast<CInstallMSIProgressDlg*>(page(4))->lastInstallResult(), -1);
    EXPECT_EQ(visiblePages(), std::vector<int>{3});
}

TEST_F(FlowTest, FinishLinkStartsTheToolAsTheDesktopUserWhenChecked) {
    writePackage(root / "medium" / "dir" / "Tovrin.msi");
    ASSERT_NO_FATAL_FAILURE(walkToFinish());
    ASSERT_EQ(visiblePages(), std::vector<int>{3});
    // Link 1018 leaves Setup and starts the installed tool, because box 1016 is checked by
    // default.
    click(page(3)->findChild<CBrowserMenuItem*>("1018"));
    EXPECT_TRUE(app->controller()->quitPosted());
    EXPECT_TRUE(markerAppears("tool"));
    // The desktop user's uid, never root's.
    const passwd* user = ::getpwnam(win::Settings().desktopUser->c_str());
    ASSERT_NE(user, nullptr);
    ASSERT_NE(user->pw_uid, 0u);
    std::string uid;
    // The shell creates the marker before id writes to it, so the file can briefly be empty; it is
    // polled up to 100 times, 20 ms apart.
    for (int i = 0; i < 100 && uid.empty(); ++i) {
        uid = marker("tool");
        if (uid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(uid, std::to_string(user->pw_uid));
    // debug.log must show that the tool was started through a registered task.
    std::ifstream log(root / "debug.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("Task successfully registered"), std::string::npos) << text.str();
}

// Root named as the desktop user is refused: the finish link says in a box
// that the tool cannot be started, and no task is even registered.
TEST_F(FlowTest, FinishWithoutADesktopUserSaysSoAndStartsNothing) {
    writePackage(root / "medium" / "dir" / "Tovrin.msi");
    ASSERT_NO_FATAL_FAILURE(walkToFinish());
    ASSERT_EQ(visiblePages(), std::vector<int>{3});
    // The desktop user changes only after installation, just before the click.
    win::Settings().desktopUser = "root";
    // The list is cleared so only a box from the finish link is counted.
    dialogs.shown.clear();
    click(page(3)->findChild<CBrowserMenuItem*>("1018"));
    EXPECT_TRUE(app->controller()->quitPosted());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, res(216));
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Information);
    EXPECT_FALSE(markerAppears("tool", 700));
    std::ifstream log(root / "debug.log");
    std::stringstream text;
    text << log.rdbuf();
    // Neither a registration nor a failed start is logged, so starting stopped before any task
    // existed.
    EXPECT_EQ(text.str().find("Task successfully registered"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("Task didn't start"), std::string::npos) << text.str();
}

TEST_F(FlowTest, FinishWithoutTheBoxOrWithoutInstallDirStartsNothing) {
    // In one case the tool is installed but the box is cleared; in the other the box stays checked
    // but there is no InstallDir value.
    for (bool unchecked : {true, false}) {
        SCOPED_TRACE(unchecked);
        ASSERT_TRUE(start());
        // Nothing is installed; the finish page is shown directly.
        app->controller()->ShowPage(3);
        auto* box = page(3)->findChild<CBrowserCheckbox*>("1016");
        ASSERT_TRUE(box->isChecked());
        if (unchecked) {
            // The tool is installed, but the box is cleared.
            win::registry::SetString(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin", L"InstallDir",
                                     L"X:\\dir\\");
            std::ofstream(root / "medium" / "dir" / "Tovrin Config.exe")
                << "#!/bin/sh\necho run > '" << (root / "markers" / "tool").string() << "'\n";
            fs::permissions(root / "medium" / "dir" / "Tovrin Config.exe", fs::perms::owner_all);
            click(box);
        } else {
            win::registry::DeleteTree(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex");
        }
        click(page(3)->findChild<CBrowserMenuItem*>("1018"));
        EXPECT_TRUE(app->controller()->quitPosted());
        EXPECT_FALSE(markerAppears("tool", 700));
        app.reset();
    }
}

}  // namespace

namespace {

TEST_F(FlowTest, LanguageLibraryFollowsTheDesktopLanguage) {
    const struct {
        win::LANGID language;
        const char* library;
    } cases[] = {{0x0409, "SetupENU.rcc"}, {0x0407, "SetupDEU.rcc"}, {0x0C07, "SetupDEU.rcc"},
                 {0x040C, "SetupLOC.rcc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        win::Settings().uiLanguage = c.language;
        ASSERT_TRUE(start());
        EXPECT_TRUE(setup::ResourceLibrary::Current().path().endsWith(c.library));
        app.reset();
    }
}

}  // namespace

// The driver step adds the desktop user to the serial group beside Setup. When
// it reports after the finish page is up, the page shows the note (log out and
// in again); the tool the finish link starts waits for the step, so it gets the
// group on its first start.
namespace {

// The driver installer: reports after delayMs that it added alice to dialout.
std::string AddedUserDriver(const fs::path& root, int delayMs) {
    // The probe waits delayMs, then writes the result file. The text stays on one configuration
    // line, with its line breaks written as a backslash and n.
    return "sleep_ms=" + std::to_string(delayMs) + "\nthen_write=" + (root / "cdm20600.result").string() +
           "\nthen_text=group=dialout\\nadded=1\\nuser=alice\\n\n";
}

// The tool notes whether the driver step had reported when it started.
std::string ToolChecksDriverDone(const fs::path& root) {
    // Goes at the start of the tool's script. It writes after if the result file existed when the
    // tool started, otherwise before.
    return "if [ -f '" + (root / "cdm20600.result").string() + "' ]; then echo after; else echo before; fi > '" +
           (root / "markers" / "order").string() + "'\n";
}

// Keeps the Qt event loop running for ms, in 20 ms slices with 10 ms sleeps, so reports that
// arrive while waiting are handled.
void WaitEvents(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

TEST_F(FlowTest, FinishPageTellsTheAddedUserToLogInAgain) {
    // The driver reports after 800 ms, once the finish page is already up, so the note starts
    // hidden.
    writePackage(root / "medium" / "dir" / "Tovrin.msi", "None", AddedUserDriver(root, 800));
    ASSERT_NO_FATAL_FAILURE(walkToFinish());
    ASSERT_EQ(visiblePages(), std::vector<int>{3});
    auto* note = page(3)->findChild<CBrowserMenuItem*>("1023");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());
    const QRect area = note->geometry();
    // An image of the note's area before it shows, compared later to prove the note was drawn.
    const QImage before = page(3)->grab(area).toImage();
    // Waits at least 3 s in all: 300 rounds of WaitEvents(10).
    for (int i = 0; i < 300 && !note->isVisible(); ++i) WaitEvents(10);
    ASSERT_TRUE(note->isVisible());
    // String 219 is filled with the user first and the group second.
    EXPECT_EQ(note->text(), res(219).arg("alice", "dialout"));
    EXPECT_TRUE(note->text().contains("alice") && note->text().contains("dialout"));
    // Drawn, between the check box and the hover description, and not clipped.
    EXPECT_NE(page(3)->grab(area).toImage(), before);
    EXPECT_GE(area.top(), page(3)->findChild<QWidget*>("1016")->geometry().bottom());
    EXPECT_LE(area.bottom(), page(3)->findChild<QWidget*>("1001")->geometry().top());
    // The height the text needs when word-wrapped and centred at the note's width; it must fit in
    // the note's height so nothing is clipped.
    const QRect needed = QFontMetrics(note->font()).boundingRect(
        QRect(0, 0, area.width(), 10000), Qt::TextWordWrap | Qt::AlignHCenter, note->text());
    EXPECT_LE(needed.height(), area.height());
    dialogs.shown.clear();
    click(page(3)->findChild<CBrowserMenuItem*>("1018"));
    EXPECT_TRUE(dialogs.shown.empty());  // said once, on the page
    EXPECT_TRUE(markerAppears("tool"));
}

// A rule of the administrator's own was kept: the finish page names it with
// the log-in note, in either language, and the text fits its place.
TEST_F(FlowTest, FinishPageNamesTheAdministratorsFilesItKept) {
    // Checks the texts of both the ENU and the DEU libraries.
    for (const win::LANGID language : {win::LANGID(0x0409), win::LANGID(0x0407)}) {
        SCOPED_TRACE(language);
        win::Settings().uiLanguage = language;
        // Without sleep_ms the report comes at once; kept= names the administrator's rule file.
        writePackage(root / "medium" / "dir" / "Tovrin.msi", "None",
                     "then_write=" + (root / "cdm20600.result").string() +
                         "\nthen_text=group=dialout\\nadded=1\\nuser=alice\\n"
                         "kept=/etc/udev/rules.d/99-tovrin-usb-serial.rules\\n\n");
        ASSERT_NO_FATAL_FAILURE(walkToFinish());
        ASSERT_EQ(visiblePages(), std::vector<int>{3});
        auto* note = page(3)->findChild<CBrowserMenuItem*>("1023");
        for (int i = 0; i < 300 && !note->text().contains(QStringLiteral("alice")); ++i) WaitEvents(10);
        ASSERT_TRUE(note->isVisible());
        // The kept-file note, with the file name only, comes first, then the log-in note on a new
        // line.
        EXPECT_EQ(note->text(), res(220).arg("99-tovrin-usb-serial.rules") + "\n" + res(219).arg("alice", "dialout"));
        const QRect area = note->geometry();
        const QRect needed = QFontMetrics(note->font()).boundingRect(
            QRect(0, 0, area.width(), 10000), Qt::TextWordWrap | Qt::AlignHCenter, note->text());
        EXPECT_LE(needed.height(), area.height());
        EXPECT_LE(area.bottom(), page(3)->findChild<QWidget*>("1001")->geometry().top());
        app.reset();
        // Removed so the next language's run does not see this report.
        fs::remove(root / "cdm20600.result");
    }
}

TEST_F(FlowTest, FinishBeforeTheDriverStepEndsWaitsAndSaysItInABox) {
    // The driver reports after 1500 ms, and the tool records whether that report existed when the
    // tool started.
    writePackage(root / "medium" / "dir" / "Tovrin.msi", "None", AddedUserDriver(root, 1500),
                 ToolChecksDriverDone(root));
    ASSERT_NO_FATAL_FAILURE(walkToFinish());
    ASSERT_EQ(visiblePages(), std::vector<int>{3});
    // The finish page is up before the driver step has reported.
    ASSERT_FALSE(fs::exists(root / "cdm20600.result"));
    dialogs.shown.clear();
    // The click comes before the report, so Setup waits for the step and then gives the log-in
    // note in a box.
    click(page(3)->findChild<CBrowserMenuItem*>("1018"));
    EXPECT_TRUE(app->controller()->quitPosted());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, res(219).arg("alice", "dialout"));
    EXPECT_EQ(dialogs.shown[0].icon, rt::Icon::Information);
    ASSERT_TRUE(markerAppears("order"));
    for (int i = 0; i < 50 && marker("order").empty(); ++i) WaitEvents(10);
    // after shows that the tool started only once the result file existed.
    EXPECT_EQ(marker("order"), "after");
}
