// The Windows Installer stand-in: messages, installation, rollback, failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>

#include "Drives.h"
#include "InstallManifest.h"
#include "MessagePump.h"
#include "NamedMutex.h"
#include "Package.h"
#include "Registry.h"
#include "TestRoot.h"
#include "WindowsInstaller.h"

using namespace win;
using setup_test::TestRoot;
namespace fs = std::filesystem;

namespace {

// One call to Handler: kind is the top byte of the type, flags are the lower 24 bits, and text is
// a copy, or empty for null.
struct Message {
    UINT kind;
    UINT flags;
    std::wstring text;
};

// The handler's script: record everything, answer from a function.
struct Recorder {
    // Every message in the order it arrived; the current one is already appended when answer runs.
    std::vector<Message> messages;
    // Decides the reply when set; it also receives the recorder, so a reply may depend on earlier
    // messages.
    std::function<int(const Message&, const Recorder&)> answer;
    int count(UINT kind) const {
        return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const Message& m) { return m.kind == kind; }));
    }
};

// The external UI callback; context is the Recorder given to MsiSetExternalUIW. The message is
// recorded first, so an answer sees it as the last one.
int Handler(void* context, UINT type, LPCWSTR text) {
    auto* r = static_cast<Recorder*>(context);
    r->messages.push_back({type & 0xFF000000u, type & 0x00FFFFFFu, text ? text : L""});
    if (r->answer) return r->answer(r->messages.back(), *r);
    // Without a script, every message is accepted.
    return (type & 0xFF000000u) == INSTALLMESSAGE_INFO ? 1 : IDOK;
}

// The message filter the tests register; FilterRebootResultAndSlowDownWithPump clears
// INSTALLLOGMODE_PROGRESS from it.
constexpr DWORD kSetupFilter = 0x3FDF;

// Sums "1: 2 2: n" reports after the last reset; returns the reset's total too.
std::pair<long long, long long> ProgressAfterLastReset(const std::vector<Message>& ms) {
    // total stays -1 when no reset is found. Example: a reset to 300 followed by reports of 100
    // and 200 gives {300, 300}, and a later reset starts the sum again.
    long long total = -1, sum = 0;
    for (const auto& m : ms) {
        if (m.kind != INSTALLMESSAGE_PROGRESS) continue;
        long long f1, f2, f3, f4;
        // Progress texts with fewer than four numbers are skipped.
        if (std::swscanf(m.text.c_str(), L"1: %lld 2: %lld 3: %lld 4: %lld", &f1, &f2, &f3, &f4) != 4) continue;
        // A reset replaces the total and restarts the sum; type-2 reports add their ticks.
        if (f1 == 0) total = f2, sum = 0;
        if (f1 == 2) sum += f2;
    }
    return {total, sum};
}

// Each test gets a fresh TestRoot with drive C (5 MiB free) and drive D (2 GiB free), three source
// files, and a package under C:\Setup built from the manifest. Handler records every message into
// recorder until TearDown unregisters it. The default installation goes to D:, so files land below
// drives/D.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("drives.conf", "C fixed free=5M\nD fixed free=2G\n");
        auto exe = root.write("src/tool", "#!/bin/sh\necho tool\n");
        // Executable for its owner, so the installed copy can be checked for owner_exec.
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        // 200 KiB, so the progress total must exceed 200 * 1024 ticks.
        root.write("src/big.dat", std::string(200 * 1024, 'z'));
        root.write("src/lang/strings.txt", "hello");
        manifest.productName = "Tovrin Config";
        manifest.productVersion = "1.0.0";
        manifest.manufacturer = "Korvex";
        manifest.productCode = "{11111111-2222-3333-4444-555555555555}";
        manifest.installDir = "[TARGETDIR]Korvex\\Tovrin\\";
        // The second value takes the LANG property; the cancel test sees it change from DEU to
        // ENU.
        manifest.registry = {{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin", "InstallDir", "[INSTALLDIR]"},
                             {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin", "Language", "[LANG]"}};
        manifest.shortcuts = {{"Tovrin Config", "Tovrin Config.exe"}};
        Build();
        MsiSetExternalUIW(&Handler, kSetupFilter, &recorder);
    }
    void TearDown() override { MsiSetExternalUIW(nullptr, 0, nullptr); }
    // Called again after a manifest change, rewriting the package in place.
    void Build() {
        fs::create_directories(root.dir / "drives/C/Setup");
        ASSERT_TRUE(package::WritePackage(root.dir / "drives/C/Setup/Tovrin.msi", manifest,
                                          {{"Tovrin Config.exe", root.dir / "src/tool"},
                                           {"big.dat", root.dir / "src/big.dat"},
                                           {"lang/strings.txt", root.dir / "src/lang/strings.txt"}}));
    }
    UINT Install(const wchar_t* properties = L"TARGETDIR=\"D:\\\" LANG=ENU") {
        return MsiInstallProductW(L"C:\\Setup\\Tovrin.msi", properties);
    }
    // The host path of a file in the default installation directory.
    fs::path Installed(const std::string& name) { return root.dir / "drives/D/Korvex/Tovrin" / name; }

    TestRoot root;
    package::Manifest manifest;
    Recorder recorder;
};

}  // namespace

