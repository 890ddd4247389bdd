/*
 * Turns received AIS sentences into rows of a station table and of the grid that shows it, and
 * lets the user shape that grid. HandleVDM parses and counts each sentence, then hands dynamic or
 * static reports to UpdateTarget*, which find or add the station's row through TargetRow and copy
 * the table's texts into the grid cells. The grid reads its cells through a TRxViewModel that
 * sorts, filters and marks close approaches, while the page owns the column menu, user widths, the
 * filter bar and the title-row drag handling. ExportCsv writes the stations as the grid shows them
 * or in the order heard.
 */
#include "UnitReceive.h"

#include <QFont>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QRadioButton>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include "CsvField.h"
#include "PageControls.h"
#include "RxView.h"
#include "Scheduler.h"
#include "TraceLog.h"
#include "UnitDiag.h"
#include "UnitSent.h"
#include "ui_UnitReceive.h"

// Each entry holds title, design width in pixels, whether it is shown at start, and the menu
// action's object name.
const std::array<TRxColumn, 14> RxColumns{{
    {"Class", 25, true, "MenuItem_Class"},
    {"MMSI", 60, true, "MenuItem_MMSI"},
    {"Ship Name", 150, true, "MenuItem_ShipName"},
    {"Call Sign", 55, true, "MenuItem_CallSign"},
    {"SOG", 40, true, "MenuItem_SOG"},
    {"COG", 40, true, "MenuItem_COG"},
    {"Latitude", 85, true, "MenuItem_Latitude"},
    {"Longitude", 85, true, "MenuItem_Longitude"},
    {"Last Report", 65, true, "MenuItem_LastReport"},
    {"Vendor ID", 55, false, "MenuItem_VendorID"},
    {"Bearing", 40, false, "MenuItem_Bearing"},
    {"Range", 60, false, "MenuItem_Range"},  // "1235.0 nm" must fit
    {"Dimensions", 70, false, "MenuItem_Dim"},
    {"Vessel Type", 200, false, "MenuItem_VesselType"},
}};

const std::array<TRxColumn, 2> RxExtraColumns{{
    {"CPA", 50, false, "MenuItem_CPA"},
    {"TCPA", 45, false, "MenuItem_TCPA"},
}};

// Indices 0 to 13 come from RxColumns and 14 onward from RxExtraColumns, so 14 is CPA and 15 is
// TCPA.
const TRxColumn& RxColumn(int col) {
    return col < 14 ? RxColumns[std::size_t(col)] : RxExtraColumns[std::size_t(col - 14)];
}

namespace {

// The grid's columns are the table's.
enum Col {
    // Equal to the table's own column numbers, so stations_.Text(i, c) lands in grid column c with
    // no mapping.
    ColClass = StColClass,
    ColMMSI = StColMMSI,
    ColName = StColName,
    ColCallSign = StColCallSign,
    ColSOG = StColSOG,
    ColCOG = StColCOG,
    ColLat = StColLat,
    ColLon = StColLon,
    ColLastReport = StColLastReport,
    ColVendor = StColVendor,
    ColBearing = StColBearing,
    ColRange = StColRange,
    ColDim = StColDim,
    ColType = StColType,
    ColCPA = StColCPA,
    ColTCPA = StColTCPA,
};
// Keeps the grid's column count and the station table's column count in step.
static_assert(StColCount == kRxColumnCount);

// Builds the station key from the MMSI bytes, one character per byte.
QString L1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

}  // namespace

