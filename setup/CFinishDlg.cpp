#include "CFinishDlg.h"

#include "CBrowserCheckbox.h"
#include "CBrowserController.h"
#include "CBrowserMenuItem.h"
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
        description->SetText(QString());
    }
    if (auto* box = Checkbox(1016)) {
        box->SetFontSize(12);
        box->SetTextFromResource(180);
        box->SetDescription(181, description);
    }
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
    update();
}

void CFinishDlg::OnFinish() {
    auto* box = Checkbox(1016);
    if (box && box->isChecked()) {
        std::wstring dir;
        const bool found = ReadRegistryString(win::HKEY_LOCAL_MACHINE, L"Software\\Korvex\\Tovrin",
                                              L"InstallDir", dir);
        if (found && OsVersionCode() >= 11 && !win::FindDesktopUser()) {
            // The task would wait and start nothing: say why instead.
            rt::CurrentDialogs().messageBox(setup::ResourceLibrary::Current().string(216),
                                            WindowTitle(), rt::Icon::Information,
                                            rt::Buttons::Ok);
        } else if (found) {
            win::DWORD exitCode = 0;
            LaunchProgram(dir + L"Tovrin Config.exe", false, exitCode);
        }
    }
    if (controller_) controller_->Exit();
}
