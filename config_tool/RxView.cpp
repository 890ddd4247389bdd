/*
 * Presents the rows of a TStringGridModel to a view, optionally filtered and sorted, without ever
 * moving the source cells. TRxViewModel keeps map_ (shown row to source row) and inverse_ (source
 * row to shown row). It gathers source signals into one changed stretch plus a remap flag, and
 * publish() applies them at most once per timer interval or at once when asked. mapping() keeps
 * the title row first and the rows after the stations last, filtering and stable-sorting only the
 * station rows in between. applyMapping() moves persistent indexes so selections follow their
 * station. TRxCellDelegate paints cells from the model's display, mark and sort-indicator roles,
 * reusing shaped text between paints.
 */
#include "RxView.h"

#include <QColor>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "PageControls.h"
#include "StationTable.h"

TRxViewModel::TRxViewModel(TStringGridModel* source, QObject* parent)
    : QAbstractTableModel(parent), src_(source) {
    // Cached sort keys are dropped only for the rows in the changed range, and only when that
    // range covers the sorted column. For example, if cells in column 3, rows 5 to 7 change while
    // the list is sorted by column 3, keyValid_[5..7] becomes false and those cells are read again
    // at the next mapping.
    connect(src_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br) {
                if (sortColumn_ >= tl.column() && sortColumn_ <= br.column())
                    for (int r = std::max(0, tl.row()); r <= br.row() && r < int(keyValid_.size()); ++r)
                        keyValid_[std::size_t(r)] = false;
                sourceChanged(tl.row(), br.row());
            });
    // Inserted rows reach the view only at the next publish; until then the view's row count lags
    // the source, and data() bounds-checks against map_.
    connect(src_, &QAbstractItemModel::rowsInserted, this, [this] { structureChanged(); });
    connect(src_, &QAbstractItemModel::rowsRemoved, this, [this] {
        // Rows that moved up are other stations: show the new state at once.
        beginResetModel();
        // Both tables are rebuilt inside the reset. Clearing dirty_ makes a pending timer publish
        // return at once.
        map_ = mapping();
        inverse_.assign(std::size_t(src_->rowCount()), -1);
        for (std::size_t i = 0; i < map_.size(); ++i) inverse_[std::size_t(map_[i])] = int(i);
        dirty_ = false;
        endResetModel();
    });
    // The view's reset is opened before the source resets and closed in the next handler, after
    // map_ and inverse_ match the new rows.
    connect(src_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(src_, &QAbstractItemModel::modelReset, this, [this] {
        map_ = mapping();
        inverse_.assign(std::size_t(src_->rowCount()), -1);
        for (std::size_t i = 0; i < map_.size(); ++i) inverse_[std::size_t(map_[i])] = int(i);
        dirty_ = false;
        endResetModel();
    });
    // While viewShown reports false, the timer stays enabled and fires again, so changes pile up
    // until the view is visible. Without a viewShown callback, every tick publishes.
    timer_.onTimer = [this] {
        if (viewShown && !viewShown()) return;  // keep collecting; shown again, it publishes
        timer_.setEnabled(false);
        publish();
    };
    // No view is attached yet, so the first mapping is set directly, without model signals.
    map_ = mapping();
    inverse_.assign(std::size_t(src_->rowCount()), -1);
    for (std::size_t i = 0; i < map_.size(); ++i) inverse_[std::size_t(map_[i])] = int(i);
}

int TRxViewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(map_.size());
}

int TRxViewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : src_->columnCount();
}

QVariant TRxViewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(map_.size())) return {};
    const int row = map_[std::size_t(index.row())];
    // A -1 entry is a blank row between the steps of applyMapping; it shows an empty string.
    if (row < 0) return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return src_->cell(index.column(), row);
    case SortIndicatorRole:
        // Only source row 0, the title row, carries the indicator, as the Qt::SortOrder value cast
        // to int.
        if (row == 0 && index.column() == sortColumn_) return int(sortOrder_);
        return {};
    case MarkRole:
        // Only station rows 1..targetCount() are marked, and only when both callbacks are set.
        if (row > 0 && targetCount && row <= targetCount() && marked && marked(row))
            return true;
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags TRxViewModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

int TRxViewModel::sourceRow(int viewRow) const {
    // Out-of-range rows give -1, as sourceRow does below.
    if (viewRow < 0 || viewRow >= int(map_.size())) return -1;
    return map_[std::size_t(viewRow)];
}

int TRxViewModel::viewRow(int sourceRow) const {
    // Also gives -1 for a source row the filter hides, since inverse_ holds -1 there.
    if (sourceRow < 0 || sourceRow >= int(inverse_.size())) return -1;
    return inverse_[std::size_t(sourceRow)];
}

