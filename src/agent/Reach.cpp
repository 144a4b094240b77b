/*
 * Works out which pages of a view a set of keys can reach, and which sets of keys open one given
 * page. readReachGraph loads the view's pages and links; from then on a page is its index in
 * g.pages, and -1 stands for one that is not there. computeReach walks down from TOP and from the
 * /GO pages, while computeAccess climbs from one page through its parents, and both use the graph
 * alone. reachEntries and accessEntries parse the arguments, run these steps and return
 * TAB-separated lines, throwing Refusal for input they can't answer.
 */
#include "agent/Reach.h"

#include "agent/AgentImpl.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace agent {

namespace {

bool entered(std::int16_t flags)
{
    return !(flags & FLAG_DISABLED);
}

bool leadsOn(std::int16_t flags)
{
    return kindOf(flags) == PageKind::Menu;
}

// The links of each page, as offsets into one table.
struct Children
{
    explicit Children(const ReachGraph& g) : start(g.pages.size() + 1, 0)
    {
        // A counting sort by owner. With three pages and links owned by 0, 2, 0, the counts are 0
        // 2 0 1 and their running sums 0 2 2 3, so links becomes 0 2 1: page 0 has places 0 and 1,
        // page 1 none, page 2 place 2. Every owner must be a valid page index.
        for (const auto& l : g.links)
            ++start[static_cast<std::size_t>(l.owner) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        links.resize(g.links.size());
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < g.links.size(); ++i)
            links[static_cast<std::size_t>(fill[static_cast<std::size_t>(g.links[i].owner)]++)] = static_cast<int>(i);
    }
    std::vector<int> start;
    std::vector<int> links;
};

// Marks bit on every page reached from the marked seeds by usable selections.
void spread(const ReachGraph& g, const Children& kids, const KeySet& keys, std::vector<int> stack,
            std::vector<std::uint8_t>& seen)
{
    // The caller has already marked the seeds in seen. A page is marked when it is pushed, so it
    // goes on the stack once at most and loops of selections end.
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const auto& page = g.pages[static_cast<std::size_t>(at)];
        // A page that is no menu is reached itself, but its links are not followed.
        if (!leadsOn(page.flags))
            continue;
        for (int k = kids.start[static_cast<std::size_t>(at)]; k < kids.start[static_cast<std::size_t>(at) + 1]; ++k) {
            const auto& link = g.links[static_cast<std::size_t>(kids.links[static_cast<std::size_t>(k)])];
            if (link.dest < 0 || seen[static_cast<std::size_t>(link.dest)])
                continue;
            // A link refused here leaves its page unmarked, so another link with a key that is
            // held can still reach it.
            if (!entered(g.pages[static_cast<std::size_t>(link.dest)].flags) || !keys.holds(link.keyreq))
                continue;
            seen[static_cast<std::size_t>(link.dest)] = 1;
            stack.push_back(link.dest);
        }
    }
}

class IdIndex
{
public:
    void add(std::int64_t id, int index) { m_map.emplace(id, index); }
    void reserve(std::size_t n) { m_map.reserve(n); }
    int operator()(std::int64_t id) const
    {
        // -1 covers both a page of the other view and an id that no page has.
        const auto it = m_map.find(id);
        return it == m_map.end() ? -1 : it->second;
    }

private:
    std::unordered_map<std::int64_t, int> m_map;
};

char parseView(std::string_view args)
{
    const char view = args.empty() ? 0 : viewLetter(args[0]);
    if (!view)
        throw Refusal{"Unknown view"};
    return view;
}

std::string howText(std::uint8_t how)
{
    if ((how & ReachedBySelections) && (how & ReachedByGo))
        return "selections+go";
    if (how & ReachedBySelections)
        return "selections";
    if (how & ReachedByGo)
        return "go";
    // Reached with neither bit set. Callers pass only pages that were reached, since 0 would end
    // up here too.
    return "below-go";
}

} // namespace

