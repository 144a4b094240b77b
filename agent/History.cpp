/*
 * Records what each command did to the pages and selections tables and can put it back. Temporary
 * triggers copy the old and new image of every written row into history_log. record() empties that
 * log, packs the rows into one blob in history and notes in history_pages how each page was
 * touched. undo() uses those notes to refuse when a later change stands in the way, then writes
 * the old images back in reverse. prepare() must have started the triggers before a command
 * writes, or record() finds nothing to keep. The commands at the end list and undo entries.
 */
#include "agent/History.h"

#include "agent/AgentImpl.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>

namespace agent {

namespace {

// What a change did to a page, in history_pages.how.
constexpr int TouchedPage = 1;   // its row or its own selections
constexpr int TouchedParent = 2; // which selection leads to it
constexpr int TouchedCreated = 4; // with TouchedPage

// One row of pages ('P', key id) or selections ('S', key page and position)
// as it was before and after; an absent image is a row that did not exist.
struct Image
{
    std::int64_t a = 0; // pages: flags; selections: dest_id
    std::string view;   // pages only
    std::string name;   // pages only
    std::string blob;   // the record
    // record() relies on this to drop rows that did not change, and undo() to see whether a row is
    // still as the change left it.
    bool operator==(const Image&) const = default;
};

// No before image means the row was inserted, no after image that it was deleted, both that it was
// updated. For pages k1 is the id and k2 is 0.
struct RowChange
{
    char table = 'P';
    std::int64_t k1 = 0;
    std::int64_t k2 = 0;
    std::optional<Image> before;
    std::optional<Image> after;
};

// Eight bytes, lowest first, whatever the machine's own byte order: 258 becomes 02 01 and six zero
// bytes. The cast to unsigned carries negative values through unchanged.
void putInt(std::string& out, std::int64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff);
}

// The length goes first, so the text may hold any byte, zeros included, and needs no terminator.
void putText(std::string& out, std::string_view text)
{
    putInt(out, static_cast<std::int64_t>(text.size()));
    out += text;
}

// One byte says whether an image follows. The order of the four fields must stay that of
// Reader::image(), since the blob carries no field names.
void putImage(std::string& out, const std::optional<Image>& image)
{
    out += image ? '\1' : '\0';
    if (!image)
        return;
    putInt(out, image->a);
    putText(out, image->view);
    putText(out, image->name);
    putText(out, image->blob);
}

// Rows follow each other with no count or separator. An inserted selection takes 17 bytes for
// table and keys, 1 for the absent before image, then 1 + 8 + 8 + 8 + 8 and the record itself: 51
// bytes plus the record.
std::string encodeRows(const std::vector<RowChange>& rows)
{
    std::string out;
    for (const RowChange& r : rows) {
        out += r.table;
        putInt(out, r.k1);
        putInt(out, r.k2);
        putImage(out, r.before);
        putImage(out, r.after);
    }
    return out;
}

// Walks a blob from encodeRows(). It only views the bytes, so they must outlive it; the strings it
// returns are copies.
struct Reader
{
    std::string_view in;
    std::size_t at = 0;

