/*
 * Draws a label or link straight onto its parent: bold word-wrapped text in one of three
 * alignments, or a bitmap centred in the widget when displayMode_ is 2. The text's box is measured
 * from widgetFont and cached until the text, size or alignment changes. Hovering over that box
 * sets a target item's text to the description. Connecting to clicked makes the item take Tab
 * focus unless it is static.
 */
#include "CBrowserMenuItem.h"

#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>

#include "ResourceLibrary.h"

namespace {
// Font height for a point size on this screen, as MulDiv(points, dpi, 72).
int PixelHeight(const QWidget* w, int points) {
    // Adding 36 before dividing by 72 rounds to nearest: 10 points at 96 dpi is (960+36)/72 = 13
    // pixels.
    return (points * w->logicalDpiY() + 36) / 72;
}
}  // namespace

CBrowserMenuItem::CBrowserMenuItem(QWidget* parent, const QString& templateText)
    : QWidget(parent), text_(templateText) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
}

QFont CBrowserMenuItem::widgetFont() const {
    QFont f = parentWidget() ? parentWidget()->font() : font();
    f.setWeight(QFont::Bold);
    f.setPixelSize(std::max(1, PixelHeight(this, pointSize_)));
    return f;
}

QColor CBrowserMenuItem::textColor() const {
    return isEnabled() ? QColor(0, 0, 0) : QColor(173, 193, 214);
}

void CBrowserMenuItem::invalidateInParent() {
    update();
    // The parent repaints the item's area widened by 5 pixels on each side, as paintEvent draws
    // with clipping switched off.
    if (parentWidget()) parentWidget()->update(geometry().adjusted(-5, 0, 5, 0));
}

void CBrowserMenuItem::SetStatic(bool on) {
    static_ = on;
    setMouseTracking(!on);
    // A static item never takes focus; turning static off again does not restore it.
    if (on) setFocusPolicy(Qt::NoFocus);
}

void CBrowserMenuItem::connectNotify(const QMetaMethod& signal) {
    // Something acts on a click: the item is a link, reachable with Tab.
    if (signal == QMetaMethod::fromSignal(&CBrowserMenuItem::clicked) && !static_)
        setFocusPolicy(Qt::StrongFocus);
    QWidget::connectNotify(signal);
}

void CBrowserMenuItem::Activate() {
    if (isEnabled()) emit clicked();
}

void CBrowserMenuItem::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Any modifier other than the keypad flag lets the key fall through to QWidget.
            if (e->modifiers() & ~Qt::KeypadModifier) break;
            Activate();
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(e);
}

void CBrowserMenuItem::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void CBrowserMenuItem::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
    if (parentWidget()) parentWidget()->update(geometry());
}

void CBrowserMenuItem::SetText(const QString& text) {
    // The same text still redraws when a bitmap is shown, switching the item back to text.
    if (text == text_ && displayMode_ == 0) return;
    text_ = text;
    textBoxKnown_ = false;
    displayMode_ = 0;
    invalidateInParent();
}

void CBrowserMenuItem::SetTextFromResource(int id) {
    SetText(setup::ResourceLibrary::Current().string(id));
}

void CBrowserMenuItem::SetFontSize(int points) {
    pointSize_ = points;
    textBoxKnown_ = false;
    invalidateInParent();
}

void CBrowserMenuItem::SetAlignment(int format) {
    format_ = format;
    // Unlike SetText, this does not repaint; the new alignment shows at the next paint.
    textBoxKnown_ = false;
}

void CBrowserMenuItem::SetDescription(int id, CBrowserMenuItem* target, int kind) {
    target_ = target;
    descriptionKind_ = kind;
    if (kind == 0) description_ = setup::ResourceLibrary::Current().string(id);
}

void CBrowserMenuItem::ShowBitmap(int id) {
    // The image is loaded only when the mode or the id changes.
    if (displayMode_ == 2 && imageId_ == id) return;
    displayMode_ = 2;
    imageId_ = id;
    image_ = setup::ResourceLibrary::Current().bitmap(id);
    invalidateInParent();
}

QRect CBrowserMenuItem::textBox() {
    if (!textBoxKnown_) {
        const QFontMetrics fm(widgetFont());
        const int w = fm.horizontalAdvance(text_);
        const int h = fm.height();
        int left = 0;
        int right = w;
        if (format_ == kFormatCentred) {
            // Centred: for width 200 and text 120 wide, left is 40 and right is 160.
            left = (width() - w) / 2;
            right = width() - left;
        } else if (format_ == kFormatRight) {
            // Right-aligned text wider than the widget gives a negative left.
            left = width() - w;
            right = width();
        }
        textBox_ = QRect(left, 0, right - left, h);
        textBoxKnown_ = true;
    }
    return textBox_;
}

void CBrowserMenuItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (displayMode_ == 2) {
        if (!image_.isNull())
            p.drawImage(QPoint((width() - image_.width()) / 2, (height() - image_.height()) / 2),
                        image_);
        return;
    }
    p.setFont(widgetFont());
    p.setPen(textColor());
    int flags = Qt::TextWordWrap | Qt::AlignTop;
    if (format_ == kFormatCentred) flags |= Qt::AlignHCenter;
    else if (format_ == kFormatRight) flags |= Qt::AlignRight;
    else flags |= Qt::AlignLeft;
    // No clipping to the control, as the text was drawn onto the page.
    p.setClipping(false);
    p.drawText(rect(), flags, text_);
    if (hasFocus()) {
        // The focus mark: a dotted frame around the text.
        p.setPen(QPen(textColor(), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // The frame runs from 3 pixels left of the text to 2 past it and is clipped to the widget.
        p.drawRect(textBox().adjusted(-3, 0, 2, 0).intersected(rect().adjusted(0, 0, -1, -1)));
    }
}

void CBrowserMenuItem::mouseMoveEvent(QMouseEvent* e) {
    if (static_) return;
    // The first move after entering only marks the hover; the description and cursor update from
    // the second move.
    if (!hovering_) {
        hovering_ = true;
        return;
    }
    const QRect box = textBox();
    const QPoint pt = e->position().toPoint();
    // left < x < right, top <= y < bottom (box.right()/bottom() are inclusive in Qt)
    const bool inside = box.left() < pt.x() && pt.x() < box.right() + 1 && box.top() <= pt.y() &&
                        pt.y() < box.bottom() + 1;
    setCursor(inside ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (target_) target_->SetText(inside ? description_ : QString());
}

void CBrowserMenuItem::leaveEvent(QEvent*) {
    if (static_) return;
    hovering_ = false;
    setCursor(Qt::ArrowCursor);
    if (target_) {
        // Leaving clears the target's text and repaints it at once.
        target_->SetText(QString());
        target_->update();
    }
}

void CBrowserMenuItem::mouseReleaseEvent(QMouseEvent* e) {
    // Only a left-button release inside the widget emits clicked; moving off before release
    // cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}
