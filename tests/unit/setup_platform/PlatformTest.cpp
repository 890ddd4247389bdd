// Registry, named mutex, drives, paths, system information, restart, package format.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Drives.h"
#include "NamedMutex.h"
#include "Package.h"
#include "Registry.h"
#include "Restart.h"
#include "SystemInfo.h"
#include "TestRoot.h"

using namespace win;
using setup_test::TestRoot;
namespace fs = std::filesystem;

// HostPath resolves a Windows path through the drive table in drives.conf. A letter with no path=
// option lives under drives/<letter> in the test root, while path=data/d puts D: at data/d. Z:
// stands for the host's "/" without any table entry.
TEST(SetupPaths, WindowsPathsMapIntoTheDrivesAndBack) {
    TestRoot root;
    root.write("drives.conf", "C fixed\nD fixed path=data/d\n");
    // The file on disk is spelled with different case from the second lookup below, so that lookup
    // shows that existing components come back with the spelling found on disk.
    root.write("drives/C/Program Files/Korvex/Readme.TXT", "x");
    struct Case {
        std::wstring windows;
        fs::path host;
    } cases[] = {
        {L"C:\\", root.dir / "drives/C"},
        {L"c:\\program files\\KORVEX\\readme.txt", root.dir / "drives/C/Program Files/Korvex/Readme.TXT"},
        {L"C:/Program Files/New Dir/a.exe", root.dir / "drives/C/Program Files/New Dir/a.exe"},
        {L"D:\\x\\..\\y", root.dir / "data/d/y"},
        {L"Z:\\etc\\hostname", "/etc/hostname"},
    };
    // Cases in order: the bare root; a case-insensitive match that takes the disk's own casing;
    // forward slashes and a directory that does not exist yet, kept as written; ".." folded away
    // even though x is absent; and Z: onto the host root.
    for (const auto& c : cases) {
        auto host = HostPath(c.windows);
        ASSERT_TRUE(host) << ToUtf8(c.windows);
        EXPECT_EQ(*host, c.host) << ToUtf8(c.windows);
    }
    // An unconfigured letter (Q:) and a UNC path have no host location, so both give an empty
    // result.
    EXPECT_FALSE(HostPath(L"Q:\\nothing"));
    EXPECT_FALSE(HostPath(L"\\\\server\\share"));
    // WindowsPath is the reverse mapping. A drive's own directory gives the root with its trailing
    // backslash, as in "D:\", and a host path under no drive falls back to Z: with its slashes
    // turned into backslashes.
    EXPECT_EQ(WindowsPath(root.dir / "drives/C/Program Files"), L"C:\\Program Files");
    EXPECT_EQ(WindowsPath(root.dir / "data/d"), L"D:\\");
    EXPECT_EQ(WindowsPath("/usr/bin/env"), L"Z:\\usr\\bin\\env");
}

