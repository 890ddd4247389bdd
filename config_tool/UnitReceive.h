#pragma once
// "Received data" page: one row per station heard, with range and bearing from OwnPos.

#include <QHash>
#include <QString>
#include <QDialog>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "AIS_Codec.h"
#include "RangeBearing.h"
#include "StationTable.h"

namespace Ui {
class TPageReceived;
}
class QAction;
class QMenu;
class TPageDiag;
class TStringGrid;
class TRxViewModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

struct TRxColumn {
    const char* Title;
    int Width;
    bool ShownAtStart;
    const char* MenuItem;
};
extern const std::array<TRxColumn, 14> RxColumns;
// Columns beside those fourteen, hidden at start: closest approach to the own vessel.
extern const std::array<TRxColumn, 2> RxExtraColumns;
constexpr int kRxColumnCount = 16;
const TRxColumn& RxColumn(int col);
// One CSV field, through the shared quoting of CsvField.h.
QString CsvField(const QString& value);
// A text a station sent, kept from being run as a formula (CsvHeardField).
QString CsvHeardField(const QString& value);

// "Export received list": which rows. "Rows as shown" is chosen at first
// while a filter narrows the list, "All stations" otherwise.
class TExportChoice : public QDialog {
    Q_OBJECT
public:
    TExportChoice(bool filtered, QWidget* parent = nullptr);
    bool asShown() const;

private:
    QRadioButton* shown_;
};

class TPageReceived : public QWidget {
    Q_OBJECT
public:
    // `columnsMenu` is the main menu's hidden "Data Columns" menu (MenuItem_DataCol),
    // which this page fills with its column items and shows only while it is shown.
    TPageReceived(QMenu* columnsMenu, QWidget* parent = nullptr);
    ~TPageReceived() override;

    void HandleVDM(const QString& msg);
    void UpdateTargetDynamic(const TDynamic& d);
    void UpdateTargetStatic(const TStatic& s);
    void RefreshLastReport();
    // The main window's show event: start visibility flags, then ApplyRxColumns.
    void ResetColumns();
    void ApplyRxColumns();

    Ui::TPageReceived* ui() const { return ui_.get(); }
    TStringGrid* Grid() const;
    // What the grid shows of its rows: sorted, filtered, published a few times a second.
    TRxViewModel* View() const { return view_; }
    // Shows the filter bar above the table and puts the cursor into it (Ctrl+F).
    void ShowFilter();
    // Hides the filter bar and shows every station again (Escape in the bar).
    void HideFilter();
    QWidget* FilterBar() const { return filterBar_; }
    // The line under the table that counts the AIS sentences dropped as damaged
    // (VdDropped); hidden while there are none.
    QLabel* DroppedLine() const { return dropped_; }
    QMenu* ColumnsMenu() const { return menu_; }

    // The Diagnostics page, whose "Receiver" line each report sets.
    TPageDiag* diag = nullptr;

    // One element per target row (element i is row i+1); only LastReport is read back.
    std::vector<TStatic> Targets;
    // The stations of the target rows (station i is row i+1): the grid's texts
    // are made from it, and the list sorts and filters by it.
    const TStationTable& Stations() const { return stations_; }
    std::array<bool, kRxColumnCount> ColumnVisible{};
    // Widths the user gave the columns (0: the design width); a shown column
    // takes its width from here.
    std::array<int, kRxColumnCount> ColumnWidth{};
    // The columns from left to right (a permutation of 0..kRxColumnCount-1).
    std::array<int, kRxColumnCount> ColumnOrder() const;
    void SetColumnOrder(const std::array<int, kRxColumnCount>& order);
    // Sets the filter bar's text and age choice (an age not offered counts as
    // all stations) and shows the bar while either narrows the list.
    void SetFilter(const QString& text, int maxAgeMinutes);
    // CPA and TCPA of every row from the own vessel's present motion; run by the
    // once-a-second tick while either column is shown.
    void RefreshCpa();
    // The list as CSV (UTF-8, a header row, one row per station in the order
    // heard): numbers in decimal degrees, knots, degrees, nautical miles and
    // metres (position, speed and course at the resolution sent), beside the
    // texts the grid shows.
    // With `asShown`, the rows the list shows instead, in its order (filter and
    // sort applied).
    QByteArray ExportCsv(bool asShown = false) const;
    // Whether a station's row is marked as a close approach (row from 1).
    bool CloseApproach(int row) const;

protected:
    void showEvent(QShowEvent* e) override;
    // The title row: a title's right edge dragged sets the column's width, a
    // title dragged onto another moves the column there; a click still sorts.
    bool eventFilter(QObject* o, QEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // `diag`, or the Diagnostics page of the same window when it was not set.
    TPageDiag* Diag() const;
    int TargetRow(const QString& key);
    void ColumnItemClick(int col);
    void ShowDropped();
    void AllVisibleClick();

    std::unique_ptr<Ui::TPageReceived> ui_;
    QMenu* menu_ = nullptr;
    std::array<QAction*, kRxColumnCount> items_{};
    TStationTable stations_;
    bool CpaShown() const;
    // Writes the station's cells in these columns from the table.
    void WriteCells(int row, std::initializer_list<int> columns);
    QAction* allVisible_ = nullptr;
    TRxViewModel* view_ = nullptr;
    QWidget* filterBar_ = nullptr;
    QLineEdit* filterEdit_ = nullptr;
    QComboBox* ageChoice_ = nullptr;
    QLabel* dropped_ = nullptr;
    TVdDropped shownDropped_;
    // A drag that began on the title row.
    enum class TDrag { None, Edge, Title, Moving } drag_ = TDrag::None;
    int dragColumn_ = -1;
    int dragFromX_ = 0;
    int dragFromWidth_ = 0;
    bool noSortClick_ = false;
    // The column whose right edge is within reach of x on the title row, or -1.
    int EdgeAt(int x) const;
};
