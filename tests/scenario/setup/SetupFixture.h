#pragma once
// Setup in a temporary platform root: drives, registry, the package on its
// medium, scripted message boxes and the real resource libraries of the build.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "CBrowserCheckbox.h"
#include "CBrowserController.h"
#include "CBrowserMenuItem.h"
#include "CBrowserPage.h"
#include "CSetupApp.h"
#include "Dialogs.h"
#include "InstallUIHandler.h"
#include "MessagePump.h"
#include "Package.h"
#include "PlatformRoot.h"
#include "QtScheduler.h"
#include "Registry.h"
#include "ResourceLibrary.h"
#include "Scheduler.h"

namespace setup_scenario {

namespace fs = std::filesystem;

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "setup_scenario";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class SetupFixture : public ::testing::Test {
protected:
    SetupFixture() : scopedScheduler_(scheduler_), scopedDialogs_(dialogs) {
        App();
        char pattern[] = "/tmp/tovrin-setupapp-XXXXXX";
        root = ::mkdtemp(pattern);
        win::PlatformSettings s;
        s.root = root;
        s.scopeProcesses = true;
        s.version = {2, 6, 1, 7601, 1};
        // Programs started for the user run unprivileged; as root, that is nobody.
        if (::getuid() == 0)
            s.desktopUser = "nobody";
        else if (const passwd* pw = ::getpwuid(::getuid()))
            s.desktopUser = pw->pw_name;
        // Setup lies on the medium X: in X:\dir\.
        s.modulePath = root / "medium" / "dir" / "Setup";
        s.commandLine = L"\"X:\\dir\\Setup\"";
        settings_ = std::make_unique<win::ScopedPlatformSettings>(s);
        setDrives("X cdrom path=" + (root / "medium").string() + "\nC fixed free=2G\n");
        fs::create_directories(root / "medium" / "dir");
        fs::create_directories(root / "markers");
        // The desktop user reaches the installed programs and leaves its markers.
        fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec |
                                  fs::perms::group_exec);
        fs::permissions(root / "markers", fs::perms::all);
        fs::copy_file(fs::path(TOVRIN_BIN_DIR) / "License.txt",
                      root / "medium" / "dir" / "License.txt");
        win::SetMessagePump({});
        // Tests click as soon as a page shows; the double-click guard has its own test.
        QApplication::setDoubleClickInterval(0);
    }
    ~SetupFixture() override {
        // A page that left Setup posted the application's exit; once run, it
        // makes every later modal loop of this process return at once. Run
        // it inside a short main loop, which clears it again.
        if (app && app->controller() && app->controller()->quitPosted()) {
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
        app.reset();
        win::SetMessagePump({});
        setup::ResourceLibrary::Current().unload();
        settings_.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void setDrives(const std::string& conf) { std::ofstream(root / "drives.conf") << conf; }
    void setCommandLine(const std::wstring& line) { win::Settings().commandLine = line; }

    // A package whose programs leave a marker file when they run.
    // toolExtra goes at the start of the tool's script; driverProbe, when given,
    // makes the driver installer the probe program (a binary, so it is found by
    // its name) with that configuration.
    void writePackage(const fs::path& where, const std::string& reboot = "None",
                      const std::string& driverProbe = "", const std::string& toolExtra = "") {
        win::package::Manifest m;
        m.productName = "Tovrin Config";
        m.productVersion = "1.0.0";
        m.manufacturer = "Korvex";
        m.productCode = "{6D1F0C1A-2B3C-4D5E-8F90-A1B2C3D4E5F6}";
        m.installDir = "[TARGETDIR]Korvex\\Tovrin\\";
        m.reboot = reboot;
        m.registry.push_back({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvex\\Tovrin", "InstallDir",
                              "[INSTALLDIR]"});
        const fs::path src = root / "src";
        fs::create_directories(src);
        auto script = [&](const char* name, const char* marker) {
            const fs::path p = src / name;
            // The tool stays a moment, as a real one would, so its task is seen running.
            // The marker holds the uid the program ran as.
            const bool tool = std::string(marker) == "tool";
            std::ofstream(p) << "#!/bin/sh\n" << (tool ? toolExtra : "") << "id -u > '"
                             << (root / "markers" / marker).string() << "'\n"
                             << (tool ? "sleep 1\n" : "");
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
            return p;
        };
        std::vector<std::pair<std::string, fs::path>> files = {
            {"Tovrin Config.exe", script("tool", "tool")},
            {"CDM20600.exe", script("driver", "driver")}};
        if (!driverProbe.empty()) {
            files[1].second = fs::path(TOVRIN_BIN_DIR) / "setup_probe";
            std::ofstream(src / "driver.probe") << driverProbe;
            files.push_back({"CDM20600.exe.probe", src / "driver.probe"});
        }
        for (int i = 0; i < 3; ++i) {
            const fs::path p = src / ("data" + std::to_string(i) + ".bin");
            std::ofstream(p) << std::string(100000, char('a' + i));
            files.push_back({"data/file" + std::to_string(i) + ".bin", p});
        }
        fs::create_directories(where.parent_path());
        std::string error;
        ASSERT_TRUE(win::package::WritePackage(where, m, files, &error)) << error;
    }

    bool start() {
        app = std::make_unique<CSetupApp>(QString(TOVRIN_BIN_DIR) + "/Setup");
        return app->InitInstance();
    }
    CBrowserPage* page(int index) const { return app->controller()->page(index); }
    std::vector<int> visiblePages() const {
        std::vector<int> v;
        for (int i = 1; i <= 4; ++i)
            if (page(i) && page(i)->isVisible()) v.push_back(i);
        return v;
    }
    static void click(QWidget* w, QPoint at = {5, 5}) {
        QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QCoreApplication::sendEvent(w, &release);
    }
    static void move(QWidget* w, QPoint at) {
        QMouseEvent ev(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(w, &ev);
    }
    bool markerAppears(const char* name, int timeoutMs = 5000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(root / "markers" / name)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string marker(const char* name) const {
        std::ifstream in(root / "markers" / name);
        std::string line;
        std::getline(in, line);
        return line;
    }
    QString res(int id) const { return setup::ResourceLibrary::Current().string(id); }

    // Welcome -> licence (accept) -> progress, which installs and shows the finish page.
    void walkToFinish() {
        ASSERT_TRUE(start());
        click(page(1)->findChild<CBrowserMenuItem*>("1013"));
        ASSERT_EQ(visiblePages(), std::vector<int>{2});
        click(page(2)->findChild<CBrowserCheckbox*>("1012"));
        click(page(2)->findChild<CBrowserMenuItem*>("1003"));
    }

    fs::path root;
    rt::ScriptedDialogs dialogs;
    std::unique_ptr<CSetupApp> app;

private:
    rt::QtScheduler scheduler_;
    rt::ScopedScheduler scopedScheduler_;
    rt::ScopedDialogs scopedDialogs_;
    std::unique_ptr<win::ScopedPlatformSettings> settings_;
};

}  // namespace setup_scenario
