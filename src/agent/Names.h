#pragma once

#include "records/FieldText.h"

#include <optional>
#include <string>
#include <string_view>

// The host's rules for the names it keeps. Page names are 1 to 15 characters of
// A-Z, 0-9 and - _ $ # @ & !, stored in upper case; the set holds no blank,
// comma, quote or "*", so a name never collides with the tree file's syntax, and
// no "<", so it can never read as the editor's "<EMPTY>".
namespace agent {

inline constexpr std::size_t MaxPageName = 15;

// The name upper-cased, or nothing when it breaks the rules.
std::optional<std::string> normalizePageName(std::string_view name);

// A page argument as the editor sends it: the view letter (either case), then the
// name, blank filled to its field or not.
struct PageRef
{
    char view = 0;
    std::string name;
};
std::optional<PageRef> parsePageRef(std::string_view argument);

// The view letter in upper case, or 0 when c names no view.
char viewLetter(char c);

// True when a NUL in text is followed by more than NUL or blank fill: a record's
// text field, or a C string, that ends early and then goes on.
bool holdsTextAfterNul(std::string_view text);

// An icon's short file name: 1 to 8 of A-Z 0-9 - _, then ".ICO"; upper-cased.
std::optional<std::string> normalizeIconName(std::string_view name);

using ::isPrintableLatin1;

// The text with every control byte as '?': for a TAB-separated entry that may
// end up on a terminal.
std::string printable(std::string_view text);

std::string upperLatin1(std::string_view text);

} // namespace agent