TPageReceived::TPageReceived(QMenu* columnsMenu, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TPageReceived>()), menu_(columnsMenu) {
    ui_->setupUi(this);
    TStringGrid* g = ui_->StringGrid_RxData;
    g->SetColCount(kRxColumnCount);
    // Row 0 carries the column titles, which ApplyRxColumns writes, and station rows start at 1.
    g->SetRowCount(3);
    // The grid shows its cells through a view model that publishes changes a few
    // times a second and can sort and filter without moving the rows heard.
    view_ = new TRxViewModel(g->Model(), g);
    // The view model reads station data straight from the page's table.
    view_->stations = &stations_;
    view_->targetCount = [this] { return int(Targets.size()); };
    // Grid rows are 1-based because of the title row, and a row outside the table gives 0. For
    // example, 2 minutes 5 seconds gives 125.
    view_->ageSeconds = [this](int row) {
        if (row < 1 || row > stations_.Count()) return 0.0;
        const TElapsed e = Elapsed(stations_.At(row - 1).LastHeard, rt::NowUtc());
        return e.Minutes * 60.0 + e.Seconds;
    };
    view_->viewShown = [g] { return g->isVisible(); };
    // Rows are marked only while a CPA or TCPA column is shown, as CloseApproach requires.
    view_->marked = [this](int row) { return CloseApproach(row); };
    g->setModel(view_);
    g->setItemDelegate(new TRxCellDelegate(g));
    connect(g, &QAbstractItemView::clicked, this, [this](const QModelIndex& i) {
        // Clears the flag as it reads it, so a finished column move suppresses exactly one click.
        // Only a click on the title row (source row 0) sorts.
        if (std::exchange(noSortClick_, false)) return;
        if (view_->sourceRow(i.row()) == 0) view_->titleClicked(i.column());
    });

    // The filter bar: hidden until asked for, so the page starts as the plain list.
    filterBar_ = new QWidget(this);
    filterBar_->setObjectName(QStringLiteral("Panel_RxFilter"));
    auto* bar = new QHBoxLayout(filterBar_);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(4);
    filterEdit_ = new QLineEdit(filterBar_);
    filterEdit_->setObjectName(QStringLiteral("Edit_RxFilter"));
    filterEdit_->setPlaceholderText(QStringLiteral("MMSI, name or call sign"));
    filterEdit_->setClearButtonEnabled(true);
    ageChoice_ = new QComboBox(filterBar_);
    ageChoice_->setObjectName(QStringLiteral("ComboBox_RxAge"));
    ageChoice_->addItem(QStringLiteral("All stations"), 0);
    for (int m : {1, 3, 5, 10, 30})
        ageChoice_->addItem(QStringLiteral("Heard in the last %1 min").arg(m), m);
    auto* close = new QToolButton(filterBar_);
    close->setText(QStringLiteral("\u00D7"));
    close->setToolTip(QStringLiteral("Close the filter and show all stations (Esc)"));
    close->setAutoRaise(true);
    bar->addWidget(new QLabel(QStringLiteral("Filter:"), filterBar_));
    bar->addWidget(filterEdit_, 1);
    bar->addWidget(ageChoice_);
    bar->addWidget(close);
    filterBar_->hide();
    ui_->Layout_Received->insertWidget(0, filterBar_);
    connect(filterEdit_, &QLineEdit::textChanged, view_, &TRxViewModel::setFilterText);
    connect(ageChoice_, &QComboBox::currentIndexChanged, this,
            [this](int i) { view_->setMaxAgeMinutes(ageChoice_->itemData(i).toInt()); });
    connect(close, &QToolButton::clicked, this, [this] { HideFilter(); });
    // Ctrl+F, or the platform's Find key, works anywhere on the page, including inside the grid.
    auto* find = new QShortcut(QKeySequence::Find, this, [this] { ShowFilter(); });
    find->setContext(Qt::WidgetWithChildrenShortcut);
    // Attached to the bar, so Esc closes the filter only while focus is inside the bar.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), filterBar_, [this] { HideFilter(); });
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    // Damaged sentences are dropped, not shown; this line says how many, once
    // there are any, so a noisy line is seen for what it is.
    dropped_ = new QLabel(this);
    dropped_->setObjectName(QStringLiteral("Label_RxDropped"));
    dropped_->setWordWrap(true);
    dropped_->setContentsMargins(2, 2, 2, 2);
    dropped_->setToolTip(QStringLiteral("Sentences that arrived damaged are not taken as stations."));
    dropped_->hide();
    ui_->Layout_Received->addWidget(dropped_);
    // The column widths are fixed in pixels; a condensed face keeps a nine-digit
    // MMSI and a full position inside them.
    QFont cellFont(QStringLiteral("DejaVu Sans Condensed"));
    cellFont.setPointSize(7);
    g->setFont(cellFont);
    // The filter sees title-row presses and drags before the grid does. Mouse tracking lets it set
    // the resize cursor without a button held.
    g->viewport()->installEventFilter(this);
    g->viewport()->setMouseTracking(true);
    // A width the user gives a shown column is kept; the design width is not.
    connect(g->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int c, int, int size) {
        // Hidden columns have width 0 and are skipped, so hiding a column keeps its user width.
        if (c < 0 || c >= kRxColumnCount || !ColumnVisible[c] || size <= 0) return;
        // Storing 0 makes ApplyRxColumns fall back to the design width. For Range (design 60),
        // dragging to 60 stores 0 and dragging to 80 stores 80.
        ColumnWidth[c] = size == RxColumn(c).Width ? 0 : size;
    });

    // With no menu passed in, the page makes its own menu.
    if (!menu_) menu_ = new QMenu(QStringLiteral("Data Columns"), this);
    for (int c = 0; c < kRxColumnCount; ++c) {
        QAction* a = menu_->addAction(QString::fromLatin1(RxColumn(c).Title));
        a->setObjectName(QString::fromLatin1(RxColumn(c).MenuItem));
        a->setCheckable(true);
        a->setChecked(RxColumn(c).ShownAtStart);
        connect(a, &QAction::triggered, this, [this, c] { ColumnItemClick(c); });
        items_[c] = a;
    }
    menu_->addSeparator();
    allVisible_ = menu_->addAction(QStringLiteral("All visible"));
    allVisible_->setObjectName(QStringLiteral("MenuItem_Allvisible"));
    allVisible_->setCheckable(true);
    connect(allVisible_, &QAction::triggered, this, [this] { AllVisibleClick(); });
    // The menu entry appears only while the page is shown, as showEvent and hideEvent toggle it.
    menu_->menuAction()->setVisible(false);

    // Also writes the titles and widths into the grid.
    ResetColumns();
}

