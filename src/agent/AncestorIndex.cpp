/*
 * Finds the root of a page's tree without climbing each link, using a link-cut forest kept in
 * three arrays indexed by id minus the lowest id. build stores only parent links; the splay trees
 * take shape as access is called. follow carries committed selection rows into the forest with cut
 * and link. When a row does not fit, the index is forgotten and the next rootOf builds it anew, as
 * it does when the store's count of other commits has changed.
 */
#include "agent/AncestorIndex.h"

#include "agent/HistoryRows.h"
#include "agent/MenuStore.h"

namespace agent {

namespace {
// Ids beyond this many places past the lowest make the index give up rather than
// hold room for them: the file's ids are row ids, dense but for deletions.
constexpr std::int64_t SlackIds = 1 << 20;
} // namespace

std::uint32_t AncestorIndex::node(std::int64_t id)
{
    if (id < m_minId)
        return None;
    const auto place = static_cast<std::uint64_t>(id - m_minId);
    if (place >= m_up.size()) {
        // With 1000 places in use, a new one up to 4000 + 1048576 = 1052576 is accepted and the
        // arrays grow to hold it.
        if (place > 4 * m_up.size() + SlackIds)
            return None;
        m_left.resize(place + 1, None);
        m_right.resize(place + 1, None);
        m_up.resize(place + 1, None);
    }
    return static_cast<std::uint32_t>(place);
}

bool AncestorIndex::isRoot(std::uint32_t x) const
{
    // The parent of a splay root, if it has one, is the link to the path above, and that node does
    // not name it as a child.
    const std::uint32_t p = m_up[x];
    return p == None || (m_left[p] != x && m_right[p] != x);
}

void AncestorIndex::rotate(std::uint32_t x)
{
    const std::uint32_t y = m_up[x];
    const std::uint32_t z = m_up[y];
    // Asked before any link changes. If y heads its splay tree, z is only the path's parent and
    // has no child to redirect.
    if (!isRoot(y)) {
        if (m_left[z] == y)
            m_left[z] = x;
        else
            m_right[z] = x;
    }
    m_up[x] = z;
    if (m_left[y] == x) {
        m_left[y] = m_right[x];
        if (m_right[x] != None)
            m_up[m_right[x]] = y;
        m_right[x] = y;
    } else {
        m_right[y] = m_left[x];
        if (m_left[x] != None)
            m_up[m_left[x]] = y;
        m_left[x] = y;
    }
    m_up[y] = x;
}

void AncestorIndex::splay(std::uint32_t x)
{
    while (!isRoot(x)) {
        const std::uint32_t y = m_up[x];
        if (!isRoot(y)) {
            const std::uint32_t z = m_up[y];
            // When both nodes hang on the same side, the parent is turned first; otherwise x is
            // turned twice.
            rotate((m_left[y] == x) == (m_left[z] == y) ? y : x);
        }
        rotate(x);
    }
}

// Makes the path from x's root down to x one splay tree, with x at its top.
void AncestorIndex::access(std::uint32_t x)
{
    std::uint32_t last = None;
    for (std::uint32_t y = x; y != None; y = m_up[y]) {
        splay(y);
        // Cuts off what lay deeper on y's old path, which keeps its own link up to y, and joins
        // the part just climbed from.
        m_right[y] = last;
        last = y;
    }
    splay(x);
}

void AncestorIndex::link(std::uint32_t child, std::uint32_t parent)
{
    access(child);
    // A page with a parent has no left side on its path: it heads it.
    if (m_left[child] != None)
        return forget();
    m_up[child] = parent;
}

void AncestorIndex::cut(std::uint32_t child)
{
    access(child);
    // After access, the left side holds exactly the pages above child; a page without a parent has
    // none, and nothing is done.
    if (const std::uint32_t above = m_left[child]; above != None) {
        m_up[above] = None;
        m_left[child] = None;
    }
}

bool AncestorIndex::build(MenuStore& store)
{
    m_left.clear();
    m_right.clear();
    m_up.clear();
    // Set even if the ids turn out too sparse, so that rootOf does not repeat a build bound to
    // fail on each call.
    m_built = true;
    m_usable = false;
    m_otherCommits = store.otherCommits();
    std::int64_t lo = 0;
    {
        auto s = store.db().prepare("SELECT min(id) FROM pages");
        lo = s->step() ? s->integer(0) : 0;
    }
    m_minId = lo;
    bool fits = true;
    store.eachLink([&](std::int64_t pageId, std::int64_t destId) {
        const std::uint32_t p = fits ? node(pageId) : None;
        const std::uint32_t c = fits ? node(destId) : None;
        if (p == None || c == None) {
            fits = false;
            return;
        }
        m_up[c] = p; // each page's parent; the splay trees come with use
    });
    m_usable = fits;
    return fits;
}

std::optional<std::int64_t> AncestorIndex::rootOf(MenuStore& store, std::int64_t id)
{
    if ((!m_built || m_otherCommits != store.otherCommits()) && !build(store))
        return std::nullopt;
    if (!m_usable)
        return std::nullopt;
    std::uint32_t x = node(id);
    if (x == None)
        return std::nullopt;
    access(x);
    // The leftmost node of the path is its highest page, the root. It is splayed afterwards to
    // keep later searches cheap.
    while (m_left[x] != None)
        x = m_left[x];
    splay(x);
    return m_minId + x;
}

void AncestorIndex::follow(const std::vector<HistoryRow>& rows)
{
    if (!m_built || !m_usable)
        return;
    for (const HistoryRow& r : rows) {
        if (r.table != 'S')
            continue;
        // The old link is cut before the new one is made, as one row may move a page from one
        // parent to another.
        if (r.before) {
            const std::uint32_t c = node(r.before->a);
            if (c == None)
                return forget();
            cut(c);
        }
        if (r.after) {
            const std::uint32_t c = node(r.after->a);
            const std::uint32_t p = node(r.k1);
            if (c == None || p == None)
                return forget();
            link(c, p);
            // link may have given the index up, and the arrays are then empty.
            if (!m_built)
                return;
        }
    }
}

void AncestorIndex::forget()
{
    m_built = false;
    m_usable = false;
    m_left.clear();
    m_right.clear();
    m_up.clear();
}

} // namespace agent
