#pragma once

#include "agent/MenuStore.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {

// Pages as the file holds them now, shared by every read connection of the
// process, so that a read of a held page needs no read transaction of SQLite's
// (a lock, a version check and a lookup in the file's trees).
//
// Exact because a page is served only while the header of the write-ahead log
// reads the same as when the writer last vouched for the whole cache: any
// commit, by anyone, rewrites that header, and until the writer has dropped
// what its commit changed (or everything, after another connection's commit)
// and vouched again, every read goes to the file. A reader that read the file
// may keep what it read only when no commit was dealt with since it asked.
//
// About 320 bytes a page held (the page, its key, its place in the index),
// filled as pages are read, at most capacity pages; the oldest unused go first.
class SharedPages
{
public:
    // The first of the log index header's two copies (see MenuStore::logHeader).
    using Header = std::array<unsigned char, 48>;
    static constexpr std::size_t MaxCapacity = std::size_t(1) << 22; // 4,194,304 pages, about 1.3 GB

    explicit SharedPages(std::size_t capacity);
    SharedPages(const SharedPages&) = delete;
    SharedPages& operator=(const SharedPages&) = delete;

    // What a reader noted when it looked, for offer().
    struct Ticket
    {
        std::uint64_t epoch = 0;
        bool vouched = false;
    };
    // The page, when held and the log header reads `now` as vouched for.
    bool find(char view, std::string_view name, const Header& now, StoredPage& page, Ticket& ticket);
    // Keeps a page read from the file after find() missed with ticket.
    void offer(char view, std::string_view name, const StoredPage& page, const Ticket& ticket);

    // The writer, once its transaction committed: drops the pages it touched,
    // or everything; then vouches for the header its commit left. One writer
    // at a time.
    void forget(const std::vector<std::pair<char, std::string>>& keys);
    void clear();
    void vouch(const Header& now);

    // Asked when a reader finds the header moved on and nobody vouched since;
    // true when it vouched now. Installed once, before any read.
    void setRevalidate(std::function<bool()> revalidate) { m_revalidate = std::move(revalidate); }
    bool revalidate() const { return m_revalidate && m_revalidate(); }

    std::size_t size() const;
    std::size_t capacity() const { return m_capacity; }

private:
    using Key = PageKey;
    static constexpr std::uint32_t None = UINT32_MAX;
    static constexpr std::size_t Shards = 64;
    struct Slot
    {
        Key key;
        StoredPage page;
    };
    struct Entry
    {
        std::uint32_t hash = 0;
        std::uint32_t slot = None;
    };
    struct Shard
    {
        mutable std::mutex mutex;
        std::vector<Entry> index; // a power of two, at least twice the size; empty until used
        std::vector<Slot> slots;
        std::vector<std::uint8_t> used; // per slot: read since the hand last passed
        std::vector<std::uint32_t> free;
        std::size_t size = 0;
        std::size_t hand = 0;
        // Written without the mutex, word by word, so that a vouch costs no
        // lock of each shard: a reader under the mutex that finds every word
        // as its own header has seen what the writer did before it vouched,
        // since a new header differs from the old one in a word at least.
        std::array<std::atomic<std::uint64_t>, 6> header{};
        std::atomic<bool> vouched{false};

        bool vouchedFor(const Header& now) const;

        std::size_t placeOf(const Key& key, std::uint32_t hash) const;
        void removeAt(std::size_t place);
        void grow();
        void erase(const Key& key, std::uint32_t hash);
        void clear();
    };
    Shard& shardOf(std::uint64_t hash) { return m_shards[hash >> 58]; }

    const std::size_t m_capacity;
    const std::size_t m_shardCapacity;
    // Moves before the pages a commit changed are dropped, so that a reader's
    // offer of what it read before that commit is refused.
    std::atomic<std::uint64_t> m_epoch{0};
    std::array<Shard, Shards> m_shards;
    std::function<bool()> m_revalidate;
};

} // namespace agent
