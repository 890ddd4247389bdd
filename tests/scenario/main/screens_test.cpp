// What the user sees: every text of every page and dialog fits its control, at
// the tool's dialog font and at the same font on a 144 DPI screen (half again
// as many pixels), in trace mode too. TOVRIN_SHOTS=DIR also saves each screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include "Dialogs.h"
#include "PageControls.h"
#include "SimPortProvider.h"
#include "Tovrin_Main.h"
#include "AisEncoder.h"
#include "RangeBearing.h"
#include "Transponder.h"
#include "UnitBootL.h"
#include "UnitReset.h"
#include "ui_Tovrin_Main.h"

namespace {

// Texts that do not fit their control, as "object: text".
QStringList ClippedTexts(QWidget* root) {
    QStringList out;
    auto note = [&](QWidget* w, const QString& text) {
        out << QStringLiteral("%1 (%2): %3").arg(w->objectName(), w->metaObject()->className(), text);
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->width() <= 0) continue;
        const QFontMetrics fm = w->fontMetrics();
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty() || !l->pixmap().isNull()) continue;
            if (l->wordWrap()) {
                if (l->heightForWidth(l->width()) > l->height()) note(w, l->text() + " (wrapped)");
                continue;
            }
            const QRect r = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
            const QString text = QString(l->text()).remove(QLatin1Char('&'));
            for (const QString& line : text.split(QLatin1Char('\n')))
                if (fm.horizontalAdvance(line) > r.width()) note(w, line);
            if (fm.height() * text.count(QLatin1Char('\n')) + fm.ascent() + fm.descent() > r.height() + 1)
                note(w, text + " (height)");
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const QString text = QString(b->text()).remove(QLatin1Char('&'));
            if (text.isEmpty()) continue;
            int room = b->width() - 6;
            if (!b->icon().isNull()) room -= b->iconSize().width() + 4;
            if (qobject_cast<const QPushButton*>(b) == nullptr) room -= 20;  // the box or circle
            if (fm.horizontalAdvance(text) > room) note(w, text);
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            const QString text = c->currentIndex() >= 0 ? c->currentText() : c->placeholderText();
            QStyleOptionComboBox opt;
            opt.initFrom(c);
            opt.editable = c->isEditable();
            opt.frame = c->hasFrame();
            const QRect field =
                c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
            if (!text.isEmpty() && fm.horizontalAdvance(text) > field.width() - 4) note(w, text);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            if (!e->text().isEmpty() && e->echoMode() == QLineEdit::Normal &&
                fm.horizontalAdvance(e->text()) > e->width() - 6)
                note(w, e->text());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            if (fm.horizontalAdvance(g->title()) > g->width() - 12) note(w, g->title());
        } else if (auto* grid = qobject_cast<TStringGrid*>(w)) {
            for (int col = 0; col < grid->ColCount(); ++col) {
                if (grid->ColWidth(col) <= 0) continue;
                for (int row = 0; row < grid->RowCount(); ++row) {
                    const QString text = grid->Cell(col, row);
                    if (!text.isEmpty() && fm.horizontalAdvance(text) > grid->ColWidth(col) - 4)
                        note(w, QStringLiteral("[%1,%2] %3").arg(col).arg(row).arg(text));
                }
            }
        }
    }
    return out;
}

