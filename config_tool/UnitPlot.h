#pragma once
// "View > Plot": the stations of the received list drawn around the own
// vessel on one widget, with range rings, course-oriented symbols and speed
// vectors. Reads what the list shows (its view model), so the filter applies
// and repaints come at the list's own pace.

#include <QColor>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <vector>

class QTableView;
class TRxViewModel;
class QCheckBox;

// The drawing surface.
class TPlotView : public QWidget {
    Q_OBJECT
public:
    // The ranges the wheel steps through (nautical miles to the outer ring);
    // three rings each.
    static constexpr double Ranges[] = {0.75, 1.5, 3, 6, 12, 24, 48, 96};
    static constexpr int kDefaultRangeIndex = 4;
    // Fixed hues that stand out on light and dark bases alike.
    static inline const QColor OwnColour{0, 110, 230};
    static inline const QColor StationColour{0, 170, 80};

    TPlotView(TRxViewModel* list, QWidget* parent = nullptr);

    void setHeadingUp(bool on);
    bool headingUp() const { return headingUp_; }
    void setRangeIndex(int i);
    double range() const { return Ranges[rangeIndex_]; }
    int rangeIndex() const { return rangeIndex_; }
    // Pixels per nautical mile at the present size and range.
    double scale() const;
    // Where the station of a source row is drawn; false when it is not drawn.
    bool stationPoint(int sourceRow, QPointF& at);
    // The source row of the station drawn nearest `at` (within a few pixels), or -1.
    int stationAt(QPointF at);
    // The station selected in the list (source row, -1 for none): ringed and named.
    void setSelectedRow(int sourceRow);
    int selectedRow() const { return selected_; }

signals:
    void stationClicked(int sourceRow);

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;

private:
    struct TStation {
        int row = 0;          // source row in the grid
        double lat = 0, lon = 0;
        double sog = 0, cog = -1;  // knots, degrees; cog < 0 when not known
        QString label;        // name, else MMSI
    };
    // Reads the shown stations from the list (after it published).
    void rebuild();
    // How positions map to the widget for one paint or one look-up.
    struct TFrame {
        double ownLat = 0, ownLon = 0, cosLat = 1;
        double cosH = 1, sinH = 0, scale = 1, cx = 0, cy = 0;
    };
    // False while the own position is not known.
    bool frame(TFrame& f) const;
    // Screen point of a station; false when off the widget.
    bool place(const TFrame& f, const TStation& st, QPointF& at) const;
    double rotation() const;  // degrees the chart turns (heading up)

    TRxViewModel* list_;
    std::vector<TStation> stations_;
    bool stale_ = true;
    bool ownKnown_ = false;
    bool headingUp_ = false;
    int rangeIndex_ = kDefaultRangeIndex;
    int selected_ = -1;
};

class TFormPlot : public QWidget {
    Q_OBJECT
public:
    // `grid` shows `list`; a click on a station selects its row there.
    TFormPlot(TRxViewModel* list, QTableView* grid, QWidget* parent = nullptr);
    TPlotView* View() const { return view_; }
    // The tick box and the chart together.
    void SetHeadingUp(bool on);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Select(int sourceRow);
    // Follows the grid's current row, however it was chosen.
    void FollowGrid();
    TRxViewModel* list_;
    QTableView* grid_;
    TPlotView* view_;
    QCheckBox* headingUp_;
};
