// Fuzz target: SplitFields. The first byte picks the separators, the rest is
// the text. The three forms must agree and every field must obey the rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "SplitFields.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kSeparators[] = {",", ",*", "*", "", ";,*'"};
    const std::string_view separators = kSeparators[data[0] % 5];
    // The text in a heap block of exactly its size (no spare capacity, no
    // NUL), so that ASan sees any read past it.
    const std::vector<char> buffer(reinterpret_cast<const char*>(data) + 1,
                                   reinterpret_cast<const char*>(data) + size);
    const std::string_view text(buffer.data(), buffer.size());

    std::vector<std::string> fields;
    const int n = SplitFields(text, separators, fields);
    Check(n == static_cast<int>(fields.size()));

    std::vector<std::string_view> views;
    Check(SplitFields(text, separators, views) == n);
    std::string_view firstFew[3];
    Check(SplitFields(text, separators, firstFew, 3) == n);

    const char* previousEnd = text.data();
    for (int i = 0; i < n; ++i) {
        const std::string& f = fields[static_cast<std::size_t>(i)];
        const std::string_view v = views[static_cast<std::size_t>(i)];
        Check(f == v);
        if (i < 3) Check(firstFew[i] == v);
        Check(!f.empty());
        Check(f.front() != ' ' && f.front() != '\r' && f.front() != '\n');
        Check(f.find('\r') == std::string::npos && f.find('\n') == std::string::npos);
        // Views lie inside the text, in order, without overlapping.
        Check(v.data() >= previousEnd && v.data() + v.size() <= text.data() + text.size());
        previousEnd = v.data() + v.size();
        // Outside quotes no field holds a separator.
        char quote = 0;
        for (char c : f) {
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else {
                Check(separators.find(c) == std::string_view::npos);
            }
        }
    }
    // No field is lost: with no quotes in the text, every byte that is neither
    // a separator, CR, LF nor a blank at a field start belongs to a field.
    if (text.find_first_of("'\"") == std::string_view::npos) {
        std::size_t kept = 0;
        for (const auto& f : fields) kept += f.size();
        std::size_t expected = 0;
        bool atStart = true;
        for (char c : text) {
            const bool ends =
                c == '\r' || c == '\n' || separators.find(c) != std::string_view::npos;
            if (ends) {
                atStart = true;
            } else if (atStart && c == ' ') {
            } else {
                atStart = false;
                ++expected;
            }
        }
        Check(kept == expected);
    }
    return 0;
}
