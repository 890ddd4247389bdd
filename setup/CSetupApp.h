#pragma once
// The application object: start-up checks, the language resource library, the
// controller and the four pages.
#include <QString>
#include <memory>
#include <vector>

#include "Win32.h"

class CBrowserController;
class CGenericDlg;
class CEulaDlg;
class CFinishDlg;
class CInstallMSIProgressDlg;
class QTranslator;

class CSetupApp {
public:
    // programPath: Setup's own executable; its resource libraries lie beside it.
    explicit CSetupApp(QString programPath);
    ~CSetupApp();
    CSetupApp(const CSetupApp&) = delete;
    CSetupApp& operator=(const CSetupApp&) = delete;

    // False ends Setup at once, true enters the event loop.
    bool InitInstance();

    CBrowserController* controller() const { return controller_.get(); }
    CGenericDlg* welcomePage() const { return welcome_.get(); }
    CEulaDlg* licencePage() const { return licence_.get(); }
    CFinishDlg* finishPage() const { return finish_.get(); }
    CInstallMSIProgressDlg* progressPage() const { return progress_.get(); }

private:
    bool LoadLanguageLibrary();
    void ReportMissingResources(const QString& what);
    // Message boxes' own buttons in the language of the loaded library.
    void InstallTranslations();

    QString programPath_;
    std::unique_ptr<CBrowserController> controller_;
    std::unique_ptr<CGenericDlg> welcome_;
    std::unique_ptr<CEulaDlg> licence_;
    std::unique_ptr<CFinishDlg> finish_;
    std::unique_ptr<CInstallMSIProgressDlg> progress_;
    win::HANDLE mutex_ = nullptr;
    std::vector<std::unique_ptr<QTranslator>> translators_;
};