TPageReceived::~TPageReceived() = default;

TStringGrid* TPageReceived::Grid() const { return ui_->StringGrid_RxData; }

void TPageReceived::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    menu_->menuAction()->setVisible(true);
    // Publishes at once, so the page does not show stale rows until the next timed publish.
    view_->publish();
}

void TPageReceived::ShowFilter() {
    filterBar_->show();
    filterEdit_->setFocus(Qt::ShortcutFocusReason);
    filterEdit_->selectAll();
}

void TPageReceived::HideFilter() {
    // Clearing the text and resetting the age choice removes both filters before the bar goes
    // away.
    filterEdit_->clear();
    ageChoice_->setCurrentIndex(0);
    filterBar_->hide();
    ui_->StringGrid_RxData->setFocus();
}

void TPageReceived::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    menu_->menuAction()->setVisible(false);
}

void TPageReceived::HandleVDM(const QString& msg) {
    if (msg.isEmpty()) return;
    // Sentences are ASCII, so Latin-1 keeps the bytes the parser and the trace log expect.
    const QByteArray raw = msg.toLatin1();
    const std::string_view sentence(raw.constData(), std::size_t(raw.size()));
    // Every sentence is logged before parsing, including the damaged ones.
    if (TraceLogOpen) TraceLogWrite(std::string(sentence));
    T_NMEA_VD vd;
    if (!ParseVdSentence(sentence, vd)) {
        // A failed parse only updates the dropped count, and no station is touched.
        ShowDropped();
        return;
    }
    // Only sentences that parsed count as heard, including message types not handled below.
    if (TPageDiag* d = Diag()) d->StationHeard();
    switch (vd.MsgID) {
    case 1:
    case 2:
    case 3:
        UpdateTargetDynamic(Msg1ToDynamic(DecodeMsg1(vd.MsgStr)));
        break;
    case 5:
        UpdateTargetStatic(Msg5ToStatic(DecodeMsg5(vd.MsgStr)));
        break;
    case 18:
        UpdateTargetDynamic(Msg18ToDynamic(DecodeMsg18(vd.MsgStr)));
        break;
    // Message 24 part A and part B arrive here as 240 and 241.
    case 240:
        UpdateTargetStatic(Msg24AToStatic(DecodeMsg24A(vd.MsgStr)));
        break;
    case 241:
        UpdateTargetStatic(Msg24BToStatic(DecodeMsg24B(vd.MsgStr)));
        break;
    default:
        break;
    }
}

