#pragma once
// "Diagnostics" page: hardware status and LED lamps, alarm and text lists, GPS status.
// Also the two small controls the pages share: the lamp shape and the string grid.

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <memory>
#include <vector>

namespace Ui {
class TPageDiag;
}
class QPlainTextEdit;

struct TDUT_Status {
    int LED = 0;
    QString SatUsed = QStringLiteral("0");
    QString SatView = QStringLiteral("0");
    QString ValidFix;
};
extern TDUT_Status DUT_Status;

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

// Decimal degrees with five decimals from the NMEA forms ddmm.mmmm / dddmm.mmmm; "n.a." when unreadable.
QString NmeaLatToDeg(const QString& value, const QString& hemisphere);
QString NmeaLonToDeg(const QString& value, const QString& hemisphere);

// Splits at "," and "*" like SplitFields, but keeps empty fields so that a field
// keeps its position when an earlier one is empty.
QStringList SplitFieldsByPosition(const QString& text);

class TPageDiag : public QWidget {
    Q_OBJECT
public:
    explicit TPageDiag(QWidget* parent = nullptr);
    ~TPageDiag() override;

    void HandleRES(const QString& msg);
    void HandleADC(const QString& msg);
    void HandleLED(const QString& msg);
    void HandleALR(const QString& msg);
    void HandleTXT(const QString& msg);
    void HandleGPS(const QString& msg);
    void AgeErrWarn();

    // Status box lines set from elsewhere.
    void SetValidMMSI(const QString& text);    // Label_MMSI
    void SetTransmitter(const QString& text);  // Label_Tx
    void SetReceiver(const QString& text);     // Label_Rx
    // Disconnect: Label_V_TX to "-", Label_Tx to "Standby".
    void ResetTxStatus();
    // Trace mode: the GGA, GSV, RMC, TXT and ALR memos and their labels.
    void ShowTraceViews();

    Ui::TPageDiag* ui() const { return ui_.get(); }

private:
    void HandleListSentence(const QString& msg, TStringGrid* grid, QPlainTextEdit* memo,
                            int minFields, int keyField, int textField);
    static void AgeGrid(TStringGrid* grid);

    std::unique_ptr<Ui::TPageDiag> ui_;
};