// The seeded store is REGEDIT4 text. The Atlasor section has no values and appears only as the
// parent path of its Sub section.
TEST(SetupRegistry, ReadsSeededStoreCaseInsensitively) {
    TestRoot root;
    root.write("registry.reg",
               "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin]\n"
               "\"InstallDir\"=\"C:\\\\Tools\\\\Tovrin\\\\\"\n\"Count\"=dword:0000002a\n"
               "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Atlasor (Network)\\Sub]\n");
    HKEY key = nullptr;
    // The key path is matched without regard to case in every component, and the hive here is
    // spelled differently from the file.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\korvex\\TOVRIN", 0, KEY_READ, &key),
              (LONG)ERROR_SUCCESS);
    wchar_t buffer[64] = {};
    DWORD size = sizeof(buffer), type = 0;
    // The value name is matched without regard to case as well.
    ASSERT_EQ(RegQueryValueExW(key, L"installdir", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              (LONG)ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Tools\\Tovrin\\");
    // The reported size counts the terminator: "C:\Tools\Tovrin\" is 16 characters, so size is 17
    // × sizeof(wchar_t).
    EXPECT_EQ(size, (std::wcslen(buffer) + 1) * sizeof(wchar_t));
    DWORD small = 8;
    // An 8-byte buffer cannot hold the value, so the call fails with ERROR_MORE_DATA and writes
    // the needed size back into small, which then equals the full size read above.
    EXPECT_EQ(RegQueryValueExW(key, L"InstallDir", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &small),
              (LONG)ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    DWORD count = 0, countSize = sizeof(count);
    EXPECT_EQ(RegQueryValueExW(key, L"Count", nullptr, &type, reinterpret_cast<BYTE*>(&count), &countSize),
              (LONG)ERROR_SUCCESS);
    // The value is stored as dword:0000002a, read as hex, so 0x2a = 42.
    EXPECT_EQ(count, 42u);
    // A missing value reports ERROR_FILE_NOT_FOUND even when no buffer is given.
    EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, nullptr, nullptr, &size), (LONG)ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    // A parent key exists through its subkey; a missing key does not.
    HKEY parent = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvex\\Atlasor (Network)", 0, KEY_READ, &parent),
              (LONG)ERROR_SUCCESS);
    RegCloseKey(parent);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvex\\Missing", 0, KEY_READ, &parent),
              (LONG)ERROR_FILE_NOT_FOUND);
    // A failed open also leaves the out handle null.
    EXPECT_EQ(parent, nullptr);
}

