// The installer's error boxes as the user sees them: the real Qt box, its
// buttons read off the screen and one of them pressed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "Dialogs.h"
#include "InstallUIHandler.h"

using namespace setup;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "setup_box_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

QString Plain(QString caption) { return caption.remove('&'); }

// Waits for the next modal box and hands it to act (which must close it).
void OnNextBox(std::function<void(QMessageBox*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}

struct BoxCase {
    const char* name;
    unsigned flags;
    QStringList shown;  // captions in any order
    const char* press;
    int expected;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class InstallerBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(InstallerBoxes, ShowTheInstallersButtonsAndAnswerThePressedOne) {
    const BoxCase& c = GetParam();
    App();
    rt::QtDialogs dialogs;
    rt::ScopedDialogs scoped(dialogs);
    InstallUI() = InstallUIState{};
    QStringList seen;
    QString caption;
    bool allReadable = true;
    OnNextBox([&](QMessageBox* box) {
        caption = box->windowTitle();
        QAbstractButton* target = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            if (!b->isVisible()) continue;
            seen << Plain(b->text());
            // The caption fits its button.
            allReadable = allReadable &&
                          b->width() >= b->fontMetrics().horizontalAdvance(Plain(b->text()));
            if (Plain(b->text()) == c.press) target = b;
        }
        if (target)
            target->click();
        else
            box->done(0);
    });
    const int result = InstallUIHandler(nullptr, kMsgError | 0x10 | c.flags, L"Error 1310.");
    std::sort(seen.begin(), seen.end());
    QStringList shown = c.shown;
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(seen, shown);
    EXPECT_TRUE(allReadable);
    EXPECT_EQ(caption, "Error");
    EXPECT_EQ(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, InstallerBoxes,
    ::testing::Values(
        BoxCase{"Ok", 0, {"OK"}, "OK", 1},
        BoxCase{"OkCancel", 1, {"OK", "Cancel"}, "Cancel", 2},
        BoxCase{"AbortRetryIgnoreAbort", 2, {"Abort", "Retry", "Ignore"}, "Abort", 3},
        BoxCase{"AbortRetryIgnoreRetry", 2, {"Abort", "Retry", "Ignore"}, "Retry", 4},
        BoxCase{"AbortRetryIgnoreIgnore", 2, {"Abort", "Retry", "Ignore"}, "Ignore", 5},
        BoxCase{"YesNoCancel", 3, {"Yes", "No", "Cancel"}, "No", 7},
        BoxCase{"YesNo", 4, {"Yes", "No"}, "Yes", 6},
        BoxCase{"RetryCancelRetry", 5, {"Retry", "Cancel"}, "Retry", 4},
        BoxCase{"RetryCancelCancel", 5, {"Retry", "Cancel"}, "Cancel", 2},
        BoxCase{"CancelTryContinueTry", 6, {"Cancel", "Try Again", "Continue"}, "Try Again", 10},
        BoxCase{"CancelTryContinueContinue", 6, {"Cancel", "Try Again", "Continue"}, "Continue",
                11},
        BoxCase{"CancelTryContinueCancel", 6, {"Cancel", "Try Again", "Continue"}, "Cancel", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Escape on an Abort/Retry/Ignore box aborts: a closed box never lets a failed
// step pass as ignored.
TEST(InstallerBoxes, EscapeAbortsAndNeverIgnores) {
    App();
    rt::QtDialogs dialogs;
    rt::ScopedDialogs scoped(dialogs);
    InstallUI() = InstallUIState{};
    OnNextBox([](QMessageBox* box) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
    });
    EXPECT_EQ(InstallUIHandler(nullptr, kMsgError | 0x12, L"Error 1310."), 3);
}

// The installer's boxes belong to no window, even while the progress page is
// the active one; Setup's own questions still belong to the page.
TEST(InstallerBoxes, HaveNoOwnerOverTheActivePage) {
    App();
    QWidget page;
    page.show();
    // Activation goes through the platform's event queue; a closed box hands it back late.
    auto activate = [&] {
        page.activateWindow();
        for (int i = 0; i < 200 && QApplication::activeWindow() != &page; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return QApplication::activeWindow() == &page;
    };
    rt::QtDialogs dialogs;
    rt::ScopedDialogs scoped(dialogs);
    InstallUI() = InstallUIState{};
    std::vector<QWidget*> owners;
    std::vector<bool> onTop;
    auto record = [&](QMessageBox* box) {
        owners.push_back(box->parentWidget());
        onTop.push_back(bool(box->windowFlags() & Qt::WindowStaysOnTopHint));
        box->done(0);
    };
    for (unsigned kind : {kMsgError, kMsgFatalExit, kMsgWarning}) {
        ASSERT_TRUE(activate());
        OnNextBox(record);
        InstallUIHandler(nullptr, kind | 0x10, L"Error 1310.");
    }
    ASSERT_TRUE(activate());
    OnNextBox(record);
    rt::CurrentDialogs().messageBox("Cancel?", "Korvex Tovrin Software Setup", rt::Icon::Question,
                                    rt::Buttons::YesNo);
    ASSERT_EQ(owners.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(owners[i], nullptr) << i;
        EXPECT_TRUE(onTop[i]) << i;
    }
    EXPECT_EQ(owners[3], &page);
}

}  // namespace