ReachResult computeReach(const ReachGraph& g, const KeySet& keys)
{
    const std::size_t n = g.pages.size();
    ReachResult r;
    r.how.assign(n, ReachedNot);
    const Children kids(g);

    // The two walks keep separate marks: with one shared array, pages reached from TOP would stop
    // the walk from the /GO pages, and the result would depend on which ran first.
    std::vector<std::uint8_t> fromTop(n, 0);
    if (g.top >= 0 && entered(g.pages[static_cast<std::size_t>(g.top)].flags)) {
        fromTop[static_cast<std::size_t>(g.top)] = 1;
        spread(g, kids, keys, {g.top}, fromTop);
    }
    std::vector<std::uint8_t> fromGo(n, 0);
    std::vector<int> goSeeds;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = g.pages[i];
        if ((p.flags & FLAG_ALLOWGO) && entered(p.flags) && keys.holds(p.gokey)) {
            fromGo[i] = 1;
            goSeeds.push_back(static_cast<int>(i));
            r.how[i] |= ReachedByGo;
        }
    }
    spread(g, kids, keys, goSeeds, fromGo);
    for (std::size_t i = 0; i < n; ++i) {
        if (fromTop[i])
            r.how[i] |= ReachedBySelections;
        // Set only when nothing else applies. If TOP leads to A, and B, open to /GO, leads to C,
        // then A counts as selections, B as go and C as below-go: bySelections is 2 with TOP, byGo
        // 1, reached 4.
        if (fromGo[i] && !r.how[i])
            r.how[i] = ReachedBelowGo;
        r.bySelections += fromTop[i];
        r.byGo += (r.how[i] & ReachedByGo) ? 1 : 0;
        r.reached += r.how[i] ? 1 : 0;
    }
    return r;
}

