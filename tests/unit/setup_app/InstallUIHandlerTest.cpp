/*
 * Drives InstallUIHandler directly, one message at a time, and checks what it returns, which box
 * it asks for and what it writes to the global InstallUI() state and to the progress view.
 * HandlerFixture loads the strings that action lines use and resets InstallUI(). It points that
 * state at a FakeView and a beep recorder and routes every box to ScriptedDialogs, whose shown
 * list records each request and whose answers list supplies the reply. A fixture must exist before
 * the first send, since the view and beep hooks live in that global state; its destructor resets
 * the state and unloads the strings again. The tables cover the message kinds, the field parsers,
 * progress counted both ways, common data and the shortening of action lines.
 */
#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <vector>

#include "Dialogs.h"
#include "InstallUIHandler.h"
#include "ResourceLibrary.h"

using namespace setup;

namespace {

// Keeps only the last value each setter received; -1 and empty optionals mean the setter was never
// called, which the tests tell apart from a call with 0 or false.
struct FakeView : InstallProgressView {
    int range = -1;
    int position = -1;
    std::optional<QString> percent;
    std::optional<QString> action;
    std::optional<bool> visible;
    void setProgressRange(int m) override { range = m; }
    void setProgressPosition(int p) override { position = p; }
    void setPercentText(const QString& t) override { percent = t; }
    void setActionText(const QString& t) override { action = t; }
    void setProgressAndCancelVisible(bool v) override { visible = v; }
};

class HandlerFixture {
public:
    // scoped_ is declared after dialogs, so dialogs is already constructed when scoped_ binds to
    // it here, and scoped_ is destroyed first.
    HandlerFixture() : scoped_(dialogs) {
        // Only the ids that action lines use: 204 for a file line without a name, 206 with the
        // file name put in at %s, 207 and 208 for registry and shortcut data, and 209 while
        // rolling back.
        ResourceLibrary::Current().setStrings({
            {204, "Copying files"},
            {206, "Copying %s"},
            {207, "Writing registry values"},
            {208, "Creating shortcuts"},
            {209, "Rolling back, please wait"},
        });
        // Reset before the view and beep are hooked, so nothing from an earlier test's state
        // survives; the test body may then change single fields such as CancelRequested.
        InstallUI() = InstallUIState{};
        InstallUI().view = &view;
        InstallUI().beep = [this](unsigned b) { beeps.push_back(b); };
    }
    // Resetting drops the pointer to this fixture's view and the beep lambda that captures this,
    // which would dangle once the fixture is gone.
    ~HandlerFixture() {
        InstallUI() = InstallUIState{};
        ResourceLibrary::Current().unload();
    }
    // The first argument is the context pointer, which these tests leave null.
    int send(unsigned type, const wchar_t* text) { return InstallUIHandler(nullptr, type, text); }