void TRxViewModel::sortBy(int column, Qt::SortOrder order) {
    // A column outside the source falls back to -1, the order heard.
    if (column < -1 || column >= src_->columnCount()) column = -1;
    // Keys belong to one column, so they are dropped only when the column changes; reversing the
    // direction reuses them.
    if (column != sortColumn_) keyValid_.clear();
    sortColumn_ = column;
    sortOrder_ = order;
    remap_ = dirty_ = true;
    // The new order is published at once rather than at the next tick. The title row is then
    // refreshed so the delegate redraws the indicator.
    publish();
    // The indicator on the title row.
    emit dataChanged(index(0, 0), index(0, columnCount() - 1), {SortIndicatorRole});
}

void TRxViewModel::titleClicked(int column) {
    // Repeated clicks on one column cycle ascending, then descending, then unsorted. A click on
    // another column starts it ascending.
    if (column != sortColumn_)
        sortBy(column, Qt::AscendingOrder);
    else if (sortOrder_ == Qt::AscendingOrder)
        sortBy(column, Qt::DescendingOrder);
    else
        sortBy(-1, Qt::AscendingOrder);
}

void TRxViewModel::setFilterText(const QString& text) {
    // Text is trimmed before comparing, so adding only spaces neither remaps nor publishes.
    const QString t = text.trimmed();
    if (t == filter_) return;
    filter_ = t;
    remap_ = dirty_ = true;
    publish();
}

void TRxViewModel::setMaxAgeMinutes(int minutes) {
    // Negative minutes are treated as 0, which shows every station.
    minutes = std::max(0, minutes);
    if (minutes == maxAgeMinutes_) return;
    maxAgeMinutes_ = minutes;
    remap_ = dirty_ = true;
    publish();
}

void TRxViewModel::invalidate() {
    // The whole source is marked as changed and a remap is forced even when unsorted and
    // unnarrowed. Publication waits for the timer.
    sourceChanged(0, src_->rowCount() - 1);
    remap_ = true;
}

void TRxViewModel::sourceChanged(int firstRow, int lastRow) {
    if (firstRow > lastRow) return;
    // A new stretch starts when nothing is pending or the last stretch was already used
    // (lastChanged_ < firstChanged_). Otherwise the two are joined: pending 4..6 plus 10..12 gives
    // 4..12, so rows 7..9 are notified too, in a single signal.
    if (!dirty_ || lastChanged_ < firstChanged_) {
        firstChanged_ = firstRow;
        lastChanged_ = lastRow;
    } else {
        firstChanged_ = std::min(firstChanged_, firstRow);
        lastChanged_ = std::max(lastChanged_, lastRow);
    }
    // A sorted or narrowed list may reorder on any change of its stations.
    if (sortColumn_ >= 0 || narrowed()) remap_ = true;
    dirty_ = true;
    schedule();
}

void TRxViewModel::structureChanged() {
    remap_ = dirty_ = true;
    schedule();
}

void TRxViewModel::schedule() {
    // A running interval is left alone, so changes that arrive during it are published together
    // when it ends.
    if (!timer_.enabled()) timer_.setEnabled(true);
}

bool TRxViewModel::passes(int row) const {
    // The age test comes first. With maxAgeMinutes_ at 5, a station older than 300 seconds is
    // hidden whatever the text.
    if (maxAgeMinutes_ > 0 && ageSeconds && ageSeconds(row) > maxAgeMinutes_ * 60.0) return false;
    if (filter_.isEmpty()) return true;
    // Source row r is station r-1. With no station table, or a row beyond its count, any non-empty
    // filter hides the row.
    return stations && row <= stations->Count() && stations->Matches(row - 1, filter_);
}

