// Starting, finding, waiting for and ending processes; the task scheduler.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NamedMutex.h"
#include "Processes.h"
#include "TaskScheduler.h"
#include "TestRoot.h"

using namespace win;
using setup_test::TestRoot;
namespace fs = std::filesystem;

// SplitCommandLine follows the Windows argument rules: blanks separate arguments, and quotes group
// text and are removed, even when they sit in the middle of an argument.
TEST(SetupProcesses, CommandLinesSplitTheWindowsWay) {
    struct Case {
        std::wstring line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"a b  c", {L"a", L"b", L"c"}},
        {L"/c:\"msiinst /delayreboot\"", {L"/c:msiinst /delayreboot"}},
        {L"\"C:\\Program Files\\x.exe\" -f", {L"C:\\Program Files\\x.exe", L"-f"}},
        {L"a\\\\\\\"b c\\d", {L"a\\\"b", L"c\\d"}},
        {L"\"a\"\"b\"", {L"a\"b"}},
        {L"", {}},
    };
    // The cases cover these rules. Runs of blanks collapse. A quoted part after /c: joins into one
    // argument. Three backslashes before a quote give one backslash and a literal quote, while a
    // backslash elsewhere stays. A doubled quote inside quotes gives one quote, and an empty line
    // gives no arguments.
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << ToUtf8(c.line);
}

