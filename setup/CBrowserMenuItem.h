#pragma once
// Owner-drawn link or label: bold, transparent text straight on the page's
// background, a hand cursor over its text, a one-line description shown in
// another item while hovered, or a centred bitmap. A link (an item whose
// clicked signal is connected) takes the keyboard focus with Tab, shows a
// dotted focus mark around its text and is activated by Return or Space.
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>

class CBrowserMenuItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFormatWordBreak = 16;
    static constexpr int kFormatCentred = 17;
    static constexpr int kFormatRight = 18;

    explicit CBrowserMenuItem(QWidget* parent, const QString& templateText = {});

    void SetText(const QString& text);
    void SetTextFromResource(int id);
    void SetFontSize(int points);
    void SetAlignment(int format);
    void SetStatic(bool on);
    void SetDescription(int id, CBrowserMenuItem* target, int kind = 0);
    void ShowBitmap(int id);

    QString text() const { return text_; }
    QString description() const { return description_; }
    int fontSize() const { return pointSize_; }
    bool isStatic() const { return static_; }
    bool hovering() const { return hovering_; }
    int displayMode() const { return displayMode_; }
    int imageId() const { return imageId_; }
    // The text's extent in client coordinates, computed on demand.
    QRect textBox();
    QFont widgetFont() const;
    QColor textColor() const;

    // What a click does, when the item is enabled.
    void Activate();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void connectNotify(const QMetaMethod& signal) override;

private:
    void invalidateInParent();

    QString text_;
    QString description_;
    int pointSize_ = 12;
    CBrowserMenuItem* target_ = nullptr;
    QRect textBox_;
    bool hovering_ = false;
    bool textBoxKnown_ = false;
    bool static_ = false;
    int format_ = kFormatWordBreak;
    int displayMode_ = 0;
    int descriptionKind_ = 0;
    int imageId_ = -1;
    QImage image_;
};
