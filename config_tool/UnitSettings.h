#pragma once
// What Tovrin Config keeps between runs for its user: the received list's
// columns, sort and filter, the plot, the window's place and the last port.
// Plain values with their defaults and valid ranges; reading and writing the
// file is here, applying the values is the window's. No widgets.

#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

struct TUserSettings {
    static constexpr int kColumns = 16;
    // Column widths outside this are not taken (the design width is used).
    static constexpr int kMinColumnWidth = 8;
    static constexpr int kMaxColumnWidth = 1000;
    // The filter bar's age choices, in minutes (0: all stations).
    static constexpr std::array<int, 6> kAgeChoices{0, 1, 3, 5, 10, 30};
    static constexpr int kMaxFilterLength = 100;

    // Received list. Columns are kept by their titles, so the file reads
    // plainly and an unknown or repeated title is simply passed over.
    std::array<bool, kColumns> columnShown{};
    std::array<int, kColumns> columnWidth{};  // 0: the design width
    std::array<int, kColumns> columnOrder{};  // place -> column
    int sortColumn = -1;                      // -1: the order heard
    bool sortDescending = false;
    QString filterText;
    int maxAgeMinutes = 0;

    // Plot.
    double plotRangeNm = 12;
    bool plotHeadingUp = false;
    bool plotOpen = false;
    QRect plotGeometry;  // null: where the window puts it

    // Main window (null: centred at the design size) and the last port
    // connected (0: none, scan).
    QRect windowGeometry;
    int lastPort = 0;

    bool operator==(const TUserSettings&) const = default;

    // The defaults: `shownAtStart` is the list's own first-start choice.
    static TUserSettings Defaults(const std::array<bool, kColumns>& shownAtStart);

    // Reads `file` (a missing file gives the defaults without a problem).
    // A file that cannot be read or parsed gives the defaults and sets
    // `problem` to one line saying so. Single values out of range fall back
    // to their defaults.
    static TUserSettings Load(const QString& file, const QStringList& columnTitles,
                              const TUserSettings& defaults, QString* problem);
    // Writes the file afresh (a broken one is replaced). False and `problem`
    // when it could not be written.
    bool Save(const QString& file, const QStringList& columnTitles, QString* problem) const;
};

// ~/.config/tovrin/tovrin-config.conf (XDG_CONFIG_HOME is honoured).
QString DefaultSettingsFile();
