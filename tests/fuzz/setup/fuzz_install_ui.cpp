// Fuzz target: Setup's installer-message handler and its field parsers with
// arbitrary message kinds, flags, box answers and texts, several messages per
// input so that progress and common-data state carries from one to the next.
// Input: one byte of options, then records of kind, flags, answer and a text
// up to a 0 byte; in a text, byte 1 and four more bytes make any wchar_t.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

bool IsBoxKind(unsigned kind) {
    return kind == kMsgFatalExit || kind == kMsgError || kind == kMsgWarning || kind == kMsgUser ||
           kind == kMsgOutOfDiskSpace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t options = data[0];

    rt::ScriptedDialogs dialogs;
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
        dialogs.answers.assign(1, static_cast<rt::Answer>(data[i + 2] % 9));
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

        const std::size_t boxesBefore = dialogs.shown.size();
        const int beepsBefore = beeps;
        const int r = InstallUIHandler(nullptr, kind | flags, text.c_str());
        const std::size_t boxes = dialogs.shown.size() - boxesBefore;
        if (IsBoxKind(kind)) {
            Check(boxes == 1);
            Check(r >= 1 && r <= 7);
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