int TPageReceived::TargetRow(const QString& key) {
    TStringGrid* g = ui_->StringGrid_RxData;
    bool added = false;
    // IndexOf adds the key when it is absent. The +1 skips the title row.
    const int row = stations_.IndexOf(key, &added) + 1;
    if (added) {
        // The first station takes the empty row the grid starts with.
        if (!Targets.empty()) g->SetRowCount(g->RowCount() + 1);
        Targets.emplace_back();
    }
    return row;
}

void TPageReceived::WriteCells(int row, std::initializer_list<int> columns) {
    TStringGrid* g = ui_->StringGrid_RxData;
    // Grid row `row` corresponds to table index row - 1.
    for (const int c : columns) g->SetCell(c, row, stations_.Text(row - 1, c));
}

void TPageReceived::UpdateTargetDynamic(const TDynamic& d) {
    const QString key = L1(d.MMSI);
    const int row = TargetRow(key);
    TStatic& t = Targets[row - 1];
    t.MMSI = d.MMSI;
    t.LastReport = rt::NowUtc();
    // The table works out the derived columns (range, bearing, CPA) from the own position and
    // motion as they stand now.
    stations_.SetDynamic(row - 1, d, OwnPos, OwnMotion, t.LastReport);
    // Writes only the columns a position report changes, so names from static reports stay.
    WriteCells(row, {ColLastReport, ColClass, ColMMSI, ColSOG, ColLon, ColLat, ColRange, ColBearing,
                     ColCOG, ColCPA, ColTCPA});
}

bool TPageReceived::CpaShown() const { return ColumnVisible[ColCPA] || ColumnVisible[ColTCPA]; }

bool TPageReceived::CloseApproach(int row) const {
    // False for rows outside the table, which includes the title row 0.
    return CpaShown() && row >= 1 && row <= stations_.Count() && stations_.At(row - 1).Close;
}

// Recomputes CPA and TCPA for every station against the current own motion, not only for those
// just heard.
void TPageReceived::RefreshCpa() {
    const auto now = rt::NowUtc();
    for (int i = 0; i < stations_.Count(); ++i) {
        stations_.RefreshCpa(i, OwnPos, OwnMotion, now);
        WriteCells(i + 1, {ColCPA, ColTCPA});
    }
}

void TPageReceived::UpdateTargetStatic(const TStatic& s) {
    const QString key = L1(s.MMSI);
    const int row = TargetRow(key);
    TStatic& t = Targets[row - 1];
    // Replaces the whole kept record with this report, then clears aPlot and stamps the time.
    t = s;
    t.aPlot.clear();
    t.LastReport = rt::NowUtc();
    stations_.SetStatic(row - 1, s, t.LastReport);
    WriteCells(row, {ColMMSI, ColLastReport});
    // Empty fields keep what earlier messages wrote: 5, 24 A and 24 B fill their own columns.
    if (!s.CallSign.empty()) WriteCells(row, {ColCallSign});
    if (!s.ShipName.empty()) WriteCells(row, {ColName});
    if (!s.ShipsType.empty()) WriteCells(row, {ColType});
    if (!s.VendorID.empty()) WriteCells(row, {ColVendor});
    // The dimension column is written only when a length came with the report.
    if (!s.Dimension.Laenge.empty()) WriteCells(row, {ColDim});
}

void TPageReceived::ShowDropped() {
    // Does nothing while neither counter has changed since the last text.
    if (VdDropped.Checksum == shownDropped_.Checksum &&
        VdDropped.Fragment == shownDropped_.Fragment)
        return;
    shownDropped_ = VdDropped;
    dropped_->setText(QStringLiteral("AIS sentences dropped: wrong checksum %1, broken fragment %2")
                          .arg(VdDropped.Checksum)
                          .arg(VdDropped.Fragment));
    // Stays hidden until at least one sentence has been dropped.
    dropped_->setVisible(VdDropped.Checksum + VdDropped.Fragment > 0);
}

