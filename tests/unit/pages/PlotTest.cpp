// The plot of the received stations: where things are drawn, and a click on a station.

#include <gtest/gtest.h>

#include <QImage>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QTableView>
#include <QTest>
#include <cmath>

#include "PageControls.h"
#include "PagesTestSupport.h"
#include "RxView.h"
#include "Scheduler.h"
#include "UnitPlot.h"
#include "UnitReceive.h"

namespace {

class Plot : public ::testing::Test, protected pagestest::WithApp {
protected:
    void SetUp() override {
        pagestest::App();
        OwnPos = TGeoCoor{"54.000000", "10.000000"};
        OwnMotion = TOwnMotion{};
        menu = std::make_unique<QMenu>("Data Columns");
        page = std::make_unique<TPageReceived>(menu.get());
        const double eastDeg = 2.0 / (60 * std::cos(54.0 * M_PI / 180));
        // North: 1 nm ahead, heading east; east: 2 nm abeam, course not known.
        vdm(pagestest::Msg18(211000001, 100, 10.0, 54.0 + 1.0 / 60, 900));
        vdm(pagestest::Msg18(211000002, 0, 10.0 + eastDeg, 54.0, 3600));
        page->View()->publish();
        view = std::make_unique<TPlotView>(page->View());
        view->resize(400, 400);
        view->setRangeIndex(2);  // 3 nm to the outer ring
    }
    void TearDown() override {
        OwnPos = OwnPosStart();
        OwnMotion = TOwnMotion{};
    }
    void vdm(const std::string& payload) {
        page->HandleVDM(QString::fromLatin1(pagestest::Sentence("AIVDM", 'A', payload)));
    }
    QImage render() const {
        QImage img(view->size(), QImage::Format_ARGB32);
        img.fill(Qt::magenta);
        view->render(&img);
        return img;
    }

