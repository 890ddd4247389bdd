// The real Setup binary on the package the build made, in a scratch root on a
// virtual X display, walked page by page with mouse clicks.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool OnPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class SetupOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"xvfb-run", "xdotool", "import"})
            if (!OnPath(p)) GTEST_SKIP() << p << " is not installed";
        bin = TOVRIN_BIN_DIR;
        if (!fs::exists(bin / "Tovrin.msi") || !fs::exists(bin / "Setup"))
            GTEST_SKIP() << "Setup or Tovrin.msi not built";
        char pattern[] = "/tmp/tovrin-setup-int-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(root / "medium" / "bin");
        fs::copy_file(bin / "Tovrin.msi", root / "medium" / "bin" / "Tovrin.msi");
        std::ofstream(root / "drives.conf")
            << "C fixed free=2G\nE cdrom path=" << (root / "medium").string() << "\n";
        const char* keep = std::getenv("TOVRIN_SETUP_SCREENSHOT_DIR");
        shots = keep ? fs::path(keep) : root / "shots";
        fs::create_directories(shots);
    }
    void TearDown() override {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }

    std::string run(const std::string& mode, int fileDelayMs) {
        // The tool starts as an unprivileged desktop user; as root, that is nobody.
        const passwd* pw = ::getuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::getuid());
        const fs::path out = shots / mode;
        fs::create_directories(out);
        std::ostringstream cmd;
        cmd << "env QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 TOVRIN_SETUP_ROOT='" << root.string()
            << "' TOVRIN_SETUP_PROCESS_SCOPE=1 TOVRIN_SETUP_DESKTOP_USER='"
            << (pw ? pw->pw_name : "nobody") << "' TOVRIN_MSI_FILE_DELAY_MS=" << fileDelayMs
            // -noreset: a poll by xdotool that ends before Setup connects
            // would otherwise reset the server under Setup's connection.
            << " xvfb-run -a -s '-screen 0 1024x768x24 -dpi 96 -noreset' sh '"
            << TOVRIN_SCRIPT_DIR << "/walk_pages.sh' '" << (bin / "Setup").string()
            << "' 'E:\\' '" << out.string() << "' " << mode << " 2>&1";
        std::string text;
        if (FILE* p = ::popen(cmd.str().c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) text += buf;
            ::pclose(p);
        }
        return text;
    }

    fs::path bin, root, shots;
};

TEST_F(SetupOnDisplay, InstallsAndStartsTheTool) {
    const std::string out = run("install", 0);
    EXPECT_NE(out.find("setup-exit=0"), std::string::npos) << out;
    const std::string reg = Read(root / "registry.reg");
    EXPECT_NE(reg.find("\"InstallDir\""), std::string::npos) << reg;
    bool tool = false;
    for (const auto& e : fs::recursive_directory_iterator(root / "drives" / "C"))
        tool = tool || e.path().filename() == "Tovrin Config.exe";
    EXPECT_TRUE(tool);
    const std::string debug = Read(root / "debug.log");
    EXPECT_NE(debug.find("Task successfully registered"), std::string::npos) << debug;
    EXPECT_NE(Read(root / "msi.log").find("TERMINATE"), std::string::npos);
    for (const char* page : {"page1-welcome", "page2-licence", "page3-finish"})
        EXPECT_TRUE(fs::exists(shots / "install" / (std::string(page) + ".png"))) << page;
}

TEST_F(SetupOnDisplay, CancelRollsBackAndStillFinishes) {
    const std::string out = run("cancel", 1000);
    EXPECT_NE(out.find("setup-exit=0"), std::string::npos) << out;
    EXPECT_EQ(Read(root / "registry.reg").find("\"InstallDir\""), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "drives" / "C" / "Korvex"));
    EXPECT_NE(Read(root / "msi.log").find("Rollback"), std::string::npos);
    // Nothing installed, so the finish link had no tool to start.
    EXPECT_EQ(Read(root / "debug.log").find("Task successfully registered"), std::string::npos);
}

// Tab, Space and Return alone: welcome, licence accepted, installed, finished,
// and the tool started.
TEST_F(SetupOnDisplay, InstallsWithTheKeyboardAlone) {
    const std::string out = run("keyboard", 0);
    EXPECT_NE(out.find("setup-exit=0"), std::string::npos) << out;
    EXPECT_NE(Read(root / "msi.log").find("=== result 0"), std::string::npos);
    EXPECT_NE(Read(root / "registry.reg").find("\"InstallDir\""), std::string::npos);
    EXPECT_NE(Read(root / "debug.log").find("Task successfully registered"), std::string::npos);
    for (const char* page : {"page2-keyboard-focus", "page3-finish", "page3-keyboard-focus"})
        EXPECT_TRUE(fs::exists(shots / "keyboard" / (std::string(page) + ".png"))) << page;
}

// A directory stands where the tool goes: the installer's error box offers
// Abort, Retry and Ignore, and Abort rolls back to a failed installation that
// still ends on the finish page.
TEST_F(SetupOnDisplay, WriteErrorAbortedRollsBack) {
    const fs::path dir = root / "drives" / "C" / "Korvex" / "Tovrin";
    fs::create_directories(dir / "Tovrin Config.exe");
    const std::string out = run("abort", 0);
    EXPECT_NE(out.find("setup-exit=0"), std::string::npos) << out;
    const std::string msi = Read(root / "msi.log");
    EXPECT_NE(msi.find("ERROR 0x12 \"Error 1310."), std::string::npos) << msi;
    EXPECT_NE(msi.find("access to that directory. (Is a directory)\" -> 3"), std::string::npos);  // IDABORT
    EXPECT_NE(msi.find("Rollback"), std::string::npos);
    EXPECT_NE(msi.find("=== result 1603"), std::string::npos);
    EXPECT_EQ(msi.find("completed successfully"), std::string::npos);
    EXPECT_EQ(Read(root / "registry.reg").find("\"InstallDir\""), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "CDM20600.exe"));
    EXPECT_TRUE(fs::exists(shots / "abort" / "page4-error-box.png"));
    EXPECT_TRUE(fs::exists(shots / "abort" / "page3-finish.png"));
}

}  // namespace
