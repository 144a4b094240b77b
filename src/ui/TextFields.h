#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Splitting texts into fields and comparing their ends. Texts are host bytes
// (Latin-1); positions are those of the characters, nothing is trimmed.

// Field n (from 0) of text, fields being separated by separator; empty when the
// text has fewer fields. The separator must not be empty.
std::string GetField(std::string_view text, std::int16_t n, std::string_view separator);

// The number of fields: separators + 1, so an empty text has one field. The
// separator must not be empty (an empty one counts as one field).
std::int16_t CountFields(std::string_view text, std::string_view separator);

// True when text ends with suffix, ignoring letter case; a suffix longer than
// the text is compared with the whole text.
bool EndsWithText(std::string_view text, std::string_view suffix);
