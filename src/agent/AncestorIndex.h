#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Which tree of the menu forest each page lies in, kept by the writer so that
// the check that an adoption closes no loop costs O(log n) whatever the depth:
// a link-cut forest over the selections (each page hangs under at most one),
// answering a page's root after a splay of its path instead of a walk up it.
namespace agent {

class MenuStore;
struct HistoryRow;

class AncestorIndex
{
public:
    // The root of the tree that holds page id; built from the store on first use
    // or after forget(). Empty when the ids are too sparse for the index, and
    // the caller walks up instead.
    std::optional<std::int64_t> rootOf(MenuStore& store, std::int64_t id);

    // A committed change's rows, in the order they were changed: its selection
    // rows move the index along with the file.
    void follow(const std::vector<HistoryRow>& rows);
    // The next use builds the index again (a change it did not see).
    void forget();

private:
    static constexpr std::uint32_t None = UINT32_MAX;

    bool build(MenuStore& store);
    // The node of page id, made when new; None when beyond the dense range.
    std::uint32_t node(std::int64_t id);
    bool isRoot(std::uint32_t x) const;
    void rotate(std::uint32_t x);
    void splay(std::uint32_t x);
    void access(std::uint32_t x);
    void link(std::uint32_t child, std::uint32_t parent);
    void cut(std::uint32_t child);

    bool m_built = false;
    bool m_usable = false;
    std::uint64_t m_otherCommits = 0; // the store's count when built
    std::int64_t m_minId = 0;
    std::vector<std::uint32_t> m_left, m_right, m_up; // m_up: splay parent, or the path's parent at a splay root
};

} // namespace agent
