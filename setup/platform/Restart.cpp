/*
 * Emulates the Windows token and shutdown-privilege calls with one process-wide flag.
 * OpenProcessToken hands out a handle that only remembers its access mask, and
 * LookupPrivilegeValueW maps the shutdown privilege name to a fixed LUID. AdjustTokenPrivileges
 * sets the flag when MayShutdown allows it; every token shares this flag. ExitWindowsEx checks the
 * flag on NT versions, appends the request to the restart log and runs the configured reboot
 * command if there is one. RecordedRestarts reads that log back.
 */
#include "Restart.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "PlatformInternal.h"
#include "PlatformRoot.h"
#include "Processes.h"

namespace win {

namespace {

constexpr DWORD kShutdownLuid = 19;  // SE_SHUTDOWN_PRIVILEGE
// Shared by every token handle and thread; it starts disabled, so ExitWindowsEx on NT fails with
// ERROR_PRIVILEGE_NOT_HELD until AdjustTokenPrivileges enables it.
std::atomic<bool> g_shutdownEnabled{false};

struct TokenObject : HandleObject {
    DWORD access;
    explicit TokenObject(DWORD a) : access(a) {}
};

// A configured setting decides outright. Otherwise root may, and a non-root process may only if
// the boot bit is set in its effective capability mask from /proc/self/status. A missing file or
// CapEff line means no.
bool MayShutdown() {
    if (Settings().shutdownPrivilege) return *Settings().shutdownPrivilege;
    if (::geteuid() == 0) return true;
    auto status = detail::ReadFile("/proc/self/status");
    if (!status) return false;
    auto at = status->find("CapEff:");
    if (at == std::string::npos) return false;
    // The offset 7 skips "CapEff:"; strtoull skips the blanks after it and reads the mask as hex.
    unsigned long long caps = std::strtoull(status->c_str() + at + 7, nullptr, 16);
    return (caps >> 22) & 1;  // CAP_SYS_BOOT
}

}  // namespace

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    if (!token || process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *token = RegisterHandle(new TokenObject(access));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR, LPCWSTR name, LUID* luid) {
    if (!name || !luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!EqualsNoCase(name, SE_SHUTDOWN_NAME)) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    *luid = LUID{kShutdownLuid, 0};
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength) {
    auto* t = LookupHandle<TokenObject>(token);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(t->access & TOKEN_ADJUST_PRIVILEGES)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // previousState reports the flag as it stood before this call, also when disableAll follows.
    if (previousState) {
        previousState->PrivilegeCount = 1;
        previousState->Privileges[0] = {LUID{kShutdownLuid, 0},
                                        g_shutdownEnabled ? SE_PRIVILEGE_ENABLED : 0u};
    }
    if (returnLength) *returnLength = sizeof(TOKEN_PRIVILEGES);
    if (disableAll) {
        g_shutdownEnabled = false;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (!newState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool all = true;
    // Entries for any other LUID, and enable requests that MayShutdown refuses, are skipped and
    // only turn the result into ERROR_NOT_ALL_ASSIGNED. Disabling is always allowed. When the
    // shutdown LUID appears more than once, the last entry wins.
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
        const auto& p = newState->Privileges[i];
        if (p.Luid.LowPart != kShutdownLuid || p.Luid.HighPart != 0) {
            all = false;
            continue;
        }
        bool enable = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        if (enable && !MayShutdown()) {
            all = false;
            continue;
        }
        g_shutdownEnabled = enable;
    }
    SetLastError(all ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
    bool nt = Settings().version.platformId == 2;
    // Only reboot, shutdown and poweroff need the privilege; a plain logoff (flags 0) or a non-NT
    // platform id skips the check.
    if (nt && !g_shutdownEnabled && (flags & (EWX_REBOOT | EWX_SHUTDOWN | EWX_POWEROFF))) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    auto log = RootFile("restart.log");
    if (!log.empty()) {
        char line[64];
        std::snprintf(line, sizeof line, "flags=0x%x reason=0x%x", flags, reason);
        detail::AppendFile(log, std::string(line) + '\n', 0600);
    }
    // The spawned command's outcome is not checked: once the request is logged, the call reports
    // success either way.
    const std::string& command = Settings().rebootCommand;
    if (command.empty()) {
        OutputDebugStringW(L"ExitWindowsEx: restart recorded, no reboot command configured");
    } else {
        detail::SpawnRequest r;
        r.program = "/bin/sh";
        r.args = {"/bin/sh", "-c", command};
        r.env = detail::InheritedEnvironment();
        detail::SpawnHosted(r);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

std::vector<std::string> RecordedRestarts() {
    std::vector<std::string> lines;
    auto text = detail::ReadFile(Settings().root / "restart.log");
    if (!text) return lines;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace win
