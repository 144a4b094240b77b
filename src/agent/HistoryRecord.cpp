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

void createHistoryJournal(sql::Database& db)
{
    // A change of one page row keeps its entry in the row itself until a batch
    // moves into the history table; host_changes tells how far that has gone.
    // A waiting entry whose page goes by other means than the agent (an import)
    // is spilled rather than lost.
    db.exec(R"sql(
ALTER TABLE pages ADD COLUMN history_id INTEGER;
ALTER TABLE pages ADD COLUMN history BLOB;
CREATE TABLE IF NOT EXISTS host_changes(number INTEGER NOT NULL);
ALTER TABLE host_changes ADD COLUMN flushed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE host_changes ADD COLUMN batch_open INTEGER NOT NULL DEFAULT 0;
INSERT INTO host_changes(number) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM host_changes);
UPDATE host_changes SET flushed = coalesce((SELECT max(id) FROM history), 0);
CREATE TABLE history_spill(entries BLOB NOT NULL);
CREATE TRIGGER pages_history_spill BEFORE DELETE ON pages
    WHEN old.history_id > (SELECT flushed FROM host_changes)
    BEGIN INSERT INTO history_spill(entries) VALUES (old.history); END;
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
    const WrittenEntry* foreseen = pending.foreseen;
    if (foreseen && kind == 'P' && op == SQLITE_UPDATE && oldRowid == foreseen->page && newRowid == oldRowid &&
        *before == foreseen->before() && *after == foreseen->after()) {
        // The same bytes encodeRow would give.
        out += foreseen->entry.rows;
        pending.foreseen = nullptr;
    } else {
        encodeRow(out, kind, r.k1, r.k2, before ? &*before : nullptr, after ? &*after : nullptr);
    }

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

History::History(MenuStore& store)
    : m_store(store), m_pending(std::make_unique<HistoryPending>()), m_journal(std::make_unique<Journal>())
{
}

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
    // The waiting entries first, so that the limit counts them.
    flush();
    m_store.setSetting(HistoryLimitKey, std::to_string(limit));
    m_limit = limit;
    m_limitKnown = false; // this write may yet be rolled back
    m_journal->known = false;
    prune(limit);
}

void History::prepare(const std::string& user, const std::string& command)
{
    m_pending->clear();
    m_written.reset();
    m_user = user;
    m_command = command;
    // Read again only when another connection has committed since: within the
    // write's transaction, so that count is current.
    if (!m_limitKnown || m_limitAt != m_store.otherCommits()) {
        m_limit = limit();
        m_limitKnown = true;
        m_limitAt = m_store.otherCommits();
    }
    journal();
    m_pending->collecting = m_limit > 0;
    m_collected = m_limit > 0;
    if (m_limit > 0 && !m_watching)
        watch();
}

void History::clear()
{
    // The waiting entries go too, and what earlier batches left in page rows,
    // since the ids start again at 1.
    sql::Database& db = m_store.db();
    const std::int64_t number = journal().number;
    db.exec("DELETE FROM history");
    db.exec("DELETE FROM history_spill");
    db.exec("UPDATE pages SET history_id = NULL, history = NULL WHERE history_id IS NOT NULL");
    auto s = db.prepare("UPDATE host_changes SET number = ?1, flushed = 0, batch_open = 0");
    s->bind(1, number);
    s->run();
    m_journal->known = false; // the caller may yet roll back
}

const std::vector<HistoryRow>* History::changedRows() const
{
    return m_collected && !m_pending->failed ? &m_pending->rows : nullptr;
}

void History::discard()
{
    m_pending->collecting = false;
    m_pending->clear();
    m_written.reset();
    // Read again from the file, as the rollback left it.
    if (m_uncommitted)
        m_journal->known = false;
    m_uncommitted = false;
}

void History::watch()
{
    sqlite3_preupdate_hook(m_store.db().handle(), &collectRow, m_pending.get());
    m_watching = true;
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
    return newest() - limit() + 1;
}

} // namespace agent
