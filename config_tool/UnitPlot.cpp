/*
 * A radar-style plot of the heard stations around the own position, with a window that holds it.
 * TPlotView takes the rows the list model shows (filtered), maps each row to the station table and
 * keeps the result in stations_. That cache is rebuilt only when a model signal has set stale_ and
 * a paint or pick needs it. frame fixes the own position, heading rotation and scale; place turns
 * a station's latitude and longitude into pixels on a flat grid in nautical miles. TFormPlot adds
 * the heading-up box and keeps the selection in step with the grid both ways. It also chains its
 * visibility into the list's viewShown check.
 */
#include "UnitPlot.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <cstdlib>

#include "RangeBearing.h"
#include "RxView.h"
#include "StationTable.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kVectorHours = 0.1;  // speed vectors show six minutes ahead
constexpr double kPickPx = 8;

// The whole text must parse as a finite number within ±limit. Examples with limit 90: "12.5"
// passes; "12.5N", "" and "91" fail.
bool ReadDegrees(const std::string& text, double limit, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value) && std::fabs(value) <= limit;
}

bool OwnPosition(double& lat, double& lon) {
    // Both coordinates must parse for the own position to be known.
    return ReadDegrees(OwnPos.Lat, 90, lat) && ReadDegrees(OwnPos.Lon, 180, lon);
}

}  // namespace

// ---------------------------------------------------------------- TPlotView