    rt::VirtualScheduler clock;
    rt::ScopedScheduler useClock{clock};
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<TPageReceived> page;
    std::unique_ptr<TPlotView> view;
};

TEST_F(Plot, OwnShipAtTheCentreAndStationsAtTheirRangeAndBearing) {
    ASSERT_DOUBLE_EQ(view->range(), 3.0);
    const double s = (200.0 - 12) / 3;  // pixels per nautical mile
    const QRgb own = TPlotView::OwnColour.rgb(), station = TPlotView::StationColour.rgb();
    const QRgb base = view->palette().color(QPalette::Base).rgb();
    ASSERT_NE(base, station);

    QImage img = render();
    EXPECT_EQ(img.pixel(200, 200), own);
    EXPECT_EQ(img.pixel(200, int(std::lround(200 - s))), station);      // 1 nm north
    EXPECT_EQ(img.pixel(int(std::lround(200 + 2 * s)), 200), station);  // 2 nm east
    EXPECT_NE(img.pixel(int(std::lround(200 - 2 * s)), 200), station);  // nothing west
    EXPECT_NE(img.pixel(200, int(std::lround(200 + s))), station);      // nor south
    EXPECT_EQ(img.pixel(300, 300), base);

    // Heading up on a course of 090: what lies north shows on the left.
    OwnMotion.COG = "90";
    view->setHeadingUp(true);
    img = render();
    EXPECT_EQ(img.pixel(200, 200), own);
    EXPECT_EQ(img.pixel(int(std::lround(200 - s)), 200), station);
    EXPECT_NE(img.pixel(200, int(std::lround(200 - s))), station);
    EXPECT_EQ(img.pixel(200, int(std::lround(200 - 2 * s))), station);  // east ahead

    // Zooming out by one step halves the scale.
    QWheelEvent out(QPointF(200, 200), view->mapToGlobal(QPointF(200, 200)), {}, {0, -120},
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &out);
    EXPECT_DOUBLE_EQ(view->range(), 6.0);
}

TEST_F(Plot, AClickOnAStationSelectsItsRowInTheSortedList) {
    page->View()->sortBy(1, Qt::DescendingOrder);  // by MMSI: the east station comes first
    page->View()->publish();
    TFormPlot form(page->View(), page->Grid());
    form.show();
    TPlotView* plot = form.View();
    plot->setRangeIndex(2);
    QPointF east;
    ASSERT_TRUE(plot->stationPoint(2, east));

    QTest::mouseClick(plot, Qt::LeftButton, {}, east.toPoint() + QPoint(2, 1));
    const QModelIndexList rows = page->Grid()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(page->View()->data(page->View()->index(rows[0].row(), 1), Qt::DisplayRole).toString(),
              "211000002");

    // Empty sea selects nothing else.
    QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(30, 370));
    EXPECT_EQ(page->Grid()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(plot->stationAt(QPointF(30, 370)), -1);
}

// The station selected in the list, by a click on the plot or in the grid, is
// ringed in the selection colour on the plot.
TEST_F(Plot, TheSelectedStationIsRinged) {
    TFormPlot form(page->View(), page->Grid());
    form.show();
    TPlotView* plot = form.View();
    plot->setRangeIndex(2);
    const QRgb ring = plot->palette().color(QPalette::Highlight).rgb();
    const auto ringed = [&](int sourceRow) {  // highlight pixels on a ring around the station
        QPointF at;
        if (!plot->stationPoint(sourceRow, at)) return 0;
        QImage img(plot->size(), QImage::Format_ARGB32);
        plot->render(&img);
        int n = 0;
        for (int y = int(at.y()) - 14; y <= int(at.y()) + 14; ++y)
            for (int x = int(at.x()) - 14; x <= int(at.x()) + 14; ++x)
                if (img.rect().contains(x, y) && img.pixel(x, y) == ring) ++n;
        return n;
    };
    ASSERT_EQ(plot->selectedRow(), -1);
    EXPECT_EQ(ringed(1), 0);
    EXPECT_EQ(ringed(2), 0);

    QPointF east;
    ASSERT_TRUE(plot->stationPoint(2, east));
    QTest::mouseClick(plot, Qt::LeftButton, {}, east.toPoint());
    EXPECT_EQ(plot->selectedRow(), 2);
    EXPECT_GT(ringed(2), 20);
    EXPECT_EQ(ringed(1), 0);

    // Chosen in the grid instead, on a sorted list: the ring moves with it.
    page->View()->sortBy(1, Qt::DescendingOrder);
    page->View()->publish();
    const QModelIndex north = page->View()->index(page->View()->viewRow(1), 3);
    page->Grid()->selectionModel()->setCurrentIndex(north, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(plot->selectedRow(), 1);
    EXPECT_GT(ringed(1), 20);
    EXPECT_EQ(ringed(2), 0);

    // The title row is no station.
    page->Grid()->selectionModel()->setCurrentIndex(page->View()->index(0, 1),
                                                    QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(plot->selectedRow(), -1);
}

TEST_F(Plot, StationsHeardWhileOnlyThePlotIsOpenReachItAtTheListsPace) {
    TFormPlot form(page->View(), page->Grid());
    form.show();
    ASSERT_FALSE(page->Grid()->isVisible());
    const double mid = form.View()->height() / 2.0;
    QPointF at;
    ASSERT_TRUE(form.View()->stationPoint(1, at));
    vdm(pagestest::Msg18(211000001, 50, 10.0, 54.0 - 1.0 / 60, 1800));  // moves south
    ASSERT_TRUE(form.View()->stationPoint(1, at));
    EXPECT_LT(at.y(), mid);  // not published yet
    clock.runFor(TRxViewModel::PublishIntervalMs + 10);
    ASSERT_TRUE(form.View()->stationPoint(1, at));
    EXPECT_GT(at.y(), mid);
}

}  // namespace

namespace {

// Non-base pixels along a ray from the centre, grouped into runs; returns each
// run's middle distance from the centre.
std::vector<double> MarksAlong(const QImage& img, QPoint centre, QPoint step, QRgb base, int from) {
    std::vector<double> marks;
    int runStart = -1;
    for (int d = from;; ++d) {
        const QPoint p = centre + step * d;
        const bool inside = img.rect().contains(p);
        const bool mark = inside && img.pixel(p) != base;
        if (mark && runStart < 0) runStart = d;
        if (!mark && runStart >= 0) {
            marks.push_back((runStart + d - 1) / 2.0);
            runStart = -1;
        }
        if (!inside) break;
    }
    return marks;
}

// The rings for every range the wheel reaches: three, evenly spaced, the outer
// one at the chosen range (12 px inside the shorter side), each labelled with
// its distance at its north-east. The labels are compared with the text drawn
// alone in the plot's font.
TEST_F(Plot, RangeRingsAndTheirLabelsForEveryRange) {
    const struct {
        double range;
        const char* labels[3];
    } cases[] = {
        {0.75, {"0.25 nm", "0.5 nm", "0.75 nm"}}, {1.5, {"0.5 nm", "1 nm", "1.5 nm"}},
        {3, {"1 nm", "2 nm", "3 nm"}},            {6, {"2 nm", "4 nm", "6 nm"}},
        {12, {"4 nm", "8 nm", "12 nm"}},          {24, {"8 nm", "16 nm", "24 nm"}},
        {48, {"16 nm", "32 nm", "48 nm"}},        {96, {"32 nm", "64 nm", "96 nm"}},
    };
    ASSERT_EQ(std::size(cases), std::size(TPlotView::Ranges));
    const QRgb base = view->palette().color(QPalette::Base).rgb();
    const QPoint centre(200, 200);
    const double outerPx = 200 - 12;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].range);
        view->setRangeIndex(i);
        ASSERT_DOUBLE_EQ(view->range(), cases[i].range);
        const QImage img = render();
        // South and west hold nothing but the rings.
        for (QPoint step : {QPoint(0, 1), QPoint(-1, 0)}) {
            const auto marks = MarksAlong(img, centre, step, base, 16);
            ASSERT_EQ(marks.size(), 3u) << "step " << step.x() << "," << step.y();
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(marks[k], outerPx * (k + 1) / 3, 1.0) << k;
        }
        for (int k = 0; k < 3; ++k) {
            const QString text = QString::fromLatin1(cases[i].labels[k]);
            const double r = outerPx * (k + 1) / 3;
            const QPointF baseline(200 + r * 0.7071 + 3, 200 - r * 0.7071 - 3);
            QImage ref(view->size(), QImage::Format_ARGB32);
            ref.fill(base);
            {
                QPainter p(&ref);
                p.setRenderHint(QPainter::Antialiasing, true);
                p.setFont(view->font());
                p.setPen(view->palette().color(QPalette::Text));
                p.drawText(baseline, text);
            }
            int ink = 0, differing = 0;
            for (int y = 0; y < ref.height(); ++y)
                for (int x = 0; x < ref.width(); ++x) {
                    if (ref.pixel(x, y) == base) continue;
                    ++ink;
                    if (img.pixel(x, y) != ref.pixel(x, y)) ++differing;
                }
            EXPECT_GT(ink, 20) << text.toStdString();
            EXPECT_LE(differing, ink / 20) << text.toStdString() << ": " << differing << " of " << ink;
        }
    }
}

