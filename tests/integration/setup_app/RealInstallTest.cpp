// Setup installing for real (as root, no scratch root) in a throwaway system:
// a private mount and process namespace with tmpfs over the folders it writes
// and a private /etc (real_install.sh), walked on a virtual display, then
// Setup --remove.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

using Values = std::multimap<std::string, std::string>;

// Runs real_install.sh for the trial in a new namespace; the key=value lines
// it printed, and all of its output in *out.
Values RunTrial(const std::string& trial, std::string* out) {
    const fs::path bin = TOVRIN_BIN_DIR;
    char pattern[] = "/tmp/tovrin-real-install-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string cmd = "unshare -m -p -f --mount-proc sh '" TOVRIN_SCRIPT_DIR "/real_install.sh' '" +
                            bin.string() + "' '" TOVRIN_SCRIPT_DIR "' '" + work.string() + "' " + trial + " 2>&1";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[1024];
        while (std::fgets(buf, sizeof buf, p)) *out += buf;
        ::pclose(p);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    Values v;
    std::istringstream in(*out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("walk: ", 0) == 0) line = line.substr(6);
        if (auto eq = line.find('='); eq != std::string::npos && line.find(' ') > eq)
            v.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return v;
}

std::string One(const Values& v, const std::string& key) {
    auto it = v.find(key);
    return it == v.end() ? std::string("(missing)") : it->second;
}

class RealInstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace (CI runs as root)";
        if (!Succeeds("unshare -m -p -f --mount-proc true"))
            GTEST_SKIP() << "unshare -m -p is not permitted here (no CAP_SYS_ADMIN in this container)";
        for (const char* p : {"xvfb-run", "xdotool", "import", "pgrep", "desktop-file-validate", "usermod"})
            if (!Succeeds(std::string("command -v ") + p)) GTEST_SKIP() << p << " is not installed";
        const fs::path bin = TOVRIN_BIN_DIR;
        if (!fs::exists(bin / "Tovrin.msi") || !fs::exists(bin / "Setup")) GTEST_SKIP() << "Setup or Tovrin.msi not built";
    }
};

// Under root's umask 000, as a careless administrator might have it.
TEST_F(RealInstall, PutsTheToolWhereTheDesktopFindsItAndRemovesEverything) {
    std::string out;
    const Values v = RunTrial("install", &out);
    auto one = [&](const std::string& key) { return One(v, key); };
    ASSERT_EQ(one("namespace"), "ok") << out;
    EXPECT_EQ(one("setup-exit"), "0") << out;
    // The command on the PATH, a link to the program under /opt, and it runs.
    EXPECT_EQ(one("on-path"), "/usr/local/bin/tovrin-config") << out;
    EXPECT_EQ(one("link"), "/opt/korvex/tovrin/Tovrin Config.exe") << out;
    EXPECT_EQ(one("help-exit"), "0") << out;
    std::vector<std::string> present;
    for (auto [it, end] = v.equal_range("present"); it != end; ++it) present.push_back(it->second);
    for (const char* f : {"/usr/local/share/applications/tovrin-config.desktop",
                          "/usr/local/share/icons/hicolor/scalable/apps/tovrin-config.svg",
                          "/etc/udev/rules.d/99-tovrin-usb-serial.rules",
                          "/var/lib/tovrin-setup/registry.reg"})
        EXPECT_NE(std::find(present.begin(), present.end(), f), present.end()) << f << "\n" << out;
    EXPECT_EQ(one("desktop-valid"), "yes") << out;
    // The driver step added the desktop user to the serial group, and the tool
    // the finish page started already has that group.
    EXPECT_NE(one("group-after").find("nobody"), std::string::npos) << out;
    EXPECT_EQ(one("tool-uid"), "65534") << out;
    const std::string group = one("group-after");
    const std::string gid = group.substr(0, group.rfind(':')).substr(group.find(":x:") + 3);
    std::istringstream groups(one("tool-groups"));
    bool has = false;
    for (std::string g; groups >> g;) has = has || g == gid;
    EXPECT_TRUE(has) << "tool groups: " << one("tool-groups") << ", serial group id " << gid;
    // Every mode explicit: programs 0755, data 0644, Setup's state 0700/0711
    // and 0600; nothing writable by group or others.
    int modes = 0;
    for (auto [it, end] = v.equal_range("mode"); it != end; ++it, ++modes) {
        std::istringstream line(it->second);
        std::string mode, type, path;
        line >> mode >> type;
        std::getline(line >> std::ws, path);
        const bool dir = type == "d";
        const bool programs = path.ends_with(".exe");
        std::string want = dir ? "755" : programs ? "755" : "644";
        if (path.rfind("/var/lib/tovrin-setup", 0) == 0)
            want = !dir ? "600" : (path == "/var/lib/tovrin-setup" || path.ends_with("/processes")) ? "711" : "700";
        EXPECT_EQ(mode, want) << path;
    }
    EXPECT_GT(modes, 10) << out;
    // The membership Setup gave is named with the command that undoes it.
    EXPECT_NE(out.find("remove: nobody stays in group"), std::string::npos) << out;
    // Removal leaves the system as it was before.
    EXPECT_EQ(one("remove-exit"), "0") << out;
    EXPECT_EQ(one("left"), "nothing") << out;
}

