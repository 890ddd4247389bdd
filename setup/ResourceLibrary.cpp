/*
 * Holds the language strings, images, icons and dialog templates of one registered rcc file. load
 * registers the file under a fresh resource root, reads strings.json into a map, and records the
 * path and root. The lookups then build ":root/..." paths from that root. Every load and
 * setStrings unloads first, so the process-wide Current() only ever holds one library.
 * ResourceCandidates builds the file names to try, and LoadResourceLibrary loads the first that
 * works.
 */
#include "ResourceLibrary.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QResource>

namespace setup {

namespace {
constexpr char kMapRoot[] = "/setup-language";
constexpr char kStrings[] = "strings.json";
}  // namespace

// Missing numeric fields read as 0 and fontPoints defaults to 8. The whole template fails if its
// size is not positive, if controls is not an array, or if any single control lacks a positive id
// or a kind; error is filled when one is given.
std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json, QString* error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        if (error) *error = parseError.errorString();
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    DialogTemplate t;
    t.id = o.value("id").toInt();
    t.width = o.value("width").toInt();
    t.height = o.value("height").toInt();
    t.font = o.value("font").toString();
    t.fontPoints = o.value("fontPoints").toInt(8);
    if (t.width <= 0 || t.height <= 0 || !o.value("controls").isArray()) {
        if (error) *error = QStringLiteral("template without size or controls");
        return std::nullopt;
    }
    for (const QJsonValue& v : o.value("controls").toArray()) {
        const QJsonObject c = v.toObject();
        ControlTemplate ct;
        ct.id = c.value("id").toInt();
        ct.kind = c.value("kind").toString();
        ct.x = c.value("x").toInt();
        ct.y = c.value("y").toInt();
        ct.width = c.value("w").toInt();
        ct.height = c.value("h").toInt();
        ct.text = c.value("text").toString();
        ct.hidden = c.value("hidden").toBool();
        ct.disabled = c.value("disabled").toBool();
        if (ct.id <= 0 || ct.kind.isEmpty()) {
            if (error) *error = QStringLiteral("control without id or kind");
            return std::nullopt;
        }
        t.controls.push_back(ct);
    }
    return t;
}

ResourceLibrary& ResourceLibrary::Current() {
    static ResourceLibrary library;
    return library;
}

bool ResourceLibrary::load(const QString& path) {
    // Because of the unload, a failed load leaves no library at all rather than the previous one.
    unload();
    if (!QFile::exists(path)) return false;
    // Each load gets its own root so an old registration never shadows a new one.
    static int generation = 0;
    // Roots run /setup-language/1, /setup-language/2 and so on across the loads of one process.
    const QString root = QStringLiteral("%1/%2").arg(kMapRoot).arg(++generation);
    if (!QResource::registerResource(path, root)) return false;
    QFile stringsFile(QStringLiteral(":%1/%2").arg(root, kStrings));
    if (!stringsFile.open(QIODevice::ReadOnly)) {
        // Each failure after registration undoes it, so no stray root stays registered.
        QResource::unregisterResource(path, root);
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(stringsFile.readAll());
    if (!doc.isObject()) {
        QResource::unregisterResource(path, root);
        return false;
    }
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool ok = false;
        const int id = it.key().toInt(&ok);
        // Keys that are not integers are skipped without notice.
        if (ok) strings_[id] = it.value().toString();
    }
    loaded_ = true;
    path_ = path;
    mapRoot_ = root;
    return true;
}

// No path or map root is set, so bitmap, icon and dialog come back empty for such a library.
void ResourceLibrary::setStrings(std::map<int, QString> strings) {
    unload();
    strings_ = std::move(strings);
    loaded_ = true;
}

void ResourceLibrary::unload() {
    // Only file-backed libraries were registered, so only they are unregistered.
    if (!path_.isEmpty()) QResource::unregisterResource(path_, mapRoot_);
    loaded_ = false;
    path_.clear();
    mapRoot_.clear();
    strings_.clear();
}

QString ResourceLibrary::resourcePath(const QString& name) const {
    return QStringLiteral(":%1/%2").arg(mapRoot_, name);
}

QString ResourceLibrary::string(int id) const {
    const auto it = strings_.find(id);
    return it == strings_.end() ? QString() : it->second;
}

bool ResourceLibrary::hasString(int id) const { return strings_.count(id) != 0; }

QImage ResourceLibrary::bitmap(int id) const {
    if (mapRoot_.isEmpty()) return {};
    return QImage(resourcePath(QStringLiteral("bitmap/%1.bmp").arg(id)));
}

QIcon ResourceLibrary::icon(int id) const {
    if (mapRoot_.isEmpty()) return {};
    const QString p = resourcePath(QStringLiteral("icon/%1.png").arg(id));
    // The existence check makes a missing icon a null QIcon instead of an icon bound to a path
    // with nothing behind it.
    return QFile::exists(p) ? QIcon(p) : QIcon();
}

std::optional<DialogTemplate> ResourceLibrary::dialog(int id) const {
    if (mapRoot_.isEmpty()) return std::nullopt;
    QFile f(resourcePath(QStringLiteral("dialog/%1.json").arg(id)));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // The parse error text is not passed on; callers see only nullopt.
    return ParseDialogTemplate(f.readAll());
}

QStringList ResourceCandidates(const QString& programPath, unsigned userLang, unsigned systemLang,
                               const std::function<QString(unsigned)>& abbrev) {
    QString base = programPath;
    // The extension is cut only when the last dot follows the last slash: "C:\Setup\Setup.exe"
    // becomes "C:\Setup\Setup", while a dot that appears only in a folder name is kept.
    const int slash = std::max(base.lastIndexOf('/'), base.lastIndexOf('\\'));
    const int dot = base.lastIndexOf('.');
    if (dot > slash) base.truncate(dot);
    QStringList out;
    auto add = [&](const QString& name) {
        // Empty abbreviations are skipped and repeated names are kept once, so matching user and
        // system languages add each file a single time; "LOC" always comes last.
        if (name.isEmpty()) return;
        const QString file = base + name + QStringLiteral(".rcc");
        if (!out.contains(file)) out << file;
    };
    // A primary language is the identifier with its sublanguage bits cleared.
    add(abbrev(userLang));
    add(abbrev(userLang & 0x3FF));
    add(abbrev(systemLang));
    add(abbrev(systemLang & 0x3FF));
    add(QStringLiteral("LOC"));
    return out;
}

QString LoadResourceLibrary(const QStringList& candidates) {
    // Each failing load unloads Current(), so when none succeeds nothing is left loaded.
    for (const QString& c : candidates)
        if (ResourceLibrary::Current().load(c)) return c;
    return {};
}

}  // namespace setup
