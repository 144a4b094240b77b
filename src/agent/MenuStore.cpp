#include "agent/MenuStore.h"

#include "agent/SharedPages.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace agent {

PageKind kindOf(std::int16_t flags)
{
    // A page with both type bits opens in the module editor, so it counts as one.
    if (flags & FLAG_MODULEPAGE)
        return PageKind::Module;
    if (flags & FLAG_FILEPAGE)
        return PageKind::File;
    return PageKind::Menu;
}

std::int16_t withKind(std::int16_t flags, PageKind kind)
{
    auto f = static_cast<std::uint16_t>(flags);
    f &= static_cast<std::uint16_t>(~(FLAG_MODULEPAGE | FLAG_FILEPAGE));
    if (kind == PageKind::Module)
        f |= FLAG_MODULEPAGE;
    else if (kind == PageKind::File)
        f |= FLAG_FILEPAGE;
    return static_cast<std::int16_t>(f);
}

void MenuStore::beginWrite(const std::function<void()>& waiting)
{
    // Immediate, so a second process holding the file waits here, not mid-command.
    if (!waiting) {
        m_db.prepare("BEGIN IMMEDIATE")->run();
    } else {
        // Tried without SQLite's own wait, which would block the caller throughout.
        struct BusyTimeout
        {
            sql::Database& db;
            ~BusyTimeout() { db.setBusyTimeout(sql::Database::BusyTimeoutMs); }
        } restore{m_db};
        m_db.setBusyTimeout(0);
        // Counted from the first refusal: a write that finds the lock free asks no clock.
        std::optional<std::chrono::steady_clock::time_point> deadline;
        for (;;) {
            try {
                m_db.prepare("BEGIN IMMEDIATE")->run();
                break;
            } catch (const sql::Error& e) {
                if ((e.code & 0xff) != SQLITE_BUSY)
                    throw;
                const auto now = std::chrono::steady_clock::now();
                if (!deadline)
                    deadline = now + std::chrono::milliseconds(sql::Database::BusyTimeoutMs);
                else if (now >= *deadline)
                    throw;
            }
            waiting();
        }
    }
    m_inWrite = true;
    m_touched.clear();
    m_touchedIds.clear();
    m_changedIds.clear();
    m_loggedFrames = -1;
    try {
        // Holding the write lock, nobody else commits until this transaction
        // ends. A header still as this connection's own last commit left it
        // says that nobody has since, without asking SQLite.
        if (m_sharedWriter)
            m_writeHeader = logHeader();
        if (!m_writeHeader || m_writeHeader != m_ownHeader)
            followOtherWriters();
    } catch (...) {
        rollbackWrite();
        throw;
    }
}

void MenuStore::commitWrite()
{
    m_db.prepare("COMMIT")->run();
    m_inWrite = false;
    if (m_sharedWriter) {
        std::sort(m_changedIds.begin(), m_changedIds.end());
        std::sort(m_touchedIds.begin(), m_touchedIds.end());
        if (std::includes(m_touchedIds.begin(), m_touchedIds.end(), m_changedIds.begin(), m_changedIds.end()))
            m_shared->forget(m_touched);
        else
            m_shared->clear();
        const std::optional<LogHeader> header = logHeader(true);
        m_ownHeader.reset();
        if (header && m_writeHeader && onlyOwnCommitSince(*m_writeHeader, *header)) {
            m_shared->vouch(*header);
            m_ownHeader = header;
        } else {
            vouchForShared();
        }
    }
    m_touched.clear();
    m_touchedIds.clear();
    m_changedIds.clear();
}

void MenuStore::keepCurrent(SharedPages& pages)
{
    m_shared = &pages;
    m_sharedWriter = true;
    sqlite3_update_hook(
        m_db.handle(),
        [](void* self, int, const char*, const char* table, sqlite3_int64 rowid) {
            auto* store = static_cast<MenuStore*>(self);
            if (std::strcmp(table, "pages") != 0)
                return;
            if (store->m_inWrite)
                store->m_changedIds.push_back(rowid);
            else
                store->m_shared->clear(); // vouched for again by the next reader that finds it so
        },
        this);
    // Tells each commit where it ended the log. It takes the place of SQLite's
    // own hook, so it also checkpoints as that one does.
    sqlite3_wal_hook(
        m_db.handle(),
        [](void* self, sqlite3* db, const char* name, int frames) {
            if (std::strcmp(name, "main") == 0)
                static_cast<MenuStore*>(self)->m_loggedFrames = frames;
            if (frames >= AutoCheckpointFrames)
                sqlite3_wal_checkpoint(db, name);
            return SQLITE_OK;
        },
        this);
}