class Screens : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        // 144 DPI is a device pixel ratio of 1.5: the same layout in finer
        // pixels, where hinting and rounding can push a borderline text out.
        // The ratio is fixed when the application starts; ctest runs each case
        // in its own process.
        static int argc = 1;
        static char name[] = "screens_test";
        static char* argv[] = {name};
        if (!QApplication::instance()) {
            // A screen with room for the trace views at both ratios (the
            // offscreen default of 800 by 600 pixels has not).
            static QTemporaryDir dir;
            QFile config(dir.filePath(QStringLiteral("screen.json")));
            if (config.open(QIODevice::WriteOnly)) {
                config.write(R"({"screens":[{"name":"s","x":0,"y":0,"width":1920,"height":1200,)"
                             R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
                config.close();
                qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
            }
            qputenv("QT_SCALE_FACTOR", GetParam() == 1.0 ? "1" : "1.5");
            new QApplication(argc, argv);
        }
        if (!qFuzzyCompare(qApp->devicePixelRatio(), GetParam()))
            GTEST_SKIP() << "the application runs at another pixel ratio";
        // The tool's dialog font.
        QFont font = QApplication::font();
        font.setPointSize(8);
        QApplication::setFont(font);
        comlink::SetCurrentPortProvider(&ports);
        sim::TransponderOptions options;
        options.targets = 12;
        options.alarms = true;
        options.timeScale = 20;
        unit = &ports.addTransponder(1, options);
        FormMain = new TFormMain;
        FormReset = new TFormReset(FormMain);
        Form_BootL = new TForm_BootL(FormMain);
        FormMain->show();
        vs.runFor(200);
        FormMain->BitBtn_ConnectClick();
        vs.runFor(60000);  // a minute of traffic fills the pages
    }
    void TearDown() override {
        delete FormMain;
        FormMain = nullptr;
        OwnShip = TOwnShip{};
        comlink::SetCurrentPortProvider(nullptr);
        QApplication::setFont(QFont());
    }
    // Checks every page (and saves it when asked); returns the clipped texts.
    QStringList checkPages(const QString& mode) {
        QStringList clipped;
        auto* pages = FormMain->ui()->PageControl1;
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            QApplication::processEvents();
            save(FormMain, QStringLiteral("%1-%2").arg(mode).arg(i + 1));
            for (const QString& c : ClippedTexts(pages->widget(i)))
                clipped << pages->tabText(i) + " / " + c;
        }
        return clipped;
    }
    void save(QWidget* w, const QString& name) {
        const QString dir = qEnvironmentVariable("TOVRIN_SHOTS");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        w->grab().save(QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(name).arg(GetParam() * 96)));
    }

    rt::VirtualScheduler vs;
    rt::ScopedScheduler scope{vs};
    rt::ScriptedDialogs dialogs;
    rt::ScopedDialogs dialogScope{dialogs};
    sim::SimPortProvider ports;
    sim::SimPortProvider none;
    sim::Transponder* unit = nullptr;
};

// Long texts the pages get: a name of 20 capitals, the longest type text,
// a station more than 100 nm away.
void WidestContent(sim::Transponder& unit) {
    sim::StaticData own = unit.config();
    own.name = "KRONPRINSESSE MARTHA";
    own.callSign = "9HA4321";
    own.shipType = 59;
    unit.setConfig(own);
    const double lat = std::stod(OwnPos.Lat), lon = std::stod(OwnPos.Lon);
    sim::ais::PositionReportB far;
    far.mmsi = 999888777;
    far.lat = sim::ais::ToAisCoordinate(lat + 1.9);
    far.lon = sim::ais::ToAisCoordinate(lon);
    far.sog = 1022;
    sim::ais::StaticDataA name;
    name.mmsi = far.mmsi;
    name.name = "KRONPRINSESSE MARTHA";
    sim::ais::StaticDataB type;
    type.mmsi = far.mmsi;
    type.shipType = 59;
    type.callSign = "9HA4321";
    type.vendorId = "KVX0230";
    for (const auto& p : {sim::ais::Encode(far), sim::ais::Encode(name), sim::ais::Encode(type)})
        for (const std::string& line : sim::ais::MakeSentences("AIVDM", 'A', p))
            FormMain->VaCapture_StdMessage(line.substr(0, line.size() - 1));  // keeps the CR
}

TEST_P(Screens, EveryTextFitsOnEveryPage) {
    ASSERT_EQ(FormMain->ui()->Panel_Connect->text(), "Connected");
    WidestContent(*unit);
    vs.runFor(60000);
    // Every column of the targets table, range and vessel type included.
    FormMain->findChild<QAction*>("MenuItem_Allvisible")->trigger();
    EXPECT_EQ(checkPages("page").join("\n").toStdString(), "");
    FormMain->ShowTraceViews();
    EXPECT_EQ(checkPages("trace").join("\n").toStdString(), "");
}

TEST_P(Screens, DialogsAndEmptyStatesFit) {
    for (QWidget* d : {static_cast<QWidget*>(FormReset), static_cast<QWidget*>(Form_BootL)}) {
        d->show();
        QApplication::processEvents();
        save(d, d->objectName());
        EXPECT_EQ(ClippedTexts(d).join("\n").toStdString(), "") << d->objectName().toStdString();
        d->hide();
    }
}

// Before anything is connected: design-time texts ("Not Programmed"), and with
// no port at all the port box's placeholder.
TEST_P(Screens, StartWithoutPortsFits) {
    delete FormMain;
    comlink::SetCurrentPortProvider(&none);
    FormMain = new TFormMain;
    FormReset = new TFormReset(FormMain);
    Form_BootL = new TForm_BootL(FormMain);
    FormMain->show();
    vs.runFor(200);
    ASSERT_EQ(FormMain->ui()->ComboBox_Port->count(), 0);
    EXPECT_EQ(checkPages("start").join("\n").toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Dpi, Screens, ::testing::Values(1.0, 1.5),
                         [](const auto& info) { return info.param == 1.0 ? "At96" : "At144"; });

}  // namespace
