#pragma once
// The Win32 vocabulary Setup was written against, for the Linux stand-ins in
// this directory: integer types, handles, error codes, the thread's last
// error, debug output, the tick count, Sleep and MessageBeep.
//
// Strings: every "W" function takes and returns wchar_t text (UTF-32 on Linux),
// so Setup's code keeps its wide literals and formats (L"...", swprintf).
// Byte sizes (registry data, buffers) count sizeof(wchar_t) per character:
// size buffers with sizeof(array), never with a literal 2. Host file names are
// UTF-8; ToUtf8/FromUtf8 convert. "ANSI" (the A functions) means UTF-8 here.
//
// Everything lives in namespace win, so a Windows build can alias the real API.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace win {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using BOOL = int;
using LANGID = WORD;
using LCID = DWORD;
using HRESULT = std::int32_t;
using ULONGLONG = std::uint64_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPCSTR = const char*;
using HANDLE = void*;
using HWND = void*;
using HMODULE = void*;
using HINSTANCE = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD MAX_PATH = 260;

// Error codes (GetLastError, registry and installer results).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr DWORD ERROR_INSTALL_USEREXIT = 1602;
inline constexpr DWORD ERROR_INSTALL_FAILURE = 1603;
inline constexpr DWORD ERROR_INSTALL_ALREADY_RUNNING = 1618;
inline constexpr DWORD ERROR_INSTALL_PACKAGE_OPEN_FAILED = 1619;
inline constexpr DWORD ERROR_INSTALL_PACKAGE_INVALID = 1620;
inline constexpr DWORD ERROR_INVALID_COMMAND_LINE = 1639;
inline constexpr DWORD ERROR_SUCCESS_REBOOT_INITIATED = 1641;
inline constexpr DWORD ERROR_SUCCESS_REBOOT_REQUIRED = 3010;

// Message box flags and results, as the installer passes and expects them.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);

// Every HANDLE the stand-ins hand out (mutexes, processes, snapshots, tokens) is
// closed here. Closing null or an unknown pointer fails with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE handle);

// Debug output: appended (UTF-8, one call per line) to <root>/debug.log, to
// standard error when TOVRIN_SETUP_DEBUG_STDERR is set, and to the hook.
void OutputDebugStringW(LPCWSTR text);
void SetDebugOutputHook(std::function<void(const std::wstring&)> hook);

// Milliseconds: the runtime scheduler's clock when one is installed (virtual in
// tests), else the monotonic clock.
DWORD GetTickCount();
// Blocks for ms (the runtime scheduler's sleep when one is installed).
void Sleep(DWORD ms);

// Records the beep (there is no speaker to drive); the hook sees the type.
BOOL MessageBeep(UINT type);
void SetBeepHook(std::function<void(UINT)> hook);

// Text conversion. Invalid UTF-8 becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
// Case-insensitive comparison as the registry and the file system use it.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
std::wstring ToUpper(std::wstring_view text);

// Base class of every object behind a HANDLE.
struct HandleObject {
    virtual ~HandleObject() = default;
};
// Registers an object and returns its handle; LookupHandle checks the type.
HANDLE RegisterHandle(HandleObject* object);
template <class T>
T* LookupHandle(HANDLE handle);
HandleObject* LookupHandleObject(HANDLE handle);

template <class T>
T* LookupHandle(HANDLE handle) {
    return dynamic_cast<T*>(LookupHandleObject(handle));
}

}  // namespace win
