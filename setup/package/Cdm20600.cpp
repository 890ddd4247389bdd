// CDM20600.exe on Linux: where FTDI's installer loads its USB-serial driver on
// Windows, the kernel already has it; what the desktop user lacks is access.
// This program
//   - writes a udev rule that gives the transponder's adapter (FTDI, vendor 0403)
//     the stable link /dev/tovrin and the serial ports' group with mode 0660,
//   - adds the desktop user (see win::FindDesktopUser) to that group,
//   - reloads the udev rules,
// and says what it did on standard output and in its log. It changes nothing
// (and says so) while Tovrin Config is not installed: Setup starts it also
// after a cancelled or failed installation. A rule file there that an earlier
// run did not write is the administrator's and stays as it is. What it wrote goes to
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
#include <sstream>
#include <string>
#include <vector>

#include "InstallManifest.h"
#include "PlatformInternal.h"
#include "PlatformRoot.h"
#include "Registry.h"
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
    "Setup starts it without arguments after installing; it needs root. While\n"
    "Tovrin Config is not installed it changes nothing, and a rule file of the\n"
    "administrator's own stays as it is.\n"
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

// Makes the folder and its missing parents (0755 whatever the umask); what it
// made goes to the manifest.
void MakeFolders(const fs::path& dir, std::vector<win::manifest::Entry>& written) {
    std::vector<fs::path> made;
    win::detail::MakeDirectories(dir, 0755, &made);
    for (const auto& p : made) written.push_back({win::manifest::Kind::Dir, p, L"", L"", "", {}});
}

// The tool Setup installed: the registry's InstallDir holds its program.
bool ToolInstalled() {
    const auto dir = win::registry::GetString(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin", L"InstallDir");
    if (!dir || dir->empty()) return false;
    const auto program = win::HostPath(*dir + (dir->back() == L'\\' ? L"" : L"\\") + L"Tovrin Config.exe");
    std::error_code ec;
    return program && fs::is_regular_file(*program, ec);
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
            win::detail::MakeDirectories(sysroot, 0755);
            win::detail::AppendFile(sysroot / "commands.log", line + '\n', 0644);
            Say("recorded: " + line);
            return true;
        }
        int result = Run(cmd);
        Say((result == 0 ? "ran: " : "failed (" + std::to_string(result) + "): ") + line);
        return result == 0;
    };

    const std::string group = SerialGroup();
    bool ok = true;
    std::string kept;
    std::vector<win::manifest::Entry> written;
    fs::path log = sysroot / "var" / "log";
    const fs::path logPath = log / "tovrin-cdm20600.log";
    // Writes the log and what it made to Setup's manifest (Setup --remove).
    auto finish = [&](const std::string& result) {
        MakeFolders(log, written);
        std::string text;
        for (const auto& line : g_report) text += line + '\n';
        if (win::detail::AppendFile(logPath, text, 0644))
            if (auto digest = win::manifest::Sha256OfFile(logPath))
                written.push_back({win::manifest::Kind::File, logPath, L"", L"", *digest, {}});
        win::manifest::Append(written);
        if (auto path = win::RootFile("cdm20600.result"); !path.empty()) {
            // Memberships given by any run stay listed, for Setup --remove's advice.
            std::string given = result;
            std::istringstream before(win::detail::ReadFile(path).value_or(""));
            for (std::string line; std::getline(before, line);)
                if (line.rfind("given=", 0) == 0 && given.find(line + "\n") == std::string::npos) given += line + "\n";
            win::detail::WriteFileAtomic(path, given, 0600);
        }
    };
    if (!ToolInstalled()) {
        Say("Tovrin Config is not installed: nothing changed (no rule, no group membership)");
        finish("installed=0\nadded=0\n");
        return 0;
    }

    fs::path rules = sysroot / "etc" / "udev" / "rules.d";
    fs::path rule = rules / "99-tovrin-usb-serial.rules";
    std::error_code ec;
    std::string text = kUdevRuleTemplate;
    for (auto at = text.find("@GROUP@"); at != std::string::npos; at = text.find("@GROUP@", at + group.size()))
        text.replace(at, 7, group);
    if (fs::symlink_status(rule, ec).type() != fs::file_type::not_found && !win::manifest::IsOurs(rule)) {
        Say("another " + rule.string() + " is already there: left as it is");
        kept = rule.string();
    } else {
        MakeFolders(rules, written);
        if (win::detail::WriteFileAtomic(rule, text, 0644)) {
            written.push_back({win::manifest::Kind::File, rule, L"", L"", win::manifest::Sha256(text), {}});
            Say("wrote " + rule.string() + " (link /dev/tovrin, group " + group + ", mode 0660)");
        } else {
            Say("cannot write " + rule.string() + " (run as administrator)");
            ok = false;
        }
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

    // For Setup's finish page: whether the user must log in again.
    std::string result = "installed=1\ngroup=" + group + "\nadded=" + (added ? "1" : "0") + "\n";
    if (user) result += "user=" + user->name + "\n";
    if (added) result += "given=" + user->name + ":" + group + "\n";
    if (!kept.empty()) result += "kept=" + kept + "\n";
    finish(result);
    return ok ? 0 : 1;
}
