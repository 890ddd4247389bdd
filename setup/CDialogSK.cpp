/*
 * Builds a Setup dialog from a template of the current resource library. Create sets the
 * template's font and scales the window and each control from 96 DPI. It names every control after
 * its id so that Control<T>(id) finds it, applies the shared title, and ends in the subclass's
 * OnInitDialog. A background bitmap, when set, is stretched over the whole window on each paint,
 * and presses can start a system move of the window.
 */
#include "CDialogSK.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWindow>

#include "CBrowserCheckbox.h"
#include "CBrowserMenuItem.h"

namespace {
// A value of zero or below leaves ScreenDpi on the widget's own DPI.
int g_dpiOverride = 0;
}

QString& WindowTitle() {
    static QString title;
    return title;
}

CDialogSK::CDialogSK(QWidget* parent) : QDialog(parent) {}
CDialogSK::~CDialogSK() = default;

int CDialogSK::ScreenDpi(const QWidget* w) {
    return g_dpiOverride > 0 ? g_dpiOverride : w->logicalDpiX();
}

void CDialogSK::SetScreenDpiOverride(int dpi) { g_dpiOverride = dpi; }

bool CDialogSK::Create(int templateId) {
    const auto t = setup::ResourceLibrary::Current().dialog(templateId);
    if (!t) return false;
    QFont f = font();
    if (!t->font.isEmpty()) f.setFamily(t->font);
    f.setPointSize(t->fontPoints);
    setFont(f);
    // Templates are laid out for 96 DPI, like the background.
    const int dpi = ScreenDpi(this);
    // Integer arithmetic truncates: at 120 DPI a width of 300 becomes 375, and 5 becomes 6 (600 /
    // 96).
    const auto scale = [dpi](int v) { return v * dpi / 96; };
    resize(scale(t->width), scale(t->height));
    for (const setup::ControlTemplate& c : t->controls) {
        QWidget* w = nullptr;
        if (c.kind == QLatin1String("static")) {
            w = new CBrowserMenuItem(this, c.text);
        } else if (c.kind == QLatin1String("checkbox")) {
            w = new CBrowserCheckbox(this, c.text);
        } else if (c.kind == QLatin1String("edit")) {
            auto* edit = new QPlainTextEdit(this);
            edit->setReadOnly(true);
            edit->setTabChangesFocus(true);  // Tab moves on to the next control
            edit->setPlainText(c.text);
            w = edit;
        } else if (c.kind == QLatin1String("progress")) {
            auto* bar = new QProgressBar(this);
            bar->setTextVisible(false);
            w = bar;
        } else {
            // Control kinds not listed here create nothing and are skipped.
            continue;
        }
        w->setObjectName(QString::number(c.id));
        w->setGeometry(scale(c.x), scale(c.y), scale(c.width), scale(c.height));
        w->setEnabled(!c.disabled);
        w->setVisible(!c.hidden);
    }
    // Window creation: the title of every page.
    setWindowTitle(WindowTitle());
    return OnInitDialog();
}

bool CDialogSK::OnInitDialog() { return true; }

void CDialogSK::SetBackgroundBitmap(int id) {
    bitmap_ = setup::ResourceLibrary::Current().bitmap(id);
    if (bitmap_.isNull()) {
        // A missing bitmap clears both sizes, and layout 4 then leaves the window size alone.
        bitmapSize_ = scaledSize_ = QSize();
        return;
    }
    bitmapSize_ = bitmap_.size();
    const int dpi = ScreenDpi(this);
    scaledSize_ = QSize(bitmapSize_.width() * dpi / 96, bitmapSize_.height() * dpi / 96);
    update();
}

void CDialogSK::SetBackgroundLayout(int layout) {
    layout_ = layout;
    // Only layout 4 fixes the window to the scaled bitmap, so SetBackgroundBitmap must come first.
    if (layout_ == 4 && !bitmap_.isNull()) setFixedSize(scaledSize_);
}

void CDialogSK::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    if (bitmap_.isNull()) return;
    QPainter p(this);
    // Stretched to the current rectangle, whatever the bitmap's own size.
    p.drawImage(rect(), bitmap_);
}

void CDialogSK::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (!bitmap_.isNull()) update();
}

void CDialogSK::mousePressEvent(QMouseEvent* e) {
    // With dragging on, a left press moves the window and is not passed to the base.
    if (dragAnywhere_ && e->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    QDialog::mousePressEvent(e);
}
