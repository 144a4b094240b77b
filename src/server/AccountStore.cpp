/*
 * Keeps accounts, and the branches each is scoped to, in two tables of an SQLite file, over one
 * connection that a mutex guards. The writing constructor creates or upgrades those tables first;
 * the reading one covers whatever is missing with temporary tables and views, so the same queries
 * serve both. Changes of one statement go through execute, while setScope runs a transaction of
 * its own. Statements that cannot be prepared and changes that fail are thrown as AccountError.
 */
#include "AccountStore.h"

#include "agent/Sqlite.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace {
// Lets every exit, thrown or returned, finalize its statement. That matters for closing too:
// sqlite3_close refuses a connection that still has a statement open.
struct StatementDeleter
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    // The length -1 reads sql up to its terminating zero. On failure s stays null, so there is
    // nothing to finalize before the throw.
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
        throw AccountError{std::string("Cannot read the accounts: ") + sqlite3_errmsg(db)};
    return Statement(s);
}

// Parameter numbers start at 1, as in ?1. SQLITE_TRANSIENT makes SQLite copy the text at once, so
// callers may pass a temporary such as std::string(1, b.view) that is gone before the statement
// runs.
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
    // Without SQLITE_OPEN_CREATE a file that vanishes after the test above makes the open fail
    // instead of coming back empty.
    if (sqlite3_open_v2(databasePath.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // A failed open normally still yields a handle, which carries the message and has to be
        // closed; it is null only when memory ran out.
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw AccountError{"Cannot open " + databasePath + ": " + message};
    }
    // Waits up to 5000 ms for a lock that another connection holds before a statement fails as
    // busy.
    sqlite3_busy_timeout(m_db, 5000);
    char* error = nullptr;
    // The icons column is left out here on purpose of order: upgrade() adds it, so a new file and
    // an old one take the same path.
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
    try {
        upgrade();
    } catch (const AccountError& e) {
        // A constructor that throws gets no destructor call, so each failure after the open closes
        // the connection itself.
        sqlite3_close(m_db);
        throw AccountError{"Cannot upgrade the accounts in " + databasePath + ": " + e.message};
    }
}

// Finds out which parts of the account tables the file has, then fills the gaps on this connection
// alone before switching it to reading only.
AccountStore::AccountStore(const std::string& databasePath, ReadOnly)
{
    if (!std::filesystem::exists(databasePath))
        throw AccountError{"No menu database at " + databasePath + " (create it with: treewright-host init)"};
    // The name and flags to open with come from readingOpen; the messages below still name the
    // path the caller gave.
    const agent::sql::ReadingOpen open = agent::sql::readingOpen(databasePath);
    if (sqlite3_open_v2(open.name.c_str(), &m_db, open.flags, nullptr) != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw AccountError{"Cannot open " + databasePath + ": " + message};
    }
    sqlite3_busy_timeout(m_db, 5000);
    bool accounts = false;
    bool icons = false;
    bool branches = false;
    {
        // One query answers three questions: a row for each column of host_accounts (no rows
        // without the table), and the row 'branches' when the second table exists. A file with
        // only name, hash and created sets accounts, but neither icons nor branches.
        Statement s = prepare(m_db, "SELECT name FROM pragma_table_info('host_accounts') UNION ALL "
                                    "SELECT 'branches' FROM sqlite_schema WHERE name = 'host_account_branches'");
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            const std::string_view column(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
            accounts = accounts || column == "name";
            icons = icons || column == "icons";
            branches = branches || column == "branches";
        }
    }
    // Older accounts are read as the upgrade would lift them, through tables and
    // views of this connection alone, outside the file, which shadow the file's.
    std::string shadow;
    // SQLite looks up an unqualified name in temp before main, so the later queries find these
    // first. The view must say main.host_accounts, or it would refer to itself. Its 1 AS icons
    // matches the default that upgrade() gives.
    if (!accounts)
        shadow += "CREATE TEMP TABLE host_accounts (name TEXT, hash TEXT, icons INTEGER);";
    else if (!icons)
        shadow += "CREATE TEMP VIEW host_accounts AS SELECT name, hash, 1 AS icons FROM main.host_accounts;";
    if (!branches)
        shadow += "CREATE TEMP TABLE host_account_branches (name TEXT, view TEXT, page TEXT);";
    std::string why;
    // The shadows come before query_only, since that setting makes CREATE statements fail. With
    // nothing to shadow, the first test is skipped and only the setting is made.
    if (!shadow.empty() && sqlite3_exec(m_db, shadow.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        why = sqlite3_errmsg(m_db);
    else if (sqlite3_exec(m_db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr) != SQLITE_OK)
        why = sqlite3_errmsg(m_db);
    if (!why.empty()) {
        sqlite3_close(m_db);
        throw AccountError{"Cannot read the accounts in " + databasePath + ": " + why};
    }
}

// Called from the constructor, before another thread can know the object, so it takes no lock. It
// can run at every opening: a column already there is left out of the script, and the table is
// made only if missing.
void AccountStore::upgrade()
{
    // Accounts made before scopes existed have no icons column: they stay
    // whole-tree, with the icon right they always had.
    bool hasIcons = false;
    {
        // Column 1 of each table_info row is the column's name. The braces finalize this statement
        // before the table is altered.
        Statement s = prepare(m_db, "PRAGMA table_info(host_accounts)");
        while (sqlite3_step(s.get()) == SQLITE_ROW)
            hasIcons =
                hasIcons || std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1))) == "icons";
    }
    // One transaction, so the column and the table arrive together or not at all; IMMEDIATE takes
    // the write lock at the start. The three-part key is what lets setScope ignore a repeated
    // branch.
    const std::string sql = std::string("BEGIN IMMEDIATE;") +
                            (hasIcons ? "" : "ALTER TABLE host_accounts ADD COLUMN icons INTEGER NOT NULL DEFAULT 1;") +
                            "CREATE TABLE IF NOT EXISTS host_account_branches ("
                            " name TEXT NOT NULL,"
                            " view TEXT NOT NULL CHECK (view IN ('A', 'C')),"
                            " page TEXT NOT NULL,"
                            " PRIMARY KEY (name, view, page));"
                            "COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        // sqlite3_exec stops at the first statement that fails and leaves the transaction open, so
        // it is ended here. If BEGIN itself failed, the ROLLBACK fails as well and its result is
        // ignored.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw AccountError{message};
    }
}