bool MenuStore::onlyOwnCommitSince(const LogHeader& before, const LogHeader& now) const
{
    // Every commit to the log counts itself in the header (iChange) and ends
    // it at its last frame (mxFrame); a checkpoint that restarts the log
    // changes neither and no page. So while this connection held the write
    // lock the header read `before`, and when it reads one commit more ending
    // where this connection's own commit ended, nobody else has committed.
    const auto u32At = [](const LogHeader& h, std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, h.data() + at, sizeof value);
        return value;
    };
    constexpr std::size_t Change = 8;
    constexpr std::size_t LastFrame = 16;
    if (m_loggedFrames < 0)
        return now == before;
    return u32At(now, Change) == u32At(before, Change) + 1 &&
           u32At(now, LastFrame) == static_cast<std::uint32_t>(m_loggedFrames);
}

void MenuStore::vouchForShared()
{
    if (!m_sharedWriter || m_inWrite)
        return;
    try {
        // The header first: the question after it starts a read of its own, so
        // a version unchanged there means nobody else committed up to the header.
        const std::optional<LogHeader> header = logHeader();
        followOtherWriters();
        if (header)
            m_shared->vouch(*header);
    } catch (const sql::Error&) {
        m_shared->clear(); // reads go to the file until somebody vouches again
    }
}

void MenuStore::rollbackWrite()
{
    if (!m_inWrite)
        return;
    m_inWrite = false;
    // What this write left in the cache goes; everything else still holds.
    for (const auto& [view, name] : m_touched)
        m_cache.erase(view, name);
    m_touched.clear();
    m_touchedIds.clear();
    m_changedIds.clear();
    if (!sqlite3_get_autocommit(m_db.handle())) {
        try {
            m_db.prepare("ROLLBACK")->run();
        } catch (const sql::Error&) {
            // The cache no longer matches a store we cannot reset: start it afresh.
            m_cache.clear();
        }
    }
}

bool MenuStore::followOtherWriters()
{
    // Changes only with another connection's commit, in this process or another.
    auto s = m_db.prepare("PRAGMA data_version");
    const std::int64_t version = s->step() ? s->integer(0) : -1;
    if (version == m_dataVersion && version >= 0)
        return false;
    m_cache.clear();
    if (m_sharedWriter)
        m_shared->clear();
    m_dataVersion = version;
    ++m_otherCommits;
    return true;
}

void MenuStore::cachePut(char view, const std::string& name, std::int64_t id, const std::optional<StoredPage>& value)
{
    if (m_inWrite) {
        m_touched.emplace_back(view, name);
        m_touchedIds.push_back(id);
    }
    if (value)
        m_cache.put(view, name, *value);
    else
        m_cache.erase(view, name);
}

StoredPage MenuStore::compose(std::int64_t id, char view, const std::string& name, std::int16_t flags,
                              std::string_view blob) const
{
    StoredPage page;
    page.id = id;
    if (blob.size() == PageRecord::Size)
        page.record = PageRecord::decode(blob.data());
    page.record.mode = view;
    WriteField(page.record.name, name);
    page.record.flags = flags;
    return page;
}

std::optional<StoredPage> MenuStore::findShared(char view, const std::string& name)
{
    std::optional<LogHeader> header = logHeader();
    SharedPages::Ticket ticket;
    StoredPage page;
    if (header && m_shared->find(view, name, *header, page, ticket))
        return page;
    if (header && !ticket.vouched && m_shared->revalidate()) {
        header = logHeader();
        if (header && m_shared->find(view, name, *header, page, ticket))
            return page;
    }
    auto s = m_db.prepare("SELECT id, flags, record FROM pages WHERE view = ?1 AND name = ?2");
    s->bind(1, std::string_view(&view, 1)).bind(2, name);
    if (!s->step())
        return std::nullopt;
    page = compose(s->integer(0), view, name, static_cast<std::int16_t>(s->integer(1)), s->blobView(2));
    if (header)
        m_shared->offer(view, name, page, ticket);
    return page;
}

std::optional<StoredPage> MenuStore::findPage(char view, const std::string& name)
{
    if (m_shared && !m_sharedWriter)
        return findShared(view, name);
    // Within a write nobody else commits. Outside one, an unchanged log header
    // says so at the cost of a look; otherwise SQLite is asked, within the read
    // of the page where there is one.
    std::optional<LogHeader> header;
    bool unchanged = m_inWrite;
    if (!m_inWrite) {
        header = logHeader();
        unchanged = header && header == m_goodHeader;
    }
    if (const StoredPage* cached = m_cache.find(view, name)) {
        if (unchanged)
            return *cached;
        const bool dropped = followOtherWriters();
        m_goodHeader = header;
        if (!dropped)
            return *cached;
        unchanged = true;
    }
    auto s = m_db.prepare("SELECT id, flags, record FROM pages WHERE view = ?1 AND name = ?2");
    s->bind(1, std::string_view(&view, 1)).bind(2, name);
    if (!s->step())
        return std::nullopt;
    if (!unchanged) {
        // Asked while the row's read is still open, so the version is the one it was read at.
        followOtherWriters();
        m_goodHeader = header;
    }
    StoredPage page = compose(s->integer(0), view, name, static_cast<std::int16_t>(s->integer(1)), s->blobView(2));
    cachePut(view, name, page.id, page);
    return page;
}

