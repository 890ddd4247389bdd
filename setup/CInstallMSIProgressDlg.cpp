/*
 * Runs the Windows Installer package while the progress page is on screen. The constructor
 * registers the page as setup::InstallUI's view, so the progress setters here can move the bar and
 * set the percentage and action texts. OnPageShown paints the page, runs RunInstall to its end,
 * then shows page 3, the Finish page. RunInstall picks a target drive, installs the package from
 * the medium and afterwards opens the driver installer.
 */
#include "CInstallMSIProgressDlg.h"

#include <QProgressBar>
#include <cwchar>

#include "CBrowserController.h"
#include "CBrowserMenuItem.h"
#include "Dialogs.h"
#include "Drives.h"
#include "SetupUtil.h"
#include "WindowsInstaller.h"

namespace {
constexpr int kBar = 1032, kPercent = 1031, kAction = 1030, kCancel = 1029, kStatus = 1035;

bool IsAbsoluteDrivePath(const std::wstring& p) {
    // C:\x and C:/x pass. C:x, a bare name and a UNC path such as \\srv\s fail, since index 1 must
    // be a colon.
    return p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}

// The medium: the drive argument's "bin\", else Setup's own directory.
std::wstring MediumDirectory() {
    const std::wstring root = SourceRootFromCommandLine();
    return root.empty() ? SetupDirectory() : root + L"bin\\";
}

// The driver installer: the installed one, or the medium's when nothing was
// installed. Always an absolute path; never a bare name that the current
// directory would resolve (Setup runs as administrator).
std::wstring DriverInstallerPath(const std::wstring& installDir) {
    // An empty or relative install directory, as when the registry read failed, falls back to the
    // medium; if neither is absolute, nothing is run.
    for (const std::wstring& dir : {installDir, MediumDirectory()})
        if (IsAbsoluteDrivePath(dir)) return dir + L"CDM20600.exe";
    return {};
}
}  // namespace

CInstallMSIProgressDlg::CInstallMSIProgressDlg(QWidget* parent) : CBrowserPage(parent) {
    setup::InstallUI().view = this;
    setup::InstallUI().beep = [](unsigned type) { win::MessageBeep(type); };
}

CInstallMSIProgressDlg::~CInstallMSIProgressDlg() {
    // Cleared only when this page is still the view, so a view registered later stays in place.
    if (setup::InstallUI().view == this) setup::InstallUI().view = nullptr;
}

bool CInstallMSIProgressDlg::OnInitDialog() {
    CBrowserPage::OnInitDialog();
    if (auto* title = Item(1033)) {
        title->SetFontSize(12);
        title->SetTextFromResource(213);
    }
    for (int id : {kStatus, kPercent, kAction}) {
        if (auto* item = Item(id)) {
            item->SetFontSize(9);
            item->SetStatic(true);
            item->SetText(QString());
        }
    }
    if (auto* percent = Item(kPercent)) percent->SetAlignment(CBrowserMenuItem::kFormatRight);
    if (QProgressBar* b = bar()) {
        b->setRange(0, 100);
        b->setValue(0);
    }
    if (auto* cancel = Item(kCancel)) {
        cancel->SetFontSize(12);
        cancel->SetTextFromResource(210);
        cancel->hide();
        connect(cancel, &CBrowserMenuItem::clicked, this, [this] { OnCancelLink(); });
    }
    if (auto* picture = Item(1028)) {
        picture->SetStatic(true);
        picture->ShowBitmap(121);
    }
    return true;
}

QProgressBar* CInstallMSIProgressDlg::bar() const { return Control<QProgressBar>(kBar); }

void CInstallMSIProgressDlg::OnPageShown() {
    update();
    // RunInstall returns only when the installation ends, so the page is drawn before it starts.
    repaint();
    RunInstall();
    if (controller_) controller_->ShowPage(3);
}

void CInstallMSIProgressDlg::BeginProgress() {
    if (QProgressBar* b = bar()) {
        b->setValue(0);
        b->setRange(0, 100);
        b->show();
    }
    if (auto* p = Item(kPercent)) p->show();
    repaint();
}

void CInstallMSIProgressDlg::EndProgress() {
    if (QProgressBar* b = bar()) {
        b->setValue(0);
        b->hide();
    }
    if (auto* p = Item(kPercent)) p->hide();
    if (auto* a = Item(kAction)) a->SetText(QString());
    repaint();
}

void CInstallMSIProgressDlg::setProgressRange(int maximum) {
    if (QProgressBar* b = bar()) b->setRange(0, maximum);
}