void TPageReceived::RefreshLastReport() {
    ShowDropped();  // the own-transmission page's sentences count too
    if (Targets.empty()) return;
    TStringGridModel* m = ui_->StringGrid_RxData->Model();
    const auto now = rt::NowUtc();
    const int n = stations_.Count();
    // Cells are written straight into the model here, then one change notice covers rows 1 to n,
    // in place of one notice per row.
    for (int i = 0; i < n; ++i) {
        stations_.RefreshAge(i, now);
        m->cellRef(ColLastReport, i + 1) = stations_.Text(i, ColLastReport);
    }
    m->cellsChanged(ColLastReport, 1, n);
    // CPA and TCPA move with time, so they refresh on this tick too while shown.
    if (CpaShown()) RefreshCpa();
}

void TPageReceived::ResetColumns() {
    for (int c = 0; c < kRxColumnCount; ++c) {
        ColumnVisible[c] = RxColumn(c).ShownAtStart;
        items_[c]->setChecked(ColumnVisible[c]);
    }
    ApplyRxColumns();
}

void TPageReceived::ApplyRxColumns() {
    TStringGrid* g = ui_->StringGrid_RxData;
    for (int c = 0; c < kRxColumnCount; ++c) {
        g->SetCell(c, 0, QString::fromLatin1(RxColumn(c).Title));
        // A user width wins over the design width, and a hidden column gets width 0.
        const int width = ColumnWidth[c] > 0 ? ColumnWidth[c] : RxColumn(c).Width;
        g->SetColWidth(c, ColumnVisible[c] ? width : 0);
    }
    if (CpaShown()) RefreshCpa();
    // Marks depend on CpaShown, so the view must redraw after columns change.
    view_->invalidate();  // marks come and go with the columns
}

int TPageReceived::EdgeAt(int x) const {
    const QHeaderView* h = ui_->StringGrid_RxData->horizontalHeader();
    // A right edge counts as hit within 3 pixels either side.
    constexpr int kReach = 3;
    // From the right, so a hidden column (width 0) never takes its neighbour's edge.
    for (int place = kRxColumnCount - 1; place >= 0; --place) {
        // Works through visual places and returns the logical column whose right edge is near x.
        const int c = h->logicalIndex(place);
        if (h->sectionSize(c) <= 0) continue;
        const int right = h->sectionViewportPosition(c) + h->sectionSize(c);
        if (std::abs(x - right) <= kReach) return c;
    }
    return -1;
}

