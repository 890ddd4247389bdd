/*
 * Draws a check box by hand: the style's check indicator at the left and word-wrapped text from
 * x=20. The text's extent is measured from widgetFont and cached until the text or size changes;
 * it places the focus frame and the hover area. While the pointer is inside that area, the linked
 * menu item shows the description.
 */
#include "CBrowserCheckbox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "CBrowserMenuItem.h"
#include "ResourceLibrary.h"

CBrowserCheckbox::CBrowserCheckbox(QWidget* parent, const QString& templateText)
    : QAbstractButton(parent) {
    QAbstractButton::setText(templateText);
    setCheckable(true);  // the box changes its own state; the pages only read it
    setMouseTracking(true);
}

QFont CBrowserCheckbox::widgetFont() const {
    QFont f = parentWidget() ? parentWidget()->font() : font();
    f.setWeight(QFont::Bold);
    // Points to pixels, rounded: 12 points at 96 dpi gives (1152+36)/72 = 16 pixels. The floor of
    // 1 keeps tiny sizes valid.
    f.setPixelSize(std::max(1, (pointSize_ * logicalDpiY() + 36) / 72));
    return f;
}

QColor CBrowserCheckbox::textColor() const {
    return isEnabled() ? QColor(0, 0, 0) : QColor(173, 193, 214);
}

void CBrowserCheckbox::SetText(const QString& text) {
    if (text == QAbstractButton::text()) return;
    QAbstractButton::setText(text);
    textBoxKnown_ = false;
    update();
    if (parentWidget()) parentWidget()->update(geometry());
}

void CBrowserCheckbox::SetTextFromResource(int id) {
    SetText(setup::ResourceLibrary::Current().string(id));
}

void CBrowserCheckbox::SetFontSize(int points) {
    pointSize_ = points;
    textBoxKnown_ = false;
    update();
    if (parentWidget()) parentWidget()->update(geometry());
}

void CBrowserCheckbox::SetDescription(int id, CBrowserMenuItem* target, int kind) {
    target_ = target;
    descriptionKind_ = kind;
    // Only kind 0 loads the description from the resource id; other kinds keep the previous
    // description.
    if (kind == 0) description_ = setup::ResourceLibrary::Current().string(id);
}

QRect CBrowserCheckbox::textBox() {
    if (!textBoxKnown_) {
        const QFontMetrics fm(widgetFont());
        // The box starts at the origin and is one line high and as wide as the unwrapped text,
        // whatever wrapping paintEvent applies.
        textBox_ = QRect(0, 0, fm.horizontalAdvance(text()), fm.height());
        textBoxKnown_ = true;
    }
    return textBox_;
}

void CBrowserCheckbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionButton box;
    box.initFrom(this);
    box.rect = QRect(0, (height() - 13) / 2, 13, 13);  // 13 wide, centred in the full height
    box.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p, this);
    p.setFont(widgetFont());
    p.setPen(textColor());
    p.drawText(rect().adjusted(20, 0, 0, 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               text());
    if (hasFocus()) {
        const QRect box = textBox();
        p.setPen(QPen(textColor(), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // The frame starts 3 pixels left of the text at x=20 and ends 3 past it. It is clipped to
        // the widget so its edges stay visible.
        p.drawRect(QRect(17, 0, box.width() + 6, box.height())
                       .intersected(rect().adjusted(0, 0, -1, -1)));
    }
}

void CBrowserCheckbox::keyPressEvent(QKeyEvent* e) {
    // Return toggles too (Space already does, as for any button).
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        !(e->modifiers() & ~Qt::KeypadModifier)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void CBrowserCheckbox::mouseMoveEvent(QMouseEvent* e) {
    QAbstractButton::mouseMoveEvent(e);
    if (static_) return;
    // The first move after entering only notes the hover; the cursor and description update from
    // the next move on.
    if (!hovering_) {
        hovering_ = true;
        return;
    }
    const QPoint pt = e->position().toPoint();
    // Inside the cached text box the pointer becomes a hand and the target shows the description;
    // outside it the target is blanked.
    const bool inside = textBox().contains(pt);
    setCursor(inside ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (target_) target_->SetText(inside ? description_ : QString());
}

void CBrowserCheckbox::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    if (static_) return;
    hovering_ = false;
    setCursor(Qt::ArrowCursor);
    if (target_) {
        target_->SetText(QString());
        target_->update();
    }
}
