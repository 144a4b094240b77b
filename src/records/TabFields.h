#pragma once

#include <string>
#include <string_view>
#include <vector>

// The fields of one of the host's list entries, split at TAB; an entry
// without a TAB is one field.
std::vector<std::string> splitTabs(std::string_view entry);