bool TPageReceived::eventFilter(QObject* o, QEvent* e) {
    TStringGrid* g = ui_->StringGrid_RxData;
    // Only the grid viewport's mouse events are handled, and everything else keeps its normal
    // path.
    if (o != g->viewport()) return QWidget::eventFilter(o, e);
    const auto type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto* me = static_cast<QMouseEvent*>(e);
    const QPoint at = me->position().toPoint();
    // Drags start only on the title row, wherever sorting has placed it.
    const bool onTitles = view_->sourceRow(g->rowAt(at.y())) == 0;
    QHeaderView* h = g->horizontalHeader();
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        noSortClick_ = false;
        if (me->button() != Qt::LeftButton || !onTitles) return false;
        if (const int c = EdgeAt(at.x()); c >= 0) {
            drag_ = TDrag::Edge;
            dragColumn_ = c;
            dragFromX_ = at.x();
            // A press near an edge starts a resize and is swallowed, so it neither sorts nor
            // selects.
            dragFromWidth_ = h->sectionSize(c);
            return true;
        }
        drag_ = TDrag::Title;
        // A press elsewhere on a title may still turn into a column move, so it is passed on.
        dragColumn_ = g->columnAt(at.x());
        dragFromX_ = at.x();
        return false;  // a click on a title sorts
    case QEvent::MouseMove:
        if (drag_ == TDrag::Edge) {
            // Width follows the pointer from where the press began, held between 8 and 1000. For
            // example, 60 plus a 30-pixel drag gives 90.
            g->SetColWidth(dragColumn_, std::clamp(dragFromWidth_ + at.x() - dragFromX_, 8, 1000));
            return true;
        }
        // The press becomes a move only after the platform drag distance, so an ordinary click
        // still sorts.
        if (drag_ == TDrag::Title && std::abs(at.x() - dragFromX_) >= QApplication::startDragDistance())
            drag_ = TDrag::Moving;
        if (drag_ == TDrag::Moving) {
            g->viewport()->setCursor(Qt::ClosedHandCursor);
            return true;
        }
        // Outside a drag, the cursor shows whether a press here would resize.
        if (drag_ == TDrag::None && onTitles && EdgeAt(at.x()) >= 0)
            g->viewport()->setCursor(Qt::SplitHCursor);
        else
            g->viewport()->unsetCursor();
        return false;
    default: {  // release
        const TDrag was = drag_;
        drag_ = TDrag::None;
        g->viewport()->unsetCursor();
        if (was == TDrag::Moving) {
            // Drops the column at the place of the column under the pointer. Dropping off the
            // columns, or on itself, leaves the order unchanged.
            const int target = g->columnAt(at.x());
            if (dragColumn_ >= 0 && target >= 0 && target != dragColumn_)
                h->moveSection(h->visualIndex(dragColumn_), h->visualIndex(target));
        }
        // The view still takes the release, so its press ends; the click it
        // may make of it is no sort.
        noSortClick_ = was == TDrag::Moving;
        // Only a resize swallows the release. A move's release goes on to the view and is kept
        // from sorting through noSortClick_.
        return was == TDrag::Edge;
    }
    }
}

std::array<int, kRxColumnCount> TPageReceived::ColumnOrder() const {
    const QHeaderView* h = ui_->StringGrid_RxData->horizontalHeader();
    std::array<int, kRxColumnCount> order{};
    // order[place] is the logical column shown at visual place `place`.
    for (int place = 0; place < kRxColumnCount; ++place) order[place] = h->logicalIndex(place);
    return order;
}

void TPageReceived::SetColumnOrder(const std::array<int, kRxColumnCount>& order) {
    QHeaderView* h = ui_->StringGrid_RxData->horizontalHeader();
    for (int place = 0; place < kRxColumnCount; ++place) {
        const int c = order[place];
        if (c < 0 || c >= kRxColumnCount) continue;
        // Places are filled from the left, so a later move never shifts a column already placed.
        // Out-of-range entries are skipped.
        h->moveSection(h->visualIndex(c), place);
    }
}

void TPageReceived::SetFilter(const QString& text, int maxAgeMinutes) {
    filterEdit_->setText(text);
    const int item = ageChoice_->findData(maxAgeMinutes);
    // findData gives -1 for a value not in the list, and such a value falls back to "All
    // stations".
    ageChoice_->setCurrentIndex(item > 0 ? item : 0);
    // The bar is shown only when the view says a filter is in effect.
    filterBar_->setVisible(view_->narrowed());
}

void TPageReceived::ColumnItemClick(int col) {
    ColumnVisible[col] = items_[col]->isChecked();
    ApplyRxColumns();
}

void TPageReceived::AllVisibleClick() {
    const bool all = allVisible_->isChecked();
    for (int c = 0; c < kRxColumnCount; ++c) {
        // Unchecking returns to the start set instead of hiding every column.
        ColumnVisible[c] = all || RxColumn(c).ShownAtStart;
        items_[c]->setChecked(ColumnVisible[c]);
    }
    ApplyRxColumns();
}

TPageDiag* TPageReceived::Diag() const {
    // Uses the set page when there is one, else searches this window for it.
    return diag ? diag : window()->findChild<TPageDiag*>();
}

// ---------------------------------------------------------------- CSV export

QString CsvField(const QString& value) {
    // The text passes to the byte-string CsvField as UTF-8.
    return QString::fromStdString(CsvField(std::string_view(value.toStdString())));
}

