/*
 * Cuts byte texts into fields by walking from separator to separator, and compares endings by
 * Latin-1 letter case. The functions keep no state and work on views of the caller's text;
 * GetField returns a copy.
 */
#include "ui/TextFields.h"

#include <algorithm>

namespace {

// Letter case of the host character set: ASCII and the Latin-1 letters.
unsigned char upperLatin1(unsigned char c)
{
    // The accented letters 0xE0 to 0xFE lie 0x20 above their capitals. 0xF7 in that range is the
    // division sign, not a letter; 0xDF and 0xFF have no capital in Latin-1 and stay.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<unsigned char>(c - 0x20);
    return c;
}

} // namespace

std::string GetField(std::string_view text, std::int16_t n, std::string_view separator)
{
    if (separator.empty())
        return n <= 0 ? std::string(text) : std::string();
    // For field 1 of "a.b.c" this drops "a.", and the cut below leaves "b". A negative n gives
    // field 0.
    while (n > 0) {
        const auto p = text.find(separator);
        if (p == std::string_view::npos)
            return {};
        text.remove_prefix(p + separator.size());
        --n;
    }
    const auto p = text.find(separator);
    if (p != std::string_view::npos)
        text = text.substr(0, p);
    return std::string(text);
}

std::int16_t CountFields(std::string_view text, std::string_view separator)
{
    // An empty separator would be found everywhere and never end the count.
    if (separator.empty())
        return 1;
    std::int16_t count = 0;
    for (;;) {
        const auto p = text.find(separator);
        if (p == std::string_view::npos)
            return static_cast<std::int16_t>(count + 1);
        text.remove_prefix(p + separator.size());
        ++count;
    }
}

bool EndsWithText(std::string_view text, std::string_view suffix)
{
    // The minimum keeps the subtraction from wrapping round when suffix is longer; the sizes then
    // differ and the result is false.
    const auto tail = text.substr(text.size() - std::min(text.size(), suffix.size()));
    return tail.size() == suffix.size() && std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
               return upperLatin1(static_cast<unsigned char>(a)) == upperLatin1(static_cast<unsigned char>(b));
           });
}
