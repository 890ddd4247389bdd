// Busy-harbour load on the pages: HandleVDM time with 100, 1,000 and 5,000
// distinct targets (median, 99th percentile), the Timer_Err_Warn tick with
// 5,000 targets, stations added to a shown table with its repaints, sorting and
// filtering 5,000 stations, painting the plot of them, the tick again with the
// plot open, and the process's peak memory. Prints figures, asserts nothing.
#include <sys/resource.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QEvent>

#include "AisEncoder.h"
#include "PageControls.h"
#include "RxView.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "UnitPlot.h"
#include "UnitReceive.h"
#include "UnitSent.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Line(const sim::ais::Payload& p, char channel) {
    std::string s = sim::ais::MakeSentences("AIVDM", channel, p, -1, 80).front();
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.pop_back();  // as cut: ends with CR
    return s;
}

std::vector<QString> Traffic(int targets, std::mt19937& rng) {
    std::vector<QString> out;
    std::uniform_real_distribution<double> dlat(53.4, 53.7), dlon(9.7, 10.2);
    for (int i = 0; i < targets; ++i) {
        const std::uint32_t mmsi = 211000000u + std::uint32_t(i) * 7u;
        if (i % 3 == 0) {
            sim::ais::PositionReportA a;
            a.mmsi = mmsi; a.sog = 85; a.cog = 1234;
            a.lat = sim::ais::ToAisCoordinate(dlat(rng)); a.lon = sim::ais::ToAisCoordinate(dlon(rng));
            out.push_back(QString::fromLatin1(Line(sim::ais::Encode(a), 'A')));
        } else {
            sim::ais::PositionReportB b;
            b.mmsi = mmsi; b.sog = 42; b.cog = 2710;
            b.lat = sim::ais::ToAisCoordinate(dlat(rng)); b.lon = sim::ais::ToAisCoordinate(dlon(rng));
            out.push_back(QString::fromLatin1(Line(sim::ais::Encode(b), 'B')));
        }
        if (i % 4 == 1) {
            sim::ais::StaticDataA s;
            s.mmsi = mmsi; s.name = "VESSEL " + std::to_string(i);
            out.push_back(QString::fromLatin1(Line(sim::ais::Encode(s), 'A')));
        }
    }
    return out;
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rt::VirtualScheduler vs;
    rt::ScopedScheduler scope(vs);
    OwnPos = TGeoCoor{"53.544000", "9.967000"};
    std::mt19937 rng(7);

    std::printf("HandleVDM, traffic replayed at 500 sentences/s (2 ms virtual time apart)\n");
    std::printf("%8s %10s %12s %12s\n", "targets", "calls", "median us", "p99 us");
    for (int targets : {100, 1000, 5000}) {
        TPageDiag diag;
        TPageReceived page(nullptr);
        page.diag = &diag;
        page.resize(620, 400);
        page.show();
        const std::vector<QString> traffic = Traffic(targets, rng);
        for (const QString& s : traffic) page.HandleVDM(s);  // every target listed once
        std::vector<double> us;
        std::uniform_int_distribution<std::size_t> pick(0, traffic.size() - 1);
        for (int i = 0; i < 20000; ++i) {
            const QString& s = traffic[pick(rng)];
            const auto t0 = Clock::now();
            page.HandleVDM(s);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            vs.runFor(2);
            if (i % 500 == 499) QCoreApplication::processEvents();  // a repaint a second
        }
        std::printf("%8d %10zu %12.2f %12.2f\n", int(page.Targets.size()), us.size(), Percentile(us, 0.5),
                    Percentile(us, 0.99));
        if (targets != 5000) continue;

        // The one-second tick: alarm lists, own clocks, "Last Report" of every row, then
        // the repaint it causes.
        TPageSent sent;
        sent.StartTxClocks();
        for (int k = 0; k < 10; ++k)
            diag.HandleALR(QString("$AIALR,120000.00,%1,A,V,Alarm %1*00\r").arg(k));
        std::vector<double> tick, paint;
        for (int k = 0; k < 60; ++k) {
            vs.runFor(1000);
            const auto t0 = Clock::now();
            diag.AgeErrWarn();
            sent.RefreshTxClocks();
            page.RefreshLastReport();
            const auto t1 = Clock::now();
            QCoreApplication::processEvents();
            const auto t2 = Clock::now();
            tick.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            paint.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        std::printf("\nTimer_Err_Warn tick with %d targets: median %.3f ms, max %.3f ms "
                    "(then repaint: median %.3f ms, max %.3f ms)\n",
                    int(page.Targets.size()), Percentile(tick, 0.5), Percentile(tick, 1.0),
                    Percentile(paint, 0.5), Percentile(paint, 1.0));
    }

    // New stations arriving while the list is shown: 500 sentences/s of which about
    // 70/s are stations not heard before, the event loop running every 16 ms as in
    // the program (so every repaint the table asks for is made).
    {
        std::printf("\nStations added to the shown list (500 sentences/s, ~70 new stations/s, "
                    "repaints included)\n");
        TPageDiag diag;
        TPageReceived page(nullptr);
        page.diag = &diag;
        page.resize(900, 600);
        page.show();
        QCoreApplication::processEvents();
        PaintCounter counter;
        page.Grid()->viewport()->installEventFilter(&counter);
        std::mt19937 rng2(11);
        const std::vector<QString> traffic = Traffic(5000, rng2);
        const std::vector<QString> moved = Traffic(5000, rng2);  // the same stations, elsewhere
        std::size_t next = 0;
        const int seconds = 30;
        const auto t0 = Clock::now();
        for (int ms = 0; ms < seconds * 1000; ms += 2) {
            const bool fresh = next < traffic.size() && (ms / 2) % 6 == 0;
            if (fresh) page.HandleVDM(traffic[next++]);  // mostly new stations
            else if (next > 0) page.HandleVDM(moved[std::size_t(rng2()) % next]);
            vs.runFor(2);
            if (ms % 1000 == 998) {  // the one-second tick
                diag.AgeErrWarn();
                page.RefreshLastReport();
            }
            if (ms % 16 == 14) QCoreApplication::processEvents();
        }
        const double cpu = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("%d s of traffic, %zu stations added: %.1f ms of work per second of traffic "
                    "(%.1f %% of a core), %.1f repaints/s of the table\n",
                    seconds, page.Targets.size(), cpu / seconds, cpu / seconds / 10.0,
                    double(counter.paints) / seconds);
        page.Grid()->viewport()->removeEventFilter(&counter);

        // Sorting the 5,000 stations by each column in turn (with the repaint).
        const int columns = page.Grid()->ColCount();
        for (const QString& line : traffic) page.HandleVDM(line);  // every station listed
        page.View()->publish();
        QCoreApplication::processEvents();
        std::vector<double> sortMs;
        for (int c = 0; c < columns; ++c)
            for (Qt::SortOrder o : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                const auto a = Clock::now();
                page.View()->sortBy(c, o);
                QCoreApplication::processEvents();
                sortMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            }
        std::printf("sort %d stations by each of %d columns, both ways: median %.2f ms, "
                    "max %.2f ms per re-sort\n",
                    int(page.Targets.size()), columns, Percentile(sortMs, 0.5), Percentile(sortMs, 1.0));

        // Sorted by SOG while traffic arrives: what one publication costs.
        page.View()->sortBy(4, Qt::AscendingOrder);
        std::vector<double> pubMs;
        for (int k = 0; k < 40; ++k) {
            const std::vector<QString>& lines = k % 2 ? traffic : moved;
            for (int i = 0; i < 125; ++i) page.HandleVDM(lines[std::size_t(rng2()) % lines.size()]);
            const auto a = Clock::now();
            page.View()->publish();
            QCoreApplication::processEvents();
            pubMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        std::printf("sorted list, 125 reports then publish + repaint: median %.2f ms, max %.2f ms\n",
                    Percentile(pubMs, 0.5), Percentile(pubMs, 1.0));

        // The one-second tick with the list sorted (the ages change every row):
        // twenty ticks, each with its publication and the repaints it causes.
        const auto ticks = [&] {
            std::vector<double> ms;
            for (int k = 0; k < 20; ++k) {
                vs.runFor(1000);
                const auto a = Clock::now();
                diag.AgeErrWarn();
                page.RefreshLastReport();
                page.View()->publish();
                QCoreApplication::processEvents();
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            }
            return ms;
        };
        std::vector<double> tickMs = ticks();
        std::printf("Timer_Err_Warn tick, sorted, with publish + repaint: median %.2f ms, max %.2f ms\n",
                    Percentile(tickMs, 0.5), Percentile(tickMs, 1.0));

        // Typing a filter, one keystroke at a time, then deleting it again.
        page.ShowFilter();
        const QString typed = QStringLiteral("2110001");
        std::vector<double> keyMs;
        for (int i = 1; i <= typed.size(); ++i) {
            const auto a = Clock::now();
            page.View()->setFilterText(typed.left(i));
            QCoreApplication::processEvents();
            keyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        for (int i = typed.size() - 1; i >= 0; --i) {
            const auto a = Clock::now();
            page.View()->setFilterText(typed.left(i));
            QCoreApplication::processEvents();
            keyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        std::printf("filter keystrokes over %d stations (sorted): median %.2f ms, max %.2f ms\n",
                    int(page.Targets.size()), Percentile(keyMs, 0.5), Percentile(keyMs, 1.0));

        // The plot of every station at 800 x 800, all within the rings: a frame
        // from the kept stations, and one after a publication (the list read again).
        page.View()->setFilterText(QString());
        page.View()->publish();
        TFormPlot plot(page.View(), page.Grid());
        plot.resize(800, 840);
        plot.show();
        QCoreApplication::processEvents();
        TPlotView* pv = plot.View();
        pv->setRangeIndex(4);  // 12 nm
        std::vector<double> frameMs, readMs;
        for (int k = 0; k < 40; ++k) {
            auto a = Clock::now();
            pv->repaint();
            frameMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            for (int i = 0; i < 125; ++i) page.HandleVDM(moved[std::size_t(rng2()) % moved.size()]);
            page.View()->publish();
            a = Clock::now();
            pv->repaint();
            readMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        std::printf("plot of %d stations, 800x800: median %.2f ms, max %.2f ms per paint; "
                    "after a publication: median %.2f ms, max %.2f ms\n",
                    int(page.Targets.size()), Percentile(frameMs, 0.5), Percentile(frameMs, 1.0),
                    Percentile(readMs, 0.5), Percentile(readMs, 1.0));

        // The one-second tick with the list sorted and the plot open: the
        // publication repaints the grid and the plot reads and paints again.
        page.View()->sortBy(4, Qt::AscendingOrder);
        std::vector<double> plotTickMs = ticks();
        std::printf("Timer_Err_Warn tick, sorted, plot open, with publish + repaints: median %.2f ms, "
                    "max %.2f ms\n",
                    Percentile(plotTickMs, 0.5), Percentile(plotTickMs, 1.0));
    }

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory (max RSS): %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
    return 0;
}
