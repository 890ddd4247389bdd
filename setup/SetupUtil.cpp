/*
 * Gathers Setup's system helpers: where Setup runs from, registry and disk queries, a numeric code
 * for the running system, the installer's version and update, reboot, and starting other programs.
 * OsVersionCode drives most of them: LaunchProgram starts programs directly for codes below 11 and
 * through a one-shot scheduled task otherwise, and UpdateInstaller and RestartWindows choose their
 * paths by the same code. Waits on started or found processes pump messages so Setup's windows
 * keep being serviced. The last helpers read and trim the driver step's result file under
 * Settings().root and wait for that step's process.
 */
#include "SetupUtil.h"

#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>
#include <unistd.h>

#include "Drives.h"
#include "PlatformInternal.h"
#include "PlatformRoot.h"
#include "MessagePump.h"
#include "Processes.h"
#include "Restart.h"
#include "SystemInfo.h"
#include "TaskScheduler.h"

using namespace win;

// Returns the last three characters of the command line when its last colon is one of its final
// two characters, else empty; a line ending in "D:\" gives "D:\".
std::wstring SourceRootFromCommandLine() {
    std::wstring line = GetCommandLineW();
    auto colon = line.rfind(L':');
    if (colon == std::wstring::npos || line.size() - colon >= 3) return L"";
    return line.size() < 3 ? line : line.substr(line.size() - 3);
}

std::wstring SetupDirectory() {
    wchar_t path[MAX_PATH] = {};
    // The path is cut just after the last backslash, which is kept so callers can append names
    // directly; leading quotes are then stripped.
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    dir = dir.substr(0, dir.rfind(L'\\') + 1);
    while (!dir.empty() && dir.front() == L'"') dir.erase(dir.begin());
    return dir;
}

bool ReadRegistryString(HKEY hive, const std::wstring& key, const std::wstring& value,
                        std::wstring& out) {
    out.clear();
    HKEY handle = nullptr;
    // The key is opened for writing as well as reading, so a key the process may only read gives
    // false.
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ | KEY_WRITE, &handle) != ERROR_SUCCESS)
        return false;
    RegFlushKey(handle);
    wchar_t buffer[150] = {};  // 149 characters and the terminator
    // A value longer than the buffer makes the query fail, so the function returns false; the
    // terminator is forced below for values stored without one.
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    LONG result = RegQueryValueExW(handle, value.c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    if (result != ERROR_SUCCESS) return false;
    buffer[149] = L'\0';
    out = buffer;
    return true;
}

// Counts all free bytes on the volume (totalFree, not the caller's quota) in whole mebibytes, so 5
// GiB free gives 5120; a failed query gives 0.
int FreeMegabytes(const std::wstring& root) {
    std::string ansi = ToUtf8(root);
    ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
    if (!GetDiskFreeSpaceExA(ansi.c_str(), &freeToCaller, &total, &totalFree)) return 0;
    return static_cast<int>(totalFree.QuadPart / 1048576);
}

// Maps the running system to a code. Win32s and unknown platforms give 0. The
// VER_PLATFORM_WIN32_WINDOWS family gives 1 to 3 by minor version (10 gives 2, 90 gives 3). NT
// gives 4, 5, 6 to 9, 10, 11 to 12 and 13 by major.minor and service pack. Other helpers compare
// these codes.
int OsVersionCode() {
    OSVERSIONINFOW basic{};
    basic.dwOSVersionInfoSize = sizeof(basic);
    if (!GetVersionExW(&basic)) return 0;
    switch (basic.dwPlatformId) {
        case VER_PLATFORM_WIN32s:
            return 0;
        case VER_PLATFORM_WIN32_WINDOWS:
            if (basic.dwMinorVersion == 10) return 2;
            if (basic.dwMinorVersion == 90) return 3;
            return 1;
        case VER_PLATFORM_WIN32_NT:
            break;
        default:
            return 0;
    }
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof(ex);
    // A second query with the extended structure supplies the service pack; if it fails the pack
    // counts as 0.
    WORD servicePack = GetVersionExW(&ex) ? ex.wServicePackMajor : 0;
    DWORD major = basic.dwMajorVersion, minor = basic.dwMinorVersion;
    if (major == 4) return 4;
    if (major == 5 && minor == 0) return 5;
    if (major == 5 && minor == 1) {
        // Version 5.1 with service pack 1, 2 or 3 gives 7, 8 or 9.
        if (servicePack >= 1 && servicePack <= 3) return 6 + servicePack;
        return 6;
    }
    if (major == 5 && minor == 2) return 10;
    if (major == 6 && minor == 0) return servicePack == 1 ? 12 : 11;
    if (major == 6 && minor == 1) return 13;
    // Any NT version not listed, later ones included, falls back to 11 and so takes the
    // scheduled-task launch path.
    return 11;
}

