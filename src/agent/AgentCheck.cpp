#include "agent/AgentCheck.h"

#include "agent/AgentImpl.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "agent/TreeFile.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace agent {

namespace {

constexpr std::string_view KindNames[] = {
    "missing-destination",
    "other-view-destination",
    "duplicate-selection-character",
    "unknown-application",
    "missing-icon",
    "orphan",
    "too-deep",
};

std::string plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct Page
{
    std::int64_t id;
    char view;
    std::string name;
    std::int16_t flags;
    std::string modname; // module pages only
};

struct Link
{
    int owner;
    int number;
    int dest; // -1: the page is missing
    char selchr;
    std::string iconame;
    std::string destName; // as the record holds it
};

// Page ids are row ids, mostly dense: a plain table when they are, a hash otherwise.
class IdIndex
{
public:
    explicit IdIndex(const std::vector<Page>& pages)
    {
        if (pages.empty())
            return;
        auto [lo, hi] =
            std::minmax_element(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.id < b.id; });
        m_min = lo->id;
        const auto span = static_cast<std::uint64_t>(hi->id - lo->id) + 1;
        if (span <= 4 * static_cast<std::uint64_t>(pages.size()) + 1024) {
            m_dense.assign(span, -1);
            for (std::size_t i = 0; i < pages.size(); ++i)
                m_dense[static_cast<std::size_t>(pages[i].id - m_min)] = static_cast<int>(i);
        } else {
            for (std::size_t i = 0; i < pages.size(); ++i)
                m_sparse.emplace(pages[i].id, static_cast<int>(i));
        }
    }
    int operator()(std::int64_t id) const
    {
        if (!m_dense.empty()) {
            if (id < m_min || static_cast<std::uint64_t>(id - m_min) >= m_dense.size())
                return -1;
            return m_dense[static_cast<std::size_t>(id - m_min)];
        }
        const auto it = m_sparse.find(id);
        return it == m_sparse.end() ? -1 : it->second;
    }

private:
    std::int64_t m_min = 0;
    std::vector<int> m_dense;
    std::unordered_map<std::int64_t, int> m_sparse;
};

char upper(char c)
{
    return upperLatin1(std::string_view(&c, 1))[0];
}

class Checker
{
public:
    explicit Checker(MenuStore& store) : m_store(store) {}

    CheckReport run()
    {
        read();
        checkSelections();
        checkApplications();
        checkReach();
        std::sort(m_report.findings.begin(), m_report.findings.end(), [](const Finding& a, const Finding& b) {
            return std::tie(a.view, a.page, a.selection, a.kind) < std::tie(b.view, b.page, b.selection, b.kind);
        });
        m_report.pages = m_pages.size();
        return std::move(m_report);
    }

private:
    void read()
    {
        auto& db = m_store.db();
        {
            auto s = db.prepare("SELECT id, view, name, flags, "
                                "CASE WHEN flags & 2 THEN substr(record, 114, 25) END FROM pages");
            while (s->step()) {
                const std::string view = s->text(1);
                m_pages.push_back(Page{s->integer(0), view.empty() ? ' ' : view[0], s->text(2),
                                       static_cast<std::int16_t>(s->integer(3)), s->blob(4)});
            }
        }
        const IdIndex index(m_pages);
        {
            auto s = db.prepare("SELECT page_id, number, dest_id, substr(record, 3, 26) FROM selections "
                                "ORDER BY page_id, number");
            while (s->step()) {
                const int owner = index(s->integer(0));
                if (owner < 0)
                    continue; // a selection of no page: nothing to name it by
                const std::string bytes = s->blob(3);
                Link link{owner, static_cast<int>(s->integer(1)), index(s->integer(2)), ' ', {}, {}};
                if (bytes.size() == 26) {
                    link.selchr = bytes[0];
                    link.iconame = FieldTextOf(std::span<const char>(bytes.data() + 1, 9));
                    link.destName = FieldTextOf(std::span<const char>(bytes.data() + 10, 16));
                }
                m_links.push_back(std::move(link));
            }
        }
        for (const char* kind : {"module", "agent"}) {
            for (const std::string& name : m_store.applications(kind))
                (*kind == 'm' ? m_modules : m_agents).insert(name);
        }
        auto s = db.prepare("SELECT name FROM icons");
        while (s->step())
            m_icons.insert(s->text(0));
    }