TEST(SetupRegistry, WritesSurviveTheTextFormat) {
    TestRoot root;
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvex\\Tovrin", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              (LONG)ERROR_SUCCESS);
    // The key is not in the store yet, so the disposition reports a newly created key.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The value mixes backslashes, double quotes and non-ASCII characters, and every one of them
    // must survive escaping into the .reg text and back.
    const std::wstring tricky = L"D:\\a \"quoted\" path\\ \u00e9\u4e2d";
    ASSERT_EQ(RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(tricky.c_str()),
                             static_cast<DWORD>((tricky.size() + 1) * sizeof(wchar_t))),
              (LONG)ERROR_SUCCESS);
    RegCloseKey(key);
    // registry::GetString accepts the short HKLM hive name and a value name in another case.
    EXPECT_EQ(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"PATH"), tricky);
    // Value names are one regardless of case: "PATH" replaces "Path".
    ASSERT_TRUE(registry::SetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"PATH", L"new"));
    EXPECT_EQ(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"Path"), L"new");
    // The file on disk shows that the stored name stays "Path" and only the data changes.
    const std::string stored = root.read("registry.reg");
    EXPECT_NE(stored.find("\"Path\"=\"new\""), std::string::npos) << stored;  // one value, its first name
    EXPECT_EQ(stored.find("\"PATH\""), std::string::npos) << stored;
    ASSERT_TRUE(registry::SetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"Path", tricky));
    // Writing the first text back still leaves the key's section under its full hive name.
    EXPECT_NE(root.read("registry.reg").find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin]"), std::string::npos);

    // Read-only handles cannot write; keys with subkeys cannot be deleted alone.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvex\\Tovrin", 0, KEY_READ, &key), (LONG)ERROR_SUCCESS);
    // A handle opened with KEY_READ refuses writes with ERROR_ACCESS_DENIED and leaves the store
    // unchanged.
    EXPECT_EQ(RegSetValueExW(key, L"X", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 2 * sizeof(wchar_t)),
              (LONG)ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    // Korvex still has Tovrin under it, so deleting Korvex alone is refused, while the leaf Tovrin
    // can be deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvex"), (LONG)ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvex\\Tovrin"), (LONG)ERROR_SUCCESS);
    // Korvex held no values and existed only through Tovrin, so once Tovrin is gone Korvex is gone
    // too. The full hive name is accepted here.
    EXPECT_FALSE(registry::KeyExists(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex"));

    // A tree goes with its subkeys, but not with a sibling whose name it begins.
    registry::SetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin\\Sub", L"A", L"1");
    registry::SetString(L"HKLM\\SOFTWARE\\Korvex\\TovrinOld", L"B", L"2");
    // DeleteTree matches subkeys on whole path components. TovrinOld begins with "Tovrin" but is a
    // sibling, so it keeps its value.
    EXPECT_TRUE(registry::DeleteTree(L"HKLM\\SOFTWARE\\Korvex\\Tovrin"));
    EXPECT_FALSE(registry::KeyExists(L"HKLM\\SOFTWARE\\Korvex\\Tovrin"));
    EXPECT_FALSE(registry::KeyExists(L"HKLM\\SOFTWARE\\Korvex\\Tovrin\\Sub"));
    EXPECT_EQ(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\TovrinOld", L"B"), L"2");
}

// CreateMutexW returns a handle whether or not the name is already held, and reports which case
// applies only through GetLastError.
TEST(SetupMutex, ExistsWhileAnyProcessHoldsIt) {
    TestRoot root;
    HANDLE first = CreateMutexW(nullptr, FALSE, L"KorvexSetup");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // Another process sees it.
    pid_t child = fork();
    if (child == 0) {
        HANDLE h = CreateMutexW(nullptr, FALSE, L"KorvexSetup");
        // _exit leaves the forked copy without running atexit handlers or flushing the parent's
        // inherited stdio buffers.
        _exit(h && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A second handle in the same process also sees the name as already existing.
    HANDLE second = CreateMutexW(nullptr, FALSE, L"KorvexSetup");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(second);
    CloseHandle(first);
    // Once both handles are closed nothing holds the name, so a new create reports ERROR_SUCCESS.
    HANDLE again = CreateMutexW(nullptr, FALSE, L"KorvexSetup");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);

    // A holder that dies releases it.
    int ready[2];
    // The pipe makes the parent wait until the child has created its mutex. Without it the parent
    // could check before the child held anything.
    ASSERT_EQ(pipe(ready), 0);
    child = fork();
    if (child == 0) {
        CreateMutexW(nullptr, FALSE, L"KorvexSetup");
        char c = 1;
        (void)!write(ready[1], &c, 1);
        // The child blocks here, still holding the mutex, until the SIGKILL below.
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    HANDLE whileHeld = CreateMutexW(nullptr, FALSE, L"KorvexSetup");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(whileHeld);
    // SIGKILL gives the child no chance to close its handle, so the release has to follow from the
    // process ending. waitpid makes sure the child is gone before the next check.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    HANDLE afterDeath = CreateMutexW(nullptr, FALSE, L"KorvexSetup");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(afterDeath);
}

// Each line of drives.conf gives a letter (a trailing colon is allowed), a type and options. The
// comment line and "bogus line" are skipped, which leaves A, C, D, E and N.
TEST(SetupDrives, TableGivesRootsTypesAndFreeSpace) {
    TestRoot root;
    root.write("drives.conf",
               "# letter type options\nA removable nomedia\nC: fixed free=5M\nD fixed free=2G size=4G\n"
               "E cdrom\nN remote free=1T\nbogus line\n");
    wchar_t buffer[104] = {};
    // Each root is "X:\" plus a terminator, 4 characters, so five drives take 20. The return value
    // leaves out the final extra terminator. The buffer of 104 is 26 letters × 4.
    DWORD length = GetLogicalDriveStringsW(104, buffer);
    EXPECT_EQ(std::wstring(buffer, length), std::wstring(L"A:\\\0C:\\\0D:\\\0E:\\\0N:\\\0", 20));
    // 20 characters plus the final terminator make 21.
    EXPECT_EQ(GetLogicalDriveStringsW(5, buffer), 21u);  // too small: the size needed

    EXPECT_EQ(GetDriveTypeW(L"A:\\"), DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeW(L"C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_CDROM);
    EXPECT_EQ(GetDriveTypeW(L"N:\\"), DRIVE_REMOTE);
    // A letter missing from the table has no root directory.
    EXPECT_EQ(GetDriveTypeW(L"Q:\\"), DRIVE_NO_ROOT_DIR);

    ULARGE_INTEGER freeBytes{}, total{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", nullptr, &total, &freeBytes));
    // free=2G and size=4G are binary multiples: 2 << 30 and 4 << 30 bytes.
    EXPECT_EQ(freeBytes.QuadPart, 2ull << 30);
    EXPECT_EQ(total.QuadPart, 4ull << 30);
    // The nomedia option makes A: fail with ERROR_NOT_READY instead of returning sizes.
    EXPECT_FALSE(GetDiskFreeSpaceExA("A:\\", nullptr, nullptr, &freeBytes));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    // E: has no configured size: the host file system's.
    EXPECT_TRUE(GetDiskFreeSpaceExW(L"E:\\", nullptr, nullptr, &freeBytes));
    DWORD sectors = 0, bytes = 0, clusters = 0, all = 0;
    // The older call splits free space into sectors per cluster, bytes per sector and free
    // clusters. Their product must equal C:'s configured free=5M, which is 5 << 20 bytes.
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &clusters, &all));
    EXPECT_EQ(static_cast<ULONGLONG>(sectors) * bytes * clusters, 5ull << 20);
}

// With no drives.conf in the root, the drive list comes from the host's mounted file systems.
TEST(SetupDrives, WithoutTableTheMountedFileSystemsAreListed) {
    TestRoot root;
    auto drives = Drives();
    ASSERT_FALSE(drives.empty());
    // C: is first in the list and maps to drives/C inside the test root.
    EXPECT_EQ(drives.front().letter, L'C');
    EXPECT_EQ(drives.front().type, DRIVE_FIXED);  // the file system of /tmp
    EXPECT_EQ(drives.front().directory, root.dir / "drives" / "C");
    // Pseudo file systems such as /proc get no letter.
    for (const auto& d : drives) EXPECT_NE(d.mountPoint, "/proc");
    ULARGE_INTEGER freeBytes{};
    EXPECT_TRUE(GetDiskFreeSpaceExW(L"C:\\", nullptr, nullptr, &freeBytes));
    EXPECT_GT(freeBytes.QuadPart, 0u);
}

// The settings' WindowsVersion feeds GetVersionExW. The checks cover the major version 5, service
// pack major 2 and the matching "Service Pack 2" text.
TEST(SetupSystemInfo, VersionCommandLineModuleAndLanguage) {
    TestRoot root;
    root.settings().version = WindowsVersion{2, 5, 1, 2600, 2};
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof(ex);
    ASSERT_TRUE(GetVersionExW(&ex));
    EXPECT_EQ(ex.dwMajorVersion, 5u);
    EXPECT_EQ(ex.wServicePackMajor, 2);
    EXPECT_EQ(std::wstring(ex.szCSDVersion), L"Service Pack 2");
    OSVERSIONINFOW basic{};
    basic.dwOSVersionInfoSize = sizeof(ex);  // wrong size
    EXPECT_FALSE(GetVersionExW(&basic));

    // The module path is a host path inside drives/C, so the command line shows it as C:\Setup
    // Dir\Setup.
    root.settings().modulePath = root.dir / "drives/C/Setup Dir/Setup";
    char arg0[] = "Setup", arg1[] = "E:\\", arg2[] = "two words";
    char* argv[] = {arg0, arg1, arg2};
    SetProcessArguments(3, argv);
    // argv[0] is replaced by the module's Windows path, quoted because of its blank. "E:\" has no
    // blank and stays bare, and "two words" is quoted.
    EXPECT_EQ(std::wstring(GetCommandLineW()), L"\"C:\\Setup Dir\\Setup\" E:\\ \"two words\"");
    // Clearing the arguments keeps them out of later tests in the same process.
    SetProcessArguments(0, nullptr);

    wchar_t path[8];
    // With an 8-character buffer the path is cut to 7 characters plus a terminator, giving
    // "C:\Setu". The return value is the full buffer size and the error is
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 8), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::wstring(path), L"C:\\Setu");

    root.settings().uiLanguage = 0x0407;
    wchar_t name[8];
    // The UI language is taken from the settings. The abbreviated name has 3 letters, so the
    // return value, which counts the terminator, is 4.
    EXPECT_EQ(GetLocaleInfoW(MAKELCID(GetUserDefaultUILanguage(), 0), LOCALE_SABBREVLANGNAME, name, 8), 4);
    EXPECT_EQ(std::wstring(name), L"DEU");
    // An LCID built from a primary language alone still resolves to a name.
    EXPECT_EQ(GetLocaleInfoW(MAKELCID(PRIMARYLANGID(0x0409), 0), LOCALE_SABBREVLANGNAME, name, 8), 4);
    EXPECT_EQ(std::wstring(name), L"ENU");
}

// The version comes from a text marker found anywhere in the file, here after a binary header with
// embedded NULs, so the search cannot stop at the first zero byte.
TEST(SetupSystemInfo, FileVersionFromMarker) {
    TestRoot root;
    // Giving std::string an explicit length of 10 keeps the NULs in the prefix. The marker literal
    // is appended as a C string, so its own trailing \0 is not included.
    root.write("drives/C/Windows/System32/msiexec.exe", std::string("\x7f" "ELF\0junk\0", 10) + "VS_VERSION_INFO=3.1.4000.2\0");
    root.write("drives/C/plain.exe", "no version here");
    DWORD handle = 0;
    // handle is an output here and is passed back to GetFileVersionInfoW together with the size.
    DWORD size = GetFileVersionInfoSizeW(L"C:\\Windows\\System32\\msiexec.exe", &handle);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(L"C:\\Windows\\System32\\msiexec.exe", handle, size, block.data()));
    void* fixed = nullptr;
    UINT length = 0;
    // The query "\" selects the fixed information block. Its signature must be the constant that
    // every VS_FIXEDFILEINFO carries.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &fixed, &length));
    auto* info = static_cast<VS_FIXEDFILEINFO*>(fixed);
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    // Version 3.1.4000.2 packs into two 32-bit halves: (major << 16) | minor = (3 << 16) | 1, and
    // (build << 16) | revision = (4000 << 16) | 2.
    EXPECT_EQ(info->dwFileVersionMS, (3u << 16) | 1u);
    EXPECT_EQ(info->dwFileVersionLS, (4000u << 16) | 2u);
    // Only the fixed block is provided, so string-table queries fail.
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo", &fixed, &length));
    // A file with no marker and a file that does not exist both give size 0.
    EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\plain.exe", &handle), 0u);
    EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\missing.exe", &handle), 0u);
}

// The lambda tries to enable the shutdown privilege and returns GetLastError.
// AdjustTokenPrivileges returns TRUE even when the privilege was not granted and signals that case
// only through ERROR_NOT_ALL_ASSIGNED.
TEST(SetupRestart, PrivilegeAndRecordedRequest) {
    TestRoot root;
    auto enable = [] {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
        TOKEN_PRIVILEGES p{};
        p.PrivilegeCount = 1;
        EXPECT_TRUE(LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &p.Privileges[0].Luid));
        p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr));
        DWORD error = GetLastError();
        AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);  // leave it off for the next case
        CloseHandle(token);
        return error;
    };
    // The settings decide whether the process may hold the shutdown privilege at all.
    root.settings().shutdownPrivilege = false;
    EXPECT_EQ(enable(), ERROR_NOT_ALL_ASSIGNED);
    // Without the privilege the restart is refused with ERROR_PRIVILEGE_NOT_HELD, and no request
    // is recorded.
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_TRUE(RecordedRestarts().empty());

    root.settings().shutdownPrivilege = true;
    EXPECT_EQ(enable(), ERROR_SUCCESS);
    // Enabled for the request itself:
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token);
    // This LUID is a literal rather than one from LookupPrivilegeValueW. It is enabled only around
    // the ExitWindowsEx call, and every privilege is dropped again afterwards.
    TOKEN_PRIVILEGES p{1, {{{19, 0}, SE_PRIVILEGE_ENABLED}}};
    AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);
    CloseHandle(token);
    ASSERT_EQ(RecordedRestarts().size(), 1u);
    // Each request is recorded as text with its flags and reason in hex. EWX_REBOOT gives 0x2.
    EXPECT_EQ(RecordedRestarts()[0], "flags=0x2 reason=0x0");
    EXPECT_TRUE(root.settings().rebootCommand.empty());
}

