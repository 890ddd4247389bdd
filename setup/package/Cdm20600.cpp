// CDM20600.exe on Linux: where FTDI's installer loads its USB-serial driver on
// Windows, the kernel already has it; what the desktop user lacks is access.
// This program
//   - writes a udev rule that gives the transponder's adapter (FTDI, vendor 0403)
//     the stable link /dev/tovrin and the serial ports' group with mode 0660,
//   - adds the desktop user (see win::FindDesktopUser) to that group,
//   - reloads the udev rules,
// and says what it did on standard output and in its log. What it wrote goes to
// Setup's install manifest (Setup --remove), and whether the user was added to
// the group to <setup root>/cdm20600.result (Setup's finish page).
// With TOVRIN_SETUP_ROOT set (tests, staging) the system it changes is
// $TOVRIN_SETUP_ROOT/system: the rule and the log are written there and the
// commands are only recorded in system/commands.log; nothing outside the root
// is touched. TOVRIN_CDM_SYSROOT names another system root ("/" for the real one).
// It installs only when started without arguments, as Setup starts it; --help
// prints the usage, and any other argument is refused; neither writes anything.
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "InstallManifest.h"
#include "PlatformInternal.h"
#include "PlatformRoot.h"
#include "TaskScheduler.h"
#include "UdevRule.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "Usage: CDM20600.exe (tovrin-cdm20600)\n"
    "Makes the Tovrin's USB serial adapter usable by the desktop user: writes the\n"
    "udev rule /etc/udev/rules.d/99-tovrin-usb-serial.rules (link /dev/tovrin),\n"
    "adds the desktop user to the serial ports' group and reloads the rules.\n"
    "Setup starts it without arguments after installing; it needs root.\n"
    "\n"
    "  -h, --help  show this help and exit (changes nothing)\n"
    "\n"
    "Settings read from the environment:\n"
    "  TOVRIN_SETUP_ROOT          scratch root: the system changed is\n"
    "                             $TOVRIN_SETUP_ROOT/system, commands are only recorded\n"
    "  TOVRIN_CDM_SYSROOT         another system root (\"/\" for the real one)\n"
    "  TOVRIN_SETUP_DESKTOP_USER  the desktop user (name or uid; never root)\n";

std::vector<std::string> g_report;

void Say(const std::string& line) {
    std::printf("CDM20600: %s\n", line.c_str());
    g_report.push_back(line);
}

std::string SerialGroup() {
    for (const char* device : {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0"}) {
        struct stat st {};
        if (::stat(device, &st) == 0) {
            if (group* g = ::getgrgid(st.st_gid); g && std::string(g->gr_name) != "root")
                return g->gr_name;
        }
    }
    for (const char* name : {"dialout", "uucp", "tty"})
        if (::getgrnam(name)) return name;
    return "dialout";
}

bool IsMember(const std::string& user, gid_t primary, const std::string& groupName) {
    group* g = ::getgrnam(groupName.c_str());
    if (!g) return false;
    if (g->gr_gid == primary) return true;
    for (char** m = g->gr_mem; m && *m; ++m)
        if (user == *m) return true;
    return false;
}

// Makes the folder and its missing parents; what it made goes to the manifest.
void MakeFolders(const fs::path& dir, std::vector<win::manifest::Entry>& written) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (fs::create_directory(*it, ec)) written.push_back({win::manifest::Kind::Dir, *it, L"", L""});
}

int Run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string a = argv[1];
        if (argc == 2 && (a == "-h" || a == "--help" || a == "/?")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "CDM20600: unknown argument %s\n%s", a.c_str(), kUsage);
        return 2;
    }
    fs::path sysroot = "/";
    const char* root = std::getenv("TOVRIN_SETUP_ROOT");
    if (root && *root) sysroot = fs::path(root) / "system";
    if (const char* s = std::getenv("TOVRIN_CDM_SYSROOT"); s && *s) sysroot = s;
    const bool real = sysroot == "/";

    auto command = [&](const std::vector<std::string>& cmd) {
        std::string line;
        for (const auto& a : cmd) line += (line.empty() ? "" : " ") + a;
        if (!real) {
            std::error_code ec;
            fs::create_directories(sysroot, ec);
            std::ofstream(sysroot / "commands.log", std::ios::app) << line << '\n';
            Say("recorded: " + line);
            return true;
        }
        int result = Run(cmd);
        Say((result == 0 ? "ran: " : "failed (" + std::to_string(result) + "): ") + line);
        return result == 0;
    };

    const std::string group = SerialGroup();
    bool ok = true;

    std::vector<win::manifest::Entry> written;
    fs::path rules = sysroot / "etc" / "udev" / "rules.d";
    fs::path rule = rules / "99-tovrin-usb-serial.rules";
    std::error_code ec;
    MakeFolders(rules, written);
    std::string text = kUdevRuleTemplate;
    for (auto at = text.find("@GROUP@"); at != std::string::npos; at = text.find("@GROUP@", at + group.size()))
        text.replace(at, 7, group);
    std::ofstream out(rule, std::ios::trunc);
    out << text;
    out.close();
    if (out) {
        written.push_back({win::manifest::Kind::File, rule, L"", L""});
        Say("wrote " + rule.string() + " (link /dev/tovrin, group " + group + ", mode 0660)");
    } else {
        Say("cannot write " + rule.string() + " (run as administrator)");
        ok = false;
    }

    auto user = win::FindDesktopUser();
    bool added = false;
    if (!user) {
        Say("no desktop user known: group membership unchanged");
    } else if (IsMember(user->name, user->gid, group)) {
        Say("user " + user->name + " is already in group " + group);
    } else {
        added = command({"usermod", "-a", "-G", group, user->name});
        ok = added && ok;
        if (added) Say("user " + user->name + " must log in again to use the port");
    }
    if (ok) {
        command({"udevadm", "control", "--reload-rules"});
        command({"udevadm", "trigger", "--subsystem-match=tty", "--action=add"});
    }

    fs::path log = sysroot / "var" / "log";
    MakeFolders(log, written);
    const fs::path logPath = log / "tovrin-cdm20600.log";
    std::ofstream logFile(logPath, std::ios::app);
    for (const auto& line : g_report) logFile << line << '\n';
    logFile.close();
    if (fs::exists(logPath, ec)) written.push_back({win::manifest::Kind::File, logPath, L"", L""});
    // Setup --remove takes the rule and the log away again (not the group membership).
    win::manifest::Append(written);
    // For Setup's finish page: whether the user must log in again.
    std::string result = "group=" + group + "\nadded=" + (added ? "1" : "0") + "\n";
    if (user) result += "user=" + user->name + "\n";
    if (auto path = win::RootFile("cdm20600.result"); !path.empty())
        win::detail::WriteFileAtomic(path, result);
    return ok ? 0 : 1;
}
