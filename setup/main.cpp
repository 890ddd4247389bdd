// Setup: installs Tovrin Config.
#include <QApplication>

#include "CSetupApp.h"
#include "Dialogs.h"
#include "PlatformRoot.h"
#include "QtScheduler.h"
#include "Scheduler.h"

int main(int argc, char** argv) {
    win::SetProcessArguments(argc, argv);
    QApplication app(argc, argv);
    rt::QtScheduler scheduler;
    rt::ScopedScheduler scopedScheduler(scheduler);
    rt::QtDialogs dialogs;
    rt::ScopedDialogs scopedDialogs(dialogs);
    {
        CSetupApp setupApp(QCoreApplication::applicationFilePath());
        if (setupApp.InitInstance()) app.exec();
    }
    // Setup always ends with exit code 0.
    return 0;
}
