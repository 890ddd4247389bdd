/*
 * Reads and writes the user's settings (received-list columns, sort, filter, plot, window place
 * and last port) as an INI file. Load starts from the given defaults and rejects a file that
 * cannot be read, holds non-text bytes or cannot be parsed, returning the defaults whole with a
 * reason in `problem`. Otherwise each value is taken only when it parses and lies in range, so a
 * bad entry keeps that one default. Columns are stored by title, not by index, and mapped back
 * through `titles`, so an unknown title is dropped. Save deletes the file and writes every value
 * afresh.
 */
#include "UnitSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace {

// Window places: beyond this a value is taken as damage, not as a screen.
constexpr int kMaxCoordinate = 100000;
// A window side must lie between these limits; a 50-pixel-wide rectangle is rejected.
constexpr int kMinWindowSide = 100;
constexpr int kMaxWindowSide = 20000;

QRect ValidRect(const QVariant& v) {
    const QRect r = v.toRect();
    // A missing or zero-sized value yields an empty rectangle, which callers treat as "no saved
    // place".
    if (!v.isValid() || r.isNull()) return {};
    if (r.width() < kMinWindowSide || r.height() < kMinWindowSide || r.width() > kMaxWindowSide ||
        r.height() > kMaxWindowSide || std::abs(r.x()) > kMaxCoordinate ||
        std::abs(r.y()) > kMaxCoordinate)
        return {};
    return r;
}

bool ToInt(const QVariant& v, int& out) {
    bool ok = false;
    // Surrounding spaces are allowed, so " 12 " reads as 12. On failure `out` keeps its value.
    const int n = v.toString().trimmed().toInt(&ok);
    if (ok) out = n;
    return ok;
}

bool ToBool(const QVariant& v, bool& out) {
    // Accepts true, false, 1 and 0 in any case. Anything else leaves `out` unchanged and returns
    // false.
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("1")) out = true;
    else if (s == QLatin1String("false") || s == QLatin1String("0")) out = false;
    else return false;
    return true;
}

// A settings file is text; a NUL or a stray control character means it was
// damaged (or is something else) and none of it is trusted.
bool LooksLikeText(const QByteArray& bytes) {
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Only tab, line feed and carriage return are allowed below 0x20.
        if (u == 0 || (u < 0x20 && u != '\n' && u != '\r' && u != '\t')) return false;
    }
    // Bytes that are not valid UTF-8 decode to the replacement character, so they reject the file
    // too.
    return !QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter);
}

}  // namespace

QString DefaultSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tovrin/tovrin-config.conf");
}

TUserSettings TUserSettings::Defaults(const std::array<bool, kColumns>& shownAtStart) {
    TUserSettings s;
    s.columnShown = shownAtStart;
    // The default order is 0, 1, … kColumns−1, left to right.
    for (int c = 0; c < kColumns; ++c) s.columnOrder[std::size_t(c)] = c;
    return s;
}