// WritePackage stores the manifest and the listed files in one archive. ReadContents returns the
// manifest and the file list without their data, and ForEachFile streams each entry's bytes.
TEST(SetupPackage, RoundTripAndRejectedArchives) {
    TestRoot root;
    package::Manifest m;
    m.productName = "Tovrin Config";
    m.installDir = "[TARGETDIR]Korvex\\Tovrin\\";
    m.registry.push_back({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin", "InstallDir", "[INSTALLDIR]"});
    m.shortcuts.emplace_back("Tovrin Config", "Tovrin Config.exe");
    auto a = root.write("src/a.exe", "#!/bin/sh\n");
    // The source is owner_all (0700), yet the mode read back below is 0755.
    fs::permissions(a, fs::perms::owner_all);
    auto b = root.write("src/b.txt", std::string(100000, 'b'));
    std::string error;
    // Files are given as pairs of archive path and source path. The archive paths use forward
    // slashes and come back in the order given.
    ASSERT_TRUE(package::WritePackage(root.dir / "p.msi", m, {{"Tovrin Config.exe", a}, {"sub/dir/b.txt", b}}, &error))
        << error;
    package::ReadError readError;
    auto contents = package::ReadContents(root.dir / "p.msi", &readError);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->manifest.productName, "Tovrin Config");
    EXPECT_EQ(contents->manifest.installDir, "[TARGETDIR]Korvex\\Tovrin\\");
    ASSERT_EQ(contents->manifest.registry.size(), 1u);
    EXPECT_EQ(contents->manifest.registry[0].key, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin");
    ASSERT_EQ(contents->files.size(), 2u);
    EXPECT_EQ(contents->files[0].path, "Tovrin Config.exe");
    EXPECT_EQ(contents->files[0].mode, 0755u);
    EXPECT_EQ(contents->files[1].path, "sub/dir/b.txt");
    // At 100000 bytes, b.txt is larger than the 4096-byte buffer, so the reader loop below has to
    // run many times.
    EXPECT_EQ(contents->files[1].size, 100000u);
    std::string data;
    // The callback returns true to go on to the next entry and false to stop, so it stops once
    // b.txt is read. The Reader returns the number of bytes read, and the loop ends at 0 or below.
    ASSERT_TRUE(package::ForEachFile(root.dir / "p.msi", [&](const package::FileEntry& f, const package::Reader& r) {
        if (f.path != "sub/dir/b.txt") return true;
        char buf[4096];
        long n;
        while ((n = r(buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
        return false;
    }));
    EXPECT_EQ(data, std::string(100000, 'b'));

    // Broken ones.
    EXPECT_FALSE(package::ReadContents(root.dir / "missing.msi", &readError));
    // A file that cannot be opened and a file that is not an archive give different ReadError
    // values.
    EXPECT_EQ(readError, package::ReadError::CannotOpen);
    root.write("garbage.msi", "this is not an archive at all");
    EXPECT_FALSE(package::ReadContents(root.dir / "garbage.msi", &readError));
    EXPECT_EQ(readError, package::ReadError::Invalid);
    // An entry climbing out of the installation directory.
    {
        // The archive is built with libarchive directly so that it can hold a valid manifest next
        // to an entry whose path uses ".." to leave files/.
        archive* w = archive_write_new();
        archive_write_set_format_pax_restricted(w);
        archive_write_open_filename(w, (root.dir / "evil.msi").c_str());
        for (const char* name : {"package.ini", "files/../../etc/passwd"}) {
            // The manifest is a real one, so only the entry path can make this package fail.
            std::string body = std::string(name) == "package.ini" ? package::SerializeManifest(m) : "x";
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, name);
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
            archive_write_header(w, e);
            archive_write_data(w, body.data(), body.size());
            archive_entry_free(e);
        }
        archive_write_close(w);
        archive_write_free(w);
    }
    std::string why;
    // The third argument receives a reason text, which calls the entry unsafe.
    EXPECT_FALSE(package::ReadContents(root.dir / "evil.msi", &readError, &why));
    EXPECT_EQ(readError, package::ReadError::Invalid);
    EXPECT_NE(why.find("unsafe"), std::string::npos);
    // A manifest whose Format line names another format is rejected even though the other fields
    // are present.
    EXPECT_FALSE(package::ParseManifest("[Package]\nFormat=Other 2\nProductName=x\nInstallDir=y\n"));
}

// Without a drive table, on a machine with many mounts: the mount table's
// escapes (\040 a blank, \011 a tab, \134 a backslash) give the real paths,
// C: is the mount holding the root, the others follow as D:, E:, ... in the
// order of their mount points, and the letters stop before Z: (the host's "/").
// The test runs in a child with a mount namespace of its own, in which a
// crafted table lies over /proc/self/mounts.
TEST(SetupDrives, WithoutTableManyMountsGetLettersInOrderUpToY) {
    TestRoot root;
    // /proc and the tmpfs /run get no letter, as their absence from the expected output shows. The
    // escaped names check that \040, \011 and \134 are decoded.
    std::string table =
        "/dev/vda / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/vdc /tmp ext4 rw 0 0\n"
        "/dev/vdd /media/usb\\040stick vfat rw 0 0\n"
        "/dev/vde /media/tab\\011and\\134back ext4 rw 0 0\n";
    // That makes 30 extra mounts, more than the letters left after C: to F:.
    for (int i = 29; i >= 0; --i) {  // listed backwards: the letters follow the names
        char name[16];
        std::snprintf(name, sizeof name, "/mnt/m%02d", i);
        table += std::string("/dev/vdx ") + name + " ext4 rw 0 0\n";
    }
    const fs::path crafted = root.write("mounts", table);
    const fs::path out = root.dir / "drives.out";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The private mount namespace keeps the bind mount below from reaching the host, and
        // making / recursively private stops propagation back out. Exit code 77 tells the parent
        // that this setup lacked the privileges it needs.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        // /proc/self/mounts resolves to the process's own entry, so the crafted table is bound
        // over /proc/<pid>/mounts for this child.
        const std::string target = "/proc/" + std::to_string(::getpid()) + "/mounts";
        if (::mount(crafted.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
        // The child writes each letter and mount point to a file, because its own gtest results
        // would not reach the parent.
        std::ofstream o(out);
        for (const auto& d : Drives())
            o << static_cast<char>(d.letter) << " " << d.mountPoint.string() << "\n";
        o.close();
        ::_exit(o ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Only 77, the child's setup failure, turns into a skip. Any other nonzero status fails the
    // test.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here (needs root)";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // /tmp holds the test root, so it is C:. Then come /, /media/tab... and /media/usb stick,
    // sorted by mount point (t sorts before u) and with their escapes decoded.
    std::string expected = "C /tmp\nD /\nE /media/tab\tand\\back\nF /media/usb stick\n";
    // Only G: to Y: remain, 19 letters, so m00 to m18 get letters and m19 to m29 get none.
    for (int i = 0; i <= 18; ++i) {  // G: .. Y:
        char line[32];
        std::snprintf(line, sizeof line, "%c /mnt/m%02d\n", 'G' + i, i);
        expected += line;
    }
    EXPECT_EQ(root.read("drives.out"), expected);
}
