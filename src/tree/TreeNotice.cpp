/*
 * Turns the host's line-based change text into a TreeNotice, then replays that notice on the
 * tree's rows in place. Parsing touches no tree, and one malformed line of a known kind refuses
 * the whole text. Applying runs in a fixed order, renames, kinds, deletions, removed roots and
 * last the regions, so each step looks pages up in the tree the earlier ones left. Rows are erased
 * and inserted through Edits, which tells the sink before and after.
 */
#include "tree/TreeNotice.h"

#include <charconv>

namespace {

// Splits at single spaces: two in a row give an empty word between them, one at the end adds
// nothing. The views point into the line's text.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The number must fill the whole text: "12x" stops at the x and fails, as do an empty text and a
// value too large for T.
template <typename T> bool number(std::string_view text, T& value)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool pageName(std::string_view text)
{
    return !text.empty() && text.size() < PageNameLength;
}

class Edits
{
public:
    Edits(MenuTree& tree, TreeEditSink* sink) : m_tree(tree), m_sink(sink) {}

    // The range is half open. An empty one makes no sink calls, so callers may pass the rows below
    // a menu that has none.
    void erase(std::size_t first, std::size_t end)
    {
        if (end <= first)
            return;
        if (m_sink)
            m_sink->beginErase(first, end - first);
        m_tree.eraseEntries(first, end - first);
        if (m_sink)
            m_sink->endErase();
    }
    void insert(std::size_t at, const std::vector<TreeEntry>& rows)
    {
        if (rows.empty())
            return;
        if (m_sink)
            m_sink->beginInsert(at, rows.size());
        m_tree.insertEntries(at, rows);
        if (m_sink)
            m_sink->endInsert();
    }
    void changed(std::size_t i)
    {
        if (m_sink)
            m_sink->rowChanged(i);
    }
    // The range of a tree of its own headed by that page, if it heads one.
    std::optional<std::pair<std::size_t, std::size_t>> rootRange(std::string_view name) const
    {
        const auto i = m_tree.findEntry(name);
        // Row 0 heads the first tree, and a row deeper than level 0 lies inside another, so
        // neither counts as a tree of its own.
        if (!i || *i == 0 || m_tree.entryLevel(*i) != 0)
            return std::nullopt;
        return std::pair{*i, m_tree.subtreeEnd(*i)};
    }

private:
    MenuTree& m_tree;
    TreeEditSink* m_sink;
};

} // namespace

std::optional<TreeNotice> ParseTreeNotice(std::string_view text)
{
    TreeNotice notice;
    std::size_t at = 0;
    std::size_t entries = 0;
    bool numbered = false;
    TreeNotice::Region* region = nullptr;
    std::size_t regionLeft = 0;
    while (at < text.size()) {
        // Each line must end in a line feed, so a text cut off within its last line is refused.
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        const auto w = words(text.substr(at, end - at));
        at = end + 1;
        if (++entries > MaxNoticeEntries)
            return std::nullopt;
        if (regionLeft > 0) {
            TreeEntry e;
            int last = 0;
            if (w.size() != 4 || !number(w[0], e.level) || !number(w[1], e.kind) || !number(w[2], last) ||
                e.level < 0 || e.level > MaxTreeLevel || e.kind < 0 || e.kind > 9 || last < 0 || last > 1 ||
                !pageName(w[3]))
                return std::nullopt;
            e.lastSibling = last == 1;
            e.name = std::string(w[3]);
            region->rows.push_back(std::move(e));
            --regionLeft;
            continue;
        }
        if (w.empty())
            return std::nullopt;
        const std::string_view key = w[0];
        // Requiring !numbered sends a second change line to the last branch, where a known keyword
        // that fitted no case refuses the notice.
        if (key == "change" && w.size() == 2 && !numbered) {
            if (!number(w[1], notice.number) || notice.number < 0)
                return std::nullopt;
            numbered = true;
        } else if (key == "view" && w.size() == 2 && (w[1] == "A" || w[1] == "C")) {
            notice.view = w[1][0];
        } else if (key == "whole" && w.size() == 1) {
            notice.whole = true;
        } else if (key == "rename" && w.size() == 3 && pageName(w[1]) && pageName(w[2])) {
            notice.renamed.emplace_back(std::string(w[1]), std::string(w[2]));
        } else if (key == "retype" && w.size() == 3 && pageName(w[1])) {
            int kind = 0;
            if (!number(w[2], kind) || kind < 0 || kind > 9)
                return std::nullopt;
            notice.retyped.emplace_back(std::string(w[1]), kind);
        } else if ((key == "delete" || key == "create" || key == "unroot") && w.size() == 2 && pageName(w[1])) {
            auto& list = key == "delete" ? notice.deleted : key == "create" ? notice.created : notice.unrooted;
            list.emplace_back(w[1]);
        } else if ((key == "menu" || key == "root") && w.size() == 3 && pageName(w[1])) {
            std::size_t count = 0;
            if (!number(w[2], count) || count > MaxNoticeEntries)
                return std::nullopt;
            // The pointer into the vector holds because no region is added until this one's rows
            // are all in. A count of 0 leaves a region without rows.
            notice.regions.push_back(TreeNotice::Region{key == "root", std::string(w[1]), {}});
            region = &notice.regions.back();
            regionLeft = count;
        } else {
            // A line of a later kind is passed over, so the host may say more.
            if (key == "change" || key == "view" || key == "rename" || key == "retype" || key == "delete" ||
                key == "create" || key == "unroot" || key == "menu" || key == "root" || key == "whole")
                return std::nullopt;
        }
    }
    if (!numbered || regionLeft > 0)
        return std::nullopt;
    return notice;
}

