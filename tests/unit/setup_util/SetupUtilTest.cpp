// Setup's utility functions on the platform stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

#include "Drives.h"
#include "MessagePump.h"
#include "Processes.h"
#include "Restart.h"
#include "Scheduler.h"
#include "SetupUtil.h"
#include "TaskScheduler.h"
#include "TestRoot.h"

using namespace win;
using setup_test::TestRoot;
namespace fs = std::filesystem;

// The expected roots follow the line's last three characters: "E:\" and " E:" come back as they
// are, while a trailing space, text after the backslash, a bare quoted program or a line as short
// as "Setup" give an empty string.
TEST(SetupUtil, SourceRootFromCommandLine) {
    TestRoot root;
    struct Case {
        std::wstring line, root;
    } cases[] = {
        {L"\"X:\\dir\\Setup.exe\" E:\\", L"E:\\"},
        {L"\"X:\\dir\\Setup.exe\" E:", L" E:"},  // the last three characters, whatever they are
        {L"\"X:\\dir\\Setup.exe\"", L""},
        {L"\"X:\\dir\\Setup.exe\" E:\\ ", L""},
        {L"\"X:\\dir\\Setup.exe\" E:\\x", L""},
        {L"Setup", L""},
    };
    for (const auto& c : cases) {
        // Each case overwrites the command line in the scoped settings, and the streamed UTF-8
        // line labels a failing case.
        root.settings().commandLine = c.line;
        EXPECT_EQ(SourceRootFromCommandLine(), c.root) << ToUtf8(c.line);
    }
}

TEST(SetupUtil, SetupDirectoryEndsInABackslash) {
    TestRoot root;
    // A module path under the root's drives/C maps to drive C:, one outside the root to Z: with
    // its slashes turned into backslashes; the file name is dropped either way.
    root.settings().modulePath = root.dir / "drives/C/dir/Setup";
    EXPECT_EQ(SetupDirectory(), L"C:\\dir\\");
    root.settings().modulePath = "/opt/medium/Setup";
    EXPECT_EQ(SetupDirectory(), L"Z:\\opt\\medium\\");
}

TEST(SetupUtil, ReadRegistryString) {
    TestRoot root;
    const std::wstring key = L"SOFTWARE\\Korvex\\Tovrin";
    // 149 characters are expected to read back and 150 to fail, which fixes the longest accepted
    // value.
    registry::SetString(L"HKLM\\" + key, L"Fits", std::wstring(149, L'a'));
    registry::SetString(L"HKLM\\" + key, L"TooLong", std::wstring(150, L'b'));
    registry::SetString(L"HKLM\\" + key, L"InstallDir", L"C:\\Tools\\Tovrin\\");
    struct Case {
        std::wstring key, value;
        bool ok;
        std::wstring out;
    } cases[] = {
        {key, L"InstallDir", true, L"C:\\Tools\\Tovrin\\"},
        {L"Software\\Korvex\\Tovrin", L"installdir", true, L"C:\\Tools\\Tovrin\\"},
        {key, L"Fits", true, std::wstring(149, L'a')},
        {key, L"TooLong", false, L""},
        {key, L"Missing", false, L""},
        {L"SOFTWARE\\Korvex\\Missing", L"InstallDir", false, L""},
    };
    for (const auto& c : cases) {
        // Starting from "stale" shows that a failed read empties out instead of leaving it
        // untouched.
        std::wstring out = L"stale";
        EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, c.key, c.value, out), c.ok) << ToUtf8(c.value);
        EXPECT_EQ(out, c.out) << ToUtf8(c.value);
    }
}

TEST(SetupUtil, FreeMegabytesAndDriveTypes) {
    TestRoot root;
    // Each line holds a drive letter, its type and either nomedia or a free size; 5M reads as 5
    // MiB and 2G as 2048, while A: without media and the unlisted Q: give 0.
    root.write("drives.conf", "A removable nomedia\nC fixed free=5M\nD fixed free=2G\nF remote free=9G\n");
    EXPECT_EQ(FreeMegabytes(L"A:\\"), 0);
    EXPECT_EQ(FreeMegabytes(L"C:\\"), 5);
    EXPECT_EQ(FreeMegabytes(L"D:\\"), 2048);
    EXPECT_EQ(FreeMegabytes(L"Q:\\"), 0);
    // The first fixed drive with 10 MiB is D:.
    wchar_t drives[104] = {};
    GetLogicalDriveStringsW(104, drives);
    std::wstring chosen;
    // Steps past each string and its NUL until the empty one; C: is fixed but has only 5 MiB, so
    // D: is the first match.
    for (const wchar_t* d = drives; *d; d += std::wcslen(d) + 1) {
        if (GetDriveTypeW(d) == DRIVE_FIXED && FreeMegabytes(d) >= 10) {
            chosen = d;
            break;
        }
    }
    EXPECT_EQ(chosen, L"D:\\");
}

