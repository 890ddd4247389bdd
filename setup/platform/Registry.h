#pragma once
// The registry, kept in <root>/registry.reg.
//
// The store is REGEDIT4 text in UTF-8, one section per key with its full hive
// name, values as "name"="string" (REG_SZ), "name"=str(2):"..." (REG_EXPAND_SZ),
// "name"=dword:0000000a, "name"=hex(<type>):aa,bb,... for anything else, @ for the
// default value. A test seeds it by writing such text, e.g.
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Korvex\Tovrin]
//   "InstallDir"="C:\\Korvex\\Tovrin\\"
// Key and value names are matched case-insensitively. A key exists when it or
// a key below it has a section. Every call reads the file anew; writers lock
// <root>/registry.lock and replace the file atomically, so several processes
// may share one store. Opening for write access fails with ERROR_ACCESS_DENIED
// when the store cannot be written.

#include <optional>
#include <string>
#include <vector>

#include "Win32.h"

namespace win {

struct RegKeyObject;
using HKEY = RegKeyObject*;
using REGSAM = DWORD;

// The predefined keys (never closed).
extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_USERS;
extern const HKEY HKEY_CURRENT_CONFIG;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM access, void* security, HKEY* result, DWORD* disposition);
// String data is wchar_t text with its terminator; *dataSize counts bytes
// (sizeof(wchar_t) per character). A too small buffer gives ERROR_MORE_DATA
// and the needed size; a null data pointer just reports type and size.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key that has no subkeys.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegFlushKey(HKEY key);
LONG RegCloseKey(HKEY key);

// Convenience for code that is not Setup's (tests, the installer stand-in).
// Paths are full: "HKEY_LOCAL_MACHINE\SOFTWARE\Korvex\Tovrin" (HKLM\... also works).
namespace registry {
struct Value {
    std::wstring name;
    DWORD type = REG_SZ;
    std::vector<BYTE> data;  // strings: wchar_t text with terminator
};
bool KeyExists(const std::wstring& keyPath);
std::optional<std::wstring> GetString(const std::wstring& keyPath, const std::wstring& name);
std::optional<Value> GetValue(const std::wstring& keyPath, const std::wstring& name);
bool SetString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value);
bool SetValue(const std::wstring& keyPath, const Value& value);
bool DeleteValue(const std::wstring& keyPath, const std::wstring& name);
// Deletes the key with everything below it.
bool DeleteTree(const std::wstring& keyPath);
// Creates the key (and its parents) without values.
bool CreateKey(const std::wstring& keyPath);
}  // namespace registry

}  // namespace win
