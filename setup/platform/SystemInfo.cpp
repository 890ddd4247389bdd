/*
 * Answers system queries from the platform settings, the process's own arguments and files on the
 * host. GetVersionExW fills either version structure from the configured version. GetCommandLineW
 * and GetModuleFileNameW turn the module path into Windows form. The version-resource calls parse
 * a text marker in the file, pack it into a tagged VersionBlock that VerQueryValueW later
 * recognises, and hand out its VS_FIXEDFILEINFO. Language queries use the configured LANGID or the
 * locale environment, resolved through one locale table.
 */
#include "SystemInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "PlatformInternal.h"
#include "PlatformRoot.h"

namespace fs = std::filesystem;

namespace win {

namespace {

// Shared by both GetVersionExW overloads. The size check compares against the type actually
// passed, so each caller must set the size of its own structure. The CSD text is cleared first and
// stays empty without a service pack; service pack 1 gives "Service Pack 1".
template <class Info>
BOOL FillVersion(Info* info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (info->dwOSVersionInfoSize != sizeof(Info)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const auto& v = Settings().version;
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platformId;
    std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), L'\0');
    if (v.servicePack)
        std::swprintf(info->szCSDVersion, 128, L"Service Pack %u", static_cast<unsigned>(v.servicePack));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

std::wstring QuoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else if (c == L'"') {
            out.append(slashes * 2 + 1, L'\\');
            slashes = 0;
            out += c;
            continue;
        } else {
            slashes = 0;
        }
        out += c;
    }
    out.append(slashes, L'\\');
    return out + L"\"";
}

// /proc/self/cmdline ends each argument with a NUL, so "a\0b\0" gives {a, b}: the final NUL adds
// no empty entry, while an empty argument in the middle is kept.
std::vector<std::string> ArgumentsFromProc() {
    std::vector<std::string> args;
    auto text = detail::ReadFile("/proc/self/cmdline");
    if (!text) return args;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\0', start);
        if (end == std::string::npos) end = text->size();
        args.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return args;
}

fs::path ModulePath() {
    if (!Settings().modulePath.empty()) return Settings().modulePath;
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

constexpr char kVersionMarker[] = "VS_VERSION_INFO=";

std::optional<VS_FIXEDFILEINFO> ReadVersion(LPCWSTR fileName) {
    if (!fileName) return std::nullopt;
    auto host = HostPath(fileName);
    if (!host) return std::nullopt;
    std::ifstream in(*host, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code ec;
    auto fileSize = fs::file_size(*host, ec);
    if (ec) return std::nullopt;
    // At most the first 64 MiB are read; gcount trims the buffer when the file is shorter than its
    // reported size.
    std::string data(std::min<std::uintmax_t>(fileSize, 64u << 20), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    auto at = data.find(kVersionMarker);
    if (at == std::string::npos) return std::nullopt;
    unsigned parts[4] = {0, 0, 0, 0};
    const char* p = data.c_str() + at + sizeof(kVersionMarker) - 1;
    // Reads up to four dotted numbers, each cut to 16 bits. A missing part stays 0, so
    // "VS_VERSION_INFO=2.5" gives 2.5.0.0. No digit right after the marker means no version.
    for (int i = 0; i < 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            if (i == 0) return std::nullopt;
            break;
        }
        parts[i] = static_cast<unsigned>(std::strtoul(p, const_cast<char**>(&p), 10)) & 0xFFFF;
        if (*p != '.') break;
        ++p;
    }
    VS_FIXEDFILEINFO info{};
    info.dwSignature = 0xFEEF04BD;
    info.dwStrucVersion = 0x00010000;
    info.dwFileVersionMS = parts[0] << 16 | parts[1];
    info.dwFileVersionLS = parts[2] << 16 | parts[3];
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
    info.dwFileOS = 0x40004;  // VOS_NT_WINDOWS32
    info.dwFileType = 1;      // VFT_APP
    return info;
}

// The block GetFileVersionInfoW hands out: a tag, then the fixed structure.
struct VersionBlock {
    // VerQueryValueW recognises a block by this tag, compared over all 16 bytes including the zero
    // padding.
    char tag[16];
    VS_FIXEDFILEINFO fixed;
};
constexpr char kBlockTag[16] = "TovrinVerBlock";

struct Language {
    const char* locale;
    LANGID id;
    const wchar_t* abbreviation;
};
// Lookups take the first match, so the text es_ES resolves to 0x0C0A, while each LANGID finds the
// entry that carries it.
constexpr Language kLanguages[] = {
    {"en_US", 0x0409, L"ENU"}, {"en_GB", 0x0809, L"ENG"}, {"en_AU", 0x0C09, L"ENA"},
    {"en_CA", 0x1009, L"ENC"}, {"de_DE", 0x0407, L"DEU"}, {"de_CH", 0x0807, L"DES"},
    {"de_AT", 0x0C07, L"DEA"}, {"fr_FR", 0x040C, L"FRA"}, {"fr_BE", 0x080C, L"FRB"},
    {"fr_CA", 0x0C0C, L"FRC"}, {"fr_CH", 0x100C, L"FRS"}, {"it_IT", 0x0410, L"ITA"},
    {"es_ES", 0x0C0A, L"ESN"}, {"nl_NL", 0x0413, L"NLD"}, {"nl_BE", 0x0813, L"NLB"},
    {"da_DK", 0x0406, L"DAN"}, {"sv_SE", 0x041D, L"SVE"}, {"nb_NO", 0x0414, L"NOR"},
    {"fi_FI", 0x040B, L"FIN"}, {"pl_PL", 0x0415, L"PLK"}, {"cs_CZ", 0x0405, L"CSY"},
    {"hu_HU", 0x040E, L"HUN"}, {"pt_BR", 0x0416, L"PTB"}, {"pt_PT", 0x0816, L"PTG"},
    {"ru_RU", 0x0419, L"RUS"}, {"ja_JP", 0x0411, L"JPN"}, {"ko_KR", 0x0412, L"KOR"},
    {"zh_CN", 0x0804, L"CHS"}, {"zh_TW", 0x0404, L"CHT"}, {"el_GR", 0x0408, L"ELL"},
    {"tr_TR", 0x041F, L"TRK"}, {"es_ES", 0x040A, L"ESP"}};

// Takes the first non-empty of LC_ALL, LC_MESSAGES and LANG and drops any codeset or modifier. It
// then tries an exact match, then the first entry with the same two-letter language: de_AT.UTF-8
// gives 0x0C07 and de_LU gives 0x0407. No variable, C, POSIX or an unknown language gives 0x0409.
LANGID LanguageFromEnvironment() {
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value) return 0x0409;
    std::string locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    for (const auto& l : kLanguages)
        if (locale == l.locale) return l.id;
    std::string language = locale.substr(0, locale.find('_'));
    for (const auto& l : kLanguages)
        if (language == std::string(l.locale, 2)) return l.id;
    return 0x0409;
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) { return FillVersion(info); }

BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
    if (!FillVersion(info)) return FALSE;
    info->wServicePackMajor = Settings().version.servicePack;
    info->wServicePackMinor = 0;
    info->wSuiteMask = 0x100;  // VER_SUITE_SINGLEUSERTS
    info->wProductType = 1;    // VER_NT_WORKSTATION
    info->wReserved = 0;
    return TRUE;
}

