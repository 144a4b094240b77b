/*
 * Moves rows and links from the reader's thread to a single worker through a bounded queue of
 * batches. push() fills a batch without a lock, hand() passes it on under the mutex, and run()
 * takes the batches in order and has write() work through them. A failure ends the worker for
 * good; it is recorded, and hand() throws it on the reader's side. Call drain() before
 * destruction, since batches still queued then are dropped.
 */
#include "agent/JsonPageWriter.h"

#include "agent/Json.h"

#include <sqlite3.h>

namespace agent::json {

PageWriter::~PageWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Only after the join, as the thread may be using the statement until then.
    sqlite3_finalize(m_insert);
}

void PageWriter::add(const Row& row)
{
    push(row);
}

void PageWriter::add(const Link& link)
{
    push(link);
}

void PageWriter::push(Item item)
{
    // A thread that ended on a failure is still joinable, so no second one is started; hand()
    // reports the failure.
    if (!m_thread.joinable())
        start();
    m_filling.push_back(std::move(item));
    if (m_filling.size() == BatchItems)
        hand(false);
}

void PageWriter::drain()
{
    if (m_thread.joinable())
        hand(true);
}

void PageWriter::start()
{
    const char* sql = "INSERT INTO pages(id, view, name, flags, record) VALUES (?1, ?2, ?3, ?4, ?5)";
    sqlite3* handle = m_db.handle();
    if (const int rc = sqlite3_prepare_v2(handle, sql, -1, &m_insert, nullptr); rc != SQLITE_OK)
        throw sql::Error(sqlite3_errmsg(handle), rc);
    m_filling.reserve(BatchItems);
    m_thread = std::thread([this] { run(); });
}

void PageWriter::hand(bool wait)
{
    std::unique_lock lock(m_mutex);
    // m_failed must end the wait too: a worker that has quit never makes room.
    m_room.wait(lock, [this] { return m_queue.size() < QueuedBatches || m_failed; });
    if (!m_failed && !m_filling.empty()) {
        m_queue.push_back(std::move(m_filling));
        m_filling = {};
        m_filling.reserve(BatchItems);
        m_wake.notify_one();
    }
    // An empty queue is not enough, since the last batch may be out of it and still being written;
    // m_busy tells that.
    if (wait)
        m_room.wait(lock, [this] { return (m_queue.empty() && !m_busy) || m_failed; });
    if (m_failed && !m_refusal.empty())
        throw ImportError{m_refusal};
    if (m_failed)
        throw sql::Error(m_error, m_errorCode);
}

// Returns SQLITE_DONE when the whole batch went in, else the code of the first item that failed;
// those after it are not tried. The messages are set without the lock, but before run() raises
// m_failed under it, and hand() reads them only after seeing that.
int PageWriter::write(const std::vector<Item>& batch)
{
    for (const Item& item : batch) {
        if (const Link* link = std::get_if<Link>(&item)) {
            try {
                m_takeLink(*link);
            } catch (const sql::Error& e) {
                m_error = e.what();
                return e.code == SQLITE_OK ? SQLITE_ERROR : e.code;
            }
            continue;
        }
        const Row& r = std::get<Row>(item);
        sqlite3_bind_int64(m_insert, 1, r.id);
        // Bound without a copy: the text and the record stay in the batch, which outlives the
        // step.
        sqlite3_bind_text(m_insert, 2, &r.view, 1, SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 3, r.name.data(), r.nameLength, SQLITE_STATIC);
        sqlite3_bind_int(m_insert, 4, r.flags);
        sqlite3_bind_blob(m_insert, 5, r.record.data(), static_cast<int>(r.record.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(m_insert);
        sqlite3_reset(m_insert);
        if (rc == SQLITE_DONE)
            continue;
        m_error = sqlite3_errmsg(m_db.handle());
        // The reader checks everything else of a page: only its name can clash.
        if (sqlite3_extended_errcode(m_db.handle()) == SQLITE_CONSTRAINT_UNIQUE)
            m_refusal = "page " + std::string(1, r.view) + " " + std::string(r.name.data(), r.nameLength) +
                        ": a page by that name is already in the document";
        return rc;
    }
    return SQLITE_DONE;
}

void PageWriter::run()
{
    for (;;) {
        std::vector<Item> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_stopping)
                return;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
        }
        m_room.notify_all();
        const int rc = write(batch);
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
            if (rc != SQLITE_DONE) {
                m_failed = true;
                m_errorCode = rc;
            }
        }
        m_room.notify_all();
        if (rc != SQLITE_DONE)
            return;
    }
}

} // namespace agent::json
