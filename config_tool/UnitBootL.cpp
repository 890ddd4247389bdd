/*
 * A dialog that picks an update file, shows its header and hands the file to boot_, which moves it
 * to the unit over a serial port. Call SetConnection before showing the dialog. A show made by the
 * program itself (not by the window system) runs FormShow, which refuses network port numbers and
 * opens the port. Hiding the dialog or ending it through done closes the port. boot_ reports back
 * through the callbacks set in the constructor: log lines go to Memo_Log, progress goes to the
 * progress bar, message boxes report a corrupt transfer or a finished update, and onFinish accepts
 * the dialog.
 */
#include "UnitBootL.h"

#include <QFontDatabase>
#include <QHideEvent>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>

#include "Dialogs.h"
#include "Scheduler.h"
#include "ui_UnitBootL.h"

namespace {
const QString kWarning = QStringLiteral("Warning");
const QString kHeaderTooLong = QStringLiteral(
    "The header of this file does not end within its first 64 KiB.\r\nIt is no update file.");
const QString kNoPayload =
    QStringLiteral("This update file holds no firmware after its header.\r\nNothing was sent.");

// Header bytes as the memo shows them: one character per byte, CR LF, CR or LF a line break.
QString HeaderForDisplay(const std::string& bytes) {
    // fromLatin1 maps each byte to exactly one character, so no byte is dropped or merged into a
    // multi-byte sequence; byte 0xE9, for example, shows as one character.
    QString s = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // CR LF is replaced first so that it becomes a single break; replacing lone CRs first would
    // turn "\r\n" into two breaks.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}
}  // namespace

TForm_BootL::TForm_BootL(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::Form_BootL>()) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("Form_BootL"));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    ui->Memo_Update->setFont(fixed);
    ui->Memo_Log->setFont(fixed);
    ui->BitBtnOpenCrypt->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    ui->BitBtn_Send->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    ui->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // In a QDialog an auto-default button becomes the default when it takes focus, and Enter would
    // then click it; with auto-default off, Enter does not press Open, Info, Send or Cancel.
    ui->BitBtnOpenCrypt->setAutoDefault(false);
    ui->BitBtn_Info->setAutoDefault(false);
    ui->BitBtn_Send->setAutoDefault(false);
    ui->BitBtn1->setAutoDefault(false);

    connect(ui->BitBtnOpenCrypt, &QPushButton::clicked, this, [this] { BitBtnOpenCryptClick(); });
    connect(ui->BitBtn_Info, &QPushButton::clicked, this, [this] { BitBtn_InfoClick(); });
    connect(ui->BitBtn_Send, &QPushButton::clicked, this, [this] { BitBtn_SendClick(); });
    // reject goes through done, which closes the port.
    connect(ui->BitBtn1, &QPushButton::clicked, this, [this] { reject(); });

    // These callbacks are boot_'s only way back into the window; onFinish accepts, and accept goes
    // through done, which closes the port.
    boot_.onLog = [this](const QString& line) { AddLog(line); };
    boot_.onProgress = [this] { ShowProgress(); };
    boot_.onCorrupted = [] {
        rt::CurrentDialogs().messageBox(QStringLiteral("Data currupted - Cancel"),
                                        QStringLiteral("ERROR"), rt::Icon::Error);
    };
    boot_.onDone = [] {
        rt::CurrentDialogs().messageBox(QStringLiteral("Update successfully finished."),
                                        QStringLiteral("Information"), rt::Icon::Information);
    };
    boot_.onFinish = [this] { accept(); };
    // Sets the bar from boot_'s starting values, with the maximum at least 1.
    ShowProgress();
}

TForm_BootL::~TForm_BootL() = default;

void TForm_BootL::SetConnection(int comNo, const QString& swVer) {
    comNo_ = comNo;
    swVer_ = swVer;
}

void TForm_BootL::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example when the window is restored
    // from minimised; only the program's own show opens the port, so a restore does not open it
    // again.
    if (!event->spontaneous()) FormShow();
}

void TForm_BootL::hideEvent(QHideEvent* event) {
    // A spontaneous hide, such as minimising, leaves the port open so that a running transfer goes
    // on.
    if (!event->spontaneous()) boot_.ClosePort();
    QDialog::hideEvent(event);
}

void TForm_BootL::done(int r) {
    // Every accept and reject passes through here, so the port is closed before the dialog hides.
    boot_.ClosePort();
    QDialog::done(r);
}

