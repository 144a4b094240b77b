#pragma once

#include "agent/Sqlite.h"
#include "records/Records.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3_stmt;

namespace agent::json {

// Inserts the document's pages on a thread of its own while the reader goes on
// through the document. Only one side uses the connection at a time: the
// reader drains the writer before any statement of its own.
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

    void add(const Row& row);

    // Returns once every page added is in the file; throws what the writer met.
    void drain();

private:
    static constexpr std::size_t BatchRows = 2048;
    static constexpr std::size_t QueuedBatches = 8;

    void start();

    void hand(bool wait);

    void run();

    sql::Database& m_db;
    sqlite3_stmt* m_insert = nullptr;
    std::vector<Row> m_filling; // the reader's own
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake; // a batch came, or stop
    std::condition_variable m_room; // a batch was taken, or the writer is idle or failed
    std::deque<std::vector<Row>> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_failed = false;
    int m_errorCode = 0;
    std::string m_error;
};

} // namespace agent::json
