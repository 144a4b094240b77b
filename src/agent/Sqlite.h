#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A thin RAII layer over SQLite's C API: one connection, its prepared statements
// cached by their SQL text, and scoped transactions. Every value goes in through a
// bound parameter.
namespace agent::sql {

struct Error : std::runtime_error
{
    Error(const std::string& what, int code) : std::runtime_error(what), code(code) {}
    int code;
};

class Statement
{
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bindBlob(int index, std::string_view bytes);
    // Not copied: the bytes must stay as they are until the statement's Use ends.
    Statement& bindBorrowed(int index, std::string_view text);
    Statement& bindBlobBorrowed(int index, std::string_view bytes);

    // True while a row is available; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::string_view textView(int column) const; // valid until the next step
    std::string blob(int column) const;
    std::string_view blobView(int column) const;
    bool isNull(int column) const;

private:
    void check(int rc) const;
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Resets the cached statement (and drops its bindings) when the use ends, so a
// statement never holds a read snapshot open between commands.
class Use
{
public:
    explicit Use(Statement& s) : m_s(s) {}
    ~Use() { m_s.reset(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Statement* operator->() { return &m_s; }
    Statement& operator*() { return m_s; }

private:
    Statement& m_s;
};

// ReadOnly opens an existing file without the right to write it or create it.
enum class Access
{
    ReadWrite,
    ReadOnly,
};

// The name and sqlite3_open_v2's flags for a connection that will only read an
// existing file and must leave it, and the log files beside it, as they were;
// set PRAGMA query_only on it, since the flags may allow writing.
struct ReadingOpen
{
    std::string name;
    int flags = 0;
};
ReadingOpen readingOpen(const std::string& path);

class Database
{
public:
    explicit Database(const std::string& path, Access access = Access::ReadWrite);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql);
    // A statement prepared once per connection.
    Use prepare(std::string_view sql);
    std::int64_t lastInsertRowId() const;
    int changes() const;
    sqlite3* handle() const { return m_db; }
    // How long a statement waits for another connection's lock before SQLITE_BUSY.
    void setBusyTimeout(int milliseconds);
    static constexpr int BusyTimeoutMs = 5000;

private:
    sqlite3* m_db = nullptr;
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> m_cache;
};

// Rolls back unless committed.
class Transaction
{
public:
    enum Kind
    {
        Read,
        Write
    };
    Transaction(Database& db, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& m_db;
    bool m_open = true;
};

} // namespace agent::sql