void TForm_BootL::FormShow() {
    setWindowTitle(QStringLiteral("Tovrin - Firmware Update"));
    // On the screen's centre, not over the main window (a dialog with an owner would go there).
    if (QScreen* s = screen()) {
        // frameGeometry includes the window frame, so the whole window, not only its client area,
        // is centred on the screen's available area.
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
    ui->Panel_SW_old->setText(swVer_);
    // Network port numbers are refused before any port is opened; the dialog is then rejected
    // through a posted task.
    if (comlink::IsNetworkNumber(comNo_)) {
        rt::CurrentDialogs().messageBox(
            QStringLiteral("The firmware update needs the Tovrin on a serial port: its boot "
                           "loader talks only on the serial line, not over the network "
                           "(%1).\r\n\r\nConnect the Tovrin by its cable, choose its COM port "
                           "and start the update again.")
                .arg(comlink::CurrentPortProvider().deviceName(comNo_)),
            QStringLiteral("ERROR"), rt::Icon::Error);
        // The QPointer turns null if the dialog is deleted before the posted task runs, so reject
        // is never called on a deleted dialog.
        QPointer<TForm_BootL> self(this);
        rt::CurrentScheduler().post([self] {
            if (self) self->reject();
        });
        return;
    }
    try {
        // OpenPort reports failure by throwing comlink::PortError; the dialog stays shown until
        // the posted reject runs.
        boot_.OpenPort(comNo_);
    } catch (const comlink::PortError& e) {
        // The fixed text, then why the port would not open and what to do.
        const QString detail = e.detail();
        rt::CurrentDialogs().messageBox(
            QStringLiteral("Could not open COM-Port for bootloader.") +
                (detail.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + detail),
            QStringLiteral("ERROR"), rt::Icon::Error);
        // Closing from inside the show would leave a modal loop without a window.
        QPointer<TForm_BootL> self(this);
        rt::CurrentScheduler().post([self] {
            if (self) self->reject();
        });
    }
}

void TForm_BootL::BitBtnOpenCryptClick() {
    QString path = rt::CurrentDialogs().openFile(this, QStringLiteral("Open"), QString(),
                                                 QStringLiteral("wdc (*.wdc)"));
    // A cancelled file dialog returns an empty path, which leaves the chosen file as it was.
    if (path.isEmpty()) return;
    ui->Edit_Crypt->setText(path);
    // Resets the old-version panel from the stored version before the new file's header is read.
    ui->Panel_SW_old->setText(swVer_);
    // Shows the header of the chosen file straight away.
    BitBtn_InfoClick();
}

void TForm_BootL::BitBtn_InfoClick() {
    QFile file(ui->Edit_Crypt->text());
    // The field is checked for emptiness before the file is opened, so an empty field gets the
    // same prompt as a file that cannot be opened.
    if (ui->Edit_Crypt->text().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        rt::CurrentDialogs().messageBox(QStringLiteral("Please open update file!"), kWarning,
                                        rt::Icon::Warning);
        return;
    }
    // The memo is cleared before the header is read, so a header that is too long leaves the memo
    // empty.
    ui->Memo_Update->clear();
    bootl::UpdateHeader header = bootl::ReadUpdateHeader(file);
    if (header.tooLong) {
        rt::CurrentDialogs().messageBox(kHeaderTooLong, kWarning, rt::Icon::Warning);
        return;
    }
    ui->Memo_Update->setPlainText(HeaderForDisplay(header.text));
    // The version is optional; when the header holds none, Panel_SW_new keeps its earlier text.
    if (header.swVer)
        ui->Panel_SW_new->setText(QString::fromLatin1(
            header.swVer->data(), static_cast<qsizetype>(header.swVer->size())));
}

void TForm_BootL::BitBtn_SendClick() {
    auto& dialogs = rt::CurrentDialogs();
    // The port is closed when opening it failed in FormShow, and also after the dialog has been
    // hidden.
    if (!boot_.PortOpen()) {
        AddLog(QStringLiteral("Please press \"Connect\" to COM-Port first."));
        dialogs.messageBox(
            QStringLiteral("Close this window and then \"Connect\" to COM-Port first."), kWarning,
            rt::Icon::Warning);
        return;
    }
    if (ui->Edit_Crypt->text().isEmpty()) {
        const QString text = QStringLiteral("Please choose \"Update file\" first.");
        AddLog(text);
        dialogs.messageBox(text, kWarning, rt::Icon::Warning);
        return;
    }
    bootl::FileFault fault = bootl::FileFault::None;
    // A true result means the transfer has started; from then on it reports only through boot_'s
    // callbacks. On false, fault says why.
    if (boot_.StartTransfer(ui->Edit_Crypt->text(), &fault)) return;
    switch (fault) {
        case bootl::FileFault::HeaderTooLong:
            AddLog(QStringLiteral("No end of the header in ") + ui->Edit_Crypt->text());
            dialogs.messageBox(kHeaderTooLong, kWarning, rt::Icon::Warning);
            break;
        case bootl::FileFault::NoPayload:
            AddLog(QStringLiteral("No firmware in ") + ui->Edit_Crypt->text());
            dialogs.messageBox(kNoPayload, kWarning, rt::Icon::Warning);
            break;
        // Covers FileFault::None and any other fault, for example a file that could not be opened.
        default:
            dialogs.messageBox(QStringLiteral("Please open update file!"), kWarning,
                               rt::Icon::Warning);
    }
}

void TForm_BootL::AddLog(const QString& line) {
    // A sent text's own CR LF shows as a line break, as in the memo it was written for.
    QString shown = line;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    ui->Memo_Log->appendPlainText(shown);
}

void TForm_BootL::ShowProgress() {
    // A maximum of 0 would turn the bar into a busy indicator; repeats may pass the maximum.
    const int max = std::max(1, boot_.ProgressMax());
    ui->ProgressBar_Trans->setMaximum(max);
    ui->ProgressBar_Trans->setValue(std::min(boot_.ProgressPos(), max));
}
