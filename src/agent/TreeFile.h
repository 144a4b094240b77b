#pragma once

#include "agent/MenuStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The tree file of one view, as the editor's tree reader takes it: one pair
// "NAME,LL K" per line (CR LF), TOP first, every page followed by its subtree in
// selection order, "*" before each parent's last child; then each orphan page as
// a root of its own, by name. Levels stop at MaxTreeLevel: deeper pages are left
// out.
namespace agent {

inline constexpr int MaxTreeLevel = 50;

// Takes a part of the file; false stops the writing.
using TreeSink = std::function<bool(std::string_view part)>;

// Holds a view's pages and links as compactly as the file allows, because a
// host of millions of pages is read whole: names in one block, ids only until
// the links are in, each page's children as one run of an array.
class TreeBuilder
{
public:
    // Room for about pages pages of nameBytes in all, taken once rather than by
    // doubling: an array that moves leaves its old storage behind in the heap.
    void reserve(std::size_t pages, std::size_t nameBytes);
    // Pages by name, as the store's index gives them.
    void addPage(std::int64_t id, std::string_view name, std::int16_t flags);
    // The pages are all in: what only they needed goes (the first link does the same).
    void endPages();
    // Links after all pages, each page's together and by position (links of the
    // other view find no page here and are left out).
    void addLink(std::int64_t pageId, std::int64_t destId);
    // Writes the file to sink in parts of about partSize bytes; false when the
    // sink stopped it.
    bool write(const TreeSink& sink, std::size_t partSize = 256 * 1024);

private:
    void indexIds();
    int indexOf(std::int64_t id) const;
    std::string_view name(std::size_t page) const;

    // Per page one byte: the kind, a mark (has a parent; later, is written) and
    // the number of its children.
    static constexpr std::uint8_t KindBits = 0x03, Mark = 0x04, RunShift = 3;
    static constexpr std::size_t NameBlock = 16;

    std::string m_names;
    std::vector<std::uint8_t> m_nameLength;
    std::vector<std::uint32_t> m_blockStart; // where each NameBlock pages' names start
    std::vector<std::uint8_t> m_meta;
    std::vector<std::int64_t> m_ids; // until the first link
    std::int64_t m_minId = 0;
    std::vector<int> m_dense;                           // id - m_minId to page, when the ids are dense enough
    std::vector<std::pair<std::int64_t, int>> m_sparse; // (id, page) by id otherwise
    bool m_indexed = false;
    std::vector<std::uint32_t> m_runStart; // page's first child in m_children
    std::vector<int> m_children;
    int m_lastParent = -1;
};

// Gives the heap's free storage back to the system, so what comes after a build
// finds the memory the build took.
void releaseFreeMemory();

// The whole file from rows in any order (pages by name).
std::string buildTreeFile(const std::vector<PageRow>& pages, std::vector<LinkRow> links);

} // namespace agent
