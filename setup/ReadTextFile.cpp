/*
 * Loads a text file into a QString by its first two bytes: FF FE is decoded by hand as
 * little-endian UTF-16, EF BB goes to Qt's UTF-8 decoder, and anything else goes through
 * DecodeAnsi.
 */
#include "ReadTextFile.h"

#include <QFile>
#include <QStringDecoder>

namespace setup {

QString DecodeAnsi(const QByteArray& bytes) {
    // 0x80..0x9F of Windows-1252; the rest is Latin-1.
    static const char16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x80 to 0x9F go through the table; every other byte keeps its value as the code
        // point, so 0xE9 stays U+00E9.
        out.append(b >= 0x80 && b < 0xA0 ? QChar(k80[b - 0x80]) : QChar(b));
    }
    return out;
}

bool ReadTextFile(const QString& path, QString& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // peek leaves the bytes in place, so readAll below still includes the mark and each branch
    // handles it.
    const QByteArray head = file.peek(2);
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    if (head.size() == 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
        static_cast<unsigned char>(head[1]) == 0xFE) {
        // Integer division drops an odd last byte; each pair is low byte first, so 41 00 gives
        // U+0041.
        const qsizetype units = data.size() / 2;
        QString text(units, Qt::Uninitialized);
        for (qsizetype i = 0; i < units; ++i)
            text[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                                  static_cast<unsigned char>(data[2 * i + 1]) << 8));
        text.remove(QChar(0xFEFF));
        out = text;
    } else if (head.size() == 2 && static_cast<unsigned char>(head[0]) == 0xEF &&
               static_cast<unsigned char>(head[1]) == 0xBB) {
        // Keep the mark in the text, as the system's converter does.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        // Chosen on EF BB alone, without checking a third byte.
        out = utf8.decode(data);
    } else {
        out = DecodeAnsi(data);
    }
    return true;
}

}  // namespace setup