AccountStore::~AccountStore()
{
    sqlite3_close(m_db);
}

// Runs one changing statement under the lock and returns how many rows it changed. A null b means
// the SQL has no ?2.
int AccountStore::execute(const char* sql, const std::string& a, const std::string* b)
{
    std::lock_guard guard(m_mutex);
    Statement s = prepare(m_db, sql);
    bind(s.get(), 1, a);
    if (b)
        bind(s.get(), 2, *b);
    const int rc = sqlite3_step(s.get());
    // A name already taken breaks the primary key and comes back as 0 rows, which add reports as
    // false rather than as an error.
    if (rc == SQLITE_CONSTRAINT)
        return 0;
    if (rc != SQLITE_DONE)
        throw AccountError{std::string("Cannot change the accounts: ") + sqlite3_errmsg(m_db)};
    // The count belongs to the connection's latest change, so it is read while the lock is still
    // held.
    return sqlite3_changes(m_db);
}

bool AccountStore::add(const std::string& name, const std::string& hash)
{
    return execute("INSERT INTO host_accounts (name, hash) VALUES (?1, ?2)", name, &hash) == 1;
}

bool AccountStore::setHash(const std::string& name, const std::string& hash)
{
    // SQLite counts matched rows, not differing ones, so setting the same hash again still returns
    // true.
    return execute("UPDATE host_accounts SET hash = ?2 WHERE name = ?1", name, &hash) == 1;
}

bool AccountStore::remove(const std::string& name)
{
    // The branches first: a new account of the same name starts whole-tree.
    execute("DELETE FROM host_account_branches WHERE name = ?1", name);
    // Only this second count decides the result; an account without branches is removed just as
    // well.
    return execute("DELETE FROM host_accounts WHERE name = ?1", name) == 1;
}

