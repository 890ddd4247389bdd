/*
 * Keeps the process-wide PlatformSettings, makes the state folders under the root, and translates
 * between Windows and host paths. Settings() builds the settings from the environment on first
 * use. SetSettings copies into that same object, so a reference taken earlier sees later
 * replacements; ScopedPlatformSettings pairs the two to swap settings for one scope. RootDir and
 * RootFile make the root through MakeRoot first. HostPath and WindowsPath both read the drive
 * table through DriveDirectory, FindDrive and Drives.
 */
#include "PlatformRoot.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <sstream>
#include <vector>

#include "Drives.h"
#include "PlatformInternal.h"

namespace fs = std::filesystem;

namespace win {

namespace {

// Serializes first creation in Settings and replacement in SetSettings.
std::mutex g_settingsMutex;

// The one settings object, made once and kept for the whole process, so references handed out by
// Settings stay valid.
PlatformSettings*& SettingsPtr() {
    static PlatformSettings* settings = nullptr;
    return settings;
}

// Root when TOVRIN_SETUP_ROOT is unset or empty: a system folder for effective uid 0, else under
// XDG_DATA_HOME, else under HOME's .local/share, else the temp directory; an empty variable counts
// as unset.
fs::path DefaultRoot() {
    if (::geteuid() == 0) return "/var/lib/tovrin-setup";
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "tovrin-setup";
    if (const char* h = std::getenv("HOME"); h && *h)
        return fs::path(h) / ".local" / "share" / "tovrin-setup";
    return fs::temp_directory_path() / "tovrin-setup";
}

// Reads the words case-insensitively and ignores any word other than 9x, spN, buildN and a dotted
// version. A dotted version clears service pack and build, so it must come first: "5.1 sp2" gives
// 5.1 build 0 SP2 on platform 2, while "sp2 5.1" loses the SP2. Without a dotted word the
// WindowsVersion defaults stay.
WindowsVersion ParseVersion(std::string text) {
    WindowsVersion v;
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Fixed answer of platform 0, version 3.10; no other word is read.
    if (text == "win32s") return WindowsVersion{0, 3, 10, 0, 0};
    std::istringstream in(text);
    std::string word;
    bool nine = false;
    while (in >> word) {
        if (word == "9x") {
            nine = true;
        } else if (word.rfind("sp", 0) == 0) {
            v.servicePack = static_cast<WORD>(std::atoi(word.c_str() + 2));
        } else if (word.rfind("build", 0) == 0) {
            v.build = static_cast<DWORD>(std::atoi(word.c_str() + 5));
        } else if (auto dot = word.find('.'); dot != std::string::npos) {
            v.major = static_cast<DWORD>(std::atoi(word.substr(0, dot).c_str()));
            v.minor = static_cast<DWORD>(std::atoi(word.substr(dot + 1).c_str()));
            v.servicePack = 0;
            v.build = 0;
        }
    }
    v.platformId = nine ? 1 : 2;
    return v;
}

// Filled only by SetProcessArguments; empty until it is called.
std::vector<std::string>& StoredArguments() {
    static std::vector<std::string> args;
    return args;
}

// Finds an existing entry of dir whose name equals name case-insensitively.
fs::path MatchComponent(const fs::path& dir, const std::wstring& name) {
    std::error_code ec;
    fs::path exact = dir / ToUtf8(name);
    // An exact name wins, even a dangling symlink, since symlink_status does not follow it; only
    // otherwise is the folder scanned. When nothing matches or dir cannot be read, the exact
    // spelling comes back, so a new entry keeps the caller's case.
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found) return exact;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (EqualsNoCase(FromUtf8(entry.path().filename().string()), name)) return entry.path();
    }
    return exact;
}

}  // namespace