    void add(const Page& page, FindingKind kind, int number, std::string detail)
    {
        m_report.findings.push_back(
            Finding{page.view, page.name, kind, number < 0 ? 0 : number + 1, printable(detail), std::nullopt});
    }

    void checkSelections()
    {
        const std::size_t n = m_pages.size();
        m_parent.assign(n, -1);
        m_childStart.assign(n + 1, 0);
        // Links come by owner and position: each owner's run is checked together.
        for (std::size_t i = 0; i < m_links.size();) {
            std::size_t end = i;
            while (end < m_links.size() && m_links[end].owner == m_links[i].owner)
                ++end;
            const Page& owner = m_pages[static_cast<std::size_t>(m_links[i].owner)];
            std::unordered_map<char, int> firstWith;
            for (std::size_t k = i; k < end; ++k) {
                Link& link = m_links[k];
                const std::string sel = "selection " + std::to_string(link.number + 1);
                if (link.dest < 0) {
                    add(owner, FindingKind::MissingDestination, link.number,
                        sel + " leads to " + (link.destName.empty() ? std::string("a page") : link.destName) +
                            ", which does not exist");
                } else if (m_pages[static_cast<std::size_t>(link.dest)].view != owner.view) {
                    add(owner, FindingKind::OtherViewDestination, link.number,
                        sel + " leads to " + m_pages[static_cast<std::size_t>(link.dest)].name +
                            ", a page of the other view");
                    link.dest = -1;
                } else if (m_parent[static_cast<std::size_t>(link.dest)] < 0) {
                    m_parent[static_cast<std::size_t>(link.dest)] = link.owner;
                    ++m_childStart[static_cast<std::size_t>(link.owner) + 1];
                } else {
                    link.dest = -1; // the schema allows one parent; a damaged file may not
                }
                // A terminal user may type either case, and a blank cannot be typed at all.
                if (owner.view == 'A' && link.selchr != ' ' && link.selchr != '\0') {
                    const auto [it, fresh] = firstWith.emplace(upper(link.selchr), link.number);
                    if (!fresh)
                        add(owner, FindingKind::DuplicateSelectionChar, link.number,
                            "selections " + std::to_string(it->second + 1) + " and " + std::to_string(link.number + 1) +
                                " both have the selection character " + std::string(1, link.selchr));
                }
                if (owner.view == 'C' && !link.iconame.empty() && !m_icons.count(link.iconame + ".ICO"))
                    add(owner, FindingKind::MissingIcon, link.number,
                        sel + " shows the icon " + link.iconame + ", which no icon file carries");
            }
            i = end;
        }
        for (std::size_t i = 0; i < n; ++i)
            m_childStart[i + 1] += m_childStart[i];
        m_children.assign(static_cast<std::size_t>(m_childStart[n]), -1);
        std::vector<int> fill(m_childStart.begin(), m_childStart.end() - 1);
        for (const Link& link : m_links) {
            if (link.dest >= 0 && m_parent[static_cast<std::size_t>(link.dest)] == link.owner)
                m_children[static_cast<std::size_t>(fill[static_cast<std::size_t>(link.owner)]++)] = link.dest;
        }
    }

    void checkApplications()
    {
        for (const Page& page : m_pages) {
            if (kindOf(page.flags) != PageKind::Module)
                continue;
            // The editor picks an agent for a client/server mode module, a module otherwise.
            const bool agent = page.view == 'C' && (page.flags & FLAG_CSMODULE);
            const std::string name = FieldTextOf(std::span<const char>(page.modname.data(), page.modname.size()));
            const char* what = agent ? "agent" : "module";
            if (name.empty())
                add(page, FindingKind::UnknownApplication, -1, std::string("names no ") + what);
            else if (!(agent ? m_agents : m_modules).count(name))
                add(page, FindingKind::UnknownApplication, -1,
                    std::string("runs the ") + what + " \"" + name + "\", which the host does not list");
        }
    }

