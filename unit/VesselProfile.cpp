/*
 * Converts one vessel's static data to and from a small indented JSON object. Writing adds a
 * format tag and a version number, stores the type as its numeric code and nests the four
 * dimensions under "dims". Reading checks size, JSON syntax, object shape and format tag in that
 * order. It then fills only the fields whose keys are present and stops at the first bad value,
 * with the reason in `error`. A type code is mapped back to its position in VesselTypeList().
 */
#include "VesselProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {
constexpr const char* kFormat = "tovrin-vessel";
constexpr int kVersion = 1;
// Profiles are a few hundred bytes; anything far larger is not one.
constexpr qsizetype kMaxProfileBytes = 64 * 1024;

// A missing key succeeds and leaves `out` empty. A present value must be a JSON number with no
// fraction and a magnitude of at most 2147483647, so 3.0 gives 3 while 3.5, "3" or 3e10 fail.
bool ReadInt(const QJsonObject& o, const char* key, std::optional<int>& out, QString& error) {
    if (!o.contains(QLatin1String(key))) return true;
    const QJsonValue v = o.value(QLatin1String(key));
    const double d = v.toDouble();
    if (!v.isDouble() || d != std::floor(d) || std::fabs(d) > 2147483647.0) {
        error = QStringLiteral("\"%1\" must be a whole number").arg(QLatin1String(key));
        return false;
    }
    out = static_cast<int>(d);
    return true;
}

bool ReadText(const QJsonObject& o, const char* key, std::optional<QString>& out,
              QString& error) {
    if (!o.contains(QLatin1String(key))) return true;
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) {
        error = QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key));
        return false;
    }
    out = v.toString();
    return true;
}
}  // namespace

// Compares the first two characters of each item with the code's decimal text, so 30 matches an
// item starting "30"; the first match wins.
int VesselTypeIndexOf(int code) {
    const QStringList& list = VesselTypeList();
    for (int i = 0; i < list.size(); ++i)
        if (list[i].left(2) == QString::number(code)) return i;
    return -1;
}

QByteArray WriteVesselProfile(const TOwnShip& ship) {
    QJsonObject dims{{"A", ship.A}, {"B", ship.B}, {"C", ship.C}, {"D", ship.D}};
    QJsonObject o{{"format", kFormat},          {"version", kVersion},
                  {"mmsi", ship.MMSI},          {"name", ship.ShipsName},
                  {"callsign", ship.CallSign},  {"type", ship.ShipTyp},
                  {"dims", dims}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool ReadVesselProfile(const QByteArray& data, TVesselProfile& out, QString& error) {
    // Clearing first means absent keys stay empty and nothing from an earlier read remains.
    out = {};
    if (data.size() > kMaxProfileBytes) {
        error = QStringLiteral("the file is too large for vessel data");
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not JSON (%1 at byte %2)")
                    .arg(parseError.errorString())
                    .arg(parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        error = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    // A file without "format" is accepted; only a different tag is refused.
    if (o.contains(QLatin1String("format")) &&
        o.value(QLatin1String("format")).toString() != QLatin1String(kFormat)) {
        error = QStringLiteral("not vessel data (format \"%1\")")
                    .arg(o.value(QLatin1String("format")).toString());
        return false;
    }
    std::optional<int> type;
    // Evaluation stops at the first failure, so `error` names that key, and fields read before it
    // stay set in `out`.
    if (!ReadInt(o, "mmsi", out.MMSI, error) || !ReadText(o, "name", out.ShipsName, error) ||
        !ReadText(o, "callsign", out.CallSign, error) || !ReadInt(o, "type", type, error))
        return false;
    // The window's fields take no more; cutting a name silently would lose part of it.
    if ((out.ShipsName && out.ShipsName->size() > 20) || (out.CallSign && out.CallSign->size() > 7)) {
        error = out.ShipsName && out.ShipsName->size() > 20
                    ? QStringLiteral("the ship's name takes at most 20 characters")
                    : QStringLiteral("the call sign takes at most 7 characters");
        return false;
    }
    // Callers get a list index rather than the code, ready for the type box.
    if (type) {
        const int index = VesselTypeIndexOf(*type);
        if (index < 0) {
            error = QStringLiteral("vessel type %1 is not in the type list").arg(*type);
            return false;
        }
        out.TypeIndex = index;
    }
    // An absent "dims" leaves A to D empty; a present one must be an object, though each of its
    // keys may be missing.
    if (o.contains(QLatin1String("dims"))) {
        const QJsonValue dv = o.value(QLatin1String("dims"));
        if (!dv.isObject()) {
            error = QStringLiteral("\"dims\" must be an object with A, B, C and D");
            return false;
        }
        const QJsonObject d = dv.toObject();
        if (!ReadInt(d, "A", out.A, error) || !ReadInt(d, "B", out.B, error) ||
            !ReadInt(d, "C", out.C, error) || !ReadInt(d, "D", out.D, error))
            return false;
    }
    return true;
}