PlatformSettings PlatformSettings::FromEnvironment() {
    PlatformSettings s;
    const char* root = std::getenv("TOVRIN_SETUP_ROOT");
    s.root = root && *root ? fs::path(root) : DefaultRoot();
    // The Linux layout applies only to a real run: effective uid 0 and no root given.
    s.linuxLayout = !(root && *root) && ::geteuid() == 0;
    if (const char* v = std::getenv("TOVRIN_SETUP_WINVER"); v && *v) s.version = ParseVersion(v);
    if (const char* u = std::getenv("TOVRIN_SETUP_DESKTOP_USER"); u && *u) s.desktopUser = u;
    if (const char* p = std::getenv("TOVRIN_SETUP_PROCESS_SCOPE"); p && std::strcmp(p, "1") == 0)
        s.scopeProcesses = true;
    // A real restart only for the real root: a test's root records the request.
    if (!(root && *root)) s.rebootCommand = "systemctl reboot";
    // Taken even when empty, so an empty variable turns the default restart command off.
    if (const char* r = std::getenv("TOVRIN_SETUP_REBOOT_COMMAND"); r) s.rebootCommand = r;
    if (const char* d = std::getenv("TOVRIN_MSI_FILE_DELAY_MS"); d) s.msiFileDelayMs = std::atoi(d);
    // Each comma-separated Step=code item; strtoul with base 0 accepts the 0x form. Items without
    // '=' are skipped, and a repeated step keeps its last code.
    if (const char* f = std::getenv("TOVRIN_SETUP_TASK_FAULT"); f && *f) {
        std::stringstream in(f);
        std::string item;
        while (std::getline(in, item, ',')) {
            auto eq = item.find('=');
            if (eq == std::string::npos) continue;
            s.taskFaults[item.substr(0, eq)] =
                static_cast<HRESULT>(std::strtoul(item.c_str() + eq + 1, nullptr, 0));
        }
    }
    if (const char* l = std::getenv("TOVRIN_SETUP_UI_LANGUAGE"); l && *l)
        s.uiLanguage = static_cast<LANGID>(std::strtoul(l, nullptr, 0));
    // Any non-empty value but "0" grants the privilege; unset leaves it undecided.
    if (const char* p = std::getenv("TOVRIN_SETUP_SHUTDOWN_PRIVILEGE"); p && *p)
        s.shutdownPrivilege = std::strcmp(p, "0") != 0;
    return s;
}

PlatformSettings& Settings() {
    std::lock_guard lock(g_settingsMutex);
    if (!SettingsPtr()) SettingsPtr() = new PlatformSettings(PlatformSettings::FromEnvironment());
    return *SettingsPtr();
}

// Assigns into the existing object rather than replacing the pointer, so references from earlier
// Settings calls see the new values.
void SetSettings(const PlatformSettings& settings) {
    std::lock_guard lock(g_settingsMutex);
    if (!SettingsPtr())
        SettingsPtr() = new PlatformSettings(settings);
    else
        *SettingsPtr() = settings;
}

// previous_ copies the current settings, built from the environment if none exist yet, before they
// are overwritten; the destructor writes that copy back.
ScopedPlatformSettings::ScopedPlatformSettings(const PlatformSettings& settings)
    : previous_(Settings()) {
    SetSettings(settings);
}

ScopedPlatformSettings::~ScopedPlatformSettings() { SetSettings(previous_); }

// relative_path drops the leading "/", so "/usr/local/bin" with systemRoot "/tmp/sys" becomes
// "/tmp/sys/usr/local/bin"; with the default "/" it is unchanged.
fs::path SystemPath(const fs::path& absolute) {
    return Settings().systemRoot / absolute.relative_path();
}

// Setup's state is private to whoever runs it; the root and processes/ can be
// passed through (not listed) so that a program started as the desktop user
// reaches its own exit-code file there.
bool MakeRoot() {
    const fs::path root = Settings().root;
    std::error_code ec;
    // An existing root is used as it is; its mode is not touched.
    if (fs::is_directory(root, ec)) return true;
    // Missing parents get 0755 so the way to the root can be searched; the root itself gets 0711.
    return detail::MakeDirectories(root.parent_path(), 0755) && detail::MakeDirectories(root, 0711);
}

fs::path RootDir(const char* name) {
    fs::path dir = Settings().root / name;
    // processes/ can be searched by others so a program run as the desktop user reaches its record
    // by exact name; every other folder is for the owner only.
    const mode_t mode = std::strcmp(name, "processes") == 0 ? 0711 : 0700;
    return MakeRoot() && detail::MakeDirectories(dir, mode) ? dir : fs::path();
}

