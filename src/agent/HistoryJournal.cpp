// Where a change's entry goes: a change of one page row keeps its entry (and its
// change number) in that row, so that its commit writes only the page that holds
// the row; a batch of them moves into the history table with a later commit.
// Every reader sees the waiting entries as if they were in the table.
#include "agent/History.h"

#include "agent/AgentImpl.h"
#include "agent/HistoryRows.h"
#include "agent/MenuStore.h"
#include "records/FieldText.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>

#include <sqlite3.h>

namespace agent {

namespace {

constexpr std::int64_t PruneBatch = 64;

JournalEntry decodeEntry(ByteReader& r)
{
    JournalEntry e;
    e.id = r.integer();
    e.number = r.integer();
    e.time = r.integer();
    e.user = r.text();
    e.command = r.text();
    e.pages = r.text();
    e.undoes = r.integer();
    e.rows = r.text();
    return e;
}

// The entries of a page row (or a spilled one) past flushed, encoded again, and
// each of them added to entries.
std::string readWaiting(std::string_view blob, std::int64_t flushed, std::vector<JournalEntry>& entries)
{
    std::string kept;
    ByteReader r{blob};
    while (r.at < blob.size()) {
        JournalEntry e = decodeEntry(r);
        if (e.id <= flushed)
            continue;
        encodeEntry(kept, e);
        entries.push_back(std::move(e));
    }
    return kept;
}

std::int64_t dataVersion(sql::Database& db)
{
    auto s = db.prepare("PRAGMA data_version");
    return s->step() ? s->integer(0) : -1;
}

// The pages a change touched, as the listing names them.
std::string pagesText(sql::Database& db, const std::vector<HistoryRow>& rows)
{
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
    return pages;
}

// Rows a statement of insertEntries adds at most.
constexpr std::size_t InsertRows = 16;

// A batch of entries into the table, several rows a statement.
void insertEntries(sql::Database& db, const std::vector<JournalEntry>& entries)
{
    static const std::array<std::string, InsertRows + 1> texts = [] {
        std::array<std::string, InsertRows + 1> out;
        for (std::size_t n = 1; n <= InsertRows; ++n) {
            std::string& t = out[n];
            t = "INSERT INTO history(id, time, user, command, pages, undoes, rows) VALUES ";
            for (std::size_t i = 0; i < n; ++i)
                t += i ? ", (?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?)";
        }
        return out;
    }();
    for (std::size_t at = 0; at < entries.size();) {
        const std::size_t n = std::min(InsertRows, entries.size() - at);
        auto s = db.prepare(texts[n]);
        for (std::size_t i = 0; i < n; ++i) {
            const JournalEntry& e = entries[at + i];
            const int p = static_cast<int>(i) * 7;
            s->bind(p + 1, e.id).bind(p + 2, e.time).bindBorrowed(p + 3, e.user).bindBorrowed(p + 4, e.command);
            s->bindBorrowed(p + 5, e.pages);
            if (e.undoes)
                s->bind(p + 6, e.undoes);
            s->bindBlobBorrowed(p + 7, e.rows);
        }
        s->run();
        at += n;
    }
}

} // namespace

void encodeEntry(std::string& out, const JournalEntry& e)
{
    putInt(out, e.id);
    putInt(out, e.number);
    putInt(out, e.time);
    putText(out, e.user);
    putText(out, e.command);
    putText(out, e.pages);
    putInt(out, e.undoes);
    putText(out, e.rows);
}

Journal readJournal(sql::Database& db)
{
    std::optional<sql::Transaction> t;
    if (sqlite3_get_autocommit(db.handle()))
        t.emplace(db, sql::Transaction::Read);
    Journal j;
    j.known = true;
    {
        // A file no change has touched yet may have no table.
        auto exists = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'host_changes'");
        if (!exists->step())
            return j;
    }
    bool journal = true;
    {
        auto columns = db.prepare("SELECT 1 FROM pragma_table_info('host_changes') WHERE name = 'flushed'");
        journal = columns->step();
    }
    if (!journal) {
        // An older schema: every entry is in the table.
        auto s = db.prepare("SELECT number FROM host_changes");
        j.number = s->step() ? std::max<std::int64_t>(0, s->integer(0)) : 0;
        return j;
    }
    {
        auto s = db.prepare("SELECT number, flushed, batch_open FROM host_changes");
        if (s->step()) {
            j.number = std::max<std::int64_t>(0, s->integer(0));
            j.flushed = s->integer(1);
            j.open = s->integer(2) != 0;
        }
    }
    if (!j.open)
        return j;
    {
        // The whole table, rarely: only while a batch is open, by another
        // connection than the one writing it (or after a crash).
        auto s = db.prepare("SELECT id, history FROM pages WHERE history_id > ?1");
        s->bind(1, j.flushed);
        while (s->step()) {
            std::string kept = readWaiting(s->blobView(1), j.flushed, j.entries);
            if (!kept.empty())
                j.rows.emplace(s->integer(0), std::move(kept));
        }
    }
    {
        auto s = db.prepare("SELECT entries FROM history_spill");
        while (s->step()) {
            j.spilled = true;
            readWaiting(s->blobView(0), j.flushed, j.entries);
        }
    }
    std::sort(j.entries.begin(), j.entries.end(),
              [](const JournalEntry& a, const JournalEntry& b) { return a.id < b.id; });
    for (const JournalEntry& e : j.entries)
        j.number = std::max(j.number, e.number);
    return j;
}

Journal& History::journal()
{
    sql::Database& db = m_store.db();
    // Within a write the store has just asked whether another connection
    // committed; outside one, SQLite is asked.
    const bool current = m_journal->known && (m_store.inWrite() ? m_journalCommits == m_store.otherCommits()
                                                                : m_journalVersion == dataVersion(db));
    if (!current) {
        *m_journal = readJournal(db);
        m_journalVersion = dataVersion(db);
        m_journalCommits = m_store.otherCommits();
        // Left by a connection that has gone, or by another one at work.
        if (m_journal->open && !m_waitingSince)
            m_waitingSince = std::chrono::steady_clock::now();
    }
    return *m_journal;
}

std::int64_t History::newest()
{
    const Journal& j = journal();
    if (!j.entries.empty())
        return j.entries.back().id;
    auto s = m_store.db().prepare("SELECT max(id) FROM history");
    return s->step() ? s->integer(0) : 0;
}

std::int64_t History::record(const std::string& user, const std::string& command, std::int64_t undoes, bool counts)
{
    HistoryPending& pending = *m_pending;
    pending.collecting = false;
    pending.flushHeld();
    if (pending.failed)
        throw sql::Error("the history could not read a changed row", SQLITE_ERROR);
    const std::vector<HistoryRow>& rows = pending.rows;
    const bool entry = m_watching && !rows.empty() && m_limit > 0;
    sql::Database& db = m_store.db();
    Journal& j = journal();
    const HistoryRow* const only = entry && rows.size() == 1 ? &rows.front() : nullptr;
    const bool oneRow = counts && !undoes && only && only->table == 'P' && only->before && only->after &&
                        j.entries.size() + 1 < BatchSize;
    std::unique_ptr<WrittenEntry> written = std::move(m_written);
    m_written.reset();
    pending.foreseen = nullptr;
    if (written && !(oneRow && written->page == only->k1 && written->entry.rows == pending.encoded &&
                     written->entry.user == user && written->entry.command == command)) {
        // Written with a row that changed otherwise than foreseen: the row's
        // waiting entries as they were. The id need only be above the table's end.
        std::string& kept = j.rows[written->page];
        kept.resize(written->keptBefore);
        auto s = db.prepare("UPDATE pages SET history_id = ?2, history = ?3 WHERE id = ?1");
        s->bind(1, written->page);
        if (!kept.empty())
            s->bind(2, written->entry.id - 1).bindBlobBorrowed(3, kept);
        s->run();
        written.reset();
    }
    if (!entry && !counts)
        return 0;
    m_uncommitted = true;
    const std::int64_t number = counts ? j.number + 1 : j.number;
    if (!entry) {
        auto s = db.prepare("UPDATE host_changes SET number = ?1");
        s->bind(1, number);
        s->run();
        j.number = number;
        return number;
    }

    std::optional<JournalEntry> e;
    if (oneRow) {
        std::string& kept = j.rows[only->k1];
        if (written) {
            // Written with the row itself, as SQLite's report confirms; kept
            // holds it already.
            e = std::move(written->entry);
        } else {
            e = JournalEntry{j.nextId(), number,         static_cast<std::int64_t>(std::time(nullptr)),
                             user,       command,        pagesText(db, rows),
                             undoes,     pending.encoded};
            if (kept.size() + e->rows.size() + e->command.size() + e->pages.size() < MaxRowBytes) {
                encodeEntry(kept, *e);
                // The row's own page is written anyway: the entry costs it no other.
                auto s = db.prepare("UPDATE pages SET history_id = ?2, history = ?3 WHERE id = ?1");
                s->bind(1, only->k1).bind(2, e->id).bindBlobBorrowed(3, kept);
                s->run();
            } else {
                j.entries.push_back(std::move(*e));
                flushInto(j, true, number);
                return number;
            }
        }
        if (!j.open) {
            db.prepare("UPDATE host_changes SET batch_open = 1")->run();
            j.open = true;
        }
        j.entries.push_back(std::move(*e));
        j.number = number;
        return number;
    }
    // Into the table, with the waiting ones before it; after a full batch the
    // next starts at once.
    j.entries.push_back(JournalEntry{j.nextId(), number, static_cast<std::int64_t>(std::time(nullptr)), user, command,
                                     pagesText(db, rows), undoes, pending.encoded});
    const bool full = counts && !undoes && only && only->table == 'P' && only->before && only->after;
    flushInto(j, full, number);
    return counts ? number : 0;
}

const RowHistory* History::rowHistory(const StoredPage& old, const PageRecord& record)
{
    if (m_written) {
        // A second row of the same write: the first one's entry comes off again.
        m_journal->rows[m_written->page].resize(m_written->keptBefore);
        m_written.reset();
    }
    m_pending->foreseen = nullptr;
    if (!m_pending->collecting || m_limit <= 0)
        return nullptr;
    Journal& j = journal();
    if (j.entries.size() + 1 >= BatchSize)
        return nullptr;
    auto w = std::make_unique<WrittenEntry>();
    w->page = old.id;
    w->wasFlags = old.record.flags;
    w->isFlags = record.flags;
    w->view.assign(1, old.record.mode);
    w->name = FieldTextOf(old.record.name);
    w->newView.assign(1, record.mode);
    w->newName = FieldTextOf(record.name);
    w->was = old.record.toBytes();
    w->is = record.toBytes();
    const ImageView was = w->before();
    const ImageView is = w->after();
    // A row saved as it was is no change, and has no entry.
    if (was == is)
        return nullptr;
    JournalEntry& e = w->entry;
    e = JournalEntry{j.nextId(), j.number + 1, static_cast<std::int64_t>(std::time(nullptr)), m_user, m_command, {}, 0,
                     {}};
    encodeRow(e.rows, 'P', old.id, 0, &was, &is);
    if (w->name == w->newName && w->view == w->newView) {
        e.pages = w->newView + ":" + w->newName;
    } else {
        HistoryRow r;
        r.k1 = old.id;
        r.before = HistoryImage{was.a, w->view, w->name, {}};
        r.after = HistoryImage{is.a, w->newView, w->newName, {}};
        e.pages = pagesText(m_store.db(), {r});
    }
    std::string& kept = j.rows[old.id];
    if (kept.size() + e.rows.size() + e.command.size() + e.pages.size() >= MaxRowBytes)
        return nullptr;
    // In place: record() takes it back off unless SQLite reports this change.
    m_uncommitted = true;
    w->keptBefore = kept.size();
    encodeEntry(kept, e);
    m_written = std::move(w);
    m_pending->foreseen = m_written.get();
    m_rowHistory = RowHistory{m_written->entry.id, kept};
    return &m_rowHistory;
}

bool History::flush()
{
    Journal& j = journal();
    if (!j.open && j.entries.empty())
        return false;
    m_uncommitted = true;
    flushInto(j, false, j.number);
    return true;
}

void History::flushInto(Journal& j, bool keepOpen, std::int64_t number)
{
    sql::Database& db = m_store.db();
    const std::int64_t before = j.flushed;
    insertEntries(db, j.entries);
    const std::int64_t flushed = j.entries.empty() ? j.flushed : j.entries.back().id;
    auto s = db.prepare("UPDATE host_changes SET number = ?1, flushed = ?2, batch_open = ?3");
    s->bind(1, number).bind(2, flushed).bind(3, keepOpen ? 1 : 0);
    s->run();
    if (j.spilled || !j.entries.empty()) {
        // A deleted page's entries, now in the table; the condition keeps an
        // empty table's page unwritten.
        db.prepare("DELETE FROM history_spill WHERE rowid > 0")->run();
    }
    j.entries.clear();
    j.rows.clear();
    j.spilled = false;
    j.flushed = flushed;
    j.open = keepOpen;
    j.number = number;
    if (!keepOpen)
        m_waitingSince.reset();
    // Dropped in batches, each from the oldest page of the table; until then
    // the readers skip what lies beyond the limit.
    if (flushed / PruneBatch != before / PruneBatch && m_limit > 0)
        prune(m_limit);
}

void History::committed()
{
    if (m_uncommitted && m_journal->open)
        m_waitingSince = std::chrono::steady_clock::now();
    m_uncommitted = false;
}

void History::forEach(std::int64_t atLeast, bool newestFirst, const std::function<bool(const EntryView&)>& f)
{
    sql::Database& db = m_store.db();
    std::optional<sql::Transaction> t;
    if (sqlite3_get_autocommit(db.handle()))
        t.emplace(db, sql::Transaction::Read);
    const std::vector<JournalEntry> waiting = journal().entries;
    const std::int64_t fromId = std::max(atLeast, oldestKept());
    const auto fromWaiting = [&](const JournalEntry& e) {
        return e.id < fromId || f(EntryView{e.id, e.time, e.user, e.command, e.pages, e.undoes, e.rows});
    };
    if (newestFirst) {
        for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
            if (!fromWaiting(*it))
                return;
        }
    }
    {
        auto s = db.prepare(newestFirst ? "SELECT id, time, user, command, pages, coalesce(undoes, 0), rows FROM "
                                          "history WHERE id >= ?1 ORDER BY id DESC"
                                        : "SELECT id, time, user, command, pages, coalesce(undoes, 0), rows FROM "
                                          "history WHERE id >= ?1 ORDER BY id");
        s->bind(1, fromId);
        while (s->step()) {
            if (!f(EntryView{s->integer(0), s->integer(1), s->textView(2), s->textView(3), s->textView(4),
                             s->integer(5), s->blobView(6)}))
                return;
        }
    }
    if (!newestFirst) {
        for (const JournalEntry& e : waiting) {
            if (!fromWaiting(e))
                return;
        }
    }
}

} // namespace agent
