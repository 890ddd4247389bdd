#include "TraceLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <chrono>

#include "Dialogs.h"
#include "Scheduler.h"

bool TraceLogOpen = false;

namespace {

QFile& TraceFile() {
    static QFile file;
    return file;
}

}  // namespace


QString TraceLogFileName(const QDate& date) {
    QString d = QLocale::system().toString(date, QLocale::ShortFormat);
    for (QChar& c : d) {
        if (c.unicode() < 32 || QStringLiteral("/\\:*?\"<>|").contains(c)) c = u'-';
    }
    return QStringLiteral("Log") + d + QStringLiteral(".log");
}

bool TraceLogStart() {
    TraceLogClose();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        rt::NowUtc().time_since_epoch())
                        .count();
    const QDate today = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().date();
    QFile& f = TraceFile();
    f.setFileName(QDir::current().filePath(TraceLogFileName(today)));
    // Unbuffered: every line reaches the file at once, so a crash loses nothing.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        rt::CurrentDialogs().messageBox(f.errorString(), QStringLiteral("Error"), rt::Icon::Error,
                                        rt::Buttons::Ok);
        return false;
    }
    TraceLogOpen = true;
    return true;
}

void TraceLogWrite(const std::string& line) {
    QFile& f = TraceFile();
    if (!TraceLogOpen || !f.isOpen()) return;
    // The link hands a sentence over with the CR of its line end; the log
    // writes that line end once, whole, so the file holds what arrived.
    std::string out = line;
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    out += "\r\n";
    const qint64 before = f.size();
    errno = 0;
    if (f.write(out.data(), qint64(out.size())) == qint64(out.size())) return;
    // A full disk or a lost drive: take back what part of the line went out,
    // stop logging and say so once; the trace views go on. A short write sets
    // no error on the file, but errno holds why the rest did not go.
    const int err = errno;
    const QString why = f.error() != QFileDevice::NoError ? f.errorString()
                        : err != 0                         ? qt_error_string(err)
                                                           : QStringLiteral("short write");
    const QString name = QFileInfo(f.fileName()).fileName();
    if (f.size() > before) f.resize(before);
    f.close();
    TraceLogOpen = false;
    rt::CurrentDialogs().messageBox(
        QStringLiteral("The trace log %1 cannot be written: %2\r\nTrace logging has stopped.")
            .arg(name, why),
        QStringLiteral("Error"), rt::Icon::Error, rt::Buttons::Ok);
}

void TraceLogClose() {
    QFile& f = TraceFile();
    if (f.isOpen()) {
        f.flush();
        f.close();
    }
    TraceLogOpen = false;
}
