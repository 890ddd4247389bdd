#pragma once
// What the received-targets grid shows of its cells: the same rows, published to
// the view at most a few times a second, optionally sorted and filtered by the
// station table. The cells themselves stay in the grid's model in the order
// heard; only the mapping from shown rows to those rows changes.

#include <QAbstractTableModel>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QString>
#include <functional>
#include <vector>

#include "Timer.h"

class TStringGridModel;
class TStationTable;

class TRxViewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Set on the title cells of the sorted column: Qt::AscendingOrder or Qt::DescendingOrder.
    static constexpr int SortIndicatorRole = Qt::UserRole + 1;
    // True on the cells of rows to be marked (a close approach).
    static constexpr int MarkRole = Qt::UserRole + 2;
    // Time between publishing changes to the view.
    static constexpr int PublishIntervalMs = 250;

    explicit TRxViewModel(TStringGridModel* source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Rows 1..targetCount() of the source are stations; row 0 is the title row and
    // the rows after the stations are the empty rows. Both stay where they are.
    std::function<int()> targetCount;
    // Seconds since the station of a source row was last heard.
    std::function<double(int sourceRow)> ageSeconds;
    // Whether a source row is to be marked, and how.
    std::function<bool(int sourceRow)> marked;
    // Whether publishing may wait (false while nobody looks at the view).
    std::function<bool()> viewShown;

    // The stations of rows 1..targetCount() (source row r is station r-1): the
    // list sorts by their numbers and filters by their names.
    const TStationTable* stations = nullptr;
    // Column -1: the order heard.
    void sortBy(int column, Qt::SortOrder order);
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }
    // A title click: ascending, then descending, then the order heard again.
    void titleClicked(int column);

    // Shows only stations whose MMSI, name or call sign contains the text (any case).
    void setFilterText(const QString& text);
    QString filterText() const { return filter_; }
    // Hides stations not heard for more than this many minutes; 0 shows all.
    void setMaxAgeMinutes(int minutes);
    int maxAgeMinutes() const { return maxAgeMinutes_; }
    bool narrowed() const { return !filter_.isEmpty() || maxAgeMinutes_ > 0; }

    // Publishes what changed now instead of at the next interval.
    void publish();
    // Marks every row as changed (for a change the source does not signal).
    void invalidate();
    int sourceRow(int viewRow) const;
    int viewRow(int sourceRow) const;

private:
    void sourceChanged(int firstRow, int lastRow);
    void structureChanged();
    void schedule();
    std::vector<int> mapping() const;
    bool passes(int sourceRow) const;
    void applyMapping(const std::vector<int>& next);

    struct TKey {
        double value = 0;
        QString text;  // case-folded, for text columns
        bool missing = true;
    };

    TStringGridModel* src_;
    // Sort keys of the sorted column by source row; mutable: a cache filled while mapping.
    mutable std::vector<TKey> keys_;
    mutable std::vector<char> keyValid_;
    std::vector<int> map_;      // shown row -> source row (-1: blank while rows move)
    std::vector<int> inverse_;  // source row -> shown row (-1: not shown)
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QString filter_;
    int maxAgeMinutes_ = 0;
    bool dirty_ = false;
    bool remap_ = false;  // rows or the order may have changed
    int firstChanged_ = 0;
    int lastChanged_ = -1;
    rt::Timer timer_{PublishIntervalMs, false};
};

// The received grid's cells: drawn like TCentredCellDelegate (the cell's brush,
// the text centred at the top), with the shaped texts kept between paints, the
// sort direction on the sorted title and marked rows in MarkColour.
class TRxCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // A warm tint of the base colour: pale on light themes, deep on dark ones,
    // so the theme's text colour keeps its contrast on it.
    static QColor MarkColour(const QPalette& palette);

private:
    const QStaticText& Shaped(const QString& text, const QFont& font) const;
    mutable QHash<QString, QStaticText> cache_;
    mutable QFont cacheFont_;
};