    // Walks the tree below root as the tree file does (only menus lead on),
    // marking what it reaches; returns how many pages lie below root.
    std::size_t walk(int root)
    {
        struct Frame
        {
            int page;
            int level;
            int cut; // the menu at the last level above this page, or -1
        };
        std::size_t below = 0;
        std::vector<Frame> stack{{root, 0, -1}};
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            const auto idx = static_cast<std::size_t>(f.page);
            if (m_reached[idx])
                continue;
            m_reached[idx] = 1;
            if (f.page != root)
                ++below;
            if (f.cut >= 0)
                ++m_hidden[static_cast<std::size_t>(f.cut)];
            if (kindOf(m_pages[idx].flags) != PageKind::Menu)
                continue;
            const int cut = f.cut >= 0 ? f.cut : (f.level == MaxTreeLevel ? f.page : -1);
            for (int k = m_childStart[idx]; k < m_childStart[idx + 1]; ++k)
                stack.push_back(Frame{m_children[static_cast<std::size_t>(k)], f.level + 1, cut});
        }
        return below;
    }

    void checkReach()
    {
        const std::size_t n = m_pages.size();
        m_reached.assign(n, 0);
        m_hidden.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (m_pages[i].name == "TOP")
                walk(static_cast<int>(i));
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (m_pages[i].name == "TOP" || m_parent[i] >= 0 || m_reached[i])
                continue;
            const std::size_t below = walk(static_cast<int>(i));
            add(m_pages[i], FindingKind::Orphan, -1,
                "no selection leads to it" +
                    (below ? "; " + plural(below, "page", "pages") + " below it cannot be reached either"
                           : std::string()));
        }
        // What is left hangs on a loop of selections: one finding per loop, on
        // the loop's first page by name.
        std::vector<int> left;
        for (std::size_t i = 0; i < n; ++i) {
            if (!m_reached[i])
                left.push_back(static_cast<int>(i));
        }
        std::sort(left.begin(), left.end(), [this](int a, int b) {
            const Page& x = m_pages[static_cast<std::size_t>(a)];
            const Page& y = m_pages[static_cast<std::size_t>(b)];
            return std::tie(x.view, x.name) < std::tie(y.view, y.name);
        });
        for (const int start : left) {
            if (m_reached[static_cast<std::size_t>(start)])
                continue;
            // Up from start, until a page comes round again (a loop) or the
            // chain reaches a page that was reached but leads nowhere (not a menu).
            std::unordered_set<int> seen;
            int at = start;
            int last = start;
            while (at >= 0 && !m_reached[static_cast<std::size_t>(at)] && seen.insert(at).second) {
                last = at;
                at = m_parent[static_cast<std::size_t>(at)];
            }
            if (at < 0 || m_reached[static_cast<std::size_t>(at)]) {
                const std::size_t below = walk(last);
                const int parent = m_parent[static_cast<std::size_t>(last)];
                const std::string name =
                    parent < 0 ? std::string("no page") : m_pages[static_cast<std::size_t>(parent)].name;
                add(m_pages[static_cast<std::size_t>(last)], FindingKind::Orphan, -1,
                    "only a selection of " + name + " leads to it, and " + name + " is not a menu page" +
                        (below ? "; " + plural(below, "page", "pages") + " below it cannot be reached either"
                               : std::string()));
                continue;
            }
            std::vector<int> loop{at};
            for (int p = m_parent[static_cast<std::size_t>(at)]; p != at; p = m_parent[static_cast<std::size_t>(p)])
                loop.push_back(p);
            const int first = *std::min_element(loop.begin(), loop.end(), [this](int a, int b) {
                return m_pages[static_cast<std::size_t>(a)].name < m_pages[static_cast<std::size_t>(b)].name;
            });
            const std::size_t below = walk(first);
            add(m_pages[static_cast<std::size_t>(first)], FindingKind::Orphan, -1,
                "lies on a loop of " + plural(loop.size(), "page", "pages") +
                    " that no selection from TOP leads into; " + plural(below + 1, "page", "pages") +
                    " in and below it cannot be reached");
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (m_hidden[i])
                add(m_pages[i], FindingKind::TooDeep, -1,
                    "lies at level " + std::to_string(MaxTreeLevel) + ", the tree file's last; " +
                        plural(m_hidden[i], "page", "pages") + " below it do not show in the tree");
        }
    }

    MenuStore& m_store;
    CheckReport m_report;
    std::vector<Page> m_pages;
    std::vector<Link> m_links;
    std::set<std::string> m_modules, m_agents;
    std::unordered_set<std::string> m_icons;
    std::vector<int> m_parent;
    std::vector<int> m_childStart;
    std::vector<int> m_children;
    std::vector<char> m_reached;
    std::vector<std::size_t> m_hidden;
};