std::optional<MenuStore::LogHeader> MenuStore::logHeader(bool settled)
{
    if (m_walMode < 0) {
        auto s = m_db.prepare("PRAGMA journal_mode");
        m_walMode = s->step() && s->text(0) == "wal" ? 1 : 0;
    }
    if (m_walMode == 0)
        return std::nullopt;
    // SQLite's own map of the index, asked for each time rather than kept.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return std::nullopt;
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, 32 * 1024, 0, &region) != SQLITE_OK || !region)
        return std::nullopt;
    // The first of the header's two copies, the one a commit writes last. A read
    // torn by a commit under way differs, and only costs the full question.
    const auto* bytes = static_cast<const volatile unsigned char*>(region);
    LogHeader header;
    for (std::size_t i = 0; i < header.size(); ++i)
        header[i] = bytes[i];
    if (settled) {
        // The second copy, written first: the same when no commit was under way.
        for (std::size_t i = 0; i < header.size(); ++i)
            if (bytes[header.size() + i] != header[i])
                return std::nullopt;
    }
    return header;
}

std::optional<StoredPage> MenuStore::pageById(std::int64_t id)
{
    auto s = m_db.prepare("SELECT view, name, flags, record FROM pages WHERE id = ?1");
    s->bind(1, id);
    if (!s->step())
        return std::nullopt;
    const std::string view = s->text(0);
    return compose(id, view.empty() ? ' ' : view[0], s->text(1), static_cast<std::int16_t>(s->integer(2)),
                   s->blobView(3));
}

std::int64_t MenuStore::insertPage(const PageRecord& record)
{
    const std::string name = FieldTextOf(record.name);
    auto s = m_db.prepare("INSERT INTO pages(view, name, flags, record) VALUES (?1, ?2, ?3, ?4)");
    s->bind(1, std::string_view(&record.mode, 1)).bind(2, name).bind(3, record.flags).bindBlob(4, record.toBytes());
    s->run();
    const std::int64_t id = m_db.lastInsertRowId();
    cachePut(record.mode, name, id, StoredPage{id, record});
    return id;
}

void MenuStore::updatePage(const StoredPage& old, const PageRecord& record, const RowHistory* history)
{
    const std::string oldName = FieldTextOf(old.record.name);
    const std::string name = FieldTextOf(record.name);
    if (oldName == name && old.record.flags == record.flags) {
        // Leaves the indexes alone: a plain save writes one table page.
        auto s = m_db.prepare(history ? "UPDATE pages SET record = ?2, history_id = ?3, history = ?4 WHERE id = ?1"
                                      : "UPDATE pages SET record = ?2 WHERE id = ?1");
        s->bind(1, old.id).bindBlob(2, record.toBytes());
        if (history)
            s->bind(3, history->newest).bindBlobBorrowed(4, history->entries);
        s->run();
    } else {
        auto s = m_db.prepare(history ? "UPDATE pages SET name = ?2, flags = ?3, record = ?4, history_id = ?5, "
                                        "history = ?6 WHERE id = ?1"
                                      : "UPDATE pages SET name = ?2, flags = ?3, record = ?4 WHERE id = ?1");
        s->bind(1, old.id).bind(2, name).bind(3, record.flags).bindBlob(4, record.toBytes());
        if (history)
            s->bind(5, history->newest).bindBlobBorrowed(6, history->entries);
        s->run();
    }
    if (oldName != name)
        cachePut(old.record.mode, oldName, old.id, std::nullopt);
    cachePut(record.mode, name, old.id, StoredPage{old.id, record});
}

void MenuStore::deletePage(const StoredPage& page)
{
    auto s = m_db.prepare("DELETE FROM pages WHERE id = ?1");
    s->bind(1, page.id);
    s->run();
    cachePut(page.record.mode, FieldTextOf(page.record.name), page.id, std::nullopt);
}