TPlotView::TPlotView(TRxViewModel* list, QWidget* parent) : QWidget(parent), list_(list) {
    setObjectName(QStringLiteral("PlotView"));
    setMinimumSize(200, 200);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The list publishes a few times a second; each publication is one repaint.
    const auto changed = [this] {
        stale_ = true;
        update();
    };
    connect(list_, &QAbstractItemModel::dataChanged, this, changed);
    connect(list_, &QAbstractItemModel::layoutChanged, this, changed);
    connect(list_, &QAbstractItemModel::rowsInserted, this, changed);
    connect(list_, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(list_, &QAbstractItemModel::modelReset, this, changed);
}

void TPlotView::setHeadingUp(bool on) {
    headingUp_ = on;
    update();
}

void TPlotView::setSelectedRow(int sourceRow) {
    if (selected_ == sourceRow) return;
    selected_ = sourceRow;
    update();
}

void TPlotView::setRangeIndex(int i) {
    // Example: -1 becomes 0, and an index past the end becomes the last range.
    rangeIndex_ = std::clamp(i, 0, int(std::size(Ranges)) - 1);
    update();
}

double TPlotView::scale() const {
    // Pixels per nautical mile: half the shorter side minus a 12-pixel margin, divided by the
    // range. Example: a 400×300 view with a range of 6 gives (150 − 12) / 6 = 23.
    return (std::min(width(), height()) / 2.0 - 12) / range();
}

double TPlotView::rotation() const {
    // North up gives 0; heading up uses the own course, or 0 when that course cannot be read.
    if (!headingUp_) return 0;
    double cog = 0;
    return ReadDegrees(OwnMotion.COG, 360, cog) ? cog : 0;
}

void TPlotView::rebuild() {
    stale_ = false;
    stations_.clear();
    const TStationTable* table = list_->stations;
    if (!table) return;
    // The cap is the table size, limited by targetCount, or by the row count minus one when
    // targetCount is not set.
    const int targets = std::min(table->Count(),
                                 list_->targetCount ? list_->targetCount() : list_->rowCount() - 1);
    stations_.reserve(std::size_t(std::max(0, targets)));
    // The list's rows as shown (filtered), with the table's numbers.
    for (int v = 1; v < list_->rowCount(); ++v) {
        const int s = list_->sourceRow(v);
        // Source rows count from 1, so row s is table entry s − 1; rows outside 1..targets are
        // skipped.
        if (s < 1 || s > targets) continue;
        const ::TStation& heard = table->At(s - 1);
        TStation st{};
        st.row = s;
        st.lat = heard.LatDeg;
        st.lon = heard.LonDeg;
        // The negated comparisons also drop NaN coordinates.
        if (!(std::fabs(st.lat) <= 90) || !(std::fabs(st.lon) <= 180)) continue;
        // A negative speed counts as 0; a course outside [0, 360) becomes -1, which paintEvent
        // draws as a dot.
        st.sog = heard.Sog >= 0 ? heard.Sog : 0;
        st.cog = heard.Cog >= 0 && heard.Cog < 360 ? heard.Cog : -1;
        st.label = heard.Name.trimmed();
        if (st.label.isEmpty()) st.label = heard.MMSI;
        stations_.push_back(std::move(st));
    }
}

bool TPlotView::frame(TFrame& f) const {
    if (!OwnPosition(f.ownLat, f.ownLon)) return false;
    // One minute of latitude is one nautical mile, and longitude is shortened by cos(latitude); at
    // 60° one degree of longitude is 30 nm.
    f.cosLat = std::cos(f.ownLat * kPi / 180);
    const double h = rotation() * kPi / 180;
    f.cosH = std::cos(h);
    f.sinH = std::sin(h);
    f.scale = scale();
    f.cx = width() / 2.0;
    f.cy = height() / 2.0;
    return true;
}

bool TPlotView::place(const TFrame& f, const TStation& st, QPointF& at) const {
    double dLon = st.lon - f.ownLon;
    // Wraps across ±180°. Example: own longitude 179, station at -179 gives −358, which becomes 2.
    if (dLon > 180) dLon -= 360;
    if (dLon < -180) dLon += 360;
    const double east = dLon * 60 * f.cosLat;
    const double north = (st.lat - f.ownLat) * 60;
    // The offsets are rotated by the heading, and y is subtracted because screen y grows downward.
    // Example: heading 90 with a station 1 nm due east gives x = cx and y = cy − scale, straight
    // up.
    const double x = f.cx + f.scale * (east * f.cosH - north * f.sinH);
    const double y = f.cy - f.scale * (east * f.sinH + north * f.cosH);
    at = QPointF(x, y);
    // Positions up to 20 pixels outside the view still count, so shapes at the edge are drawn
    // partly.
    return x > -20 && y > -20 && x < width() + 20 && y < height() + 20;
}

// Returns false when the own position is unknown, the row is not plotted, or the station lies
// outside the view.
bool TPlotView::stationPoint(int sourceRow, QPointF& at) {
    if (stale_) rebuild();
    TFrame f;
    if (!frame(f)) return false;
    for (const TStation& st : stations_)
        if (st.row == sourceRow) return place(f, st, at);
    return false;
}

int TPlotView::stationAt(QPointF at) {
    if (stale_) rebuild();
    TFrame f;
    if (!frame(f)) return -1;
    int best = -1;
    // Only stations within 8 pixels (squared, 64) are picked, and the nearest one wins; on a tie
    // the later station wins.
    double bestD = kPickPx * kPickPx;
    for (const TStation& st : stations_) {
        QPointF p;
        if (!place(f, st, p)) continue;
        const double dx = p.x() - at.x(), dy = p.y() - at.y();
        if (dx * dx + dy * dy <= bestD) {
            bestD = dx * dx + dy * dy;
            best = st.row;
        }
    }
    return best;
}

void TPlotView::paintEvent(QPaintEvent*) {
    if (stale_) rebuild();
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));
    const QPointF c(width() / 2.0, height() / 2.0);
    const double s = scale();

    // Range rings, each with its distance.
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor ring = pal.color(QPalette::Text);
    ring.setAlphaF(0.35f);
    const QColor label = pal.color(QPalette::Text);
    for (int k = 1; k <= 3; ++k) {
        const double r = range() * k / 3;
        p.setPen(QPen(ring, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r * s, r * s);
        // On the north-east of the ring, clear of the north mark.
        p.setPen(label);
        // 0.7071 is sin 45°, which puts the label on the ring's north-east point.
        p.drawText(QPointF(c.x() + r * s * 0.7071 + 3, c.y() - r * s * 0.7071 - 3),
                   QString::number(r, 'g', 3) + QStringLiteral(" nm"));
    }
    // North mark (heading up turns it).
    const double rot = rotation();
    {
        // The N sits on the outer ring, turned by −rot; the offsets move the glyph inside the
        // ring.
        const double a = -rot * kPi / 180, r = range() * s;
        p.drawText(QPointF(c.x() + r * std::sin(a) - 4, c.y() - r * std::cos(a) + 12), QStringLiteral("N"));
    }

    // Stations: a triangle pointing along the course (a dot while it is not
    // known) and a line to where it will be in six minutes. Lines go out in one call.
    TFrame f;
    // Without an own position the stations are skipped, but the rings and the own vessel are still
    // drawn.
    const bool known = frame(f);
    if (known) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(StationColour);
        std::vector<QLineF> vectors;
        vectors.reserve(stations_.size());
        for (const TStation& st : stations_) {
            QPointF at;
            if (!place(f, st, at)) continue;
            if (st.cog < 0) {
                p.drawEllipse(at, 3.0, 3.0);
                continue;
            }
            const double a = (st.cog - rot) * kPi / 180;
            // fwd is the unit vector of the course on screen (course 0 gives (0, −1), pointing
            // up); side is perpendicular to it.
            const QPointF fwd(std::sin(a), -std::cos(a)), side(std::cos(a), std::sin(a));
            const QPointF tri[3] = {at + fwd * 7.0, at - fwd * 4.0 + side * 4.0, at - fwd * 4.0 - side * 4.0};
            p.drawConvexPolygon(tri, 3);
            // Vector length is speed times 0.1 h times scale; 12 kn gives 1.2 nm on screen.
            if (st.sog > 0) vectors.emplace_back(at, at + fwd * (st.sog * kVectorHours * s));
        }
        p.setPen(QPen(StationColour, 1));
        p.drawLines(vectors.data(), int(vectors.size()));

        // The selected station: a ring in the selection colour and its name.
        for (const TStation& st : stations_) {
            QPointF at;
            // selected_ is a source row; -1 matches no station.
            if (st.row != selected_ || !place(f, st, at)) continue;
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(pal.color(QPalette::Highlight), 2));
            p.drawEllipse(at, 11.0, 11.0);
            p.setPen(label);
            p.drawText(at + QPointF(14, 4), st.label);
            break;
        }
    }

    // The own vessel: a larger triangle along its course at the centre.
    p.setRenderHint(QPainter::Antialiasing, true);
    double cog = 0;
    const bool ownCourse = ReadDegrees(OwnMotion.COG, 360, cog);
    // When the own course is unknown, the own triangle points to north on the plot.
    const double a = ((ownCourse ? cog : 0) - rot) * kPi / 180;
    const QPointF fwd(std::sin(a), -std::cos(a)), side(std::cos(a), std::sin(a));
    const QPointF own[3] = {c + fwd * 11.0, c - fwd * 7.0 + side * 6.0, c - fwd * 7.0 - side * 6.0};
    p.setPen(QPen(OwnColour.darker(150), 1));
    p.setBrush(OwnColour);
    p.drawConvexPolygon(own, 3);
    double sog = 0;
    // The speed vector is drawn only when the course is known and the speed parses as a value of
    // at most 200 and above zero.
    if (ownCourse && ReadDegrees(OwnMotion.SOG, 200, sog) && sog > 0) {
        p.setPen(QPen(OwnColour, 2));
        p.drawLine(c, c + fwd * (sog * kVectorHours * s));
    }
    if (!known) {
        p.setPen(label);
        p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Own position unknown"));
    }
}

