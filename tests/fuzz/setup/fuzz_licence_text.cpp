// Fuzz target: the licence-file reader on any bytes. UTF-16 text loses every
// byte-order mark and an odd last byte, ANSI text keeps one character per
// byte, and nothing crashes on any byte sequence.
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ReadTextFile.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Files {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("licence.txt"));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Files files;
    if (!files.dir.isValid()) std::abort();
    {
        QFile f(files.path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QString text;
    Check(setup::ReadTextFile(files.path, text));

    const bool utf16 = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
    const bool utf8 = size >= 2 && data[0] == 0xEF && data[1] == 0xBB;
    if (utf16) {
        Check(!text.contains(QChar(0xFEFF)));
        Check(text.size() <= static_cast<qsizetype>(size / 2) - 1);
    } else if (utf8) {
        Check(text.size() <= static_cast<qsizetype>(size));
    } else {
        Check(text.size() == static_cast<qsizetype>(size));
        const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        Check(setup::DecodeAnsi(bytes) == text);
        // Latin-1 outside 0x80..0x9F.
        for (std::size_t i = 0; i < size; ++i)
            if (data[i] < 0x80 || data[i] >= 0xA0) Check(text[static_cast<qsizetype>(i)] == QChar(data[i]));
    }
    return 0;
}
