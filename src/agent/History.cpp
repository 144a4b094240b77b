#include "agent/History.h"

#include "agent/AgentImpl.h"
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

// What a change did to a page, in history_pages.how.
constexpr int TouchedPage = 1;    // its row or its own selections
constexpr int TouchedParent = 2;  // which selection leads to it
constexpr int TouchedCreated = 4; // with TouchedPage

} // namespace

// One row of pages ('P', key id) or selections ('S', key page and position)
// as it was before and after; an absent image is a row that did not exist.
struct HistoryImage
{
    std::int64_t a = 0; // pages: flags; selections: dest_id
    std::string view;   // pages only
    std::string name;   // pages only
    std::string blob;   // the record
    bool operator==(const HistoryImage&) const = default;
};

struct HistoryRow
{
    char table = 'P';
    std::int64_t k1 = 0;
    std::int64_t k2 = 0;
    std::optional<HistoryImage> before;
    std::optional<HistoryImage> after;
    // As stored: the after image's record only as its hash, and the before
    // image's record, when there is an after, only as the bytes that differ.
    std::uint64_t afterHash = 0;
    bool beforeIsDiff = false;
};

struct HistoryPending
{
    // The rows the running write changed, as stored, in the order SQLite changed
    // them; beside them the same rows without their records, for the page list.
    std::string encoded;
    std::vector<HistoryRow> rows;
    // A page deleted by the command itself waits for the rows its deletion
    // takes with it, so that it comes after them, as it leaves the file.
    std::string heldEncoded;
    std::optional<HistoryRow> held;
    bool collecting = false; // only inside a write that is to be recorded
    bool failed = false;     // a row could not be read

    void flushHeld()
    {
        if (!held)
            return;
        encoded += heldEncoded;
        rows.push_back(std::move(*held));
        held.reset();
    }
    void clear()
    {
        encoded.clear();
        rows.clear();
        held.reset();
        failed = false;
    }
};

