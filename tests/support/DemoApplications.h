#pragma once

#include "agent/demo/DemoPages.h"

#include <QStringList>

#include <algorithm>
#include <vector>

// The demo database's modules or agents in name order, as the host lists them
// and the chooser shows them; taken from the demo so the tests follow its content.
inline QStringList SortedDemoApplications(const std::vector<const char*>& names)
{
    QStringList sorted;
    for (const char* name : names)
        sorted << QString::fromLatin1(name);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}
