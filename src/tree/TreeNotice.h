#pragma once

#include "tree/MenuTree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A change notice as the host sends it with "Tree changed" (docs/protocol.md,
// "Change notices"), and its application to the rows in place.

// Far more than the host puts in one notice; it bounds what a hostile one can make us hold.
inline constexpr std::size_t MaxNoticeEntries = 10000;

struct TreeNotice
{
    struct Region
    {
        bool root = false; // a tree of its own (by name among the others) or a menu's subtree
        std::string name;
        std::vector<TreeEntry> rows; // levels from the region's page
    };
    std::int64_t number = 0;
    char view = 0;      // 0: the notice names no view (the whole tree changed)
    bool whole = false; // the tree is to be fetched again
    std::vector<std::pair<std::string, std::string>> renamed;
    std::vector<std::pair<std::string, int>> retyped;
    std::vector<std::string> deleted, created, unrooted;
    std::vector<Region> regions;
};

// Nothing when the text is not a notice.
std::optional<TreeNotice> ParseTreeNotice(std::string_view text);

// Told of each edit, around it, so a list model can follow row by row.
class TreeEditSink
{
public:
    virtual ~TreeEditSink() = default;
    virtual void beginErase(std::size_t first, std::size_t count) = 0;
    virtual void endErase() = 0;
    virtual void beginInsert(std::size_t at, std::size_t count) = 0;
    virtual void endInsert() = 0;
    // Row i reads differently (a new name or kind, the last row's corner).
    virtual void rowChanged(std::size_t i) = 0;
};

// Applies the notice's pieces to the tree; false when they do not fit the rows
// (a menu it names is not there, a level past the deepest): the caller then
// fetches the tree again, as the rows may be half changed.
bool ApplyTreeNotice(MenuTree& tree, const TreeNotice& notice, TreeEditSink* sink = nullptr);
