// The plot of the received stations: where things are drawn, and a click on a station.

#include <gtest/gtest.h>

#include <QImage>
#include <QItemSelectionModel>
#include <QMenu>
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
