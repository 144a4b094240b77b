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

std::string pageKey(char view, const std::string& name)
{
    std::string key(1, view);
    key += name;
    return key;
}

std::string pageLabel(const std::string& key)
{
    return "page " + key.substr(0, 1) + " " + key.substr(1);
}

template <std::size_t N> void put(Field<N>& f, const std::string& text)
{
    WriteField(f, text);
}

} // namespace

Importer::Importer(sql::Database& db, std::size_t documentSize, const Progress& progress)
    : m_db(db), m_progress(progress)
{
    const std::size_t pages = documentSize / 320;
    m_index.reserve(pages);
    m_pages.reserve(pages);
}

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
    e.setWhat("page ", std::to_string(m_pages.size() + 1));
    const std::string mode = e.has("mode") ? e.text("mode") : std::string();
    const std::string name = e.has("name") ? e.text("name") : std::string();
    const char view = mode.size() == 1 ? viewLetter(mode[0]) : 0;
    if (view && mode[0] == view)
        e.setWhat("page ", mode, " ", name);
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
    std::string key = pageKey(view, name);
    if (!m_index.try_emplace(key, static_cast<int>(m_pages.size())).second)
        throw e.fail("a page by that name is already in the document");
    // The tables were emptied, so ids run from 1 in the document's order,
    // as SQLite would give them.
    PageWriter::Row row;
    row.id = static_cast<std::int64_t>(m_pages.size()) + 1;
    row.flags = r.flags;
    row.view = view;
    row.nameLength = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), row.name.begin());
    r.encode(row.record.data());
    m_pages.push_back(Page{row.id, r.flags, -1, std::move(key)});
    if (m_progress && m_pages.size() % 4096 == 0)
        m_progress(static_cast<std::int64_t>(m_pages.size()), 0);
    m_writer.add(row);
}

void Importer::selection(Entry& e)
{
    e.setWhat("selection ", std::to_string(m_selections.size() + 1));
    const std::string view = e.text("view");
    const std::string owner = e.text("page");
    if (view.size() != 1 || viewLetter(view[0]) != view[0] || normalizePageName(owner) != owner)
        throw e.fail("view and page do not name a page");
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
    m_selections.push_back(Selection{pageKey(view[0], owner), pageKey(view[0], dest), r});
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
    if (normalizeIconName(name) != name)
        throw e.fail("not a valid icon name");
    e.setWhat("icon ", name);
    const std::int64_t stamp =
        e.integer("stamp", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    const auto content = fromBase64(e.rawText("content"));
    e.done();
    if (!content)
        throw e.fail("content is not base64");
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

void Importer::finish()
{
    if (m_progress)
        m_progress(static_cast<std::int64_t>(m_pages.size()), 0);
    for (const char view : {'A', 'C'}) {
        const int top = indexOf(pageKey(view, "TOP"));
        if (top < 0)
            throw ImportError{std::string("view ") + view + " has no TOP page"};
        if (kindOf(m_pages[static_cast<std::size_t>(top)].flags) != PageKind::Menu)
            throw ImportError{std::string("page ") + view + " TOP: TOP must be a menu page"};
    }
    std::vector<std::uint32_t> used(m_pages.size(), 0); // positions taken, one bit each
    const std::string* lastOwner = nullptr;
    int owner = -1;
    for (Selection& s : m_selections) {
        const auto where = [&s] {
            return pageLabel(s.owner) + ", selection number " + std::to_string(s.record.number);
        };
        // A page's selections mostly come together.
        if (!lastOwner || *lastOwner != s.owner)
            owner = indexOf(s.owner);
        lastOwner = &s.owner;
        if (owner < 0)
            throw ImportError{where() + ": the document holds no such page"};
        if (kindOf(m_pages[static_cast<std::size_t>(owner)].flags) != PageKind::Menu)
            throw ImportError{where() + ": only a menu page has selections"};
        std::uint32_t& taken = used[static_cast<std::size_t>(owner)];
        const std::uint32_t bit = 1u << s.record.number;
        if (taken & bit)
            throw ImportError{where() + ": the position is given twice"};
        taken |= bit;
        const int dest = indexOf(s.dest);
        if (dest < 0) {
            std::string other = s.dest;
            other[0] = other[0] == 'A' ? 'C' : 'A';
            if (indexOf(other) >= 0)
                throw ImportError{where() + ": the destination " + s.dest.substr(1) + " is a page of the other view"};
            throw ImportError{where() + ": the destination page " + s.dest.substr(1) + " does not exist"};
        }
        if (dest == owner)
            throw ImportError{where() + ": a page cannot lead to itself"};
        if (s.dest.compare(1, std::string::npos, "TOP") == 0)
            throw ImportError{where() + ": TOP cannot be a destination page"};
        Page& d = m_pages[static_cast<std::size_t>(dest)];
        if (d.parent >= 0)
            throw ImportError{where() + ": " + s.dest.substr(1) + " is already the child of another selection"};
        d.parent = owner;
        s.ownerIndex = owner;
        s.destIndex = dest;
    }
    rejectLoops();
    auto put = database().prepare("INSERT INTO selections(page_id, number, dest_id, record) VALUES (?1, ?2, ?3, ?4)");
    std::array<char, SelectionRecord::Size> bytes;
    for (const Selection& s : m_selections) {
        s.record.encode(bytes.data());
        put->bind(1, m_pages[static_cast<std::size_t>(s.ownerIndex)].id)
            .bind(2, s.record.number)
            .bind(3, m_pages[static_cast<std::size_t>(s.destIndex)].id)
            .bindBlobBorrowed(4, std::string_view(bytes.data(), bytes.size()));
        put->run();
        put->reset();
    }
}

sql::Database& Importer::database()
{
    m_writer.drain();
    return m_db;
}

int Importer::indexOf(const std::string& key) const
{
    const auto it = m_index.find(key);
    return it == m_index.end() ? -1 : it->second;
}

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

void Importer::rejectLoops()
{
    std::vector<char> state(m_pages.size(), 0); // 1 on the walk now, 2 known to reach a root
    std::vector<int> walk;
    for (std::size_t start = 0; start < m_pages.size(); ++start) {
        walk.clear();
        int at = static_cast<int>(start);
        while (at >= 0 && state[static_cast<std::size_t>(at)] != 2) {
            if (state[static_cast<std::size_t>(at)] == 1) {
                const auto from = std::find(walk.begin(), walk.end(), at);
                const int first = *std::min_element(from, walk.end());
                throw ImportError{pageLabel(m_pages[static_cast<std::size_t>(first)].key) +
                                  ": the selections that lead to it form a loop"};
            }
            state[static_cast<std::size_t>(at)] = 1;
            walk.push_back(at);
            at = m_pages[static_cast<std::size_t>(at)].parent;
        }
        for (const int k : walk)
            state[static_cast<std::size_t>(k)] = 2;
    }
}

} // namespace agent::json
