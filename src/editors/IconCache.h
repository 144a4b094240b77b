#pragma once

#include <cstdint>
#include <optional>
#include <string>

class HostLibrary;

// The program's copies of the host's icons, kept in ../SYSNAME/ICONS and
// fetched again when the host's time of an icon is not the copy's.
namespace iconcache {

// Where the copy of the icon file (a plain short file name) is kept.
std::string path(const std::string& systemName, const std::string& file);

// The copy's modification time in whole seconds since 1970, UTC; nothing when
// it cannot be read (no such file).
std::optional<std::int64_t> localSeconds(const std::string& path);

// The icon's time as the host gives it ("sa:icontime"); stamped is false when
// the host gave none, seconds empty also when its date is no time.
struct HostTime
{
    bool stamped = false;
    std::optional<std::int64_t> seconds;
};
HostTime hostTime(HostLibrary& host, const std::string& file);

} // namespace iconcache