    void need(std::size_t n) const
    {
        // Subtracting cannot wrap, because at moves on only after this check has passed; at + n
        // could overflow with a damaged length.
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
        need(8);
        std::uint64_t v = 0;
        // The highest byte is stored last, so it is taken first and shifted up by those that
        // follow.
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
        at += 8;
        return static_cast<std::int64_t>(v);
    }
    std::string text()
    {
        // A damaged, negative length turns into a huge unsigned one (-1 into the largest size_t),
        // which need() then refuses.
        const auto n = static_cast<std::size_t>(integer());
        need(n);
        std::string out(in.substr(at, n));
        at += n;
        return out;
    }
    std::optional<Image> image()
    {
        if (byte() == 0)
            return std::nullopt;
        Image i;
        // Separate statements fix the order of the reads, which has to match putImage().
        i.a = integer();
        i.view = text();
        i.name = text();
        i.blob = text();
        return i;
    }
};

std::vector<RowChange> decodeRows(std::string_view blob)
{
    std::vector<RowChange> rows;
    Reader r{blob};
    // A blob that is cut short ends inside a row, where need() throws, so the loop leaves only on
    // a row boundary.
    while (r.at < blob.size()) {
        RowChange c;
        c.table = r.byte();
        c.k1 = r.integer();
        c.k2 = r.integer();
        c.before = r.image();
        c.after = r.image();
        rows.push_back(std::move(c));
    }
    return rows;
}

// The row as it is now, in the same form as the logged images, so that undo() can compare the two
// directly. A missing row gives nullopt, which equals the after image of a deletion.
std::optional<Image> currentRow(sql::Database& db, const RowChange& r)
{
    if (r.table == 'P') {
        auto s = db.prepare("SELECT flags, view, name, record FROM pages WHERE id = ?1");
        s->bind(1, r.k1);
        if (!s->step())
            return std::nullopt;
        return Image{s->integer(0), s->text(1), s->text(2), s->blob(3)};
    }
    auto s = db.prepare("SELECT dest_id, record FROM selections WHERE page_id = ?1 AND number = ?2");
    s->bind(1, r.k1).bind(2, r.k2);
    if (!s->step())
        return std::nullopt;
    return Image{s->integer(0), {}, {}, s->blob(1)};
}

// Starts from the stored record and lays the view, name and flags columns over it, so the columns
// win where the two differ. An empty view becomes a blank mode.
PageRecord pageOf(const Image& image)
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

// Seconds since 1970 as UTC text: 86400 gives "1970-01-02 00:00:00".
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

// AUTOINCREMENT keeps SQLite from giving out an id again after prune() deleted it, so a higher id
// is always a later change, which undo() depends on. history_pages holds one row per change and
// page, which is why record() merges all touches of a page into one set of bits.
void createHistoryTables(sql::Database& db)
{
    db.exec(R"sql(
CREATE TABLE history(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time INTEGER NOT NULL,
    user TEXT NOT NULL,
    command TEXT NOT NULL,
    pages TEXT NOT NULL,
    undoes INTEGER,
    rows BLOB NOT NULL);
CREATE INDEX history_undoes ON history(undoes) WHERE undoes IS NOT NULL;
-- The pages each change touched, for the changes that came later on a page.
CREATE TABLE history_pages(
    change_id INTEGER NOT NULL,
    page_id INTEGER NOT NULL,
    how INTEGER NOT NULL,
    view TEXT NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (change_id, page_id)) WITHOUT ROWID;
CREATE INDEX history_pages_page ON history_pages(page_id, change_id);
)sql");
}

// The whole setting must be a number of 0 or more. "12x" parses as 12 but stops short of the end,
// and -5 is negative, so both give the default. 0 is valid and turns the history off.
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

// A smaller limit takes effect at once through prune(); 0 deletes every entry. Going up from 0
// starts the triggers only at the next prepare().
void History::setLimit(std::int64_t limit)
{
    m_store.setSetting(HistoryLimitKey, std::to_string(limit));
    m_limit = limit;
    prune(limit);
}

// Reads the setting afresh at each call. Once started, the triggers stay for the life of the
// connection; if the limit later drops to 0, record() just empties the log and keeps nothing.
void History::prepare()
{
    m_limit = limit();
    if (m_limit > 0 && !m_watching)
        watch();
}

void History::watch()
{
    // Temporary, so they belong to this connection alone and never to the file;
    // written outside any write so that a rollback cannot take them away.
    m_store.db().exec(R"sql(
CREATE TEMP TABLE IF NOT EXISTS history_log(
    seq INTEGER PRIMARY KEY, tbl TEXT, k1 INTEGER, k2 INTEGER,
    old_a INTEGER, old_view TEXT, old_name TEXT, old_blob BLOB,
    new_a INTEGER, new_view TEXT, new_name TEXT, new_blob BLOB);
CREATE TEMP TRIGGER IF NOT EXISTS history_page_insert AFTER INSERT ON main.pages BEGIN
    INSERT INTO history_log(tbl, k1, k2, new_a, new_view, new_name, new_blob)
    VALUES ('P', NEW.id, 0, NEW.flags, NEW.view, NEW.name, NEW.record);
END;
CREATE TEMP TRIGGER IF NOT EXISTS history_page_update AFTER UPDATE ON main.pages BEGIN
    INSERT INTO history_log(tbl, k1, k2, old_a, old_view, old_name, old_blob, new_a, new_view, new_name, new_blob)
    VALUES ('P', OLD.id, 0, OLD.flags, OLD.view, OLD.name, OLD.record, NEW.flags, NEW.view, NEW.name, NEW.record);
END;
CREATE TEMP TRIGGER IF NOT EXISTS history_page_delete AFTER DELETE ON main.pages BEGIN
    INSERT INTO history_log(tbl, k1, k2, old_a, old_view, old_name, old_blob)
    VALUES ('P', OLD.id, 0, OLD.flags, OLD.view, OLD.name, OLD.record);
END;
CREATE TEMP TRIGGER IF NOT EXISTS history_selection_insert AFTER INSERT ON main.selections BEGIN
    INSERT INTO history_log(tbl, k1, k2, new_a, new_blob) VALUES ('S', NEW.page_id, NEW.number, NEW.dest_id, NEW.record);
END;
CREATE TEMP TRIGGER IF NOT EXISTS history_selection_update AFTER UPDATE ON main.selections BEGIN
    INSERT INTO history_log(tbl, k1, k2, old_a, old_blob, new_a, new_blob)
    VALUES ('S', OLD.page_id, OLD.number, OLD.dest_id, OLD.record, NEW.dest_id, NEW.record);
END;
CREATE TEMP TRIGGER IF NOT EXISTS history_selection_delete AFTER DELETE ON main.selections BEGIN
    INSERT INTO history_log(tbl, k1, k2, old_a, old_blob) VALUES ('S', OLD.page_id, OLD.number, OLD.dest_id, OLD.record);
END;
)sql");
    // Set last, so that a script that throws leaves it false and the next prepare() tries again;
    // IF NOT EXISTS lets the script run twice.
    m_watching = true;
}

// Turns the rows logged since the last call into one history entry and returns its id, or 0 when
// nothing was kept. Called inside the command's own transaction, the entry stands or falls with
// the changes it describes. A nonzero undoes names the change that this one took back.
std::int64_t History::record(const std::string& user, const std::string& command, std::int64_t undoes)
{
    if (!m_watching)
        return 0;
    sql::Database& db = m_store.db();
    std::vector<RowChange> rows;
    bool logged = false;
    {
        // The order of seq is the order of the writes. undo() walks it backwards, so it must
        // survive into the blob.
        auto s = db.prepare("SELECT tbl, k1, k2, old_a, old_view, old_name, old_blob, new_a, new_view, new_name, "
                            "new_blob FROM history_log ORDER BY seq");
        while (s->step()) {
            logged = true;
            RowChange r;
            r.table = s->text(0) == "S" ? 'S' : 'P';
            r.k1 = s->integer(1);
            r.k2 = s->integer(2);
            // The insert trigger leaves old_blob NULL and the delete trigger new_blob, so the blob
            // column tells whether there is an image.
            if (!s->isNull(6))
                r.before = Image{s->integer(3), s->text(4), s->text(5), s->blob(6)};
            if (!s->isNull(10))
                r.after = Image{s->integer(7), s->text(8), s->text(9), s->blob(10)};
            // A row written over with itself is no change.
            if (r.before != r.after)
                rows.push_back(std::move(r));
        }
    }
    if (!logged)
        return 0;
    // Emptied even if no entry is made, or these rows would turn up in the entry of the next
    // command.
    db.prepare("DELETE FROM history_log")->run();
    if (rows.empty() || m_limit <= 0)
        return 0;

    // The pages touched, in the order the change reached them.
    struct Touch
    {
        // Bits gathered over all rows of the page. view and name are the last ones seen, was is
        // the name before the first rename: A to B to C is shown as C (was A).
        int how = 0;
        std::string view, name, was;
        bool deleted = false;
    };
    std::vector<std::int64_t> order;
    std::map<std::int64_t, Touch> touched;
    // Adds bits to the page's entry, making it on first sight. The reference stays good while more
    // pages are added, since map nodes do not move.
    const auto touch = [&](std::int64_t id, int how) -> Touch& {
        auto [it, added] = touched.try_emplace(id);
        if (added)
            order.push_back(id);
        it->second.how |= how;
        return it->second;
    };
    for (const RowChange& r : rows) {
        if (r.table == 'P') {
            // A page inserted and then updated gets 1 | 4 and then 1 again, which makes 5: the
            // created bit stays once set.
            Touch& t = touch(r.k1, TouchedPage | (r.before ? 0 : TouchedCreated));
            // A deleted page is shown by its before image. One of the two is there, since a row
            // with neither compares equal and was dropped above.
            const Image& last = r.after ? *r.after : *r.before;
            t.view = last.view;
            t.name = last.name;
            // Follows the last row, so a page deleted and put back within the same change does not
            // count as deleted.
            t.deleted = !r.after;
            if (r.before && r.after && r.before->name != r.after->name && t.was.empty())
                t.was = r.before->name;
            continue;
        }
        touch(r.k1, TouchedPage);
        const std::optional<std::int64_t> from = r.before ? std::optional(r.before->a) : std::nullopt;
        const std::optional<std::int64_t> to = r.after ? std::optional(r.after->a) : std::nullopt;
        // Only a link that moved touches the pages it leads to. Pointing a position of page 1 from
        // page 7 to page 9 marks page 1 with TouchedPage, and 7 and 9 with TouchedParent; a new
        // record with the same destination marks page 1 alone.
        if (from != to) {
            if (from)
                touch(*from, TouchedParent);
            if (to)
                touch(*to, TouchedParent);
        }
    }
    std::string pages;
    for (const std::int64_t id : order) {
        Touch& t = touched[id];
        // Pages reached only through a selection have no image in the log, so their name comes
        // from the table.
        if (t.name.empty()) {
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

    auto s = db.prepare(
        "INSERT INTO history(time, user, command, pages, undoes, rows) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s->bind(1, static_cast<std::int64_t>(std::time(nullptr))).bind(2, user).bind(3, command).bind(4, pages);
    // Left unbound, the column is NULL, which list() reads back as 0.
    if (undoes)
        s->bind(5, undoes);
    s->bindBlob(6, encodeRows(rows));
    s->run();
    const std::int64_t id = db.lastInsertRowId();
    for (const std::int64_t page : order) {
        const Touch& t = touched[page];
        auto p =
            db.prepare("INSERT INTO history_pages(change_id, page_id, how, view, name) VALUES (?1, ?2, ?3, ?4, ?5)");
        p->bind(1, id).bind(2, page).bind(3, t.how).bind(4, t.view).bind(5, t.name);
        p->run();
    }
    // Ids run without gaps, so the oldest kept is simply id - limit + 1.
    if (id > m_limit)
        prune(m_limit);
    return id;
}

// Keeps the newest entries by id: with newest 120 and keep 100 the cut is 20, so 1 to 20 go and 21
// to 120 stay. Both tables are cut at the same id, as no foreign key ties them together.
void History::prune(std::int64_t keep)
{
    sql::Database& db = m_store.db();
    std::int64_t newest = 0;
    {
        auto s = db.prepare("SELECT max(id) FROM history");
        if (s->step())
            newest = s->integer(0);
    }
    const std::int64_t cut = newest - keep;
    if (cut < 1)
        return;
    auto pages = db.prepare("DELETE FROM history_pages WHERE change_id <= ?1");
    pages->bind(1, cut);
    pages->run();
    auto entries = db.prepare("DELETE FROM history WHERE id <= ?1");
    entries->bind(1, cut);
    entries->run();
}

// Newest first. A zero pageView lists the changes of all pages.
std::vector<HistoryEntry> History::list(std::size_t limit, char pageView, const std::string& pageName)
{
    sql::Database& db = m_store.db();
    std::vector<HistoryEntry> out;
    const auto read = [&out](sql::Statement& s) {
        while (s.step())
            out.push_back(HistoryEntry{s.integer(0), s.integer(1), s.text(2), s.text(3), s.text(4), s.integer(5)});
    };
    // Clamped because SQLite takes a negative LIMIT as no limit at all.
    const auto count = static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX));
    if (!pageView) {
        auto s = db.prepare("SELECT id, time, user, command, pages, coalesce(undoes, 0) FROM history "
                            "ORDER BY id DESC LIMIT ?1");
        s->bind(1, count);
        read(*s);
        return out;
    }
    // The id finds changes made while the page had another name; the recorded name finds those of
    // deleted pages and of others that once bore it. Without such a page now, -1 leaves the
    // matching to the name.
    const auto page = m_store.findPage(pageView, pageName);
    auto s = db.prepare("SELECT id, time, user, command, pages, coalesce(undoes, 0) FROM history WHERE id IN "
                        "(SELECT change_id FROM history_pages WHERE page_id = ?1 OR (view = ?2 AND name = ?3)) "
                        "ORDER BY id DESC LIMIT ?4");
    s->bind(1, page ? page->id : -1).bind(2, std::string_view(&pageView, 1)).bind(3, pageName).bind(4, count);
    read(*s);
    return out;
}

// Must run inside a write transaction that the caller rolls back on a Refusal: the checks for a
// taken name and for loops come after some rows have been written. The writes here fire the
// triggers too, so an undo can be recorded and undone like any change.
void History::undo(std::int64_t id)
{
    sql::Database& db = m_store.db();
    std::vector<RowChange> rows;
    {
        auto s = db.prepare("SELECT rows FROM history WHERE id = ?1");
        s->bind(1, id);
        if (!s->step())
            throw Refusal{"No such change (" + changeText(id) + ")"};
        rows = decodeRows(s->blobView(0));
    }

    // The later changes on the same pages, less those undone since together
    // with their undo: the two leave the pages as they were.
    std::set<std::int64_t> later;
    {
        // Two changes collide only if they touched a page in the same way. Editing a page (1) and
        // later moving the link to it (2) share no bit, so the edit can still be undone; two edits
        // collide.
        auto s = db.prepare("SELECT l.change_id FROM history_pages t JOIN history_pages l "
                            "ON l.page_id = t.page_id AND l.change_id > t.change_id "
                            "WHERE t.change_id = ?1 AND (l.how & t.how & ?2) != 0");
        s->bind(1, id).bind(2, TouchedPage | TouchedParent);
        while (s->step())
            later.insert(s->integer(0));
    }
    // The key is the undoing change, the value the change it took back.
    std::map<std::int64_t, std::int64_t> undoneBy;
    for (const std::int64_t change : later) {
        auto s = db.prepare("SELECT coalesce(undoes, 0) FROM history WHERE id = ?1");
        s->bind(1, change);
        if (s->step() && s->integer(0))
            undoneBy[change] = s->integer(0);
    }
    std::set<std::int64_t> standing = later;
    // Newest first, so that an undo which was itself undone does not count. With 12 undoing 11 and
    // 13 undoing 12, 13 and 12 cancel out and 11 stands again; going upwards would pair 12 with 11
    // and leave 13.
    for (auto it = later.rbegin(); it != later.rend(); ++it) {
        const auto undone = undoneBy.find(*it);
        if (undone != undoneBy.end() && standing.count(*it) && standing.count(undone->second)) {
            standing.erase(*it);
            standing.erase(undone->second);
        }
    }
    // The change being undone is not in the set itself, so its own undo could not be paired off
    // above and still stands here. Tested first to give the more exact message.
    for (const std::int64_t change : standing) {
        const auto undone = undoneBy.find(change);
        if (undone != undoneBy.end() && undone->second == id)
            throw Refusal{"Change " + std::to_string(id) + " is already undone (" + changeText(change) + ")"};
    }
    if (!standing.empty()) {
        const std::int64_t newest = *standing.rbegin();
        throw Refusal{"Change " + std::to_string(newest) + " came later and changed the same pages: undo " +
                      changeText(newest) + " first"};
    }

    // Every row must still be as the change left it; a write the history never
    // saw (the history was off, or the file was changed by other means) stops it.
    std::map<std::pair<char, std::pair<std::int64_t, std::int64_t>>, const RowChange*> last;
    // A change may write a row several times. Later rows replace earlier ones here, so after A to
    // B and B to C only C is compared with the table.
    for (const RowChange& r : rows)
        last[{r.table, {r.k1, r.k2}}] = &r;
    for (const auto& [key, r] : last) {
        if (currentRow(db, *r) != r->after)
            throw Refusal{"The pages of " + changeText(id) + " were changed outside the history"};
    }

    // Back through the rows; the foreign keys are checked once all are back,
    // since a page comes back after the selections that its deletion took.
    db.exec("PRAGMA defer_foreign_keys = ON");
    // Links put back, as owner and destination, to be tested for loops once the whole tree is in
    // place.
    std::vector<std::pair<std::int64_t, std::int64_t>> links;
    // Backwards, so a row written twice passes through its middle state and ends at its oldest
    // image.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const RowChange& r = *it;
        if (r.table == 'S') {
            if (!r.before) {
                m_store.clearSelection(r.k1, static_cast<int>(r.k2));
                continue;
            }
            // The row is there if the change updated it and gone if the change deleted it; the
            // upsert covers both.
            auto s = db.prepare("INSERT INTO selections(page_id, number, dest_id, record) VALUES (?1, ?2, ?3, ?4) "
                                "ON CONFLICT(page_id, number) DO UPDATE SET dest_id = excluded.dest_id, "
                                "record = excluded.record");
            s->bind(1, r.k1).bind(2, r.k2).bind(3, r.before->a).bindBlob(4, r.before->blob);
            s->run();
            links.emplace_back(r.k1, r.before->a);
            continue;
        }
        // Looked up at each step, as an earlier step may have renamed, deleted or restored the
        // page.
        const auto now = m_store.pageById(r.k1);
        if (!r.before) {
            if (now)
                m_store.deletePage(*now);
            continue;
        }
        const Image& b = *r.before;
        {
            // Another page may have taken the name since. Checked beforehand so the refusal can
            // name that page and, if known, the last change that touched it.
            auto s = db.prepare("SELECT id FROM pages WHERE view = ?1 AND name = ?2 AND id <> ?3");
            s->bind(1, b.view).bind(2, b.name).bind(3, r.k1);
            if (s->step()) {
                const std::int64_t holder = s->integer(0);
                std::string by;
                auto w = db.prepare("SELECT max(change_id) FROM history_pages WHERE page_id = ?1");
                w->bind(1, holder);
                if (w->step() && !w->isNull(0))
                    by = " (" + changeText(w->integer(0)) + ")";
                throw Refusal{"Another page is named " + b.view + ":" + b.name + " now" + by};
            }
        }
        if (now) {
            m_store.updatePage(*now, pageOf(b));
        } else {
            // Inserted under its old id, which the selections and history_pages rows refer to.
            auto s = db.prepare("INSERT INTO pages(id, view, name, flags, record) VALUES (?1, ?2, ?3, ?4, ?5)");
            s->bind(1, r.k1).bind(2, b.view).bind(3, b.name).bind(4, b.a).bindBlob(5, b.blob);
            s->run();
        }
    }
    // A page put back under its old menu may meanwhile hold that menu below it.
    for (const auto& [owner, dest] : links) {
        // Climbs from the owner towards the root; meeting the destination on the way means the
        // owner lies below it. If B now holds A, restoring a link from A to B is refused. The step
        // limit ends the climb in a loop that does not contain the destination.
        std::int64_t at = owner;
        for (std::size_t steps = 0; const auto up = m_store.parentOf(at); ++steps) {
            if (up->pageId == dest || steps > 10'000'000)
                throw Refusal{"Undoing " + changeText(id) + " would make a loop in the tree"};
            at = up->pageId;
        }
    }
}

// Time of the newest kept change that moved a link to the page or created it. For a page without a
// parent that is when it became an orphan; the caller has to know that it is one. Gives nullopt if
// no such entry is left.
std::optional<std::int64_t> History::orphanedAt(std::int64_t pageId)
{
    auto s = m_store.db().prepare("SELECT h.time FROM history_pages p JOIN history h ON h.id = p.change_id "
                                  "WHERE p.page_id = ?1 AND (p.how & ?2) != 0 ORDER BY p.change_id DESC LIMIT 1");
    s->bind(1, pageId).bind(2, TouchedParent | TouchedCreated);
    if (!s->step())
        return std::nullopt;
    return s->integer(0);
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
    // An argument that starts with a digit is always read as the count, never as a page.
    if (!args.empty() && args[0] >= '0' && args[0] <= '9') {
        // Without a blank, find() gives npos and min() turns it into the full length. For "20
        // NAME" blank is 2 and three characters are dropped below, leaving NAME; for "20" nothing
        // is left.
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

// Lock, number and payload are checked before write() is entered, so a bad request changes
// nothing. The number must fill the whole argument: "12x" is refused.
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

// Tab-separated fields on one line, without the line end, which historyText() adds.
std::string historyLine(const HistoryEntry& e)
{
    return std::to_string(e.id) + '\t' + utcTime(e.time) + '\t' + e.user + '\t' + e.command + '\t' + e.pages;
}

} // namespace agent
