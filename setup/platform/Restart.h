#pragma once
// Process tokens, the shutdown privilege and restarting the machine.
//
// Linux behaviour: the shutdown privilege can be enabled when the process is
// root or holds CAP_SYS_BOOT (PlatformSettings::shutdownPrivilege overrides);
// otherwise AdjustTokenPrivileges succeeds with ERROR_NOT_ALL_ASSIGNED, as on
// Windows. ExitWindowsEx on an NT version requires the privilege to be enabled
// (ERROR_PRIVILEGE_NOT_HELD otherwise), then appends the request to
// <root>/restart.log and runs PlatformSettings::rebootCommand through "sh -c"
// when one is set: "systemctl reboot" (the service manager) for the default
// root. With TOVRIN_SETUP_ROOT set, and in every test, there is no command:
// nothing is restarted, the request is only recorded.

#include <string>
#include <vector>

#include "Processes.h"
#include "Win32.h"

namespace win {

inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
inline constexpr UINT EWX_LOGOFF = 0x0;
inline constexpr UINT EWX_SHUTDOWN = 0x1;
inline constexpr UINT EWX_REBOOT = 0x2;
inline constexpr UINT EWX_FORCE = 0x4;
inline constexpr UINT EWX_POWEROFF = 0x8;
inline constexpr wchar_t SE_SHUTDOWN_NAME[] = L"SeShutdownPrivilege";

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};

// Only the current process (GetCurrentProcess()).
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// Knows SeShutdownPrivilege only (ERROR_NO_SUCH_PRIVILEGE otherwise).
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid);
// Returns TRUE when the call was valid; GetLastError() then tells whether every
// privilege was enabled (ERROR_SUCCESS) or not (ERROR_NOT_ALL_ASSIGNED).
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                           DWORD* returnLength);
BOOL ExitWindowsEx(UINT flags, DWORD reason);

// The requests recorded in <root>/restart.log, one line each ("flags=0x2 reason=0x0").
std::vector<std::string> RecordedRestarts();

}  // namespace win
