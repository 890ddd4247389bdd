/*
 * Splits a sentence into non-empty fields. NextField scans one field from a position the caller
 * keeps between calls. The three SplitFields overloads call it in a loop until it returns false,
 * collecting copies, views into the text, or a capped array plus the full count. Quote characters
 * only stop separators from splitting; a line break always ends a field.
 */
#include "SplitFields.h"

namespace {

bool IsSeparator(char c, std::string_view separators) {
    return separators.find(c) != std::string_view::npos;
}

}  // namespace

bool NextField(std::string_view text, std::string_view separators, std::size_t& pos,
               std::string_view& field) {
    const std::size_t n = text.size();
    while (pos < n) {
        // Blanks, CR and LF at the start of a field are not part of it.
        while (pos < n && (text[pos] == ' ' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
        const std::size_t start = pos;
        char quote = 0;
        while (pos < n) {
            const char c = text[pos];
            if (c == '\r' || c == '\n') break;
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (IsSeparator(c, separators)) {
                break;
            }
            ++pos;
        }
        const std::size_t end = pos;
        // The terminator is passed before the empty check, so "a,,b" yields "a" and then "b": the
        // second comma makes an empty field that the loop skips.
        if (pos < n) ++pos;  // past the separator, CR or LF that ended the field
        if (end > start) {
            field = text.substr(start, end - start);
            return true;
        }
        // An empty field is dropped; go on with the next one.
    }
    return false;
}

int SplitFields(std::string_view text, std::string_view separators,
                std::vector<std::string>& fields) {
    fields.clear();
    std::size_t pos = 0;
    std::string_view field;
    while (NextField(text, separators, pos, field)) fields.emplace_back(field);
    return static_cast<int>(fields.size());
}

int SplitFields(std::string_view text, std::string_view separators,
                std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t pos = 0;
    std::string_view field;
    while (NextField(text, separators, pos, field)) fields.push_back(field);
    return static_cast<int>(fields.size());
}

int SplitFields(std::string_view text, std::string_view separators, std::string_view* out,
                int capacity) {
    int count = 0;
    std::size_t pos = 0;
    std::string_view field;
    while (NextField(text, separators, pos, field)) {
        // Fields beyond capacity are still counted, so a return above capacity tells the caller
        // that some fields were not stored.
        if (count < capacity) out[count] = field;
        ++count;
    }
    return count;
}
