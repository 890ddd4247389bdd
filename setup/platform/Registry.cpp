/*
 * Emulates the Windows registry on a text file, registry.reg under the settings root, in a
 * REGEDIT4-style format. Every call reloads the whole file. Every change goes through Modify,
 * which locks registry.lock, loads, applies the change and writes the file back atomically. A
 * handle is a RegKeyObject holding a key path and the access it was opened with; the five hive
 * objects are static, never registered and never closed. Lookups are case-insensitive through
 * upper-case map keys, while each key keeps the spelling it was first written with.
 */
#include "Registry.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "PlatformInternal.h"
#include "PlatformRoot.h"

namespace fs = std::filesystem;

namespace win {

// State behind an HKEY: the key's path in stored spelling and the requested access, which
// RegSetValueExW and RegDeleteValueW check for KEY_SET_VALUE.
struct RegKeyObject : HandleObject {
    RegKeyObject(std::wstring p, REGSAM a, bool pre = false)
        : path(std::move(p)), access(a), predefined(pre) {}
    std::wstring path;
    REGSAM access;
    bool predefined;
};

namespace {

RegKeyObject g_hkcr(L"HKEY_CLASSES_ROOT", KEY_ALL_ACCESS, true);
RegKeyObject g_hkcu(L"HKEY_CURRENT_USER", KEY_ALL_ACCESS, true);
RegKeyObject g_hklm(L"HKEY_LOCAL_MACHINE", KEY_ALL_ACCESS, true);
RegKeyObject g_hku(L"HKEY_USERS", KEY_ALL_ACCESS, true);
RegKeyObject g_hkcc(L"HKEY_CURRENT_CONFIG", KEY_ALL_ACCESS, true);

// Access bits that RegOpenKeyExW refuses when the store file cannot be written.
constexpr REGSAM kWriteBits = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// Value names within a key are unique regardless of case: Load drops earlier duplicates and
// SetValue replaces in place.
struct Key {
    std::wstring path;  // as first written
    std::vector<registry::Value> values;
};
// Keys by upper-case path.
using Store = std::map<std::wstring, Key>;

// Used by Normalize to expand short hive names and by IsHive, which compares only the full names;
// these are already upper case, so they match ToUpper output.
const std::pair<const wchar_t*, const wchar_t*> kHiveAliases[] = {
    {L"HKLM", L"HKEY_LOCAL_MACHINE"}, {L"HKCU", L"HKEY_CURRENT_USER"},
    {L"HKCR", L"HKEY_CLASSES_ROOT"},  {L"HKU", L"HKEY_USERS"},
    {L"HKCC", L"HKEY_CURRENT_CONFIG"}};

// Turns '/' into '\', drops leading, repeated and trailing separators and expands a short hive
// alias, keeping the case of the rest, e.g. "hkcu//Software\App\" becomes
// "HKEY_CURRENT_USER\Software\App".
std::wstring Normalize(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    std::wstring out;
    for (wchar_t c : path) {
        if (c == L'\\' && (out.empty() || out.back() == L'\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == L'\\') out.pop_back();
    auto slash = out.find(L'\\');
    std::wstring hive = out.substr(0, slash);
    for (auto [alias, full] : kHiveAliases) {
        if (EqualsNoCase(hive, alias)) {
            out = std::wstring(full) + (slash == std::wstring::npos ? L"" : out.substr(slash));
            break;
        }
    }
    return out;
}

// Expects an upper-cased, normalized path; true only for a bare hive, never for a key below one.
bool IsHive(const std::wstring& upper) {
    for (auto [alias, full] : kHiveAliases)
        if (upper == full) return true;
    return false;
}

fs::path StorePath() { return Settings().root / "registry.reg"; }

// Reads up to the closing quote and leaves i just past it; \n, \r and \0 are decoded and any other
// escaped character is taken literally. A string without a closing quote runs to the end of the
// text.
std::wstring UnescapeString(const std::wstring& text, std::size_t& i) {
    // text[i] is the opening quote.
    std::wstring out;
    for (++i; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'"') {
            ++i;
            break;
        }
        if (c == L'\\' && i + 1 < text.size()) {
            wchar_t n = text[++i];
            out += n == L'n' ? L'\n' : n == L'r' ? L'\r' : n == L'0' ? L'\0' : n;
        } else {
            out += c;
        }
    }
    return out;
}

// Inverse of UnescapeString for every character it escapes, so names and strings survive a Save
// followed by a Load.
std::wstring EscapeString(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"') out += L'\\', out += c;
        else if (c == L'\n') out += L"\\n";
        else if (c == L'\r') out += L"\\r";
        else if (c == L'\0') out += L"\\0";
        else out += c;
    }
    return out;
}

// The string's wchar_t units followed by one zero unit, e.g. "ab" gives 3 * sizeof(wchar_t) bytes.
std::vector<BYTE> StringData(const std::wstring& s) {
    std::vector<BYTE> data((s.size() + 1) * sizeof(wchar_t), 0);
    std::memcpy(data.data(), s.data(), s.size() * sizeof(wchar_t));
    return data;
}

// Bytes that do not fill a whole wchar_t are ignored, and all trailing zero units are stripped, so
// a terminated or doubly terminated string comes back without nulls.
std::wstring DataString(const std::vector<BYTE>& data) {
    std::wstring s(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(s.data(), data.data(), s.size() * sizeof(wchar_t));
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    return s;
}

// The line must be non-empty, as Load guarantees. "@" names the default value (empty name). After
// '=' the data is a quoted REG_SZ, str(2):"..." for REG_EXPAND_SZ, dword: followed by hex digits,
// or hex / hex(type): followed by comma-separated bytes. Anything else makes the line be skipped.
std::optional<registry::Value> ParseValue(const std::wstring& line) {
    registry::Value v;
    std::size_t i = 0;
    if (line[0] == L'@') {
        i = 1;
    } else if (line[0] == L'"') {
        v.name = UnescapeString(line, i);
    } else {
        return std::nullopt;
    }
    if (i >= line.size() || line[i] != L'=') return std::nullopt;
    std::wstring rest = line.substr(i + 1);
    if (!rest.empty() && rest[0] == L'"') {
        std::size_t j = 0;
        v.type = REG_SZ;
        v.data = StringData(UnescapeString(rest, j));
    } else if (rest.rfind(L"str(2):\"", 0) == 0) {
        // Index 7 is the quote after "str(2):".
        std::size_t j = 7;
        v.type = REG_EXPAND_SZ;
        v.data = StringData(UnescapeString(rest, j));
    } else if (rest.rfind(L"dword:", 0) == 0) {
        v.type = REG_DWORD;
        // "dword:0000000a" gives 10, stored as four bytes in host order.
        auto n = static_cast<DWORD>(std::wcstoul(rest.c_str() + 6, nullptr, 16));
        v.data.resize(4);
        std::memcpy(v.data.data(), &n, 4);
    } else if (rest.rfind(L"hex", 0) == 0) {
        std::size_t colon = rest.find(L':');
        if (colon == std::wstring::npos) return std::nullopt;
        v.type = REG_BINARY;
        // The type inside the parentheses is hex, so "hex(7):" gives type 7, while plain "hex:"
        // stays REG_BINARY.
        if (rest[3] == L'(') v.type = static_cast<DWORD>(std::wcstoul(rest.c_str() + 4, nullptr, 16));
        std::wstringstream bytes(rest.substr(colon + 1));
        std::wstring b;
        while (std::getline(bytes, b, L',')) {
            // Blank items are skipped, so a trailing comma or the gap left by a joined
            // continuation line adds no zero byte.
            if (b.find_first_not_of(L" \t") == std::wstring::npos) continue;
            v.data.push_back(static_cast<BYTE>(std::wcstoul(b.c_str(), nullptr, 16)));
        }
    } else {
        return std::nullopt;
    }
    return v;
}

// A missing file gives an empty store. Values before the first [key] header are dropped. Repeated
// headers merge into one key that keeps the first spelling, and a repeated value name replaces the
// earlier one.
Store Load() {
    Store store;
    auto text = detail::ReadFile(StorePath());
    if (!text) return store;
    std::wstring all = FromUtf8(*text);
    std::wstringstream in(all);
    std::wstring line, pending;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        // A trailing backslash continues the line only when the line holds "hex"; the pieces are
        // joined before trimming and parsing.
        if (!line.empty() && line.back() == L'\\' && line.find(L"hex") != std::wstring::npos) {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        line = pending + line;
        pending.clear();
        auto first = line.find_first_not_of(L" \t");
        if (first == std::wstring::npos || line[first] == L';') continue;
        line = line.substr(first);
        if (line[0] == L'[') {
            auto close = line.rfind(L']');
            // A header without ']' takes the rest of the line as the path.
            std::wstring path = Normalize(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
            auto& key = store[ToUpper(path)];
            if (key.path.empty()) key.path = path;
            current = &key;
        } else if (current) {
            if (auto v = ParseValue(line)) {
                auto& values = current->values;
                std::erase_if(values, [&](const registry::Value& o) { return EqualsNoCase(o.name, v->name); });
                values.push_back(std::move(*v));
            }
        }
    }
    return store;
}

// Keys come out in map order, by upper-case path, so a parent precedes its children. Only REG_SZ,
// REG_EXPAND_SZ and four-byte REG_DWORD values get their own syntax. Every other value, including
// a REG_DWORD of another size, is written as hex(type): bytes, which ParseValue reads back with
// that type and those bytes.
bool Save(const Store& store) {
    std::wstring out = L"REGEDIT4\n";
    for (const auto& [upper, key] : store) {
        out += L"\n[" + key.path + L"]\n";
        for (const auto& v : key.values) {
            out += v.name.empty() ? L"@" : L"\"" + EscapeString(v.name) + L"\"";
            out += L"=";
            if (v.type == REG_SZ) {
                out += L"\"" + EscapeString(DataString(v.data)) + L"\"";
            } else if (v.type == REG_EXPAND_SZ) {
                out += L"str(2):\"" + EscapeString(DataString(v.data)) + L"\"";
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                DWORD n;
                std::memcpy(&n, v.data.data(), 4);
                wchar_t buf[16];
                std::swprintf(buf, 16, L"dword:%08x", n);
                out += buf;
            } else {
                wchar_t buf[16];
                std::swprintf(buf, 16, L"hex(%x):", v.type);
                out += buf;
                for (std::size_t i = 0; i < v.data.size(); ++i) {
                    std::swprintf(buf, 16, i ? L",%02x" : L"%02x", v.data[i]);
                    out += buf;
                }
            }
            out += L"\n";
        }
    }
    return detail::WriteFileAtomic(StorePath(), ToUtf8(out), 0600);
}

// A key exists if it is a hive, is stored, or has any stored descendant. For example, after
// CreateKey("HKLM\A\B"), "HKLM\A" opens although it has no entry. The trailing '\' in the prefix
// keeps a sibling "HKLM\AB" from counting as a child of "HKLM\A".
bool Exists(const Store& store, const std::wstring& path) {
    std::wstring upper = ToUpper(path);
    if (IsHive(upper)) return true;
    for (const auto& [u, _] : store)
        if (u == upper || u.rfind(upper + L"\\", 0) == 0) return true;
    return false;
}

// A key that exists only through its descendants has no stored spelling, so the given path is
// returned unchanged.
std::wstring CanonicalPath(const Store& store, const std::wstring& path) {
    auto it = store.find(ToUpper(path));
    return it == store.end() ? path : it->second.path;
}

bool StoreWritable() {
    std::error_code ec;
    RootFile("registry.reg");
    // An existing file needs write permission itself; otherwise the root directory must be
    // writable for the file to be created.
    if (fs::exists(StorePath(), ec)) return ::access(StorePath().c_str(), W_OK) == 0;
    return ::access(Settings().root.c_str(), W_OK) == 0;
}

RegKeyObject* Resolve(HKEY key) {
    // Hive objects are not in the handle table, so they are matched by address before the table
    // lookup.
    if (key == &g_hkcr || key == &g_hkcu || key == &g_hklm || key == &g_hku || key == &g_hkcc)
        return key;
    return LookupHandle<RegKeyObject>(key);
}

std::wstring Join(const std::wstring& base, LPCWSTR subKey) {
    // A null or empty subkey gives the base path unchanged.
    if (!subKey || !*subKey) return base;
    return Normalize(base + L"\\" + subKey);
}

// Runs fn on the loaded store under the lock and saves when it returns true.
template <class Fn>
bool Modify(Fn&& fn) {
    auto dir = Settings().root;
    RootFile("registry.lock");
    detail::FileLock lock(dir / "registry.lock");
    // A lock failure, or fn returning false, leaves the file unchanged and returns false; callers
    // cannot tell these two cases apart.
    if (!lock.locked()) return false;
    // Loading after the lock is taken means concurrent writers never overwrite each other's
    // changes.
    Store store = Load();
    if (!fn(store)) return false;
    return Save(store);
}

// Adds the key if it is missing; an existing key keeps its first spelling. Parent keys are not
// added.
Key& Ensure(Store& store, const std::wstring& path) {
    auto& key = store[ToUpper(path)];
    if (key.path.empty()) key.path = path;
    return key;
}

}  // namespace

// The public hive handles are the addresses of the static objects above.
const HKEY HKEY_CLASSES_ROOT = &g_hkcr;
const HKEY HKEY_CURRENT_USER = &g_hkcu;
const HKEY HKEY_LOCAL_MACHINE = &g_hklm;
const HKEY HKEY_USERS = &g_hku;
const HKEY HKEY_CURRENT_CONFIG = &g_hkcc;

// The key need not be stored itself; one that exists only through its subkeys opens too. The
// handle records the stored spelling when there is one.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto* base = Resolve(key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::wstring path = Join(base->path, subKey);
    Store store = Load();
    if (!Exists(store, path)) return ERROR_FILE_NOT_FOUND;
    if ((access & kWriteBits) && !StoreWritable()) return ERROR_ACCESS_DENIED;
    auto* object = new RegKeyObject(CanonicalPath(store, path), access);
    RegisterHandle(object);
    *result = object;
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, void*,
                     HKEY* result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto* base = Resolve(key);
    if (!base) return ERROR_INVALID_HANDLE;
    if (!StoreWritable()) return ERROR_ACCESS_DENIED;
    std::wstring path = Join(base->path, subKey);
    bool existed = false;
    // existed is computed under the lock. A hive stores nothing and is reported as an existing
    // key. A key that existed only through its subkeys is stored now and still reported as opened.
    if (!Modify([&](Store& store) {
            existed = Exists(store, path);
            if (IsHive(ToUpper(path))) return true;
            Ensure(store, path);
            return true;
        }))
        return ERROR_ACCESS_DENIED;
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    // Reloads after the write so the handle gets the stored spelling.
    auto* object = new RegKeyObject(CanonicalPath(Load(), path), access);
    RegisterHandle(object);
    *result = object;
    return ERROR_SUCCESS;
}

// Size protocol: with no dataSize only the type is returned. With no data the required size is
// returned. A buffer that is too small gives ERROR_MORE_DATA and the needed size. The file is read
// again, so a value deleted after the key was opened gives ERROR_FILE_NOT_FOUND.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
    auto* k = Resolve(key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    auto value = registry::GetValue(k->path, valueName ? valueName : L"");
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value->type;
    auto size = static_cast<DWORD>(value->data.size());
    if (!dataSize) return ERROR_SUCCESS;
    if (data && *dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (data) std::memcpy(data, value->data.data(), size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    auto* k = Resolve(key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!(k->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    registry::Value v;
    v.name = valueName ? valueName : L"";
    v.type = type;
    if (data) v.data.assign(data, data + dataSize);
    // Keep strings terminated, whatever size the caller passed.
    if (type == REG_SZ || type == REG_EXPAND_SZ) v.data = StringData(DataString(v.data));
    // SetValue stores the key again if it was deleted after this handle was opened.
    return registry::SetValue(k->path, v) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    auto* k = Resolve(key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!(k->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // A missing key or value, or a failed lock, gives ERROR_FILE_NOT_FOUND.
    return registry::DeleteValue(k->path, valueName ? valueName : L"") ? ERROR_SUCCESS
                                                                        : ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    auto* k = Resolve(key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
    std::wstring path = Join(k->path, subKey);
    LONG result = ERROR_SUCCESS;
    if (!StoreWritable()) return ERROR_ACCESS_DENIED;
    // Only a leaf key is deleted. A key with stored subkeys is refused and nothing is written, so
    // a key that exists only through its subkeys can never be deleted here.
    Modify([&](Store& store) {
        std::wstring upper = ToUpper(path);
        if (!Exists(store, path)) {
            result = ERROR_FILE_NOT_FOUND;
            return false;
        }
        for (const auto& [u, _] : store) {
            if (u.rfind(upper + L"\\", 0) == 0) {
                result = ERROR_ACCESS_DENIED;  // has subkeys
                return false;
            }
        }
        store.erase(upper);
        return true;
    });
    return result;
}

// Every change is already saved when its call returns, so this only checks the handle.
LONG RegFlushKey(HKEY key) { return Resolve(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

LONG RegCloseKey(HKEY key) {
    // Hive handles stay valid and are never closed.
    if (key == &g_hkcr || key == &g_hkcu || key == &g_hklm || key == &g_hku || key == &g_hkcc)
        return ERROR_SUCCESS;
    if (!LookupHandle<RegKeyObject>(key)) return ERROR_INVALID_HANDLE;
    CloseHandle(key);
    return ERROR_SUCCESS;
}

namespace registry {

// The registry:: functions take full paths; short hive aliases are accepted.
bool KeyExists(const std::wstring& keyPath) { return Exists(Load(), Normalize(keyPath)); }

// Only a stored key has values; a hive or an implicit parent gives nullopt.
std::optional<Value> GetValue(const std::wstring& keyPath, const std::wstring& name) {
    Store store = Load();
    auto it = store.find(ToUpper(Normalize(keyPath)));
    if (it == store.end()) return std::nullopt;
    for (const auto& v : it->second.values)
        if (EqualsNoCase(v.name, name)) return v;
    return std::nullopt;
}

std::optional<std::wstring> GetString(const std::wstring& keyPath, const std::wstring& name) {
    auto v = GetValue(keyPath, name);
    // Values of any other type give nullopt even when they exist.
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
    return DataString(v->data);
}

bool SetValue(const std::wstring& keyPath, const Value& value) {
    std::wstring path = Normalize(keyPath);
    if (!StoreWritable()) return false;
    return Modify([&](Store& store) {
        auto& values = Ensure(store, path).values;
        // A replaced value keeps its stored name spelling but takes the new type and data; a new
        // name is appended at the end.
        for (auto& v : values) {
            if (EqualsNoCase(v.name, value.name)) {
                std::wstring name = v.name;
                v = value;
                v.name = name;
                return true;
            }
        }
        values.push_back(value);
        return true;
    });
}

bool SetString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value) {
    return SetValue(keyPath, Value{name, REG_SZ, StringData(value)});
}

bool DeleteValue(const std::wstring& keyPath, const std::wstring& name) {
    std::wstring upper = ToUpper(Normalize(keyPath));
    return Modify([&](Store& store) {
        auto it = store.find(upper);
        if (it == store.end()) return false;
        // False when the key is not stored or has no value of that name.
        return std::erase_if(it->second.values,
                             [&](const Value& v) { return EqualsNoCase(v.name, name); }) > 0;
    });
}

// Removes the key and every descendant; a hive is refused. False when nothing matched.
bool DeleteTree(const std::wstring& keyPath) {
    std::wstring upper = ToUpper(Normalize(keyPath));
    if (IsHive(upper)) return false;
    return Modify([&](Store& store) {
        return std::erase_if(store, [&](const auto& item) {
                   return item.first == upper || item.first.rfind(upper + L"\\", 0) == 0;
               }) > 0;
    });
}

bool CreateKey(const std::wstring& keyPath) {
    std::wstring path = Normalize(keyPath);
    // A hive always exists, so nothing is written and the result is true.
    if (IsHive(ToUpper(path))) return true;
    return Modify([&](Store& store) {
        Ensure(store, path);
        return true;
    });
}

}  // namespace registry

}  // namespace win
