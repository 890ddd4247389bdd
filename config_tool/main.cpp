// Tovrin Config: configuration and monitoring tool for the Tovrin transponder.
#include <QApplication>
#include <QCommandLineParser>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QTabWidget>
#include <cstdio>

#include "Dialogs.h"
#include "QtScheduler.h"
#include "SerialPort.h"
#include "TcpLink.h"
#include "Tovrin_Main.h"
#include "UnitBootL.h"
#include "UnitIntro.h"
#include "UnitReset.h"
#include "ui_Tovrin_Main.h"

namespace {

// Selects the item of port n (0: the scan item) and presses Connect.
void ConnectTo(int n) {
    // Item 0 of the box is the scan choice and items 1..NumberOfComs follow ComPorts.List by
    // index, so the matching index is the item to select; with repeated numbers the last match
    // wins.
    auto* box = FormMain->ui()->ComboBox_Port;
    int item = -1;
    if (n == 0) item = 0;
    for (int i = 1; i <= FormMain->ComPorts.NumberOfComs; ++i)
        if (FormMain->ComPorts.List[i].COM_No == n) item = i;
    // A number not in the list only prints a note: nothing is pressed, and the run and its exit
    // status go on as usual.
    if (item < 0) {
        std::fprintf(stderr, "tovrin-config: COM%d is not among the ports found\n", n);
        return;
    }
    box->setCurrentIndex(item);
    FormMain->BitBtn_ConnectClick();
}

// Saves a picture of every page once the connection has run for `afterMs`, then quits.
void ScheduleScreenshots(const QString& dir, int afterMs) {
    // Runs once on the current scheduler, which must already be installed, as main does before
    // calling this.
    rt::CurrentScheduler().postAfter(afterMs, [dir] {
        QDir().mkpath(dir);
        auto* pages = FormMain->ui()->PageControl1;
        for (int i = 0; i < pages->count(); ++i) {
            // processEvents lets the newly current page lay out and paint before it is grabbed, so
            // the picture shows that page and not the previous one.
            pages->setCurrentIndex(i);
            QApplication::processEvents();
            // Example: page 2 titled "Static Data" is saved as 2-static-data.png; only spaces are
            // replaced, other characters of a title go into the name as they are.
            QString name = pages->tabText(i).toLower().replace(' ', '-');
            QString path = QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(i + 1).arg(name));
            FormMain->grab().save(path);
            // Each absolute path goes to stdout, one a line, for a calling script; the flush gets
            // them out before the window closes.
            std::printf("%s\n", qPrintable(QDir(path).absolutePath()));
        }
        std::fflush(stdout);
        FormMain->close();
    });
}

// The option set is built twice, for the display-less help pass and for the real run, so both
// print the same usage.
struct Options {
    QCommandLineOption ports{QStringLiteral("ports"),
                             QStringLiteral("Port directory: only its entries COM1..COM255 "
                                            "(links to devices or pseudo-terminals) are ports."),
                             QStringLiteral("DIR")};
    QCommandLineOption connect{QStringLiteral("connect"),
                               QStringLiteral("After start-up, select port N (0: scan all "
                                              "ports), or the network unit tcp://HOST:PORT, "
                                              "and press Connect."),
                               QStringLiteral("N")};
    QCommandLineOption shots{QStringLiteral("screenshots"),
                             QStringLiteral("Save a picture of each page into DIR a few seconds "
                                            "after start, then exit (for scripted checks)."),
                             QStringLiteral("DIR")};
    // value() returns the default 12000 when the option is absent; an unparsable value turns into
    // 0 at toInt.
    QCommandLineOption shotsAfter{QStringLiteral("screenshots-after"),
                                  QStringLiteral("Milliseconds before the pictures (default 12000)."),
                                  QStringLiteral("MS"), QStringLiteral("12000")};

    QCommandLineOption reset{QStringLiteral("reset-settings"),
                             QStringLiteral("Start from the default layout: forget the kept columns, "
                                            "sort, filter, plot, window place and last port.")};

    void addTo(QCommandLineParser& parser) {
        // Shaped for help2man: the exit codes as a table, one a line.
        parser.setApplicationDescription(QStringLiteral(
            "Tovrin Config: reads and writes the Tovrin transponder's static data and "
            "shows its diagnostics, its own transmissions and the stations it hears.\n"
            "\n"
            "Exit status:\n"
            "  0  the window was closed\n"
            "  1  an unknown option\n"
            "  2  --connect without a port number from 0 to 255 or tcp://HOST:PORT"));
        parser.addHelpOption();
        parser.addOptions({ports, connect, shots, shotsAfter, reset});
    }
};