namespace {

constexpr std::int64_t PruneBatch = 64;

std::uint64_t hashOf(std::string_view bytes)
{
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

void putInt(std::string& out, std::int64_t value)
{
    // Zigzag, then 7 bits a byte: most numbers here take one or two.
    auto v = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

void putText(std::string& out, std::string_view text)
{
    putInt(out, static_cast<std::int64_t>(text.size()));
    out += text;
}

// The runs where before differs from after (of the same size): offset, length, bytes.
std::string diffOf(std::string_view before, std::string_view after)
{
    std::string out;
    std::size_t i = 0;
    while (i < before.size()) {
        // Most of a record is unchanged: skip it a word at a time.
        while (i + 8 <= before.size() && std::memcmp(before.data() + i, after.data() + i, 8) == 0)
            i += 8;
        if (i == before.size())
            break;
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        // A short equal gap costs less inside a run than as a new run.
        for (std::size_t same = 0; end < before.size() && same < 3; ++end)
            same = before[end] == after[end] ? same + 1 : 0;
        while (end > i && before[end - 1] == after[end - 1])
            --end;
        putInt(out, static_cast<std::int64_t>(i));
        putText(out, before.substr(i, end - i));
        i = end;
    }
    return out;
}

// A row image as SQLite hands it over, before it is copied anywhere.
struct ImageView
{
    std::int64_t a = 0;
    std::string_view view, name, blob;
    bool operator==(const ImageView&) const = default;
};

void encodeRow(std::string& out, char table, std::int64_t k1, std::int64_t k2, const ImageView* before,
               const ImageView* after)
{
    out += table;
    putInt(out, k1);
    putInt(out, k2);
    const bool diff = before && after && before->blob.size() == after->blob.size();
    out += static_cast<char>((before ? 1 : 0) | (after ? 2 : 0) | (diff ? 4 : 0));
    if (before) {
        putInt(out, before->a);
        putText(out, before->view);
        putText(out, before->name);
        if (diff)
            putText(out, diffOf(before->blob, after->blob));
        else
            putText(out, before->blob);
    }
    if (after) {
        putInt(out, after->a);
        putText(out, after->view);
        putText(out, after->name);
        putInt(out, static_cast<std::int64_t>(hashOf(after->blob)));
    }
}

struct Reader
{
    std::string_view in;
    std::size_t at = 0;

    void need(std::size_t n) const
    {
        if (in.size() - at < n)
            throw Refusal{"The history entry is damaged"};
    }
    char byte()
    {
        need(1);
        return in[at++];
    }
    std::int64_t integer()
    {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            if (shift > 63)
                throw Refusal{"The history entry is damaged"};
            const auto b = static_cast<unsigned char>(byte());
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (b < 0x80)
                break;
        }
        return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
    }
    std::string text()
    {
        const auto n = static_cast<std::size_t>(integer());
        need(n);
        std::string out(in.substr(at, n));
        at += n;
        return out;
    }
};

std::vector<HistoryRow> decodeRows(std::string_view blob)
{
    std::vector<HistoryRow> rows;
    Reader r{blob};
    while (r.at < blob.size()) {
        HistoryRow c;
        c.table = r.byte();
        c.k1 = r.integer();
        c.k2 = r.integer();
        const char present = r.byte();
        c.beforeIsDiff = present & 4;
        if (present & 1) {
            HistoryImage& b = c.before.emplace();
            b.a = r.integer();
            b.view = r.text();
            b.name = r.text();
            b.blob = r.text();
        }
        if (present & 2) {
            HistoryImage& a = c.after.emplace();
            a.a = r.integer();
            a.view = r.text();
            a.name = r.text();
            c.afterHash = static_cast<std::uint64_t>(r.integer());
        }
        rows.push_back(std::move(c));
    }
    return rows;
}

// The before image's record, from the row as the change left it.
std::string beforeRecord(const HistoryRow& r, std::string_view now)
{
    if (!r.beforeIsDiff)
        return r.before->blob;
    std::string out(now);
    Reader d{r.before->blob};
    while (d.at < d.in.size()) {
        const auto offset = static_cast<std::size_t>(d.integer());
        const std::string bytes = d.text();
        if (offset > out.size() || bytes.size() > out.size() - offset)
            throw Refusal{"The history entry is damaged"};
        out.replace(offset, bytes.size(), bytes);
    }
    return out;
}

// True when the row is as the change left it.
bool leftAsAfter(const std::optional<HistoryImage>& now, const HistoryRow& r)
{
    if (!now || !r.after)
        return !now && !r.after;
    return now->a == r.after->a && now->view == r.after->view && now->name == r.after->name &&
           hashOf(now->blob) == r.afterHash;
}

} // namespace

namespace {

std::optional<HistoryImage> currentRow(sql::Database& db, const HistoryRow& r)
{
    if (r.table == 'P') {
        auto s = db.prepare("SELECT flags, view, name, record FROM pages WHERE id = ?1");
        s->bind(1, r.k1);
        if (!s->step())
            return std::nullopt;
        return HistoryImage{s->integer(0), s->text(1), s->text(2), s->blob(3)};
    }
    auto s = db.prepare("SELECT dest_id, record FROM selections WHERE page_id = ?1 AND number = ?2");
    s->bind(1, r.k1).bind(2, r.k2);
    if (!s->step())
        return std::nullopt;
    return HistoryImage{s->integer(0), {}, {}, s->blob(1)};
}

PageRecord pageOf(const HistoryImage& image)
{
    PageRecord record = PageRecord::decode(image.blob.data());
    record.mode = image.view.empty() ? ' ' : image.view[0];
    WriteField(record.name, image.name);
    record.flags = static_cast<std::int16_t>(image.a);
    return record;
}

std::string changeText(std::int64_t id)
{
    return "change " + std::to_string(id);
}

std::string utcTime(std::int64_t seconds)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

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
    prune(limit);
}

void History::clear()
{
    m_store.db().exec("DELETE FROM history");
}

void History::prepare()
{
    m_pending->clear();
    m_limit = limit();
    m_pending->collecting = m_limit > 0;
    if (m_limit > 0 && !m_watching)
        watch();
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

namespace {

// What a change did to each page it touched.
struct Touch
{
    int how = 0;
    std::string view, name, was;
    bool deleted = false;
};

struct Touched
{
    std::vector<std::int64_t> order; // as the change reached them
    std::map<std::int64_t, Touch> pages;
};

Touched touchedBy(const std::vector<HistoryRow>& rows)
{
    Touched out;
    const auto touch = [&out](std::int64_t id, int how) -> Touch& {
        auto [it, added] = out.pages.try_emplace(id);
        if (added)
            out.order.push_back(id);
        it->second.how |= how;
        return it->second;
    };
    for (const HistoryRow& r : rows) {
        if (r.table == 'P') {
            Touch& t = touch(r.k1, TouchedPage | (r.before ? 0 : TouchedCreated));
            const HistoryImage& last = r.after ? *r.after : *r.before;
            t.view = last.view;
            t.name = last.name;
            t.deleted = !r.after;
            if (r.before && r.after && r.before->name != r.after->name && t.was.empty())
                t.was = r.before->name;
            continue;
        }
        touch(r.k1, TouchedPage);
        const std::optional<std::int64_t> from = r.before ? std::optional(r.before->a) : std::nullopt;
        const std::optional<std::int64_t> to = r.after ? std::optional(r.after->a) : std::nullopt;
        if (from != to) {
            if (from)
                touch(*from, TouchedParent);
            if (to)
                touch(*to, TouchedParent);
        }
    }
    return out;
}

// A history entry as the scans read it.
struct Stored
{
    std::int64_t id = 0;
    std::int64_t time = 0;
    std::int64_t undoes = 0;
    std::vector<HistoryRow> rows;
};

} // namespace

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

std::vector<HistoryEntry> History::list(std::size_t count, char pageView, const std::string& pageName)
{
    std::vector<HistoryEntry> out;
    std::int64_t pageId = -1;
    if (pageView) {
        if (const auto page = m_store.findPage(pageView, pageName))
            pageId = page->id;
    }
    const std::string token = pageView ? std::string(1, pageView) + ":" + pageName : std::string();
    auto s = m_store.db().prepare("SELECT id, time, user, command, pages, coalesce(undoes, 0), rows FROM history "
                                  "WHERE id >= ?1 ORDER BY id DESC");
    s->bind(1, oldestKept());
    while (out.size() < count && s->step()) {
        HistoryEntry e{s->integer(0), s->integer(1), s->text(2), s->text(3), s->text(4), s->integer(5)};
        if (pageView) {
            // The page by its name then, or by its id now.
            bool named = false;
            for (std::size_t at = 0; at <= e.pages.size() && !named;) {
                const std::size_t next = std::min(e.pages.find(' ', at), e.pages.size());
                named = std::string_view(e.pages).substr(at, next - at) == token;
                at = next + 1;
            }
            if (!named && !touchedBy(decodeRows(s->blobView(6))).pages.count(pageId))
                continue;
        }
        out.push_back(std::move(e));
    }
    return out;
}

void History::undo(std::int64_t id)
{
    sql::Database& db = m_store.db();
    std::vector<HistoryRow> rows;
    std::vector<Stored> later;
    {
        auto s = db.prepare("SELECT id, time, coalesce(undoes, 0), rows FROM history WHERE id >= ?1 ORDER BY id");
        s->bind(1, std::max(id, oldestKept()));
        while (s->step()) {
            Stored e{s->integer(0), s->integer(1), s->integer(2), decodeRows(s->blobView(3))};
            if (e.id == id)
                rows = std::move(e.rows);
            else if (!rows.empty())
                later.push_back(std::move(e));
        }
    }
    if (rows.empty())
        throw Refusal{"No such change (" + changeText(id) + ")"};

    // The later changes on the same pages, less those undone since together
    // with their undo: the two leave the pages as they were.
    const Touched mine = touchedBy(rows);
    std::set<std::int64_t> standing;
    std::map<std::int64_t, std::int64_t> undoneBy;
    for (const Stored& e : later) {
        for (const auto& [page, t] : touchedBy(e.rows).pages) {
            const auto it = mine.pages.find(page);
            if (it != mine.pages.end() && (it->second.how & t.how & (TouchedPage | TouchedParent))) {
                standing.insert(e.id);
                if (e.undoes)
                    undoneBy[e.id] = e.undoes;
                break;
            }
        }
    }
    const std::set<std::int64_t> touching = standing;
    for (auto it = touching.rbegin(); it != touching.rend(); ++it) {
        const auto undone = undoneBy.find(*it);
        if (undone != undoneBy.end() && standing.count(*it) && standing.count(undone->second)) {
            standing.erase(*it);
            standing.erase(undone->second);
        }
    }
    for (const std::int64_t change : standing) {
        const auto undone = undoneBy.find(change);
        if (undone != undoneBy.end() && undone->second == id)
            throw Refusal{"Change " + std::to_string(id) + " is already undone (" + changeText(change) + ")"};
    }
    if (!standing.empty()) {
        const std::int64_t newest = *standing.rbegin();
        throw Refusal{"Change " + std::to_string(newest) + " came later and changed the same pages: undo it first"};
    }

    // Every row must still be as the change left it; a write the history never
    // saw (the history was off, or the file was changed by other means) stops it.
    std::map<std::pair<char, std::pair<std::int64_t, std::int64_t>>, const HistoryRow*> last;
    for (const HistoryRow& r : rows)
        last[{r.table, {r.k1, r.k2}}] = &r;
    for (const auto& [key, r] : last) {
        if (!leftAsAfter(currentRow(db, *r), *r))
            throw Refusal{"The pages of " + changeText(id) + " were changed outside the history"};
    }

    // Back through the rows; the foreign keys are checked once all are back,
    // since a deleted page's selections went before the page itself.
    db.exec("PRAGMA defer_foreign_keys = ON");
    std::vector<std::pair<std::int64_t, std::int64_t>> links;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const HistoryRow& r = *it;
        if (r.table == 'S') {
            if (!r.before) {
                m_store.clearSelection(r.k1, static_cast<int>(r.k2));
                continue;
            }
            auto s = db.prepare("INSERT INTO selections(page_id, number, dest_id, record) VALUES (?1, ?2, ?3, ?4) "
                                "ON CONFLICT(page_id, number) DO UPDATE SET dest_id = excluded.dest_id, "
                                "record = excluded.record");
            const auto now = currentRow(db, r);
            s->bind(1, r.k1).bind(2, r.k2).bind(3, r.before->a).bindBlob(4, beforeRecord(r, now ? now->blob : ""));
            s->run();
            links.emplace_back(r.k1, r.before->a);
            continue;
        }
        const auto now = m_store.pageById(r.k1);
        if (!r.before) {
            if (now)
                m_store.deletePage(*now);
            continue;
        }
        HistoryImage b = *r.before;
        if (r.beforeIsDiff) {
            const auto row = currentRow(db, r);
            b.blob = beforeRecord(r, row ? row->blob : "");
        }
        {
            auto s = db.prepare("SELECT id FROM pages WHERE view = ?1 AND name = ?2 AND id <> ?3");
            s->bind(1, b.view).bind(2, b.name).bind(3, r.k1);
            if (s->step()) {
                const std::int64_t holder = s->integer(0);
                std::string by;
                for (auto e = later.rbegin(); e != later.rend() && by.empty(); ++e) {
                    if (touchedBy(e->rows).pages.count(holder))
                        by = " (" + changeText(e->id) + ")";
                }
                throw Refusal{"Another page is named " + b.view + ":" + b.name + " now" + by};
            }
        }
        if (now) {
            m_store.updatePage(*now, pageOf(b));
        } else {
            // Back under its own id, which the history's other entries know it by.
            auto s = db.prepare("INSERT INTO pages(id, view, name, flags, record) VALUES (?1, ?2, ?3, ?4, ?5)");
            s->bind(1, r.k1).bind(2, b.view).bind(3, b.name).bind(4, b.a).bindBlob(5, b.blob);
            s->run();
        }
    }
    // A page put back under its old menu may meanwhile hold that menu below it.
    for (const auto& [owner, dest] : links) {
        std::int64_t at = owner;
        for (std::size_t steps = 0; const auto up = m_store.parentOf(at); ++steps) {
            if (up->pageId == dest || steps > 10'000'000)
                throw Refusal{"Undoing " + changeText(id) + " would make a loop in the tree"};
            at = up->pageId;
        }
    }
}

std::unordered_map<std::int64_t, std::int64_t> History::orphanTimes()
{
    std::unordered_map<std::int64_t, std::int64_t> out;
    auto s = m_store.db().prepare("SELECT time, rows FROM history WHERE id >= ?1 ORDER BY id DESC");
    s->bind(1, oldestKept());
    while (s->step()) {
        const std::int64_t time = s->integer(0);
        for (const auto& [page, t] : touchedBy(decodeRows(s->blobView(1))).pages) {
            if (t.how & (TouchedParent | TouchedCreated))
                out.try_emplace(page, time);
        }
    }
    return out;
}

std::optional<std::int64_t> History::orphanedAt(std::int64_t pageId)
{
    auto s = m_store.db().prepare("SELECT time, rows FROM history WHERE id >= ?1 ORDER BY id DESC");
    s->bind(1, oldestKept());
    while (s->step()) {
        const auto touched = touchedBy(decodeRows(s->blobView(1)));
        const auto it = touched.pages.find(pageId);
        if (it != touched.pages.end() && (it->second.how & (TouchedParent | TouchedCreated)))
            return s->integer(0);
    }
    return std::nullopt;
}

namespace {
constexpr std::size_t DefaultListed = 50;
constexpr std::int64_t MaxListed = 1'000'000;
} // namespace

std::string Agent::Impl::historyText(const Command& c, const Request& r)
{
    requirePayload(r, 0);
    // [COUNT] [PAGE]: how many of the newest, and the page whose changes they are.
    std::string_view args = c.args;
    std::size_t count = DefaultListed;
    if (!args.empty() && args[0] >= '0' && args[0] <= '9') {
        const auto blank = std::min(args.find(' '), args.size());
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(args.data(), args.data() + blank, n);
        if (ec != std::errc() || end != args.data() + blank || n < 1 || n > MaxListed)
            throw Refusal{"The count is 1 to " + std::to_string(MaxListed)};
        count = static_cast<std::size_t>(n);
        args.remove_prefix(std::min(blank + 1, args.size()));
    }
    std::optional<PageRef> page;
    if (!args.empty()) {
        page = parsePageRef(args);
        if (!page)
            throw Refusal{"Invalid page name"};
    }
    std::string out;
    for (const HistoryEntry& e : history.list(count, page ? page->view : 0, page ? page->name : std::string())) {
        out += historyLine(e);
        out += '\n';
    }
    return out;
}

std::string Agent::Impl::undo(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    std::int64_t change = 0;
    const auto [end, ec] = std::from_chars(c.args.data(), c.args.data() + c.args.size(), change);
    if (!c.hasArgs || ec != std::errc() || end != c.args.data() + c.args.size() || change < 1)
        throw Refusal{"Give the number of the change to undo"};
    requirePayload(r, 0);
    undoing = change;
    return write([&] {
        history.undo(change);
        return "Undone " + changeText(change);
    });
}

std::string historyLine(const HistoryEntry& e)
{
    return std::to_string(e.id) + '\t' + utcTime(e.time) + '\t' + e.user + '\t' + e.command + '\t' + e.pages;
}

} // namespace agent
