#pragma once

#include <string>

// Grows a menu database of `pages` pages in view C at path (which must not exist)
// through the agent's own commands ("sa:spawnpage"), as a host that grew page by
// page holds it: breadth-first under TOP, 20 children per menu page, page names
// of seven characters. Each spawn is a durable write, so grow on a RAM disk.
// Empty when done, else what went wrong.
// The name of page i of such a host: TOP, then P followed by six base-36 digits.
std::string GrownPageName(long i);

std::string GrowHost(const std::string& path, long pages, bool progress = false);

// A grown host of `pages` pages, kept in dir (grown there on the first call).
std::string CachedHost(const std::string& dir, long pages);
