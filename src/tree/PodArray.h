#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// A growable array of plain values in one block from malloc. Unlike a vector it
// can be given room that is never written, so room that stays unused costs no
// memory, and realloc grows or shrinks a large block by moving its pages
// rather than copying them.
template <typename T> class PodArray
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodArray() = default;
    PodArray(const PodArray&) = delete;
    PodArray& operator=(const PodArray&) = delete;
    PodArray(PodArray&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    PodArray& operator=(PodArray&& other) noexcept
    {
        if (this != &other) {
            std::free(m_data);
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    ~PodArray() { std::free(m_data); }

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

    // Gives the block back.
    void release()
    {
        std::free(std::exchange(m_data, nullptr));
        m_size = m_capacity = 0;
    }
    // Room for at least n values; grown by half as much again at least, so that
    // many small reserves cost no more than pushes.
    void reserve(std::size_t n)
    {
        if (n > m_capacity)
            setCapacity(std::max(n, m_capacity + m_capacity / 2));
    }
    // Room for at least n values, the part of it that lies in whole huge pages
    // backed by them as it is first written: a large array filled at once then
    // takes a few faults instead of one per 4 KiB page. For arrays of many
    // megabytes only, where a huge page's slack is small beside what is written.
    void reserveLarge(std::size_t n)
    {
        reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
        if (m_capacity * sizeof(T) < 4 * huge)
            return;
        const auto begin = (reinterpret_cast<std::uintptr_t>(m_data) + huge - 1) & ~(huge - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(m_data + m_capacity)) & ~(huge - 1);
        if (end > begin)
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // only advice: failing is harmless
#endif
    }
    // Room for exactly size() + spare.
    void shrinkToFit(std::size_t spare)
    {
        if (m_capacity > m_size + spare)
            setCapacity(m_size + spare);
    }

    void push_back(T value)
    {
        if (m_size == m_capacity)
            grow(m_size + 1);
        m_data[m_size++] = value;
    }
    void append(const T* values, std::size_t n)
    {
        if (n == 0)
            return;
        if (m_capacity - m_size < n)
            grow(m_size + n);
        std::memcpy(m_data + m_size, values, n * sizeof(T));
        m_size += n;
    }
    void insert(std::size_t at, const T* values, std::size_t n)
    {
        if (n == 0)
            return;
        if (m_capacity - m_size < n)
            grow(m_size + n);
        std::memmove(m_data + at + n, m_data + at, (m_size - at) * sizeof(T));
        std::memcpy(m_data + at, values, n * sizeof(T));
        m_size += n;
    }
    void erase(std::size_t at, std::size_t n)
    {
        std::memmove(m_data + at, m_data + at + n, (m_size - at - n) * sizeof(T));
        m_size -= n;
    }
    // Only ever to fewer values, or to values already written into the room.
    void setSize(std::size_t n)
    {
        m_size = n;
    }

private:
    void grow(std::size_t need)
    {
        std::size_t next = m_capacity < 16 ? 16 : m_capacity * 2;
        setCapacity(next < need ? need : next);
    }
    void setCapacity(std::size_t n)
    {
        if (n == 0) {
            release();
            return;
        }
        void* block = std::realloc(m_data, n * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        m_data = static_cast<T*>(block);
        m_capacity = n;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