void CInstallMSIProgressDlg::setProgressPosition(int position) {
    if (QProgressBar* b = bar()) {
        b->setValue(position);
        b->repaint();
    }
}

void CInstallMSIProgressDlg::setPercentText(const QString& text) {
    if (auto* p = Item(kPercent)) {
        p->SetText(text);
        p->repaint();
    }
}

void CInstallMSIProgressDlg::setActionText(const QString& text) {
    if (auto* a = Item(kAction)) {
        a->SetText(text);
        // Repaints the page over the item's rectangle widened by 5 pixels on each side, so the
        // background at its edges is redrawn along with the new text.
        repaint(a->geometry().adjusted(-5, 0, 5, 0));
    }
}

void CInstallMSIProgressDlg::setProgressAndCancelVisible(bool visible) {
    if (QProgressBar* b = bar()) b->setVisible(visible);
    if (auto* c = Item(kCancel)) c->setVisible(visible);
}

void CInstallMSIProgressDlg::OnCancelLink() {
    const rt::Answer a = rt::CurrentDialogs().messageBox(
        setup::ResourceLibrary::Current().string(211), QStringLiteral("Korvex Tovrin Software Setup"),
        rt::Icon::Question, rt::Buttons::YesNo);
    // Only sets the flag; stopping the installation is left to whatever reads CancelRequested.
    if (a == rt::Answer::Yes) setup::InstallUI().CancelRequested = true;
}

bool CInstallMSIProgressDlg::RunInstall() {
    const setup::ResourceLibrary& res = setup::ResourceLibrary::Current();
    if (auto* c = Item(kCancel)) c->show();
    setup::InstallUI().CancelRequested = false;
    if (auto* s = Item(kStatus)) s->SetTextFromResource(214);

    // The installer's own UI is turned off, and its messages go to InstallUIHandler, filtered by
    // kInstallMessageFilter.
    win::MsiSetInternalUI(win::INSTALLUILEVEL_NONE | win::INSTALLUILEVEL_SOURCERESONLY, nullptr);
    win::MsiSetExternalUIW(&setup::InstallUIHandler, setup::kInstallMessageFilter, nullptr);

    // The first fixed drive with 10 MiB free, in the listed order.
    wchar_t drives[104] = {};
    const win::DWORD length = win::GetLogicalDriveStringsW(104, drives);
    std::wstring target;
    for (const wchar_t* root = drives; length > 0 && length < 104 && *root;
         root += std::wcslen(root) + 1) {
        // Removable, network and optical drives are passed over, as are fixed drives below 10 by
        // FreeMegabytes.
        if (win::GetDriveTypeW(root) == win::DRIVE_FIXED && FreeMegabytes(root) >= 10) {
            target = root;
            break;
        }
    }
    const std::wstring properties =
        L"TARGETDIR=\"" + target + L"\" LANG=" + res.string(170).toStdWString();
    // No suitable drive: the user is told, Setup exits through the controller, and nothing is
    // installed.
    if (target.empty()) {
        rt::CurrentDialogs().messageBox(res.string(163), WindowTitle(), rt::Icon::Information,
                                        rt::Buttons::Ok);
        if (controller_) controller_->Exit();
        return false;
    }
    BeginProgress();

    const std::wstring package = MediumDirectory() + res.string(179).toStdWString() + L".msi";

    if (auto* c = Item(kCancel)) c->show();
    if (auto* p = Item(kPercent)) p->SetText(QString());
    BeginProgress();

    // Recorded before the call, so the accessors report what was tried even when the installation
    // fails.
    lastPackage_ = QString::fromStdWString(package);
    lastProperties_ = QString::fromStdWString(properties);
    const win::UINT result = win::MsiInstallProductW(package.c_str(), properties.c_str());
    lastResult_ = static_cast<int>(result);
    // A success that needs or started a restart still counts as installed.
    const bool installed = result == win::ERROR_SUCCESS ||
                           result == win::ERROR_SUCCESS_REBOOT_INITIATED ||
                           result == win::ERROR_SUCCESS_REBOOT_REQUIRED;

    if (auto* c = Item(kCancel)) c->hide();
    if (auto* a = Item(kAction)) a->SetText(QString());
    EndProgress();

    std::wstring installDir;
    // installDir can stay empty here, and DriverInstallerPath then uses the medium's copy.
    ReadRegistryString(win::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvex\\Tovrin", L"InstallDir",
                       installDir);
    // Runs before the driver installer is opened; the Finish page looks for the driver step's
    // report after that.
    ForgetDriverStepReport();
    if (const std::wstring driver = DriverInstallerPath(installDir); !driver.empty())
        ShellOpen(driver);

    PumpWaitingMessages();
    return installed;
}
