#pragma once

#include "host/Exchange.h"

#include <string>
#include <vector>

// The names of the icon files a host holds, in the host's order, read batch by
// batch as the icon library reads them ("sa:starticon", then "sa:nexticon"
// until a batch ends in "!").
inline std::vector<std::string> HostIconNames(HostLibrary& host)
{
    std::vector<std::string> names;
    std::string batch = RequestText(host, "sa:starticon");
    for (int request = 0; !batch.empty() && request < 20; ++request) {
        std::string name;
        for (const char c : batch) {
            if (c == '\t' || c == '!') {
                if (!name.empty())
                    names.push_back(name);
                name.clear();
            } else {
                name += c;
            }
        }
        if (batch.back() == '!')
            break;
        batch = RequestText(host, "sa:nexticon");
    }
    return names;
}
