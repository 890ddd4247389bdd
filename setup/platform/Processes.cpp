/*
 * Provides the Win32 process calls on top of Linux processes. A process is known by its pid
 * together with its /proc start time, so a reused pid is not taken for the program that was
 * started or opened. A ProcessObject also holds a pidfd when the kernel gives one, and waits and
 * end checks use it before falling back to /proc. CreateProcessW and ShellExecuteW map Windows
 * paths to host files and start them through SpawnHosted, whose host writes the exit record that
 * GetExitCodeProcess reads; TerminateProcess writes its own record before it kills. Enumeration
 * and OpenProcess only see processes in scope, and a snapshot copies the list once, when it is
 * made.
 */
#include "Processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include "PlatformInternal.h"
#include "PlatformRoot.h"

namespace fs = std::filesystem;

namespace win {

namespace {

// Pseudo handle of the calling process. It is never registered, so the calls that accept it test
// for it before LookupHandle.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

struct ProcessObject : HandleObject {
    ProcessObject(pid_t p, std::uint64_t s) : pid(p), startTime(s) {
#ifdef SYS_pidfd_open
        // pidfd stays -1 when the call fails or the headers lack it; ended then falls back to the
        // start-time check.
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p, 0));
        // The pid may have been reused between reading the start time and opening.
        if (pidfd >= 0 && detail::ProcessStartTime(p).value_or(0) != s) {
            ::close(pidfd);
            pidfd = -2;  // a different process: count as ended
        }
#endif
    }
    ~ProcessObject() override {
        if (pidfd >= 0) ::close(pidfd);
    }
    // With -2, another process held the pid when the handle was opened, so the handle counts as
    // ended at once. A pidfd becomes readable when its process exits, and a zero-timeout poll
    // tests it without waiting. Otherwise /proc decides, where a zombie already counts as ended.
    bool ended() const {
        if (pidfd == -2) return true;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0;
        }
        return !detail::ProcessAlive(pid, startTime);
    }
    pid_t pid;
    std::uint64_t startTime;
    int pidfd = -1;
};

struct ThreadObject : HandleObject {};

// Entries are copied once at creation; next is the cursor that Process32FirstW resets and
// Process32NextW advances.
struct SnapshotObject : HandleObject {
    std::vector<PROCESSENTRY32W> entries;
    std::size_t next = 0;
};

// Numeric /proc entries that ProcessInScope accepts, in ascending pid order.
std::vector<pid_t> ListProcesses() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto pid = static_cast<pid_t>(std::atoi(name.c_str()));
        if (detail::ProcessInScope(pid)) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Judged by access(X_OK), so it is checked for this process's user.
bool IsExecutableFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Only regular files count; a folder, or a path that maps to no host path, gives nothing.
std::optional<fs::path> ExistingFile(const std::wstring& windowsPath) {
    auto host = HostPath(windowsPath);
    std::error_code ec;
    if (host && fs::is_regular_file(*host, ec)) return host;
    return std::nullopt;
}

// The program of a command line and the rest of it, as CreateProcess finds them.
std::optional<std::pair<fs::path, std::wstring>> ResolveCommandLine(const std::wstring& line) {
    std::size_t start = line.find_first_not_of(L" \t");
    if (start == std::wstring::npos) return std::nullopt;
    // Quoted: the program is what lies between the quotes, or all the rest when the closing quote
    // is missing, and the rest starts right after the closing quote; plain and .exe names are
    // tried.
    if (line[start] == L'"') {
        auto close = line.find(L'"', start + 1);
        std::wstring program = line.substr(start + 1, close == std::wstring::npos ? std::wstring::npos : close - start - 1);
        std::wstring rest = close == std::wstring::npos ? L"" : line.substr(close + 1);
        if (auto p = ExistingFile(program)) return std::make_pair(*p, rest);
        if (auto p = ExistingFile(program + L".exe")) return std::make_pair(*p, rest);
        return std::nullopt;
    }
    // Unquoted: each blank extends the candidate, as CreateProcess does for spaces in paths.
    // "C:\Program Files\a.exe -x" tries C:\Program and C:\Program.exe first, then C:\Program
    // Files\a.exe; the rest keeps its leading blank.
    std::size_t pos = start;
    while (true) {
        std::size_t blank = line.find_first_of(L" \t", pos);
        std::wstring program = line.substr(start, blank == std::wstring::npos ? std::wstring::npos : blank - start);
        std::wstring rest = blank == std::wstring::npos ? L"" : line.substr(blank);
        if (auto p = ExistingFile(program)) return std::make_pair(*p, rest);
        if (auto p = ExistingFile(program + L".exe")) return std::make_pair(*p, rest);
        if (blank == std::wstring::npos) return std::nullopt;
        pos = blank + 1;
    }
}

