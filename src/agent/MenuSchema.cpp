#include "agent/MenuStore.h"

#include "agent/History.h"

#include "records/FieldText.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

// Opening a menu database: telling ours from a foreign or damaged file, laying
// down a new one, and lifting an older schema.
namespace agent {

namespace {
// SQLite holds a read lock on this byte of the "-shm" file for as long as a
// connection uses the file's write-ahead log.
constexpr unsigned long long ConnectedLockByte = 128;

// Whether any connection, in this process or another, has the log open; empty
// when the system does not tell. Read from the kernel's lock table, since
// opening the file to ask would drop this process's own locks on it when closed.
std::optional<bool> logInUse(const std::string& shm)
{
    struct stat st;
    if (::stat(shm.c_str(), &st) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    if (!locks)
        return std::nullopt;
    std::string line;
    while (std::getline(locks, line)) {
        // "1: POSIX  ADVISORY  READ 4711 fe:00:10953994 128 128"; "->" marks a waiter.
        std::istringstream in(line);
        std::string word;
        bool waiting = false;
        while (in >> word) {
            if (word == "->")
                waiting = true;
            unsigned major = 0;
            unsigned minor = 0;
            unsigned long long inode = 0;
            char tail = 0;
            if (std::sscanf(word.c_str(), "%x:%x:%llu%c", &major, &minor, &inode, &tail) != 3)
                continue;
            std::string from;
            std::string to;
            in >> from >> to;
            if (waiting || inode != st.st_ino || major != ::major(st.st_dev) || minor != ::minor(st.st_dev))
                break;
            const unsigned long long first = std::strtoull(from.c_str(), nullptr, 10);
            if (first <= ConnectedLockByte &&
                (to == "EOF" || std::strtoull(to.c_str(), nullptr, 10) >= ConnectedLockByte))
                return true;
            break;
        }
    }
    return false;
}

// A write-ahead log that outlived every connection: the last one ended without
// closing the file (a clean close folds the log in and deletes it).
bool leftUnclosed(const std::string& path)
{
    struct stat st;
    if (::stat((path + "-wal").c_str(), &st) != 0)
        return false;
    return !logInUse(path + "-shm").value_or(false);
}
} // namespace

MenuStore::MenuStore(const std::string& path, std::size_t cachedPages) : m_db(path), m_cache(cachedPages)
{
    // Before the first read, which makes this connection one of those using the log.
    m_unclean = leftUnclosed(path);
    open();
}

MenuStore::MenuStore(const std::string& path, ReadOnly, std::size_t cachedPages, sql::Access access)
    : m_db(path, access), m_cache(cachedPages)
{
    m_db.exec("PRAGMA query_only = ON");
}

namespace {
const std::string& existing(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("no such file");
    return path;
}
} // namespace

MenuStore::MenuStore(const std::string& path, ReadOnlyFile)
    : m_db(existing(path), sql::Access::ReadOnly), m_cache(DefaultCachedPages)
{
    m_unclean = leftUnclosed(path);
    m_db.exec("PRAGMA query_only = ON");
    int appId = 0;
    int version = 0;
    {
        auto s = m_db.prepare("PRAGMA application_id");
        if (s->step())
            appId = static_cast<int>(s->integer(0));
    }
    {
        auto s = m_db.prepare("PRAGMA user_version");
        if (s->step())
            version = static_cast<int>(s->integer(0));
    }
    if (appId != MenuDatabaseId || version < 1)
        throw std::runtime_error("the file is not a menu database");
    if (version < SchemaVersion)
        throw std::runtime_error("the menu database has an older schema (" + std::to_string(version) +
                                 "); run treewright-host serve on it once to upgrade it");
    checkOpened(version);
    mapFile(true);
    checkTops();
}

std::vector<std::string> MenuStore::fullCheck()
{
    std::vector<std::string> problems;
    try {
        auto s = m_db.prepare("PRAGMA quick_check");
        while (s->step()) {
            if (std::string line = s->text(0); line != "ok")
                problems.push_back(std::move(line));
        }
    } catch (const sql::Error& e) {
        problems.emplace_back(e.what());
    }
    for (const char view : {'A', 'C'}) {
        try {
            if (!findPage(view, "TOP"))
                problems.push_back(std::string("view ") + view + " has no TOP page");
        } catch (const sql::Error& e) {
            problems.push_back(std::string("view ") + view + ": " + e.what());
        }
    }
    return problems;
}

void MenuStore::open()
{
    m_db.exec("PRAGMA foreign_keys = ON");
    // Reading the header first tells a foreign file from an empty one.
    int appId = 0;
    int version = 0;
    int tables = 0;
    {
        auto s = m_db.prepare("PRAGMA application_id");
        if (s->step())
            appId = static_cast<int>(s->integer(0));
    }
    {
        auto s = m_db.prepare("PRAGMA user_version");
        if (s->step())
            version = static_cast<int>(s->integer(0));
    }
    {
        auto s = m_db.prepare("SELECT count(*) FROM sqlite_master");
        if (s->step())
            tables = static_cast<int>(s->integer(0));
    }
    if (appId == 0 && version == 0 && tables == 0) {
        m_db.exec("PRAGMA journal_mode = WAL");
        m_db.exec("PRAGMA synchronous = FULL");
        createSchema();
        return;
    }
    if (appId != MenuDatabaseId)
        throw std::runtime_error("the file is not a menu database");
    checkOpened(version);
    m_db.exec("PRAGMA journal_mode = WAL");
    m_db.exec("PRAGMA synchronous = FULL");
    mapFile(true);
    if (version < SchemaVersion)
        migrate(version);
    checkTops();
}

void MenuStore::checkOpened(int version)
{
    if (version > SchemaVersion)
        throw std::runtime_error("the menu database was made by a newer version (schema " + std::to_string(version) +
                                 ")");
    if (m_unclean) {
        // Only here can a crash have left a torn file: the whole check, once.
        if (const auto problems = fullCheck(); !problems.empty())
            throw std::runtime_error("the menu database is damaged: " + problems.front());
    } else {
        // The header was read above; the schema's own pages, not the whole file.
        auto s = m_db.prepare("PRAGMA quick_check(sqlite_schema)");
        if (!s->step() || s->text(0) != "ok")
            throw std::runtime_error("the menu database is damaged");
    }
}

void MenuStore::checkTops()
{
    for (const char view : {'A', 'C'}) {
        if (!findPage(view, "TOP"))
            throw std::runtime_error(std::string("the menu database is damaged: view ") + view + " has no TOP page");
    }
}

void MenuStore::createSchema()
{
    sql::Transaction t(m_db, sql::Transaction::Write);
    m_db.exec(R"sql(
CREATE TABLE settings(
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL);
CREATE TABLE pages(
    id INTEGER PRIMARY KEY,
    view TEXT NOT NULL CHECK (view IN ('A', 'C')),
    name TEXT NOT NULL CHECK (length(name) BETWEEN 1 AND 15),
    flags INTEGER NOT NULL,
    record BLOB NOT NULL CHECK (length(record) = 265),
    UNIQUE (view, name));
CREATE TABLE selections(
    page_id INTEGER NOT NULL REFERENCES pages(id) ON DELETE CASCADE,
    number INTEGER NOT NULL CHECK (number BETWEEN 0 AND 24),
    dest_id INTEGER NOT NULL UNIQUE REFERENCES pages(id) ON DELETE CASCADE,
    record BLOB NOT NULL CHECK (length(record) = 126),
    PRIMARY KEY (page_id, number),
    CHECK (dest_id <> page_id));
-- Covering indexes for the tree file: it reads every page and link of a view.
CREATE INDEX pages_tree ON pages(view, name, flags);
CREATE INDEX selections_tree ON selections(page_id, number, dest_id);
CREATE TABLE applications(
    kind TEXT NOT NULL CHECK (kind IN ('agent', 'module')),
    name TEXT NOT NULL,
    PRIMARY KEY (kind, name));
CREATE TABLE icons(
    name TEXT PRIMARY KEY,
    content BLOB NOT NULL,
    stamp INTEGER NOT NULL);
CREATE TABLE user_settings(
    user TEXT NOT NULL,
    kind TEXT NOT NULL,
    key TEXT NOT NULL,
    value BLOB NOT NULL,
    PRIMARY KEY (user, kind, key));
)sql");
    createHistoryTables(m_db);
    createHistoryJournal(m_db);
    m_db.exec("PRAGMA application_id = " + std::to_string(MenuDatabaseId));
    m_db.exec("PRAGMA user_version = " + std::to_string(SchemaVersion));
    seed();
    t.commit();
}

void MenuStore::migrate(int from)
{
    // A file at version 0 with tables in it is not one of ours.
    if (from < 1)
        throw std::runtime_error("the file is not a menu database");
    // Step i lifts version i + 1 to i + 2, each in a transaction of its own, so an
    // interrupted migration leaves a file at a version this code still knows.
    using Step = void (*)(sql::Database&);
    static const std::array<Step, SchemaVersion - 1> steps{&createHistoryTables, &createHistoryJournal};
    for (int version = from; version < SchemaVersion; ++version) {
        sql::Transaction t(m_db, sql::Transaction::Write);
        steps[static_cast<std::size_t>(version - 1)](m_db);
        m_db.exec("PRAGMA user_version = " + std::to_string(version + 1));
        t.commit();
    }
}

void MenuStore::seed()
{
    for (const char view : {'A', 'C'}) {
        PageRecord top;
        top.mode = view;
        WriteField(top.name, "TOP");
        insertPage(top);
    }
    setSetting("system.name", "DEMO");
    setSetting("system.title", "Treewright demo host");
}

} // namespace agent
