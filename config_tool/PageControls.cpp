/*
 * Implements the shared page controls: an outlined lamp circle, a read-only text grid, and a
 * painter for its cells. The grid model keeps all texts in one row-major vector of rows_ × cols_
 * strings, where (col, row) sits at row * cols_ + col. Every resize or write keeps that layout and
 * emits the matching Qt model signals so attached views stay in step. TStringGrid creates and owns
 * the model and forwards its own calls to it.
 */
#include "PageControls.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPalette>
#include <algorithm>

// ---------------------------------------------------------------- TShape

TShape::TShape(QWidget* parent) : QWidget(parent) {
    // The lamp starts in the application palette's button colour.
    brush_ = QApplication::palette().color(QPalette::Button);
}

void TShape::setBrushColor(const QColor& c) {
    // An unchanged colour causes no repaint.
    if (c == brush_) return;
    brush_ = c;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(128, 128, 128), 1));
    p.setBrush(brush_);
    // The half-pixel offset and the one-pixel smaller size keep the antialiased outline inside the
    // widget.
    p.drawEllipse(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
}

// ---------------------------------------------------------------- TStringGrid

int TStringGridModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent has no children.
    return parent.isValid() ? 0 : rows_;
}

int TStringGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cols_;
}

QVariant TStringGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    // Qt indexes are (row, column), while the grid's own calls take (column, row).
    return cell(index.column(), index.row());
}

Qt::ItemFlags TStringGridModel::flags(const QModelIndex& index) const {
    // Cells are enabled and selectable but not editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Column changes reshape every row, so the model is reset instead of inserting columns.
// Overlapping columns are copied across; for 2 rows going from 3 to 2 columns, cell (1, 1) moves
// from 1*3+1 = 4 to 1*2+1 = 3.
void TStringGridModel::setColCount(int n) {
    if (n < 0 || n == cols_) return;
    beginResetModel();
    std::vector<QString> cells(std::size_t(rows_) * n);
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < std::min(n, cols_); ++c)
            cells[std::size_t(r) * n + c] = cells_[std::size_t(r) * cols_ + c];
    cells_.swap(cells);
    cols_ = n;
    endResetModel();
}

void TStringGridModel::setRowCount(int n) {
    if (n < 0 || n == rows_) return;
    // Row-major storage means resizing adds or drops whole rows at the end. Added rows hold empty
    // strings.
    if (n > rows_) {
        beginInsertRows({}, rows_, n - 1);
        cells_.resize(std::size_t(n) * cols_);
        rows_ = n;
        endInsertRows();
    } else {
        beginRemoveRows({}, n, rows_ - 1);
        cells_.resize(std::size_t(n) * cols_);
        rows_ = n;
        endRemoveRows();
    }
}

// An out-of-range cell returns a reference to one shared empty string.
const QString& TStringGridModel::cell(int col, int row) const {
    static const QString empty;
    if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return empty;
    return cells_[std::size_t(row) * cols_ + col];
}

void TStringGridModel::setCell(int col, int row, const QString& text) {
    if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return;
    QString& c = cellRef(col, row);
    // Writing the same text emits no dataChanged.
    if (c == text) return;
    c = text;
    const QModelIndex i = index(row, col);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

// Used after writes through cellRef; one signal covers the whole range of rows in one column.
void TStringGridModel::cellsChanged(int col, int firstRow, int lastRow) {
    if (firstRow > lastRow || col < 0 || col >= cols_) return;
    emit dataChanged(index(firstRow, col), index(lastRow, col), {Qt::DisplayRole});
}

void TStringGridModel::deleteRow(int row) {
    if (row < 0 || row >= rows_) return;
    beginRemoveRows({}, row, row);
    // Removes the row's cols_ strings starting at its first cell.
    const auto first = cells_.begin() + std::ptrdiff_t(row) * cols_;
    cells_.erase(first, first + cols_);
    --rows_;
    endRemoveRows();
}

// The model is parented to the view, so it lives and dies with the grid.
TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent), model_(new TStringGridModel(this)) {
    setModel(model_);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // A minimum of 0 lets a column be narrowed to nothing.
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows default to 16 px, and the fixed resize mode keeps them there.
    SetRowHeight(16);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
}

int TStringGrid::ColWidth(int col) const { return horizontalHeader()->sectionSize(col); }

void TStringGrid::SetColWidth(int col, int width) { horizontalHeader()->resizeSection(col, width); }

void TStringGrid::SetRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }

// ---------------------------------------------------------------- TCentredCellDelegate

void TCentredCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // A column hidden through "Data Columns" has width 0: nothing of it shows.
    if (option.rect.width() <= 0 || option.rect.height() <= 0) return;
    // An empty cell falls back to the default painting.
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) {
        QStyledItemDelegate::paint(p, option, index);
        return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    p->save();
    p->setClipRect(option.rect);  // a text wider than its cell stays inside it
    p->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    p->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // The text sits 2 px in from each side and 1 px down from the top.
    p->drawText(option.rect.adjusted(2, 1, -2, 0), Qt::AlignHCenter | Qt::AlignTop, text);
    p->restore();
}
