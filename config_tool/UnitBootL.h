#pragma once
// The firmware update window: picks an update file, shows its header and moves
// its payload into the unit's boot loader through its own serial port.

#include <QDialog>
#include <QString>
#include <memory>

#include "BootLoader.h"

namespace Ui {
class Form_BootL;
}

class TForm_BootL : public QDialog {
    Q_OBJECT

public:
    explicit TForm_BootL(QWidget* parent = nullptr);
    ~TForm_BootL() override;

    // The port of the last connection and the firmware version read then; the
    // main window calls this (after its Disconnect) before showing the window.
    void SetConnection(int comNo, const QString& swVer);

    // The transfer, its port, cutter and timer; they live as long as the window.
    bootl::TBootLoader& BootLoader() { return boot_; }
    int BootState() const { return boot_.BootState; }

    void BitBtnOpenCryptClick();
    void BitBtn_InfoClick();
    void BitBtn_SendClick();

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormShow();
    void AddLog(const QString& line);
    void ShowProgress();

    std::unique_ptr<Ui::Form_BootL> ui;
    bootl::TBootLoader boot_;
    int comNo_ = 1;
    QString swVer_;
};
