/*
 * Writes the pages of one view as an indented tree in text form. Page ids are first mapped to
 * positions in the pages array, then the links are sorted into one array of children grouped by
 * parent. From each root a depth-first walk with its own stack writes one line per page. The steps
 * build on each other: roots are the pages that no link reached during the counting pass.
 */
#include "agent/TreeFile.h"

#include <algorithm>
#include <unordered_map>

namespace agent {

namespace {
// The name must not be empty, as front() needs a character; appendPair() tests that first.
bool needsQuotes(const std::string& name)
{
    return name.find(',') != std::string::npos || name.front() == ' ' || name.front() == '"';
}

// Page ids are row ids, mostly dense: a plain table when they are, a hash otherwise.
class IndexOf
{
public:
    // The table is used while the id range is at most four times the page count plus 1024. With
    // 1000 pages that allows 5024 slots: ids 1 to 5000 get the table, 1 to 6000 the hash.
    explicit IndexOf(const std::vector<PageRow>& pages)
    {
        if (pages.empty())
            return;
        auto [lo, hi] = std::minmax_element(pages.begin(), pages.end(),
                                            [](const PageRow& a, const PageRow& b) { return a.id < b.id; });
        m_min = lo->id;
        const auto span = static_cast<std::uint64_t>(hi->id - lo->id) + 1;
        if (span <= 4 * static_cast<std::uint64_t>(pages.size()) + 1024) {
            m_dense.assign(span, -1);
            for (std::size_t i = 0; i < pages.size(); ++i)
                m_dense[static_cast<std::size_t>(pages[i].id - m_min)] = static_cast<int>(i);
        } else {
            m_sparse.reserve(pages.size());
            for (std::size_t i = 0; i < pages.size(); ++i)
                m_sparse.emplace(pages[i].id, static_cast<int>(i));
        }
    }
    // Position of the page in the array given to the constructor, or -1 for an unknown id. With no
    // pages both containers are empty and every id gives -1.
    int operator()(std::int64_t id) const
    {
        if (!m_sparse.empty()) {
            const auto it = m_sparse.find(id);
            return it == m_sparse.end() ? -1 : it->second;
        }
        // The test against m_min comes first, since a negative difference would wrap to a huge
        // unsigned number.
        if (id < m_min || static_cast<std::uint64_t>(id - m_min) >= m_dense.size())
            return -1;
        return m_dense[static_cast<std::size_t>(id - m_min)];
    }

private:
    std::int64_t m_min = 0;
    // Slot id - m_min holds the position, -1 marks an id that no page has. At most one of the two
    // containers is filled.
    std::vector<int> m_dense;
    std::unordered_map<std::int64_t, int> m_sparse;
};

// A last child named A,B at level 12 that is a menu gives *"A,B",12 1. The two digits hold levels
// up to 99, well above MaxTreeLevel.
void appendPair(std::string& out, const std::string& name, bool last, int level, PageKind kind)
{
    if (last)
        out += '*';
    if (!name.empty() && needsQuotes(name)) {
        out += '"';
        out += name;
        out += '"';
    } else {
        out += name;
    }
    out += ',';
    out += static_cast<char>('0' + level / 10);
    out += static_cast<char>('0' + level % 10);
    out += ' ';
    out += static_cast<char>('0' + static_cast<int>(kind));
    out += "\r\n";
}
} // namespace

std::string buildTreeFile(const std::vector<PageRow>& pages, const std::vector<LinkRow>& links)
{
    const auto n = pages.size();
    const IndexOf indexOf(pages);

    // Children of every page in one array, each page's run ordered by position:
    // placed by a counting pass over the parents, which keeps the links' order,
    // so a run needs sorting only where the links did not come by position.
    struct Child
    {
        int number;
        int page;
    };
    std::vector<int> start(n + 1, 0);
    std::vector<char> hasParent(n, 0);
    // Two passes over the links, the first counting, rather than a copy of them.
    for (const auto& link : links) {
        // Links of the other view find no page here.
        const int p = indexOf(link.pageId);
        const int c = indexOf(link.destId);
        if (p < 0 || c < 0)
            continue;
        // Counted one slot further on, so that the running sum turns counts into start offsets.
        // With 2, 0 and 1 children, 0 2 0 1 becomes 0 2 2 3, and page i owns the range from
        // start[i] up to start[i + 1].
        ++start[static_cast<std::size_t>(p) + 1];
        hasParent[static_cast<std::size_t>(c)] = 1;
    }
    for (std::size_t i = 0; i < n; ++i)
        start[i + 1] += start[i];
    std::vector<Child> children(static_cast<std::size_t>(start[n]));
    {
        // Next free slot of each parent. This pass must skip exactly the links that the first one
        // skipped, or a run would spill into its neighbour.
        std::vector<int> next(start.begin(), start.end() - 1);
        for (const auto& link : links) {
            const int p = indexOf(link.pageId);
            const int c = indexOf(link.destId);
            if (p >= 0 && c >= 0)
                children[static_cast<std::size_t>(next[static_cast<std::size_t>(p)]++)] = Child{link.number, c};
        }
    }
    const auto byNumber = [](const Child& a, const Child& b) { return a.number < b.number; };
    for (std::size_t i = 0; i < n; ++i) {
        const auto first = children.begin() + start[i];
        const auto last = children.begin() + start[i + 1];
        if (!std::is_sorted(first, last, byNumber))
            std::sort(first, last, byNumber);
    }

    std::vector<int> roots;
    int top = -1;
    for (std::size_t i = 0; i < n; ++i) {
        // TOP never joins the orphans, even without a parent, and it is taken as a root even if
        // some link leads to it.
        if (pages[i].name == "TOP")
            top = static_cast<int>(i);
        else if (!hasParent[i])
            roots.push_back(static_cast<int>(i));
    }
    const auto byName = [&](int a, int b) {
        return pages[static_cast<std::size_t>(a)].name < pages[static_cast<std::size_t>(b)].name;
    };
    if (!std::is_sorted(roots.begin(), roots.end(), byName))
        std::sort(roots.begin(), roots.end(), byName);
    // Put in after the sort, which would otherwise move it among the names.
    if (top >= 0)
        roots.insert(roots.begin(), top);

    std::string out;
    out.reserve(n * 16);
    struct Frame
    {
        int page;
        int level;
        bool last;
    };
    std::vector<Frame> stack;
    // Guards against a damaged store whose links form a loop.
    std::vector<char> written(n, 0);
    for (const int root : roots) {
        stack.push_back(Frame{root, 0, false});
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            const auto idx = static_cast<std::size_t>(f.page);
            // A page reached by several links is written once, at the first place the walk comes
            // to.
            if (written[idx])
                continue;
            written[idx] = 1;
            const auto& page = pages[idx];
            appendPair(out, page.name, f.last, f.level, kindOf(page.flags));
            // A page at level 50 is still written, but nothing below it. Links held by a page that
            // is not a menu are not followed.
            if (f.level >= MaxTreeLevel || kindOf(page.flags) != PageKind::Menu)
                continue;
            const int first = start[idx];
            const int end = start[idx + 1];
            // Pushed from last to first, so the lowest position is popped first and its whole
            // subtree is written before the next sibling. The child at end - 1 carries the star;
            // roots never do.
            for (int k = end - 1; k >= first; --k)
                stack.push_back(Frame{children[static_cast<std::size_t>(k)].page, f.level + 1, k == end - 1});
        }
    }
    return out;
}

} // namespace agent
