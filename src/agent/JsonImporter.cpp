/*
 * Turns the entries of a JSON document into rows of an SQLite database, one entry at a time.
 * Importer checks each entry by itself, then inserts it at once or, for pages and selections,
 * queues it for the PageWriter's thread. The first selection decides how all are handled: Links
 * applies the tree's rules as they come if pages came before, or keeps them in a temporary table
 * until finish(). Both threads share one connection, so the importer's own statements go through
 * database(), which drains the writer first. clear() comes before the entries, and rejectLoops()
 * after finish(), once the selections are all written.
 */
#include "agent/JsonImporter.h"

#include "agent/IconFile.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>

namespace agent::json {

namespace {

std::string pageLabel(char view, std::string_view name)
{
    return "page " + std::string(1, view) + " " + std::string(name);
}

template <std::size_t N> void put(Field<N>& f, const std::string& text)
{
    WriteField(f, text);
}

} // namespace

// What becomes of the selections: each checked against the tree's rules as it
// comes, its pages found through the pages' index, and written; or, while the
// pages are still to come, kept in a table of their own until they are in.
class Links
{
public:
    // menus: a bit a page, by id less one, that tells a menu; every page the
    // selections may name is in it before the first of them is taken.
    Links(sql::Database& db, bool staging, const std::vector<bool>& menus)
        : m_menus(menus), m_owner(db.handle(), "SELECT id FROM pages WHERE view = ?1 AND name = ?2"),
          m_dest(db.handle(), "SELECT id FROM pages WHERE view = ?1 AND name = ?2"),
          m_insert(db.handle(), "INSERT INTO selections(page_id, number, dest_id, record) VALUES (?1, ?2, ?3, ?4)"),
          m_taken(db.handle(), "SELECT 1 FROM selections WHERE page_id = ?1 AND number = ?2")
    {
        // Only when staging are the temporary table and its insert made; m_stage stays null
        // otherwise, and stage() must not be called then.
        if (staging) {
            db.exec("CREATE TEMP TABLE import_links(view TEXT NOT NULL, owner TEXT NOT NULL, number INTEGER NOT NULL, "
                    "dest TEXT NOT NULL, record BLOB NOT NULL)");
            m_stage = std::make_unique<sql::Statement>(
                db.handle(),
                "INSERT INTO temp.import_links(view, owner, number, dest, record) VALUES (?1, ?2, ?3, ?4, ?5)");
        }
    }

    // The first selection, in the document's order, that breaks a rule; empty
    // while none has. Once one has, the rest are only read.
    const std::string& refusal() const { return m_refusal; }