// Only the root is made; the file itself is left to the caller.
fs::path RootFile(const char* name) { return MakeRoot() ? Settings().root / name : fs::path(); }

std::optional<fs::path> HostPath(std::wstring_view windowsPath) {
    std::wstring path(windowsPath);
    if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
        (path[1] == L'\\' || path[1] == L'/'))
        return std::nullopt;  // UNC
    fs::path base;
    std::size_t start = 0;
    bool lowerFolders = false;
    // A drive letter: the rest resolves below that drive's directory, and the drive decides
    // whether new folders are lower-cased.
    if (path.size() >= 2 && path[1] == L':' && std::iswalpha(static_cast<wint_t>(path[0]))) {
        const auto letter = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(path[0])));
        auto dir = DriveDirectory(letter);
        if (!dir) return std::nullopt;
        if (auto drive = FindDrive(letter)) lowerFolders = drive->lowerCaseFolders;
        base = *dir;
        start = 2;
    } else if (!path.empty() && (path[0] == L'\\' || path[0] == L'/')) {
        base = "/";
    } else {
        std::error_code ec;
        // A relative path starts at the current directory; if that cannot be read, base is empty.
        base = fs::current_path(ec);
    }
    fs::path result = base;
    std::wstring component;
    // folder: the component is followed by a separator.
    auto flush = [&](bool folder) {
        // Empty components from doubled separators, and ".", leave result alone.
        if (component.empty() || component == L".") {
        } else if (component == L"..") {
            // ".." never climbs above base, so "C:\..\a" stays inside drive C's directory.
            if (result != base) result = result.parent_path();
        } else {
            fs::path next = MatchComponent(result, component);
            std::error_code ec;
            // Only a folder that exists in no case is retried in lower case; the last component
            // keeps its spelling, so "C:\New\App.exe" with neither present maps to
            // <drive>/new/App.exe on such a drive.
            if (lowerFolders && folder && !fs::exists(next, ec)) {
                std::wstring lower = component;
                for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
                next = MatchComponent(result, lower);
            }
            result = next;
        }
        component.clear();
    };
    for (std::size_t i = start; i < path.size(); ++i) {
        if (path[i] == L'\\' || path[i] == L'/')
            flush(true);
        else
            component += path[i];
    }
    // The last component has no separator after it and counts as a file.
    flush(false);
    return result;
}

std::wstring WindowsPath(const fs::path& hostPath) {
    std::error_code ec;
    fs::path abs = fs::absolute(hostPath, ec).lexically_normal();
    std::string text = abs.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::wstring best;
    std::size_t bestLength = 0;
    for (const auto& drive : Drives()) {
        std::string dir = fs::absolute(drive.directory, ec).lexically_normal().string();
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // A drive whose directory is "/" holds every path. With >=, a later drive of equal length
        // replaces an earlier one, and the longest directory wins: with C: at /opt and Z: at /,
        // "/opt/a" becomes C:\a.
        bool inside = text == dir || (text.rfind(dir + "/", 0) == 0) || dir == "/";
        if (inside && dir.size() >= bestLength) {
            bestLength = dir.size();
            // For the "/" drive the whole path is kept, since its leading separator must stay.
            std::string rest = dir == "/" ? text : text.substr(dir.size());
            best = std::wstring(1, drive.letter) + L":" + FromUtf8(rest);
        }
    }
    // When no drive holds the path, it becomes Z: plus the absolute path: "/tmp/x" gives Z:\tmp\x.
    if (best.empty()) best = L"Z:" + FromUtf8(text);
    for (auto& c : best)
        if (c == L'/') c = L'\\';
    // A path equal to a drive's directory yields just "C:", which becomes the drive root "C:\".
    if (best.size() == 2) best += L'\\';
    return best;
}

void SetProcessArguments(int argc, char** argv) {
    auto& args = StoredArguments();
    args.clear();
    // A null argv entry is stored as an empty string.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

namespace detail {
const std::vector<std::string>& ProcessArguments() { return StoredArguments(); }
}  // namespace detail

}  // namespace win
