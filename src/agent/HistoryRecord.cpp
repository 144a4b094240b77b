#include "agent/History.h"

#include "agent/AgentImpl.h"
#include "agent/HistoryRows.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

namespace agent {

namespace {

constexpr std::int64_t PruneBatch = 64;

} // namespace

void createHistoryTables(sql::Database& db)
{
    // One row per change, the rows it changed in one blob: a change costs one
    // more row to write, and the rare readers (undo, listing by page) decode.
    db.exec(R"sql(
CREATE TABLE history(
    id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    user TEXT NOT NULL,
    command TEXT NOT NULL,
    pages TEXT NOT NULL,
    undoes INTEGER,
    rows BLOB NOT NULL);
)sql");
}

namespace {

std::string_view bytesOf(sqlite3_value* v)
{
    const void* p = sqlite3_value_blob(v);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v)))
             : std::string_view();
}

void collectRowOf(HistoryPending& pending, sqlite3* db, int op, const char* database, const char* table,
                  sqlite3_int64 oldRowid, sqlite3_int64 newRowid)
{
    // Writes outside the agent's commands (a bulk load) are none of the history's.
    if (!pending.collecting || std::strcmp(database, "main") != 0)
        return;
    char kind = 0;
    if (std::strcmp(table, "pages") == 0)
        kind = 'P';
    else if (std::strcmp(table, "selections") == 0)
        kind = 'S';
    else
        return;
    // SQLite's frames are C: a failure is kept for record() to raise.
    const auto column = [db, &pending](bool old, int i) -> sqlite3_value* {
        sqlite3_value* v = nullptr;
        if ((old ? sqlite3_preupdate_old(db, i, &v) : sqlite3_preupdate_new(db, i, &v)) != SQLITE_OK || !v) {
            pending.failed = true;
            return nullptr;
        }
        return v;
    };
    // pages(id, view, name, flags, record), id being the rowid;
    // selections(page_id, number, dest_id, record)
    const int first = kind == 'P' ? 1 : 0;
    const int count = kind == 'P' ? 5 : 4;
    const auto image = [&](bool old, sqlite3_value** v) -> std::optional<ImageView> {
        for (int i = first; i < count; ++i) {
            if (!(v[i] = column(old, i)))
                return std::nullopt;
        }
        if (kind == 'P')
            return ImageView{sqlite3_value_int64(v[3]), bytesOf(v[1]), bytesOf(v[2]), bytesOf(v[4])};
        return ImageView{sqlite3_value_int64(v[2]), {}, {}, bytesOf(v[3])};
    };
    sqlite3_value* was[5] = {};
    sqlite3_value* is[5] = {};
    std::optional<ImageView> before;
    std::optional<ImageView> after;
    if (op != SQLITE_INSERT && !(before = image(true, was)))
        return;
    if (op != SQLITE_DELETE && !(after = image(false, is)))
        return;
    // A row written over with itself is no change.
    if (before == after)
        return;
    // Rows are known by their key as it was, or as it is for a new row.
    sqlite3_value** key = op == SQLITE_INSERT ? is : was;
    HistoryRow r;
    r.table = kind;
    if (kind == 'P') {
        r.k1 = op == SQLITE_INSERT ? newRowid : oldRowid;
    } else {
        r.k1 = sqlite3_value_int64(key[0]);
        r.k2 = sqlite3_value_int64(key[1]);
    }

    const bool topLevel = sqlite3_preupdate_depth(db) == 0;
    if (topLevel)
        pending.flushHeld();
    const bool hold = topLevel && kind == 'P' && op == SQLITE_DELETE;
    std::string& out = hold ? pending.heldEncoded : pending.encoded;
    if (hold)
        out.clear();
    encodeRow(out, kind, r.k1, r.k2, before ? &*before : nullptr, after ? &*after : nullptr);

    // The page list needs the keys and names, not the records.
    const auto summary = [](const ImageView& i) {
        return HistoryImage{i.a, std::string(i.view), std::string(i.name), {}};
    };
    if (before)
        r.before = summary(*before);
    if (after)
        r.after = summary(*after);
    if (hold)
        pending.held = std::move(r);
    else
        pending.rows.push_back(std::move(r));
}

// Called by SQLite before each row of any table changes, with the row as it is
// and as it will be: so no change to the menu reaches the file unseen. Nothing
// may leave here by an exception, through SQLite's frames.
void collectRow(void* data, sqlite3* db, int op, const char* database, const char* table, sqlite3_int64 oldRowid,
                sqlite3_int64 newRowid) noexcept
{
    auto& pending = *static_cast<HistoryPending*>(data);
    try {
        collectRowOf(pending, db, op, database, table, oldRowid, newRowid);
    } catch (...) {
        pending.failed = true;
    }
}

} // namespace

