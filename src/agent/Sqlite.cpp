/*
 * Wraps SQLite connections, prepared statements and transactions, turning failure codes into Error
 * and releasing handles in destructors. Database opens the file, for read-only access in the way
 * readingOpen picks, and caches prepared statements by their text. Transaction runs BEGIN, COMMIT
 * and ROLLBACK through that same cache. Connections are opened without SQLite's own mutex, so two
 * threads must not use one at the same time.
 */
#include "agent/Sqlite.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace agent::sql {

namespace {
[[noreturn]] void fail(sqlite3* db, int rc)
{
    throw Error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
}
} // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db)
{
    // Compiles the first statement in the text only, as no tail is asked for. On failure SQLite
    // leaves the handle null, so nothing leaks though the destructor does not run.
    const int rc =
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(db, rc);
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::check(int rc) const
{
    if (rc != SQLITE_OK)
        fail(m_db, rc);
}

Statement& Statement::bind(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

namespace {
// A zero-length blob still binds as a blob, never as NULL.
const char* blobData(std::string_view bytes)
{
    static const char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}
} // namespace

Statement& Statement::bind(int index, std::string_view text)
{
    // SQLite copies the bytes here, so the caller's text may go once this returns.
    check(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes)
{
    check(sqlite3_bind_blob(m_stmt, index, blobData(bytes), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
}

// Binds without a copy: the bytes must outlive the statement's use of them, until reset clears the
// binding or another replaces it.
Statement& Statement::bindBorrowed(int index, std::string_view text)
{
    check(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
    return *this;
}

Statement& Statement::bindBlobBorrowed(int index, std::string_view bytes)
{
    check(sqlite3_bind_blob(m_stmt, index, blobData(bytes), static_cast<int>(bytes.size()), SQLITE_STATIC));
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, rc);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    // The code returned here repeats the failure of the last step, which step has already thrown.
    // SQLite's reset keeps bindings, so they are cleared apart, which also lets go of borrowed
    // bytes.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string Statement::text(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // Asked after the text, since fetching that may convert the value and change its length.
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

// The view points into SQLite's memory and ends with the next step or reset, or when the column is
// converted to another type; text() gives a copy that lasts.
std::string_view Statement::textView(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

std::string Statement::blob(int column) const
{
    return std::string(blobView(column));
}

// A zero-length blob and NULL both come back as an empty view; isNull tells them apart.
std::string_view Statement::blobView(int column) const
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// A connection without write access cannot fold in and remove the log files it
// makes, so it leaves them behind. Where the folder takes them and no log is
// there yet, a connection with write access that refuses every write removes
// them when it closes, as it found the file; elsewhere none are made or they
// were there before.
ReadingOpen readingOpen(const std::string& path)
{
    const std::filesystem::path file(path);
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::error_code ignored;
    const bool logThere = std::filesystem::exists(path + "-wal", ignored);
    if (!logThere && ::access(folder.c_str(), W_OK) == 0 && ::access(path.c_str(), W_OK) == 0)
        return {path, SQLITE_OPEN_READWRITE};
    char header[20] = {};
    std::ifstream in(path, std::ios::binary);
    // Byte 18 of an SQLite header is 2 in write-ahead log mode. A file too short for the read
    // counts as not in that mode.
    const bool logMode = in.read(header, sizeof header) && header[18] == 2;
    if (logThere || !logMode || ::access(folder.c_str(), W_OK) == 0)
        return {path, SQLITE_OPEN_READONLY};
    // A file in log mode whose folder takes no log: nobody can be writing it, and
    // only as unchanging can it be read without one.
    std::string uri = "file:";
    for (const char c : path) {
        // These characters would end or alter the path in a URI, so they go in as hex: '?' is
        // 0x3F, giving 3 and 15, hence "%3F".
        if (c == '?' || c == '#' || c == '%') {
            static constexpr char Hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += Hex[static_cast<unsigned char>(c) >> 4];
            uri += Hex[static_cast<unsigned char>(c) & 15];
        } else {
            uri += c;
        }
    }
    return {uri + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI};
}

Database::Database(const std::string& path, Access access)
{
    const ReadingOpen open =
        access == Access::ReadOnly ? readingOpen(path) : ReadingOpen{path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE};
    const int rc = sqlite3_open_v2(open.name.c_str(), &m_db, open.flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // Copied before the close, because the message belongs to the connection. SQLite usually
        // hands back a handle even when opening fails, and it must be closed here, since the
        // destructor does not run after a throwing constructor.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw Error(message, rc);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    // Needed because readingOpen may have chosen a connection with write access.
    if (access == Access::ReadOnly)
        exec("PRAGMA query_only = ON");
}

void Database::setBusyTimeout(int milliseconds)
{
    sqlite3_busy_timeout(m_db, milliseconds);
}

Database::~Database()
{
    // Statements must be finalized first: sqlite3_close refuses a connection that still has some
    // and leaves it open.
    m_cache.clear();
    sqlite3_close(m_db);
}

void Database::exec(const std::string& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw Error(text, rc);
    }
}

Use Database::prepare(std::string_view sql)
{
    // Looked up by the view: the commands' texts are literals, built into no string.
    auto it = m_cache.find(sql);
    // Entries stay until the connection closes, so texts should be few and fixed, with changing
    // values bound rather than written into them.
    if (it == m_cache.end())
        it = m_cache.emplace(std::string(sql), std::make_unique<Statement>(m_db, sql)).first;
    return Use(*it->second);
}

std::int64_t Database::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

Transaction::Transaction(Database& db, Kind kind) : m_db(db)
{
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
    // midway through the work. A plain BEGIN takes its snapshot at the first read, not at this
    // call.
    m_db.prepare(kind == Write ? "BEGIN IMMEDIATE" : "BEGIN")->run();
}

Transaction::~Transaction()
{
    if (m_open) {
        try {
            m_db.prepare("ROLLBACK")->run();
        } catch (const Error&) {
            // A failed statement may already have ended the transaction.
        }
    }
}

void Transaction::commit()
{
    m_db.prepare("COMMIT")->run();
    // Reached only if COMMIT succeeded; when it throws, the destructor still tries to roll back.
    m_open = false;
}

} // namespace agent::sql
