#pragma once
// The splash window: a frameless, always-on-top picture shown for five seconds.

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include "Timer.h"

// Registers the pictures compiled into the program.
void InitTovrinResources();

// Decodes a JPEG with libjpeg; a null image when the data is not a readable JPEG.
QImage DecodeJpeg(const QByteArray& data);

class TFormIntro : public QWidget {
    Q_OBJECT
public:
    explicit TFormIntro(QWidget* parent = nullptr);
    // Runs when the splash hides itself (the main window is made visible then).
    std::function<void()> onHidden;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void Timer1Timer();
    QImage picture_;
    rt::Timer Timer1{5000, false};
};

extern TFormIntro* FormIntro;