std::vector<int> TRxViewModel::mapping() const {
    const int rows = src_->rowCount();
    // The station count is clamped to rows-1 so the title row is never counted. For example,
    // rows=10 and targetCount()=4 give n=4, and source rows 5..9 are appended unsorted after the
    // stations.
    int n = targetCount ? std::clamp(targetCount(), 0, std::max(0, rows - 1)) : std::max(0, rows - 1);
    std::vector<int> out;
    out.reserve(std::size_t(rows));
    if (rows > 0) out.push_back(0);
    std::vector<int> heard;
    heard.reserve(std::size_t(n));
    for (int r = 1; r <= n; ++r)
        if (!narrowed() || passes(r)) heard.push_back(r);

    if (sortColumn_ >= 0) {
        const int col = sortColumn_;
        const bool text = TStationTable::IsTextColumn(col);
        const int known = stations ? stations->Count() : 0;
        const bool descending = sortOrder_ == Qt::DescendingOrder;
        // Keys are kept between sorts; only cells written since are read again.
        keys_.resize(std::size_t(n) + 1);
        keyValid_.resize(std::size_t(n) + 1, false);
        for (int r : heard) {
            if (keyValid_[std::size_t(r)]) continue;
            TKey& k = keys_[std::size_t(r)];
            // Rows beyond the station table have no data, so they sort as missing.
            if (r > known) {
                k.missing = true;
            } else if (text) {
                const QString t = stations->Text(r - 1, col);
                // Blank cells and those starting with "n.a." count as missing. Other texts are
                // case-folded so the order ignores case.
                k.missing = t.trimmed().isEmpty() || t.startsWith(QLatin1String("n.a."));
                k.text = k.missing ? QString() : t.toCaseFolded();
            } else {
                const TStationKey key = stations->Key(r - 1, col);
                k.missing = key.missing;
                k.value = key.value;
            }
            keyValid_[std::size_t(r)] = true;
        }
        // Empty and "n.a." last whichever the direction; ties keep the order heard.
        std::stable_sort(heard.begin(), heard.end(), [&](int a, int b) {
            const TKey& ka = keys_[std::size_t(a)];
            const TKey& kb = keys_[std::size_t(b)];
            // A present key sorts before a missing one in both directions, because the direction
            // is applied only below.
            if (ka.missing != kb.missing) return kb.missing;
            // Two missing keys compare equal, so stable_sort leaves them in the order heard.
            if (ka.missing) return false;
            if (text) {
                const int c = ka.text.compare(kb.text);
                return descending ? c > 0 : c < 0;
            }
            return descending ? ka.value > kb.value : ka.value < kb.value;
        });
    }
    out.insert(out.end(), heard.begin(), heard.end());
    // Rows after the stations keep their source order at the end.
    for (int r = n + 1; r < rows; ++r) out.push_back(r);
    return out;
}

void TRxViewModel::applyMapping(const std::vector<int>& next) {
    const int k = int(next.size());
    // 1. More rows: append blank rows.
    if (k > int(map_.size())) {
        // New rows start as -1 (blank) so the reorder step below can compare and fill them.
        beginInsertRows({}, int(map_.size()), k - 1);
        map_.resize(std::size_t(k), -1);
        endInsertRows();
    }
    // 2. Rows take their new places; selections follow their station.
    if (!std::equal(next.begin(), next.end(), map_.begin())) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // pos maps each source row to its new shown row, or -1 when the new mapping leaves it out.
        std::vector<int> pos(std::size_t(src_->rowCount()), -1);
        for (int i = 0; i < k; ++i) pos[std::size_t(next[std::size_t(i)])] = i;
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& i : from) {
            // Each persistent index follows its source row to that row's new place; if the row is
            // no longer shown, the index becomes invalid.
            const int s = map_[std::size_t(i.row())];
            const int p = s >= 0 && s < int(pos.size()) ? pos[std::size_t(s)] : -1;
            to.append(p >= 0 ? index(p, i.column()) : QModelIndex());
        }
        changePersistentIndexList(from, to);
        std::copy(next.begin(), next.end(), map_.begin());
        // Shown rows beyond the new count stay blank until step 3 removes them.
        std::fill(map_.begin() + k, map_.end(), -1);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    // 3. Fewer rows: drop the blank rows at the end.
    if (int(map_.size()) > k) {
        beginRemoveRows({}, k, int(map_.size()) - 1);
        map_.resize(std::size_t(k));
        endRemoveRows();
    }
    // inverse_ is rebuilt from scratch, so source rows not in next read -1.
    inverse_.assign(std::size_t(src_->rowCount()), -1);
    for (int i = 0; i < k; ++i) inverse_[std::size_t(map_[std::size_t(i)])] = i;
}

void TRxViewModel::publish() {
    // Nothing pending: no work, and the timer is left as it is.
    if (!dirty_) return;
    dirty_ = false;
    // The timer is stopped here so an explicit publish also cancels the pending tick.
    timer_.setEnabled(false);
    const bool remap = remap_;
    remap_ = false;
    if (remap) {
        const std::vector<int> next = mapping();
        // Compared before applyMapping overwrites map_.
        const bool same = next == map_;
        applyMapping(next);
        if (!same) {
            lastChanged_ = -1;
            return;  // the layout change repaints every row
        }
    }
    // An empty stretch means only the layout could have changed.
    if (lastChanged_ < firstChanged_) return;
    // One notice for the changed stretch; rows not shown need none.
    int first = -1, last = -1;
    // Unsorted and unnarrowed, the mapping is the identity, so the ends of the stretch translate
    // directly; the clamp keeps them inside inverse_.
    if (sortColumn_ < 0 && !narrowed()) {
        first = viewRow(std::clamp(firstChanged_, 0, int(inverse_.size()) - 1));
        last = viewRow(std::clamp(lastChanged_, 0, int(inverse_.size()) - 1));
    } else {
        // Sorted or filtered, the source stretch can land anywhere. Every visible row in it is
        // scanned for the lowest and highest shown row; for example, source 3..5 shown at 7,
        // hidden and 2 give one notice for rows 2..7.
        for (int s = std::max(0, firstChanged_); s <= lastChanged_ && s < int(inverse_.size()); ++s) {
            const int v = inverse_[std::size_t(s)];
            if (v < 0) continue;
            first = first < 0 ? v : std::min(first, v);
            last = std::max(last, v);
        }
    }
    lastChanged_ = -1;
    // If no changed row is visible, no signal is sent.
    if (first < 0 || last < first) return;
    emit dataChanged(index(first, 0), index(last, columnCount() - 1), {Qt::DisplayRole});
}

