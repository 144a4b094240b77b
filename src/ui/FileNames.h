#pragma once

#include <string>

class HostLibrary;

// Checks of short file names (up to 8 characters, a ".", up to 3) and of local
// paths built from them. Paths use this platform's separator "/"; a backslash
// is not a separator here, and since no file name may hold one, a path written
// with backslashes is invalid rather than read in two ways. A leading drive
// ("a:" to "z:") is accepted and dropped before the directories are checked.

// An empty name is valid. Wildcards are "*" and "?".
bool IsValidFileName(const std::string& name, bool wildcardsAllowed);

// Every directory of path must be a valid name without wildcards; the final name
// may hold wildcards when they are allowed, or be "." or "..". Trailing blanks
// are ignored; any other blank makes the path invalid. The directory and name
// parts come from the host library's pppart and fnpart.
bool IsValidPath(HostLibrary& host, std::string path, bool wildcardsAllowed);
