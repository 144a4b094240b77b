/*
 * Keeps pages in shards, each a small hash table under its own mutex whose index maps a key's hash
 * to a slot number. A reader calls find and, on a miss, reads the file and hands the same ticket
 * to offer, which stores the page only while the epoch stands where find saw it. The writer calls
 * forget or clear after its commit and vouch last, since vouching before the changed pages are
 * dropped would let find serve them stale.
 */
#include "agent/SharedPages.h"

#include <algorithm>
#include <cstring>

namespace agent {

// Rounded up, so a small capacity still gives each shard room: 100 pages make (100 + 63) / 64 = 2
// a shard, while 0 stays 0 and turns find and offer off.
SharedPages::SharedPages(std::size_t capacity)
    : m_capacity(std::min(capacity, MaxCapacity)), m_shardCapacity((m_capacity + Shards - 1) / Shards)
{
}

// Probes onward from the hash's home place and returns where the key is, or the empty place where
// it would go. The index must not be empty, or the mask would wrap, and needs an empty entry to
// end the search; growing at half full provides it.
std::size_t SharedPages::Shard::placeOf(const Key& key, std::uint32_t hash) const
{
    const std::size_t mask = index.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Entry& e = index[at];
        if (e.slot == None || (e.hash == hash && slots[e.slot].key == key))
            return at;
    }
}

void SharedPages::Shard::removeAt(std::size_t place)
{
    // Moves later entries of the run back, so that no search stops short at the gap.
    const std::size_t mask = index.size() - 1;
    std::size_t gap = place;
    for (std::size_t at = (place + 1) & mask; index[at].slot != None; at = (at + 1) & mask) {
        const std::size_t home = index[at].hash & mask;
        // An entry may fill the gap only if its home is not past it. With the gap at 5, an entry
        // at 7 with home 4 moves (3 >= 2), while one with home 6 stays (1 < 2), as a search from 6
        // would miss it at 5.
        if (((at - home) & mask) >= ((at - gap) & mask)) {
            index[gap] = index[at];
            gap = at;
        }
    }
    index[gap] = Entry{};
}

void SharedPages::Shard::grow()
{
    // Slot numbers stay as they are, so only the index is rebuilt; an empty one starts at 16.
    std::vector<Entry> old(std::max<std::size_t>(16, index.size() * 2));
    old.swap(index);
    const std::size_t mask = index.size() - 1;
    for (const Entry& e : old) {
        if (e.slot == None)
            continue;
        std::size_t at = e.hash & mask;
        while (index[at].slot != None)
            at = (at + 1) & mask;
        index[at] = e;
    }
}

void SharedPages::Shard::erase(const Key& key, std::uint32_t hash)
{
    // An unused shard has an empty index, which placeOf cannot search.
    if (size == 0)
        return;
    const std::size_t place = placeOf(key, hash);
    const std::uint32_t slot = index[place].slot;
    if (slot == None)
        return;
    removeAt(place);
    used[slot] = 0;
    free.push_back(slot);
    --size;
}

void SharedPages::Shard::clear()
{
    // The room goes too: what another process changed is read again as asked.
    std::vector<Entry>().swap(index);
    std::vector<Slot>().swap(slots);
    std::vector<std::uint8_t>().swap(used);
    std::vector<std::uint32_t>().swap(free);
    size = 0;
    hand = 0;
}

bool SharedPages::Shard::vouchedFor(const Header& now) const
{
    if (!vouched.load(std::memory_order_acquire))
        return false;
    std::array<std::uint64_t, 6> words;
    std::memcpy(words.data(), now.data(), sizeof words);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (header[i].load(std::memory_order_acquire) != words[i])
            return false;
    return true;
}

bool SharedPages::find(char view, std::string_view name, const Header& now, StoredPage& page, Ticket& ticket)
{
    Key key;
    if (m_capacity == 0 || !makePageKey(view, name, key))
        return false;
    const std::uint64_t hash = pageKeyHash(key);
    Shard& shard = shardOf(hash);
    std::lock_guard guard(shard.mutex);
    ticket.epoch = m_epoch.load();
    ticket.vouched = shard.vouchedFor(now);
    if (!ticket.vouched || shard.size == 0)
        return false;
    const std::uint32_t slot = shard.index[shard.placeOf(key, static_cast<std::uint32_t>(hash))].slot;
    if (slot == None)
        return false;
    shard.used[slot] = 1;
    page = shard.slots[slot].page;
    return true;
}

