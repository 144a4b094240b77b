/*
 * Cuts an entry at each TAB and keeps empty fields: "a\t\tb" gives three, and an empty entry gives
 * one.
 */
#include "records/TabFields.h"

std::vector<std::string> splitTabs(std::string_view entry)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const auto tab = entry.find('\t', at);
        out.emplace_back(entry.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos)
            return out;
        at = tab + 1;
    }
}