    FakeView view;
    rt::ScriptedDialogs dialogs;
    std::vector<unsigned> beeps;

private:
    rt::ScopedDialogs scoped_;
};

// One message to a fresh handler: what it returns and which box it shows.
struct MessageCase {
    const char* name;
    unsigned type;
    const wchar_t* text;
    // Copied into InstallUI().CancelRequested before the message is sent.
    bool cancelRequested;
    // The reply queued for the box; nullopt queues none, so any box is left unanswered.
    std::optional<rt::Answer> answer;
    int expectedReturn;
    const char* expectedCaption;  // nullptr: no box
    rt::Icon expectedIcon;
    // Icon and buttons are checked only when a caption is expected.
    rt::Buttons expectedButtons;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class HandlerMessages : public ::testing::TestWithParam<MessageCase> {};

// Each case runs on a fresh fixture, so the shown list holds only this message's request.
TEST_P(HandlerMessages, ReturnsAndBoxes) {
    const MessageCase& c = GetParam();
    HandlerFixture f;
    InstallUI().CancelRequested = c.cancelRequested;
    // At most one reply is queued, since no case shows more than one box.
    if (c.answer) f.dialogs.answers.push_back(*c.answer);
    EXPECT_EQ(f.send(c.type, c.text), c.expectedReturn);
    // A kind that shows no box must not ask for one at all.
    if (c.expectedCaption == nullptr) {
        EXPECT_TRUE(f.dialogs.shown.empty());
    } else {
        ASSERT_EQ(f.dialogs.shown.size(), 1u);
        EXPECT_EQ(f.dialogs.shown[0].caption, QString(c.expectedCaption));
        // The text reaches the box unchanged, only converted from wide characters.
        EXPECT_EQ(f.dialogs.shown[0].text, QString::fromWCharArray(c.text));
        EXPECT_EQ(f.dialogs.shown[0].icon, c.expectedIcon);
        EXPECT_EQ(f.dialogs.shown[0].buttons, c.expectedButtons);
    }
}

using rt::Answer;
using rt::Buttons;
using rt::Icon;
// The type is a kind OR-ed with box flags. As the rows pair them, the low digit picks the buttons
// (0 Ok, 1 OkCancel, 2 AbortRetryIgnore, 3 YesNoCancel, 4 YesNo, 5 RetryCancel, 6
// CancelTryContinue) and the next digit the icon (1 Error, 2 Question, 3 Warning, 4 Information).
// The caption follows the kind, and out-of-disk-space uses Error. Kinds without a box return 1 or
// 0 as listed, and a progress message returns 2 once CancelRequested is set, even when its text
// does not parse.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HandlerMessages,
    ::testing::Values(
        MessageCase{"FatalExit", kMsgFatalExit | 0x10, L"Installation ended prematurely", false,
                    Answer::Ok, 1, "FatalError", Icon::Error, Buttons::Ok},
        MessageCase{"ErrorRetryCancelRetry", kMsgError | 0x15, L"Error 1327. Invalid Drive: Q:\\",
                    false, Answer::Retry, 4, "Error", Icon::Error, Buttons::RetryCancel},
        MessageCase{"ErrorRetryCancelCancel", kMsgError | 0x15, L"Error 1327. Invalid Drive: Q:\\",
                    false, Answer::Cancel, 2, "Error", Icon::Error, Buttons::RetryCancel},
        MessageCase{"ErrorAbortRetryIgnoreAbort", kMsgError | 0x12, L"Error 1310.", false,
                    Answer::Abort, 3, "Error", Icon::Error, Buttons::AbortRetryIgnore},
        MessageCase{"ErrorAbortRetryIgnoreRetry", kMsgError | 0x12, L"Error 1310.", false,
                    Answer::Retry, 4, "Error", Icon::Error, Buttons::AbortRetryIgnore},
        MessageCase{"ErrorAbortRetryIgnoreIgnore", kMsgError | 0x12, L"Error 1310.", false,
                    Answer::Ignore, 5, "Error", Icon::Error, Buttons::AbortRetryIgnore},
        // Unanswered (closed): Abort, never Ignore.
        MessageCase{"ErrorAbortRetryIgnoreClosed", kMsgError | 0x12, L"Error 1310.", false,
                    std::nullopt, 3, "Error", Icon::Error, Buttons::AbortRetryIgnore},
        MessageCase{"ErrorCancelTryContinueTryAgain", kMsgError | 0x16, L"Error 1306.", false,
                    Answer::TryAgain, 10, "Error", Icon::Error, Buttons::CancelTryContinue},
        MessageCase{"ErrorCancelTryContinueContinue", kMsgError | 0x16, L"Error 1306.", false,
                    Answer::Continue, 11, "Error", Icon::Error, Buttons::CancelTryContinue},
        MessageCase{"ErrorCancelTryContinueCancel", kMsgError | 0x16, L"Error 1306.", false,
                    Answer::Cancel, 2, "Error", Icon::Error, Buttons::CancelTryContinue},
        MessageCase{"UserYesNoCancel", kMsgUser | 0x23, L"Keep it?", false, Answer::Cancel, 2,
                    "User", Icon::Question, Buttons::YesNoCancel},
        MessageCase{"WarningYesNo", kMsgWarning | 0x34, L"Careful", false, Answer::No, 7,
                    "Warning", Icon::Warning, Buttons::YesNo},
        MessageCase{"UserOkCancel", kMsgUser | 0x41, L"Hello", false, Answer::Cancel, 2, "User",
                    Icon::Information, Buttons::OkCancel},
        MessageCase{"OutOfDiskSpace", kMsgOutOfDiskSpace | 0x15, L"Out of disk space", false,
                    Answer::Cancel, 2, "Error", Icon::Error, Buttons::RetryCancel},
        MessageCase{"Info", kMsgInfo, L"Product: x -- done", false, std::nullopt, 1, nullptr,
                    Icon::None, Buttons::Ok},
        MessageCase{"ResolveSource", kMsgResolveSource, L"", false, std::nullopt, 0, nullptr,
                    Icon::None, Buttons::Ok},
        MessageCase{"Initialize", kMsgInitialize, L"", false, std::nullopt, 1, nullptr,
                    Icon::None, Buttons::Ok},
        MessageCase{"Terminate", kMsgTerminate, L"", false, std::nullopt, 1, nullptr, Icon::None,
                    Buttons::Ok},
        MessageCase{"FilesInUseNotHandled", kMsgFilesInUse, L"x", false, std::nullopt, 0,
                    nullptr, Icon::None, Buttons::Ok},
        MessageCase{"UnknownKind", 0x0F000000, L"x", false, std::nullopt, 0, nullptr, Icon::None,
                    Buttons::Ok},
        MessageCase{"ProgressOk", kMsgProgress, L"1: 2 2: 25 3: 0 4: 0", false, std::nullopt, 1,
                    nullptr, Icon::None, Buttons::Ok},
        MessageCase{"ProgressCancelled", kMsgProgress, L"1: 2 2: 25 3: 0 4: 0", true,
                    std::nullopt, 2, nullptr, Icon::None, Buttons::Ok},
        MessageCase{"UnparsedProgressStillCancels", kMsgProgress, L"garbage", true, std::nullopt,
                    2, nullptr, Icon::None, Buttons::Ok},
        MessageCase{"ActionStart", kMsgActionStart, L"Action 1: A. B", false, std::nullopt, 1,
                    nullptr, Icon::None, Buttons::Ok},
        MessageCase{"CommonData", kMsgCommonData, L"1: 0 2: 1033 3: 1252", false, std::nullopt, 1,
                    nullptr, Icon::None, Buttons::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

// A null text returns 0 without a beep; a shown error box beeps once with only the icon part of
// its flags, 0x10 out of 0x12.
TEST(InstallUIHandler, NullTextReturnsZeroAndErrorBeepsWithIconBits) {
    HandlerFixture f;
    EXPECT_EQ(f.send(kMsgError | 0x10, nullptr), 0);
    EXPECT_TRUE(f.beeps.empty());
    f.send(kMsgError | 0x12, L"Error 1310.");
    EXPECT_EQ(f.beeps, std::vector<unsigned>{0x10});
}

// Field parsing: which texts parse and what they yield.
struct FieldCase {
    const wchar_t* text;
    // Whether ParseProgressFields accepts the text, and the four fields it must yield.
    bool progressParsed;
    MessageFields progress;
    // The same for ParseCommonDataFields, of which only f1 and f2 are compared.
    bool commonParsed;
    MessageFields common;
};

TEST(InstallUIHandler, FieldParserTable) {
    // As the rows show, field 1 is a single digit and decides how far parsing goes: type 0 keeps
    // all four fields, type 1 stops after field 3 and type 2 after field 2, and the fields it
    // skips stay 0. A missing field 2 still parses as progress, a trailing space is accepted, and
    // 99999999999999 is held at 2147483647.
    const FieldCase cases[] = {
        {L"1: 0 2: 1234 3: 0 4: 1", true, {0, 1234, 0, 1}, true, {0, 1234, 0, 0}},
        {L"1: 2 2: 25 3: 7 4: 9", true, {2, 25, 0, 0}, true, {2, 25, 0, 0}},  // stops at 2
        {L"1: 1 2: 5 3: 1 4: 9", true, {1, 5, 1, 0}, false, {}},             // stops at 3
        {L"1: 3 2: -40", true, {3, -40, 0, 0}, true, {3, -40, 0, 0}},
        {L"1: 0 2: 100 3: 1 4: 0 ", true, {0, 100, 1, 0}, true, {0, 100, 0, 0}},
        {L"", false, {}, false, {}},
        {L"1: x 2: 5", false, {}, false, {}},
        {L"1: 12 2: 5", false, {}, false, {}},  // field 1 must be one digit
        {L"5: 1", false, {}, false, {}},
        {L"1: 0 3: 1", true, {0, 0, 1, 0}, false, {}},
        {L"1:", false, {}, false, {}},
        {L"1: 2 2: 99999999999999", true, {2, 2147483647, 0, 0}, true, {2, 2147483647, 0, 0}},
    };
    // Each row runs through both parsers into fresh structs, and the trace names the row's text
    // when an expectation fails.
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.text).toStdString());
        MessageFields p;
        ASSERT_EQ(ParseProgressFields(c.text, p), c.progressParsed);
        // Fields are compared only for texts that parse.
        if (c.progressParsed) {
            EXPECT_EQ(p.f1, c.progress.f1);
            EXPECT_EQ(p.f2, c.progress.f2);
            EXPECT_EQ(p.f3, c.progress.f3);
            EXPECT_EQ(p.f4, c.progress.f4);
        }
        MessageFields m;
        ASSERT_EQ(ParseCommonDataFields(c.text, m), c.commonParsed);
        if (c.commonParsed) {
            EXPECT_EQ(m.f1, c.common.f1);
            EXPECT_EQ(m.f2, c.common.f2);
        }
    }
}

TEST(InstallUIHandler, ForwardProgressCountsUpAndClampsAt100) {
    HandlerFixture f;
    f.send(kMsgProgress, L"1: 0 2: 200 3: 0 4: 0");
    // A reset hands its raw total to the view as the range and sets the position to 0.
    EXPECT_EQ(f.view.range, 200);
    EXPECT_EQ(InstallUI().ProgressPosition, 0);
    f.send(kMsgProgress, L"1: 2 2: 115 3: 0 4: 0");
    // From the first report on, the view works in percent: 115 of 200 is 57.5, shown as 57.
    EXPECT_EQ(f.view.range, 100);
    EXPECT_EQ(f.view.position, 57);
    EXPECT_EQ(f.view.percent, QString("57%"));
    // The position now adds up to 615 of 200 and is held at 100 percent.
    f.send(kMsgProgress, L"1: 2 2: 500 3: 0 4: 0");
    EXPECT_EQ(f.view.position, 100);
    EXPECT_EQ(f.view.percent, QString("100%"));

    // The percentage is cut, not rounded (57.5 above is a hair below in binary).
    const struct {
        const wchar_t* reset;
        const wchar_t* report;
        int percent;
    } cut[] = {{L"1: 0 2: 200 3: 0 4: 0", L"1: 2 2: 117 3: 0 4: 0", 58},
               {L"1: 0 2: 3 3: 0 4: 0", L"1: 2 2: 2 3: 0 4: 0", 66}};
    // Each pair resets to a new total and then reports once: 117 of 200 is 58.5 and 2 of 3 is
    // 66.67, cut to 58 and 66.
    for (const auto& c : cut) {
        f.send(kMsgProgress, c.reset);
        f.send(kMsgProgress, c.report);
        EXPECT_EQ(f.view.position, c.percent) << QString::fromWCharArray(c.report).toStdString();
        EXPECT_EQ(f.view.percent, QString("%1%").arg(c.percent));
    }
}

// A reset with field 3 set to 1 counts backwards: the position starts at the total, and each
// report subtracts its ticks.
TEST(InstallUIHandler, RollbackStartsFullCountsDownAndClampsAtZero) {
    HandlerFixture f;
    f.send(kMsgProgress, L"1: 0 2: 70000 3: 1 4: 0");
    EXPECT_FALSE(InstallUI().ProgressForward);
    EXPECT_EQ(InstallUI().ProgressPosition, 70000);
    EXPECT_EQ(f.view.range, 70000 & 0xFFFF);  // the 16-bit range message
    f.send(kMsgProgress, L"1: 2 2: 7000 3: 0 4: 0");
    // 70000 - 7000 leaves 63000 ticks, 90 percent; the next report leaves 56000, 80 percent.
    EXPECT_EQ(f.view.position, 90);
    f.send(kMsgProgress, L"1: 2 2: 7000 3: 0 4: 0");
    EXPECT_EQ(f.view.percent, QString("80%"));
    // Subtracting more than is left stops at 0 instead of going negative.
    f.send(kMsgProgress, L"1: 2 2: 900000 3: 0 4: 0");
    EXPECT_EQ(f.view.position, 0);
    EXPECT_EQ(f.view.percent, QString("0%"));
}

// Before any reset, neither a report nor action data reaches the view.
TEST(InstallUIHandler, ReportsAndActionDataBeforeAnyResetChangeNothing) {
    HandlerFixture f;
    f.send(kMsgProgress, L"1: 2 2: 50 3: 0 4: 0");
    f.send(kMsgActionData, L"File: a.txt, Directory: C:\\, Size: 3");
    EXPECT_EQ(f.view.range, -1);
    EXPECT_EQ(f.view.position, -1);
    EXPECT_FALSE(f.view.percent);
    EXPECT_FALSE(f.view.action);
    // Action info and add-to-total messages change nothing either.
    f.send(kMsgProgress, L"1: 0 2: 100 3: 0 4: 0");
    f.send(kMsgProgress, L"1: 1 2: 10 3: 1");
    f.send(kMsgProgress, L"1: 3 2: 10");
    EXPECT_EQ(InstallUI().ProgressTotal, 100);
    EXPECT_EQ(InstallUI().ProgressPosition, 0);
    EXPECT_FALSE(f.view.percent);
}

// Type 0 sets the message language from field 2, type 1 is a caption the handler skips, and type 2
// shows or hides the progress bar and Cancel button according to field 2.
TEST(InstallUIHandler, CommonDataSetsLanguageAndTogglesCancel) {
    HandlerFixture f;
    f.send(kMsgCommonData, L"1: 0 2: 1031 3: 1252");
    EXPECT_EQ(InstallUI().MessageLanguage, 1031);
    f.send(kMsgCommonData, L"1: 1 2: Tovrin Config");  // caption: ignored
    // visible is still nullopt: the caption message never called the view.
    EXPECT_FALSE(f.view.visible);
    f.send(kMsgCommonData, L"1: 2 2: 0");
    // Now it holds false, which differs from the nullopt checked above.
    EXPECT_EQ(f.view.visible, false);
    f.send(kMsgCommonData, L"1: 2 2: 1");
    EXPECT_EQ(f.view.visible, true);
}

// An action start keeps the description after "Name. ", and action data becomes a line chosen by
// its prefix; each non-empty line gets "..." unless it already ends so, and a line over 45
// characters is cut to 45 before the dots. Text without a known prefix is kept up to its first
// comma, as with "Feature: Complete" and with string 209 while rolling back. An empty description
// gives an empty line, and a start message without ". " leaves the line as it was.
TEST(InstallUIHandler, ActionLines) {
    HandlerFixture f;
    const QString sixty(60, 'x');
    struct Case {
        unsigned kind;
        QString text;
        bool rollback;
        std::optional<QString> expected;  // nullopt: the line is left alone
    } cases[] = {
        {kMsgActionStart, "Action 11:02:03: CostInitialize. Computing space requirements", false,
         QString("Computing space requirements...")},
        {kMsgActionStart, "Action 11:02:03: InstallInitialize. ", false, QString("")},
        {kMsgActionStart, "Action 11:02:03: NoDescription", false, std::nullopt},
        {kMsgActionStart, "Action 1: X. " + sixty, false, QString(45, 'x') + "..."},
        {kMsgActionStart, "Action 1: X. Wait...", false, QString("Wait...")},
        {kMsgActionData, "File: readme.txt, Directory: C:\\X\\, Size: 1200", false,
         QString("Copying readme.txt...")},
        {kMsgActionData,
         "File: a_rather_long_file_name_for_the_action_line.txt, Directory: C:\\, Size: 1",
         false, QString("Copying a_rather_long_file_name_for_the_actio...")},
        {kMsgActionData, "File: readme.txt", false, QString("Copying files...")},
        {kMsgActionData, "Feature: Complete, Parent: none", false, QString("Feature: Complete...")},
        {kMsgActionData, "Key: \\SOFTWARE\\Korvex\\Tovrin, Name: InstallDir", false,
         QString("Writing registry values...")},
        {kMsgActionData, "Shortcut: Tovrin Config", false, QString("Creating shortcuts...")},
        {kMsgActionData, sixty, false, QString(45, 'x') + "..."},
        {kMsgActionData, "{1234}", false, QString("{1234}...")},
        {kMsgActionData, "File: readme.txt, Directory: C:\\X\\, Size: 1200", true,
         QString("Rolling back...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Each row starts from its own reset to a total of 10, forward or, for the rollback row,
        // backward, so that its action data does not come before any reset.
        InstallUI().ProgressTotal = 0;
        f.send(kMsgProgress, c.rollback ? L"1: 0 2: 10 3: 1 4: 0" : L"1: 0 2: 10 3: 0 4: 0");
        // Cleared so that a row which leaves the line alone reads as nullopt.
        f.view.action.reset();
        // The wide copy keeps c_str() valid for the whole call.
        const std::wstring w = c.text.toStdWString();
        // Every row's message is answered 1, whatever the line becomes.
        EXPECT_EQ(f.send(c.kind, w.c_str()), 1);
        EXPECT_EQ(f.view.action, c.expected);
    }
}

}  // namespace
