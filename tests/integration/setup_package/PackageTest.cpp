// The built package (bin/Tovrin.msi) installed into a temporary root, and the
// driver-installer stand-in it carries.
#include <gtest/gtest.h>

#include "Package.h"
#include "Registry.h"
#include "SetupUtil.h"
#include "TestRoot.h"
#include "WindowsInstaller.h"

using namespace win;
using setup_test::TestRoot;
namespace fs = std::filesystem;

namespace {

struct Seen {
    int errors = 0;
    int progress = 0;
    bool cancel = false;
};

// Receives each installer message through the external UI, whose top byte is the message kind. It
// counts errors and fatal exits. When cancel is set, it answers the fourth progress message and
// every later one with IDCANCEL, which ends the installation with ERROR_INSTALL_USEREXIT.
int Handler(void* context, UINT type, LPCWSTR) {
    auto* seen = static_cast<Seen*>(context);
    UINT kind = type & 0xFF000000u;
    if (kind == INSTALLMESSAGE_ERROR || kind == INSTALLMESSAGE_FATALEXIT) ++seen->errors;
    if (kind == INSTALLMESSAGE_PROGRESS) {
        ++seen->progress;
        if (seen->cancel && seen->progress > 3) return IDCANCEL;
    }
    return IDOK;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path built = fs::path(TOVRIN_BIN_DIR) / "Tovrin.msi";
        if (!fs::exists(built)) GTEST_SKIP() << "bin/Tovrin.msi not built";
        // The package sits under drives/C/medium so that Install can open it as
        // C:\medium\Tovrin.msi; D is the drive it installs to.
        root.write("drives.conf", "C fixed\nD fixed free=1G\n");
        fs::create_directories(root.dir / "drives/C/medium");
        fs::copy_file(built, root.dir / "drives/C/medium/Tovrin.msi");
        // With no built-in installer dialogs, every message goes to Handler, which writes into
        // this fixture's seen.
        MsiSetInternalUI(INSTALLUILEVEL_NONE | INSTALLUILEVEL_SOURCERESONLY, nullptr);
        MsiSetExternalUIW(&Handler, 0x3FDF, &seen);
    }
    // Unhooks the handler so the installer keeps no pointer to seen after the fixture is gone.
    void TearDown() override { MsiSetExternalUIW(nullptr, 0, nullptr); }
    // With TARGETDIR D:\, the tests expect the files under drives/D/Korvex/Tovrin in the scratch
    // root.
    UINT Install() { return MsiInstallProductW(L"C:\\medium\\Tovrin.msi", L"TARGETDIR=\"D:\\\" LANG=ENU"); }

    TestRoot root;
    Seen seen;
};

}  // namespace

TEST_F(PackageTest, InstallsTheToolAndTheDriverInstallerMakesThePortUsable) {
    ASSERT_EQ(Install(), 0u);
    EXPECT_EQ(seen.errors, 0);
    std::wstring dir;
    // InstallDir ends with a backslash, so the driver installer's path below is built by plain
    // appending.
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvex\\Tovrin", L"InstallDir", dir));
    EXPECT_EQ(dir, L"D:\\Korvex\\Tovrin\\");
    EXPECT_EQ(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"Language"), L"ENU");

    package::ReadError error;
    auto contents = package::ReadContents(root.dir / "drives/C/medium/Tovrin.msi", &error);
    ASSERT_TRUE(contents);
    // Every file the package lists must exist with the listed size, so a missing or truncated file
    // fails here.
    for (const auto& f : contents->files) {
        fs::path installed = root.dir / "drives/D/Korvex/Tovrin" / f.path;
        ASSERT_TRUE(fs::exists(installed)) << f.path;
        EXPECT_EQ(fs::file_size(installed), f.size) << f.path;
    }
    for (const char* exe : {"Tovrin Config.exe", "CDM20600.exe"}) {
        auto perms = fs::status(root.dir / "drives/D/Korvex/Tovrin" / exe).permissions();
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << exe;
    }
    auto entry = root.read("startmenu/Korvex/Tovrin Config.desktop");
    EXPECT_NE(entry.find("Icon=" + (root.dir / "drives/D/Korvex/Tovrin/tovrin-config.svg").string()), std::string::npos);

    // What Setup does next: open the driver installer from the installation directory.
    ASSERT_TRUE(ShellOpen(dir + L"CDM20600.exe"));
    fs::path log = root.dir / "system/var/log/tovrin-cdm20600.log";
    // Waits at most 500 tries of 10 ms, about 5 s, for the driver installer's log before reading
    // the udev rule.
    for (int i = 0; i < 500 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(log));
    auto rule = root.read("system/etc/udev/rules.d/99-tovrin-usb-serial.rules");
    EXPECT_NE(rule.find("ATTRS{idVendor}==\"0403\""), std::string::npos);
    EXPECT_NE(rule.find("SYMLINK+=\"tovrin\""), std::string::npos);
    EXPECT_NE(rule.find("MODE=\"0660\""), std::string::npos);
    EXPECT_NE(root.read("system/commands.log").find("udevadm control --reload-rules"), std::string::npos);
}

TEST_F(PackageTest, CancelledInstallationLeavesNothing) {
    // The rollback must remove the folder, the registry key and the menu entry, leaving none of
    // the three behind.
    seen.cancel = true;
    EXPECT_EQ(Install(), ERROR_INSTALL_USEREXIT);
    EXPECT_FALSE(fs::exists(root.dir / "drives/D/Korvex"));
    EXPECT_FALSE(registry::KeyExists(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex"));
    EXPECT_FALSE(fs::exists(root.dir / "startmenu/Korvex/Tovrin Config.desktop"));
}