// Returns the installer version packed as major*65536+minor, the same layout as dwFileVersionMS of
// msiexec.exe; 2.0 is 131072. If the location or file version cannot be read, the per-code
// fallback is returned; code 0 always gives 0.
int InstallerVersion(int code) {
    int fallback;
    switch (code) {
        case 0: return 0;
        case 1:
        case 2:
        case 4: fallback = 0; break;
        case 3: fallback = 1 * 65536 + 2; break;
        case 5: fallback = 1 * 65536 + 1; break;
        default: fallback = 2 * 65536 + 0; break;
    }
    std::wstring location;
    if (!ReadRegistryString(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer",
                            L"InstallerLocation", location))
        return fallback;
    std::wstring file = location + L"\\msiexec.exe";
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0) return fallback;
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(file.c_str(), handle, size, block.data())) return fallback;
    void* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &fixed, &length) || !fixed) return fallback;
    return static_cast<int>(static_cast<VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS);
}

std::wstring InstallerUpdateCommand(int code) {
    // Codes 4 and above pick InstMsiW.exe and lower codes InstMsiA.exe, both with the same
    // switches.
    return SetupDirectory() + L"bin\\Msi\\2.0" +
           (code >= 4 ? L"\\InstMsiW.exe" : L"\\InstMsiA.exe") + L" /c:\"msiinst /delayreboot\"";
}

bool UpdateInstaller(int code, int installerVersion) {
    // An installer at major 2 or later is not updated: 131072 / 65536 = 2, so this returns false.
    if (installerVersion / 65536 >= 2) return false;
    DWORD exitCode = 1;
    bool started = LaunchProgram(InstallerUpdateCommand(code), true, exitCode);
    // exitCode starts at 1, so a run that never reports counts as failure; 0 and the
    // reboot-required code both count as success.
    return started && (exitCode == 0 || exitCode == ERROR_SUCCESS_REBOOT_REQUIRED);
}

