/*
 * Turns fixed-width record fields into strings and back. Both readers end the text at the first
 * NUL and then share TrimRight, while PadField relies on WriteField for cutting and filling.
 */
#include "records/FieldText.h"

#include <algorithm>

std::string_view TrimRight(std::string_view text)
{
    // Text of blanks only has no such position and gives an empty view.
    const auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string FieldText(std::span<char> field)
{
    const auto nul = std::find(field.begin(), field.end(), '\0');
    // With no NUL in the field, nul is its end and nothing changes.
    std::fill(nul, field.end(), ' ');
    return std::string(TrimRight(std::string_view(field.data(), field.size())));
}

std::string FieldTextOf(std::span<const char> field)
{
    const auto nul = std::find(field.begin(), field.end(), '\0');
    return std::string(TrimRight(std::string_view(field.data(), static_cast<std::size_t>(nul - field.begin()))));
}

void WriteField(std::span<char> field, std::string_view text)
{
    const auto n = std::min(field.size(), text.size());
    std::copy_n(text.begin(), n, field.begin());
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), ' ');
}

std::string PadField(std::string_view text, std::size_t width)
{
    std::string out(width, ' ');
    WriteField(out, text);
    return out;
}

bool isPrintableLatin1(std::string_view text)
{
    for (const char ch : text) {
        // Unsigned, so that 0xe9 compares as 233 and not as a negative number.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            return false;
    }
    return true;
}
