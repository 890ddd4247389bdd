#pragma once
// SplitFields: cuts a received sentence into its fields, the one splitter the
// tool shares. Used with the separators ",*" or "," by the command replies,
// the AIS sentence assembly, alarms, texts and GPS sentences.
//
// Rules, in the order they apply:
//  - Blanks, CR and LF at the start of a field are skipped.
//  - A field ends at a separator, at CR, at LF or at the end of the text.
//  - An apostrophe or a double quote opens a quoted stretch that the same
//    character closes; separators inside it do not split and the quote
//    characters stay in the field. CR and LF still end the field there, so a
//    quote never runs past the end of a line. An unclosed quote runs to the
//    end of the field.
//  - Empty fields are dropped and not counted: field numbers count only the
//    non-empty fields.
// Pure code, no Qt; the fields are 8-bit text like the sentence.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Fills `fields` (cleared first) and returns their number.
int SplitFields(std::string_view text, std::string_view separators,
                std::vector<std::string>& fields);

// The same split without copies: the views point into `text`.
int SplitFields(std::string_view text, std::string_view separators,
                std::vector<std::string_view>& fields);

// Stores at most `capacity` fields in `out` and returns the number of fields
// the text has (which may be larger). For callers that only need the first
// few fields and their count, with no allocation.
int SplitFields(std::string_view text, std::string_view separators, std::string_view* out,
                int capacity);

// The step under all of the above: finds the next non-empty field at or after
// `pos`, stores it in `field`, moves `pos` past its end and returns true; false
// when the text holds no further field.
bool NextField(std::string_view text, std::string_view separators, std::size_t& pos,
               std::string_view& field);
