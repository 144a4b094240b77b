/*
 * Turns a view's pages and links into the text of its tree file. Pages go in first, in name order,
 * then each page's links together; the first link, endPages or write builds the index from id to
 * page number, after which no page may be added. Links become runs in one child array, found
 * through a start offset and a count in the page's meta byte. write walks those runs depth first
 * from TOP and the orphans and hands the text to a sink in parts.
 */
#include "agent/TreeFile.h"

#include <algorithm>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace agent {

// Does nothing where the C library is not glibc, as malloc_trim is an extension of that library.
void releaseFreeMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

namespace {
// Calls front(), so the name must not be empty; appendPair checks that first.
bool needsQuotes(std::string_view name)
{
    return name.find(',') != std::string_view::npos || name.front() == ' ' || name.front() == '"';
}

// The star stands outside the quotes: a last child CHAT, LIVE at level 3 with kind 2 gives *"CHAT,
// LIVE",03 2. Two digits are enough for any level up to MaxTreeLevel.
void appendPair(std::string& out, std::string_view name, bool last, int level, int kind)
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
    out += static_cast<char>('0' + kind);
    out += "\r\n";
}
} // namespace

void TreeBuilder::reserve(std::size_t pages, std::size_t nameBytes)
{
    m_names.reserve(nameBytes);
    m_nameLength.reserve(pages);
    m_meta.reserve(pages);
    m_ids.reserve(pages);
    m_blockStart.reserve(pages / NameBlock + 1);
}

void TreeBuilder::addPage(std::int64_t id, std::string_view name, std::int16_t flags)
{
    if (m_indexed)
        throw std::logic_error("tree page after its links");
    if (name.size() > 255)
        throw std::length_error("a page name too long for the tree file");
    // Only every sixteenth name has its offset stored; name() adds up lengths from there.
    if (m_nameLength.size() % NameBlock == 0)
        m_blockStart.push_back(static_cast<std::uint32_t>(m_names.size()));
    m_names += name;
    m_nameLength.push_back(static_cast<std::uint8_t>(name.size()));
    m_meta.push_back(static_cast<std::uint8_t>(kindOf(flags)));
    m_ids.push_back(id);
}

// Page ids are row ids, mostly dense: a plain table when they are, a sorted list otherwise.
void TreeBuilder::indexIds()
{
    m_indexed = true;
    const std::size_t n = m_ids.size();
    if (n != 0) {
        const auto [lo, hi] = std::minmax_element(m_ids.begin(), m_ids.end());
        m_minId = *lo;
        const auto span = static_cast<std::uint64_t>(*hi - *lo) + 1;
        // The table may have four slots per page plus 1024: 1000 pages may span 5024 ids. Two
        // pages with ids 10 and 20000 span 19991, over their limit of 1032, and go to the sorted
        // list.
        if (span <= 4 * static_cast<std::uint64_t>(n) + 1024) {
            m_dense.assign(span, -1);
            for (std::size_t i = 0; i < n; ++i)
                m_dense[static_cast<std::size_t>(m_ids[i] - m_minId)] = static_cast<int>(i);
        } else {
            m_sparse.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                m_sparse.emplace_back(m_ids[i], static_cast<int>(i));
            std::sort(m_sparse.begin(), m_sparse.end());
        }
    }
    // Gone before the runs take their room.
    std::vector<std::int64_t>().swap(m_ids);
    m_runStart.assign(n, 0);
    // Most pages have one parent: the links mostly fit without the array moving.
    m_children.reserve(n);
}

void TreeBuilder::endPages()
{
    if (!m_indexed)
        indexIds();
}

int TreeBuilder::indexOf(std::int64_t id) const
{
    if (!m_sparse.empty()) {
        // Page numbers start at 0, so a pair with -1 sorts before the entry of the same id and the
        // search lands on it.
        const auto it = std::lower_bound(m_sparse.begin(), m_sparse.end(), std::pair<std::int64_t, int>(id, -1));
        return it != m_sparse.end() && it->first == id ? it->second : -1;
    }
    if (id < m_minId || static_cast<std::uint64_t>(id - m_minId) >= m_dense.size())
        return -1;
    return m_dense[static_cast<std::size_t>(id - m_minId)];
}

