/*
 * Scenario tests for the four setup pages, each run built by the shared SetupFixture's start() and
 * reached through page(1) to page(4): hover descriptions and cursors, label fonts and alignment,
 * page sizes per dpi, painted pixels, keyboard-only installs, the question box's button captions
 * per language, and the finish page's timed wait for a result file. Tests that loop over cases end
 * each case with app.reset(), so the next start() builds a fresh application. Process-wide
 * settings such as the dpi override are set back at the end of their test.
 */
#include <QAbstractButton>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include "CDialogSK.h"
#include "CInstallMSIProgressDlg.h"
#include "SetupFixture.h"

using namespace setup_scenario;

namespace {

using PagesTest = SetupFixture;

TEST_F(PagesTest, HoverOnTheFinishPageWritesDescriptions) {
    ASSERT_TRUE(start());
    app->controller()->ShowPage(3);
    auto* description = page(3)->findChild<CBrowserMenuItem*>("1001");
    auto* link = page(3)->findChild<CBrowserMenuItem*>("1018");
    auto* box = page(3)->findChild<CBrowserCheckbox*>("1016");
    const QRect linkBox = link->textBox();
    move(link, {2, 2});  // the first move only starts tracking
    move(link, linkBox.center());
    // Hovering the link's text writes resource 158 into the description item 1001 and switches the
    // link's cursor to the pointing hand.
    EXPECT_EQ(description->text(), res(158));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    move(link, {link->width() - 2, linkBox.center().y()});  // beside the text
    EXPECT_TRUE(description->text().isEmpty());
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);
    // Coming back over the text must restore the description, so the clearing above is not a
    // one-way state.
    move(link, linkBox.center());
    EXPECT_EQ(description->text(), res(158));
    // A Leave event, as sent when the mouse leaves the widget, clears the description just as
    // moving beside the text does.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_TRUE(description->text().isEmpty());

    // The checkbox follows the same pattern: the first move starts tracking, the second shows
    // resource 181, and a point near its right edge clears it again.
    move(box, {2, 2});
    move(box, {4, 4});
    EXPECT_EQ(description->text(), res(181));
    move(box, {box->width() - 2, 4});
    EXPECT_TRUE(description->text().isEmpty());
}

TEST_F(PagesTest, LabelsNeverShowTheHandAndTheRightAlignedBoxHugsTheEdge) {
    ASSERT_TRUE(start());
    auto* progress = page(4);
    auto* percent = progress->findChild<CBrowserMenuItem*>("1031");
    // The text is set first because textBox() is measured from the current text.
    percent->SetText("57%");
    EXPECT_TRUE(percent->isStatic());
    // right() is the last column, so right() + 1 == width() means the text ends exactly on the
    // item's right edge, with no margin.
    EXPECT_EQ(percent->textBox().right() + 1, percent->width());
    // The text must start past the middle, e.g. for a 100-px wide item at x > 50, which holds for
    // a short text like "57%" only when it is right-aligned.
    EXPECT_GT(percent->textBox().left(), percent->width() / 2);
    move(percent, {2, 2});
    move(percent, percent->textBox().center());
    // A static item keeps its normal cursor even over its text, unlike the links in the hover
    // test.
    EXPECT_NE(percent->cursor().shape(), Qt::PointingHandCursor);
    auto* title = page(1)->findChild<CBrowserMenuItem*>("1008");
    move(title, {2, 2});
    move(title, {4, 4});
    EXPECT_NE(title->cursor().shape(), Qt::PointingHandCursor);
    // Fonts: bold at the item's point size.
    EXPECT_EQ(title->widgetFont().weight(), QFont::Bold);
    EXPECT_EQ(title->fontSize(), 12);
    EXPECT_EQ(percent->fontSize(), 9);
    // The picture item shows bitmap 121.
    EXPECT_EQ(progress->findChild<CBrowserMenuItem*>("1028")->displayMode(), 2);
}