// Takes no keys: it finds the smallest sets that would do. The name is compared exactly, so it has
// to come in upper case.
std::optional<AccessReport> computeAccess(const ReachGraph& g, std::string_view name)
{
    int target = -1;
    for (std::size_t i = 0; i < g.pages.size(); ++i) {
        if (g.pages[i].name == name) {
            target = static_cast<int>(i);
            break;
        }
    }
    if (target < 0)
        return std::nullopt;
    // A page is the child of at most one menu: its parent link, if any.
    std::vector<int> parentLink(g.pages.size(), -1);
    for (std::size_t i = 0; i < g.links.size(); ++i) {
        const auto& l = g.links[i];
        if (l.dest >= 0 && parentLink[static_cast<std::size_t>(l.dest)] < 0)
            parentLink[static_cast<std::size_t>(l.dest)] = static_cast<int>(i);
    }
    AccessReport report;
    // Up from the page: a loop of selections or a parent that is no menu ends the chain.
    struct Up
    {
        int page;
        int into; // the link from the page above; -1 for the first page of the path
    };
    std::vector<Up> up{{target, -1}};
    std::vector<std::uint8_t> seen(g.pages.size(), 0);
    seen[static_cast<std::size_t>(target)] = 1;
    for (int at = target;;) {
        const int li = parentLink[static_cast<std::size_t>(at)];
        if (li < 0)
            break;
        const auto& l = g.links[static_cast<std::size_t>(li)];
        if (seen[static_cast<std::size_t>(l.owner)] || !leadsOn(g.pages[static_cast<std::size_t>(l.owner)].flags))
            break;
        // The link belongs to the lower page, which is still the last element here; the page above
        // is pushed after it. For TOP, A, B with target B, up holds B, A, TOP, and the reversal
        // below puts TOP first with into at -1.
        up.back().into = li;
        seen[static_cast<std::size_t>(l.owner)] = 1;
        up.push_back({l.owner, -1});
        at = l.owner;
    }
    std::reverse(up.begin(), up.end());
    for (const Up& u : up) {
        const auto& p = g.pages[static_cast<std::size_t>(u.page)];
        AccessStep step;
        step.page = p.name;
        step.flags = p.flags;
        step.go = (p.flags & FLAG_ALLOWGO) != 0;
        step.gokey = p.gokey;
        if (u.into >= 0) {
            const auto& l = g.links[static_cast<std::size_t>(u.into)];
            // Links count from 0 and the report from 1, which leaves 0 free to mean no selection
            // in accessEntries.
            step.selection = l.number + 1;
            step.key = std::string(trimBlanks(l.keyreq));
        }
        report.path.push_back(std::move(step));
    }
    const auto& page = g.pages[static_cast<std::size_t>(target)];
    // After the reversal the front is the highest page the climb came to; anything but TOP means
    // that selections from TOP don't lead here.
    report.orphan = up.front().page != g.top;
    report.disabled = !entered(page.flags);
    report.go = (page.flags & FLAG_ALLOWGO) && !report.disabled;
    report.gokey = page.gokey;

    // Each way in (TOP, or /GO to a page of the path) and the keys it needs below,
    // from the page up, so that a chain of thousands of pages costs one pass.
    std::vector<std::vector<std::string>> sets;
    const std::size_t n = up.size();
    std::set<std::string> below; // the keys of the steps below the page at e
    for (std::size_t e = n; e-- > 0;) {
        if (!entered(report.path[e].flags))
            break; // nobody gets past a disabled page, from here or above
        std::vector<std::vector<std::string>> ways;
        // Starting at TOP takes no key of its own, so this way begins empty and gets only the keys
        // below.
        if (e == 0 && !report.orphan)
            ways.emplace_back();
        if (report.path[e].go) {
            std::vector<std::string> way;
            if (const std::string k = normalKey(report.path[e].gokey); !k.empty())
                way.push_back(k);
            ways.push_back(std::move(way));
        }
        for (auto& way : ways) {
            way.insert(way.end(), below.begin(), below.end());
            std::sort(way.begin(), way.end());
            way.erase(std::unique(way.begin(), way.end()), way.end());
            sets.push_back(std::move(way));
        }
        // Added after the ways into this page are built: /GO to the page skips the selection
        // leading to it, but a start further up has to pass it.
        if (const std::string k = normalKey(report.path[e].key); !k.empty())
            below.insert(k);
    }
    // Shorter sets come first, so any set that makes a longer one needless is already in keySets
    // when the longer one is tested. Say TOP leads to A by K1, A to B by K3, and A allows /GO with
    // K2: {K1, K3} and {K2, K3} both stay. Without K2 the second is {K3} and covers the first. An
    // empty set covers all others, and no sets at all means no way in.
    std::sort(sets.begin(), sets.end(),
              [](const auto& a, const auto& b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
    for (const auto& s : sets) {
        const bool covered = std::any_of(report.keySets.begin(), report.keySets.end(), [&s](const auto& smaller) {
            return std::includes(s.begin(), s.end(), smaller.begin(), smaller.end());
        });
        if (!covered)
            report.keySets.push_back(s);
    }
    return report;
}

ReachGraph readReachGraph(MenuStore& store, char view)
{
    ReachGraph g;
    IdIndex index;
    // One read transaction around both queries, so that pages and links come from the same
    // committed state.
    sql::Transaction t(store.db(), sql::Transaction::Read);
    {
        // The key is cut out of the record only where the flag bit is set, and is NULL elsewhere.
        // The bit tested here has to agree with FLAG_ALLOWGO below, or keys would go unread.
        auto s = store.db().prepare("SELECT id, name, flags, CASE WHEN flags & 8 THEN substr(record, 199, 16) END "
                                    "FROM pages WHERE view = ?1 ORDER BY name");
        s->bind(1, std::string_view(&view, 1));
        while (s->step()) {
            const int i = static_cast<int>(g.pages.size());
            index.add(s->integer(0), i);
            ReachGraph::Page p;
            p.name = std::string(s->textView(1));
            p.flags = static_cast<std::int16_t>(s->integer(2));
            if (p.flags & FLAG_ALLOWGO)
                p.gokey = std::string(trimBlanks(s->blobView(3)));
            if (p.name == "TOP")
                g.top = i;
            g.pages.push_back(std::move(p));
        }
    }
    {
        auto s = store.db().prepare("SELECT page_id, number, dest_id, substr(record, 30, 16) FROM selections");
        while (s->step()) {
            const int owner = index(s->integer(0));
            if (owner < 0)
                continue; // the other view
            // A destination that is not in this view is kept as -1; spread and computeAccess both
            // skip such links, while its key still counts among the keys in use.
            g.links.push_back(ReachGraph::Link{owner, static_cast<int>(s->integer(1)), index(s->integer(2)),
                                               std::string(trimBlanks(s->blobView(3)))});
        }
    }
    t.commit();
    return g;
}

std::vector<std::string> reachEntries(MenuStore& store, std::string_view args)
{
    const char view = parseView(args);
    // parseView has thrown on empty arguments by now, so there is a first character to step over.
    const std::optional<KeySet> keys = KeySet::parseChecked(args.substr(1), KeyLetters);
    if (!keys)
        throw Refusal{"A key is at most 15 printable characters"};
    const ReachGraph g = readReachGraph(store, view);
    const ReachResult r = computeReach(g, *keys);

    // Collects the keys the whole view asks for, reached or not, each once and in sorted order.
    std::set<std::string> used;
    for (const auto& l : g.links) {
        if (!l.keyreq.empty())
            used.insert(printable(normalKey(l.keyreq)));
    }
    for (const auto& p : g.pages) {
        if (!p.gokey.empty())
            used.insert(printable(normalKey(p.gokey)));
    }
    std::vector<std::string> out;
    out.reserve(1 + used.size() + r.reached);
    // The fields are pages in the view, reached by selections, reached by /GO, reached in any way,
    // and distinct keys in use.
    out.push_back("summary\t" + std::to_string(g.pages.size()) + '\t' + std::to_string(r.bySelections) + '\t' +
                  std::to_string(r.byGo) + '\t' + std::to_string(r.reached) + '\t' + std::to_string(used.size()));
    for (const std::string& k : used)
        out.push_back("key\t" + k);
    for (std::size_t i = 0; i < g.pages.size(); ++i) {
        if (r.how[i])
            out.push_back("page\t" + g.pages[i].name + '\t' + howText(r.how[i]));
    }
    return out;
}

std::vector<std::string> accessEntries(MenuStore& store, std::string_view args)
{
    const char view = parseView(args);
    // The name is not checked against the naming rules; one that breaks them simply matches no
    // page and ends in the refusal below.
    const std::string name = upperLatin1(trimBlanks(args.substr(1)));
    const ReachGraph g = readReachGraph(store, view);
    const std::optional<AccessReport> a = computeAccess(g, name);
    if (!a)
        throw Refusal{"Sorry, there is no page by that name."};
    std::vector<std::string> out;
    // The answer first, the path after it: a capped list keeps what matters.
    out.push_back(std::string("summary\t") + (a->orphan ? '1' : '0') + '\t' + (a->disabled ? '1' : '0') + '\t' +
                  (a->go ? '1' : '0') + '\t' + printable(a->gokey) + '\t' + std::to_string(a->keySets.size()) + '\t' +
                  std::to_string(a->path.size()));
    for (const auto& set : a->keySets) {
        // A way that needs no key gives a line with "keys" alone, which differs from having no
        // such line: then nothing leads to the page.
        std::string e = "keys";
        for (const std::string& k : set)
            e += '\t' + printable(k);
        out.push_back(std::move(e));
    }
    for (const AccessStep& s : a->path) {
        // Empty values still get their TAB, so the fields keep their positions. The unsigned cast
        // prints flags with the top bit set as a positive number, -32768 as 32768.
        out.push_back("step\t" + s.page + '\t' + (s.selection ? std::to_string(s.selection) : std::string()) + '\t' +
                      printable(s.key) + '\t' + std::to_string(static_cast<std::uint16_t>(s.flags)) + '\t' +
                      (s.go ? '1' : '0') + '\t' + printable(s.gokey));
    }
    return out;
}

} // namespace agent