bool RestartWindows(int code) {
    // Codes below 4 reboot without first enabling a privilege; on neither path is the result of
    // ExitWindowsEx checked.
    if (code < 4) {
        ExitWindowsEx(EWX_REBOOT, 0);
        return true;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES privileges{};
    LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    // AdjustTokenPrivileges can succeed without granting the privilege, so only GetLastError shows
    // whether it was enabled.
    DWORD error = GetLastError();
    CloseHandle(token);
    if (error != ERROR_SUCCESS) return false;
    ExitWindowsEx(EWX_REBOOT, 0);
    return true;
}

bool ShellOpen(const std::wstring& path) {
    auto result = ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute signals success with values above 32.
    return reinterpret_cast<intptr_t>(result) > 32;
}

bool LaunchProgram(const std::wstring& command, bool wait, DWORD& exitCode) {
    // Codes below 11 start the program directly; 11 and above, unknown NT versions included, go
    // through a scheduled task.
    if (OsVersionCode() < 11) return LaunchDirect(command, wait, exitCode);
    return LaunchThroughTask(command, wait, exitCode);
}

bool LaunchDirect(const std::wstring& command, bool wait, DWORD& exitCode) {
    std::wstring line = command;  // CreateProcessW may write into its command line
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    // exitCode is written only when waiting; otherwise the caller's value stays as it was.
    if (wait) {
        WaitWithMessages(info.hProcess);
        GetExitCodeProcess(info.hProcess, &exitCode);
    }
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return true;
}

namespace {

// hr is passed as unsigned so a %x format prints its bits; the text is cut to 255 characters.
void Trace(const wchar_t* format, HRESULT hr) {
    wchar_t text[256];
    std::swprintf(text, 256, format, static_cast<unsigned>(hr));
    OutputDebugStringW(text);
}

// Nulling the pointer lets the fail path below call this again on every interface without
// releasing any twice.
template <class T>
void ReleaseIf(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

bool LaunchThroughTask(const std::wstring& command, bool wait, DWORD& exitCode) {
    // The name is "Launch " plus 0..32767 from a time-seeded rand; any task already holding that
    // name is deleted before registering.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    wchar_t taskName[20];
    std::swprintf(taskName, 20, L"Launch %d", std::rand() & 0x7FFF);

    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        Trace(L"\nCoInitializeEx failed: %x", hr);
        return false;
    }
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, 0, nullptr);
    if (FAILED(hr)) {
        Trace(L"\nCoInitializeSecurity failed: %x", hr);
        CoUninitialize();
        return false;
    }
    ITaskService* service = nullptr;
    ITaskFolder* folder = nullptr;
    ITaskDefinition* definition = nullptr;
    ITriggerCollection* triggers = nullptr;
    ITrigger* trigger = nullptr;
    IActionCollection* actions = nullptr;
    IAction* action = nullptr;
    IExecAction* exec = nullptr;
    IRegisteredTask* task = nullptr;
    // Releases whatever is still held and ends COM; interfaces released earlier are already null,
    // so each one is released only once.
    auto fail = [&](const wchar_t* format, HRESULT code) {
        Trace(format, code);
        ReleaseIf(task);
        ReleaseIf(exec);
        ReleaseIf(action);
        ReleaseIf(actions);
        ReleaseIf(trigger);
        ReleaseIf(triggers);
        ReleaseIf(definition);
        ReleaseIf(folder);
        ReleaseIf(service);
        CoUninitialize();
        return false;
    };

    hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                          reinterpret_cast<void**>(&service));
    if (FAILED(hr)) return fail(L"Failed to CoCreate an instance of the TaskService class: %x", hr);
    hr = service->Connect(VariantEmpty(), VariantEmpty(), VariantEmpty(), VariantEmpty());
    if (FAILED(hr)) return fail(L"ITaskService::Connect failed: %x", hr);
    hr = service->GetFolder(L"\\", &folder);
    if (FAILED(hr)) return fail(L"Cannot get Root Folder pointer: %x", hr);
    folder->DeleteTask(taskName, 0);
    hr = service->NewTask(0, &definition);
    ReleaseIf(service);
    if (FAILED(hr)) return fail(L"Failed to CoCreate an instance of the TaskService class: %x", hr);

    hr = definition->get_Triggers(&triggers);
    if (FAILED(hr)) return fail(L"\nCannot get trigger collection: %x", hr);
    // A registration trigger starts the task as soon as it is registered, so no schedule is
    // needed.
    hr = triggers->Create(TASK_TRIGGER_REGISTRATION, &trigger);
    ReleaseIf(triggers);
    if (FAILED(hr)) return fail(L"\nCannot add registration trigger to the Task %x", hr);
    ReleaseIf(trigger);

    hr = definition->get_Actions(&actions);
    if (FAILED(hr)) return fail(L"\nCannot get Task collection pointer: %x", hr);
    hr = actions->Create(TASK_ACTION_EXEC, &action);
    ReleaseIf(actions);
    if (FAILED(hr)) return fail(L"\npActionCollection->Create failed: %x", hr);
    hr = action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&exec));
    ReleaseIf(action);
    if (FAILED(hr)) return fail(L"\npAction->QueryInterface failed: %x", hr);
    // The whole command goes into Path and the arguments stay empty.
    hr = exec->put_Path(command.c_str());
    if (FAILED(hr)) return fail(L"\nCannot set path of executable: %x", hr);
    hr = exec->put_Arguments(L"");
    if (FAILED(hr)) return fail(L"\nCannot set arguments of executable: %x", hr);
    ReleaseIf(exec);

    // TASK_CREATE registers a new task for the group named by that SID with group logon; the
    // registration itself fires the trigger.
    hr = folder->RegisterTaskDefinition(taskName, definition, TASK_CREATE,
                                        VariantString(L"S-1-5-32-545"), VariantEmpty(),
                                        TASK_LOGON_GROUP, VariantString(L""), &task);
    if (FAILED(hr)) return fail(L"\nError saving the Task : %x", hr);
    OutputDebugStringW(L"\n Success! Task successfully registered. ");

    bool running = false;
    // Polls the state up to 50 times, 100 ms apart (about five seconds), for the task to reach
    // running.
    for (int i = 0; i < 50 && !running; ++i) {
        TASK_STATE state = TASK_STATE_UNKNOWN;
        if (SUCCEEDED(task->get_State(&state)) && state == TASK_STATE_RUNNING) {
            running = true;
            break;
        }
        Sleep(100);
    }
    if (!running) {
        OutputDebugStringW(L"Task didn't start\n");
        // Leave nothing registered behind.
        folder->DeleteTask(taskName, 0);
        ReleaseIf(task);
        ReleaseIf(folder);
        ReleaseIf(definition);
        CoUninitialize();
        return false;
    }
    // The process this very task started, for the wait below.
    DWORD processId = 0;
    // The process id must be read before the task is deleted, since the registered task is the
    // only link to that process.
    task->get_ProcessId(&processId);
    ReleaseIf(task);

    // The task is deleted once it is running; a failed delete is only traced.
    hr = folder->DeleteTask(taskName, 0);
    if (FAILED(hr))
        Trace(L"\nError deleting the Task : %x", hr);
    else
        OutputDebugStringW(L"\n Success! Task successfully deleted. ");
    ReleaseIf(folder);
    ReleaseIf(definition);
    CoUninitialize();

    // Waits only when asked and when an id was obtained; if the process cannot be opened, exitCode
    // stays unchanged and true is still returned.
    if (wait && processId) {
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE,
                                     FALSE, processId);
        if (process) {
            WaitWithMessages(process);
            GetExitCodeProcess(process, &exitCode);
            CloseHandle(process);
        }
    }
    return true;
}