void TPlotView::wheelEvent(QWheelEvent* e) {
    // One wheel notch is 120; smaller deltas, as from touchpads, divide to 0 and are ignored.
    const int steps = e->angleDelta().y() / 120;
    if (steps != 0) setRangeIndex(rangeIndex_ - steps);  // away from the user: closer in
    e->accept();
}

void TPlotView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    const int row = stationAt(e->position());
    if (row >= 0) emit stationClicked(row);
}

bool TPlotView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        // stationAt returns -1 when no station is near, and then no entry in the loop matches.
        const int row = stationAt(help->pos());
        for (const TStation& st : stations_)
            if (st.row == row) {
                QToolTip::showText(help->globalPos(), st.label, this);
                return true;
            }
        QToolTip::hideText();
        // The event is still reported as handled, after the tooltip has been hidden.
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

// ---------------------------------------------------------------- TFormPlot

TFormPlot::TFormPlot(TRxViewModel* list, QTableView* grid, QWidget* parent)
    : QWidget(parent, Qt::Window), list_(list), grid_(grid) {
    setObjectName(QStringLiteral("FormPlot"));
    setWindowTitle(QStringLiteral("Plot"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    headingUp_ = new QCheckBox(QStringLiteral("Heading up"), this);
    headingUp_->setObjectName(QStringLiteral("CheckBox_HeadingUp"));
    bar->addWidget(headingUp_);
    bar->addStretch(1);
    layout->addLayout(bar);
    view_ = new TPlotView(list, this);
    layout->addWidget(view_, 1);
    resize(520, 560);
    connect(headingUp_, &QCheckBox::toggled, view_, &TPlotView::setHeadingUp);
    connect(view_, &TPlotView::stationClicked, this, [this](int row) { Select(row); });
    // The grid is followed only when it has a selection model; FollowGrid relies on one.
    if (grid_ && grid_->selectionModel()) {
        connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this] { FollowGrid(); });
        connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { FollowGrid(); });
        FollowGrid();
    }
    // The list publishes only while someone looks: the grid, or now this window.
    QPointer<TFormPlot> self(this);
    // The new check keeps the earlier one: it is true while this window is visible, or when there
    // was no earlier check (then always), or when the earlier check says so. Once the window is
    // destroyed, the QPointer is null and only the earlier part counts.
    list_->viewShown = [self, before = list_->viewShown] {
        return (self && self->isVisible()) || !before || before();
    };
}