// The window system is only needed to run: usage and option errors must also
// work over a terminal with no display.
void ProcessWithoutDisplayIfAsked(int argc, char* argv[]) {
    // Only the help spellings trigger the early pass; any one of them sends the whole command line
    // through the console-only parser.
    bool early = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all") early = true;
    }
    if (!early) return;
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tovrin Config"));
    QCommandLineParser parser;
    Options opts;
    opts.addTo(parser);
    parser.process(core);  // prints the usage, or the error, and exits
}

}  // namespace

int main(int argc, char* argv[]) {
    // Must come before QApplication is constructed, since that needs the window system.
    ProcessWithoutDisplayIfAsked(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovrin Config"));
    // The forms are laid out for a small dialog font, as on the unit's original platform.
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);
    QCommandLineParser parser;
    Options opts;
    opts.addTo(parser);
    // process exits with status 1 on an unknown option and exits after printing help.
    parser.process(app);

    // An empty --ports value leaves the provider on its fixed device table; a directory makes its
    // COMn entries the ports.
    comlink::QtPortProvider ports(parser.value(opts.ports));
    // -1 means no automatic connect; a value that passes the checks below is 0 (scan), 1..255, or
    // a network unit number.
    int connectTo = -1;
    if (parser.isSet(opts.connect)) {
        const QString value = parser.value(opts.connect);
        bool ok = false;
        if (comlink::IsTcpName(value)) {
            try {
                connectTo = ports.addNetworkUnit(value);
                ok = true;
            } catch (const comlink::PortError& e) {
                std::fprintf(stderr, "tovrin-config: bad --connect: %s\n", e.what());
                return 2;
            }
        } else {
            // Anything else must parse as an integer; toInt sets ok false for text such as "COM3".
            connectTo = value.toInt(&ok);
        }
        // Example: "300" parses but is above 255 and is not a network number, so the run ends with
        // 2; "-1" fails the sign check; "0" passes and means scan.
        if (!ok || connectTo < 0 || (connectTo > 255 && !comlink::IsNetworkNumber(connectTo))) {
            std::fprintf(stderr,
                         "tovrin-config: --connect takes a port number from 0 to 255 or "
                         "tcp://HOST:PORT\n");
            return 2;
        }
    }

    // The scheduler, dialogs and port provider become the process-wide currents before any form is
    // built, because SerialPort and the forms look them up through the Current functions; they
    // live on main's stack until it returns.
    rt::QtScheduler scheduler;
    rt::SetCurrentScheduler(&scheduler);
    rt::QtDialogs dialogs;
    rt::SetCurrentDialogs(&dialogs);
    comlink::SetCurrentPortProvider(&ports);

    const QString settings = DefaultSettingsFile();
    // The file is removed before UseSettings so the window starts without the kept values; a
    // failed removal is only reported and start-up goes on.
    if (parser.isSet(opts.reset) && QFile::exists(settings) && !QFile::remove(settings))
        std::fprintf(stderr, "tovrin-config: %s cannot be removed\n", qPrintable(settings));
    // FormMain must exist before the reset and boot-loader forms, which are given it, and before
    // ConnectTo or the screenshot task use the global.
    FormMain = new TFormMain;
    FormMain->UseSettings(settings);
    FormReset = new TFormReset(FormMain);
    Form_BootL = new TForm_BootL(FormMain);
    FormIntro = new TFormIntro;
    FormIntro->show();
    // When the intro hides, the main window is shown and raised to the front.
    FormIntro->onHidden = [] {
        FormMain->show();
        FormMain->raise();
    };
    // The automatic connect waits until the port list is filled, since ConnectTo searches that
    // list; when no ports were found it does nothing.
    if (connectTo >= 0) FormMain->onPortsListed = [connectTo](bool found) {
        if (found) ConnectTo(connectTo);
    };
    if (parser.isSet(opts.shots))
        ScheduleScreenshots(parser.value(opts.shots), parser.value(opts.shotsAfter).toInt());
    // Both windows are shown at once, the intro raised above the main window.
    FormMain->show();
    FormIntro->raise();

    int rc = app.exec();
    // Freed here, while the scheduler, dialogs and port provider they were set up with are still
    // alive on main's stack.
    delete FormIntro;
    delete FormMain;
    return rc;
}