// Replaces the icon right and the whole branch list in one transaction, so a reader sees either
// the old scope or the new one.
bool AccountStore::setScope(const std::string& name, const AccountScope& scope)
{
    std::lock_guard guard(m_mutex);
    const auto run = [this](const char* sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw AccountError{std::string("Cannot change the accounts: ") + sqlite3_errmsg(m_db)};
    };
    // Outside the try: when BEGIN fails there is no transaction to roll back.
    run("BEGIN IMMEDIATE");
    try {
        Statement icons = prepare(m_db, "UPDATE host_accounts SET icons = ?2 WHERE name = ?1");
        bind(icons.get(), 1, name);
        sqlite3_bind_int(icons.get(), 2, scope.icons ? 1 : 0);
        if (sqlite3_step(icons.get()) != SQLITE_DONE)
            throw AccountError{std::string("Cannot change the accounts: ") + sqlite3_errmsg(m_db)};
        // The update doubles as the test for the account: no matched row means no such name, and
        // nothing may be added for it.
        if (sqlite3_changes(m_db) != 1) {
            run("ROLLBACK");
            return false;
        }
        // Clearing first drops branches the new scope leaves out. An empty list ends here with
        // none, which means the whole tree.
        Statement clear = prepare(m_db, "DELETE FROM host_account_branches WHERE name = ?1");
        bind(clear.get(), 1, name);
        if (sqlite3_step(clear.get()) != SQLITE_DONE)
            throw AccountError{std::string("Cannot change the accounts: ") + sqlite3_errmsg(m_db)};
        for (const AccountBranch& b : scope.branches) {
            // A branch listed twice is stored once; the ignored insert still ends in SQLITE_DONE.
            Statement add =
                prepare(m_db, "INSERT OR IGNORE INTO host_account_branches (name, view, page) VALUES (?1, ?2, ?3)");
            bind(add.get(), 1, name);
            bind(add.get(), 2, std::string(1, b.view));
            bind(add.get(), 3, b.page);
            if (sqlite3_step(add.get()) != SQLITE_DONE)
                throw AccountError{std::string("Cannot change the accounts: ") + sqlite3_errmsg(m_db)};
        }
        run("COMMIT");
    } catch (...) {
        // Called directly and not through run, which could throw and hide the error being passed
        // on. After a failed COMMIT it also ends the transaction.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return true;
}

// The caller must hold m_mutex. It is not recursive, so locking here would break stateOf, which
// calls this under its own guard.
std::optional<AccountScope> AccountStore::scopeLocked(const std::string& name) const
{
    Statement s = prepare(m_db, "SELECT icons FROM host_accounts WHERE name = ?1");
    bind(s.get(), 1, name);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return std::nullopt;
    AccountScope scope;
    scope.icons = sqlite3_column_int(s.get(), 0) != 0;
    // The rowid order gives the branches back in the order setScope inserted them.
    Statement b = prepare(m_db, "SELECT view, page FROM host_account_branches WHERE name = ?1 ORDER BY rowid");
    bind(b.get(), 1, name);
    // The column pointers last only until the next step, so the letter and the page are copied out
    // within the turn.
    while (sqlite3_step(b.get()) == SQLITE_ROW)
        scope.branches.push_back(AccountBranch{reinterpret_cast<const char*>(sqlite3_column_text(b.get(), 0))[0],
                                               reinterpret_cast<const char*>(sqlite3_column_text(b.get(), 1))});
    return scope;
}

std::optional<AccountScope> AccountStore::scopeOf(const std::string& name) const
{
    std::lock_guard guard(m_mutex);
    return scopeLocked(name);
}

// Hash and scope are read under one guard, so a change made through this store cannot fall between
// them.
std::optional<AccountState> AccountStore::stateOf(const std::string& name) const
{
    std::lock_guard guard(m_mutex);
    Statement s = prepare(m_db, "SELECT hash FROM host_accounts WHERE name = ?1");
    bind(s.get(), 1, name);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return std::nullopt;
    AccountState state;
    state.hash = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    // The statement s still stands on its row, which keeps its read transaction open, so the scope
    // comes from the same state of the file as the hash even when another process writes.
    auto scope = scopeLocked(name);
    if (!scope)
        return std::nullopt;
    state.scope = std::move(*scope);
    return state;
}

std::vector<AccountBranch> AccountStore::allBranches() const
{
    std::lock_guard guard(m_mutex);
    // DISTINCT because accounts may share a branch: two accounts scoped to one page give one
    // entry.
    Statement s = prepare(m_db, "SELECT DISTINCT view, page FROM host_account_branches");
    std::vector<AccountBranch> out;
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        out.push_back(AccountBranch{reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0))[0],
                                    reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1))});
    return out;
}

std::vector<std::string> AccountStore::names() const
{
    std::lock_guard guard(m_mutex);
    // The default collation compares bytes, so "Zoe" sorts before "adam".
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

// Asks the pages table, which this class does not create; in a file without it prepare throws
// instead of answering false.
bool AccountStore::pageExists(const AccountBranch& branch) const
{
    std::lock_guard guard(m_mutex);
    Statement s = prepare(m_db, "SELECT 1 FROM pages WHERE view = ?1 AND name = ?2");
    bind(s.get(), 1, std::string(1, branch.view));
    bind(s.get(), 2, branch.page);
    return sqlite3_step(s.get()) == SQLITE_ROW;
}
