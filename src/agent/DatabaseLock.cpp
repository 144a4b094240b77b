#include "DatabaseLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agent {

namespace {

// Who holds the lock, as its holder wrote it beside the database.
std::string holderOf(const std::string& infoPath)
{
    std::string who;
    const int fd = ::open(infoPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[512];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        if (n > 0)
            who.assign(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    }
    while (!who.empty() && (who.back() == '\n' || who.back() == '\0'))
        who.pop_back();
    return who.empty() ? "another program" : who;
}

} // namespace

std::unique_ptr<DatabaseLock> DatabaseLock::take(const std::string& databasePath, const std::string& holder,
                                                 std::string& error)
{
    const std::string path = databasePath + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A directory nobody may write to, as for a database served read-only: there is
    // no lock to take, and no program can write the database there either. (The
    // database file's own lock is restore's, against every serve of it.)
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        return std::unique_ptr<DatabaseLock>(new DatabaseLock(-1));
    if (fd < 0) {
        error = "cannot make the lock file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        error = code == EWOULDBLOCK ? "the menu database " + databasePath + " is in use by " + holderOf(path)
                                    : "cannot lock " + path + ": " + std::strerror(code);
        return nullptr;
    }
    {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const std::string who = holder + " (process " + std::to_string(::getpid()) + " on " + host + ")\n";
        // Whoever comes next reads who holds it; a failure to say so keeps the lock all the same.
        if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
            const ssize_t written = ::pwrite(fd, who.data(), who.size(), 0);
    }
    return std::unique_ptr<DatabaseLock>(new DatabaseLock(fd));
}

DatabaseLock::~DatabaseLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace agent
