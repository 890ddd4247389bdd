// Setup and the driver installer's stand-in asked for help or given an unknown
// option: a usage, the right exit code, and nothing written anywhere, whoever
// runs them (root included, without a scratch root).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exit = -1;
    std::string out;  // standard output and error
};

bool OnPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Places a run could write to: present or absent, and their times.
struct Snapshot {
    std::vector<std::pair<fs::path, fs::file_time_type>> seen;
    bool operator==(const Snapshot&) const = default;
};
Snapshot Take(const std::vector<fs::path>& paths) {
    Snapshot s;
    for (const auto& p : paths) {
        std::error_code ec;
        const auto t = fs::last_write_time(p, ec);
        s.seen.emplace_back(p, ec ? fs::file_time_type::min() : t);
    }
    return s;
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovrin-cmdline-XXXXXX";
        dir = ::mkdtemp(pattern);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "cwd");
        fs::permissions(dir, fs::perms::all);
        fs::permissions(dir / "home", fs::perms::all);
        fs::permissions(dir / "cwd", fs::perms::all);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The program as the user `as` can start it. Another user may not reach the
    // build folder (a clone under /root or a mktemp -d folder): that user runs
    // a copy in the test's own folder.
    fs::path program(const std::string& name, const std::string& as) const {
        const fs::path built = fs::path(TOVRIN_BIN_DIR) / name;
        if (as.empty()) return built;
        const fs::path copy = dir / "bin" / name;
        fs::create_directories(copy.parent_path());
        fs::permissions(copy.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
        fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return copy;
    }
    // Runs with a clean environment: no display, no scratch root.
    Outcome run(const std::string& name, const std::string& args, const std::string& as = "") {
        const std::string cmd = "cd '" + (dir / "cwd").string() + "' && " + as +
                                " env -i PATH=/usr/bin:/bin HOME='" + (dir / "home").string() +
                                "' timeout 20 '" + program(name, as).string() + "' " + args +
                                " 2>&1";
        Outcome o;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) o.out += buf;
            const int status = ::pclose(p);
            o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return o;
    }
    bool nothingWritten() const {
        return fs::is_empty(dir / "home") && fs::is_empty(dir / "cwd");
    }

    fs::path dir;
    const std::vector<fs::path> system_ = {"/var/lib/tovrin-setup", "/etc/udev/rules.d",
                                           "/etc/udev/rules.d/99-tovrin-usb-serial.rules",
                                           "/var/log/tovrin-cdm20600.log"};
};

TEST_F(CommandLine, HelpPrintsUsageAndWritesNothing) {
    std::vector<std::string> users = {""};
    if (::geteuid() == 0 && OnPath("setpriv"))
        users.push_back("setpriv --reuid=65534 --regid=65534 --clear-groups");
    for (const auto& as : users) {
        for (const char* program : {"Setup", "tovrin-cdm20600"}) {
            for (const char* help : {"--help", "-h"}) {
                SCOPED_TRACE(std::string(program) + " " + help + " " + as);
                const Snapshot before = Take(system_);
                const Outcome o = run(program, help, as);
                EXPECT_EQ(o.exit, 0) << o.out;
                EXPECT_NE(o.out.find("Usage:"), std::string::npos) << o.out;
                EXPECT_NE(o.out.find("TOVRIN_SETUP_ROOT"), std::string::npos) << o.out;
                EXPECT_TRUE(nothingWritten());
                EXPECT_TRUE(Take(system_) == before);
            }
        }
    }
}

TEST_F(CommandLine, UnknownOptionIsRefusedWithTheUsage) {
    for (const char* program : {"Setup", "tovrin-cdm20600"}) {
        for (const char* args : {"--install-everything", "-x 'E:\\'", "--remove 'E:\\'"}) {
            SCOPED_TRACE(std::string(program) + " " + args);
            const Snapshot before = Take(system_);
            const Outcome o = run(program, args);
            EXPECT_NE(o.exit, 0) << o.out;
            EXPECT_NE(o.out.find("Usage:"), std::string::npos) << o.out;
            EXPECT_TRUE(nothingWritten());
            EXPECT_TRUE(Take(system_) == before);
        }
    }
}

// Removing is for the administrator: anyone else is told so, and nothing changes.
TEST_F(CommandLine, RemoveWithoutRootIsRefused) {
    std::string as;
    if (::geteuid() == 0) {
        if (!OnPath("setpriv")) GTEST_SKIP() << "setpriv is not installed";
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    const Snapshot before = Take(system_);
    const Outcome o = run("Setup", "--remove", as);
    EXPECT_EQ(o.exit, 1) << o.out;
    EXPECT_NE(o.out.find("must run as root"), std::string::npos) << o.out;
    EXPECT_TRUE(nothingWritten());
    EXPECT_TRUE(Take(system_) == before);
}

}  // namespace

namespace {

// A desktop user who starts Setup is asked for the administrator's password:
// Setup runs itself again through pkexec, passing on the display settings and
// its own arguments, each once, after its own path. A stand-in pkexec records
// what it was given.
TEST_F(CommandLine, NonRootDesktopRunRestartsThroughPkexec) {
    std::string as;
    if (::geteuid() == 0) {
        if (!OnPath("setpriv")) GTEST_SKIP() << "setpriv is not installed";
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    fs::create_directories(dir / "bin");
    const fs::path recorded = dir / "pkexec.args";
    {
        std::ofstream script(dir / "bin" / "pkexec");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << recorded.string()
               << "'\n";
    }
    fs::permissions(dir / "bin", fs::perms::all);
    fs::permissions(dir / "bin" / "pkexec", fs::perms::all);
    const fs::path setup = fs::canonical(program("Setup", as));
    const std::string cmd = "cd '" + (dir / "cwd").string() + "' && " + as + " env -i PATH='" +
                            (dir / "bin").string() + ":/usr/bin:/bin' HOME='" +
                            (dir / "home").string() +
                            "' DISPLAY=:47 XAUTHORITY=/x/auth LANG=de_DE.UTF-8 timeout 20 '" +
                            setup.string() + "' 'E:\\' 'two words' 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(recorded);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    const std::vector<std::string> expected = {
        "env",          "TOVRIN_SETUP_ELEVATING=1", "DISPLAY=:47", "XAUTHORITY=/x/auth",
        "LANG=de_DE.UTF-8", setup.string(),         "E:\\",        "two words"};
    EXPECT_EQ(args, expected);
}

}  // namespace