TEST(SetupProcesses, CreateProcessFindsProgramWithBlanksAndReportsExitCodes) {
    TestRoot root;
    // The probe at that path writes what it received into out.txt and exits with 3010.
    root.probe("drives/C/Tools/Tovrin Config.exe", {{"out", (root.dir / "out.txt").string()}, {"exit", "3010"}});
    std::wstring line = L"C:\\Tools\\Tovrin Config.exe /c:\"msiinst /delayreboot\" second";
    STARTUPINFOW si{sizeof(si), 0, 0};
    PROCESS_INFORMATION pi{};
    // The program path is unquoted and contains a blank. With no application name, CreateProcessW
    // must still find "Tovrin Config.exe" and pass the rest of the line as arguments.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The 5000 ms bound makes a hung child fail the test instead of stalling it.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 3010u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    auto out = root.waitForLines("out.txt", 1);
    // The probe joins its arguments with "|", so the quoted /c: part arrived as one argument
    // without quotes.
    EXPECT_NE(out.find("args=/c:msiinst /delayreboot|second"), std::string::npos) << out;

    // A program that is not there.
    std::wstring missing = L"C:\\Tools\\Nothing.exe";
    EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // A missing program fails the call, and the reason is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SetupProcesses, RunningProcessIsFoundByImageNameAndTerminated) {
    TestRoot root;
    // sleep_ms keeps the probe alive for 20 s, which outlasts every check below. TerminateProcess
    // ends it.
    root.probe("drives/C/kStart-test.exe", {{"out", (root.dir / "out.txt").string()}, {"sleep_ms", "20000"}});
    std::wstring line = L"C:\\kStart-test.exe";
    STARTUPINFOW si{sizeof(si), 0, 0};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    root.started.push_back(static_cast<pid_t>(pi.dwProcessId));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // While the process runs, GetExitCodeProcess succeeds and reports STILL_ACTIVE, and a 50 ms
    // wait times out.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50), WAIT_TIMEOUT);

    // Enumerations see it (and, scoped to this root, nothing else such as init).
    DWORD ids[1024], bytes = 0;
    ASSERT_TRUE(EnumProcesses(ids, sizeof(ids), &bytes));
    // EnumProcesses reports bytes written, not a count, so the list length is bytes divided by
    // sizeof(DWORD).
    std::vector<DWORD> list(ids, ids + bytes / sizeof(DWORD));
    EXPECT_NE(std::find(list.begin(), list.end(), pi.dwProcessId), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), 1u), list.end());
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    // The snapshot gives image names without their directory, so the match uses the bare file name
    // together with the process id.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        found = found || (entry.th32ProcessID == pi.dwProcessId && std::wstring(entry.szExeFile) == L"kStart-test.exe");
    CloseHandle(snapshot);
    EXPECT_TRUE(found);
    HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pi.dwProcessId);
    ASSERT_NE(opened, nullptr);
    wchar_t name[50];
    // GetModuleBaseNameW returns the number of characters copied without the terminator:
    // "kStart-test.exe" has 15.
    EXPECT_EQ(GetModuleBaseNameW(opened, nullptr, name, 50), 15u);
    EXPECT_EQ(std::wstring(name), L"kStart-test.exe");
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 1), nullptr);  // out of scope

    EXPECT_TRUE(TerminateProcess(pi.hProcess, 77));
    // The end is observed through the second handle, which also reads back the exit code 77 given
    // to TerminateProcess.
    EXPECT_EQ(WaitForSingleObject(opened, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(opened, &code));
    EXPECT_EQ(code, 77u);
    CloseHandle(opened);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

// ShellExecuteW reports through its return value: above 32 means success, and smaller values are
// SE_ERR codes.
TEST(SetupProcesses, ShellExecuteResults) {
    TestRoot root;
    root.probe("drives/C/Tovrin/CDM20600.exe", {{"out", (root.dir / "out.txt").string()}});
    root.write("drives/C/Tovrin/readme.txt", "text");
    auto result = [](const wchar_t* file) {
        return reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", file, nullptr, nullptr, SW_SHOWNORMAL));
    };
    EXPECT_GT(result(L"C:\\Tovrin\\CDM20600.exe"), 32);
    // The "uid=" line in the probe's output shows that it actually ran.
    EXPECT_NE(root.waitForLines("out.txt", 1).find("uid="), std::string::npos);
    // The errors are distinct: a missing file in an existing folder gives SE_ERR_FNF, a missing
    // folder SE_ERR_PNF, and a file that is not a program SE_ERR_NOASSOC.
    EXPECT_EQ(result(L"C:\\Tovrin\\missing.exe"), SE_ERR_FNF);
    EXPECT_EQ(result(L"C:\\Nowhere\\missing.exe"), SE_ERR_PNF);
    EXPECT_EQ(result(L"C:\\Tovrin\\readme.txt"), SE_ERR_NOASSOC);
    // A bare name is relative to the current directory, which lacks it here
    // (the build's own folder has one).
    const fs::path previous = fs::current_path();
    fs::current_path(root.dir);
    EXPECT_EQ(result(L"CDM20600.exe"), SE_ERR_FNF);
    // The earlier directory is restored so that later tests run where they started. The EXPECT
    // above does not abort, so this line still runs if it fails.
    fs::current_path(previous);
}

namespace {

// Registers a one-shot task for the program and returns its registered task.
HRESULT RegisterLaunch(const std::wstring& name, const std::wstring& program, IRegisteredTask** task) {
    // Each step runs only if every step before it succeeded, so hr ends as the first failure or as
    // the result of the registration.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ITaskService* service = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                  reinterpret_cast<void**>(&service));
    if (FAILED(hr)) return hr;
    ITaskFolder* folder = nullptr;
    ITaskDefinition* def = nullptr;
    ITriggerCollection* triggers = nullptr;
    ITrigger* trigger = nullptr;
    IActionCollection* actions = nullptr;
    IAction* action = nullptr;
    IExecAction* exec = nullptr;
    // Connect is called with empty variants. A fault injected for Connect comes back as this
    // function's result.
    hr = service->Connect(VariantEmpty(), VariantEmpty(), VariantEmpty(), VariantEmpty());
    if (SUCCEEDED(hr)) hr = service->GetFolder(L"\\", &folder);
    if (SUCCEEDED(hr)) hr = service->NewTask(0, &def);
    if (SUCCEEDED(hr)) hr = def->get_Triggers(&triggers);
    // A registration trigger starts the task as soon as it is registered, which is why the tests
    // read its state right afterwards.
    if (SUCCEEDED(hr)) hr = triggers->Create(TASK_TRIGGER_REGISTRATION, &trigger);
    if (SUCCEEDED(hr)) hr = def->get_Actions(&actions);
    if (SUCCEEDED(hr)) hr = actions->Create(TASK_ACTION_EXEC, &action);
    if (SUCCEEDED(hr)) hr = action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&exec));
    if (SUCCEEDED(hr)) hr = exec->put_Path(program.c_str());
    // TASK_CREATE only creates, so a name that is already taken fails. The principal is a group
    // SID string paired with TASK_LOGON_GROUP.
    if (SUCCEEDED(hr))
        hr = folder->RegisterTaskDefinition(name.c_str(), def, TASK_CREATE, VariantString(L"S-1-5-32-545"),
                                            VariantEmpty(), TASK_LOGON_GROUP, VariantString(L""), task);
    // Interfaces are released in reverse order of acquisition, and pointers left null by a failed
    // step are skipped. task is not released here: the caller owns it and must Release it.
    for (IUnknown* p : std::initializer_list<IUnknown*>{exec, action, actions, trigger, triggers, def, folder, service})
        if (p) p->Release();
    CoUninitialize();
    return hr;
}

}  // namespace

