#include "editors/IconCache.h"

#include "host/Exchange.h"
#include "host/LocalFiles.h"
#include "records/OleDate.h"
#include "records/Records.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace iconcache {

std::string path(const std::string& systemName, const std::string& file)
{
    return "../" + systemName + "/ICONS/" + file;
}

std::optional<std::int64_t> localSeconds(const std::string& path)
{
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(hostfiles::localPath(path), ec);
    if (ec)
        return std::nullopt;
    const auto utc = std::chrono::file_clock::to_sys(stamp);
    return std::chrono::floor<std::chrono::seconds>(utc).time_since_epoch().count();
}

HostTime hostTime(HostLibrary& host, const std::string& file)
{
    HostTime t;
    IconTimeRecord stamp;
    t.stamped = RequestRecord(host, "sa:icontime " + file, stamp);
    if (t.stamped)
        t.seconds = UnixSecondsFromOleDate(stamp.date);
    return t;
}

} // namespace iconcache
