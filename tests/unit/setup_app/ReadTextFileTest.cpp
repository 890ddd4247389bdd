/*
 * Checks that ReadTextFile tells UTF-16 with a byte-order mark, UTF-8 and Windows-1252 apart and
 * decodes each to the same text. It also checks how marks, a stray odd byte, missing paths,
 * directories and one-byte files are handled; a failed read returns false and leaves the output
 * untouched.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "ReadTextFile.h"

using setup::ReadTextFile;

namespace {

QString Write(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

TEST(ReadTextFile, ThreeEncodingsGiveTheSameText) {
    QTemporaryDir dir;
    const QString text = QString::fromUtf8("Lizenz für Müller – €5\r\nZeile 2");
    // Little-endian UTF-16 built by hand, low byte first; every character of text fits in one code
    // unit.
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : text) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    const QByteArray utf8 = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    // Windows-1252: ü FC, – 96, € 80.
    const QByteArray ansi("Lizenz f\xFCr M\xFCller \x96 \x80" "5\r\nZeile 2");

    QString out;
    ASSERT_TRUE(ReadTextFile(Write(dir, "u16.txt", utf16), out));
    EXPECT_EQ(out, text);
    ASSERT_TRUE(ReadTextFile(Write(dir, "u8.txt", utf8), out));
    EXPECT_EQ(out, QChar(0xFEFF) + text);  // the UTF-8 mark stays in the text
    ASSERT_TRUE(ReadTextFile(Write(dir, "ansi.txt", ansi), out));
    EXPECT_EQ(out, text);
}

TEST(ReadTextFile, Utf16DropsOddByteAndEveryByteOrderMark) {
    QTemporaryDir dir;
    // Nine bytes: a mark, A, a second mark, B and a lone C, which is dropped as half a unit.
    const QByteArray bytes("\xFF\xFE" "A\0\xFF\xFE" "B\0C", 9);
    QString out;
    ASSERT_TRUE(ReadTextFile(Write(dir, "odd.txt", bytes), out));
    EXPECT_EQ(out, QString("AB"));
}

TEST(ReadTextFile, MissingFileAndTinyFiles) {
    QTemporaryDir dir;
    QString out = "unchanged";
    EXPECT_FALSE(ReadTextFile(dir.filePath("nothing.txt"), out));
    EXPECT_EQ(out, QString("unchanged"));
    EXPECT_FALSE(ReadTextFile(dir.path(), out));  // a directory is no text file
    ASSERT_TRUE(ReadTextFile(Write(dir, "empty.txt", {}), out));
    EXPECT_TRUE(out.isEmpty());
    // One byte is too short to be a mark, so it is read as a single-byte character.
    ASSERT_TRUE(ReadTextFile(Write(dir, "one.txt", QByteArray("\xFF", 1)), out));
    EXPECT_EQ(out, QString(QChar(0xFF)));
}

}  // namespace