std::array<SelectionRecord, 25> MenuStore::selections(std::int64_t pageId)
{
    std::array<SelectionRecord, 25> out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].number = static_cast<std::int16_t>(i);
    auto s = m_db.prepare("SELECT s.number, p.name, s.record FROM selections s JOIN pages p ON p.id = s.dest_id "
                          "WHERE s.page_id = ?1");
    s->bind(1, pageId);
    while (s->step()) {
        const auto number = s->integer(0);
        if (number < 0 || number >= 25)
            continue;
        const auto blob = s->blobView(2);
        if (blob.size() != SelectionRecord::Size)
            continue;
        auto record = SelectionRecord::decode(blob.data());
        record.number = static_cast<std::int16_t>(number);
        WriteField(record.destpage, s->text(1));
        out[static_cast<std::size_t>(number)] = record;
    }
    return out;
}

std::optional<SelectionRecord> MenuStore::selectionAt(std::int64_t pageId, int number)
{
    auto s = m_db.prepare("SELECT p.name, s.record FROM selections s JOIN pages p ON p.id = s.dest_id "
                          "WHERE s.page_id = ?1 AND s.number = ?2");
    s->bind(1, pageId).bind(2, number);
    if (!s->step() || s->blobView(1).size() != SelectionRecord::Size)
        return std::nullopt;
    auto record = SelectionRecord::decode(s->blobView(1).data());
    record.number = static_cast<std::int16_t>(number);
    WriteField(record.destpage, s->text(0));
    return record;
}

std::optional<std::int64_t> MenuStore::selectionDest(std::int64_t pageId, int number)
{
    auto s = m_db.prepare("SELECT dest_id FROM selections WHERE page_id = ?1 AND number = ?2");
    s->bind(1, pageId).bind(2, number);
    if (!s->step())
        return std::nullopt;
    return s->integer(0);
}

std::optional<Parent> MenuStore::parentOf(std::int64_t pageId)
{
    auto s = m_db.prepare("SELECT page_id, number FROM selections WHERE dest_id = ?1");
    s->bind(1, pageId);
    if (!s->step())
        return std::nullopt;
    return Parent{s->integer(0), static_cast<int>(s->integer(1))};
}

void MenuStore::putSelection(std::int64_t pageId, int number, std::int64_t destId, const SelectionRecord& record)
{
    auto s = m_db.prepare("INSERT INTO selections(page_id, number, dest_id, record) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT(page_id, number) DO UPDATE SET dest_id = excluded.dest_id, "
                          "record = excluded.record");
    s->bind(1, pageId).bind(2, number).bind(3, destId).bindBlob(4, record.toBytes());
    s->run();
}

void MenuStore::clearSelection(std::int64_t pageId, int number)
{
    auto s = m_db.prepare("DELETE FROM selections WHERE page_id = ?1 AND number = ?2");
    s->bind(1, pageId).bind(2, number);
    s->run();
}

void MenuStore::clearSelections(std::int64_t pageId)
{
    auto s = m_db.prepare("DELETE FROM selections WHERE page_id = ?1");
    s->bind(1, pageId);
    s->run();
}

void MenuStore::mapFile(bool on)
{
    if (on == m_mapped)
        return;
    m_db.exec(on ? "PRAGMA mmap_size = 4294967296" : "PRAGMA mmap_size = 0");
    m_mapped = on;
}

namespace {
// A bulk read without the map; it comes back after, with none of the file in memory.
struct Unmapped
{
    explicit Unmapped(std::function<void(bool)> map) : map(std::move(map)) { this->map(false); }
    ~Unmapped()
    {
        try {
            map(true);
        } catch (const sql::Error&) {
            // Reads then copy pages as they did without the map.
        }
    }
    Unmapped(const Unmapped&) = delete;
    Unmapped& operator=(const Unmapped&) = delete;
    std::function<void(bool)> map;
};
} // namespace

void MenuStore::eachPage(char view,
                         const std::function<void(std::int64_t id, std::string_view name, std::int16_t flags)>& take)
{
    const Unmapped unmapped([this, was = m_mapped](bool on) { mapFile(on && was); });
    auto s = m_db.prepare("SELECT id, name, flags FROM pages WHERE view = ?1 ORDER BY name");
    s->bind(1, std::string_view(&view, 1));
    while (s->step())
        take(s->integer(0), s->textView(1), static_cast<std::int16_t>(s->integer(2)));
}

void MenuStore::unmapped(const std::function<void()>& read)
{
    const Unmapped unmapped([this, was = m_mapped](bool on) { mapFile(on && was); });
    read();
}

void MenuStore::eachLink(const std::function<void(std::int64_t pageId, std::int64_t destId)>& take)
{
    const Unmapped unmapped([this, was = m_mapped](bool on) { mapFile(on && was); });
    auto s = m_db.prepare("SELECT page_id, dest_id FROM selections INDEXED BY selections_tree "
                          "ORDER BY page_id, number");
    while (s->step())
        take(s->integer(0), s->integer(1));
}

} // namespace agent