// argv[0] is the program's host path. A directory that maps to nothing leaves cwd empty, so the
// child inherits this process's directory.
detail::SpawnRequest DirectRequest(const fs::path& program, const std::vector<std::wstring>& arguments,
                                   LPCWSTR directory) {
    detail::SpawnRequest r;
    r.program = program.string();
    r.args.push_back(r.program);
    for (const auto& a : arguments) r.args.push_back(ToUtf8(a));
    r.env = detail::InheritedEnvironment();
    if (directory && *directory) {
        if (auto d = HostPath(directory)) r.cwd = d->string();
    }
    return r;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
    std::vector<std::wstring> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
        if (i >= n) break;
        std::wstring arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            // Backslashes are literal unless a quote follows. 2n of them give n backslashes and
            // the quote toggles quoting; 2n+1 give n backslashes and a literal quote, so a\\\"b
            // yields a\"b.
            if (line[i] == L'\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == L'\\') ++slashes, ++i;
                if (i < n && line[i] == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2) {
                        arg += L'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
            } else if (line[i] == L'"') {
                // Inside quotes a doubled quote gives one literal quote and quoting stays on.
                if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    arg += L'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        // Pushed even when empty, so "" on the line gives an empty argument.
        args.push_back(arg);
    }
    return args;
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void*, void*, BOOL, DWORD,
                    void*, LPCWSTR currentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* processInformation) {
    if (!processInformation || (!applicationName && !commandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    fs::path program;
    std::vector<std::wstring> arguments;
    // An application name is used as given, with no .exe added, and the command line only supplies
    // the arguments.
    if (applicationName) {
        auto p = ExistingFile(applicationName);
        if (!p) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        program = *p;
        if (commandLine) {
            // The command line repeats the program as its first token.
            arguments = SplitCommandLine(commandLine);
            if (!arguments.empty()) arguments.erase(arguments.begin());
        }
    } else {
        // Without one, the program comes from the front of the command line.
        auto resolved = ResolveCommandLine(commandLine);
        if (!resolved) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        program = resolved->first;
        arguments = SplitCommandLine(resolved->second);
    }
    // A file that exists but cannot be run fails with access denied before anything starts.
    if (!IsExecutableFile(program)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto result = detail::SpawnHosted(DirectRequest(program, arguments, currentDirectory));
    if (!result.started) {
        SetLastError(detail::ErrorFromErrno(result.error));
        return FALSE;
    }
    // The thread handle is an empty object, and the thread id repeats the pid.
    processInformation->hProcess = RegisterHandle(new ProcessObject(result.pid, result.startTime));
    processInformation->hThread = RegisterHandle(new ThreadObject);
    processInformation->dwProcessId = static_cast<DWORD>(result.pid);
    processInformation->dwThreadId = static_cast<DWORD>(result.pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int) {
    auto code = [](int c) { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(c)); };
    // Only the open verb, or none, is handled.
    if (verb && std::wstring(verb) != L"open") return code(SE_ERR_NOASSOC);
    if (!file || !*file) return code(SE_ERR_FNF);
    auto host = HostPath(file);
    if (!host) return code(SE_ERR_PNF);
    std::error_code ec;
    if (!fs::exists(*host, ec)) {
        // A missing file in an existing folder is file-not-found; a missing folder is
        // path-not-found.
        return code(fs::is_directory(host->parent_path(), ec) ? SE_ERR_FNF : SE_ERR_PNF);
    }
    // An existing file that cannot be run has no handler here, as a document would need an
    // association.
    if (!IsExecutableFile(*host)) return code(SE_ERR_NOASSOC);
    auto result = detail::SpawnHosted(DirectRequest(*host, SplitCommandLine(parameters ? parameters : L""), directory));
    if (!result.started) {
        SetLastError(detail::ErrorFromErrno(result.error));
        return code(result.error == ENOENT ? SE_ERR_FNF : SE_ERR_ACCESSDENIED);
    }
    // Win32 reports success as any value above 32.
    return code(42);
}

HANDLE OpenProcess(DWORD access, BOOL, DWORD processId) {
    auto pid = static_cast<pid_t>(processId);
    auto start = detail::ProcessStartTime(pid);
    // Pid 0, a gone process, a zombie and a process out of scope all give invalid parameter.
    if (processId == 0 || !start || !detail::ProcessAlive(pid, *start) ||
        !detail::ProcessInScope(pid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Signal 0 only probes permission. The denial counts only when terminate access is asked for.
    if ((access & PROCESS_TERMINATE) && ::kill(pid, 0) != 0 && errno == EPERM) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(new ProcessObject(pid, *start));
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetProcessId(HANDLE process) {
    if (process == kCurrentProcess) return GetCurrentProcessId();
    auto* p = LookupHandle<ProcessObject>(process);
    return p ? static_cast<DWORD>(p->pid) : 0;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* p = LookupHandle<ProcessObject>(handle);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (p->pidfd >= 0) {
        pollfd fd{p->pidfd, POLLIN, 0};
        // INFINITE becomes poll's -1; longer finite waits are capped at INT_MAX milliseconds.
        int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF));
        int r;
        // A poll interrupted by a signal restarts with the full timeout again.
        do {
            r = ::poll(&fd, 1, timeout);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            SetLastError(detail::ErrorFromErrno(errno));
            return WAIT_FAILED;
        }
        return r > 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    // Without a pidfd the process is checked every 10 ms; the deadline is ignored for INFINITE.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!p->ended()) {
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= end) return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WAIT_OBJECT_0;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL, DWORD milliseconds,
                                DWORD) {
    std::vector<ProcessObject*> processes;
    for (DWORD i = 0; i < count; ++i) {
        // Every handle must be a process handle; a single other handle fails the whole call.
        auto* p = LookupHandle<ProcessObject>(handles[i]);
        if (!p) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        processes.push_back(p);
    }
    // Checks every millisecond for at most 10 ms and returns the index of the first ended handle.
    // A longer timeout ends in WAIT_OBJECT_0 + count, the result that reports pending input, so
    // the caller pumps messages and calls again: 5000 ms gives a 10 ms check, then WAIT_OBJECT_0 +
    // count. A zero timeout checks once and times out.
    DWORD slice = std::min<DWORD>(milliseconds, 10);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(slice);
    do {
        for (DWORD i = 0; i < count; ++i)
            if (processes[i]->ended()) return WAIT_OBJECT_0 + i;
        if (slice == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return milliseconds <= 10 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + count;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller itself is always running.
    if (process == kCurrentProcess) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto* p = LookupHandle<ProcessObject>(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!p->ended()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    // The exit record is read first, waiting up to 100 tries of 10 ms, about a second; the
    // terminate record is read only when no exit record appears.
    auto record = detail::ExitRecordPath(p->pid, p->startTime);
    // The host writes the record right after the program ends.
    for (int i = 0; i < 100; ++i) {
        if (auto text = detail::ReadFile(record)) {
            *exitCode = static_cast<DWORD>(std::strtoul(text->c_str(), nullptr, 10));
            return TRUE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (auto text = detail::ReadFile(detail::TerminateRecordPath(p->pid, p->startTime))) {
        *exitCode = static_cast<DWORD>(std::strtoul(text->c_str(), nullptr, 10));
        return TRUE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    auto* p = LookupHandle<ProcessObject>(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // An ended process cannot be terminated again, so this fails with access denied.
    if (p->ended()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Written before the kill, so once ended turns true, GetExitCodeProcess can find the code even
    // if no exit record follows.
    detail::WriteFileAtomic(detail::TerminateRecordPath(p->pid, p->startTime),
                            std::to_string(exitCode) + "\n", 0600);
    if (::kill(p->pid, SIGKILL) != 0) {
        SetLastError(detail::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

// Closing the windows is stood in for by SIGTERM. Any failure, an out-of-scope pid among them, is
// reported as invalid parameter.
BOOL PostCloseToProcessWindows(DWORD processId) {
    auto pid = static_cast<pid_t>(processId);
    if (processId == 0 || !detail::ProcessInScope(pid) || ::kill(pid, SIGTERM) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL EnumProcesses(DWORD* processIds, DWORD bytes, DWORD* bytesReturned) {
    if (!processIds || !bytesReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto pids = ListProcesses();
    // Only whole DWORDs fit and the extra pids are dropped. 10 bytes hold 2 ids and report 8, so a
    // buffer filled to the brim tells the caller to retry with a larger one.
    std::size_t room = bytes / sizeof(DWORD);
    std::size_t n = std::min(room, pids.size());
    for (std::size_t i = 0; i < n; ++i) processIds[i] = static_cast<DWORD>(pids[i]);
    *bytesReturned = static_cast<DWORD>(n * sizeof(DWORD));
    return TRUE;
}

DWORD GetModuleBaseNameW(HANDLE process, HMODULE, LPWSTR baseName, DWORD size) {
    // The pseudo handle names this process, and a registered process handle names its own pid; any
    // other handle leaves 0 and fails.
    pid_t pid = process == kCurrentProcess ? ::getpid() : 0;
    if (auto* p = LookupHandle<ProcessObject>(process)) pid = p->pid;
    if (!pid || !baseName || size == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto name = detail::ProcessImageName(pid);
    if (!name) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::wstring wide = FromUtf8(*name);
    // Cut to size - 1 characters plus the terminator, and the count leaves the terminator out:
    // size 4 and "setup" give "set" and 3.
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(wide.size(), size - 1));
    std::copy_n(wide.begin(), n, baseName);
    baseName[n] = L'\0';
    return n;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // Failure returns -1, the value of INVALID_HANDLE_VALUE.
        return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
    }
    auto* snapshot = new SnapshotObject;
    for (pid_t pid : ListProcesses()) {
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        e.cntUsage = 1;
        e.th32ProcessID = static_cast<DWORD>(pid);
        e.th32ParentProcessID = static_cast<DWORD>(detail::ParentProcess(pid).value_or(0));
        e.pcPriClassBase = 8;
        std::wstring name = FromUtf8(detail::ProcessImageName(pid).value_or(""));
        if (name.empty()) {
            // Without access to the executable link, take the kernel's short name.
            auto comm = detail::ReadFile("/proc/" + std::to_string(pid) + "/comm");
            name = FromUtf8(comm ? comm->substr(0, comm->find('\n')) : "");
        }
        // e was zero-filled and the name is kept below MAX_PATH, so the last zeroed character ends
        // szExeFile.
        name.resize(std::min<std::size_t>(name.size(), MAX_PATH - 1));
        std::copy(name.begin(), name.end(), e.szExeFile);
        snapshot->entries.push_back(e);
    }
    return RegisterHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    auto* s = LookupHandle<SnapshotObject>(snapshot);
    if (!s || !entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Resetting the cursor lets a snapshot be walked again.
    s->next = 0;
    return Process32NextW(snapshot, entry);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    auto* s = LookupHandle<SnapshotObject>(snapshot);
    if (!s || !entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Past the last entry, ERROR_NO_MORE_FILES tells the caller's loop to stop.
    if (s->next >= s->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *entry = s->entries[s->next++];
    return TRUE;
}

}  // namespace win
