#pragma once

#include "agent/MenuStore.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The connections reads run on, beside the one writer: each read takes one
// for itself and sees one committed state of the file (its log snapshot), so
// no read waits for another session's read or write.
namespace agent {

class SharedPages;
class TreeBuilder;

class ReaderPool
{
public:
    // Each connection finds pages in shared first.
    ReaderPool(std::string path, std::size_t most, SharedPages& shared, sql::Access access = sql::Access::ReadWrite);

    // A connection lent for one read; given back when the lease ends.
    class Lease
    {
    public:
        Lease(ReaderPool& pool, std::unique_ptr<MenuStore> store) : m_pool(pool), m_store(std::move(store)) {}
        ~Lease() { m_pool.giveBack(std::move(m_store)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        MenuStore& operator*() const { return *m_store; }

    private:
        ReaderPool& m_pool;
        std::unique_ptr<MenuStore> m_store;
    };

    // An idle connection, a new one while fewer than most are open, or else
    // the first to come back.
    Lease take();

private:
    void giveBack(std::unique_ptr<MenuStore> store);

    const std::string m_path;
    const std::size_t m_most;
    const sql::Access m_access;
    SharedPages& m_shared;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<MenuStore>> m_idle;
    std::size_t m_open = 0;
};

// Each view's tree file, built on a connection of its own and kept until
// somebody commits: a download of an unchanged host is served the file
// already built. Downloads of one view wait for each other, nothing else
// waits for them.
class TreeFiles
{
public:
    TreeFiles(std::string path, bool keep, sql::Access access = sql::Access::ReadWrite);
    bool keeps() const { return m_keep; }

    // The view's file as of one committed state no older than the call.
    std::shared_ptr<const std::string> file(char view);
    // The same, written into sink as it is made and not kept; false when the
    // sink stopped it.
    bool write(char view, const std::function<bool(std::string_view)>& sink);

private:
    struct Kept
    {
        std::mutex mutex;
        std::unique_ptr<MenuStore> store;
        std::int64_t version = -1; // the connection's data_version the file was built at
        std::shared_ptr<const std::string> file;
    };

    // On kept's own connection, in one read transaction: the view's rows and
    // the connection's data_version they were read at.
    std::int64_t read(Kept& kept, char view, TreeBuilder& builder);

    const std::string m_path;
    const bool m_keep;
    const sql::Access m_access;
    std::array<Kept, 2> m_views; // A, C
};

} // namespace agent