TUserSettings TUserSettings::Load(const QString& file, const QStringList& titles,
                                  const TUserSettings& defaults, QString* problem) {
    TUserSettings s = defaults;
    const QFileInfo info(file);
    // A missing file is not a problem: the defaults come back with no message.
    if (!info.exists()) return s;
    // Any failure returns the defaults entire and names the file and the reason in `problem`.
    const auto broken = [&](const QString& why) {
        if (problem) *problem = QStringLiteral("%1: %2; the defaults are used").arg(file, why);
        return defaults;
    };
    QFile f(file);
    if (!info.isFile() || !f.open(QIODevice::ReadOnly))
        return broken(QStringLiteral("cannot be read"));
    if (!LooksLikeText(f.readAll())) return broken(QStringLiteral("is not a settings file"));
    f.close();
    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) return broken(QStringLiteral("cannot be parsed"));

    const auto column = [&](const QString& title) {
        // Titles are compared after trimming, and an index at or beyond kColumns counts as
        // unknown.
        const qsizetype i = titles.indexOf(title.trimmed());
        return i >= 0 && i < kColumns ? int(i) : -1;
    };
    ini.beginGroup(QStringLiteral("ReceivedList"));
    // When Columns is present it replaces the default visibility entirely, so an empty list hides
    // every column.
    if (ini.contains(QStringLiteral("Columns"))) {
        s.columnShown.fill(false);
        for (const QString& t : ini.value(QStringLiteral("Columns")).toStringList())
            if (const int c = column(t); c >= 0) s.columnShown[std::size_t(c)] = true;
    }
    if (ini.contains(QStringLiteral("Order"))) {
        std::vector<int> order;
        // Unknown and repeated titles are skipped. With defaults A,B,C, a stored "B,A,B,X" gives
        // B,A, and the loop below adds C.
        for (const QString& t : ini.value(QStringLiteral("Order")).toStringList())
            if (const int c = column(t); c >= 0 && std::find(order.begin(), order.end(), c) == order.end())
                order.push_back(c);
        // Columns the file does not name keep their default order after those it does.
        for (const int c : defaults.columnOrder)
            if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
        std::copy(order.begin(), order.end(), s.columnOrder.begin());
    }
    for (const QString& entry : ini.value(QStringLiteral("Widths")).toStringList()) {
        // The title is split at the last '=', and eq > 0 requires a non-empty title.
        const qsizetype eq = entry.lastIndexOf(QLatin1Char('='));
        int w = 0;
        const int c = eq > 0 ? column(entry.left(eq)) : -1;
        // A width outside kMinColumnWidth..kMaxColumnWidth keeps the default width.
        if (c >= 0 && ToInt(entry.mid(eq + 1), w) && w >= kMinColumnWidth && w <= kMaxColumnWidth)
            s.columnWidth[std::size_t(c)] = w;
    }
    // An absent key keeps the default sort column; a present but unknown title means -1, no sort.
    if (const QString t = ini.value(QStringLiteral("SortColumn")).toString(); !t.isEmpty())
        s.sortColumn = column(t);
    // Descending only with a sort column and the exact word "descending"; anything else sorts
    // ascending.
    s.sortDescending = s.sortColumn >= 0 &&
                       ini.value(QStringLiteral("SortOrder")).toString() == QLatin1String("descending");
    s.filterText = ini.value(QStringLiteral("Filter")).toString().left(kMaxFilterLength);
    // Only an age among kAgeChoices is taken.
    if (int age = 0; ToInt(ini.value(QStringLiteral("MaxAgeMinutes")), age) &&
                     std::find(kAgeChoices.begin(), kAgeChoices.end(), age) != kAgeChoices.end())
        s.maxAgeMinutes = age;
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Plot"));
    bool ok = false;
    // A range is taken only above 0 and up to 1000 nautical miles.
    if (const double nm = ini.value(QStringLiteral("RangeNm")).toString().toDouble(&ok);
        ok && nm > 0 && nm <= 1000)
        s.plotRangeNm = nm;
    ToBool(ini.value(QStringLiteral("HeadingUp")), s.plotHeadingUp);
    ToBool(ini.value(QStringLiteral("Open")), s.plotOpen);
    // ValidRect gives an empty rectangle for an absent key too, so these geometries never come
    // from the defaults.
    s.plotGeometry = ValidRect(ini.value(QStringLiteral("Geometry")));
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Window"));
    s.windowGeometry = ValidRect(ini.value(QStringLiteral("Geometry")));
    // A port is taken only from 1 to 255.
    if (int port = 0; ToInt(ini.value(QStringLiteral("LastPort")), port) && port >= 1 && port <= 255)
        s.lastPort = port;
    ini.endGroup();
    return s;
}

bool TUserSettings::Save(const QString& file, const QStringList& titles, QString* problem) const {
    // An index out of range, such as sortColumn -1, is written as an empty title.
    const auto title = [&](int c) { return c >= 0 && c < titles.size() ? titles[c] : QString(); };
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Written afresh: QSettings would keep a damaged file's leftovers.
    QFile::remove(file);
    {
        QSettings ini(file, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("ReceivedList"));
        QStringList shown, order, widths;
        for (int c = 0; c < kColumns; ++c) {
            if (columnShown[std::size_t(c)]) shown << title(c);
            // A width of 0 means the design width and is not written.
            if (columnWidth[std::size_t(c)] > 0)
                widths << QStringLiteral("%1=%2").arg(title(c)).arg(columnWidth[std::size_t(c)]);
        }
        for (const int c : columnOrder) order << title(c);
        ini.setValue(QStringLiteral("Columns"), shown);
        ini.setValue(QStringLiteral("Order"), order);
        ini.setValue(QStringLiteral("Widths"), widths);
        ini.setValue(QStringLiteral("SortColumn"), title(sortColumn));
        ini.setValue(QStringLiteral("SortOrder"),
                     sortDescending ? QStringLiteral("descending") : QStringLiteral("ascending"));
        ini.setValue(QStringLiteral("Filter"), filterText);
        ini.setValue(QStringLiteral("MaxAgeMinutes"), maxAgeMinutes);
        ini.endGroup();
        ini.beginGroup(QStringLiteral("Plot"));
        ini.setValue(QStringLiteral("RangeNm"), plotRangeNm);
        ini.setValue(QStringLiteral("HeadingUp"), plotHeadingUp);
        ini.setValue(QStringLiteral("Open"), plotOpen);
        // An empty geometry is left out, so Load reads it back as empty.
        if (!plotGeometry.isNull()) ini.setValue(QStringLiteral("Geometry"), plotGeometry);
        ini.endGroup();
        ini.beginGroup(QStringLiteral("Window"));
        if (!windowGeometry.isNull()) ini.setValue(QStringLiteral("Geometry"), windowGeometry);
        if (lastPort > 0) ini.setValue(QStringLiteral("LastPort"), lastPort);
        ini.endGroup();
        // sync writes to disk, and the status checked after it is what decides success.
        ini.sync();
        if (ini.status() == QSettings::NoError) return true;
    }
    // Reached only when QSettings reported an error after writing.
    if (problem) *problem = QStringLiteral("%1: cannot be written").arg(file);
    return false;
}
