#pragma once
#include <QString>

namespace setup {

// Reads a licence text: UTF-16 LE when it starts with FF FE (every U+FEFF
// removed, an odd last byte dropped), UTF-8 when it starts with EF BB (the
// byte-order mark stays as U+FEFF), else the ANSI code page, which for Setup's
// texts is Windows-1252. False when the file cannot be opened or read.
bool ReadTextFile(const QString& path, QString& out);

// Windows-1252 bytes to text (undefined bytes map to the C1 controls).
QString DecodeAnsi(const QByteArray& bytes);

}  // namespace setup
