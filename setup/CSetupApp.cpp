/*
 * Starts Setup. InitInstance loads the language library, installs translations and sets the shared
 * window title. It stops if another Setup holds the named mutex or if a certain registry key
 * exists. Otherwise it builds the controller and the four pages, creates each from its template,
 * registers it under its page number and shows page 1. The Next links chain pages 1 welcome, 2
 * licence, 4 progress and 3 finish, and the destructor removes the translators and frees the
 * controller before the pages.
 */
#include "CSetupApp.h"

#include <QApplication>
#include <QCursor>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

#include "CBootstrap.h"
#include "CBrowserController.h"
#include "CEulaDlg.h"
#include "CFinishDlg.h"
#include "CGenericDlg.h"
#include "CInstallMSIProgressDlg.h"
#include "Dialogs.h"
#include "NamedMutex.h"
#include "Registry.h"
#include "ResourceLibrary.h"
#include "SetupUtil.h"
#include "SystemInfo.h"

namespace {

QString LanguageAbbreviation(unsigned lang) {
    wchar_t name[16] = {};
    // A zero language or a failed lookup gives an empty string; otherwise the result is the
    // three-letter form, such as ENU in SetupENU.rcc.
    if (lang == 0 || win::GetLocaleInfoW(win::MAKELCID(static_cast<win::LANGID>(lang), 0),
                                         win::LOCALE_SABBREVLANGNAME, name, 16) <= 0)
        return {};
    return QString::fromWCharArray(name);
}

// The captions Qt has no standard button for come from the library
// (strings 217 and 218), so they follow its language like every other text.
class LibraryCaptions : public QTranslator {
public:
    // Never empty, so Qt always asks it; a null result lets the next translator answer.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "rt::Dialogs") != 0) return {};
        const setup::ResourceLibrary& res = setup::ResourceLibrary::Current();
        if (qstrcmp(source, "&Try Again") == 0 && res.hasString(217)) return res.string(217);
        if (qstrcmp(source, "&Continue") == 0 && res.hasString(218)) return res.string(218);
        return {};
    }
};

struct WaitCursor {
    // Only a GUI application has a cursor to change; under a bare core application both calls are
    // skipped.
    WaitCursor() {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor() {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::restoreOverrideCursor();
    }
};

}  // namespace

CSetupApp::CSetupApp(QString programPath) : programPath_(std::move(programPath)) {}

CSetupApp::~CSetupApp() {
    // Removed from Qt before translators_ frees them after this body, so Qt never holds a freed
    // translator.
    for (const auto& t : translators_) QCoreApplication::removeTranslator(t.get());
    // The controller goes first, so it is gone before the pages it was given are destroyed.
    controller_.reset();
    finish_.reset();
    welcome_.reset();
    licence_.reset();
    progress_.reset();
    if (mutex_) win::CloseHandle(mutex_);
}

bool CSetupApp::LoadLanguageLibrary() {
    const QStringList candidates = setup::ResourceCandidates(
        programPath_, win::GetUserDefaultUILanguage(), win::GetSystemDefaultUILanguage(),
        LanguageAbbreviation);
    return !setup::LoadResourceLibrary(candidates).isEmpty();
}

void CSetupApp::InstallTranslations() {
    if (!QCoreApplication::instance()) return;
    // The library's language (string 170, a language identifier) picks Qt's
    // own translations for the standard buttons (OK, Cancel, Yes, No, ...).
    bool ok = false;
    const unsigned lang = setup::ResourceLibrary::Current().string(170).toUInt(&ok);
    wchar_t iso[8] = {};
    if (ok && win::GetLocaleInfoW(win::MAKELCID(static_cast<win::LANGID>(lang), 0),
                                  win::LOCALE_SISO639LANGNAME, iso, 8) > 0) {
        auto qt = std::make_unique<QTranslator>();
        // With an ISO name of de this loads qtbase_de from Qt's translations directory; if loading
        // fails, the translator is dropped.
        if (qt->load(QStringLiteral("qtbase_") + QString::fromWCharArray(iso),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qt.get());
            translators_.push_back(std::move(qt));
        }
    }
    auto captions = std::make_unique<LibraryCaptions>();
    QCoreApplication::installTranslator(captions.get());
    // Installed last, and Qt asks the newest translator first, so the library captions win over
    // Qt's own.
    translators_.push_back(std::move(captions));
}

void CSetupApp::ReportMissingResources(const QString& what) {
    // Without the library there are no texts: say so in plain English.
    const QString text = QStringLiteral(
                             "Setup cannot start: %1. The language resource library "
                             "(for example SetupENU.rcc or SetupLOC.rcc) must lie beside %2.")
                             .arg(what, programPath_);
    std::fprintf(stderr, "%s\n", qPrintable(text));
    win::OutputDebugStringW(text.toStdWString().c_str());
    rt::CurrentDialogs().messageBox(text, QStringLiteral("Setup"), rt::Icon::Error,
                                    rt::Buttons::Ok);
}

bool CSetupApp::InitInstance() {
    if (!LoadLanguageLibrary()) {
        ReportMissingResources(QStringLiteral("no language resource library was found"));
        return false;
    }
    InstallTranslations();
    // Restores the cursor on every return below; the failure above comes before the wait cursor is
    // set.
    WaitCursor wait;
    const setup::ResourceLibrary& res = setup::ResourceLibrary::Current();
    // Set before the pages are created, since Create copies it into each window's title.
    WindowTitle() = res.string(175);

    mutex_ = win::CreateMutexW(nullptr, win::FALSE, L"KorvexSetup");
    // Another Setup already holds the mutex, so this one stops without a message.
    if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) return false;

    win::HKEY key = nullptr;
    // The key is opened only to test that it exists.
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvex\\Atlasor (Network)", 0,
                           win::KEY_READ, &key) == win::ERROR_SUCCESS) {
        win::RegCloseKey(key);
        rt::CurrentDialogs().messageBox(res.string(174), WindowTitle(), rt::Icon::Information,
                                        rt::Buttons::Ok);
        return false;
    }

    controller_ = std::make_unique<CBrowserController>(std::make_unique<CBootstrap>());

    welcome_ = std::make_unique<CGenericDlg>();
    licence_ = std::make_unique<CEulaDlg>();
    finish_ = std::make_unique<CFinishDlg>();
    progress_ = std::make_unique<CInstallMSIProgressDlg>();
    const struct {
        CBrowserPage* page;
        int templateId;
        int index;
    } pages[] = {{welcome_.get(), 130, 1},
                 {licence_.get(), 131, 2},
                 {finish_.get(), 133, 3},
                 {progress_.get(), 132, 4}};
    for (const auto& p : pages) {
        // Pages are created in this order, and the first missing template stops Setup with the
        // later pages uncreated.
        if (!p.page->Create(p.templateId)) {
            ReportMissingResources(
                QStringLiteral("dialog template %1 is missing from %2").arg(p.templateId).arg(res.path()));
            return false;
        }
        p.page->SetController(controller_.get());
        controller_->AddPage(p.index, p.page);
    }

    CloseProcessByName(L"kStart.exe");

    // The welcome page starts the chain of Next links.
    controller_->ShowPage(1);
    return true;
}
