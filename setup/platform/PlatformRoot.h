#pragma once
// Where the stand-ins keep their world, and how Windows paths map onto it.
//
// Every stand-in takes its root from PlatformSettings: the registry store, the
// drives, the named-mutex lock files, the task store, the process exit records,
// the debug and restart logs all lie under `root`, so a test points the root at a
// temporary directory and nothing outside it is touched.
//
// Layout of the root:
//   registry.reg      the registry (all hives), REGEDIT4 text in UTF-8
//   drives.conf       the drive table (optional; see Drives.h)
//   drives/<L>/       contents of drive L: unless drives.conf maps it elsewhere
//   locks/            named mutexes (lock files)
//   tasks/            Task Scheduler store, one <task name>.task file per task
//   processes/        exit-code records of programs started through the stand-ins
//   startmenu/        shortcuts the Windows Installer creates (.desktop files)
//   install.manifest  every file, link, directory, registry value and rule an
//                     installation wrote (InstallManifest.h); Setup --remove reads it
//   cdm20600.result   what the driver installer did (group, user, added; the
//                     memberships any run gave; a rule of the administrator's it kept)
//   install.kept      the administrator's files the last installation left in place
//   debug.log         OutputDebugStringW
//   restart.log       restart requests (ExitWindowsEx)
//   msi.log           every installer message and the handler's answer
//
// The Linux layout: a real installation (run as root, TOVRIN_SETUP_ROOT unset)
// keeps the Windows paths and the registry as they are but maps them onto the
// host the way a Linux desktop expects (below PlatformSettings::systemRoot, "/"):
//   C:\                the only drive (unless drives.conf says otherwise), at
//                      /opt; folders the installer creates there get lower-case
//                      names, so C:\Korvex\Tovrin\ is /opt/korvex/tovrin/
//   shortcuts          the package's desktop entry in /usr/local/share/applications,
//                      its icon in /usr/local/share/icons/hicolor/, and its
//                      command as a link in /usr/local/bin
//   the root           /var/lib/tovrin-setup (registry, logs, manifest)
// Programs started through the stand-ins then get no TOVRIN_SETUP_ROOT, so the
// driver installer changes the real system too.
//
// Settings come from the environment on first use and can be replaced in-process
// (tests use ScopedPlatformSettings):
//   TOVRIN_SETUP_ROOT            root; default /var/lib/tovrin-setup for root,
//                                else $XDG_DATA_HOME/tovrin-setup or
//                                $HOME/.local/share/tovrin-setup
//   TOVRIN_SETUP_WINVER          Windows version reported: "6.1" (default),
//                                "5.1 sp2", "6.0 sp1", "9x 4.10", "win32s"
//   TOVRIN_SETUP_DESKTOP_USER    user name or uid that task launches run as
//   TOVRIN_SETUP_PROCESS_SCOPE   "1": process enumeration only sees processes
//                                whose TOVRIN_SETUP_ROOT equals this root
//   TOVRIN_SETUP_REBOOT_COMMAND  command a restart request runs (sh -c); default
//                                "systemctl reboot" with the default root, none
//                                (the request is only recorded) when
//                                TOVRIN_SETUP_ROOT is set, as in every test
//   TOVRIN_MSI_FILE_DELAY_MS     installer slow-down: pause per installed file
//   TOVRIN_SETUP_TASK_FAULT      "Step=0x80070005[,Step=...]" fault injection for the
//                                Task Scheduler stand-in (see TaskScheduler.h)
//   TOVRIN_SETUP_UI_LANGUAGE     LANGID (e.g. 0x0407) reported as the UI language;
//                                default from LANG
//   TOVRIN_SETUP_SHUTDOWN_PRIVILEGE  "0"/"1": whether the shutdown privilege can be
//                                enabled; default: root or CAP_SYS_BOOT

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Win32.h"

namespace win {

struct WindowsVersion {
    DWORD platformId = 2;  // 0 Win32s, 1 Windows 9x, 2 NT
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
    WORD servicePack = 1;
};

struct PlatformSettings {
    std::filesystem::path root;
    WindowsVersion version;
    // Empty: GetCommandLineW builds it from the process's arguments.
    std::wstring commandLine;
    // Empty: GetModuleFileNameW reports the running executable.
    std::filesystem::path modulePath;
    std::optional<std::string> desktopUser;
    bool scopeProcesses = false;
    std::string rebootCommand;
    int msiFileDelayMs = 0;
    std::map<std::string, HRESULT> taskFaults;
    LANGID uiLanguage = 0;  // 0: from LANG
    std::optional<bool> shutdownPrivilege;
    // Installs the Linux way (see above); set for a real run.
    bool linuxLayout = false;
    // Where the Linux layout's /opt, /usr/local ... lie; tests point it elsewhere.
    std::filesystem::path systemRoot = "/";

    // Reads the variables above (root falls back to the default).
    static PlatformSettings FromEnvironment();
};

PlatformSettings& Settings();
void SetSettings(const PlatformSettings& settings);

class ScopedPlatformSettings {
public:
    explicit ScopedPlatformSettings(const PlatformSettings& settings);
    ~ScopedPlatformSettings();
    ScopedPlatformSettings(const ScopedPlatformSettings&) = delete;
    ScopedPlatformSettings& operator=(const ScopedPlatformSettings&) = delete;

private:
    PlatformSettings previous_;
};

// A directory under the root, created on demand (empty path when it cannot be);
// folders made get 0700 (the root itself and processes/ 0711), whatever the umask.
std::filesystem::path RootDir(const char* name);
std::filesystem::path RootFile(const char* name);

// A path of the host system below PlatformSettings::systemRoot ("/usr/local/bin").
std::filesystem::path SystemPath(const std::filesystem::path& absolute);

// Windows path -> host path. "X:\a\b" maps into drive X's directory; "Z:\"
// maps to the host's "/" unless drives.conf defines Z:; a relative path is
// relative to the current directory. Existing components are matched
// case-insensitively, as Windows does; a folder that does not exist yet is named
// in lower case on a drive that asks for it (the Linux layout's C:). Nothing for
// an unknown drive or a UNC path.
std::optional<std::filesystem::path> HostPath(std::wstring_view windowsPath);
// Host path -> Windows path: the drive whose directory holds it (the longest
// match), else Z: with the absolute host path. Directories get no trailing "\".
std::wstring WindowsPath(const std::filesystem::path& hostPath);

// Tells the stand-ins the process's arguments (GetCommandLineW); Setup's main
// calls it. Without it the arguments come from /proc/self/cmdline.
void SetProcessArguments(int argc, char** argv);

}  // namespace win
