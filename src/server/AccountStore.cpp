#include "AccountStore.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>

namespace {
struct StatementDeleter
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
        throw AccountError{std::string("Cannot read the accounts: ") + sqlite3_errmsg(db)};
    return Statement(s);
}

void bind(sqlite3_stmt* s, int index, const std::string& text)
{
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
} // namespace

AccountStore::AccountStore(const std::string& databasePath)
{
    // Never create a stray file: accounts live beside an existing menu database.
    if (!std::filesystem::exists(databasePath))
        throw AccountError{"No menu database at " + databasePath + " (create it with: treewright-host init)"};
    if (sqlite3_open_v2(databasePath.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw AccountError{"Cannot open " + databasePath + ": " + message};
    }
    sqlite3_busy_timeout(m_db, 5000);
    char* error = nullptr;
    if (sqlite3_exec(m_db,
                     "CREATE TABLE IF NOT EXISTS host_accounts ("
                     " name TEXT PRIMARY KEY NOT NULL,"
                     " hash TEXT NOT NULL,"
                     " created INTEGER NOT NULL DEFAULT (strftime('%s','now')))",
                     nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(m_db);
        throw AccountError{"Cannot prepare the accounts in " + databasePath + ": " + message};
    }
}

AccountStore::~AccountStore()
{
    sqlite3_close(m_db);
}

int AccountStore::execute(const char* sql, const std::string& a, const std::string* b)
{
    std::lock_guard guard(m_mutex);
    Statement s = prepare(m_db, sql);
    bind(s.get(), 1, a);
    if (b)
        bind(s.get(), 2, *b);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_CONSTRAINT)
        return 0;
    if (rc != SQLITE_DONE)
        throw AccountError{std::string("Cannot change the accounts: ") + sqlite3_errmsg(m_db)};
    return sqlite3_changes(m_db);
}

bool AccountStore::add(const std::string& name, const std::string& hash)
{
    return execute("INSERT INTO host_accounts (name, hash) VALUES (?1, ?2)", name, &hash) == 1;
}

bool AccountStore::setHash(const std::string& name, const std::string& hash)
{
    return execute("UPDATE host_accounts SET hash = ?2 WHERE name = ?1", name, &hash) == 1;
}

bool AccountStore::remove(const std::string& name)
{
    return execute("DELETE FROM host_accounts WHERE name = ?1", name) == 1;
}

std::vector<std::string> AccountStore::names() const
{
    std::lock_guard guard(m_mutex);
    Statement s = prepare(m_db, "SELECT name FROM host_accounts ORDER BY name");
    std::vector<std::string> out;
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
    return out;
}

std::optional<std::string> AccountStore::hashOf(const std::string& name) const
{
    std::lock_guard guard(m_mutex);
    Statement s = prepare(m_db, "SELECT hash FROM host_accounts WHERE name = ?1");
    bind(s.get(), 1, name);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
}
