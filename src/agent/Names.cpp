/*
 * Checks and normalizes the names that reach the agent as text: page names, page references, view
 * letters and icon file names. Input is upper-cased first and tested after, so the character
 * checks need to know capitals only. A broken rule gives an empty optional, or 0 for a view
 * letter, and never a shortened or repaired name.
 */
#include "agent/Names.h"

#include "records/FieldText.h"

namespace agent {

namespace {
bool isNameChar(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '_':
    case '$':
    case '#':
    case '@':
    case '&':
    case '!':
        return true;
    default:
        return false;
    }
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
} // namespace

std::string upperLatin1(std::string_view text)
{
    // Only ASCII letters: the host's names never hold other letters, and
    // Latin-1's own case pairs are not the host's business.
    std::string out(text);
    for (auto& c : out)
        c = upper(c);
    return out;
}

std::string printable(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        // The unsigned copy matters: where char is signed, a letter such as 0xE9 would be
        // negative, pass as below 0x20 and be lost. TAB is replaced too, and the length stays the
        // same.
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            ch = '?';
    }
    return out;
}

std::optional<std::string> normalizePageName(std::string_view name)
{
    if (name.empty() || name.size() > MaxPageName)
        return std::nullopt;
    std::string out = upperLatin1(name);
    for (const char c : out) {
        if (!isNameChar(c))
            return std::nullopt;
    }
    return out;
}

char viewLetter(char c)
{
    const char view = upper(c);
    return view == 'A' || view == 'C' ? view : 0;
}

bool holdsTextAfterNul(std::string_view text)
{
    // "AB", NUL, blank gives false; "AB", NUL, "C" gives true. The fill set needs its explicit
    // length 2, as its first character is itself a NUL.
    const auto nul = text.find('\0');
    return nul != std::string_view::npos &&
           text.find_first_not_of(std::string_view("\0 ", 2), nul) != std::string_view::npos;
}

std::optional<PageRef> parsePageRef(std::string_view argument)
{
    const char view = argument.empty() ? 0 : viewLetter(argument.front());
    if (!view)
        return std::nullopt;
    const auto field = argument.substr(1);
    // The name field travels blank filled to its 16 characters.
    if (field.size() > 16)
        return std::nullopt;
    // "cTOP" followed by 13 blanks gives view C and name TOP. Sixteen characters without a blank
    // pass the size test above but fail here, since a name has at most 15.
    auto name = normalizePageName(TrimRight(field));
    if (!name)
        return std::nullopt;
    return PageRef{view, std::move(*name)};
}

std::optional<std::string> normalizeIconName(std::string_view name)
{
    const std::string upperName = upperLatin1(name);
    constexpr std::string_view ext = ".ICO";
    // The size test also turns away a bare ".ICO", which would leave an empty base.
    if (upperName.size() <= ext.size() || !upperName.ends_with(ext))
        return std::nullopt;
    const std::string_view base = std::string_view(upperName).substr(0, upperName.size() - ext.size());
    if (base.size() > 8)
        return std::nullopt;
    for (const char c : base) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return std::nullopt;
    }
    return upperName;
}

} // namespace agent
