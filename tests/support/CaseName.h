#pragma once

#include <cctype>
#include <string>
#include <string_view>

// A table case's label as a test name: letters and digits kept, each run of
// other characters one underscore ("setselection NUL-filled destination" gives
// "setselection_NUL_filled_destination", "orphans: a page" "orphans_a_page").
inline std::string caseName(std::string_view label)
{
    std::string name;
    for (const char c : label) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}