History::History(MenuStore& store) : m_store(store), m_pending(std::make_unique<HistoryPending>()) {}

History::~History()
{
    if (m_watching)
        sqlite3_preupdate_hook(m_store.db().handle(), nullptr, nullptr);
}

std::int64_t History::limit()
{
    const std::string text = m_store.setting(HistoryLimitKey);
    std::int64_t value = DefaultHistoryLimit;
    if (!text.empty()) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value < 0)
            value = DefaultHistoryLimit;
    }
    return value;
}

void History::setLimit(std::int64_t limit)
{
    m_store.setSetting(HistoryLimitKey, std::to_string(limit));
    m_limit = limit;
    m_limitKnown = false; // this write may yet be rolled back
    prune(limit);
}

void History::prepare()
{
    m_pending->clear();
    // Read again only when another connection has committed since: within the
    // write's transaction, so that count is current.
    if (!m_limitKnown || m_limitAt != m_store.otherCommits()) {
        m_limit = limit();
        m_limitKnown = true;
        m_limitAt = m_store.otherCommits();
    }
    m_pending->collecting = m_limit > 0;
    m_collected = m_limit > 0;
    if (m_limit > 0 && !m_watching)
        watch();
}

void History::clear()
{
    m_store.db().exec("DELETE FROM history");
}

const std::vector<HistoryRow>* History::changedRows() const
{
    return m_collected && !m_pending->failed ? &m_pending->rows : nullptr;
}

void History::discard()
{
    m_pending->collecting = false;
    m_pending->clear();
}

void History::watch()
{
    sqlite3_preupdate_hook(m_store.db().handle(), &collectRow, m_pending.get());
    m_watching = true;
}

std::int64_t History::record(const std::string& user, const std::string& command, std::int64_t undoes)
{
    HistoryPending& pending = *m_pending;
    pending.collecting = false;
    pending.flushHeld();
    if (pending.failed)
        throw sql::Error("the history could not read a changed row", SQLITE_ERROR);
    const std::vector<HistoryRow>& rows = pending.rows;
    if (!m_watching || rows.empty() || m_limit <= 0)
        return 0;
    sql::Database& db = m_store.db();

    Touched touched = touchedBy(rows);
    std::string pages;
    for (const std::int64_t id : touched.order) {
        Touch& t = touched.pages[id];
        if (t.name.empty()) {
            // A page reached only through a selection: its name as it is now.
            auto s = db.prepare("SELECT view, name FROM pages WHERE id = ?1");
            s->bind(1, id);
            if (s->step()) {
                t.view = s->text(0);
                t.name = s->text(1);
            }
        }
        if (!pages.empty())
            pages += ' ';
        pages += t.view + ":" + t.name;
        if (t.how & TouchedCreated)
            pages += t.deleted ? " (new, deleted)" : " (new)";
        else if (t.deleted)
            pages += " (deleted)";
        else if (!t.was.empty())
            pages += " (was " + t.was + ")";
    }

    // Every text bound here outlives the statement's use.
    auto s =
        db.prepare("INSERT INTO history(time, user, command, pages, undoes, rows) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s->bind(1, static_cast<std::int64_t>(std::time(nullptr)))
        .bindBorrowed(2, user)
        .bindBorrowed(3, command)
        .bindBorrowed(4, pages);
    if (undoes)
        s->bind(5, undoes);
    s->bindBlobBorrowed(6, pending.encoded);
    s->run();
    const std::int64_t id = db.lastInsertRowId();
    // Dropped in batches, each from the oldest page of the table; until then
    // the readers skip what lies beyond the limit.
    if (id % PruneBatch == 0)
        prune(m_limit);
    return id;
}

void History::prune(std::int64_t keep)
{
    sql::Database& db = m_store.db();
    auto s = db.prepare("DELETE FROM history WHERE id <= (SELECT max(id) FROM history) - ?1");
    s->bind(1, keep);
    s->run();
}

std::int64_t History::oldestKept()
{
    // Ids run without gaps: only the newest is ever added, only the oldest dropped.
    auto s = m_store.db().prepare("SELECT max(id) FROM history");
    const std::int64_t newest = s->step() ? s->integer(0) : 0;
    return newest - limit() + 1;
}

} // namespace agent
