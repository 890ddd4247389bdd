/*
 * Shows the transponder's own last message 18 and 24 transmissions, as TOwnTransmissions holds
 * them, and colours the age clocks of both. HandleVDO passes each VDO sentence to the core, with
 * the Diagnostics page's core when one is found. It appends a decoded payload to the trace memo
 * when the core returns one, then refreshes both pages. RefreshTxClocks does nothing while the
 * core's TxClocksRunning is false; otherwise it paints the two time labels and the summary by
 * level and emits redChanged only when the red state flips. Show copies each row's text into its
 * label.
 */
#include "UnitSent.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QStringList>

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <cmath>
#include <string>

#include "AIS_Codec.h"
#include "RangeBearing.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "ui_UnitSent.h"

namespace {

// A name of wide letters can be broader than its label at the dialog font: it
// is then shown a little smaller rather than cut, and whole in the tip.
void FitText(QLabel* label, const QString& text) {
    // The font starts from the parent's each time rather than the label's, so a name shrunk
    // earlier regrows when a shorter one arrives.
    QFont font = label->parentWidget() ? label->parentWidget()->font() : QApplication::font();
    // Trailing whitespace is left out when measuring, but the label is given the full text.
    const QString shown = QString(text).remove(QRegularExpression(QStringLiteral("\\s+$")));
    const qreal base = font.pointSizeF();
    // Shrinks in half-point steps until the text fits, stopping at 6 points. A 9-point name that
    // fits at 8 is tried at 8.5 and then set at 8.
    while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance(shown) > label->width())
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
    // The tip shows the name only when it was shrunk.
    label->setToolTip(font.pointSizeF() < base ? shown : QString());
    label->setText(text);
}

}  // namespace

namespace {

// Amber and red that read on the window's own colour, light or dark.
QColor LevelColour(TOverdue o, const QPalette& pal) {
    // A window colour below half lightness counts as a dark theme, which gets brighter tones.
    const bool dark = pal.color(QPalette::Window).lightnessF() < 0.5;
    if (o == TOverdue::Red) return dark ? QColor(255, 110, 110) : QColor(192, 0, 0);
    return dark ? QColor(255, 190, 70) : QColor(168, 92, 0);
}

void Paint(QLabel* l, TOverdue o) {
    if (o == TOverdue::None) {
        // A default palette restores the normal text colour. The "overdue" property records the
        // level shown: 0 for none.
        l->setPalette(QPalette());
        l->setProperty("overdue", 0);
        return;
    }
    QPalette p = l->palette();
    // Takes the colour choice from the parent's palette, because the label's own palette carries
    // the last painted colour.
    p.setColor(QPalette::WindowText, LevelColour(o, l->parentWidget()->palette()));
    l->setPalette(p);
    l->setProperty("overdue", int(o));
}

}  // namespace

TPageSent::TPageSent(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TPageSent>()) {
    ui_->setupUi(this);
    // The summary sits in the free space below the static-data box.
    auto* summary = new QLabel(this);
    // RefreshTxClocks finds the summary again by this name.
    summary->setObjectName(QStringLiteral("Label_TxSummary"));
    summary->setGeometry(324, 276, 290, 100);
    summary->setWordWrap(true);
    summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The trace views stay hidden until ShowTraceViews.
    ui_->Memo_VDO->setVisible(false);
    ui_->Label50->setVisible(false);
}

TPageSent::~TPageSent() = default;

void TPageSent::HandleVDO(const QString& msg) {
    TPageDiag* d = Diag();
    std::string payload;
    // Works without a Diagnostics page (d null). The memo gets a line only when the core reports a
    // payload.
    if (core_.HandleVDO(msg, d ? &d->core() : nullptr, &payload))
        ui_->Memo_VDO->appendPlainText(QString::fromLatin1(payload.data(), qsizetype(payload.size())));
    if (d) d->Show();
    Show();
}

void TPageSent::StartTxClocks() { core_.StartTxClocks(); }

void TPageSent::RefreshTxClocks() {
    if (!core_.TxClocksRunning) return;
    const TPageDiag* d = Diag();
    core_.RefreshTxClocks(d ? &d->core() : nullptr);
    Show();
    Paint(ui_->Label_Msg18_Time, core_.PositionLevel);
    Paint(ui_->Label_Msg24_Time, core_.StaticLevel);
    auto* summary = findChild<QLabel*>(QStringLiteral("Label_TxSummary"));
    summary->setText(core_.Summary);
    Paint(summary, core_.SummaryLevel);
    const bool red = core_.PositionLevel == TOverdue::Red || core_.StaticLevel == TOverdue::Red;
    // The signal fires only on a change, so each refresh while a clock stays red emits nothing.
    if (red != anyRed_) {
        anyRed_ = red;
        emit redChanged(red);
    }
}

void TPageSent::Show() {
    const std::pair<TSentRow, QLabel*> rows[] = {
        {TSentRow::Msg18_MMSI, ui_->Label_Msg18_MMSI},     {TSentRow::Msg18_Chan, ui_->Label_Msg18_Chan},
        {TSentRow::Msg18_Lat, ui_->Label_Msg18_Lat},       {TSentRow::Msg18_Lon, ui_->Label_Msg18_Lon},
        {TSentRow::Msg18_SOG, ui_->Label_Msg18_SOG},       {TSentRow::Msg18_COG, ui_->Label_Msg18_COG},
        {TSentRow::Msg18_PA, ui_->Label_Msg18_PA},         {TSentRow::Msg18_Time, ui_->Label_Msg18_Time},
        {TSentRow::Msg24_MMSI, ui_->Label_Msg24_MMSI},     {TSentRow::Msg24_Chan, ui_->Label_Msg24_Chan},
        {TSentRow::Msg24_CallSign, ui_->Label_Msg24_CallSign}, {TSentRow::Msg24_Type, ui_->Label_Msg24_Type},
        {TSentRow::Msg24_VendID, ui_->Label_Msg24_VendID}, {TSentRow::Msg24_DimA, ui_->Label_Msg24_DimA},
        {TSentRow::Msg24_DimB, ui_->Label_Msg24_DimB},     {TSentRow::Msg24_DimC, ui_->Label_Msg24_DimC},
        {TSentRow::Msg24_DimD, ui_->Label_Msg24_DimD},     {TSentRow::Msg24_Time, ui_->Label_Msg24_Time},
    };
    // Each label is set only when its text differs, so unchanged rows are not redrawn every tick.
    for (const auto& [row, label] : rows)
        if (label->text() != core_.Text(row)) label->setText(core_.Text(row));
    // The name goes through FitText so a long name shrinks instead of being cut.
    if (ui_->Label_Msg24_Name->text() != core_.Text(TSentRow::Msg24_Name))
        FitText(ui_->Label_Msg24_Name, core_.Text(TSentRow::Msg24_Name));
}

void TPageSent::ShowTraceViews() {
    ui_->Memo_VDO->setVisible(true);
    ui_->Label50->setVisible(true);
}

TPageDiag* TPageSent::Diag() const {
    return diag ? diag : window()->findChild<TPageDiag*>();
}
