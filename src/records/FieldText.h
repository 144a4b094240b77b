#pragma once

#include <span>
#include <string>
#include <string_view>

// Fixed-width text fields of the host records: bytes in the host's 8-bit
// character set, left-aligned and blank-filled.

// Replaces the first NUL and everything after it by blanks, in the field itself,
// and returns the field's text without trailing blanks.
std::string FieldText(std::span<char> field);

// The same text, read from a field that must not change.
std::string FieldTextOf(std::span<const char> field);

// Writes text left-aligned into the field, cut at its width and filled with blanks.
void WriteField(std::span<char> field, std::string_view text);

// The text cut or blank-filled to exactly width characters.
std::string PadField(std::string_view text, std::size_t width);

// The text without trailing blanks.
std::string_view TrimRight(std::string_view text);

// True when every byte is a printable Latin-1 character (no C0/C1 controls, no DEL).
bool isPrintableLatin1(std::string_view text);