// Each case gives platform id, major, minor, a fourth number and the service pack. Platform ids 0
// and 3 give 0, and 5.1 with service packs 1 to 3 gets codes 7 to 9, while service packs 0 and 4
// both give 6.
TEST(SetupUtil, OsVersionCodeTable) {
    TestRoot root;
    struct Case {
        WindowsVersion v;
        int code;
    } cases[] = {
        {{0, 3, 10, 0, 0}, 0},  {{1, 4, 0, 950, 0}, 1},  {{1, 4, 10, 1998, 0}, 2}, {{1, 4, 90, 3000, 0}, 3},
        {{1, 4, 3, 0, 0}, 1},   {{2, 4, 0, 1381, 6}, 4}, {{2, 5, 0, 2195, 4}, 5},  {{2, 5, 1, 2600, 0}, 6},
        {{2, 5, 1, 2600, 1}, 7}, {{2, 5, 1, 2600, 2}, 8}, {{2, 5, 1, 2600, 3}, 9}, {{2, 5, 1, 2600, 4}, 6},
        {{2, 5, 2, 3790, 2}, 10}, {{2, 6, 0, 6000, 0}, 11}, {{2, 6, 0, 6001, 1}, 12}, {{2, 6, 0, 6002, 2}, 11},
        {{2, 6, 1, 7601, 1}, 13}, {{2, 6, 2, 9200, 0}, 11}, {{2, 10, 0, 19045, 0}, 11}, {{3, 6, 1, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        root.settings().version = c.v;
        EXPECT_EQ(OsVersionCode(), c.code) << c.v.platformId << " " << c.v.major << "." << c.v.minor << " sp" << c.v.servicePack;
    }
    root.settings().version = WindowsVersion{};  // what the Linux backend reports
    // A default-constructed version is expected to map to 13, the same code the 6.1 service pack 1
    // row gives.
    EXPECT_EQ(OsVersionCode(), 13);
}

TEST(SetupUtil, InstallerVersionDefaultsAndFileVersion) {
    TestRoot root;
    struct Case {
        int code, version;
    } defaults[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0x10002}, {4, 0}, {5, 0x10001}, {6, 0x20000}, {13, 0x20000}};
    for (const auto& c : defaults) EXPECT_EQ(InstallerVersion(c.code), c.version) << c.code;

    const std::wstring key = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer";
    registry::SetString(key, L"InstallerLocation", L"C:\\Windows\\System32");
    EXPECT_EQ(InstallerVersion(5), 0x10001);  // no msiexec.exe there: the default
    // The explicit length 37 keeps the embedded NULs, where the const char* constructor would stop
    // at the first. The version text 3.1.4000.1830 is expected to become 0x30001, keeping major
    // and minor only.
    root.write("drives/C/Windows/System32/msiexec.exe", std::string("binary\0VS_VERSION_INFO=3.1.4000.1830\0", 37));
    EXPECT_EQ(InstallerVersion(5), 0x30001);
    EXPECT_EQ(InstallerVersion(0), 0);  // code 0 looks no further
}

TEST(SetupUtil, UpdateInstallerRunsTheRedistributableAndWaits) {
    TestRoot root;
    root.settings().version = WindowsVersion{2, 5, 0, 2195, 4};  // code 5: started directly
    root.settings().modulePath = root.dir / "drives/C/medium/Setup";
    // Code 5 picks the W variant and code 3 the A variant, both under bin\Msi\2.0 beside the
    // module path's directory.
    EXPECT_EQ(InstallerUpdateCommand(5), L"C:\\medium\\bin\\Msi\\2.0\\InstMsiW.exe /c:\"msiinst /delayreboot\"");
    EXPECT_EQ(InstallerUpdateCommand(3), L"C:\\medium\\bin\\Msi\\2.0\\InstMsiA.exe /c:\"msiinst /delayreboot\"");

    struct Case {
        std::string exit;
        bool restart;
    } cases[] = {{"3010", true}, {"0", true}, {"1603", false}, {"1", false}};
    for (const auto& c : cases) {
        // The probe appends to out.txt, so the previous case's line is removed first.
        fs::remove(root.dir / "out.txt");
        root.probe("drives/C/medium/bin/Msi/2.0/InstMsiW.exe",
                   {{"out", (root.dir / "out.txt").string()}, {"exit", c.exit}, {"sleep_ms", "100"}});
        // The result depends on the exit code, so the call must outlast the probe's 100 ms sleep.
        // The argument check after it passes only if /c:"msiinst /delayreboot" arrives as one
        // argument, because the probe joins separate arguments with |.
        EXPECT_EQ(UpdateInstaller(5, 0x10001), c.restart) << c.exit;
        // Waited for: the program has already written its line.
        EXPECT_NE(root.read("out.txt").find("args=/c:msiinst /delayreboot"), std::string::npos);
    }
    fs::remove(root.dir / "out.txt");
    EXPECT_FALSE(UpdateInstaller(5, 0x20000));  // already 2.0: nothing started
    EXPECT_FALSE(fs::exists(root.dir / "out.txt"));
    fs::remove(root.dir / "drives/C/medium/bin/Msi/2.0/InstMsiW.exe");
    EXPECT_FALSE(UpdateInstaller(5, 0x10001));  // missing redistributable
}

TEST(SetupUtil, RestartWindowsNeedsThePrivilegeOnNt) {
    TestRoot root;
    root.settings().shutdownPrivilege = false;
    // Without the privilege, code 13 fails and records nothing, while code 2 succeeds without it.
    EXPECT_FALSE(RestartWindows(13));
    EXPECT_TRUE(RecordedRestarts().empty());
    root.settings().version = WindowsVersion{1, 4, 10, 1998, 0};
    EXPECT_TRUE(RestartWindows(2));  // 9x: no privilege step
    root.settings().version = WindowsVersion{};
    root.settings().shutdownPrivilege = true;
    EXPECT_TRUE(RestartWindows(13));
    EXPECT_EQ(RecordedRestarts().size(), 2u);
}

TEST(SetupUtil, CloseProcessByName) {
    TestRoot root;
    auto start = [&](const std::string& name, bool ignoreTerm) {
        // Both probes sleep 30 s and log a line; LaunchDirect is expected to return while the
        // probe still sleeps.
        root.probe("drives/C/" + name, {{"sleep_ms", "30000"},
                                        {"ignore_term", ignoreTerm ? "1" : "0"},
                                        {"out", (root.dir / "started.txt").string()}});
        DWORD code = 0;
        EXPECT_TRUE(LaunchDirect(L"C:\\" + FromUtf8(name), false, code));
    };
    // The test's pid in the names keeps these processes apart from those of other test runs.
    std::string polite = "kStart-" + std::to_string(getpid()) + ".exe";
    std::string stubborn = "kStubborn-" + std::to_string(getpid()) + ".exe";
    start(polite, false);
    start(stubborn, true);
    // Each probe writes its line once its signal handling is in place.
    const std::string started = root.waitForLines("started.txt", 2);
    ASSERT_EQ(std::count(started.begin(), started.end(), '\n'), 2) << started;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(CloseProcessByName(ToUpper(FromUtf8(polite))));  // names compare case-insensitively
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
    t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(CloseProcessByName(FromUtf8(stubborn)));
    auto took = std::chrono::steady_clock::now() - t0;
    // The probe that obeys SIGTERM must be gone in under 4.9 s. The one that ignores it takes at
    // least 4.9 s, so closing it waits about that long before the process ends.
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_FALSE(CloseProcessByName(FromUtf8(polite)));  // gone
    EXPECT_FALSE(CloseProcessByName(L"kStart.exe"));      // none in this root
}

TEST(SetupUtil, PumpWaitingMessagesAtMostEvery500ms) {
    TestRoot root;
    // The virtual clock lets runFor advance time without sleeping, so the 500 ms spacing is
    // checked exactly.
    rt::VirtualScheduler clock;
    rt::ScopedScheduler use(clock);
    int pumps = 0;
    SetMessagePump({[&](bool) { ++pumps; }, nullptr});
    clock.runFor(10000);
    // After 10 s the first call pumps once; 499 ms later nothing happens, and at the 500th
    // millisecond a second pump follows.
    PumpWaitingMessages();
    int first = pumps;
    EXPECT_EQ(first, 1);
    clock.runFor(499);
    PumpWaitingMessages();
    EXPECT_EQ(pumps, 1);
    clock.runFor(1);
    PumpWaitingMessages();
    EXPECT_EQ(pumps, 2);
    // Clearing the pump keeps the lambda, which captures the local counter, from outliving this
    // test.
    SetMessagePump({});
}

TEST(SetupUtil, WaitWithMessagesKeepsPumpingWithoutInput) {
    TestRoot root;
    root.probe("drives/C/slow.exe", {{"sleep_ms", "300"}, {"exit", "5"}});
    int pumps = 0;
    bool inputDropped = true;
    // The comma operator counts the call and keeps inputDropped true only while every call asked
    // to drop input.
    SetMessagePump({[&](bool dropInput) { ++pumps, inputDropped = inputDropped && dropInput; }, nullptr});
    DWORD code = 0;
    // Waiting on the 300 ms probe is expected to pump more than five times and hand back its exit
    // code 5.
    EXPECT_TRUE(LaunchDirect(L"C:\\slow.exe", true, code));
    SetMessagePump({});
    EXPECT_EQ(code, 5u);
    EXPECT_GT(pumps, 5);
    EXPECT_TRUE(inputDropped);
    EXPECT_FALSE(WaitWithMessages(nullptr));
}

TEST(SetupUtil, ShellOpen) {
    TestRoot root;
    root.probe("drives/C/Tovrin/CDM20600.exe", {{"out", (root.dir / "out.txt").string()}});
    EXPECT_TRUE(ShellOpen(L"C:\\Tovrin\\CDM20600.exe"));
    // The probe prints nothing after args= when it gets no arguments, so the line ends right
    // there.
    EXPECT_NE(root.waitForLines("out.txt", 1).find("args=\n"), std::string::npos);
    // Relative to the current directory, which lacks it (the build's own folder has one).
    const fs::path previous = fs::current_path();
    // The current path is process-wide, so the previous one is restored for later tests.
    fs::current_path(root.dir);
    EXPECT_FALSE(ShellOpen(L"CDM20600.exe"));
    fs::current_path(previous);
}

namespace {

struct DebugLines {
    // Collects each debug output string while it lives; the destructor unhooks it so the captured
    // this cannot dangle.
    DebugLines() {
        SetDebugOutputHook([this](const std::wstring& s) { lines.push_back(s); });
    }
    ~DebugLines() { SetDebugOutputHook(nullptr); }
    std::vector<std::wstring> lines;
};

// Makes the tree reachable for an unprivileged user.
void OpenUp(const fs::path& dir) {
    using p = fs::perms;
    // Walks up from dir while the path still starts with /tmp/, so it stops below /tmp itself;
    // each level gets rwxr-xr-x.
    for (fs::path d = dir; d != d.parent_path() && d.string().rfind("/tmp/", 0) == 0; d = d.parent_path())
        fs::permissions(d, p::owner_all | p::group_read | p::group_exec | p::others_read | p::others_exec);
    fs::create_directories(dir / "shared");
    // The shared folder gets every permission so both the root probe and the one run as nobody can
    // append there.
    fs::permissions(dir / "shared", p::all);
}

}  // namespace

TEST(SetupUtilTask, LaunchesAsTheDesktopUserAndWaitsForItsOwnProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    TestRoot root;
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    root.settings().desktopUser = "nobody";
    OpenUp(root.dir);
    fs::create_directories(root.dir / "drives/C/Tovrin");
    // Each level down to the program gets read and execute for others, or nobody could reach it.
    fs::permissions(root.dir / "drives", fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(root.dir / "drives/C", fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(root.dir / "drives/C/Tovrin", fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    std::string out = (root.dir / "shared/out.txt").string();
    root.write("shared/out.txt", "");
    fs::permissions(out, fs::perms::all);

    // Another process of the same name is already running: the wait must not pick it.
    root.probe("drives/C/Other/Tovrin Config.exe", {{"out", out}, {"sleep_ms", "20000"}});
    fs::permissions(root.dir / "drives/C/Other", fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    DWORD ignored = 0;
    // This first process runs as root for 20 s; its pid, read from the line it writes, goes into
    // started so the destructor kills it.
    ASSERT_TRUE(LaunchDirect(L"C:\\Other\\Tovrin Config.exe", false, ignored));
    auto first = root.waitForLines("shared/out.txt", 1);
    root.started.push_back(TestRoot::pidIn(first));

    root.probe("drives/C/Tovrin/Tovrin Config.exe", {{"out", out}, {"sleep_ms", "700"}, {"exit", "42"}});
    DebugLines debug;
    DWORD code = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(LaunchProgram(L"C:\\Tovrin\\Tovrin Config.exe", true, code));  // code 13: through a task
    // Less than 10 s shows the wait ended on the new process, which exits after 700 ms, not on the
    // older one of the same name.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(code, 42u);
    auto lines = root.waitForLines("shared/out.txt", 2);
    // The second line comes from the task-launched probe and is expected to carry nobody's uid.
    auto second = lines.substr(lines.find('\n') + 1);
    EXPECT_NE(second.find("uid=" + std::to_string(nobody->pw_uid) + " "), std::string::npos) << lines;
    EXPECT_NE(first.find("uid=0 "), std::string::npos);
    EXPECT_TRUE(fs::is_empty(root.dir / "tasks"));  // deleted once running
    ASSERT_EQ(debug.lines.size(), 2u);
    EXPECT_EQ(debug.lines[0], L"\n Success! Task successfully registered. ");
    EXPECT_EQ(debug.lines[1], L"\n Success! Task successfully deleted. ");
}

TEST(SetupUtilTask, FailureMessages) {
    TestRoot root;
    rt::VirtualScheduler clock;  // the 50 polls of 100 ms pass in virtual time
    rt::ScopedScheduler use(clock);
    // The numeric effective uid is used as the desktop user, so no user switch is needed.
    root.settings().desktopUser = std::to_string(geteuid());
    root.probe("drives/C/p.exe", {{"sleep_ms", "0"}});
    struct Case {
        const char* step;
        std::wstring message;
    } cases[] = {
        {"CoInitializeEx", L"\nCoInitializeEx failed: 80070005"},
        {"CoInitializeSecurity", L"\nCoInitializeSecurity failed: 80070005"},
        {"CoCreateInstance", L"Failed to CoCreate an instance of the TaskService class: 80070005"},
        {"Connect", L"ITaskService::Connect failed: 80070005"},
        {"GetFolder", L"Cannot get Root Folder pointer: 80070005"},
        {"NewTask", L"Failed to CoCreate an instance of the TaskService class: 80070005"},
        {"get_Triggers", L"\nCannot get trigger collection: 80070005"},
        {"Triggers.Create", L"\nCannot add registration trigger to the Task 80070005"},
        {"get_Actions", L"\nCannot get Task collection pointer: 80070005"},
        {"Actions.Create", L"\npActionCollection->Create failed: 80070005"},
        {"QueryInterface", L"\npAction->QueryInterface failed: 80070005"},
        {"put_Path", L"\nCannot set path of executable: 80070005"},
        {"put_Arguments", L"\nCannot set arguments of executable: 80070005"},
        {"RegisterTaskDefinition", L"\nError saving the Task : 80070005"},
    };
    for (const auto& c : cases) {
        // Each case makes one named step fail with E_ACCESSDENIED, printed as 80070005, and
        // expects exactly one debug line with its message.
        root.settings().taskFaults = {{c.step, E_ACCESSDENIED}};
        // A fresh collector per case, so lines from earlier cases are not counted.
        DebugLines debug;
        DWORD code = 0;
        EXPECT_FALSE(LaunchThroughTask(L"C:\\p.exe", false, code)) << c.step;
        ASSERT_EQ(debug.lines.size(), 1u) << c.step;
        EXPECT_EQ(debug.lines[0], c.message) << c.step;
    }
    // Registered but never running: reported, and not left behind.
    root.settings().taskFaults = {{"Run", 0}};
    DebugLines debug;
    DWORD code = 0;
    EXPECT_FALSE(LaunchThroughTask(L"C:\\p.exe", false, code));
    // Two lines: the registration message, then the failure.
    ASSERT_EQ(debug.lines.size(), 2u);
    EXPECT_EQ(debug.lines[1], L"Task didn't start\n");
    EXPECT_TRUE(fs::is_empty(root.dir / "tasks"));
    // At least 5000 ms of virtual time shows all polls ran before giving up.
    EXPECT_GE(clock.now(), 5000);
}
