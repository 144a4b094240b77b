/*
 * Keeps a bounded set of pages with the least recently used one dropped first. Pages sit in
 * m_slots, and two structures refer to them by slot number: a doubly linked list from m_newest to
 * m_oldest, and an open-addressed hash index with linear probing. Every insertion and removal has
 * to change both along with m_size, or a search would end at a slot that holds another page.
 */
#include "agent/MenuStore.h"

#include <algorithm>
#include <cstring>

namespace agent {

// The cap keeps every slot number below None, which marks an empty place, and keeps the doubling
// of places within bounds.
PageCache::PageCache(std::size_t capacity) : m_capacity(std::min<std::size_t>(capacity, None / 4))
{
    if (m_capacity == 0)
        return;
    // Capacity 5 gives 16 places and capacity 4 gives 8. At least half stay empty, which is what
    // ends the probing loops in placeOf and removeAt.
    std::size_t places = 8;
    while (places < 2 * m_capacity)
        places *= 2;
    m_index.resize(places);
}

std::size_t PageCache::placeOf(const Key& key, std::uint32_t hash) const
{
    const std::size_t mask = m_index.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Entry& e = m_index[at];
        if (e.slot == None || (e.hash == hash && m_slots[e.slot].key == key))
            return at;
    }
}

void PageCache::removeAt(std::size_t place)
{
    // Moves later entries of the run back, so that no search stops short at the gap.
    const std::size_t mask = m_index.size() - 1;
    std::size_t gap = place;
    for (std::size_t at = (place + 1) & mask; m_index[at].slot != None; at = (at + 1) & mask) {
        // With 8 places and the gap at 2, an entry at 3 whose home is 3 stays (0 >= 1 fails),
        // while one whose home is 1 moves (2 >= 1). The mask keeps these distances right when a
        // run wraps past the end.
        const std::size_t home = m_index[at].hash & mask;
        // Movable unless its home lies after the gap, up to where it sits.
        if (((at - home) & mask) >= ((at - gap) & mask)) {
            m_index[gap] = m_index[at];
            gap = at;
        }
    }
    m_index[gap] = Entry{};
}

void PageCache::unlink(std::uint32_t slot)
{
    Slot& s = m_slots[slot];
    (s.newer == None ? m_newest : m_slots[s.newer].older) = s.older;
    (s.older == None ? m_oldest : m_slots[s.older].newer) = s.newer;
    s.newer = s.older = None;
}

void PageCache::pushNewest(std::uint32_t slot)
{
    Slot& s = m_slots[slot];
    s.newer = None;
    s.older = m_newest;
    if (m_newest != None)
        m_slots[m_newest].newer = slot;
    m_newest = slot;
    if (m_oldest == None)
        m_oldest = slot;
}

void PageCache::touch(std::uint32_t slot)
{
    if (slot != m_newest) {
        unlink(slot);
        pushNewest(slot);
    }
}

const StoredPage* PageCache::find(char view, std::string_view name)
{
    Key key;
    if (m_size == 0 || !makePageKey(view, name, key))
        return nullptr;
    // The m_size test above also covers capacity 0, where the index has no places and placeOf must
    // not be called.
    const Entry& e = m_index[placeOf(key, hashOf(key))];
    if (e.slot == None)
        return nullptr;
    touch(e.slot);
    // Points into m_slots, so it holds only until the next put, erase or clear: put may reallocate
    // the slots or reuse this one.
    return &m_slots[e.slot].page;
}

void PageCache::put(char view, std::string_view name, const StoredPage& page)
{
    Key key;
    if (m_capacity == 0 || !makePageKey(view, name, key))
        return;
    const std::uint32_t hash = hashOf(key);
    std::size_t place = placeOf(key, hash);
    if (const std::uint32_t held = m_index[place].slot; held != None) {
        m_slots[held].page = page;
        touch(held);
        return;
    }
    std::uint32_t slot;
    if (m_size >= m_capacity) {
        slot = m_oldest;
        unlink(slot);
        // Must come before the slot's key is overwritten below, because the old key is what finds
        // its place in the index.
        removeAt(placeOf(m_slots[slot].key, hashOf(m_slots[slot].key)));
        --m_size;
        place = placeOf(key, hash); // the removal may have moved the run
    } else if (!m_free.empty()) {
        slot = m_free.back();
        m_free.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(m_slots.size());
        m_slots.emplace_back();
    }
    m_slots[slot].key = key;
    m_slots[slot].page = page;
    pushNewest(slot);
    m_index[place] = Entry{hash, slot};
    ++m_size;
}

void PageCache::erase(char view, std::string_view name)
{
    Key key;
    if (m_size == 0 || !makePageKey(view, name, key))
        return;
    const std::size_t place = placeOf(key, hashOf(key));
    const std::uint32_t slot = m_index[place].slot;
    if (slot == None)
        return;
    unlink(slot);
    // The slot keeps its old content until put reuses it; without an index entry nothing can find
    // it.
    m_free.push_back(slot);
    removeAt(place);
    --m_size;
}

void PageCache::clear()
{
    if (m_size == 0 && m_slots.empty())
        return;
    // The index is emptied but keeps its size, as placeOf relies on it.
    std::fill(m_index.begin(), m_index.end(), Entry{});
    m_slots.clear();
    m_free.clear();
    m_newest = m_oldest = None;
    m_size = 0;
}

} // namespace agent
