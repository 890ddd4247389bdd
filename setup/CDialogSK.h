#pragma once
// A dialog covered by a background bitmap from the language resource library,
// built from one of its dialog templates.
#include <QDialog>
#include <QImage>

#include "ResourceLibrary.h"

// The title every page shows; loaded once at start-up.
QString& WindowTitle();

class CDialogSK : public QDialog {
    Q_OBJECT
public:
    explicit CDialogSK(QWidget* parent = nullptr);
    ~CDialogSK() override;

    // Creates the window's controls from the template; false when it is missing.
    bool Create(int templateId);
    virtual bool OnInitDialog();

    void SetBackgroundBitmap(int id);
    void SetBackgroundLayout(int layout);
    void SetDragAnywhere(bool on) { dragAnywhere_ = on; }
    bool dragAnywhere() const { return dragAnywhere_; }
    QSize bitmapSize() const { return bitmapSize_; }
    QSize scaledBitmapSize() const { return scaledSize_; }
    bool hasBackground() const { return !bitmap_.isNull(); }

    // The screen's horizontal DPI; a non-zero override replaces it (tests).
    static int ScreenDpi(const QWidget* w);
    static void SetScreenDpiOverride(int dpi);

    template <class T>
    T* Control(int id) const {
        return findChild<T*>(QString::number(id), Qt::FindDirectChildrenOnly);
    }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    QImage bitmap_;
    QSize bitmapSize_;
    QSize scaledSize_;
    int layout_ = 0;
    bool dragAnywhere_ = true;
};
