/*
 * Fills a SQLite file with a fan-out menu tree and keeps one such database, with an agent open on
 * it, for the whole process. An agent first creates the schema and TOP, then the rows bypass it
 * and go in through two prepared INSERTs inside one transaction. The first call of bigTree() pays
 * for the build, and later calls get the same object until the process exits and its folder is
 * removed.
 */
#include "BigTree.h"

#include "agent/Agent.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <sqlite3.h>

#include <stdexcept>
#include <unistd.h>

namespace {

constexpr int PageCount = BigTreePages;

// Accepts ROW and DONE as well as OK, so the same check serves open, prepare, exec and step.
void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

} // namespace

void insertFanOutTree(const std::string& path, int pages, const ShapePage& shape)
{
    {
        // The inner block destroys this agent before the file is opened directly below.
        agent::Agent schema(path);
    } // lays down the schema and TOP
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA foreign_keys = OFF; PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr),
          db);
    sqlite3_int64 topId = 0;
    {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT id FROM pages WHERE view = 'C' AND name = 'TOP'", -1, &s, nullptr), db);
        check(sqlite3_step(s), db);
        topId = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_stmt* page = nullptr;
    sqlite3_stmt* link = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO pages(id, view, name, flags, record) VALUES (?1, 'C', ?2, ?3, ?4)", -1,
                             &page, nullptr),
          db);
    check(sqlite3_prepare_v2(db, "INSERT INTO selections(page_id, number, dest_id, record) VALUES (?1, ?2, ?3, ?4)", -1,
                             &link, nullptr),
          db);
    const sqlite3_int64 base = 1000; // ids of generated pages: base + i
    // TOP keeps the id the agent gave it; the others are computed, so a parent's id is known
    // without a lookup (page 21 is 1021).
    auto idOf = [&](int i) { return i == 0 ? topId : base + i; };
    // The last page, pages - 1, has parent (pages - 2) / FanOut, and no later page has children.
    // For 1,000,000 pages that is 999,998 / 20 = 49,999, so pages 0 to 49,999 are menus.
    const int menus = (pages - 2) / FanOut + 1;
    for (int i = 1; i < pages; ++i) {
        PageRecord r;
        r.mode = 'C';
        std::string name = std::to_string(i);
        name.insert(name.begin(), 'P');
        WriteField(r.name, name);
        r.flags = i < menus ? 0 : 4;
        SelectionRecord sel;
        sel.number = static_cast<std::int16_t>((i - 1) % FanOut);
        WriteField(sel.destpage, name);
        // Runs before the records are serialised and bound, so a change to flags or number reaches
        // both the blob and its column. The name column and dest_id come from the loop's own
        // values and ignore the hook.
        if (shape)
            shape(i, r, sel);

        const std::string blob = r.toBytes();
        sqlite3_bind_int64(page, 1, idOf(i));
        sqlite3_bind_text(page, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(page, 3, r.flags);
        sqlite3_bind_blob(page, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(page), db);
        sqlite3_reset(page);

        const std::string sblob = sel.toBytes();
        // Page 21 hangs under page 20 / 20 = 1 at position 20 % 20 = 0. A parent's index is lower
        // than its child's, so its row is already in.
        sqlite3_bind_int64(link, 1, idOf((i - 1) / FanOut));
        sqlite3_bind_int(link, 2, sel.number);
        sqlite3_bind_int64(link, 3, idOf(i));
        sqlite3_bind_blob(link, 4, sblob.data(), static_cast<int>(sblob.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(link), db);
        sqlite3_reset(link);
    }
    sqlite3_finalize(page);
    sqlite3_finalize(link);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

void generateBigTree(const std::string& path)
{
    insertFanOutTree(path, PageCount);
}

BigTree::BigTree()
{
    // The process id keeps two runs at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("bench-agent-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / "menu.db").string();
    generateBigTree(path);
    host = std::make_unique<agent::Agent>(path);
    session = host->openSession("BENCH");
}

BigTree::~BigTree()
{
    // The agent has to let go of the database before its folder is deleted.
    host.reset();
    std::filesystem::remove_all(dir);
}

BigTree& bigTree()
{
    static BigTree tree;
    return tree;
}