// Three stations close together, the list sorted so that its order is a
// three-cycle of the order heard, and a filter hiding a fourth station right
// under the click: the click picks the nearest shown station and marks its row.
TEST_F(Plot, AClickPicksTheNearestOfCloseStationsAndMarksItsRowSortedAndFiltered) {
    page = std::make_unique<TPageReceived>(menu.get());
    const double pxPerNm = (200.0 - 12) / 3;  // at the plot's least size; the form's is larger
    const double nmPerDegLon = 60 * std::cos(54.0 * M_PI / 180);
    const auto east = [&](double px) { return 10.0 + px / pxPerNm / nmPerDegLon; };
    const double lat = 54.0 + 1.0 / 60;  // 1 nm north: y = 200 - pxPerNm
    // Heard in this order (source rows 1..4); sorted by MMSI the list shows
    // rows 2, 3, 1, with 4 filtered out.
    vdm(pagestest::Msg18(211000003, 0, east(5), lat, 3600));   // 1: B, 5 px east of A
    vdm(pagestest::Msg18(211000001, 0, east(-6), lat, 3600));  // 2: C, 6 px west of A
    vdm(pagestest::Msg18(211000002, 0, east(0), lat, 3600));   // 3: A
    vdm(pagestest::Msg18(244000009, 0, east(3), lat, 3600));   // 4: D, under the click
    page->View()->setFilterText("21100");
    page->View()->sortBy(1, Qt::AscendingOrder);
    page->View()->publish();
    ASSERT_EQ(page->View()->sourceRow(1), 2);
    ASSERT_EQ(page->View()->sourceRow(2), 3);
    ASSERT_EQ(page->View()->sourceRow(3), 1);
    ASSERT_EQ(page->View()->viewRow(4), -1);

    TFormPlot form(page->View(), page->Grid());
    form.show();
    TPlotView* plot = form.View();
    plot->setRangeIndex(2);
    QPointF a, b, c;
    ASSERT_TRUE(plot->stationPoint(3, a));
    ASSERT_TRUE(plot->stationPoint(1, b));
    ASSERT_TRUE(plot->stationPoint(2, c));
    const auto px = [](QPointF p, QPointF q) { return std::hypot(p.x() - q.x(), p.y() - q.y()); };
    // Nearer B than A, both within the pick radius (8 px); C beyond it.
    const QPoint click = (a + (b - a) * 0.6).toPoint();
    ASSERT_LT(px(click, b), px(click, a));
    ASSERT_LE(px(click, a), 7.0);
    ASSERT_GT(px(click, c), 8.5);
    QTest::mouseClick(plot, Qt::LeftButton, {}, click);
    const QModelIndexList rows = page->Grid()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].row(), 3);
    EXPECT_EQ(page->View()->data(page->View()->index(rows[0].row(), 1), Qt::DisplayRole).toString(),
              "211000003");
    EXPECT_EQ(plot->selectedRow(), 1);
    // On screen: that row of the list, and only that one, in the selection colour.
    page->resize(900, 400);
    page->show();
    QTableView* grid = page->Grid();
    const auto highlighted = [&] {
        const QImage shot = grid->viewport()->grab().toImage();
        const QRgb mark = grid->palette().color(QPalette::Highlight).rgb();
        std::vector<int> out;
        for (int v = 1; v <= 3; ++v) {
            const QRect cell = grid->visualRect(page->View()->index(v, 1));
            if (QColor(shot.pixel(cell.left() + 1, cell.center().y())).rgb() == mark) out.push_back(v);
        }
        return out;
    };
    EXPECT_EQ(highlighted(), std::vector<int>{3});

    // Closer to A now, with B and C within the radius too: A's row, the middle
    // one of the sorted list.
    const QPoint nearA(qRound(a.x()) - 1, qRound(a.y()));
    ASSERT_LE(px(nearA, b), 7.5);
    ASSERT_LE(px(nearA, c), 7.5);
    QTest::mouseClick(plot, Qt::LeftButton, {}, nearA);
    const QModelIndexList again = page->Grid()->selectionModel()->selectedRows();
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(page->View()->data(page->View()->index(again[0].row(), 1), Qt::DisplayRole).toString(),
              "211000002");
    EXPECT_EQ(again[0].row(), 2);
    EXPECT_EQ(plot->selectedRow(), 3);
    EXPECT_EQ(highlighted(), std::vector<int>{2});
}

}  // namespace
