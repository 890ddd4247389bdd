// Trace mode on a small screen: the widened window stays on the screen it is
// on, and the trace views are narrowed so the terminal, its scroll bar and the
// other trace memos are inside the window, at a device pixel ratio of 1 and 1.5.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include "Dialogs.h"
#include "SimPortProvider.h"
#include "Terminal.h"
#include "Tovrin_Main.h"
#include "Transponder.h"
#include "UnitBootL.h"
#include "UnitReset.h"
#include "ui_Tovrin_Main.h"

namespace {

// One simulated screen. `width` and `height` are device pixels, and the window sees them divided
// by `scale`, so the 1280 by 800 case at 1.5 gives a logical screen of about 853 by 533.
struct ScreenCase {
    const char* name;
    double scale;
    int width, height;  // device pixels
    bool roomy;         // wide enough for the trace views as designed
};
// gtest prints a failing parameter through this, so it shows the case name instead of the struct's
// raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class TraceFit : public ::testing::TestWithParam<ScreenCase> {
protected:
    // Builds the application on the case's screen, then shows the main window on a transponder at
    // COM 1 with 12 targets, connects it, and lets five virtual seconds of traffic arrive.
    void SetUp() override {
        const ScreenCase& c = GetParam();
        // The screen is fixed when the application starts; ctest runs each
        // case in its own process.
        static int argc = 1;
        // QApplication keeps references to argc and argv, so they are static and live as long as
        // the application.
        static char name[] = "trace_fit_test";
        static char* argv[] = {name};
        // Only the first SetUp in a process creates the application. The offscreen platform reads
        // the screen's geometry from the JSON file written here, and the environment must be set
        // before QApplication is constructed.
        if (!QApplication::instance()) {
            QFile config(dir.filePath("screen.json"));
            EXPECT_TRUE(config.open(QIODevice::WriteOnly));
            config.write(QStringLiteral(R"({"screens":[{"name":"s","x":0,"y":0,"width":%1,)"
                                        R"("height":%2,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                             .arg(c.width)
                             .arg(c.height)
                             .toUtf8());
            config.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
            // The cases use only 1 and 1.5, so any other scale would also be run at 1.5.
            qputenv("QT_SCALE_FACTOR", c.scale == 1.0 ? "1" : "1.5");
            new QApplication(argc, argv);
        }
        // The logical size the screen should have, for example 800 by 600 at scale 1.0 stays 800
        // by 600.
        const QSize expected(qRound(c.width / c.scale), qRound(c.height / c.scale));
        // A process whose application was built for another case skips instead of testing the
        // wrong screen.
        if (!qFuzzyCompare(qApp->devicePixelRatio(), c.scale) ||
            (QGuiApplication::primaryScreen()->geometry().size() - expected).width() > 1)
            GTEST_SKIP() << "the application runs on another screen";
        // An 8 pt font for every widget.
        QFont font = QApplication::font();
        font.setPointSize(8);
        QApplication::setFont(font);
        comlink::SetCurrentPortProvider(&ports);
        sim::TransponderOptions options;
        options.targets = 12;
        ports.addTransponder(1, options);
        FormMain = new TFormMain;
        FormReset = new TFormReset(FormMain);
        Form_BootL = new TForm_BootL(FormMain);
        FormMain->show();
        // 200 ms for port discovery. The five seconds after the connect click give the terminal
        // enough lines that its scroll bar appears, which `checkEveryPage` asserts.
        vs.runFor(200);
        FormMain->BitBtn_ConnectClick();
        vs.runFor(5000);
    }
    // Deleting the window also deletes the reset and boot dialogs parented to it. Clearing the
    // own-ship global and the port provider keeps state out of the next case.
    void TearDown() override {
        delete FormMain;
        FormMain = nullptr;
        OwnShip = TOwnShip{};
        comlink::SetCurrentPortProvider(nullptr);
    }

    // What is wrong with the trace views of the page shown, as the user would see it.
    QStringList problems(QWidget* page) {
        // Only direct children of the page lying at least at `kDesignClientWidth - 8` count as
        // trace views. Each visible one is checked for being inside the window, being at least 100
        // px wide unless it is a 60 px caption, and keeping its design width on a roomy screen.
        QStringList out;
        const QRect window = FormMain->rect();
        for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w->x() < TFormMain::kDesignClientWidth - 8 || !w->isVisible()) continue;
            // Maps the view into FormMain's coordinates so it can be compared with
            // `FormMain->rect()`.
            const QRect r(w->mapTo(FormMain, QPoint(0, 0)), w->size());
            if (!window.contains(r))
                out << QStringLiteral("%1 cut: %2..%3 of %4")
                           .arg(w->objectName())
                           .arg(r.left())
                           .arg(r.right())
                           .arg(window.width());
            if (w->width() < 100 && w->width() != 60)  // readable; the captions are 60 px
                out << QStringLiteral("%1 only %2 px").arg(w->objectName()).arg(w->width());
            // `value` gives 0 for a widget not recorded before trace mode, so such a widget is
            // reported on a roomy screen.
            if (GetParam().roomy && w->width() != designWidth.value(w))
                out << QStringLiteral("%1 narrowed on a roomy screen").arg(w->objectName());
        }
        return out;
    }
    // Writes a screenshot only when TOVRIN_SHOTS names a directory, for example
    // trace-fit-Small144-2.png for the second page.
    void save(const QString& name) {
        const QString shots = qEnvironmentVariable("TOVRIN_SHOTS");
        if (shots.isEmpty()) return;
        QDir().mkpath(shots);
        FormMain->grab().save(QDir(shots).filePath(
            QStringLiteral("trace-fit-%1-%2.png").arg(GetParam().name, name)));
    }
    // Visits each tab in turn, letting pending events lay it out before grabbing and checking it.
    // Then it samples the grabbed terminal: a point 3 px inside its viewport's right edge must
    // show the terminal background, and the middle of the scroll bar must not.
    void checkEveryPage() {
        auto* tabs = FormMain->ui()->PageControl1;
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            save(QString::number(i + 1));
            EXPECT_EQ(problems(tabs->widget(i)).join("\n").toStdString(), "") << "page " << i + 1;
        }
        // The terminal and its scroll bar: on screen, in the grabbed window.
        tabs->setCurrentIndex(0);
        QApplication::processEvents();
        QPlainTextEdit* terminal = FormMain->ui()->VaTerminal1;
        QScrollBar* bar = terminal->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible()) << "a few seconds of traffic fill more than the view";
        const QImage shot = FormMain->grab().toImage();
        const QWidget* vp = terminal->viewport();
        const QPoint text = vp->mapTo(FormMain, QPoint(vp->width() - 3, vp->height() / 2));
        const QPoint barMid = bar->mapTo(FormMain, QPoint(bar->width() / 2, bar->height() / 2));
        // The grab is in device pixels, so logical points are scaled, for example (400, 300) at
        // 1.5 becomes (600, 450).
        const qreal dpr = shot.devicePixelRatio();
        ASSERT_TRUE(shot.rect().contains((QPointF(text) * dpr).toPoint()));
        ASSERT_TRUE(shot.rect().contains((QPointF(barMid) * dpr).toPoint()));
        EXPECT_EQ(shot.pixelColor((QPointF(text) * dpr).toPoint()), kTerminalBackground);
        EXPECT_NE(shot.pixelColor((QPointF(barMid) * dpr).toPoint()), kTerminalBackground);
    }

    QTemporaryDir dir;
    // Filled by the test before `ShowTraceViews`.
    QHash<QWidget*, int> designWidth;  // of each trace view, before trace mode
    rt::VirtualScheduler vs;
    // Declared after `vs`, so it is constructed after and destroyed before the scheduler it takes.
    rt::ScopedScheduler scope{vs};
    rt::ScriptedDialogs dialogs;
    rt::ScopedDialogs dialogScope{dialogs};
    sim::SimPortProvider ports;
};

