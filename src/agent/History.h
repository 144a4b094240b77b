#pragma once

#include "agent/MenuStore.h"
#include "agent/Sqlite.h"

#include <chrono>
#include <cstdint>
#include <functional>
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
struct Journal;
struct EntryView;
struct WrittenEntry;

// How many changes are kept, in the settings table; 0 keeps none.
inline constexpr const char* HistoryLimitKey = "history.limit";
inline constexpr std::int64_t DefaultHistoryLimit = 10000;

// The schema steps that add the history tables, and the entries that wait in
// page rows.
void createHistoryTables(sql::Database& db);
void createHistoryJournal(sql::Database& db);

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

    // Inside a write's transaction, before the change: starts watching the menu
    // tables when the history is on. Reads the limit for the next record. The
    // user and command are those record() will be given.
    void prepare(const std::string& user = {}, const std::string& command = {});
    // Inside the write's transaction, after the change: keeps it as one entry and
    // drops the oldest beyond the limit, and with counts counts one more change.
    // Returns the change's number, or 0 when it does not count.
    // A change of one page row waits in that row, up to a batch of them, which
    // then moves into the table with the next change that is not one.
    std::int64_t record(const std::string& user, const std::string& command, std::int64_t undoes, bool counts);
    // After the write's commit.
    void committed();
    // After a write that was rolled back.
    void discard();
    // Before a write of one page's row, inside the write: the history columns
    // to write with it, so that a save needs no statement more; null when its
    // entry cannot wait in the row. record() checks it against SQLite's report.
    const RowHistory* rowHistory(const StoredPage& old, const PageRecord& record);
    // Inside a write transaction: moves the waiting entries into the table.
    // True when there were any to move, or the file said some might wait.
    bool flush();
    // When the batch that waits now was last added to, by this connection; none
    // when nothing it wrote waits.
    std::optional<std::chrono::steady_clock::time_point> waitingSince() const { return m_waitingSince; }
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

    // Bounds of the batch that waits in page rows.
    static constexpr std::size_t BatchSize = 64;
    static constexpr std::size_t MaxRowBytes = 3000;

private:
    void watch();
    // The journal as the file holds it now.
    Journal& journal();
    void flushInto(Journal& j, bool keepOpen, std::int64_t number);
    std::int64_t newest();
    // The entries kept from atLeast on, the waiting ones with the table's, in
    // order, until f returns false. In a read transaction when outside one.
    void forEach(std::int64_t atLeast, bool newestFirst, const std::function<bool(const EntryView&)>& f);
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
    std::unique_ptr<Journal> m_journal;
    std::int64_t m_journalVersion = -1; // data_version when read
    bool m_uncommitted = false;         // the running write changed m_journal
    std::optional<std::chrono::steady_clock::time_point> m_waitingSince;
    std::uint64_t m_journalCommits = 0; // the store's count of other commits when read
    // The entry rowHistory() had written with a row, and that row's entries with it.
    std::unique_ptr<WrittenEntry> m_written;
    RowHistory m_rowHistory;
    std::string m_user, m_command; // of the running write
};

// One entry as a line of the history listing: ID, time, user, command and pages,
// TAB separated.
std::string historyLine(const HistoryEntry& entry);

} // namespace agent
