#include "DatabaseCopy.h"

#include "agent/Agent.h"
#include "agent/Sqlite.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace dbcopy {

namespace {

class Connection
{
public:
    Connection(const std::string& path, int flags)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw std::runtime_error("cannot open " + path + ": " + message);
        }
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* handle() const { return m_db; }
    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(m_db));
    }

private:
    sqlite3* m_db = nullptr;
};

// Pages per step: small enough for a progress line to move, large enough that
// the steps cost nothing beside the copying.
constexpr int PagesPerStep = 1024;

} // namespace

void copy(const std::string& from, const std::string& to, const Progress& progress)
{
    const agent::sql::ReadingOpen reading = agent::sql::readingOpen(from);
    Connection source(reading.name, reading.flags);
    source.exec("PRAGMA query_only = ON");
    Connection target(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // One read transaction over every step: writers of a live database go on
    // (write-ahead log), and each step reads the same snapshot instead of
    // starting over after each of their commits.
    try {
        source.exec("BEGIN");
        source.exec("SELECT count(*) FROM sqlite_schema");
    } catch (const std::runtime_error&) {
        throw std::runtime_error(from + " does not read as a database: " + sqlite3_errmsg(source.handle()));
    }
    sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
    if (!backup)
        throw std::runtime_error(std::string("cannot copy: ") + sqlite3_errmsg(target.handle()));
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(backup, PagesPerStep);
        const long long total = sqlite3_backup_pagecount(backup);
        if (progress)
            progress(total - sqlite3_backup_remaining(backup), total);
        if (rc == SQLITE_DONE)
            break;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (rc != SQLITE_OK)
            break;
    }
    sqlite3_backup_finish(backup);
    source.exec("COMMIT");
    if (rc != SQLITE_DONE)
        throw std::runtime_error(std::string("cannot copy: ") + sqlite3_errstr(rc));
    // A copy is one file; whoever opens it as a live database turns the log back on.
    target.exec("PRAGMA journal_mode = DELETE");
}

std::vector<std::string> checkCopy(const std::string& path)
{
    std::vector<std::string> problems;
    try {
        agent::Agent agent(path);
        problems = agent.damage();
    } catch (const agent::AgentError& e) {
        return {e.message};
    }
    // Opening it as a host turned its log on.
    Connection(path, SQLITE_OPEN_READWRITE).exec("PRAGMA journal_mode = DELETE");
    return problems;
}

ServeLock::ServeLock(const std::string& databasePath, Mode mode)
{
    m_fd = ::open(databasePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    m_held = ::flock(m_fd, (mode == Serving ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
}

ServeLock::~ServeLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace dbcopy