TEST_F(PagesTest, PagesAreSizedToTheScaledBackground) {
    const struct {
        int dpi;
        QSize size;
    } cases[] = {{96, {600, 420}}, {120, {750, 525}}, {144, {900, 630}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        // The override makes start() build the pages for this dpi: the background bitmap stays
        // 600x420 and is scaled by dpi/96, so 120 dpi gives 600*120/96 = 750 by 420*120/96 = 525.
        CDialogSK::SetScreenDpiOverride(c.dpi);
        ASSERT_TRUE(start());
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(page(i)->bitmapSize(), QSize(600, 420));
            EXPECT_EQ(page(i)->scaledBitmapSize(), c.size);
            EXPECT_EQ(page(i)->size(), c.size);
            EXPECT_FALSE(page(i)->dragAnywhere());
        }
        app.reset();
    }
    // The override is process-wide, so it is set back to 0 here to keep later tests off the last
    // case's 144 dpi.
    CDialogSK::SetScreenDpiOverride(0);
}

}  // namespace

namespace {

// Counts pixels of one colour in a widget's area of a page picture.
int CountColour(const QImage& image, const QRect& area, QColor colour) {
    // Both loops include area.bottom() and area.right(), since QRect's bottom and right are the
    // last row and column inside it, not one past them.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (QColor(image.pixel(x, y)) == colour) ++n;
    return n;
}

TEST_F(PagesTest, PagesPaintTheirBackgroundAndOwnerDrawnTexts) {
    ASSERT_TRUE(start());
    // When this variable names a directory, each page's grab is also saved there as
    // setup-page-N.png; when it is unset nothing is written.
    const QString shots = qEnvironmentVariable("TOVRIN_SETUP_SCREENSHOT_DIR");
    // Bitmap 120 is the pages' background; each grab below must have exactly its size.
    const QImage background = setup::ResourceLibrary::Current().bitmap(120);
    auto* finishBox = page(3)->findChild<CBrowserCheckbox*>("1016");
    // Every page is put in a state where its owner-drawn parts are showing: the finish box
    // checked, the progress bar at 57% with a percent and an action text, and item 1029 made
    // visible.
    finishBox->setChecked(true);
    auto* progress = static_cast<CInstallMSIProgressDlg*>(page(4));
    progress->BeginProgress();
    progress->setProgressPosition(57);
    progress->setPercentText("57%");
    progress->setActionText("Copying Tovrin Config.exe...");
    progress->findChild<CBrowserMenuItem*>("1029")->show();
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const QImage shot = page(i)->grab().toImage();
        ASSERT_EQ(shot.size(), background.size());
        if (!shots.isEmpty()) shot.save(QString("%1/setup-page-%2.png").arg(shots).arg(i));
        // The navy band of the background shows at the top left.
        EXPECT_EQ(QColor(shot.pixel(4, 4)), QColor(background.pixel(4, 4)));
    }
    // Titles are drawn in black, the disabled next link in light blue.
    const QImage licence = page(2)->grab().toImage();
    // More than 20 black pixels inside item 1004's geometry show that its title text was actually
    // drawn.
    EXPECT_GT(CountColour(licence, page(2)->findChild<QWidget*>("1004")->geometry(), Qt::black), 20);
    EXPECT_GT(CountColour(licence, page(2)->findChild<QWidget*>("1003")->geometry(),
                          QColor(173, 193, 214)),
              20);
    // No black at all in item 1003 shows the disabled link is not drawn in the titles' colour.
    EXPECT_EQ(CountColour(licence, page(2)->findChild<QWidget*>("1003")->geometry(), Qt::black), 0);
}

}  // namespace

namespace {

// Setup without a mouse: Tab and Shift+Tab between the controls, Space and
// Return to act, Escape for the page's Cancel link.
class KeyboardTest : public SetupFixture {
protected:
    QWidget* focused() const { return QApplication::focusWidget(); }
    // Sends a press and a release to whatever holds the focus; events are processed first so the
    // previous step's focus change has landed, and afterwards so reactions it posts, such as a
    // page switch, have run.
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QCoreApplication::processEvents();
        QWidget* w = focused();
        // A fatal assertion here only returns from key(); the test goes on and fails at its next
        // focus or page check.
        ASSERT_NE(w, nullptr) << "nothing has the keyboard focus";
        QKeyEvent press(QEvent::KeyPress, k, m);
        QKeyEvent release(QEvent::KeyRelease, k, m);
        QCoreApplication::sendEvent(w, &press);
        QCoreApplication::sendEvent(w, &release);
        QCoreApplication::processEvents();
    }
    // "none" keeps the failure messages readable when no widget has the focus.
    QString focusedId() const { return focused() ? focused()->objectName() : QString("none"); }
};