// Sleeps until the process ends or messages matching the wake mask arrive, then pumps them with
// dropInput set and waits again. Returns false only for a null handle or a failed wait.
bool WaitWithMessages(HANDLE process) {
    if (!process) return false;
    while (true) {
        DWORD result = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, 0x78);
        if (result == WAIT_OBJECT_0) return true;
        if (result == WAIT_FAILED) return false;
        PumpMessages(/*dropInput=*/true);
        // Checked again after pumping, so a process that ended during the pump returns at once.
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return true;
    }
}

// Throttled: the first call always pumps, later calls only once 500 ms have passed; the unsigned
// subtraction still works when the tick count wraps.
void PumpWaitingMessages() {
    static bool pumped = false;
    static DWORD last = 0;
    DWORD now = GetTickCount();
    if (pumped && now - last < 500) return;
    pumped = true;
    last = now;
    PumpMessages(false);
}

// Closes the first running process whose file name matches case-insensitively. It posts close to
// that process's windows and waits five seconds, then terminates it and waits five more. Returns
// true only when the process has ended.
bool CloseProcessByName(const std::wstring& fileName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (!LookupHandleObject(snapshot)) return false;
    DWORD pid = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        std::wstring name = entry.szExeFile;
        // Keeps the part after the last backslash; with no backslash, npos + 1 wraps to 0 and the
        // whole name is kept.
        name = name.substr(name.rfind(L'\\') + 1);
        if (EqualsNoCase(name, fileName)) {
            pid = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    if (!pid) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!process) return false;
    PostCloseToProcessWindows(pid);
    bool ended = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    if (!ended) ended = TerminateProcess(process, 0) && WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Reads the driver step's result file line by line. Returns true only when some line is exactly
// "added=1" and both user and group are non-empty. Later user= or group= lines replace earlier
// ones, and both outputs stay empty when the file cannot be read.
bool DriverStepAddedUser(std::wstring& user, std::wstring& group) {
    user.clear();
    group.clear();
    auto text = detail::ReadFile(Settings().root / "cdm20600.result");
    if (!text) return false;
    bool added = false;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const std::string line = text->substr(start, end - start);
        if (line == "added=1") added = true;
        if (line.rfind("user=", 0) == 0) user = FromUtf8(line.substr(5));
        if (line.rfind("group=", 0) == 0) group = FromUtf8(line.substr(6));
        start = end + 1;
    }
    return added && !user.empty() && !group.empty();
}

// Collects bare file names from every line of install.kept and from the kept= lines of the driver
// result. Names keep first-seen order, with duplicates and empty names dropped; a missing file
// adds nothing.
std::vector<std::wstring> KeptFiles() {
    std::vector<std::wstring> names;
    auto add = [&](const std::string& path) {
        const std::wstring name = FromUtf8(std::filesystem::path(path).filename().string());
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    std::istringstream installer(detail::ReadFile(Settings().root / "install.kept").value_or(""));
    for (std::string line; std::getline(installer, line);) add(line);
    std::istringstream driver(detail::ReadFile(Settings().root / "cdm20600.result").value_or(""));
    for (std::string line; std::getline(driver, line);)
        if (line.rfind("kept=", 0) == 0) add(line.substr(5));
    return names;
}

// Keeps only the given= lines of the result file and rewrites it atomically with mode 0600, or
// removes the file when no such line is left; nothing happens if it cannot be read.
void ForgetDriverStepReport() {
    const auto path = Settings().root / "cdm20600.result";
    const auto text = detail::ReadFile(path);
    if (!text) return;
    std::string kept;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("given=", 0) == 0) kept += line + '\n';
    if (kept.empty())
        ::unlink(path.c_str());
    else
        detail::WriteFileAtomic(path, kept, 0600);
}

// Waits up to timeoutMs for the first process named CDM20600.exe (case-insensitive), checking
// every 50 ms and pumping messages with input dropped in between. Returns at once when no such
// process runs or it cannot be opened.
void WaitForDriverStep(DWORD timeoutMs) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (!LookupHandleObject(snapshot)) return;
    DWORD pid = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !pid; more = Process32NextW(snapshot, &entry))
        if (EqualsNoCase(entry.szExeFile, L"CDM20600.exe")) pid = entry.th32ProcessID;
    CloseHandle(snapshot);
    if (!pid) return;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return;
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(process, 50) != WAIT_OBJECT_0 && GetTickCount() - start < timeoutMs)
        PumpMessages(/*dropInput=*/true);
    CloseHandle(process);
}
