#pragma once
// CSV fields shared by the window's list export and tovrin-decode --csv.
// Pure code without Qt: texts are UTF-8 std::string.

#include <string>
#include <string_view>

// One CSV field: quoted when it holds a comma, a quote, a line break or edge
// blanks, with its quotes doubled; otherwise as it stands.
std::string CsvField(std::string_view utf8);

// A text a station sent (name, call sign, vendor ID, destination): one that a
// spreadsheet would run as a formula (beginning with =, +, - or @) gets a
// leading apostrophe, so it is shown as text; then quoted as CsvField.
std::string CsvHeardField(std::string_view utf8);
