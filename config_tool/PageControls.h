#pragma once
// The small controls the pages share: the lamp shape, the string grid and its
// model, and the cell painter of the received-targets grid.

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>
#include <vector>

// A filled circle with a grey outline (the LED lamps).
class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
public:
    explicit TShape(QWidget* parent = nullptr);
    QColor brushColor() const { return brush_; }
    void setBrushColor(const QColor& c);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor brush_;
};

// Cells of a string grid: plain texts addressed as (column, row).
class TStringGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TStringGridModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setColCount(int n);
    void setRowCount(int n);
    const QString& cell(int col, int row) const;
    void setCell(int col, int row, const QString& text);
    // Writes without telling the view; follow with cellsChanged for the range.
    QString& cellRef(int col, int row) { return cells_[std::size_t(row) * cols_ + col]; }
    void cellsChanged(int col, int firstRow, int lastRow);
    void deleteRow(int row);

private:
    int cols_ = 0;
    int rows_ = 0;
    std::vector<QString> cells_;
};

// The string grid: no titles, fixed row height, cells only written by the program.
class TStringGrid : public QTableView {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);
    TStringGridModel* Model() const { return model_; }

    int ColCount() const { return model_->columnCount(); }
    void SetColCount(int n) { model_->setColCount(n); }
    int RowCount() const { return model_->rowCount(); }
    void SetRowCount(int n) { model_->setRowCount(n); }
    QString Cell(int col, int row) const { return model_->cell(col, row); }
    void SetCell(int col, int row, const QString& text) { model_->setCell(col, row, text); }
    void DeleteRow(int row) { model_->deleteRow(row); }
    int ColWidth(int col) const;
    void SetColWidth(int col, int width);
    void SetRowHeight(int height);

private:
    TStringGridModel* model_;
};

// Non-empty cells are drawn on the cell's brush with the text centred at the top.
class TCentredCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