// One full installation checks what lands on disk and in the registry, and that every message has
// the format Setup's handler parses; a second installation follows.
TEST_F(InstallerTest, InstallsFilesRegistryAndReportsInSetupsFormats) {
    ASSERT_EQ(Install(), 0u);
    EXPECT_EQ(root.read("drives/D/Korvex/Tovrin/Tovrin Config.exe"), "#!/bin/sh\necho tool\n");
    EXPECT_EQ(fs::status(Installed("Tovrin Config.exe")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::file_size(Installed("big.dat")), 200u * 1024);
    EXPECT_EQ(root.read("drives/D/Korvex/Tovrin/lang/strings.txt"), "hello");
    // [INSTALLDIR] resolves with its trailing backslash.
    EXPECT_EQ(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"InstallDir"), L"D:\\Korvex\\Tovrin\\");
    EXPECT_EQ(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"Language"), L"ENU");
    // The shortcut becomes a desktop file whose Exec quotes the installed program's host path.
    EXPECT_NE(root.read("startmenu/Korvex/Tovrin Config.desktop").find("Exec=\"" + Installed("Tovrin Config.exe").string() + "\""),
              std::string::npos);

    const auto& ms = recorder.messages;
    ASSERT_GE(ms.size(), 10u);
    EXPECT_EQ(ms.front().kind, INSTALLMESSAGE_INITIALIZE);
    EXPECT_EQ(ms.back().kind, INSTALLMESSAGE_TERMINATE);
    // An action start holds a time, the action's name, a period and the description.
    const std::wregex actionStart(L"Action \\d\\d:\\d\\d:\\d\\d: \\w+\\. .*");
    const std::wregex progress(L"1: [0-3] 2: -?\\d+ 3: \\d+ 4: \\d+");
    const std::wregex common(L"1: [0-2] 2: .+");
    // File data separates its parts with a comma and two spaces.
    const std::wregex fileData(L"File: [^,]+,  Directory: D:\\\\Korvex\\\\Tovrin\\\\(lang\\\\)?,  Size: \\d+");
    std::vector<std::wstring> files, actions;
    for (const auto& m : ms) {
        if (m.kind == INSTALLMESSAGE_ACTIONSTART) {
            EXPECT_TRUE(std::regex_match(m.text, actionStart)) << ToUtf8(m.text);
            // "Action hh:mm:ss: " is 17 characters, so this takes out the name up to the first
            // period.
            actions.push_back(m.text.substr(17, m.text.find(L'.') - 17));
        }
        if (m.kind == INSTALLMESSAGE_PROGRESS) {
            EXPECT_TRUE(std::regex_match(m.text, progress)) << ToUtf8(m.text);
        }
        if (m.kind == INSTALLMESSAGE_COMMONDATA) {
            EXPECT_TRUE(std::regex_match(m.text, common)) << ToUtf8(m.text);
        }
        // Only file lines are format-checked; rfind from position 0 tests for the prefix.
        if (m.kind == INSTALLMESSAGE_ACTIONDATA && m.text.rfind(L"File:", 0) == 0) {
            EXPECT_TRUE(std::regex_match(m.text, fileData)) << ToUtf8(m.text);
            // "File: " is 6 characters, and the name runs to the first comma.
            files.push_back(m.text.substr(6, m.text.find(L',') - 6));
        }
    }
    // The files come in manifest order, and the one in lang appears by its bare name.
    EXPECT_EQ(files, (std::vector<std::wstring>{L"Tovrin Config.exe", L"big.dat", L"strings.txt"}));
    // Every action in order, from the INSTALL top action to InstallFinalize.
    EXPECT_EQ(actions, (std::vector<std::wstring>{L"INSTALL", L"CostInitialize", L"FileCost", L"CostFinalize",
                                                  L"InstallValidate", L"InstallInitialize", L"ProcessComponents",
                                                  L"InstallFiles", L"WriteRegistryValues", L"CreateShortcuts",
                                                  L"RegisterProduct", L"PublishFeatures", L"PublishProduct",
                                                  L"InstallFinalize"}));
    // The language first, the cancel button shown; reports add up to the reset's total.
    EXPECT_EQ(ms[1].text, L"1: 0 2: 1033 3: 1252");
    EXPECT_NE(std::find_if(ms.begin(), ms.end(), [](const Message& m) { return m.text == L"1: 2 2: 1"; }), ms.end());
    auto [total, sum] = ProgressAfterLastReset(ms);
    // All ticks reported after the last reset add up to exactly its total.
    EXPECT_GT(total, 200 * 1024);
    EXPECT_EQ(sum, total);
    // Action data for registry, shortcut and feature in their forms.
    auto has = [&](const std::wstring& text) {
        // Only action data counts, and the whole text must match.
        return std::any_of(ms.begin(), ms.end(), [&](const Message& m) { return m.kind == INSTALLMESSAGE_ACTIONDATA && m.text == text; });
    };
    EXPECT_TRUE(has(L"Key: \\SOFTWARE\\Korvex\\Tovrin, Name: InstallDir, Value: D:\\Korvex\\Tovrin\\"));
    EXPECT_TRUE(has(L"Shortcut: Tovrin Config"));
    EXPECT_TRUE(has(L"Feature: Complete"));
    // A successful run shows no error box.
    EXPECT_EQ(recorder.count(INSTALLMESSAGE_ERROR), 0);

    // Installing again over it works (files replaced in place).
    recorder.messages.clear();
    // A second installation over the files already there also succeeds.
    EXPECT_EQ(Install(), 0u);
}

// Where the user cancels: during the file copy, before anything is replaced, or
// late, when the files are replaced and the registry values written.
struct CancelPoint {
    const char* name;
    // The message and the number of progress reports so far, this one included.
    std::function<bool(const Message&, int reports)> cancelAt;
    bool late;  // the files are replaced and the values written when it comes
};
void PrintTo(const CancelPoint& p, std::ostream* os) { *os << p.name; }

// Runs on InstallerTest's fixture with a CancelPoint parameter.
class InstallerCancel : public InstallerTest, public ::testing::WithParamInterface<CancelPoint> {};