    // Runs on the writer's thread when the pages came first, and on the caller's thread, from
    // takeStaged(), when they did not. The owner is checked before the destination, and after the
    // first refusal nothing more is written.
    void take(const PageWriter::Link& l)
    {
        if (!m_refusal.empty())
            return;
        const auto where = [&l] {
            return pageLabel(l.view, l.ownerName()) + ", selection number " + std::to_string(l.number);
        };
        // A page's selections mostly come together.
        if (!m_haveOwner || m_ownerView != l.view || m_ownerName != l.ownerName()) {
            m_haveOwner = true;
            m_ownerView = l.view;
            m_ownerName.assign(l.ownerName());
            // Reset before the lookup, so that a page not found leaves -1 and not the previous
            // owner's id. The -1 is remembered as well, for the rest of that owner's run.
            m_ownerId = -1;
            sql::Use s(m_owner);
            s->bindBorrowed(1, std::string_view(&l.view, 1)).bindBorrowed(2, l.ownerName());
            if (s->step())
                m_ownerId = s->integer(0);
        }
        if (m_ownerId < 0)
            return refuse(where() + ": the document holds no such page");
        // Ids start at 1 and the vector at 0: page 5 has its bit at index 4.
        if (!m_menus[static_cast<std::size_t>(m_ownerId - 1)])
            return refuse(where() + ": only a menu page has selections");
        // A position given twice is named before anything about the destination.
        const auto refuseUnlessTaken = [&](const std::string& why) {
            // The selection in hand has not been written at this point, so a row found here
            // belongs to an earlier one.
            sql::Use s(m_taken);
            s->bind(1, m_ownerId).bind(2, l.number);
            refuse(where() + (s->step() ? std::string(": the position is given twice") : why));
        };
        const std::string_view dest = l.destName();
        const std::int64_t destId = find(l.view, dest);
        if (destId < 0) {
            // The other view is searched only to choose the message; the selection is refused
            // either way.
            if (find(l.view == 'A' ? 'C' : 'A', dest) >= 0)
                return refuseUnlessTaken(": the destination " + std::string(dest) + " is a page of the other view");
            return refuseUnlessTaken(": the destination page " + std::string(dest) + " does not exist");
        }
        if (destId == m_ownerId)
            return refuseUnlessTaken(": a page cannot lead to itself");
        if (dest == "TOP")
            return refuseUnlessTaken(": TOP cannot be a destination page");
        try {
            sql::Use s(m_insert);
            s->bind(1, m_ownerId)
                .bind(2, l.number)
                .bind(3, destId)
                .bindBlobBorrowed(4, std::string_view(l.record.data(), l.record.size()));
            s->run();
        } catch (const sql::Error& e) {
            // The low byte is SQLite's primary code: 2067, a UNIQUE failure, gives 19, which is
            // SQLITE_CONSTRAINT. Either the position or the destination may have been used before,
            // and refuseUnlessTaken() tells them apart by looking the position up. Other errors,
            // such as a full disk, are passed on.
            if ((e.code & 0xff) != SQLITE_CONSTRAINT)
                throw;
            refuseUnlessTaken(": " + std::string(dest) + " is already the child of another selection");
        }
    }

    // Runs on the writer's thread and checks nothing: names are stored as names, since there are
    // no pages yet to look them up in.
    void stage(const PageWriter::Link& l)
    {
        sql::Use s(*m_stage);
        s->bindBorrowed(1, std::string_view(&l.view, 1))
            .bindBorrowed(2, l.ownerName())
            .bind(3, l.number)
            .bindBorrowed(4, l.destName())
            .bindBlobBorrowed(5, std::string_view(l.record.data(), l.record.size()));
        s->run();
    }

    // The kept selections, in the document's order, once every page is in.
    void takeStaged(sql::Database& db)
    {
        {
            // Rowids rise with each insert into this table, so this is the document's order, which
            // decides the selection that a refusal names.
            auto s = db.prepare("SELECT view, owner, number, dest, record FROM temp.import_links ORDER BY rowid");
            PageWriter::Link l{};
            while (m_refusal.empty() && s->step()) {
                const std::string_view owner = s->textView(1);
                const std::string_view dest = s->textView(3);
                const std::string_view record = s->blobView(4);
                l.view = s->textView(0)[0];
                // The lengths and the record fit their arrays again, because stage() stored them
                // from a Link of the same shape.
                l.ownerLength = static_cast<std::uint8_t>(owner.size());
                std::copy(owner.begin(), owner.end(), l.owner.begin());
                l.number = static_cast<std::int16_t>(s->integer(2));
                l.destLength = static_cast<std::uint8_t>(dest.size());
                std::copy(dest.begin(), dest.end(), l.dest.begin());
                std::copy(record.begin(), record.end(), l.record.begin());
                take(l);
            }
        }
        // The block above has ended the SELECT by now, even when a refusal cut it short: SQLite
        // will not drop a table that a statement is still reading.
        m_stage.reset();
        db.exec("DROP TABLE temp.import_links");
    }

private:
    void refuse(std::string why) { m_refusal = std::move(why); }

    // Returns -1 when the view has no such page; real ids start at 1.
    std::int64_t find(char view, std::string_view name)
    {
        sql::Use s(m_dest);
        s->bindBorrowed(1, std::string_view(&view, 1)).bindBorrowed(2, name);
        return s->step() ? s->integer(0) : -1;
    }

