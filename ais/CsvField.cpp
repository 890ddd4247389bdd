/*
 * Turns UTF-8 text into one CSV field, quoting only when a comma, quote, line break or edge blank
 * needs it; CsvHeardField first puts an apostrophe before text starting with =, +, - or @ and then
 * hands it to CsvField.
 */
#include "CsvField.h"

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

}  // namespace

std::string CsvField(std::string_view utf8) {
    const bool quote = utf8.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!utf8.empty() && (Blank(utf8.front()) || Blank(utf8.back())));
    if (!quote) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size() + 4);
    out.push_back('"');
    for (const char c : utf8) {
        // Each inner quote is written twice, so say "hi" becomes "say ""hi""" once the outer pair
        // is added.
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string CsvHeardField(std::string_view utf8) {
    if (utf8.empty() || std::string_view("=+-@").find(utf8.front()) == std::string_view::npos)
        return CsvField(utf8);
    std::string guarded = "'";
    guarded += utf8;
    return CsvField(guarded);
}