// The administrator's own command, desktop entry, icon and udev rule, and a
// serial group membership they gave: all stay, byte for byte, through the
// installation and Setup --remove, which does not advise undoing the membership.
TEST_F(RealInstall, KeepsTheAdministratorsFiles) {
    std::string out;
    const Values v = RunTrial("admin", &out);
    ASSERT_EQ(One(v, "namespace"), "ok") << out;
    EXPECT_EQ(One(v, "setup-exit"), "0") << out;
    EXPECT_EQ(One(v, "admin-after-install"), "kept") << out;
    EXPECT_EQ(One(v, "admin-after-remove"), "kept") << out;
    EXPECT_EQ(One(v, "link"), "") << out;
    EXPECT_EQ(One(v, "remove-exit"), "0") << out;
    EXPECT_EQ(out.find("gpasswd"), std::string::npos) << out;
    EXPECT_EQ(One(v, "left"), "nothing") << out;
}

// Cancelled: the driver step has no tool to serve and changes nothing.
TEST_F(RealInstall, CancelLeavesTheGroupsAndEtcUnchanged) {
    std::string out;
    const Values v = RunTrial("cancel", &out);
    ASSERT_EQ(One(v, "namespace"), "ok") << out;
    EXPECT_EQ(One(v, "setup-exit"), "0") << out;
    EXPECT_EQ(One(v, "group-after"), One(v, "group-before")) << out;
    EXPECT_EQ(One(v, "etc-after-walk"), "unchanged") << out;
    EXPECT_NE(out.find("cdm: Tovrin Config is not installed: nothing changed"), std::string::npos) << out;
    EXPECT_EQ(One(v, "etc"), "unchanged") << out;
    EXPECT_EQ(One(v, "left"), "nothing") << out;
}

// A full disk is named as such after the standard text, not blamed on access
// rights alone; Abort rolls back and leaves the drive empty.
TEST_F(RealInstall, FullDiskErrorSaysTheDiskIsFull) {
    std::string out;
    const Values v = RunTrial("full", &out);
    ASSERT_EQ(One(v, "namespace"), "ok") << out;
    EXPECT_EQ(One(v, "setup-exit"), "0") << out;
    EXPECT_NE(out.find("msi: ERROR 0x12 \"Error 1310. Error writing to file: C:\\Korvex\\Tovrin\\"), std::string::npos)
        << out;
    EXPECT_NE(out.find(". Verify that you have access to that directory. (No space left on device)\" -> 3"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("msi: FATALEXIT"), std::string::npos) << out;
    EXPECT_EQ(One(v, "tiny-left"), "0") << out;
}

}  // namespace
