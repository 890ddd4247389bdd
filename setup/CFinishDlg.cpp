/*
 * Drives the Finish page. Its note item lists files Setup kept and, once the driver step reports
 * adding the user to a group, asks for a new login. Because that report can come late, OnPageShown
 * starts a timer that retries ShowDriverNote until it succeeds or 240 ticks pass. OnFinish then
 * waits for the step, shows a late note as a message box, may start the installed configuration
 * program, and exits through the controller.
 */
#include "CFinishDlg.h"

#include "CBrowserCheckbox.h"
#include "CBrowserController.h"
#include "CBrowserMenuItem.h"
#include "ResourceLibrary.h"
#include "Dialogs.h"
#include "SetupUtil.h"
#include "TaskScheduler.h"

bool CFinishDlg::OnInitDialog() {
    CBrowserPage::OnInitDialog();
    if (auto* title = Item(1022)) {
        title->SetFontSize(12);
        title->SetStatic(true);
        title->SetTextFromResource(215);
    }
    auto* description = Item(1001);
    if (description) {
        description->SetFontSize(9);
        description->SetStatic(true);
        description->SetAlignment(CBrowserMenuItem::kFormatCentred);
        // The box and the Finish link are both given this item, with strings 181 and 158.
        description->SetText(QString());
    }
    if (auto* box = Checkbox(1016)) {
        box->SetFontSize(12);
        box->SetTextFromResource(180);
        box->SetDescription(181, description);
    }
    if (auto* note = Item(1023)) {
        note->SetFontSize(9);
        note->SetStatic(true);
        note->SetAlignment(CBrowserMenuItem::kFormatCentred);
        note->hide();
    }
    // The driver step runs beside Setup: its outcome may come after the page.
    driverPoll_.onTimer = [this] {
        // Stops at the first tick that shows the driver's part, or at the 240th tick otherwise.
        if (ShowDriverNote() || ++polls_ >= 240) driverPoll_.setEnabled(false);
    };
    if (auto* finish = Item(1018)) {
        finish->SetFontSize(12);
        finish->SetTextFromResource(157);
        finish->SetDescription(158, description);
        connect(finish, &CBrowserMenuItem::clicked, this, [this] { OnFinish(); });
    }
    return true;
}

void CFinishDlg::OnPageShown() {
    if (auto* box = Checkbox(1016)) box->setChecked(true);
    polls_ = 0;
    // Polling starts only when the note still lacks the driver's part, and polls_ is reset so each
    // showing gets its full 240 ticks.
    if (!ShowDriverNote()) driverPoll_.setEnabled(true);
    update();
}

QString CFinishDlg::DriverNote() const {
    std::wstring user, group;
    if (!DriverStepAddedUser(user, group)) return {};
    return setup::ResourceLibrary::Current().string(219).arg(QString::fromStdWString(user),
                                                             QString::fromStdWString(group));
}

QString CFinishDlg::KeptNote() const {
    QStringList names;
    for (const std::wstring& name : KeptFiles()) names << QString::fromStdWString(name);
    // With kept files a.ini and b.ini, string 220 gets "a.ini, b.ini" as its argument; with none
    // the part is empty.
    if (names.isEmpty()) return {};
    return setup::ResourceLibrary::Current().string(220).arg(names.join(QStringLiteral(", ")));
}

bool CFinishDlg::ShowDriverNote() {
    if (noteShown_) return true;
    auto* note = Item(1023);
    if (!note) return false;
    const QString driver = DriverNote();
    QStringList parts;
    for (const QString& part : {KeptNote(), driver})
        if (!part.isEmpty()) parts << part;
    const QString text = parts.join(QLatin1Char('\n'));
    // The item is shown only with text and rewritten only when that text changes, so repeated
    // ticks leave an unchanged note alone.
    if (!text.isEmpty() && text != note->text()) {
        note->SetText(text);
        note->show();
    }
    // Kept files alone don't count: the poll goes on until the driver's part appears, and later
    // calls then return at once.
    noteShown_ = !driver.isEmpty();
    return noteShown_;
}

void CFinishDlg::OnFinish() {
    driverPoll_.setEnabled(false);
    auto* box = Checkbox(1016);
    const bool start = box && box->isChecked();
    // The tool started below gets the user's groups as they are then: let the
    // driver step finish adding the serial group first.
    if (start) WaitForDriverStep(30000);
    // Skipped when the page already showed it, so the driver note does not appear a second time.
    if (!noteShown_) {
        // It reported only now: the note comes as a box before Setup ends.
        const QString text = DriverNote();
        if (!text.isEmpty())
            rt::CurrentDialogs().messageBox(text, WindowTitle(), rt::Icon::Information,
                                            rt::Buttons::Ok);
        noteShown_ = !text.isEmpty();
    }
    if (start) {
        std::wstring dir;
        const bool found = ReadRegistryString(win::HKEY_LOCAL_MACHINE, L"Software\\Korvex\\Tovrin",
                                              L"InstallDir", dir);
        // The message replaces the launch only when the install directory was found, the OS
        // version code is 11 or more and no desktop user is found.
        if (found && OsVersionCode() >= 11 && !win::FindDesktopUser()) {
            // The task would wait and start nothing: say why instead.
            rt::CurrentDialogs().messageBox(setup::ResourceLibrary::Current().string(216),
                                            WindowTitle(), rt::Icon::Information,
                                            rt::Buttons::Ok);
        } else if (found) {
            win::DWORD exitCode = 0;
            // The exit code is not used, and the directory must end in a separator for this path
            // to hold.
            LaunchProgram(dir + L"Tovrin Config.exe", false, exitCode);
        }
    }
    // Setup ends here whether or not the program was started.
    if (controller_) controller_->Exit();
}