TEST_P(InstallerCancel, RollsBackCountingDownAndLeavesNothing) {
    // A file and a value that existed before the installation come back as they were.
    root.write("drives/D/Korvex/Tovrin/big.dat", "old content");
    registry::SetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"Language", L"DEU");
    int reports = 0;
    // Each type-2 report is counted before cancelAt is asked, so the count includes the current
    // message; until the point is reached, every message is accepted.
    recorder.answer = [&](const Message& m, const Recorder&) {
        if (m.kind == INSTALLMESSAGE_PROGRESS && m.text.rfind(L"1: 2 ", 0) == 0) ++reports;
        if (!GetParam().cancelAt(m, reports)) return IDOK;
        // At the cancel point, an early point must find big.dat and Language untouched, and a late
        // one must find both already changed.
        EXPECT_EQ(root.read("drives/D/Korvex/Tovrin/big.dat") != "old content", GetParam().late);
        EXPECT_EQ(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"Language") == L"ENU", GetParam().late);
        return IDCANCEL;
    };
    // Cancelling ends the run with ERROR_INSTALL_USEREXIT; the checks that follow confirm the
    // rollback restored the earlier state.
    EXPECT_EQ(Install(), ERROR_INSTALL_USEREXIT);
    EXPECT_EQ(root.read("drives/D/Korvex/Tovrin/big.dat"), "old content");
    EXPECT_FALSE(fs::exists(Installed("Tovrin Config.exe")));
    EXPECT_FALSE(fs::exists(Installed("lang")));
    EXPECT_EQ(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"Language"), L"DEU");
    EXPECT_FALSE(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"InstallDir"));
    EXPECT_FALSE(fs::exists(root.dir / "startmenu/Korvex/Tovrin Config.desktop"));
    // No entry below drives/D may keep a name starting with ".~".
    for (const auto& e : fs::recursive_directory_iterator(root.dir / "drives/D"))
        EXPECT_EQ(e.path().filename().string().rfind(".~", 0), std::string::npos) << e.path();

    const auto& ms = recorder.messages;
    // The rollback's action start separates the ticks counted forward from those counted back.
    auto rollback = std::find_if(ms.begin(), ms.end(), [](const Message& m) {
        return m.kind == INSTALLMESSAGE_ACTIONSTART && m.text.find(L": Rollback. Rolling back action:") != std::wstring::npos;
    });
    ASSERT_NE(rollback, ms.end());
    // "1: 2 2: " is 8 characters, so wcstoll at offset 8 reads field 2 and stops at the space
    // after it; done is the sum of the ticks reported before the cancel.
    long long done = 0;
    for (auto it = ms.begin(); it != rollback; ++it)
        if (it->kind == INSTALLMESSAGE_PROGRESS && it->text.rfind(L"1: 2 ", 0) == 0) done += std::wcstoll(it->text.c_str() + 8, nullptr, 10);
    // The first progress message after the rollback starts must be a backward reset (field 3 = 1)
    // to exactly those ticks.
    auto reset = std::find_if(rollback, ms.end(), [](const Message& m) { return m.kind == INSTALLMESSAGE_PROGRESS; });
    ASSERT_NE(reset, ms.end());
    EXPECT_EQ(reset->text, L"1: 0 2: " + std::to_wstring(done) + L" 3: 1 4: 0");
    // ProgressAfterLastReset finds that same reset.
    auto [total, sum] = ProgressAfterLastReset(ms);
    EXPECT_EQ(total, done);
    EXPECT_EQ(sum, done);  // counts all the way back down
    EXPECT_EQ(ms.back().kind, INSTALLMESSAGE_TERMINATE);
    // A cancel is not reported as a fatal exit.
    EXPECT_EQ(recorder.count(INSTALLMESSAGE_FATALEXIT), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Points, InstallerCancel,
    ::testing::Values(
        CancelPoint{"DuringFileCopy",
                    [](const Message& m, int reports) {
                        // Cancels at the third report, while the files are being copied.
                        return m.kind == INSTALLMESSAGE_PROGRESS && m.text.rfind(L"1: 2 ", 0) == 0 && reports == 3;
                    },
                    false},
        CancelPoint{"AtTheShortcut",
                    [](const Message& m, int) { return m.kind == INSTALLMESSAGE_ACTIONDATA && m.text == L"Shortcut: Tovrin Config"; },
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory where big.dat must be written raises error 1310, answered Abort, then Retry, then
// Ignore across three runs.
TEST_F(InstallerTest, WriteErrorAnswers) {
    // A directory where a file must go.
    fs::create_directories(Installed("big.dat"));
    recorder.answer = [](const Message& m, const Recorder&) { return m.kind == INSTALLMESSAGE_ERROR ? IDABORT : IDOK; };
    EXPECT_EQ(Install(), ERROR_INSTALL_FAILURE);
    // Abort gives exactly one error box with Abort/Retry/Ignore and the error icon, then one fatal
    // exit and a full rollback.
    ASSERT_EQ(recorder.count(INSTALLMESSAGE_ERROR), 1);
    auto error = *std::find_if(recorder.messages.begin(), recorder.messages.end(), [](const Message& m) { return m.kind == INSTALLMESSAGE_ERROR; });
    EXPECT_EQ(error.text, L"Error 1310. Error writing to file: D:\\Korvex\\Tovrin\\big.dat. Verify that you have access "
                          L"to that directory. (Is a directory)");
    EXPECT_EQ(error.flags, MB_ABORTRETRYIGNORE | MB_ICONERROR);
    EXPECT_EQ(recorder.count(INSTALLMESSAGE_FATALEXIT), 1);
    EXPECT_FALSE(fs::exists(Installed("Tovrin Config.exe")));
    // Not even the registry key above the product's is left.
    EXPECT_FALSE(registry::KeyExists(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex"));

    // Retry after the obstacle is gone: installed.
    recorder.messages.clear();
    // The Retry answer removes the obstacle before it replies, so the retried write succeeds.
    recorder.answer = [&](const Message& m, const Recorder&) {
        if (m.kind != INSTALLMESSAGE_ERROR) return IDOK;
        fs::remove(Installed("big.dat"));
        return IDRETRY;
    };
    EXPECT_EQ(Install(), 0u);
    EXPECT_EQ(fs::file_size(Installed("big.dat")), 200u * 1024);
    auto [total, sum] = ProgressAfterLastReset(recorder.messages);
    // The ticks still add up to exactly the total after the retried file.
    EXPECT_EQ(sum, total);

    // Ignore: the rest is installed, the bar still ends at 100 %.
    fs::remove(Installed("big.dat"));
    // Ignore leaves the directory in place, the rest installs and the run succeeds, with the sum
    // still reaching the total although big.dat was skipped.
    fs::create_directories(Installed("big.dat"));
    recorder.messages.clear();
    recorder.answer = [](const Message& m, const Recorder&) { return m.kind == INSTALLMESSAGE_ERROR ? IDIGNORE : IDOK; };
    EXPECT_EQ(Install(), 0u);
    EXPECT_TRUE(fs::is_directory(Installed("big.dat")));
    // New names, since total and sum are already bound in this scope.
    auto [total2, sum2] = ProgressAfterLastReset(recorder.messages);
    EXPECT_EQ(sum2, total2);
}

// With LANG=1031 the engine speaks German: its language in the common data,
// its action texts, its error boxes, and the system's reason after the
// standard text, so that a write error is not blamed on access rights alone.
TEST_F(InstallerTest, EngineTextsFollowThePackageLanguage) {
    // The same obstacle as in WriteErrorAnswers, this time under LANG=1031.
    fs::create_directories(Installed("big.dat"));
    recorder.answer = [](const Message& m, const Recorder&) {
        // Only an Abort/Retry/Ignore box is aborted, recognised by the button bits in the low four
        // flag bits; any other box is accepted.
        return m.kind == INSTALLMESSAGE_ERROR && (m.flags & 0xF) == MB_ABORTRETRYIGNORE ? IDABORT : IDOK;
    };
    EXPECT_EQ(Install(L"TARGETDIR=\"D:\\\" LANG=1031"), ERROR_INSTALL_FAILURE);
    std::vector<std::wstring> boxes, actions;
    for (const auto& m : recorder.messages) {
        if (m.kind == INSTALLMESSAGE_ERROR || m.kind == INSTALLMESSAGE_FATALEXIT) boxes.push_back(m.text);
        // The description after the first ". ".
        if (m.kind == INSTALLMESSAGE_ACTIONSTART) actions.push_back(m.text.substr(m.text.find(L". ") + 2));
    }
    // The common-data language message carries 1031 instead of 1033.
    EXPECT_EQ(recorder.messages[1].text, L"1: 0 2: 1031 3: 1252");
    // The write error with the system's reason in German, then the fatal exit's text.
    EXPECT_EQ(boxes, (std::vector<std::wstring>{
                         L"Fehler 1310. Fehler beim Schreiben in Datei: D:\\Korvex\\Tovrin\\big.dat. Stellen Sie "
                         L"sicher, dass Sie auf dieses Verzeichnis zugreifen können. (Ist ein Verzeichnis)",
                         L"Die Installation wurde aufgrund eines Fehlers vorzeitig beendet."}));
    for (const wchar_t* text : {L"Speicherplatzbedarf wird berechnet", L"Installation wird überprüft",
                                L"Neue Dateien werden kopiert", L"Aktion wird rückgängig gemacht:"})
        EXPECT_NE(std::find(actions.begin(), actions.end(), text), actions.end()) << ToUtf8(text);

    // Before anything is written, and in English for English.
    const struct {
        const wchar_t* properties;
        std::wstring box;
    } cases[] = {
        {L"TARGETDIR=\"Q:\\\" LANG=1031", L"Fehler 1327. Ungültiges Laufwerk: Q:\\"},
        {L"TARGETDIR=\"Q:\\\" LANG=1033", L"Error 1327. Invalid Drive: Q:\\"},
        {L"TARGETDIR=\"D:\\\" LANG=1031 INSTALLDIR=\"Z:\\tmp\\\"",
         L"Dieses Installationspaket konnte nicht geöffnet werden. Wenden Sie sich an den Hersteller der "
         L"Anwendung, um sicherzustellen, dass es sich um ein gültiges Windows Installer-Paket handelt."},
    };
    recorder.answer = [](const Message& m, const Recorder&) { return m.kind == INSTALLMESSAGE_ERROR ? IDCANCEL : IDOK; };
    // Each case stops at its first error box: an invalid drive in German and in English, and an
    // INSTALLDIR on another drive, which is refused with the package-open text.
    for (const auto& c : cases) {
        recorder.messages.clear();
        Install(c.properties);
        auto box = std::find_if(recorder.messages.begin(), recorder.messages.end(),
                                [](const Message& m) { return m.kind == INSTALLMESSAGE_ERROR; });
        ASSERT_NE(box, recorder.messages.end()) << ToUtf8(c.properties);
        EXPECT_EQ(box->text, c.box);
    }
}

// Each bad package or command line gives its own result with exactly one error box, ends with
// Terminate, and never reaches progress.
TEST_F(InstallerTest, PackagesThatCannotBeInstalled) {
    struct Case {
        const wchar_t* package;
        const wchar_t* properties;
        UINT result;
    } cases[] = {
        {L"C:\\Setup\\Missing.msi", L"TARGETDIR=\"D:\\\"", ERROR_INSTALL_PACKAGE_OPEN_FAILED},
        {L"C:\\Setup\\Garbage.msi", L"TARGETDIR=\"D:\\\"", ERROR_INSTALL_PACKAGE_INVALID},
        {L"C:\\Setup\\Tovrin.msi", L"TARGETDIR=\"D:\\", ERROR_INVALID_COMMAND_LINE},
        {L"C:\\Setup\\Tovrin.msi", L"=x", ERROR_INVALID_COMMAND_LINE},
    };
    // Garbage.msi exists but is not a package.
    root.write("drives/C/Setup/Garbage.msi", "MZ not a package");
    for (const auto& c : cases) {
        recorder.messages.clear();
        EXPECT_EQ(MsiInstallProductW(c.package, c.properties), c.result) << ToUtf8(c.package);
        ASSERT_EQ(recorder.count(INSTALLMESSAGE_ERROR), 1);
        EXPECT_EQ(recorder.messages.back().kind, INSTALLMESSAGE_TERMINATE);
        EXPECT_EQ(recorder.count(INSTALLMESSAGE_PROGRESS), 0);
    }
    // Another installation running.
    HANDLE busy = CreateMutexW(nullptr, FALSE, L"_MSIExecute");
    EXPECT_EQ(Install(), ERROR_INSTALL_ALREADY_RUNNING);
    CloseHandle(busy);
    // A target drive that does not exist, cancelled.
    recorder.answer = [](const Message& m, const Recorder&) { return m.kind == INSTALLMESSAGE_ERROR ? IDCANCEL : IDOK; };
    recorder.messages.clear();
    EXPECT_EQ(Install(L"TARGETDIR=\"Q:\\\""), ERROR_INSTALL_FAILURE);
    // The invalid-drive box is the third message from the end.
    EXPECT_EQ(recorder.messages[recorder.messages.size() - 3].text, L"Error 1327. Invalid Drive: Q:\\");
    // Not enough space on C: (5 MiB) for a 6 MiB file.
    root.write("src/huge.dat", std::string(6 << 20, 'h'));
    ASSERT_TRUE(package::WritePackage(root.dir / "drives/C/Setup/Huge.msi", manifest, {{"huge.dat", root.dir / "src/huge.dat"}}));
    recorder.messages.clear();
    recorder.answer = [](const Message& m, const Recorder&) { return m.kind == INSTALLMESSAGE_OUTOFDISKSPACE ? IDCANCEL : IDOK; };
    EXPECT_EQ(MsiInstallProductW(L"C:\\Setup\\Huge.msi", L"TARGETDIR=\"C:\\\""), ERROR_INSTALL_FAILURE);
    // Exactly one out-of-disk-space box, and nothing is created on C.
    EXPECT_EQ(recorder.count(INSTALLMESSAGE_OUTOFDISKSPACE), 1);
    EXPECT_FALSE(fs::exists(root.dir / "drives/C/Korvex"));
}

TEST_F(InstallerTest, FilterRebootResultAndSlowDownWithPump) {
    // A package that asks for a reboot makes a successful run return
    // ERROR_SUCCESS_REBOOT_REQUIRED.
    manifest.reboot = "Required";
    Build();
    // Progress is filtered out of the handler's messages, but action data still arrives.
    MsiSetExternalUIW(&Handler, kSetupFilter & ~INSTALLLOGMODE_PROGRESS, &recorder);
    int idles = 0, pumps = 0;
    DWORD idleMs = 0;
    // The first callback counts pumps; the second counts idle waits and adds up their
    // milliseconds.
    SetMessagePump({[&](bool) { ++pumps; }, [&](DWORD ms, bool) { ++idles, idleMs += ms; }});
    // A 40 ms delay per file: three files give three idle waits, 120 ms in all.
    root.settings().msiFileDelayMs = 40;
    EXPECT_EQ(Install(), ERROR_SUCCESS_REBOOT_REQUIRED);
    // Cleared before the checks, so no later code calls lambdas that refer to this test's locals.
    SetMessagePump({});
    EXPECT_EQ(recorder.count(INSTALLMESSAGE_PROGRESS), 0);
    EXPECT_GT(recorder.count(INSTALLMESSAGE_ACTIONDATA), 0);
    EXPECT_EQ(idles, 3);  // once per file
    EXPECT_EQ(idleMs, 120u);
    EXPECT_GT(pumps, 0);
    // The log still records the progress reset that the filter kept from the handler.
    EXPECT_NE(root.read("msi.log").find("PROGRESS 0x0 \"1: 0 2: "), std::string::npos);
}

// Names from the package stay single path components: a manifest that would
// put a shortcut outside its folder is an invalid package, and nothing is written.
TEST_F(InstallerTest, PackageNamesCannotLeaveTheirPlaces) {
    // Each case breaks one name: a manufacturer or shortcut with .. or a separator, a program path
    // that climbs out, or an icon path after '|' that lies outside.
    const struct {
        const char* name;
        std::string manufacturer, shortcut, file;
    } cases[] = {
        {"manufacturer climbs", "../../../escaped", "Tovrin Config", "Tovrin Config.exe"},
        {"manufacturer is ..", "..", "Tovrin Config", "Tovrin Config.exe"},
        {"shortcut climbs", "Korvex", "../../../escaped", "Tovrin Config.exe"},
        {"shortcut has a separator", "Korvex", "sub\\escaped", "Tovrin Config.exe"},
        {"program outside", "Korvex", "Tovrin Config", "..\\..\\..\\bin\\sh"},
        {"icon outside", "Korvex", "Tovrin Config", "Tovrin Config.exe|/etc/passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manifest.manufacturer = c.manufacturer;
        manifest.shortcuts = {{c.shortcut, c.file}};
        // Rebuilt for each case; both changed fields are set every time, so no case inherits the
        // previous one's values.
        Build();
        recorder.messages.clear();
        // Refused as an invalid package, with nothing written in any of the places checked below,
        // including the test root's parent.
        EXPECT_EQ(Install(), ERROR_INSTALL_PACKAGE_INVALID);
        EXPECT_FALSE(fs::exists(root.dir / "drives/D/Korvex"));
        EXPECT_FALSE(fs::exists(root.dir / "escaped.desktop"));
        EXPECT_FALSE(fs::exists(root.dir.parent_path() / "escaped.desktop"));
        EXPECT_FALSE(fs::exists(root.dir / "startmenu"));
    }
}

// The installation directory stays below the chosen drive's own folder: a
// manifest that names another place is refused when the package is built and
// when it is installed, and so is a command line or a link that leads out.
TEST_F(InstallerTest, InstallDirCannotLeaveTheTargetDrive) {
    const fs::path outside = root.dir / "outside";
    // The test root's path written with backslashes, giving a Windows-style absolute path outside
    // every drive.
    std::string hostOutside = outside.string();
    for (auto& c : hostOutside)
        if (c == '/') c = '\\';
    const struct {
        const char* name;
        std::string installDir;
        std::wstring properties;
        bool linkOut;  // drives/D/Korvex is a link to the outside folder
    } cases[] = {
        {"another drive", "Z:" + hostOutside + "\\", L"", false},
        {"host absolute", hostOutside + "\\", L"", false},
        {"relative", "escapedD\\", L"", false},
        {"climbs", "[TARGETDIR]..\\..\\..\\outside\\", L"", false},
        {"drive top", "[TARGETDIR]", L"", false},
        {"property inside", "[TARGETDIR][ProductName]\\", L"", false},
        {"INSTALLDIR on the command line", "[TARGETDIR]Korvex\\Tovrin\\",
         L" INSTALLDIR=\"Z:" + FromUtf8(hostOutside) + L"\\\"", false},
        {"folder is a link", "[TARGETDIR]Korvex\\Tovrin\\", L"", true},
    };
    // Each case must be refused as an invalid package with one error box and no progress, leaving
    // the outside folder empty and no registry key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manifest.installDir = c.installDir;
        Build();
        fs::create_directories(outside);
        fs::create_directories(root.dir / "drives/D");
        // The manufacturer's folder on D leads to the outside folder, so the default installation
        // directory passes through it.
        if (c.linkOut) fs::create_directory_symlink(outside, root.dir / "drives/D/Korvex");
        recorder.messages.clear();
        // The case's properties are appended after the defaults.
        EXPECT_EQ(Install((L"TARGETDIR=\"D:\\\" LANG=ENU" + c.properties).c_str()), ERROR_INSTALL_PACKAGE_INVALID);
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(root.dir / "drives/D/escapedD"));
        EXPECT_FALSE(fs::exists(root.dir / "escapedD"));
        EXPECT_FALSE(registry::KeyExists(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex"));
        EXPECT_EQ(recorder.count(INSTALLMESSAGE_ERROR), 1);
        EXPECT_EQ(recorder.count(INSTALLMESSAGE_PROGRESS), 0);
        // The package tool refuses to build what the installer would refuse.
        EXPECT_EQ(package::ParseManifest(package::SerializeManifest(manifest)).has_value(),
                  c.properties.size() > 0 || c.linkOut);
        // fs::remove deletes the link itself, not the folder it points to; the outside folder is
        // then removed and made again next round, so is_empty checks only this case.
        fs::remove(root.dir / "drives/D/Korvex");
        fs::remove_all(outside);
    }
}

// Whatever modes the archive carries and whatever the umask: programs 0755,
// data 0644, directories 0755, no set-id bits.
TEST_F(InstallerTest, InstalledModesAreFixed) {
    // An archive made by another tool, with a set-id program and writable data.
    const fs::path stage = root.dir / "stage";
    // A package laid out by hand: package.ini with the manifest, and the payload under files/.
    fs::create_directories(stage / "files/lang");
    root.write("stage/package.ini", package::SerializeManifest(manifest));
    root.write("stage/files/Tovrin Config.exe", "#!/bin/sh\n");
    root.write("stage/files/lang/strings.txt", "hello");
    ::chmod((stage / "files/Tovrin Config.exe").c_str(), 06777);
    ::chmod((stage / "files/lang/strings.txt").c_str(), 0666);
    // A gzip-compressed pax tar written where the package goes replaces the one SetUp built.
    const std::string tar = "tar --format=pax -czf '" +
                            (root.dir / "drives/C/Setup/Tovrin.msi").string() + "' -C '" +
                            stage.string() + "' package.ini files";
    ASSERT_EQ(std::system(tar.c_str()), 0);
    // With umask 0, only the modes the installer sets itself count; the old mask is restored
    // before the first check.
    const mode_t old = ::umask(0);
    const UINT result = Install();
    ::umask(old);
    ASSERT_EQ(result, 0u);
    // 07777 keeps the set-id and sticky bits, so any left over from 06777 would show.
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    // The 06777 program arrives as 0755 and the 0666 data file as 0644.
    EXPECT_EQ(mode(Installed("Tovrin Config.exe")), 0755u);
    EXPECT_EQ(mode(Installed("lang/strings.txt")), 0644u);
    for (const fs::path& dir : {root.dir / "drives/D/Korvex", root.dir / "drives/D/Korvex/Tovrin",
                                Installed("lang"), root.dir / "startmenu/Korvex"})
        EXPECT_EQ(mode(dir), 0755u) << dir;
    EXPECT_EQ(mode(root.dir / "startmenu/Korvex/Tovrin Config.desktop"), 0644u);
}

// A real installation's layout, with the host system below a scratch folder.
namespace {

// Every path below dir, for before/after comparisons.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir)) all.push_back(e.path().string());
    // Sorted so that two listings compare equal whatever order the directory walk takes.
    std::sort(all.begin(), all.end());
    return all;
}

// Installs with the Linux layout, with systemRoot set to sys so every host path lands below it.
// Program files go under opt, a command link under usr/local/bin, and the desktop entry and icon
// under usr/local/share; manifest::RemoveInstalled takes them away again.
class LinuxLayout : public ::testing::Test {
protected:
    void SetUp() override {
        sys = root.dir / "sys";
        root.settings().linuxLayout = true;
        root.settings().systemRoot = sys;
        // The folders the fixture makes, which the mode test skips.
        fs::create_directories(sys / "usr/local/bin");
        fs::create_directories(sys / "opt");
        auto exe = root.write("src/tool", "#!/bin/sh\necho tool\n");
        fs::permissions(exe, fs::perms::owner_all);
        root.write("src/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        root.write("src/entry.desktop", entry);
        manifest.productName = "Tovrin Config";
        manifest.productVersion = "1.0.0";
        manifest.manufacturer = "Korvex";
        manifest.installDir = "[TARGETDIR]Korvex\\Tovrin\\";
        manifest.registry = {{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin", "InstallDir", "[INSTALLDIR]"}};
        // Program, icon and desktop entry, separated by '|'.
        manifest.shortcuts = {{"Tovrin Config", "Tovrin Config.exe|tovrin-config.svg|tovrin-config.desktop"}};
        MsiSetExternalUIW(&Handler, kSetupFilter, &recorder);
    }
    void TearDown() override { MsiSetExternalUIW(nullptr, 0, nullptr); }
    // Rewrites the package on every call, so a test that changes src/entry.desktop installs the
    // new entry.
    UINT Install() {
        fs::create_directories(root.dir / "medium");
        const fs::path package = root.dir / "medium/Tovrin.msi";
        EXPECT_TRUE(package::WritePackage(package, manifest,
                                          {{"Tovrin Config.exe", root.dir / "src/tool"},
                                           {"tovrin-config.svg", root.dir / "src/icon.svg"},
                                           {"tovrin-config.desktop", root.dir / "src/entry.desktop"}}));
        // The engine takes the package by its Windows path.
        return MsiInstallProductW(WindowsPath(package).c_str(), L"TARGETDIR=\"C:\\\" LANG=ENU");
    }

    TestRoot root;
    fs::path sys;
    // Exec names the command link, and Icon gives the icon's name.
    std::string entry =
        "[Desktop Entry]\nType=Application\nName=Tovrin Config\nExec=tovrin-config\nIcon=tovrin-config\n";
    package::Manifest manifest;
    Recorder recorder;
};

}  // namespace

// The registry keeps the Windows path; the host gets /opt, the command on the
// PATH, the desktop entry and icon; the manifest takes all of it away again.
TEST_F(LinuxLayout, InstallsWhereTheDesktopLooksAndRemovesEverything) {
    // What the host tree held before, for comparison after removal.
    const auto before = Listing(sys);
    ASSERT_EQ(Install(), ERROR_SUCCESS);
    EXPECT_EQ(registry::GetString(L"HKLM\\SOFTWARE\\Korvex\\Tovrin", L"InstallDir"), L"C:\\Korvex\\Tovrin\\");
    // The installation folder maps to opt, with its folder names lowercased.
    const fs::path program = sys / "opt/korvex/tovrin/Tovrin Config.exe";
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_EQ(HostPath(L"C:\\Korvex\\Tovrin\\Tovrin Config.exe"), program);
    // The command is a link named after the entry's Exec, pointing at the program.
    EXPECT_EQ(fs::read_symlink(sys / "usr/local/bin/tovrin-config"), program);
    EXPECT_EQ(root.read("sys/usr/local/share/applications/tovrin-config.desktop"), entry);
    EXPECT_TRUE(fs::is_regular_file(sys / "usr/local/share/icons/hicolor/scalable/apps/tovrin-config.svg"));
    EXPECT_FALSE(fs::exists(root.dir / "startmenu"));
    EXPECT_EQ(recorder.count(INSTALLMESSAGE_ERROR), 0);
    // Installed again over itself: one removal still takes everything.
    ASSERT_EQ(Install(), ERROR_SUCCESS);

    // One removal undoes both installations: the host tree, the registry key and its file, and the
    // manifest itself.
    const auto removal = manifest::RemoveInstalled();
    EXPECT_TRUE(removal.found);
    EXPECT_TRUE(removal.failed.empty());
    EXPECT_EQ(Listing(sys), before);
    EXPECT_FALSE(registry::KeyExists(L"HKLM\\SOFTWARE\\Korvex\\Tovrin"));
    EXPECT_FALSE(fs::exists(root.dir / "registry.reg"));
    EXPECT_FALSE(fs::exists(manifest::ManifestPath()));
    // A second removal finds nothing to do and says so.
    const auto again = manifest::RemoveInstalled();
    // A second removal finds no manifest and says why.
    EXPECT_FALSE(again.found);
    EXPECT_NE(again.why.find("no installation"), std::string::npos);
}

// The administrator's own files at the places Setup writes (the command, a
// link that leads nowhere, the desktop entry, the icon) are neither replaced
// nor removed, and the menu entry then starts the program by its full path.
TEST_F(LinuxLayout, WhatIsNotOursStaysByteForByte) {
    // Runs twice, first with a script and then with a dangling link at the command's place, each
    // time beside the administrator's desktop entry and icon.
    const fs::path command = sys / "usr/local/bin/tovrin-config";
    const fs::path program = sys / "opt/korvex/tovrin/Tovrin Config.exe";
    const std::string mine = "#!/bin/sh\necho mine\n";
    const std::vector<std::string> files = {"usr/local/share/applications/tovrin-config.desktop",
                                            "usr/local/share/icons/hicolor/scalable/apps/tovrin-config.svg"};
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a link that leads nowhere" : "a script");
        // A link to a path that does not exist still occupies the name.
        if (dangling)
            fs::create_symlink(sys / "opt/gone/tool", command);
        else
            root.write("sys/usr/local/bin/tovrin-config", mine);
        for (const auto& f : files) root.write("sys/" + f, "admin's " + f);
        // Taken after the administrator's files exist, so removal must return to exactly this
        // tree.
        const auto before = Listing(sys);
        ASSERT_EQ(Install(), ERROR_SUCCESS);
        EXPECT_EQ(dangling ? fs::read_symlink(command).string() : root.read("sys/usr/local/bin/tovrin-config"),
                  dangling ? (sys / "opt/gone/tool").string() : mine);
        for (const auto& f : files) EXPECT_EQ(root.read("sys/" + f), "admin's " + f);
        // The log says the existing item was left as it is.
        EXPECT_NE(root.read("msi.log").find("already there: left as it is"), std::string::npos);
        // The finish page names them.
        for (const auto& f : files) EXPECT_NE(root.read("install.kept").find((sys / f).string() + "\n"), std::string::npos);
        const auto removal = manifest::RemoveInstalled();
        EXPECT_TRUE(removal.failed.empty());
        EXPECT_TRUE(removal.kept.empty());  // nothing of theirs was ever recorded
        EXPECT_EQ(Listing(sys), before);
        for (const auto& f : files) EXPECT_EQ(root.read("sys/" + f), "admin's " + f);
        // Removed so that the next pass starts without them.
        for (const auto& f : files) fs::remove(sys / f);
        fs::remove(command);
    }
    // Only the command is theirs: the menu entry Setup writes starts the
    // installed program, not the administrator's command.
    root.write("sys/usr/local/bin/tovrin-config", mine);
    // With only the command taken, the written entry starts the program by its quoted full path.
    ASSERT_EQ(Install(), ERROR_SUCCESS);
    EXPECT_NE(root.read("sys/usr/local/share/applications/tovrin-config.desktop")
                  .find("\nExec=\"" + program.string() + "\"\n"),
              std::string::npos);
    EXPECT_TRUE(manifest::RemoveInstalled().failed.empty());
    EXPECT_EQ(root.read("sys/usr/local/bin/tovrin-config"), mine);
}

// What the administrator changes after the installation is theirs: a script in
// place of the command's link, an edited desktop entry, an edited program file.
TEST_F(LinuxLayout, RemovalKeepsWhatWasChangedSinceInstalling) {
    // Changes made after installing: the command link replaced by a script, and both the desktop
    // entry and the package's own entry file edited.
    ASSERT_EQ(Install(), ERROR_SUCCESS);
    const fs::path command = sys / "usr/local/bin/tovrin-config";
    // The link is removed first, since writing through it would change the installed program
    // instead.
    fs::remove(command);
    root.write("sys/usr/local/bin/tovrin-config", "#!/bin/sh\necho mine\n");
    root.write("sys/usr/local/share/applications/tovrin-config.desktop", entry + "NoDisplay=true\n");
    root.write("sys/opt/korvex/tovrin/tovrin-config.desktop", "edited");
    const auto removal = manifest::RemoveInstalled();
    EXPECT_TRUE(removal.failed.empty());
    // The three changed items are kept, while the unchanged program and icon are removed.
    EXPECT_EQ(removal.kept.size(), 3u);
    EXPECT_EQ(root.read("sys/usr/local/bin/tovrin-config"), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(root.read("sys/usr/local/share/applications/tovrin-config.desktop"), entry + "NoDisplay=true\n");
    EXPECT_EQ(root.read("sys/opt/korvex/tovrin/tovrin-config.desktop"), "edited");
    EXPECT_FALSE(fs::exists(sys / "opt/korvex/tovrin/Tovrin Config.exe"));
    EXPECT_FALSE(fs::exists(sys / "usr/local/share/icons/hicolor/scalable/apps/tovrin-config.svg"));
}

// A command name that a program on the default PATH already has is not made:
// root's next "ls" or "sudo" must not start the tool.
TEST_F(LinuxLayout, CommandNamesOfSystemProgramsAreRefused) {
    // For each default PATH folder, an ls there stops Exec=ls -l from making a link: none appears,
    // the system's ls is untouched, and the entry starts the program by its full path with -l
    // kept.
    for (const std::string dir : {"bin", "usr/bin", "usr/sbin", "sbin", "usr/local/sbin"}) {
        SCOPED_TRACE(dir);
        root.write("sys/" + dir + "/ls", "the system's ls");
        entry = "[Desktop Entry]\nType=Application\nName=T\nExec=ls -l\nIcon=tovrin-config\n";
        root.write("src/entry.desktop", entry);
        ASSERT_EQ(Install(), ERROR_SUCCESS);
        EXPECT_TRUE(fs::is_empty(sys / "usr/local/bin"));
        EXPECT_EQ(root.read("sys/" + dir + "/ls"), "the system's ls");
        EXPECT_NE(root.read("sys/usr/local/share/applications/tovrin-config.desktop")
                      .find("\nExec=\"" + (sys / "opt/korvex/tovrin/Tovrin Config.exe").string() + "\" -l\n"),
                  std::string::npos);
        EXPECT_TRUE(manifest::RemoveInstalled().failed.empty());
        fs::remove(sys / dir / "ls");
    }
}

// Cancelling at RegisterProduct, after the files and desktop parts are in place, must leave the
// host tree as before and no manifest.
TEST_F(LinuxLayout, CancelledInstallationTakesTheDesktopPartsBack) {
    const auto before = Listing(sys);
    recorder.answer = [](const Message& m, const Recorder&) {
        return m.kind == INSTALLMESSAGE_ACTIONSTART && m.text.find(L"RegisterProduct") != std::wstring::npos
                   ? IDCANCEL
                   : IDOK;
    };
    EXPECT_EQ(Install(), ERROR_INSTALL_USEREXIT);
    EXPECT_EQ(Listing(sys), before);
    EXPECT_FALSE(fs::exists(manifest::ManifestPath()));
}

// A package's desktop entry decides the command's name: one that is not a plain
// name writes nothing outside the installation directory.
TEST_F(LinuxLayout, DesktopEntryCannotPlaceFilesElsewhere) {
    // Exec values that climb, are absolute or are empty, with a climbing Icon: the run succeeds,
    // but nothing is placed outside the installation folder.
    for (const std::string exec : {"../../etc/evil", "/bin/sh -c x", ""}) {
        SCOPED_TRACE(exec);
        entry = "[Desktop Entry]\nType=Application\nName=T\nExec=" + exec + "\nIcon=../x\n";
        root.write("src/entry.desktop", entry);
        ASSERT_EQ(Install(), ERROR_SUCCESS);
        EXPECT_TRUE(fs::is_empty(sys / "usr/local/bin"));
        EXPECT_FALSE(fs::exists(sys / "usr/local/share"));
        EXPECT_FALSE(fs::exists(sys / "etc"));
        EXPECT_TRUE(manifest::RemoveInstalled().failed.empty());
    }
}

// The manifest names files to delete: one that others could have written is
// not acted on; lines that are not entries, or name a place Setup does not
// install to, are refused and reported, and the manifest stays.
TEST_F(LinuxLayout, RemovalTrustsOnlyAPrivateManifest) {
    // A manifest line is the kind, a path, a tab and the file's SHA-256.
    const fs::path victim = root.write("sys/opt/victim", "x");
    const std::string digest = manifest::Sha256("x");
    const fs::path manifestFile = root.write("install.manifest", "file " + victim.string() + "\t" + digest + "\n");
    ::chmod(manifestFile.c_str(), 0666);
    // When the manifest is writable by others (0666), it is refused as not private, and the listed
    // file survives.
    auto removal = manifest::RemoveInstalled();
    EXPECT_FALSE(removal.found);
    EXPECT_NE(removal.why.find("not a private file"), std::string::npos);
    EXPECT_TRUE(fs::exists(victim));
    ::chmod(manifestFile.c_str(), 0600);
    // At 0600 the same line is acted on and reported in removed as its kind and path.
    removal = manifest::RemoveInstalled();
    EXPECT_TRUE(removal.found);
    EXPECT_EQ(removal.removed, std::vector<std::string>{"file " + victim.string()});
    EXPECT_FALSE(fs::exists(victim));
}

// Every box that offers Retry, Ignore or Abort, answered each way. Retry checks
// again (and shows the box again while the obstacle stays), Ignore goes on
// without the item, Abort and Cancel roll back.
TEST_F(InstallerTest, InvalidDriveAnsweredRetryChecksTheDriveAgain) {
    // Every Invalid Drive box is answered Retry; the drive appears only before the second answer,
    // so exactly two boxes show before the installation goes to Q.
    int boxes = 0;
    recorder.answer = [&](const Message& m, const Recorder&) {
        if (m.kind != INSTALLMESSAGE_ERROR) return IDOK;
        EXPECT_EQ(m.text, L"Error 1327. Invalid Drive: Q:\\");
        EXPECT_EQ(m.flags, MB_RETRYCANCEL | MB_ICONERROR);
        // The first Retry finds nothing new; before the second the drive appears.
        if (++boxes == 2) root.write("drives.conf", "C fixed free=5M\nD fixed free=2G\nQ fixed free=2G\n");
        return IDRETRY;
    };
    EXPECT_EQ(Install(L"TARGETDIR=\"Q:\\\""), 0u);
    EXPECT_EQ(boxes, 2);
    EXPECT_TRUE(fs::exists(root.dir / "drives/Q/Korvex/Tovrin/Tovrin Config.exe"));
    // GetString returns an optional; value_or turns a missing value into an empty string, which
    // fails the check.
    EXPECT_EQ(registry::GetString(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin", L"InstallDir")
                  .value_or(L""),
              L"Q:\\Korvex\\Tovrin\\");
}

TEST_F(InstallerTest, OutOfDiskSpaceAnsweredRetryChecksTheSpaceAgain) {
    // 6 MiB against the 5 MiB free on C; the second Retry comes after C is given 50 MiB.
    root.write("src/huge.dat", std::string(6 << 20, 'h'));
    ASSERT_TRUE(package::WritePackage(root.dir / "drives/C/Setup/Huge.msi", manifest,
                                      {{"huge.dat", root.dir / "src/huge.dat"}}));
    int boxes = 0;
    recorder.answer = [&](const Message& m, const Recorder&) {
        if (m.kind != INSTALLMESSAGE_OUTOFDISKSPACE) return IDOK;
        if (++boxes == 2) root.write("drives.conf", "C fixed free=50M\nD fixed free=2G\n");
        return IDRETRY;
    };
    EXPECT_EQ(MsiInstallProductW(L"C:\\Setup\\Huge.msi", L"TARGETDIR=\"C:\\\""), 0u);
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(fs::file_size(root.dir / "drives/C/Korvex/Tovrin/huge.dat"), 6u << 20);
}

TEST_F(InstallerTest, RegistryWriteErrorAnswers) {
    const std::wstring key = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin";
    // A folder at the path of the registry's lock file makes every value write fail.
    const fs::path lock = root.dir / "registry.lock";
    const struct {
        const char* name;
        int answer;
        bool clearFirst;  // the obstacle goes before the answer
        UINT result;
        bool filesStay;
        bool valueWritten;
    } cases[] = {
        {"abort", IDABORT, false, ERROR_INSTALL_FAILURE, false, false},
        {"cancel counts as abort", IDCANCEL, false, ERROR_INSTALL_FAILURE, false, false},
        {"retry once the key can be written", IDRETRY, true, 0, true, true},
        {"ignore", IDIGNORE, false, 0, true, false},
    };
    // Each case starts without the registry tree, the installed files or an old lock.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registry::DeleteTree(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex");
        fs::remove_all(root.dir / "drives/D/Korvex");
        // A folder where the registry's lock file goes: no value can be written.
        fs::remove_all(lock);
        fs::create_directories(lock);
        recorder.messages.clear();
        int boxes = 0;
        // Every error box must be error 1406, with Abort/Retry/Ignore and the error icon.
        recorder.answer = [&](const Message& m, const Recorder&) {
            if (m.kind != INSTALLMESSAGE_ERROR) return IDOK;
            ++boxes;
            EXPECT_EQ(m.flags, MB_ABORTRETRYIGNORE | MB_ICONERROR);
            EXPECT_EQ(m.text.rfind(L"Error 1406. Could not write value ", 0), 0u) << ToUtf8(m.text);
            // For Retry, the obstacle is removed before the answer, so the next attempt writes the
            // value.
            if (c.clearFirst) fs::remove_all(lock);
            return c.answer;
        };
        EXPECT_EQ(Install(), c.result);
        // Removed whatever the outcome, so that the registry checks below can read.
        fs::remove_all(lock);
        EXPECT_GE(boxes, 1);
        if (c.answer == IDRETRY) {
            EXPECT_EQ(boxes, 1);  // the retry succeeded
        }
        // Abort and Cancel roll the files back; Retry and Ignore keep them, Ignore without the
        // value.
        EXPECT_EQ(fs::exists(Installed("Tovrin Config.exe")), c.filesStay);
        EXPECT_EQ(registry::GetValue(key, L"InstallDir").has_value(), c.valueWritten);
        // Successful runs must still report exactly the reset's total.
        if (c.result == 0) {
            const auto [total, sum] = ProgressAfterLastReset(recorder.messages);
            EXPECT_EQ(sum, total);
        }
    }
}

TEST_F(LinuxLayout, HostileManifestLinesAreRefusedAndReported) {
    // A folder beside the test root, not below it, reached through a link from sys/opt.
    const fs::path outside = root.dir.parent_path() / ("outside-" + root.dir.filename().string());
    fs::create_directories(outside / "folder");
    const fs::path victim = outside / "victim.txt";
    std::ofstream(victim) << "x";
    fs::create_directory_symlink(outside, sys / "opt/way-out");
    const std::string digest = manifest::Sha256("x");
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"outside every place", "file " + victim.string() + "\t" + digest},
        {"folder outside", "dir " + (outside / "folder").string()},
        {"through a link", "file " + (sys / "opt/way-out/victim.txt").string() + "\t" + digest},
        {"relative", "file opt/victim.txt\t" + digest},
        {"climbs", "file " + (sys / "opt/../../victim.txt").string() + "\t" + digest},
        {"empty", ""},
        {"garbage bytes", std::string("file /opt/\xff\xfe\x01x\t") + digest},
        {"no digest", "file " + (sys / "opt/x").string()},
        {"the host's own /usr/local", "link /usr/local/bin/ls\t/bin/ls"},
        {"the host's /etc", "file /etc/passwd\t" + digest},
        {"unknown kind", "exec rm -rf /"},
    };
    // Each case is the manifest's only line, in a private file so it gets parsed: nothing is
    // removed, exactly one refusal is reported, and the manifest stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = root.write("install.manifest", c.line + "\n");
        ::chmod(file.c_str(), 0600);
        const auto removal = manifest::RemoveInstalled();
        EXPECT_TRUE(removal.found);
        EXPECT_TRUE(removal.removed.empty());
        ASSERT_EQ(removal.refused.size(), 1u);
        // The reported line may hold only printable ASCII, even for the garbage bytes.
        for (char ch : removal.refused[0]) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << removal.refused[0];
        EXPECT_TRUE(fs::exists(victim));
        EXPECT_TRUE(fs::exists(outside / "folder"));
        EXPECT_TRUE(fs::exists(file));  // kept for a look
    }
    // It lies outside the test root, so it is removed here.
    fs::remove_all(outside);
}

// Under root's umask 000 nothing Setup writes may be writable by others:
// programs 0755, data 0644, state folders 0700 (0711 where a started program
// passes through), state files 0600.
TEST_F(LinuxLayout, ModesAreExplicitWhateverTheUmask) {
    // State files go below state; the installation and the calls that follow it all write under
    // umask 0, which is restored afterwards.
    root.settings().root = root.dir / "state";
    const mode_t old = ::umask(0);
    const UINT result = Install();
    OutputDebugStringW(L"x");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Setup");
    RootDir("processes");
    RootDir("tasks");
    ::umask(old);
    ASSERT_EQ(result, ERROR_SUCCESS);
    CloseHandle(mutex);
    auto mode = [](const fs::path& p) {
        // lstat reports a link's own mode rather than its target's.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    const fs::path state = root.dir / "state";
    EXPECT_EQ(mode(state), 0711u);
    EXPECT_EQ(mode(state / "processes"), 0711u);
    for (const char* f : {"locks", "tasks"}) EXPECT_EQ(mode(state / f), 0700u) << f;
    for (const char* f : {"registry.reg", "msi.log", "debug.log", "install.manifest"}) EXPECT_EQ(mode(state / f), 0600u) << f;
    // Every non-directory in state is closed to group and others.
    for (const auto& e : fs::recursive_directory_iterator(state)) {
        if (!e.is_directory()) {
            EXPECT_EQ(mode(e.path()) & 0077, 0u) << e.path();
        }
    }
    // In the host tree, directories and the program must be 0755 and every other file 0644; links
    // and the folders the fixture made are skipped.
    for (const auto& e : fs::recursive_directory_iterator(sys)) {
        // Skip the links and the folders the fixture made.
        if (e.is_symlink() || e.path() == sys / "opt" || sys / "usr/local/bin" == e.path() ||
            e.path() == sys / "usr" || e.path() == sys / "usr/local")
            continue;
        const bool program = e.path().filename() == "Tovrin Config.exe";
        EXPECT_EQ(mode(e.path()), e.is_directory() || program ? 0755u : 0644u) << e.path();
    }
}
