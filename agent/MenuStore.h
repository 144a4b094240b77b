#pragma once

#include "agent/Sqlite.h"
#include "records/Records.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The menu database: pages per view, their selections, the host's applications,
// icons and per-user settings, in one SQLite file. Pages read through an
// in-memory cache that write commands keep exact and a rollback restores.
namespace agent {

inline constexpr int SchemaVersion = 2;
// "TWRG": marks a SQLite file as a menu database.
inline constexpr int MenuDatabaseId = 0x54575247;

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

class MenuStore
{
public:
    explicit MenuStore(const std::string& path); // throws sql::Error or std::runtime_error
    MenuStore(const MenuStore&) = delete;
    MenuStore& operator=(const MenuStore&) = delete;

    sql::Database& db() { return m_db; }

    // One write transaction per command; the page cache follows its outcome.
    // Begins the write transaction. While another process holds the file's write
    // lock, waiting calls back between tries (for as long as the busy time-out),
    // so that whoever waits need not block everything else meanwhile.
    void beginWrite(const std::function<void()>& waiting = {});
    void commitWrite();
    void rollbackWrite();
    bool inWrite() const { return m_inWrite; }

    std::optional<StoredPage> findPage(char view, const std::string& name);
    std::optional<StoredPage> pageById(std::int64_t id);
    std::int64_t insertPage(const PageRecord& record);
    void updatePage(const StoredPage& old, const PageRecord& record); // may change name and flags
    void deletePage(const StoredPage& page);

    std::array<SelectionRecord, 25> selections(std::int64_t pageId);
    std::optional<SelectionRecord> selectionAt(std::int64_t pageId, int number);
    std::optional<std::int64_t> selectionDest(std::int64_t pageId, int number);
    std::optional<Parent> parentOf(std::int64_t pageId);
    void putSelection(std::int64_t pageId, int number, std::int64_t destId, const SelectionRecord& record);
    void clearSelection(std::int64_t pageId, int number);
    void clearSelections(std::int64_t pageId);

    // Bulk reads for the tree file and the export.
    std::vector<PageRow> pageRows(char view); // by name
    std::vector<LinkRow> allLinks();          // both views, by page and position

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
    void createSchema();
    void migrate(int from);
    void seed();
    StoredPage compose(std::int64_t id, char view, const std::string& name, std::int16_t flags,
                       std::string_view blob) const;
    void cachePut(const std::string& key, std::optional<StoredPage> value);

    sql::Database m_db;
    bool m_inWrite = false;
    std::unordered_map<std::string, StoredPage> m_cache; // view letter + name
    std::vector<std::pair<std::string, std::optional<StoredPage>>> m_undo;
};

} // namespace agent
