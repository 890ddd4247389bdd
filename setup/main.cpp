// Setup: installs Tovrin Config.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CSetupApp.h"
#include "Dialogs.h"
#include "InstallManifest.h"
#include "PlatformInternal.h"
#include "PlatformRoot.h"
#include "QtScheduler.h"
#include "Scheduler.h"

extern char** environ;

namespace {

constexpr char kUsage[] =
    "Usage: Setup [DRIVE]\n"
    "Installs Tovrin Config from its installation medium.\n"
    "\n"
    "  DRIVE       drive root of the medium, for example E:\\ ; the package is then\n"
    "              read from DRIVE\\bin\\. Without it, from Setup's own directory.\n"
    "  --remove    take away everything an installation by Setup wrote (program\n"
    "              files, the tovrin-config command, desktop entry and icon, the\n"
    "              udev rule, registry values) and exit; no window is shown. What\n"
    "              was changed or replaced since is not Setup's and stays\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Setup runs as root (it asks for elevation through pkexec when it can). As root\n"
    "without TOVRIN_SETUP_ROOT it installs the Linux way: the program in\n"
    "/opt/korvex/tovrin, the command /usr/local/bin/tovrin-config, the desktop\n"
    "entry and icon below /usr/local/share, the udev rule in /etc/udev/rules.d,\n"
    "its registry and the list of what it wrote in /var/lib/tovrin-setup.\n"
    "Settings read from the environment:\n"
    "  TOVRIN_SETUP_ROOT             scratch root that keeps the registry, the drives\n"
    "                                and every change below it (no root needed);\n"
    "                                default /var/lib/tovrin-setup as root\n"
    "  TOVRIN_SETUP_WINVER           Windows version to report: 6.1 (default),\n"
    "                                \"5.1 sp2\", \"6.0 sp1\", \"9x 4.10\", win32s\n"
    "  TOVRIN_SETUP_DESKTOP_USER     user name or uid that starts Tovrin Config\n"
    "                                (never root)\n"
    "  TOVRIN_SETUP_UI_LANGUAGE      language identifier, e.g. 0x0407; default from LANG\n"
    "  TOVRIN_SETUP_PROCESS_SCOPE    1: only see programs started under this root\n"
    "  TOVRIN_SETUP_REBOOT_COMMAND   command a restart runs (default: systemctl\n"
    "                                reboot, none with TOVRIN_SETUP_ROOT)\n"
    "  TOVRIN_SETUP_SHUTDOWN_PRIVILEGE  0 or 1: whether a restart may be requested\n"
    "  TOVRIN_MSI_FILE_DELAY_MS      pause per installed file (demonstrations)\n"
    "  TOVRIN_SETUP_TASK_FAULT       Step=HRESULT,...: task start faults (tests)\n"
    "  LANG, LC_ALL, LC_MESSAGES     language of the texts\n";

enum class CommandLine { Run, Help, Remove, Invalid };

// Setup takes an optional drive argument (the last one counts) and reads the
// rest from the environment. Anything that looks like an option is either help or refused,
// before Setup takes its lock or touches its root.
CommandLine CheckArguments(int argc, char** argv) {
    CommandLine result = CommandLine::Run;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help" || a == "-help" || a == "/?") return CommandLine::Help;
        if (a == "--remove" && argc == 2) return CommandLine::Remove;
        if (!a.empty() && a[0] == '-') result = CommandLine::Invalid;
    }
    return result;
}

// Setup installs for every user, so it runs as root; only a run into an
// explicit scratch root (TOVRIN_SETUP_ROOT) may go without.
bool NeedsElevation() {
    return ::geteuid() != 0 && std::getenv("TOVRIN_SETUP_ROOT") == nullptr;
}

