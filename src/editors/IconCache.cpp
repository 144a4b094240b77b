/*
 * Names the place of an icon's local copy and reads the copy's and the host's times, both in whole
 * Unix seconds so that they can be compared.
 */
#include "editors/IconCache.h"

#include "host/Exchange.h"
#include "host/LocalFiles.h"
#include "records/OleDate.h"
#include "records/Records.h"

namespace iconcache {

std::string path(const std::string& systemName, const std::string& file)
{
    return "../" + systemName + "/ICONS/" + file;
}

std::optional<std::int64_t> localSeconds(const std::string& path)
{
    // Whole seconds, not the file clock's nanoseconds, which overflow from about 2446.
    return hostfiles::modifiedSeconds(hostfiles::localPath(path));
}

HostTime hostTime(HostLibrary& host, const std::string& file)
{
    HostTime t;
    IconTimeRecord stamp;
    t.stamped = RequestRecord(host, "sa:icontime " + file, stamp);
    // The date is read only after a successful request; otherwise seconds stays empty.
    if (t.stamped)
        t.seconds = UnixSecondsFromOleDate(stamp.date);
    return t;
}

} // namespace iconcache
