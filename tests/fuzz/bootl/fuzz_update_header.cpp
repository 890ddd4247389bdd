// Fuzz target: the update-file header reader on any bytes. The header must be
// exactly the bytes consumed, end at the first run of four CR/LF bytes (or the
// end of the file) and the version must come from a whole "SWver: " line.
#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "BootLoader.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool LineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const QByteArray bytes = QByteArray::fromRawData(input.data(), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    Check(buffer.open(QIODevice::ReadOnly));

    const bootl::UpdateHeader h = bootl::ReadUpdateHeader(buffer);
    const std::string_view text(h.text);

    // Device left on the first byte after the header, which is a prefix of the input.
    Check(static_cast<std::size_t>(buffer.pos()) == text.size());
    Check(input.substr(0, text.size()) == text);

    // The first run of four CR/LF bytes ends the header, and only that run.
    int run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        run = LineEnd(text[i]) ? run + 1 : 0;
        if (run == 4) Check(i + 1 == text.size());
    }
    Check(h.complete == (run == 4));
    if (!h.complete) Check(text.size() == input.size());

    // The version is the rest of the last whole line that began with the key.
    std::optional<std::string_view> expected;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!LineEnd(text[i])) continue;
        const std::string_view line = text.substr(start, i - start);
        if (line.substr(0, bootl::kVersionKey.size()) == bootl::kVersionKey)
            expected = line.substr(bootl::kVersionKey.size());
        start = i + 1;
    }
    Check(h.swVer.has_value() == expected.has_value());
    if (h.swVer) Check(*h.swVer == *expected);
    return 0;
}