TEST(SetupTasks, RunsTheProgramAsTheDesktopUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    TestRoot root;
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // nobody is the desktop user, so the task's program has to run under nobody's uid.
    root.settings().desktopUser = "nobody";
    // The unprivileged user must reach the program and its output file.
    fs::permissions(root.dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root.dir / "shared");
    fs::permissions(root.dir / "shared", fs::perms::all);
    root.probe("drives/C/Tovrin/Tovrin Config.exe",
               {{"out", (root.dir / "shared/out.txt").string()}, {"sleep_ms", "1500"}});
    fs::permissions(root.dir / "drives", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    IRegisteredTask* task = nullptr;
    ASSERT_EQ(RegisterLaunch(L"Launch 4711", L"C:\\Tovrin\\Tovrin Config.exe", &task), S_OK);
    TASK_STATE state = TASK_STATE_UNKNOWN;
    EXPECT_EQ(task->get_State(&state), S_OK);
    // The registration trigger fires at once, and the 1500 ms sleep keeps the program running
    // while its state is read.
    EXPECT_EQ(state, TASK_STATE_RUNNING);
    DWORD pid = 0;
    EXPECT_EQ(task->get_ProcessId(&pid), S_OK);
    root.started.push_back(static_cast<pid_t>(pid));
    auto out = root.waitForLines("shared/out.txt", 1);
    // The trailing blank stops a uid that merely starts with these digits from matching.
    EXPECT_NE(out.find("uid=" + std::to_string(nobody->pw_uid) + " "), std::string::npos) << out;
    // pidIn takes the pid from the probe's output, and it must equal the pid the task reports.
    EXPECT_EQ(setup_test::TestRoot::pidIn(out), static_cast<pid_t>(pid));
    // A second registration under the same name is refused.
    IRegisteredTask* again = nullptr;
    // The failure comes back as the Win32 error wrapped in an HRESULT.
    EXPECT_EQ(RegisterLaunch(L"Launch 4711", L"C:\\Tovrin\\Tovrin Config.exe", &again),
              HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    task->Release();
}

TEST(SetupTasks, RootIsNeverTheDesktopUserWhateverTheSetting) {
    TestRoot root;
    // Both the name and the numeric form of root are refused, so FindDesktopUser finds no one. An
    // ordinary user is found with a nonzero uid.
    for (const char* setting : {"root", "0"}) {
        SCOPED_TRACE(setting);
        root.settings().desktopUser = setting;
        EXPECT_FALSE(FindDesktopUser().has_value());
    }
    root.settings().desktopUser = "nobody";
    ASSERT_TRUE(FindDesktopUser().has_value());
    EXPECT_NE(FindDesktopUser()->uid, 0u);
}

TEST(SetupTasks, NoDesktopUserOrNoProgramMeansNotStarted) {
    TestRoot root;
    root.probe("drives/C/p.exe", {{"out", (root.dir / "out.txt").string()}});
    IRegisteredTask* task = nullptr;
    TASK_STATE state = TASK_STATE_UNKNOWN;
    LONG last = 0;

    // A missing program still registers with S_OK, but the task does not run: its state stays
    // READY and the last result is ERROR_FILE_NOT_FOUND as an HRESULT.
    ASSERT_EQ(RegisterLaunch(L"Launch 1", L"C:\\missing.exe", &task), S_OK);
    EXPECT_EQ(task->get_State(&state), S_OK);
    EXPECT_EQ(state, TASK_STATE_READY);
    task->get_LastTaskResult(&last);
    EXPECT_EQ(last, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    task->Release();

    // This part runs only as root without sudo or pkexec variables and with a login uid that reads
    // 4294967295 or 0. In that case the launch is expected not to start: the state stays READY,
    // the last result carries Win32 code 1245, and no out.txt appears.
    if (geteuid() == 0 && !getenv("SUDO_UID") && !getenv("PKEXEC_UID")) {
        auto login = std::ifstream("/proc/self/loginuid");
        std::string uid;
        login >> uid;
        if (uid == "4294967295" || uid == "0") {
            ASSERT_EQ(RegisterLaunch(L"Launch 2", L"C:\\p.exe", &task), S_OK);
            EXPECT_EQ(task->get_State(&state), S_OK);
            EXPECT_EQ(state, TASK_STATE_READY);
            task->get_LastTaskResult(&last);
            EXPECT_EQ(last, HRESULT_FROM_WIN32(1245));
            task->Release();
            EXPECT_FALSE(fs::exists(root.dir / "out.txt"));
        }
    }

    // taskFaults makes the named call fail with the given HRESULT. Because every later step is
    // skipped, RegisterLaunch returns that value unchanged.
    root.settings().taskFaults["Connect"] = E_ACCESSDENIED;
    EXPECT_EQ(RegisterLaunch(L"Launch 3", L"C:\\p.exe", &task), E_ACCESSDENIED);
}

// A started program outlives Setup (the tool started from the finish page), so
// nothing Setup holds may stay held through it: a second Setup started while
// that program runs must find its single-instance mutex free.
TEST(SetupProcesses, StartedProgramHoldsNoneOfSetupsLocks) {
    TestRoot root;
    root.probe("drives/C/long.exe", {{"out", (root.dir / "out.txt").string()}, {"sleep_ms", "20000"}});
    // The mutex is taken before the program starts, so the program would hold it too if Setup's
    // handles or locks passed to child processes.
    HANDLE first = CreateMutexW(nullptr, FALSE, L"KorvexSetup");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    std::wstring line = L"C:\\long.exe";
    STARTUPINFOW si{sizeof(si), 0, 0};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    root.started.push_back(static_cast<pid_t>(pi.dwProcessId));
    // Setup's own handle is closed while the program still runs. If the program held the name, the
    // next create would report ERROR_ALREADY_EXISTS.
    CloseHandle(first);
    HANDLE second = CreateMutexW(nullptr, FALSE, L"KorvexSetup");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);  // still running, so the mutex was really free
    CloseHandle(second);
    // The 20 s probe is ended here instead of being left running after the test.
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

// A program may leave a Windows exit code in its code file; a file with no
// number in it (the program wrote blanks, or died while writing) says nothing,
// and the process's own status counts. A failed program never reads as success.
TEST(SetupProcesses, CodeFileWithoutANumberFallsBackToTheRealStatus) {
    // Each case gives the probe's code-file text and its real exit status, and expected is what
    // GetExitCodeProcess must report.
    const struct {
        const char* codeText;
        const char* exit;
        DWORD expected;
    } cases[] = {
        {"   ", "3", 3},
        {" \\t\\n \\n", "1", 1},
        {"", "2", 2},
        {"\\n", "0", 0},
        {" 3010\\n", "1", 3010},  // a number with blanks around it still counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("code file \"") + c.codeText + "\", exit " + c.exit);
        // A fresh TestRoot for each case keeps one case's code file away from the next.
        TestRoot root;
        root.probe("drives/C/child.exe", {{"code_text", c.codeText}, {"exit", c.exit}});
        std::wstring line = L"C:\\child.exe";
        STARTUPINFOW si{sizeof(si), 0, 0};
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
        // 12345 matches no expected value, so a call that left code untouched cannot pass by
        // accident.
        DWORD code = 12345;
        ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, c.expected);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}