// ---------------------------------------------------------------- TRxCellDelegate

QColor TRxCellDelegate::MarkColour(const QPalette& palette) {
    // Each channel is blended between the base colour and orange by a. A white base with a=0.35
    // keeps red at 1 and gives green about 0.84 and blue 0.65.
    const QColor base = palette.color(QPalette::Base);
    const QColor warm(255, 140, 0);
    const double a = base.lightnessF() > 0.5 ? 0.35 : 0.45;
    return QColor::fromRgbF(float(base.redF() * (1 - a) + warm.redF() * a),
                            float(base.greenF() * (1 - a) + warm.greenF() * a),
                            float(base.blueF() * (1 - a) + warm.blueF() * a));
}

const QStaticText& TRxCellDelegate::Shaped(const QString& text, const QFont& font) const {
    // The cache is dropped when the font changes or it passes 20000 entries, which bounds its
    // growth.
    if (font != cacheFont_ || cache_.size() > 20000) {
        cache_.clear();
        cacheFont_ = font;
    }
    auto it = cache_.find(text);
    if (it == cache_.end()) {
        QStaticText st(text);
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        // Prepared once with the identity transform, so later paints reuse the layout.
        st.prepare(QTransform(), font);
        it = cache_.insert(text, st);
    }
    // The reference lasts only until the next call, which may clear the cache.
    return it.value();
}

void TRxCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    const bool selected = option.state & QStyle::State_Selected;
    const bool marked = index.data(TRxViewModel::MarkRole).toBool();
    // Empty cells get only the mark tint, when unselected, or the default style painting, and
    // never the sort triangle.
    if (text.isEmpty()) {
        if (marked && !selected) p->fillRect(option.rect, MarkColour(option.palette));
        else QStyledItemDelegate::paint(p, option, index);
        return;
    }
    const QRect r = option.rect;
    if (r.width() <= 0 || r.height() <= 0) return;
    p->fillRect(r, selected ? option.palette.highlight()
                            : marked ? QBrush(MarkColour(option.palette)) : option.palette.base());
    const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    p->setPen(ink);
    // The font is set only when it differs, which saves a state change on most cells.
    if (p->font() != option.font) p->setFont(option.font);
    const QStaticText& st = Shaped(text, option.font);
    // The text sits 2 pixels in from each side and 1 below the top, centred horizontally even when
    // it is wider than the cell.
    const QRect area = r.adjusted(2, 1, -2, 0);
    const double w = st.size().width();
    const QPointF at(area.left() + (area.width() - w) / 2.0, area.top());
    // The painter state is saved and a clip set only when the text overflows, so the common case
    // avoids both.
    const bool clip = w > area.width() || st.size().height() > area.height();
    if (clip) {
        p->save();
        p->setClipRect(area, Qt::IntersectClip);
    }
    p->drawStaticText(at, st);
    if (clip) p->restore();

    const QVariant order = index.data(TRxViewModel::SortIndicatorRole);
    // The triangle needs at least 12 pixels of width; its centre is 4.5 pixels from the right
    // edge.
    if (order.isValid() && r.width() > 12) {
        // A small triangle at the right end of the sorted column's title.
        const double cx = r.right() - 4.5, cy = r.top() + r.height() / 2.0;
        QPolygonF tri;
        // Ascending points up, with the apex at cy-2; descending points down.
        if (order.toInt() == Qt::AscendingOrder)
            tri << QPointF(cx - 3, cy + 2) << QPointF(cx + 3, cy + 2) << QPointF(cx, cy - 2);
        else
            tri << QPointF(cx - 3, cy - 2) << QPointF(cx + 3, cy - 2) << QPointF(cx, cy + 2);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(ink);
        p->drawPolygon(tri);
        p->restore();
    }
}