bool ApplyTreeNotice(MenuTree& tree, const TreeNotice& notice, TreeEditSink* sink)
{
    if (notice.whole || !notice.view)
        return false;
    Edits edits(tree, sink);
    // A page that is not in the tree is passed over here and in the next three loops; a menu
    // region, in contrast, insists on its page.
    for (const auto& [from, to] : notice.renamed) {
        if (const auto i = tree.findEntry(from)) {
            tree.renameEntry(*i, to);
            edits.changed(*i);
        }
    }
    for (const auto& [name, kind] : notice.retyped) {
        if (const auto i = tree.findEntry(name)) {
            tree.setKind(*i, kind);
            edits.changed(*i);
        }
    }
    for (const auto& name : notice.deleted)
        if (const auto i = tree.findEntry(name); i && *i != 0)
            edits.erase(*i, tree.subtreeEnd(*i));
    for (const auto& name : notice.unrooted)
        if (const auto range = edits.rootRange(name))
            edits.erase(range->first, range->second);
    for (const auto& region : notice.regions) {
        if (region.root) {
            if (region.rows.empty() || region.rows.front().level != 0 || region.rows.front().name != region.name)
                return false;
            if (const auto range = edits.rootRange(region.name))
                edits.erase(range->first, range->second);
            // Trees of their own follow the first, by name.
            std::size_t at = tree.entryCount();
            // Starts past row 0 and steps over whole subtrees, stopping at the first root with a
            // greater name. With roots B and D behind the first tree, C goes in before D, and E at
            // the end.
            for (std::size_t i = 1; i < tree.entryCount(); i = tree.subtreeEnd(i)) {
                if (tree.entryLevel(i) == 0 && tree.entryName(i) > std::string_view(region.name)) {
                    at = i;
                    break;
                }
            }
            if (tree.entryCount() == 0)
                return false;
            edits.insert(at, region.rows);
            continue;
        }
        const auto i = tree.findEntry(region.name);
        if (!i)
            return false;
        const int base = tree.entryLevel(*i);
        std::vector<TreeEntry> rows = region.rows;
        int previous = 0;
        // Levels are checked and shifted on a copy before this menu's old rows are erased. The
        // first row must be at level 1 and each later one at most one deeper than the row before
        // it: under a menu at level 2, levels 1, 2, 1 become 3, 4, 3, while 1, 3 is refused.
        for (TreeEntry& e : rows) {
            if (e.level < 1 || e.level > previous + 1 || base + e.level > MaxTreeLevel)
                return false;
            previous = e.level;
            e.level = static_cast<std::int16_t>(e.level + base);
        }
        // The menu's own row stays and only rows after it change, so *i is still its position for
        // the insertion.
        edits.erase(*i + 1, tree.subtreeEnd(*i));
        edits.insert(*i + 1, rows);
    }
    // The row now last may have had others after it before the edits, so it is reported even if
    // its own entry did not change.
    if (tree.entryCount() > 0)
        edits.changed(tree.entryCount() - 1);
    return true;
}
