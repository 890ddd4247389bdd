#pragma once
// "Received data" page: one row per station heard, with range and bearing from OwnPos.

#include <QHash>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "AIS_Codec.h"
#include "RangeBearing.h"

namespace Ui {
class TPageReceived;
}
class QAction;
class QMenu;
class TPageDiag;
class TStringGrid;

struct TRxColumn {
    const char* Title;
    int Width;
    bool ShownAtStart;
    const char* MenuItem;
};
extern const std::array<TRxColumn, 14> RxColumns;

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
    QMenu* ColumnsMenu() const { return menu_; }

    // The Diagnostics page, whose "Receiver" line each report sets.
    TPageDiag* diag = nullptr;

    // One element per target row (element i is row i+1); only LastReport is read back.
    std::vector<TStatic> Targets;
    std::array<bool, 14> ColumnVisible{};

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // `diag`, or the Diagnostics page of the same window when it was not set.
    TPageDiag* Diag() const;
    int TargetRow(const QString& key);
    void ColumnItemClick(int col);
    void AllVisibleClick();

    std::unique_ptr<Ui::TPageReceived> ui_;
    QMenu* menu_ = nullptr;
    std::array<QAction*, 14> items_{};
    QAction* allVisible_ = nullptr;
    // MMSI text -> its row, so a lookup does not scan the grid.
    QHash<QString, int> rowOfKey_;
};
