/*
 * The splash window. The constructor registers the compiled-in resources once, reads the splash
 * picture from them and decodes it with libjpeg through DecodeJpeg. It then centres the window on
 * the primary screen and starts Timer1. paintEvent draws the picture centred, or a plain fill and
 * text when decoding failed. When Timer1 fires, Timer1Timer stops it, hides the window and calls
 * onHidden.
 */
#include "UnitIntro.h"

#include <jpeglib.h>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <csetjmp>

TFormIntro* FormIntro = nullptr;

void InitTovrinResources() {
    // A function-local static is initialised only once, so the resources are registered on the
    // first call only.
    static const bool done = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    (void)done;
}

namespace {
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's default error_exit ends the process; this handler jumps back to the setjmp in
// DecodeJpeg instead.
void OnJpegError(j_common_ptr info) {
    // The cast holds because info->err points at err.mgr, the first member of JpegError.
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}
}  // namespace

QImage DecodeJpeg(const QByteArray& data) {
    if (data.isEmpty()) return {};
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    QImage image;
    // setjmp returns nonzero when OnJpegError jumps back here; the decoder is destroyed and a null
    // image is returned.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    // RGB output gives three bytes per pixel, matching Format_RGB888, so each scanline can be
    // decoded straight into the image.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                   QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        // Each row is decoded directly into the image's own memory.
        JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

TFormIntro::TFormIntro(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    InitTovrinResources();
    setObjectName("FormIntro");
    setFixedSize(632, 480);
    QFile file(QStringLiteral(":/assets/splash.jpg"));
    if (file.open(QIODevice::ReadOnly)) picture_ = DecodeJpeg(file.readAll());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    Timer1.onTimer = [this] { Timer1Timer(); };
    Timer1.setEnabled(true);
}

void TFormIntro::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (picture_.isNull()) {
        // A missing picture still leaves a tidy splash.
        p.fillRect(rect(), QColor(0x0b, 0x2a, 0x4a));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Tovrin"));
        return;
    }
    // The 640-pixel picture is centred in the 632-pixel client area.
    p.drawImage((width() - picture_.width()) / 2, (height() - picture_.height()) / 2, picture_);
}

void TFormIntro::Timer1Timer() {
    Timer1.setEnabled(false);
    hide();
    if (onHidden) onHidden();
}
