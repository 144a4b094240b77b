#pragma once

#include "agent/Sqlite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The host's history of menu changes: every write that changes pages or
// selections is kept, in the write's own transaction, with the rows it changed
// before and after, so that it can be put back later. SQLite reports every row
// of the two menu tables before it changes, so no change can reach the file
// without its entry.
namespace agent {

class MenuStore;
struct HistoryPending;
struct HistoryRow;

// How many changes are kept, in the settings table; 0 keeps none.
inline constexpr const char* HistoryLimitKey = "history.limit";
inline constexpr std::int64_t DefaultHistoryLimit = 10000;

// The schema step that adds the history tables.
void createHistoryTables(sql::Database& db);

struct HistoryEntry
{
    std::int64_t id = 0;
    std::int64_t time = 0; // Unix seconds, UTC
    std::string user;
    std::string command; // the verb and its arguments, without "sa:"
    std::string pages;   // the pages it changed, "C:FORUMS C:CHAT (was TALK)"
    std::int64_t undoes = 0;
};

class History
{
public:
    explicit History(MenuStore& store);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Before a write's transaction: starts watching the menu tables when the
    // history is on. Reads the limit for the next record.
    void prepare();
    // Inside the write's transaction, after the change: keeps it as one entry and
    // drops the oldest beyond the limit. Nothing when nothing changed; the id otherwise.
    std::int64_t record(const std::string& user, const std::string& command, std::int64_t undoes);
    // After a write that was rolled back.
    void discard();
    // After record(): the rows the write changed, in order, or null when they
    // were not all watched (the history off, or a row it could not read).
    const std::vector<HistoryRow>* changedRows() const;

    // Newest first; with pageView, only the changes of that page (by its name
    // then, or its id now).
    std::vector<HistoryEntry> list(std::size_t limit, char pageView = 0, const std::string& pageName = {});

    // Inside a write transaction: puts the rows of the change back as they were
    // before it. Throws Refusal when the change is unknown, already undone, or a
    // later change touched the same pages (naming it).
    void undo(std::int64_t id);

    // The limit as set (DefaultHistoryLimit when unset); setLimit also drops
    // the entries beyond it. setLimit runs inside a write transaction.
    std::int64_t limit();
    void setLimit(std::int64_t limit);
    // Inside a write transaction: drops every entry, keeping the limit.
    void clear();

    // When the page last lost its parent selection, or was created without one:
    // Unix seconds, when the history still holds that change. orphanTimes gives
    // it for every page the history knows, by page id, in one pass.
    std::optional<std::int64_t> orphanedAt(std::int64_t pageId);
    std::unordered_map<std::int64_t, std::int64_t> orphanTimes();

private:
    void watch();
    void prune(std::int64_t keep);
    std::int64_t oldestKept();

    MenuStore& m_store;
    bool m_watching = false;
    bool m_collected = false; // the running write's rows are all in m_pending
    std::int64_t m_limit = DefaultHistoryLimit;
    bool m_limitKnown = false;
    std::uint64_t m_limitAt = 0; // the store's count of other commits when m_limit was read
    // The rows the running write changed, as SQLite reports them.
    std::unique_ptr<HistoryPending> m_pending;
};

// One entry as a line of the history listing: ID, time, user, command and pages,
// TAB separated.
std::string historyLine(const HistoryEntry& entry);

} // namespace agent
