#pragma once

#include "agent/Sqlite.h"
#include "records/Records.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace agent::json {

// Inserts the document's pages, and hands on its selections, on a thread of its
// own while the reader goes on through the document, in the document's order.
// Only one side uses the connection at a time: the reader drains the writer
// before any statement of its own.
class PageWriter
{
public:
    explicit PageWriter(sql::Database& db) : m_db(db) {}
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    struct Row
    {
        std::int64_t id;
        std::int16_t flags;
        char view;
        std::uint8_t nameLength;
        std::array<char, 15> name;
        std::array<char, PageRecord::Size> record;
    };

    // A selection as the document names it: its owner and destination by name.
    struct Link
    {
        char view;
        std::uint8_t ownerLength;
        std::uint8_t destLength;
        std::int16_t number;
        std::array<char, 15> owner;
        std::array<char, 15> dest;
        std::array<char, SelectionRecord::Size> record;
        std::string_view ownerName() const { return {owner.data(), ownerLength}; }
        std::string_view destName() const { return {dest.data(), destLength}; }
    };

    // What becomes of each selection, on the writer's thread; set while drained.
    using LinkTaker = std::function<void(const Link&)>;
    void takeLinks(LinkTaker taker) { m_takeLink = std::move(taker); }

    // A page whose name an earlier page has is refused (ImportError) by the next
    // add or drain.
    void add(const Row& row);
    void add(const Link& link);

    // Returns once every page added is in the file; throws what the writer met.
    void drain();

private:
    using Item = std::variant<Row, Link>;
    static constexpr std::size_t BatchItems = 1024;
    static constexpr std::size_t QueuedBatches = 4;

    void start();

    void push(Item item);

    void hand(bool wait);

    void run();

    // SQLite's code for the first item that failed, or SQLITE_OK.
    int write(const std::vector<Item>& batch);

    sql::Database& m_db;
    sqlite3_stmt* m_insert = nullptr;
    LinkTaker m_takeLink;
    std::vector<Item> m_filling; // the reader's own
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake; // a batch came, or stop
    std::condition_variable m_room; // a batch was taken, or the writer is idle or failed
    std::deque<std::vector<Item>> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_failed = false;
    int m_errorCode = 0;
    std::string m_error;
    std::string m_refusal; // a page name given twice
};

} // namespace agent::json
