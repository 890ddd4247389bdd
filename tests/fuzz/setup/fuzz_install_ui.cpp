// Fuzz target: Setup's installer-message handler and its field parsers with
// arbitrary message kinds, flags, box answers and texts, several messages per
// input so that progress and common-data state carries from one to the next.
// Input: one byte of options, then records of kind, flags, the button pressed
// (among those the box shows) and a text up to a 0 byte; in a text, byte 1
// and four more bytes make any wchar_t.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Dialogs.h"
#include "InstallUIHandler.h"
#include "ResourceLibrary.h"

using namespace setup;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct View : InstallProgressView {
    int range = 0;
    void setProgressRange(int maximum) override {
        Check(maximum >= 0 && maximum <= 0xFFFF);
        range = maximum;
    }
    void setProgressPosition(int position) override {
        Check(position >= 0 && position <= 100);
        Check(range == 100);
    }
    void setPercentText(const QString& text) override {
        Check(text.endsWith(QLatin1Char('%')) && text.size() <= 4);
    }
    void setActionText(const QString& text) override {
        Check(text.size() <= 45 + 3);
        Check(text.isEmpty() || text.contains(QLatin1String("...")));
    }
    void setProgressAndCancelVisible(bool) override {}
};

void CheckFields(bool ok, const MessageFields& f) {
    if (!ok) return;
    Check(f.f1 >= -1 && f.f1 <= 9);
}

// The Windows result code of each button.
int IdOf(rt::Answer a) {
    switch (a) {
        case rt::Answer::Ok: return 1;
        case rt::Answer::Cancel: return 2;
        case rt::Answer::Abort: return 3;
        case rt::Answer::Retry: return 4;
        case rt::Answer::Ignore: return 5;
        case rt::Answer::Yes: return 6;
        case rt::Answer::No: return 7;
        case rt::Answer::TryAgain: return 10;
        case rt::Answer::Continue: return 11;
    }
    return -1;
}

// Presses one of the buttons the shown box has, chosen by the input, and
// records the box; the user can press nothing else.
struct PressDialogs : rt::Dialogs {
    std::uint8_t pick = 0;
    int boxes = 0;
    rt::Buttons buttons = rt::Buttons::Ok;
    rt::Answer pressed = rt::Answer::Ok;

    rt::Answer messageBox(const QString&, const QString&, rt::Icon, rt::Buttons b,
                          rt::Owner owner) override {
        Check(owner == rt::Owner::None);
        const std::vector<rt::Answer> offered = rt::AnswersOf(b);
        Check(!offered.empty());
        ++boxes;
        buttons = b;
        pressed = offered[pick % offered.size()];
        return pressed;
    }
    QString openFile(QWidget*, const QString&, const QString&, const QString&) override {
        std::abort();
    }
    int execModal(QDialog*) override { std::abort(); }
};

// The button set the installer's flags ask for (low four bits; others give OK).
rt::Buttons SetOf(unsigned flags) {
    switch (flags & 0x0F) {
        case 1: return rt::Buttons::OkCancel;
        case 2: return rt::Buttons::AbortRetryIgnore;
        case 3: return rt::Buttons::YesNoCancel;
        case 4: return rt::Buttons::YesNo;
        case 5: return rt::Buttons::RetryCancel;
        case 6: return rt::Buttons::CancelTryContinue;
        default: return rt::Buttons::Ok;
    }
}

bool IsBoxKind(unsigned kind) {
    return kind == kMsgFatalExit || kind == kMsgError || kind == kMsgWarning || kind == kMsgUser ||
           kind == kMsgOutOfDiskSpace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t options = data[0];

    PressDialogs dialogs;
    rt::ScopedDialogs useDialogs(dialogs);
    if (options & 1)
        ResourceLibrary::Current().setStrings({{204, "Copying files"},
                                               {206, "Copying %s, %s"},
                                               {207, "Writing registry values"},
                                               {208, "Creating shortcuts"},
                                               {209, "Rolling back, please wait. And a long line..."}});
    else
        ResourceLibrary::Current().unload();
    View view;
    InstallUI() = InstallUIState{};
    if (options & 2) InstallUI().view = &view;
    InstallUI().CancelRequested = options & 4;
    int beeps = 0;
    InstallUI().beep = [&](unsigned) { ++beeps; };

    std::size_t i = 1;
    while (i + 3 <= size) {
        const std::uint8_t k = data[i];
        const unsigned kind = k < 0xF0 ? unsigned{k % 16u} << 24 : unsigned{k} << 24;
        const unsigned flags = data[i + 1] | (unsigned{data[i + 2] & 0xF0u} << 4);
        dialogs.pick = data[i + 2];
        i += 3;
        std::wstring text;
        while (i < size && data[i] != 0) {
            if (data[i] == 1 && i + 4 < size) {
                std::uint32_t raw;
                std::memcpy(&raw, data + i + 1, 4);
                text += static_cast<wchar_t>(raw);
                i += 5;
            } else {
                text += static_cast<wchar_t>(data[i++]);
            }
        }
        ++i;  // the 0 byte

        // The parsers on a buffer of exactly the text's size, so ASan sees any over-read.
        {
            const std::size_t n = text.size();
            std::unique_ptr<wchar_t[]> exact(new wchar_t[n ? n : 1]);
            if (n) std::memcpy(exact.get(), text.data(), n * sizeof(wchar_t));
            const std::wstring_view view(exact.get(), n);
            MessageFields p, c;
            CheckFields(ParseProgressFields(view, p), p);
            CheckFields(ParseCommonDataFields(view, c), c);
        }

        const int boxesBefore = dialogs.boxes;
        const int beepsBefore = beeps;
        const int r = InstallUIHandler(nullptr, kind | flags, text.c_str());
        const int boxes = dialogs.boxes - boxesBefore;
        if (IsBoxKind(kind)) {
            // The installer's buttons, and the code of the one pressed, which
            // the box picked among its own buttons.
            Check(boxes == 1);
            Check(dialogs.buttons == SetOf(flags));
            Check(r == IdOf(dialogs.pressed));
        } else {
            Check(boxes == 0);
        }
        if (kind == kMsgProgress) Check(r == (InstallUI().CancelRequested ? 2 : 1));
        Check(beeps == beepsBefore + (kind == kMsgError ? 1 : 0));
    }
    Check(InstallUIHandler(nullptr, kMsgInfo, nullptr) == 0);
    InstallUI() = InstallUIState{};
    return 0;
}
