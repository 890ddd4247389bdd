#pragma once
// Setup's language resource library: a data-only Qt binary resource file
// (rcc) beside the program, named like a satellite library: the program path
// without extension + three-letter language abbreviation + ".rcc", the neutral
// one with "LOC". Layout inside the file (see setup/resources/README.md):
//   strings.json          {"175": "text", ...}
//   dialog/<id>.json      dialog templates
//   icon/<id>.png, bitmap/<id>.bmp
#include <QIcon>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <map>
#include <functional>
#include <optional>
#include <vector>

namespace setup {

// One control of a dialog template.
struct ControlTemplate {
    int id = 0;
    QString kind;  // "static", "checkbox", "edit", "progress"
    int x = 0, y = 0, width = 0, height = 0;
    QString text;
    bool hidden = false;
    bool disabled = false;
};

struct DialogTemplate {
    int id = 0;
    int width = 0, height = 0;
    QString font;      // family of the dialog font; empty: the application font
    int fontPoints = 8;
    std::vector<ControlTemplate> controls;
};

std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json, QString* error = nullptr);

class ResourceLibrary {
public:
    // The library all of Setup's resources come from.
    static ResourceLibrary& Current();

    // Registers the rcc file; false when it cannot be loaded or is not ours.
    bool load(const QString& path);
    // A library made of strings alone (tests of code that only needs texts).
    void setStrings(std::map<int, QString> strings);
    void unload();
    bool loaded() const { return loaded_; }
    QString path() const { return path_; }

    // Empty when missing, as LoadString leaves its buffer.
    QString string(int id) const;
    bool hasString(int id) const;
    QImage bitmap(int id) const;
    QIcon icon(int id) const;
    std::optional<DialogTemplate> dialog(int id) const;

private:
    QString resourcePath(const QString& name) const;
    bool loaded_ = false;
    QString path_;
    QString mapRoot_;
    std::map<int, QString> strings_;
};

// Candidate file names in lookup order: user UI language, its primary
// language, system UI language, its primary language, then "LOC".
// abbrev maps a language identifier to its three-letter name (empty: none).
QStringList ResourceCandidates(const QString& programPath, unsigned userLang, unsigned systemLang,
                               const std::function<QString(unsigned)>& abbrev);

// Tries the candidates in order and loads the first that loads into Current().
// Returns the path loaded, or empty when none could be.
QString LoadResourceLibrary(const QStringList& candidates);

}  // namespace setup
