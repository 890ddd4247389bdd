#pragma once
// Owner-drawn check box: the system check frame at the left and bold,
// transparent text beside it; hover shows a description in a menu item.
// Tab reaches it (static or not), a dotted frame marks the focus, and Space or
// Return toggles it.
#include <QAbstractButton>
#include <QRect>

class CBrowserMenuItem;

class CBrowserCheckbox : public QAbstractButton {
    Q_OBJECT
public:
    explicit CBrowserCheckbox(QWidget* parent, const QString& templateText = {});

    void SetText(const QString& text);
    void SetTextFromResource(int id);
    void SetFontSize(int points);
    void SetStatic(bool on) { static_ = on; setMouseTracking(!on); }
    void SetDescription(int id, CBrowserMenuItem* target, int kind = 0);

    QString description() const { return description_; }
    int fontSize() const { return pointSize_; }
    bool isStatic() const { return static_; }
    QRect textBox();
    QFont widgetFont() const;
    QColor textColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void keyPressEvent(QKeyEvent*) override;

private:
    QString description_;
    int pointSize_ = 12;
    CBrowserMenuItem* target_ = nullptr;
    QRect textBox_;
    bool textBoxKnown_ = false;
    bool hovering_ = false;
    bool static_ = false;
    int descriptionKind_ = 0;
};