std::vector<std::string_view> splitTabs(std::string_view entry)
{
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (;;) {
        const auto tab = entry.find('\t', from);
        out.push_back(entry.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos)
            return out;
        from = tab + 1;
    }
}

template <typename T> std::optional<T> number(std::string_view text)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::string durationText(std::int64_t seconds)
{
    const auto count = [](std::int64_t n, const char* unit) {
        return std::to_string(n) + ' ' + unit + (n == 1 ? "" : "s");
    };
    if (seconds < 60)
        return "less than a minute";
    if (seconds < 3600)
        return count(seconds / 60, "minute");
    if (seconds < 86400)
        return count(seconds / 3600, "hour");
    return count(seconds / 86400, "day");
}

} // namespace

CheckReport checkTree(MenuStore& store)
{
    sql::Transaction t(store.db(), sql::Transaction::Read);
    CheckReport report = Checker(store).run();
    t.commit();
    return report;
}

std::string_view findingKindName(FindingKind kind)
{
    return KindNames[static_cast<std::size_t>(kind)];
}

std::optional<FindingKind> findingKindFromName(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(KindNames); ++i) {
        if (KindNames[i] == name)
            return static_cast<FindingKind>(i);
    }
    return std::nullopt;
}

std::vector<std::string> checkEntries(const CheckReport& report)
{
    std::vector<std::string> out;
    out.reserve(report.findings.size() + 1);
    out.push_back("summary\t" + std::to_string(report.pages) + "\t" + std::to_string(report.findings.size()));
    for (const Finding& f : report.findings) {
        std::string e(1, f.view);
        e += '\t';
        e += f.page;
        e += '\t';
        e += findingKindName(f.kind);
        e += '\t';
        if (f.selection > 0)
            e += std::to_string(f.selection);
        e += '\t';
        e += f.detail;
        e += '\t';
        if (f.orphanSince)
            e += std::to_string(*f.orphanSince);
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<CheckReport> parseCheckEntries(const std::vector<std::string>& entries)
{
    if (entries.empty())
        return std::nullopt;
    const auto head = splitTabs(entries[0]);
    if (head.size() != 3 || head[0] != "summary")
        return std::nullopt;
    const auto pages = number<std::size_t>(head[1]);
    const auto count = number<std::size_t>(head[2]);
    if (!pages || !count || *count != entries.size() - 1)
        return std::nullopt;
    CheckReport report;
    report.pages = *pages;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const auto f = splitTabs(entries[i]);
        if (f.size() != 6 || f[0].size() != 1)
            return std::nullopt;
        const auto kind = findingKindFromName(f[2]);
        const auto selection = f[3].empty() ? std::optional<int>(0) : number<int>(f[3]);
        const auto since = f[5].empty() ? std::optional<std::int64_t>() : number<std::int64_t>(f[5]);
        if (!kind || !selection || (!f[5].empty() && !since))
            return std::nullopt;
        report.findings.push_back(Finding{f[0][0], std::string(f[1]), *kind, *selection, std::string(f[4]), since});
    }
    return report;
}

std::vector<std::string> Agent::Impl::checkTree()
{
    CheckReport report = agent::checkTree(store);
    // The history tells since when an orphan has been one, while it still holds that change.
    std::optional<std::unordered_map<std::int64_t, std::int64_t>> times;
    for (Finding& f : report.findings) {
        if (f.kind != FindingKind::Orphan)
            continue;
        if (!times)
            times = history.orphanTimes();
        if (const auto page = store.findPage(f.view, f.page)) {
            if (const auto it = times->find(page->id); it != times->end()) {
                f.orphanSince = it->second;
                f.detail += "; an orphan for " + durationText(std::time(nullptr) - it->second);
            }
        }
    }
    return checkEntries(report);
}

} // namespace agent