LPCWSTR GetCommandLineW() {
    // thread_local keeps the returned pointer valid until the next call on the same thread; each
    // call rebuilds the line.
    static thread_local std::wstring line;
    if (!Settings().commandLine.empty()) {
        line = Settings().commandLine;
        return line.c_str();
    }
    auto args = detail::ProcessArguments();
    if (args.empty()) args = ArgumentsFromProc();
    // The first argument is replaced by the quoted module path; only the later arguments come from
    // the argument list.
    line = L"\"" + WindowsPath(ModulePath()) + L"\"";
    for (std::size_t i = 1; i < args.size(); ++i) line += L" " + QuoteArgument(FromUtf8(args[i]));
    return line.c_str();
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    if (module || !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring path = WindowsPath(ModulePath());
    // On truncation, size-1 characters and a terminator are written and size is returned: size 5
    // with Z:\abc gives Z:\a and 5.
    if (path.size() >= size) {
        std::copy_n(path.begin(), size - 1, buffer);
        buffer[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

// Reads the file only to learn whether it has a marker; the size reported does not depend on the
// version found.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
    if (handle) *handle = 0;
    if (!ReadVersion(fileName)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return sizeof(VersionBlock);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, void* data) {
    auto info = ReadVersion(fileName);
    if (!info) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The file is read before the buffer is checked, so a file without a marker reports
    // ERROR_FILE_NOT_FOUND even with a too small buffer.
    if (!data || length < sizeof(VersionBlock)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    VersionBlock block{};
    std::memcpy(block.tag, kBlockTag, sizeof block.tag);
    block.fixed = *info;
    std::memcpy(data, &block, sizeof block);
    return TRUE;
}

BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, UINT* length) {
    if (!block || !subBlock || !buffer || !length) return FALSE;
    // Only a block written by GetFileVersionInfoW passes the tag check; the pointer returned
    // points into the caller's block.
    if (std::memcmp(block, kBlockTag, sizeof kBlockTag) != 0) return FALSE;
    if (std::wstring(subBlock) != L"\\") return FALSE;
    auto* b = static_cast<const VersionBlock*>(block);
    *buffer = const_cast<VS_FIXEDFILEINFO*>(&b->fixed);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}

LANGID GetUserDefaultUILanguage() {
    return Settings().uiLanguage ? Settings().uiLanguage : LanguageFromEnvironment();
}

LANGID GetSystemDefaultUILanguage() { return GetUserDefaultUILanguage(); }

int GetLocaleInfoW(LCID locale, DWORD type, LPWSTR data, int size) {
    // Only the low 16 bits select the field, so flag bits above them are ignored.
    const DWORD what = type & 0xFFFF;
    if (what != LOCALE_SABBREVLANGNAME && what != LOCALE_SISO639LANGNAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LANGID id = static_cast<LANGID>(locale & 0xFFFF);
    if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT)
        id = GetUserDefaultUILanguage();
    // A neutral language takes sublanguage 1: 0x0007 becomes 0x0407, which gives "DEU". An id
    // absent from the table gives ERROR_INVALID_PARAMETER.
    if (SUBLANGID(id) == 0) id = MAKELANGID(PRIMARYLANGID(id), 1);
    const wchar_t* name = nullptr;
    wchar_t iso[3] = {};
    for (const auto& l : kLanguages) {
        if (l.id == id) {
            name = l.abbreviation;
            // The ISO name is the first two letters of the table's locale, e.g. "de" from de_DE.
            if (what == LOCALE_SISO639LANGNAME) {
                iso[0] = static_cast<wchar_t>(l.locale[0]);
                iso[1] = static_cast<wchar_t>(l.locale[1]);
                name = iso;
            }
            break;
        }
    }
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int needed = static_cast<int>(std::wcslen(name)) + 1;
    // Size 0 only asks for the needed count, terminator included; data is not touched.
    if (size == 0) return needed;
    if (!data || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wcscpy(data, name);
    return needed;
}

}  // namespace win