void SharedPages::offer(char view, std::string_view name, const StoredPage& page, const Ticket& ticket)
{
    Key key;
    if (!ticket.vouched || m_shardCapacity == 0 || !makePageKey(view, name, key))
        return;
    const std::uint64_t hash = pageKeyHash(key);
    const auto h32 = static_cast<std::uint32_t>(hash);
    Shard& shard = shardOf(hash);
    std::lock_guard guard(shard.mutex);
    // A commit dealt with since the reader looked may have changed this very page.
    if (m_epoch.load() != ticket.epoch || !shard.vouched.load(std::memory_order_acquire))
        return;
    // With 16 places the ninth page makes 18 > 16 and doubles them. Done before placeOf, since
    // growing changes the places.
    if (shard.index.empty() || (shard.size + 1) * 2 > shard.index.size())
        shard.grow();
    std::size_t place = shard.placeOf(key, h32);
    if (const std::uint32_t held = shard.index[place].slot; held != None) {
        shard.slots[held].page = page;
        return;
    }
    std::uint32_t slot;
    if (!shard.free.empty()) {
        slot = shard.free.back();
        shard.free.pop_back();
    } else if (shard.slots.size() < m_shardCapacity) {
        if (shard.slots.capacity() == 0) {
            // Reserved whole, touched as filled: no copy as it grows, and no room beyond the pages held.
            shard.slots.reserve(m_shardCapacity);
            shard.used.reserve(m_shardCapacity);
        }
        slot = static_cast<std::uint32_t>(shard.slots.size());
        shard.slots.emplace_back();
        shard.used.push_back(0);
    } else {
        // The hand passes over pages read since it last came by, and takes the first that was not.
        for (;; shard.hand = (shard.hand + 1) % shard.slots.size()) {
            if (!shard.used[shard.hand])
                break;
            // Clearing each mark passed ends the search within one round.
            shard.used[shard.hand] = 0;
        }
        slot = static_cast<std::uint32_t>(shard.hand);
        shard.hand = (shard.hand + 1) % shard.slots.size();
        const Key& old = shard.slots[slot].key;
        // Looks up the index entry by the old key, so it must come before the slot is overwritten.
        shard.removeAt(shard.placeOf(old, static_cast<std::uint32_t>(pageKeyHash(old))));
        --shard.size;
        place = shard.placeOf(key, h32); // the removal may have moved the run
    }
    shard.slots[slot].key = key;
    shard.slots[slot].page = page;
    shard.used[slot] = 0;
    shard.index[place] = Entry{h32, slot};
    ++shard.size;
}

void SharedPages::forget(const std::vector<std::pair<char, std::string>>& keys)
{
    // An offer that gets the shard's mutex before the erase has its page erased; one that gets it
    // afterwards sees the new epoch and gives up.
    ++m_epoch;
    for (const auto& [view, name] : keys) {
        Key key;
        if (!makePageKey(view, name, key))
            continue;
        const std::uint64_t hash = pageKeyHash(key);
        Shard& shard = shardOf(hash);
        std::lock_guard guard(shard.mutex);
        shard.erase(key, static_cast<std::uint32_t>(hash));
    }
}

void SharedPages::clear()
{
    ++m_epoch;
    for (Shard& shard : m_shards) {
        std::lock_guard guard(shard.mutex);
        shard.vouched.store(false, std::memory_order_release);
        shard.clear();
    }
}

void SharedPages::vouch(const Header& now)
{
    std::array<std::uint64_t, 6> words;
    std::memcpy(words.data(), now.data(), sizeof words);
    for (Shard& shard : m_shards) {
        for (std::size_t i = 0; i < words.size(); ++i)
            shard.header[i].store(words[i], std::memory_order_release);
        // Set last, so that a reader seeing the flag go up after a clear also sees the words.
        shard.vouched.store(true, std::memory_order_release);
    }
}

std::size_t SharedPages::size() const
{
    std::size_t total = 0;
    for (const Shard& shard : m_shards) {
        std::lock_guard guard(shard.mutex);
        total += shard.size;
    }
    return total;
}

} // namespace agent
