#pragma once

#include <string>
#include <vector>

namespace demo {

struct DemoIcon
{
    std::string name;  // the host's icon file name, e.g. "FORUM.ICO"
    std::string bytes; // a Windows icon file, 32 x 32
};

// The demo host's icons, drawn afresh: forum, chat, files, games, mail, help,
// settings, news, account, home, download, weather.
std::vector<DemoIcon> DrawDemoIcons();

} // namespace demo
