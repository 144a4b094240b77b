#pragma once

#include "agent/PageKey.h"
#include "agent/Sqlite.h"
#include "records/Records.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The menu database: pages per view, their selections, the host's applications,
// icons and per-user settings, in one SQLite file. Pages read through an
// in-memory cache that write commands keep exact, a rollback rids of what the
// write put there and a commit by any other connection to the file empties.
namespace agent {

inline constexpr int SchemaVersion = 3;
// "TWRG": marks a SQLite file as a menu database.
inline constexpr int MenuDatabaseId = 0x54575247;

// The history entries that wait in a page's row (History), written with it.
struct RowHistory
{
    std::int64_t newest = 0;
    std::string_view entries;
};

enum class PageKind
{
    Menu = 1,
    Module = 2,
    File = 3
};
PageKind kindOf(std::int16_t flags);
std::int16_t withKind(std::int16_t flags, PageKind kind);

struct StoredPage
{
    std::int64_t id = 0;
    PageRecord record; // mode, name and flags as stored
};

struct PageRow
{
    std::int64_t id;
    char view;
    std::string name;
    std::int16_t flags;
};

struct LinkRow
{
    std::int64_t pageId;
    int number;
    std::int64_t destId;
};

struct Parent
{
    std::int64_t pageId;
    int number;
};

struct IconRow
{
    std::string name;
    std::string content;
    std::int64_t stamp;
};

// Pages by view and name, the least recently used going first when full. The
// places are allocated as used; the index, open addressed, once.
class PageCache
{
public:
    explicit PageCache(std::size_t capacity);

    // The page, marked as just used; null when not held.
    const StoredPage* find(char view, std::string_view name);
    void put(char view, std::string_view name, const StoredPage& page);
    void erase(char view, std::string_view name);
    void clear();
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }

private:
    // The view letter and the name's at most 15 characters, NUL filled.
    using Key = PageKey;
    static constexpr std::uint32_t None = UINT32_MAX;
    struct Slot
    {
        Key key;
        StoredPage page;
        std::uint32_t newer = None;
        std::uint32_t older = None;
    };
    // One place of the index: the key's hash, and its slot (None: empty).
    struct Entry
    {
        std::uint32_t hash = 0;
        std::uint32_t slot = None;
    };
    static std::uint32_t hashOf(const Key& key) { return static_cast<std::uint32_t>(pageKeyHash(key)); }
    // The index place holding key, or the empty place where it would go.
    std::size_t placeOf(const Key& key, std::uint32_t hash) const;
    void removeAt(std::size_t place);
    void unlink(std::uint32_t slot);
    void pushNewest(std::uint32_t slot);
    void touch(std::uint32_t slot);

    std::size_t m_capacity;
    std::size_t m_size = 0;
    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_free;
    std::uint32_t m_newest = None;
    std::uint32_t m_oldest = None;
    std::vector<Entry> m_index; // a power of two, at least twice the capacity
};

class SharedPages;

class MenuStore
{
public:
    // Throws sql::Error or std::runtime_error. Opening reads the header and the
    // schema, not the whole file: that check runs here only when the last
    // connection to the file ended without closing it (a crash, a kill, a power
    // cut), and otherwise on demand through fullCheck().
    explicit MenuStore(const std::string& path, std::size_t cachedPages = DefaultCachedPages);
    static constexpr std::size_t DefaultCachedPages = 100000;
    // A connection that only reads a menu database another store has opened:
    // it checks and changes nothing, and refuses any write. Each of its reads
    // sees one committed state (the log's snapshot), whatever a writer does
    // meanwhile. It reads without the memory map: a read through the map
    // faults its pages in, and that waited tens of milliseconds behind the
    // writer's commits.
    struct ReadOnly
    {
    };
    MenuStore(const std::string& path, ReadOnly, std::size_t cachedPages = DefaultCachedPages,
              sql::Access access = sql::Access::ReadWrite);
    // The one store of a program that only reads: it checks the file as the
    // first constructor does, but opens it without write access and never
    // creates it, switches its log or lifts its schema; an older schema is
    // refused, naming serve, which lifts it.
    struct ReadOnlyFile
    {
    };
    MenuStore(const std::string& path, ReadOnlyFile);
    MenuStore(const MenuStore&) = delete;
    MenuStore& operator=(const MenuStore&) = delete;

    sql::Database& db() { return m_db; }

    // Reads every page of the file for damage (SQLite's quick_check) and checks
    // that both views have TOP; the problems found, none when the file is sound.
    std::vector<std::string> fullCheck();
    // Whether opening found the file left by a connection that never closed it,
    // and so ran fullCheck().
    bool openedAfterUncleanShutdown() const { return m_unclean; }

    // One write transaction per command; the page cache follows its outcome.
    // Begins the write transaction. While another process holds the file's write
    // lock, waiting calls back between tries (for as long as the busy time-out),
    // so that whoever waits need not block everything else meanwhile.
    void beginWrite(const std::function<void()>& waiting = {});
    void commitWrite();
    void rollbackWrite();
    bool inWrite() const { return m_inWrite; }
    // How many times this connection has found that another one committed;
    // current within a write.
    std::uint64_t otherCommits() const { return m_otherCommits; }