    // Refers to the importer's own vector, which must not grow while the writer's thread reads it.
    // It does not: the pages are complete before take() first runs.
    const std::vector<bool>& m_menus;
    sql::Statement m_owner;
    sql::Statement m_dest;
    sql::Statement m_insert;
    sql::Statement m_taken;
    std::unique_ptr<sql::Statement> m_stage;
    // The owner last looked up, kept so that a run of selections from one page costs a single
    // query.
    bool m_haveOwner = false;
    char m_ownerView = 0;
    std::string m_ownerName;
    std::int64_t m_ownerId = -1;
    std::string m_refusal;
};

namespace {

// One bit a page, by id (ids run from 1 in the document's order).
class Bits
{
public:
    // Ids are used as they are, so bit 0 goes unused and there is always one word more: 64 pages
    // take 64 / 64 + 1 = 2 words, and page 64 is bit 0 of the second.
    Bits(std::int64_t pages, bool on) : m_words(static_cast<std::size_t>(pages / 64 + 1), on ? ~0ull : 0ull) {}
    bool operator[](std::int64_t i) const { return (m_words[word(i)] >> (i % 64)) & 1u; }
    void set(std::int64_t i) { m_words[word(i)] |= 1ull << (i % 64); }
    void clear(std::int64_t i) { m_words[word(i)] &= ~(1ull << (i % 64)); }

private:
    static std::size_t word(std::int64_t i) { return static_cast<std::size_t>(i / 64); }
    std::vector<std::uint64_t> m_words;
};

} // namespace

Importer::Importer(sql::Database& db, const Progress& progress) : m_db(db), m_progress(progress) {}

Importer::~Importer() = default;

// Must run before the first page, since page() numbers from 1 whatever the table holds.
void Importer::clear()
{
    for (const char* table : {"selections", "pages", "settings", "applications", "icons", "user_settings"})
        database().exec(std::string("DELETE FROM ") + table);
}

void Importer::setting(const std::string& key, Entry& value)
{
    value.setWhat("setting ", key);
    auto k = latin1(key);
    if (!k || k->empty())
        throw value.fail("not a valid setting name");
    auto s = database().prepare("INSERT INTO settings(key, value) VALUES (?1, ?2)");
    s->bind(1, *k).bind(2, value.text("value"));
    runUnique(*s, value, "the setting is given twice");
}

void Importer::page(Entry& e)
{
    // The entry goes by its position until its mode has proved valid, then by view and name. The
    // count itself rises only once the page has passed its checks.
    e.setWhat("page ", std::to_string(m_pages + 1));
    const std::string mode = e.has("mode") ? e.text("mode") : std::string();
    const std::string name = e.has("name") ? e.text("name") : std::string();
    const char view = mode.size() == 1 ? viewLetter(mode[0]) : 0;
    if (view && mode[0] == view)
        e.setWhat("page ", mode, " ", name);
    // The letter must be the very one viewLetter() gives back, so another spelling is refused and
    // not converted. The name below is held to the same rule: it must already be in its normal
    // form.
    if (!view || mode[0] != view)
        throw e.fail("mode is not \"A\" or \"C\"");
    if (normalizePageName(name) != name)
        throw e.fail("not a valid page name");
    PageRecord r;
    r.mode = view;
    put(r.name, name);
    if (!fromHex(e.rawText("carried17"), r.carried17))
        throw e.fail("carried17 is not 16 bytes in hex");
    put(r.dispfile, e.text("dispfile", r.dispfile.size()));
    put(r.modname, e.text("modname", r.modname.size()));
    put(r.cmdstr, e.text("cmdstr", r.cmdstr.size()));
    put(r.gokey, e.text("gokey", r.gokey.size()));
    r.flags = static_cast<std::int16_t>(e.integer("flags", -32768, 32767));
    put(r.title, e.text("title", r.title.size()));
    r.carried259 = static_cast<std::int16_t>(e.integer("carried259", -32768, 32767));
    r.carried261 = static_cast<std::int32_t>(
        e.integer("carried261", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    e.done();
    // The tables were emptied, so ids run from 1 in the document's order,
    // as SQLite would give them; the pages' index refuses a name given twice.
    PageWriter::Row row;
    row.id = ++m_pages;
    // Kept in memory because Links asks for it with each selection. The index is the page's id
    // less one, so this and the count must move together.
    m_menus.push_back(kindOf(r.flags) == PageKind::Menu);
    row.flags = r.flags;
    row.view = view;
    row.nameLength = static_cast<std::uint8_t>(name.size());
    // The copy checks no length: the name must be within the 15 characters of row.name when it
    // gets here.
    std::copy(name.begin(), name.end(), row.name.begin());
    r.encode(row.record.data());
    // Called at 4096, 8192 and so on; finish() reports the final count.
    if (m_progress && m_pages % 4096 == 0)
        m_progress(m_pages, 0);
    // This only queues the page. A name already given comes back as an ImportError from a later
    // add or drain, perhaps in the middle of another entry.
    m_writer.add(row);
}

// Checks only what the entry tells by itself. Whether its pages exist and the tree's rules hold is
// left to Links, which finds out later and records the first refusal for finish().
void Importer::selection(Entry& e)
{
    e.setWhat("selection ", std::to_string(m_selections + 1));
    const std::string view = e.text("view");
    const std::string owner = e.text("page");
    if (view.size() != 1 || viewLetter(view[0]) != view[0] || normalizePageName(owner) != owner)
        throw e.fail("view and page do not name a page");
    // Read ahead of the other fields, so that their errors can name the page and the position.
    const auto number = static_cast<int>(e.integer("number", 0, 24));
    e.setWhat("page ", view, " ", owner, ", selection number ", std::to_string(number));
    SelectionRecord r;
    r.number = static_cast<std::int16_t>(number);
    const std::string selchr = e.text("selchr");
    if (selchr.size() != 1)
        throw e.fail("selchr is not one character");
    r.selchr = selchr[0];
    put(r.iconame, e.text("iconame", r.iconame.size()));
    const std::string dest = e.text("destpage");
    if (normalizePageName(dest) != dest)
        throw e.fail("destpage is not a valid page name");
    put(r.destpage, dest);
    r.optdsp = static_cast<std::uint8_t>(e.integer("optdsp", 0, 255));
    put(r.keyreq, e.text("keyreq", r.keyreq.size()));
    put(r.shortd, e.text("shortd", r.shortd.size()));
    put(r.longd, e.text("longd", r.longd.size()));
    e.done();
    PageWriter::Link link{};
    link.view = view[0];
    link.ownerLength = static_cast<std::uint8_t>(owner.size());
    std::copy(owner.begin(), owner.end(), link.owner.begin());
    link.destLength = static_cast<std::uint8_t>(dest.size());
    std::copy(dest.begin(), dest.end(), link.dest.begin());
    link.number = r.number;
    r.encode(link.record.data());
    // Done once, at the first selection. database() drains the writer, so its thread is idle while
    // the statements are prepared and the taker is set, and no link is queued before there is a
    // taker for it.
    if (!m_links) {
        // Sections come once each: pages before the first selection are all the pages.
        sql::Database& db = database();
        m_staging = m_pages == 0;
        m_links = std::make_unique<Links>(db, m_staging, m_menus);
        Links* links = m_links.get();
        if (m_staging)
            m_writer.takeLinks([links](const PageWriter::Link& l) { links->stage(l); });
        else
            m_writer.takeLinks([links](const PageWriter::Link& l) { links->take(l); });
    }
    ++m_selections;
    // Goes through the same queue as the pages, so it is taken after every page that was added
    // before it.
    m_writer.add(link);
}

void Importer::application(Entry& e)
{
    e.setWhat("application ", std::to_string(++m_applications));
    const std::string kind = e.text("kind");
    const std::string name = e.text("name");
    e.done();
    if (kind != "agent" && kind != "module")
        throw e.fail("kind is not \"agent\" or \"module\"");
    if (name.empty() || name.size() > 25 || !isPrintableLatin1(name))
        throw e.fail("not a valid application name");
    auto s = database().prepare("INSERT INTO applications(kind, name) VALUES (?1, ?2)");
    s->bind(1, kind).bind(2, name);
    runUnique(*s, e, "the application is listed twice");
}

void Importer::icon(Entry& e)
{
    e.setWhat("icon ", std::to_string(++m_icons));
    const std::string name = e.text("name");
    // Only a name already in normal form is accepted; once it has passed, it replaces the number
    // in error messages.
    if (normalizeIconName(name) != name)
        throw e.fail("not a valid icon name");
    e.setWhat("icon ", name);
    const std::int64_t stamp =
        e.integer("stamp", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    const auto content = fromBase64(e.rawText("content"));
    e.done();
    if (!content)
        throw e.fail("content is not base64");
    // The limit applies to the decoded bytes, not to the longer base64 text.
    if (content->size() > MaxIconBytes)
        throw e.fail("larger than 64 KB");
    if (const std::string problem = iconFileProblem(*content); !problem.empty())
        throw e.fail(problem);
    auto s = database().prepare("INSERT INTO icons(name, content, stamp) VALUES (?1, ?2, ?3)");
    s->bind(1, name).bindBlob(2, *content).bind(3, stamp);
    runUnique(*s, e, "the icon is listed twice");
}

void Importer::userSetting(Entry& e)
{
    e.setWhat("user setting ", std::to_string(++m_userSettings));
    const std::string user = e.text("user");
    const std::string kind = e.text("kind");
    const std::string key = e.text("key");
    std::string value;
    char code = 0;
    if (kind == "placement") {
        code = 'R';
        const auto record = fromBase64(e.rawText("record"));
        if (!record || record->size() != WindowPlacementRecord::Size)
            throw e.fail("record is not 33 bytes in base64");
        value = *record;
    } else if (kind == "directory") {
        code = 'I';
        value = e.text("text");
    } else {
        throw e.fail("kind is not \"placement\" or \"directory\"");
    }
    e.done();
    auto s = database().prepare("INSERT INTO user_settings(user, kind, key, value) VALUES (?1, ?2, ?3, ?4)");
    s->bind(1, user).bind(2, std::string_view(&code, 1)).bind(3, key).bindBlob(4, value);
    runUnique(*s, e, "the setting is given twice");
}

// A missing TOP, or one that is not a menu, is told before any refused selection, wherever the two
// stand in the document. Refusals met on the writer's thread have only been recorded so far;
// database() has waited for that thread, so they can be read here.
void Importer::finish()
{
    sql::Database& db = database();
    if (m_progress)
        m_progress(m_pages, 0);
    for (const char view : {'A', 'C'}) {
        auto s = db.prepare("SELECT flags FROM pages WHERE view = ?1 AND name = 'TOP'");
        s->bind(1, std::string_view(&view, 1));
        if (!s->step())
            throw ImportError{std::string("view ") + view + " has no TOP page"};
        if (kindOf(static_cast<std::int16_t>(s->integer(0))) != PageKind::Menu)
            throw ImportError{std::string("page ") + view + " TOP: TOP must be a menu page"};
    }
    // Only now can the staged selections be checked: every page has its id and its menu bit.
    if (m_links && m_staging)
        m_links->takeStaged(db);
    if (m_links && !m_links->refusal().empty())
        throw ImportError{m_links->refusal()};
}

// The ImportError that drain() throws for a page name given twice gets out of here; a database
// error is swallowed, so that it does not hide the failure being reported.
void Importer::settle()
{
    try {
        m_writer.drain();
    } catch (const sql::Error&) {
        // The document's own failure is told.
    }
}

// Costs little when nothing is waiting. It can throw for a page queued earlier, before the
// caller's own statement has run.
sql::Database& Importer::database()
{
    m_writer.drain();
    return m_db;
}

// Any constraint failure is told as why, so this suits statements where a duplicate is the one
// constraint that checked values can still break.
void Importer::runUnique(sql::Statement& s, const Entry& e, const std::string& why)
{
    try {
        s.run();
    } catch (const sql::Error& error) {
        if ((error.code & 0xff) == SQLITE_CONSTRAINT)
            throw e.fail(why);
        throw;
    }
}

// Settles pages from the roots down, first in whole passes over the selections, then by walking up
// from the pages still open. A page in a loop, or below one, never settles, because its owner
// never does.
void Importer::rejectLoops()
{
    sql::Database& db = database();
    // Settled: the page's chain of parents is known to end at a root. At first
    // that is every page no selection leads to.
    Bits settled(m_pages, true);
    // Counts selections but stands for unsettled pages. The two agree because a page is the
    // destination of one selection at most, which take() has seen to.
    std::int64_t left = 0;
    {
        auto s = db.prepare("SELECT dest_id FROM selections");
        while (s->step()) {
            settled.clear(s->integer(0));
            ++left;
        }
    }
    // Owners mostly come before the pages they lead to (TOP, last by name, is
    // one that does not), so a few passes in the owners' order settle most
    // pages, if not all: a pass costs less than a page at a time does.
    for (int pass = 0; left > 0 && pass < 16; ++pass) {
        // A page settled here counts for the later rows of the same pass. With 9 leading to 1, 1
        // to 2 and 2 to 3, the rows come as 1-2, 2-3, 9-1: the first pass settles only 1, the
        // second settles 2 and then 3.
        std::int64_t now = 0;
        auto s = db.prepare("SELECT page_id, dest_id FROM selections ORDER BY page_id, number");
        while (s->step()) {
            const std::int64_t dest = s->integer(1);
            if (!settled[dest] && settled[s->integer(0)]) {
                settled.set(dest);
                ++now;
            }
        }
        left -= now;
        // left + now is what the pass began with. From the third pass on, settling less than an
        // eighth of it ends the passes: 12 of 100 gives 96 < 100 and stops, 13 gives 104 and goes
        // on.
        if (now == 0 || (pass >= 2 && now * 8 < left + now))
            break;
    }
    if (left == 0)
        return;
    // Returns 0, which is no page's id, when no selection leads to the page.
    const auto parent = [&db](std::int64_t page) {
        auto s = db.prepare("SELECT page_id FROM selections WHERE dest_id = ?1");
        s->bind(1, page);
        return s->step() ? s->integer(0) : 0;
    };
    // The rest a page at a time, in the document's order: up from each until a
    // settled page, or a page of this walk again.
    Bits walked(m_pages, false);
    for (std::int64_t start = 1; start <= m_pages && left > 0; ++start) {
        std::int64_t at = start;
        while (!settled[at]) {
            // A walk that reached a settled page has settled all it passed, so a page walked but
            // not settled belongs to this walk, and meeting it again closes a loop. This is why
            // the bits need no clearing between walks.
            if (walked[at]) {
                // Goes once round the loop for its lowest id. If 3 hangs below 7 and the parents
                // run 7, 9, 5, 7, the walk from 3 meets 7 again and page 5 is named, not 3.
                std::int64_t first = at;
                for (std::int64_t p = parent(at); p != at && p != 0; p = parent(p))
                    first = std::min(first, p);
                auto s = db.prepare("SELECT view, name FROM pages WHERE id = ?1");
                s->bind(1, first);
                s->step();
                throw ImportError{pageLabel(s->textView(0)[0], s->textView(1)) +
                                  ": the selections that lead to it form a loop"};
            }
            walked.set(at);
            at = parent(at); // an unsettled page has one
        }
        // The chain ended at a settled page, so the pages on the way to it are settled too. When
        // start was settled already, at equals start and nothing is done.
        for (std::int64_t p = start; p != at; p = parent(p)) {
            settled.set(p);
            --left;
        }
    }
}

} // namespace agent::json
