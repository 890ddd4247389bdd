/*
 * Turns the Windows Installer's messages into Setup's own message boxes and progress-page updates.
 * InstallUIHandler splits each message type into a kind (top byte) and flags. Box-like kinds go to
 * Box, and progress and common-data texts pass through the field parsers into Progress and
 * CommonData. Action texts are shortened by ActionStartText and ActionDataText for the one-line
 * action label. Every step shares the single InstallUIState from InstallUI(), so whatever view and
 * beep are set there at that moment receive the updates, a null view simply skips them, and
 * CancelRequested is read on each progress message.
 */
#include "InstallUIHandler.h"

#include <algorithm>
#include <climits>

#include "Dialogs.h"
#include "ResourceLibrary.h"

namespace setup {

namespace {

// Standard Windows dialog result codes, returned to the installer as the answer of a box or of a
// progress message.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
constexpr int kIdTryAgain = 10;
constexpr int kIdContinue = 11;
// Longest action-line text in characters; ActionStartText and ActionDataText cut there and then
// add an ellipsis.
constexpr qsizetype kActionCut = 45;

// Signed decimal up to the next blank or the end, read like atoi; the
// position ends on that blank (or the end).
int ReadInt(std::wstring_view t, std::size_t& p) {
    // Digits are read through q while p is later moved only to the next blank, so "12x 5" yields
    // 12 with p on the blank, and a text without digits yields 0.
    std::size_t q = p;
    bool negative = false;
    if (q < t.size() && (t[q] == L'-' || t[q] == L'+')) negative = t[q++] == L'-';
    long long value = 0;
    while (q < t.size() && t[q] >= L'0' && t[q] <= L'9') {
        // Capping at 2^32 on every digit stops overflow on long digit runs; the clamp below then
        // gives INT_MAX for "99999999999" and INT_MIN for "-99999999999".
        value = std::min<long long>(value * 10 + (t[q] - L'0'), 1LL << 32);
        ++q;
    }
    while (p < t.size() && t[p] != L' ') ++p;
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Field 1: a single digit followed by a blank or the end.
bool ReadDigit(std::wstring_view t, std::size_t& p, int& out) {
    // Only a lone digit passes: "2 " or a final "2" gives 2, while "25" fails and the caller
    // rejects the whole message.
    if (p >= t.size() || t[p] < L'0' || t[p] > L'9') return false;
    if (p + 1 < t.size() && t[p + 1] != L' ') return false;
    out = t[p] - L'0';
    ++p;
    return true;
}

// Values 0x10 to 0x40 in the icon nibble pick the icon; any other value there, 0 included, shows
// none.
rt::Icon IconOf(unsigned flags) {
    switch (flags & 0xF0) {
    case 0x10: return rt::Icon::Error;
    case 0x20: return rt::Icon::Question;
    case 0x30: return rt::Icon::Warning;
    case 0x40: return rt::Icon::Information;
    default: return rt::Icon::None;
    }
}

// The installer's button set (the low four bits of its flags) is shown as
// such, and the box answers with the code of exactly the button pressed. The
// installer's boxes belong to no window, as its own would.
int Box(const QString& caption, const wchar_t* text, unsigned flags) {
    // Button set 0, and any set from 7 up, falls back to a plain OK box.
    const QString body = QString::fromWCharArray(text);
    rt::Buttons b = rt::Buttons::Ok;
    switch (flags & 0x0F) {
    case 1: b = rt::Buttons::OkCancel; break;
    case 2: b = rt::Buttons::AbortRetryIgnore; break;
    case 3: b = rt::Buttons::YesNoCancel; break;
    case 4: b = rt::Buttons::YesNo; break;
    case 5: b = rt::Buttons::RetryCancel; break;
    case 6: b = rt::Buttons::CancelTryContinue; break;
    default: break;
    }
    switch (rt::CurrentDialogs().messageBox(body, caption, IconOf(flags), b, rt::Owner::None)) {
    case rt::Answer::Ok: return kIdOk;
    case rt::Answer::Cancel: return kIdCancel;
    case rt::Answer::Yes: return kIdYes;
    case rt::Answer::No: return kIdNo;
    case rt::Answer::Abort: return kIdAbort;
    case rt::Answer::Retry: return kIdRetry;
    case rt::Answer::Ignore: return kIdIgnore;
    case rt::Answer::TryAgain: return kIdTryAgain;
    case rt::Answer::Continue: return kIdContinue;
    }
    // Reached only for an answer outside the listed ones, which counts as Cancel.
    return kIdCancel;
}

// A missing id gives an empty string, so ActionDataText then ends up showing just "...".
QString Res(int id) { return ResourceLibrary::Current().string(id); }

// Only the first "%s" is replaced; a format without one comes back unchanged and arg is dropped.
QString FormatOne(const QString& format, const QString& arg) {
    const qsizetype at = format.indexOf(QLatin1String("%s"));
    if (at < 0) return format;
    QString out = format;
    out.replace(at, 2, arg);
    return out;
}

QString CutAtComma(const QString& s) {
    const qsizetype c = s.indexOf(',');
    return c < 0 ? s : s.left(c);
}

// Type 0 resets the count: the total is f2, the direction is forward when f3 is 0, and the
// position starts at 0 or at the total. Type 2 moves the position by f2 and shows it as a
// percentage. Other types change nothing.
void Progress(const MessageFields& f) {
    InstallUIState& st = InstallUI();
    if (f.f1 == 0) {
        st.ProgressTotal = f.f2;
        st.ProgressForward = f.f3 == 0;
        st.ProgressPosition = st.ProgressForward ? 0 : st.ProgressTotal;
        // Only the low 16 bits of the total reach the bar, so 70000 becomes 4464; each increment
        // sets the range to 100 anyway.
        if (st.view) st.view->setProgressRange(f.f2 & 0xFFFF);
    } else if (f.f1 == 2) {
        // Increments before any reset, when the total is 0, are dropped; this also keeps the
        // division below from dividing by zero.
        if (st.ProgressTotal == 0) return;
        if (st.view) st.view->setProgressRange(100);
        // Example: total 200, position 50, forward, increment 30 gives position 80, a ratio of 40,
        // and the bar and label show 40%.
        const long long moved = static_cast<long long>(st.ProgressPosition) +
                                (st.ProgressForward ? f.f2 : -static_cast<long long>(f.f2));
        st.ProgressPosition = static_cast<int>(std::clamp<long long>(moved, INT_MIN, INT_MAX));
        const double ratio =
            static_cast<double>(st.ProgressPosition) / static_cast<double>(st.ProgressTotal) * 100.0;
        // The clamp keeps the percent within 0..100 when increments overshoot the total or go
        // below zero while moving backward.
        const int percent = static_cast<int>(std::clamp(ratio, 0.0, 100.0));
        if (st.view) {
            st.view->setProgressPosition(percent);
            st.view->setPercentText(QStringLiteral("%1%").arg(percent));
        }
    }
}

// Type 0 records the installer's message language, type 2 shows or hides the bar and Cancel link
// together, and other types change nothing here.
void CommonData(const MessageFields& f) {
    InstallUIState& st = InstallUI();
    if (f.f1 == 0) {
        st.MessageLanguage = static_cast<std::uint16_t>(f.f2);
    } else if (f.f1 == 2) {
        if (st.view) st.view->setProgressAndCancelVisible(f.f2 != 0);
    }
}

}  // namespace

// One state per process, created on first use; the handler and Setup's pages read and write the
// same object.
InstallUIState& InstallUI() {
    static InstallUIState state;
    return state;
}

// Reads "N: value" fields separated by single blanks, where N is a single character 1 to 4; any
// other name, or a header running past the end, rejects the text. Parsing stops once the message
// type has what it needs: after field 2 for types 2 and 3, after field 3 for type 1, and at field
// 4 otherwise. For example, "1: 2 2: 25 3: 0" sets f1=2 and f2=25 and returns true without reading
// field 3. Fields not read keep their defaults.
bool ParseProgressFields(std::wstring_view t, MessageFields& out) {
    if (t.empty()) return false;
    std::size_t p = 0;
    while (p < t.size()) {
        const wchar_t field = t[p];
        // A bare "1:" now has p past the end and is rejected below; "1: " with nothing after it
        // fails in ReadDigit.
        p += 3;  // the number, ':' and ' '
        if (p > t.size()) return false;
        switch (field) {
        case L'1':
            if (!ReadDigit(t, p, out.f1)) return false;
            break;
        case L'2':
            out.f2 = ReadInt(t, p);
            if (out.f1 == 2 || out.f1 == 3) return true;
            break;
        case L'3':
            out.f3 = ReadInt(t, p);
            if (out.f1 == 1) return true;
            break;
        case L'4':
            out.f4 = ReadInt(t, p);
            return true;
        default:
            return false;
        }
        // After the last value p passes the end, so the loop finishes with success.
        ++p;  // the blank
    }
    return true;
}

// Same field syntax as ParseProgressFields, but with fields 1 and 2 only. Type 1 is refused, so
// such a message is ignored, and parsing returns as soon as field 2 is read.
bool ParseCommonDataFields(std::wstring_view t, MessageFields& out) {
    if (t.empty()) return false;
    std::size_t p = 0;
    while (p < t.size()) {
        const wchar_t field = t[p];
        p += 3;
        if (p > t.size()) return false;
        switch (field) {
        case L'1':
            if (!ReadDigit(t, p, out.f1) || out.f1 == 1) return false;  // 1: the caption
            break;
        case L'2':
            out.f2 = ReadInt(t, p);
            return true;
        default:
            return false;
        }
        ++p;
    }
    return true;
}

// The text after the first ". " becomes the action line, so "Step: Copy. Copying new files" gives
// "Copying new files...". Without ". ", changed is false and the caller leaves the line alone; an
// empty tail sets changed and clears the line.
QString ActionStartText(const QString& text, bool* changed) {
    const qsizetype dot = text.indexOf(QLatin1String(". "));
    *changed = dot >= 0;
    if (dot < 0) return {};
    QString s = text.mid(dot + 2);
    if (!s.isEmpty()) {
        // The cut comes first, then an ellipsis is appended unless "..." already appears anywhere
        // in the text.
        if (s.size() > kActionCut) s.truncate(kActionCut);
        if (!s.contains(QLatin1String("..."))) s += QLatin1String("...");
    }
    return s;
}

// The first keyword found picks the text, in this order: File:, Feature, Key:, Shortcut:, then
// long plain text. Example: "File: a.dll, Directory: X" is cut at the comma to "File: a.dll";
// mid(6) then drops "File: " and gives "a.dll", which fills the %s of string 206.
QString ActionDataText(const QString& text, bool forward) {
    QString s = text;
    if (s.contains(QLatin1String("File:"))) {
        if (s.contains(',')) {
            s = FormatOne(Res(206), CutAtComma(s).mid(6));
        } else if (s.contains('.')) {
            // A file text with no comma but with a dot uses string 204; one with neither keeps its
            // own text.
            s = Res(204);
        }
    } else if (s.contains(QLatin1String("Feature"))) {
        s = CutAtComma(s);
    } else if (s.contains(QLatin1String("Key:"))) {
        s = Res(207);
    } else if (s.contains(QLatin1String("Shortcut:"))) {
        s = Res(208);
    } else if (s.size() > kActionCut) {
        s = s.left(kActionCut) + QLatin1String("...");
    }
    // When progress runs backward, string 209 replaces whatever was chosen above.
    if (!forward) s = Res(209);
    // The final pass applies to every case, resource strings included: it limits the text to
    // kActionCut, drops everything from the first comma on, and appends an ellipsis if none is
    // present.
    if (s.size() > kActionCut) s.truncate(kActionCut);
    s = CutAtComma(s);
    if (!s.contains(QLatin1String("..."))) s += QLatin1String("...");
    return s;
}

// A null text gets 0. Box kinds answer with the pressed button's code; info, action, common-data,
// initialize and terminate messages answer 1; resolve-source and unlisted kinds answer 0.
int InstallUIHandler(void* /*context*/, unsigned int messageType, const wchar_t* message) {
    if (message == nullptr) return 0;
    InstallUIState& st = InstallUI();
    const unsigned kind = messageType & 0xFF000000u;
    const unsigned flags = messageType & 0x00FFFFFFu;
    const std::wstring_view text(message);
    switch (kind) {
    case kMsgFatalExit:
        return Box(QStringLiteral("FatalError"), message, flags);
    case kMsgError:
        // The beep callback receives only the icon bits and runs before the box appears; with no
        // callback set, there is no beep.
        if (st.beep) st.beep(flags & 0xF0);
        return Box(QStringLiteral("Error"), message, flags);
    case kMsgWarning:
        return Box(QStringLiteral("Warning"), message, flags);
    case kMsgUser:
        return Box(QStringLiteral("User"), message, flags);
    case kMsgInfo:
        return 1;
    case kMsgResolveSource:
        return 0;
    case kMsgOutOfDiskSpace:
        return Box(QStringLiteral("Error"), message, flags);
    case kMsgActionStart: {
        bool changed = false;
        const QString line = ActionStartText(QString::fromWCharArray(message), &changed);
        if (changed && st.view) st.view->setActionText(line);
        return 1;
    }
    case kMsgActionData:
        // Action data is shown only after a reset has set a total, because the direction it
        // depends on comes from that reset.
        if (st.ProgressTotal != 0 && st.view)
            st.view->setActionText(
                ActionDataText(QString::fromWCharArray(message), st.ProgressForward));
        return 1;
    case kMsgProgress: {
        MessageFields f;
        if (ParseProgressFields(text, f)) Progress(f);
        // This reply is how a cancel request reaches the installer: Cancel once CancelRequested is
        // set, otherwise OK, even when the text did not parse.
        return st.CancelRequested ? kIdCancel : kIdOk;
    }
    case kMsgCommonData: {
        MessageFields f;
        if (ParseCommonDataFields(text, f)) CommonData(f);
        return 1;
    }
    case kMsgInitialize:
    case kMsgTerminate:
        return 1;
    default:
        return 0;
    }
}

}  // namespace setup