void TFormPlot::SetHeadingUp(bool on) {
    headingUp_->setChecked(on);
    view_->setHeadingUp(on);
}

void TFormPlot::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Asks the list to publish at once, so a newly shown plot does not wait for the next
    // publication.
    list_->publish();
}

void TFormPlot::FollowGrid() {
    const QModelIndexList rows = grid_->selectionModel()->selectedRows();
    const QModelIndex current = grid_->selectionModel()->currentIndex();
    // Takes the first selected row, else the current row, else -1. View row 0 is not a station, so
    // only view rows above 0 are mapped to source rows.
    const int v = !rows.isEmpty() ? rows.first().row() : current.isValid() ? current.row() : -1;
    const int s = v > 0 ? list_->sourceRow(v) : -1;
    const int targets = list_->targetCount ? list_->targetCount() : list_->rowCount() - 1;
    view_->setSelectedRow(s >= 1 && s <= targets ? s : -1);
}

void TFormPlot::Select(int sourceRow) {
    const int v = list_->viewRow(sourceRow);
    if (v < 0 || !grid_) return;
    // The grid selects single cells; the station's whole row is marked here.
    const QModelIndex at = list_->index(v, 1);
    // NoUpdate moves the current index without touching the selection; the select call then marks
    // the row, and the grid's signals run FollowGrid, which sets the plot's selection.
    grid_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    grid_->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid_->scrollTo(at);
}
