#pragma once
// What Setup asks about the system: the Windows version, its own command line
// and module file name, file version resources, the UI language.
//
// - GetVersionExW reports PlatformSettings::version (default NT 6.1 SP1, i.e.
//   Windows 7; TOVRIN_SETUP_WINVER changes it).
// - GetCommandLineW: PlatformSettings::commandLine when set, else built the
//   Windows way from the arguments (SetProcessArguments or /proc/self/cmdline):
//   the module's Windows path in double quotes, then each argument, quoted
//   when it holds blanks. Setup started as `Setup 'E:\'` gives "Z:\...\Setup" E:\.
// - GetModuleFileNameW: PlatformSettings::modulePath or /proc/self/exe, as a
//   Windows path (see WindowsPath).
// - Version resources: Linux files have none, so a file carries one as the text
//   marker "VS_VERSION_INFO=" followed by a dotted version a.b.c.d anywhere in its
//   first 64 MiB (a test writes it into a file; a program embeds it as a string).
// - Languages: PlatformSettings::uiLanguage, else from LANG (de_DE -> 0x0407);
//   GetLocaleInfoW answers LOCALE_SABBREVLANGNAME ("ENU", "DEU", ...) and
//   LOCALE_SISO639LANGNAME ("en", "de", ...).

#include <string>

#include "Win32.h"

namespace win {

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

// dwOSVersionInfoSize must be the size of the structure passed
// (ERROR_INSUFFICIENT_BUFFER otherwise).
BOOL GetVersionExW(OSVERSIONINFOW* info);
BOOL GetVersionExW(OSVERSIONINFOEXW* info);

LPCWSTR GetCommandLineW();
// Null module only. Copies at most size-1 characters and the terminator; on
// truncation returns size with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;  // major << 16 | minor
    DWORD dwFileVersionLS;  // build << 16 | revision
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// 0 (ERROR_RESOURCE_TYPE_NOT_FOUND-like: ERROR_FILE_NOT_FOUND) when the file
// is missing or has no version marker.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, void* data);
// Only the root block L"\\" (the VS_FIXEDFILEINFO) is offered.
BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, UINT* length);

// Languages.
inline constexpr DWORD LOCALE_SABBREVLANGNAME = 0x00000003;
inline constexpr DWORD LOCALE_SISO639LANGNAME = 0x00000059;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr WORD PRIMARYLANGID(LANGID id) { return id & 0x3FF; }
constexpr WORD SUBLANGID(LANGID id) { return id >> 10; }
constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return static_cast<LANGID>((sub << 10) | primary); }
constexpr LCID MAKELCID(LANGID lang, WORD sort) { return (static_cast<DWORD>(sort) << 16) | lang; }
LANGID GetUserDefaultUILanguage();
LANGID GetSystemDefaultUILanguage();
// LOCALE_SABBREVLANGNAME and LOCALE_SISO639LANGNAME only. A primary (neutral) language gives the name of
// its main country ("DEU" for 0x0007). Returns the characters written with the
// terminator, or the size needed when size is 0; 0 for an unknown language.
int GetLocaleInfoW(LCID locale, DWORD type, LPWSTR data, int size);

}  // namespace win
