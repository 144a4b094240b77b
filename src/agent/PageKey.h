#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace agent {

// A page's view and name in 16 bytes, the key of the page caches.
using PageKey = std::array<char, 16>;

// 15 characters at most; a longer name is no page's, and cut short it would alias another.
inline bool makePageKey(char view, std::string_view name, PageKey& key)
{
    if (name.size() >= key.size())
        return false;
    key.fill('\0');
    key[0] = view;
    name.copy(key.data() + 1, key.size() - 1);
    return true;
}

inline std::uint64_t pageKeyHash(const PageKey& key)
{
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, key.data(), 8);
    std::memcpy(&b, key.data() + 8, 8);
    std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

} // namespace agent
