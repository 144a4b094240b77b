#pragma once

#include "host/HostLibrary.h"

#include <string>

// What the logged-in account may change, as the host tells ("sa:scope"). A host
// that does not know the command lets every session change the whole tree.
struct HostScope
{
    bool wholeTree = true;
    std::string branches; // "C:FORUMS A:FORUMS" when scoped
};
HostScope AskHostScope(HostLibrary& host);

// Empty when the account may change the page (view letter and blank-filled name);
// otherwise the host's reason, e.g. "Outside your branch C:FORUMS".
std::string OutsideReason(HostLibrary& host, char view, const std::string& name);
