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

TEST(RealInstall, PutsTheToolWhereTheDesktopFindsItAndRemovesEverything) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace (CI runs as root)";
    if (!Succeeds("unshare -m -p -f --mount-proc true"))
        GTEST_SKIP() << "unshare -m -p is not permitted here (no CAP_SYS_ADMIN in this container)";
    for (const char* p : {"xvfb-run", "xdotool", "import", "pgrep", "desktop-file-validate", "usermod"})
        if (!Succeeds(std::string("command -v ") + p)) GTEST_SKIP() << p << " is not installed";
    const fs::path bin = TOVRIN_BIN_DIR;
    if (!fs::exists(bin / "Tovrin.msi") || !fs::exists(bin / "Setup")) GTEST_SKIP() << "Setup or Tovrin.msi not built";

    char pattern[] = "/tmp/tovrin-real-install-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string cmd = "unshare -m -p -f --mount-proc sh '" TOVRIN_SCRIPT_DIR "/real_install.sh' '" +
                            bin.string() + "' '" TOVRIN_SCRIPT_DIR "' '" + work.string() + "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[1024];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    std::error_code ec;
    fs::remove_all(work, ec);

    std::multimap<std::string, std::string> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("walk: ", 0) == 0) line = line.substr(6);
        if (auto eq = line.find('='); eq != std::string::npos && line.find(' ') > eq)
            v.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    auto one = [&](const std::string& key) {
        auto it = v.find(key);
        return it == v.end() ? std::string("(missing)") : it->second;
    };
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
    // Removal leaves the system as it was before.
    EXPECT_EQ(one("remove-exit"), "0") << out;
    EXPECT_EQ(one("left"), "nothing") << out;
}

}  // namespace