void TreeBuilder::addLink(std::int64_t pageId, std::int64_t destId)
{
    if (!m_indexed)
        indexIds();
    const int p = indexOf(pageId);
    const int c = indexOf(destId);
    if (p < 0 || c < 0)
        return;
    const auto pi = static_cast<std::size_t>(p);
    // A new run starts when the parent changes. A count above zero here means the page already had
    // a run, and one start with one count cannot describe two.
    if (p != m_lastParent) {
        if (m_meta[pi] >> RunShift)
            throw std::logic_error("tree links not together by page");
        m_runStart[pi] = static_cast<std::uint32_t>(m_children.size());
        m_lastParent = p;
    }
    // A page has at most SelectionsPerPage links, well within the run's five bits.
    if ((m_meta[pi] >> RunShift) == 0x1f)
        throw std::length_error("more links of a page than the tree file holds");
    m_children.push_back(c);
    // Adding 8 raises the count in the top five bits and leaves kind and mark alone: kind 1 with
    // three children is 1 + 3 * 8 = 25, and 25 >> 3 is 3.
    m_meta[pi] = static_cast<std::uint8_t>(m_meta[pi] + (1u << RunShift));
    m_meta[static_cast<std::size_t>(c)] |= Mark;
}

std::string_view TreeBuilder::name(std::size_t page) const
{
    // Page 35 lies in block 2, so the lengths of pages 32 to 34 are added to that block's start.
    std::size_t begin = m_blockStart[page / NameBlock];
    for (std::size_t i = page - page % NameBlock; i < page; ++i)
        begin += m_nameLength[i];
    return std::string_view(m_names).substr(begin, m_nameLength[page]);
}

// Meant for one call per builder: it frees the id index and reuses the parent marks as written
// marks.
bool TreeBuilder::write(const TreeSink& sink, std::size_t partSize)
{
    if (!m_indexed)
        indexIds();
    // The id index has done its work.
    std::vector<int>().swap(m_dense);
    std::vector<std::pair<std::int64_t, int>>().swap(m_sparse);
    const std::size_t n = m_meta.size();

    // Orphans in name order, which is the pages' own; TOP first of all.
    std::vector<int> roots;
    int top = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (name(i) == "TOP")
            top = static_cast<int>(i);
        else if (!(m_meta[i] & Mark))
            roots.push_back(static_cast<int>(i));
    }
    if (top >= 0)
        roots.insert(roots.begin(), top);

    std::string out;
    out.reserve(partSize + 64);
    struct Frame
    {
        int page;
        int level;
        bool last;
    };
    std::vector<Frame> stack;
    // Guards against a damaged store whose links form a loop: the mark, done
    // with telling parents, now tells what has been written.
    for (auto& m : m_meta)
        m &= static_cast<std::uint8_t>(~Mark);
    for (const int root : roots) {
        stack.push_back(Frame{root, 0, false});
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            const auto idx = static_cast<std::size_t>(f.page);
            if (m_meta[idx] & Mark)
                continue;
            m_meta[idx] |= Mark;
            const int kind = m_meta[idx] & KindBits;
            appendPair(out, name(idx), f.last, f.level, kind);
            // A part can pass partSize by the rest of one line. The sink must copy what it keeps,
            // because the buffer is cleared and filled again.
            if (out.size() >= partSize) {
                if (!sink(out))
                    return false;
                out.clear();
            }
            if (f.level >= MaxTreeLevel || kind != static_cast<int>(PageKind::Menu))
                continue;
            const std::uint32_t first = m_runStart[idx];
            const std::uint32_t end = first + (m_meta[idx] >> RunShift);
            // Pushed backwards so that the stack returns them in selection order: a run at 4 to 6
            // goes in as 6, 5, 4, and 6 carries the last flag.
            for (std::uint32_t k = end; k-- > first;)
                stack.push_back(Frame{m_children[k], f.level + 1, k + 1 == end});
        }
    }
    return out.empty() || sink(out);
}

std::string buildTreeFile(const std::vector<PageRow>& pages, std::vector<LinkRow> links)
{
    TreeBuilder builder;
    for (const auto& p : pages)
        builder.addPage(p.id, p.name, p.flags);
    // Brings each page's links together, as addLink demands; links with equal page and number keep
    // the order they came in.
    std::stable_sort(links.begin(), links.end(), [](const LinkRow& a, const LinkRow& b) {
        return a.pageId != b.pageId ? a.pageId < b.pageId : a.number < b.number;
    });
    for (const auto& l : links)
        builder.addLink(l.pageId, l.destId);
    std::string file;
    builder.write([&](std::string_view part) {
        file += part;
        return true;
    });
    return file;
}

} // namespace agent
