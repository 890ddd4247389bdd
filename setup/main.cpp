// Setup: installs Tovrin Config.
#include <unistd.h>

#include <QApplication>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CSetupApp.h"
#include "Dialogs.h"
#include "PlatformRoot.h"
#include "QtScheduler.h"
#include "Scheduler.h"

namespace {

// Setup installs for every user, so it runs as root; only a run into an
// explicit scratch root (TOVRIN_SETUP_ROOT) may go without.
bool NeedsElevation() {
    return ::geteuid() != 0 && std::getenv("TOVRIN_SETUP_ROOT") == nullptr;
}

// Restarts Setup through the desktop's elevation prompt (pkexec, polkit).
// Returns only when that is not possible.
void Elevate(int argc, char** argv) {
    if (std::getenv("TOVRIN_SETUP_ELEVATING") != nullptr) return;  // already tried once
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty() || (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))) return;
    // pkexec clears the environment: pass on what the pages need to show.
    std::vector<std::string> args = {pkexec.toStdString(), "env", "TOVRIN_SETUP_ELEVATING=1"};
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "LANG",
                             "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name)) args.push_back(std::string(name) + "=" + v);
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    args.push_back(n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string(argv[0]));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
}

}  // namespace

int main(int argc, char** argv) {
    if (NeedsElevation()) Elevate(argc, argv);
    win::SetProcessArguments(argc, argv);
    QApplication app(argc, argv);
    rt::QtDialogs dialogs;
    rt::ScopedDialogs scopedDialogs(dialogs);
    if (NeedsElevation()) {
        const QString text = QStringLiteral(
            "Setup must run as administrator (root) to install Tovrin Config for all users. "
            "Start it again with sudo or pkexec.");
        std::fprintf(stderr, "%s\n", qPrintable(text));
        dialogs.messageBox(text, QStringLiteral("Setup"), rt::Icon::Error, rt::Buttons::Ok);
        return 0;
    }
    rt::QtScheduler scheduler;
    rt::ScopedScheduler scopedScheduler(scheduler);
    {
        CSetupApp setupApp(QCoreApplication::applicationFilePath());
        if (setupApp.InitInstance()) app.exec();
    }
    // Setup always ends with exit code 0.
    return 0;
}