TEST_F(KeyboardTest, AWholeInstallWithoutTheMouse) {
    // The package is written where setup looks for it, so Continue on the licence page has
    // something to install.
    writePackage(root / "medium" / "dir" / "Tovrin.msi");
    ASSERT_TRUE(start());
    QCoreApplication::processEvents();
    EXPECT_EQ(focusedId(), "1013");  // the welcome page's Continue
    key(Qt::Key_Escape);             // no Cancel link on this page: nothing
    EXPECT_EQ(visiblePages(), std::vector<int>{1});
    key(Qt::Key_Return);
    ASSERT_EQ(visiblePages(), std::vector<int>{2});
    EXPECT_EQ(focusedId(), "1007");  // the licence text first
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedId(), "1012");
    key(Qt::Key_Tab);  // Continue is disabled until the box is checked
    EXPECT_EQ(focusedId(), "1000");
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedId(), "1012");
    key(Qt::Key_Space);
    EXPECT_TRUE(page(2)->findChild<CBrowserCheckbox*>("1012")->isChecked());
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedId(), "1003");
    // The next question box is answered Cancel, so the Cancel link's question leaves setup running
    // and quitPosted() stays false.
    dialogs.answers = {rt::Answer::Cancel};
    key(Qt::Key_Escape);  // the Cancel link's question, answered Cancel
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, res(160));
    EXPECT_FALSE(app->controller()->quitPosted());
    // With the box checked, Return on Continue runs the install and lands on the finish page,
    // whose first focus is the checkbox 1016.
    key(Qt::Key_Return);  // Continue: installs, then the finish page
    ASSERT_EQ(visiblePages(), std::vector<int>{3});
    EXPECT_EQ(static_cast<CInstallMSIProgressDlg*>(page(4))->lastInstallResult(), 0);
    EXPECT_EQ(focusedId(), "1016");
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedId(), "1018");
    // Return on the finish link 1018 posts the quit, and the test then waits for the "tool"
    // marker.
    key(Qt::Key_Return);
    EXPECT_TRUE(app->controller()->quitPosted());
    EXPECT_TRUE(markerAppears("tool"));
}

TEST_F(KeyboardTest, EscapeOnTheProgressPageAsksToCancel) {
    writePackage(root / "medium" / "dir" / "Tovrin.msi");
    bool pressed = false;
    // The question Escape raises is answered Yes, so the install is stopped and page 4 records
    // 1602 as its last result.
    dialogs.answers = {rt::Answer::Yes};
    // The pump hook runs while the install works; the first time the progress page is visible and
    // a progress total is known, it sends one Escape to page 4, and pressed keeps it from sending
    // more.
    win::SetMessagePump({[&](bool) {
                             if (!pressed && page(4)->isVisible() &&
                                 setup::InstallUI().ProgressTotal != 0) {
                                 pressed = true;
                                 QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                                 QCoreApplication::sendEvent(page(4), &esc);
                             }
                         },
                         [](win::DWORD, bool) {}});
    ASSERT_NO_FATAL_FAILURE(walkToFinish());
    EXPECT_TRUE(pressed);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].text, res(211));
    EXPECT_EQ(static_cast<CInstallMSIProgressDlg*>(page(4))->lastInstallResult(), 1602);
}

// The focused link carries a dotted frame around its text; without the focus
// the same pixels are the page's background.
TEST_F(KeyboardTest, FocusedLinkShowsAFocusMark) {
    ASSERT_TRUE(start());
    auto* link = page(1)->findChild<CBrowserMenuItem*>("1013");
    link->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(link->hasFocus());
    const QRect box = link->textBox();
    const QRect area = link->geometry();
    // grab(area) crops the page to the link's geometry, so the image's coordinates are the link's
    // own and match textBox().
    const QImage focusedImage = page(1)->grab(area).toImage();
    link->clearFocus();
    QCoreApplication::processEvents();
    const QImage plain = page(1)->grab(area).toImage();
    // Counts pixels darker than grey 80 in one column over the text box's rows; the loop stops
    // before box.bottom() and at the image's height.
    auto darkInColumn = [&](const QImage& img, int x) {
        int dark = 0;
        for (int y = box.top(); y < std::min(box.bottom(), img.height()); ++y)
            if (qGray(img.pixel(x, y)) < 80) ++dark;
        return dark;
    };
    // The sampled column is three pixels left of the text, clamped at 0: it needs at least three
    // dark pixels with the focus and none without.
    const int x = std::max(0, box.left() - 3);
    EXPECT_GE(darkInColumn(focusedImage, x), 3);
    EXPECT_EQ(darkInColumn(plain, x), 0);
}

}  // namespace