// Restarts Setup through the desktop's elevation prompt (pkexec, polkit).
// Returns only when that is not possible.
void Elevate(int argc, char** argv) {
    if (std::getenv("TOVRIN_SETUP_ELEVATING") != nullptr) return;  // already tried once
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty() || (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))) return;
    // pkexec clears the environment: pass on what the pages need to show.
    std::vector<std::string> args = {pkexec.toStdString(), "env", "TOVRIN_SETUP_ELEVATING=1"};
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "LANG",
                             "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name)) args.push_back(std::string(name) + "=" + v);
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    args.push_back(n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string(argv[0]));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
}

// Runs a system command and waits for it; its output goes where ours goes.
void RunQuietly(std::vector<std::string> command) {
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "Setup: cannot run %s\n", argv[0]);
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Setup --remove: undoes what installations recorded in the manifest.
int Remove() {
    if (NeedsElevation()) {
        std::fputs("Setup --remove must run as root (sudo) to remove Tovrin Config.\n", stderr);
        return 1;
    }
    const win::PlatformSettings& settings = win::Settings();
    // The finish page's note names the group; the membership itself stays.
    const auto result = win::detail::ReadFile(settings.root / "cdm20600.result");
    const auto removal = win::manifest::RemoveInstalled();
    if (!removal.found) {
        std::fprintf(stderr, "Setup: %s\n", removal.why.c_str());
        return 1;
    }
    bool rule = false;
    for (const auto& line : removal.removed) {
        std::printf("removed %s\n", line.c_str());
        rule = rule || line.ends_with(".rules");
    }
    for (const auto& line : removal.kept) std::printf("kept %s\n", line.c_str());
    for (const auto& line : removal.failed) std::fprintf(stderr, "Setup: cannot remove %s\n", line.c_str());
    for (const auto& line : removal.refused)
        std::fprintf(stderr, "Setup: install.manifest %s: not acted on\n", line.c_str());
    if (rule && settings.linuxLayout) {
        // The adapter loses its /dev/tovrin link once the rules are read again.
        RunQuietly({"udevadm", "control", "--reload-rules"});
        RunQuietly({"udevadm", "trigger", "--subsystem-match=tty", "--action=change"});
    }
    // Only memberships Setup gave: one the administrator gave is not ours to undo.
    std::istringstream in(result.value_or(""));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("given=", 0) != 0 || line.find(':') == std::string::npos) continue;
        const std::string user = line.substr(6, line.find(':') - 6), group = line.substr(line.find(':') + 1);
        std::printf("%s stays in group %s (other serial programs may need it); to leave it: "
                    "sudo gpasswd -d %s %s\n",
                    user.c_str(), group.c_str(), user.c_str(), group.c_str());
    }
    return removal.failed.empty() && removal.refused.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    switch (CheckArguments(argc, argv)) {
        case CommandLine::Help:
            std::fputs(kUsage, stdout);
            return 0;
        case CommandLine::Remove:
            return Remove();
        case CommandLine::Invalid:
            std::fprintf(stderr, "Setup: unknown argument\n%s", kUsage);
            return 2;
        case CommandLine::Run:
            break;
    }
    if (NeedsElevation()) Elevate(argc, argv);
    win::SetProcessArguments(argc, argv);
    QApplication app(argc, argv);
    rt::QtDialogs dialogs;
    rt::ScopedDialogs scopedDialogs(dialogs);
    if (NeedsElevation()) {
        const QString text = QStringLiteral(
            "Setup must run as administrator (root) to install Tovrin Config for all users. "
            "Start it again with sudo or pkexec.");
        std::fprintf(stderr, "%s\n", qPrintable(text));
        dialogs.messageBox(text, QStringLiteral("Setup"), rt::Icon::Error, rt::Buttons::Ok);
        return 0;
    }
    rt::QtScheduler scheduler;
    rt::ScopedScheduler scopedScheduler(scheduler);
    {
        CSetupApp setupApp(QCoreApplication::applicationFilePath());
        if (setupApp.InitInstance()) app.exec();
    }
    // Setup always ends with exit code 0.
    return 0;
}