TEST_P(TraceFit, WidenedWindowStaysOnItsScreenWithEveryTraceViewInside) {
    const QRect avail = FormMain->screen()->availableGeometry();
    ASSERT_TRUE(avail.contains(FormMain->frameGeometry()));
    auto* tabs = FormMain->ui()->PageControl1;
    // Records the width of every direct child of each page before trace mode changes them.
    for (int i = 0; i < tabs->count(); ++i)
        for (QWidget* w : tabs->widget(i)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            designWidth[w] = w->width();
    FormMain->ShowTraceViews();
    vs.runFor(3000);
    QApplication::processEvents();
    EXPECT_TRUE(avail.contains(FormMain->frameGeometry()))
        << FormMain->frameGeometry().width() << " px wide on a screen of " << avail.width();
    // On a small screen the widened window must use the whole available width, give or take one
    // pixel.
    if (!GetParam().roomy) {  // it takes the room there is
        EXPECT_GE(FormMain->frameGeometry().width(), avail.width() - 1);
    }
    checkEveryPage();

    // The user makes the window smaller: the views follow instead of being cut.
    FormMain->resize(TFormMain::kDesignClientWidth + 200, FormMain->height());
    // After shrinking the window to 200 px beyond the design width, views may be narrowed even on
    // a roomy screen, so only that complaint is dropped.
    QApplication::processEvents();
    for (int i = 0; i < FormMain->ui()->PageControl1->count(); ++i) {
        FormMain->ui()->PageControl1->setCurrentIndex(i);
        QApplication::processEvents();
        QStringList p = problems(FormMain->ui()->PageControl1->widget(i));
        p.removeIf([](const QString& s) { return s.contains("narrowed on a roomy screen"); });
        EXPECT_EQ(p.join("\n").toStdString(), "") << "smaller window, page " << i + 1;
    }
}

// The case names become the test name suffixes, for example
// Screens/TraceFit.WidenedWindowStaysOnItsScreenWithEveryTraceViewInside/Small96.
INSTANTIATE_TEST_SUITE_P(Screens, TraceFit,
                         ::testing::Values(ScreenCase{"Small96", 1.0, 800, 600, false},
                                           ScreenCase{"Small144", 1.5, 1280, 800, false},
                                           ScreenCase{"Roomy96", 1.0, 1600, 1000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