namespace {

// The captions of the next modal box's visible buttons; it is closed with its
// escape answer.
QStringList CaptionsOfNextBox(rt::Buttons buttons) {
    // messageBox() blocks in its own modal loop, so the timer started before it is what finds the
    // box.
    rt::QtDialogs qt;
    QStringList seen;
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Every 10 ms the timer looks at the active modal widget; once a visible QMessageBox is up it
    // stops and deletes itself, records the visible buttons' captions with their & mnemonics
    // removed, and closes the box with done(0).
    QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        for (QAbstractButton* b : box->buttons())
            if (b->isVisible()) seen << b->text().remove('&');
        box->done(0);
    });
    timer->start();
    qt.messageBox("x", "Error", rt::Icon::Error, buttons);
    // Sorting makes the comparison independent of the order the box lays its buttons out in.
    seen.sort();
    return seen;
}

TEST_F(PagesTest, BoxButtonsSpeakTheLanguageOfTheLibrary) {
    const struct {
        win::LANGID language;
        rt::Buttons buttons;
        QStringList captions;  // sorted
    } cases[] = {
        {0x0407, rt::Buttons::AbortRetryIgnore, {"Abbrechen", "Ignorieren", "Wiederholen"}},
        {0x0407, rt::Buttons::CancelTryContinue, {"Abbrechen", "Weiter", "Wiederholen"}},
        {0x0407, rt::Buttons::YesNoCancel, {"Abbrechen", "Ja", "Nein"}},
        {0x0407, rt::Buttons::OkCancel, {"Abbrechen", "OK"}},
        {0x0409, rt::Buttons::AbortRetryIgnore, {"Abort", "Ignore", "Retry"}},
        {0x0409, rt::Buttons::CancelTryContinue, {"Cancel", "Continue", "Try Again"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The library language is set before start(), so the box built in that run takes its
        // button captions from it.
        win::Settings().uiLanguage = c.language;
        ASSERT_TRUE(start());
        EXPECT_EQ(CaptionsOfNextBox(c.buttons), c.captions);
        app.reset();
    }
}

}  // namespace

namespace {

// The driver step may report long after the finish page shows: the page looks
// for its outcome every 250 ms for one minute, in virtual time here. A report
// within the minute shows the note; a later one is left to the finish link.
TEST_F(PagesTest, FinishPageWaitsOneMinuteForTheDriverStep) {
    const struct {
        int reportAfterMs;
        bool noteShown;
    } cases[] = {{200, true}, {59'600, true}, {60'300, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reportAfterMs);
        ASSERT_TRUE(start());
        // The virtual clock is installed for this scope, so runFor advances time by the given
        // milliseconds without waiting.
        rt::VirtualScheduler clock;
        rt::ScopedScheduler virtualTime(clock);
        app->controller()->ShowPage(3);
        auto* note = page(3)->findChild<CBrowserMenuItem*>("1023");
        ASSERT_NE(note, nullptr);
        clock.runFor(c.reportAfterMs);
        // The result file appears only after reportAfterMs; with a poll every 250 ms for 60000 ms,
        // 59600 is still followed by a poll at 59750, while 60300 comes after the last one.
        std::ofstream(root / "cdm20600.result") << "group=dialout\nadded=1\nuser=alice\n";
        // 300 ms covers at least one 250 ms poll after the file appears, when a poll is still due.
        clock.runFor(300);
        EXPECT_EQ(note->isVisible(), c.noteShown);
        if (c.noteShown) {
            // The note is resource 219 filled with the user and the group read from the file.
            EXPECT_EQ(note->text(), res(219).arg("alice", "dialout"));
        }
        // Nothing is left polling once the page has its answer or gave up.
        clock.runFor(120'000);
        EXPECT_TRUE(clock.idle());
        app.reset();
        // The file is removed so the next case starts without a result.
        fs::remove(root / "cdm20600.result");
    }
}

}  // namespace