    // A read connection finds pages in pages first and leaves there what it read;
    // the writer keeps pages exact with each of its commits and vouches for it.
    // Set once, before the first read; pages outlives the store.
    void readThrough(SharedPages& pages) { m_shared = &pages; }
    void keepCurrent(SharedPages& pages);
    // The writer, outside a write: drops pages when another connection has
    // committed since, then vouches for it as of the file's state now.
    void vouchForShared();

    std::optional<StoredPage> findPage(char view, const std::string& name);
    std::optional<StoredPage> pageById(std::int64_t id);
    std::int64_t insertPage(const PageRecord& record);
    // May change name and flags; with history, writes the row's waiting history
    // entries in the same statement.
    void updatePage(const StoredPage& old, const PageRecord& record, const RowHistory* history = nullptr);
    void deletePage(const StoredPage& page);

    std::array<SelectionRecord, 25> selections(std::int64_t pageId);
    std::optional<SelectionRecord> selectionAt(std::int64_t pageId, int number);
    std::optional<std::int64_t> selectionDest(std::int64_t pageId, int number);
    std::optional<Parent> parentOf(std::int64_t pageId);
    void putSelection(std::int64_t pageId, int number, std::int64_t destId, const SelectionRecord& record);
    void clearSelection(std::int64_t pageId, int number);
    void clearSelections(std::int64_t pageId);

    // Bulk reads for the tree file and the export.
    // Every page of a view by name, then every link of both views by page and
    // position, handed over as read so that a large host is never copied whole.
    void eachPage(char view,
                  const std::function<void(std::int64_t id, std::string_view name, std::int16_t flags)>& take);
    void eachLink(const std::function<void(std::int64_t pageId, std::int64_t destId)>& take);
    // Runs read, a bulk read of the caller's own, without the memory map, so that
    // what it read of the file is not held in memory after it.
    void unmapped(const std::function<void()>& read);

    std::string setting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);

    std::vector<std::string> applications(const std::string& kind);
    void addApplication(const std::string& kind, const std::string& name);

    std::vector<std::string> iconNamesAfter(const std::string& after, int limit);
    std::optional<IconRow> icon(const std::string& name);
    void putIcon(const std::string& name, const std::string& content, std::int64_t stamp);

    std::optional<std::string> userSetting(const std::string& user, char kind, const std::string& key);
    void putUserSetting(const std::string& user, char kind, const std::string& key, const std::string& value);

private:
    void open();
    void checkOpened(int version);
    void checkTops();
    void createSchema();
    void migrate(int from);
    void seed();
    StoredPage compose(std::int64_t id, char view, const std::string& name, std::int16_t flags,
                       std::string_view blob) const;
    // Point reads go through a memory map of the file, saving a copy per page;
    // bulk reads do not, so as not to hold the whole file in memory after them.
    void mapFile(bool on);
    void cachePut(char view, const std::string& name, std::int64_t id, const std::optional<StoredPage>& value);
    std::optional<StoredPage> findShared(char view, const std::string& name);
    // Drops the cache when another connection has committed since it was last
    // known good, and says so. Asks within the read or write under way, if any.
    bool followOtherWriters();
    // The header of the write-ahead log's shared index as it is now, which every
    // commit by any connection rewrites; empty when the file has no such index.
    using LogHeader = std::array<unsigned char, 48>;
    // settled: none while a commit is writing it (its two copies differ).
    std::optional<LogHeader> logHeader(bool settled = false);
    // Whether the header read now follows the one read at the start of the
    // write just committed by that commit alone.
    bool onlyOwnCommitSince(const LogHeader& before, const LogHeader& now) const;
    // SQLite's own checkpoint size, kept by the writer's log hook.
    static constexpr int AutoCheckpointFrames = 1000;

    sql::Database m_db;
    bool m_mapped = false;
    bool m_inWrite = false;
    bool m_unclean = false;
    PageCache m_cache;
    std::int64_t m_dataVersion = -1;
    std::uint64_t m_otherCommits = 0;
    // The log header read just before the cache was last known good: while the
    // header still reads the same, nobody has committed since.
    std::optional<LogHeader> m_goodHeader;
    int m_walMode = -1; // -1 not asked yet, 0 no, 1 yes
    // The pages this write touched in the cache; a rollback drops them, a commit
    // drops them from the shared pages.
    std::vector<std::pair<char, std::string>> m_touched;
    SharedPages* m_shared = nullptr;
    bool m_sharedWriter = false;
    // The writer's log header as its write began, and where its commit ended
    // the log (-1: it wrote nothing).
    std::optional<LogHeader> m_writeHeader;
    // The header this connection's last commit left, when that commit was
    // the only one since its write began.
    std::optional<LogHeader> m_ownHeader;
    int m_loggedFrames = -1;
    // The ids of the page rows this write changed, as SQLite tells them and as
    // the touched pages account for them: a change the second misses costs
    // the shared pages all they hold.
    std::vector<std::int64_t> m_changedIds;
    std::vector<std::int64_t> m_touchedIds;
};

} // namespace agent
