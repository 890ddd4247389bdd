/*
 * Declares the progress page, which is also the install view: the five overridden setters move the
 * bar and change the percentage, action and Cancel items.
 */
#pragma once
#include "CBrowserPage.h"
#include "InstallUIHandler.h"

class QProgressBar;

// Progress page (template 132): runs the installation as soon as it is shown.
class CInstallMSIProgressDlg : public CBrowserPage, public setup::InstallProgressView {
    Q_OBJECT
public:
    explicit CInstallMSIProgressDlg(QWidget* parent = nullptr);
    ~CInstallMSIProgressDlg() override;

    bool OnInitDialog() override;
    void OnPageShown() override;
    // Escape acts through the same Cancel link, item 1029, which RunInstall shows only for the
    // installation.
    CBrowserMenuItem* CancelLink() const override { return Item(1029); }

    // True on success, including when a restart is needed; false without a suitable drive or on
    // failure.
    bool RunInstall();
    void BeginProgress();
    void EndProgress();
    // Result of the last MsiInstallProductW, -1 before any.
    int lastInstallResult() const { return lastResult_; }
    QString lastPackagePath() const { return lastPackage_; }
    QString lastProperties() const { return lastProperties_; }

    void setProgressRange(int maximum) override;
    void setProgressPosition(int position) override;
    void setPercentText(const QString& text) override;
    void setActionText(const QString& text) override;
    void setProgressAndCancelVisible(bool visible) override;

private:
    void OnCancelLink();
    QProgressBar* bar() const;

    int lastResult_ = -1;
    QString lastPackage_;
    QString lastProperties_;
};