QString CsvHeardField(const QString& value) {
    return QString::fromStdString(CsvHeardField(std::string_view(value.toStdString())));
}

TExportChoice::TExportChoice(bool filtered, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormExportChoice"));
    setWindowTitle(QStringLiteral("Export received list"));
    auto* layout = new QVBoxLayout(this);
    shown_ = new QRadioButton(QStringLiteral("Rows as shown (filter and sort applied)"), this);
    shown_->setObjectName(QStringLiteral("RadioButton_ExportShown"));
    auto* all = new QRadioButton(QStringLiteral("All stations, in the order heard"), this);
    all->setObjectName(QStringLiteral("RadioButton_ExportAll"));
    (filtered ? shown_ : all)->setChecked(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(shown_);
    layout->addWidget(all);
    layout->addWidget(buttons);
}

bool TExportChoice::asShown() const { return shown_->isChecked(); }

QByteArray TPageReceived::ExportCsv(bool asShown) const {
    const TStringGrid* g = ui_->StringGrid_RxData;
    // The table's numbers; "n.a." leaves a number column empty.
    const auto number = [](double v, int decimals) {
        // v == v is false only for NaN, which the table uses for "n.a.", so such cells export
        // empty.
        return v == v ? QString::number(v, 'f', decimals) : QString();
    };
    // The grid's "n.a." stays a text column.
    const auto plain = [](const QString& t) { return CsvField(t.trimmed()); };
    // Texts any station can send: one that a spreadsheet would take for a
    // formula is kept as text.
    const auto heard = [](const QString& t) { return CsvHeardField(t.trimmed()); };
    // Speed and course as sent (tenths), not the grid's whole numbers.
    const auto exact = [](const std::string& t) {
        double v = 0;
        // Keeps the sent text unchanged when it reads as a number, else leaves the field empty.
        return TextToDouble(t, v) ? QString::fromLatin1(t.data(), qsizetype(t.size())) : QString();
    };
    QStringList lines;
    lines << QStringLiteral(
        "MMSI,Class,Ship Name,Call Sign,Latitude (deg),Longitude (deg),SOG (kn),COG (deg),"
        "Last Report,Seconds Since Report,Vendor ID,Bearing (deg),Range (nm),Length (m),Beam (m),"
        "Vessel Type,CPA (nm),TCPA (min)");
    std::vector<int> rows;
    if (asShown) {
        // Publishes first, so the exported rows match the filter and sort as they are now.
        view_->publish();  // the mapping as of now, not as of the last repaint
        // View row 0 is the title row, and only source rows that are stations are taken.
        for (int v = 1; v < view_->rowCount(); ++v)
            if (const int r = view_->sourceRow(v); r >= 1 && r <= int(Targets.size())) rows.push_back(r);
    } else {
        for (int r = 1; r <= int(Targets.size()); ++r) rows.push_back(r);
    }
    for (const int row : rows) {
        const TStation& st = stations_.At(row - 1);
        const bool pos = st.PositionKnown();
        QStringList f;
        f << plain(g->Cell(ColMMSI, row)) << plain(g->Cell(ColClass, row))
          << heard(g->Cell(ColName, row)) << heard(g->Cell(ColCallSign, row))
          << (pos ? QString::number(st.LatDeg, 'f', 6) : QString())
          << (pos ? QString::number(st.LonDeg, 'f', 6) : QString()) << exact(st.SpeedExact)
          << exact(st.CourseExact) << plain(g->Cell(ColLastReport, row))
          << QString::number(qint64(st.ShownAgeSeconds)) << heard(g->Cell(ColVendor, row))
          << number(st.BearingDeg, 1) << number(st.RangeNm, 1) << number(st.LengthM, 1)
          << number(st.BeamM, 1) << plain(g->Cell(ColType, row)) << number(st.CpaNm, 1)
          << number(st.TcpaSeconds / 60, 1);
        lines << f.join(QLatin1Char(','));
    }
    // Each line ends in CRLF, the last one included, and the file is UTF-8.
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}
