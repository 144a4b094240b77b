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
#include <memory>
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

// Page ids are row ids, mostly dense: a plain table when they are, a hash otherwise.
class IdIndex
{
public:
    explicit IdIndex(const std::vector<std::int64_t>& ids)
    {
        if (ids.empty())
            return;
        auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
        m_min = *lo;
        const auto span = static_cast<std::uint64_t>(*hi - *lo) + 1;
        if (span <= 4 * static_cast<std::uint64_t>(ids.size()) + 1024) {
            m_dense.assign(span, -1);
            for (std::size_t i = 0; i < ids.size(); ++i)
                m_dense[static_cast<std::size_t>(ids[i] - m_min)] = static_cast<int>(i);
        } else {
            for (std::size_t i = 0; i < ids.size(); ++i)
                m_sparse.emplace(ids[i], static_cast<int>(i));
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

// Holds a few compact arrays a page, never the findings: each is handed on as
// soon as it is made, in the report's order (view, page, selection, kind). The
// pages are read in that order, so a page's index is its place in the report.
class Checker
{
public:
    Checker(MenuStore& store, const CheckSink& take, const CheckProgress& progress)
        : m_store(store), m_take(take), m_progress(progress)
    {
    }

    std::size_t run()
    {
        readLists();
        readPages();
        readLinks();
        checkReach();
        emit();
        return m_ids.size();
    }

private:
    std::string_view name(std::size_t i) const
    {
        return std::string_view(m_names.data() + m_nameAt[i], m_nameAt[i + 1] - m_nameAt[i]);
    }
    std::string nameOf(int i) const { return std::string(name(static_cast<std::size_t>(i))); }

    void readLists()
    {
        for (const char* kind : {"module", "agent"}) {
            for (const std::string& n : m_store.applications(kind))
                (*kind == 'm' ? m_modules : m_agents).insert(n);
        }
        auto s = m_store.db().prepare("SELECT name FROM icons");
        while (s->step())
            m_icons.insert(s->text(0));
    }

    void readPages()
    {
        auto& db = m_store.db();
        std::int64_t total = 0;
        {
            auto c = db.prepare("SELECT count(*) FROM pages");
            total = c->step() ? c->integer(0) : 0;
        }
        // Before any finding: a caller may want the number first.
        if (m_progress)
            m_progress(0, total);
        auto s = db.prepare("SELECT id, view, name, flags FROM pages ORDER BY view, name");
        m_nameAt.push_back(0);
        while (s->step()) {
            const std::string_view view = s->textView(1);
            const std::string_view n = s->textView(2);
            m_ids.push_back(s->integer(0));
            m_views.push_back(view.empty() ? ' ' : view[0]);
            m_flags.push_back(static_cast<std::int16_t>(s->integer(3)));
            m_names.insert(m_names.end(), n.begin(), n.end());
            m_nameAt.push_back(static_cast<std::uint32_t>(m_names.size()));
        }
        m_tops.reserve(2);
        for (std::size_t i = 0; i < m_ids.size(); ++i) {
            if (name(i) == "TOP")
                m_tops.push_back(static_cast<int>(i));
        }
        m_total = total;
    }

    // Who leads to whom: the first selection, by page id and position, to reach
    // a page of its own view is its parent, as the tree file takes it.
    void readLinks()
    {
        IdIndex index(m_ids);
        const std::size_t n = m_ids.size();
        m_parent.assign(n, -1);
        m_childStart.assign(n + 1, 0);
        std::vector<std::pair<int, int>> links;
        {
            auto s = m_store.db().prepare("SELECT page_id, dest_id FROM selections ORDER BY page_id, number");
            while (s->step()) {
                const int owner = index(s->integer(0));
                const int dest = index(s->integer(1));
                if (owner < 0 || dest < 0 ||
                    m_views[static_cast<std::size_t>(dest)] != m_views[static_cast<std::size_t>(owner)] ||
                    m_parent[static_cast<std::size_t>(dest)] >= 0)
                    continue;
                m_parent[static_cast<std::size_t>(dest)] = owner;
                ++m_childStart[static_cast<std::size_t>(owner) + 1];
                links.emplace_back(owner, dest);
            }
        }
        for (std::size_t i = 0; i < n; ++i)
            m_childStart[i + 1] += m_childStart[i];
        m_children.assign(static_cast<std::size_t>(m_childStart[n]), -1);
        std::vector<int> fill(m_childStart.begin(), m_childStart.end() - 1);
        for (const auto& [owner, dest] : links)
            m_children[static_cast<std::size_t>(fill[static_cast<std::size_t>(owner)]++)] = dest;
        m_index = std::make_unique<IdIndex>(std::move(index));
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
            if (kindOf(m_flags[idx]) != PageKind::Menu)
                continue;
            const int cut = f.cut >= 0 ? f.cut : (f.level == MaxTreeLevel ? f.page : -1);
            for (int k = m_childStart[idx]; k < m_childStart[idx + 1]; ++k)
                stack.push_back(Frame{m_children[static_cast<std::size_t>(k)], f.level + 1, cut});
        }
        return below;
    }

    void pageFinding(int page, FindingKind kind, std::string detail)
    {
        m_pageFindings.push_back(PageFinding{page, kind, std::move(detail)});
    }

    // The page findings of the tree's shape; they are few beside the pages, and
    // wait, sorted, for their pages' turn.
    void checkReach()
    {
        const std::size_t n = m_ids.size();
        m_reached.assign(n, 0);
        m_hidden.assign(n, 0);
        for (const int top : m_tops)
            walk(top);
        for (std::size_t i = 0; i < n; ++i) {
            if (name(i) == "TOP" || m_parent[i] >= 0 || m_reached[i])
                continue;
            const std::size_t below = walk(static_cast<int>(i));
            pageFinding(static_cast<int>(i), FindingKind::Orphan,
                        "no selection leads to it" +
                            (below ? "; " + plural(below, "page", "pages") + " below it cannot be reached either"
                                   : std::string()));
        }
        // What is left hangs on a loop of selections: one finding per loop, on
        // the loop's first page by name, which is its first by index.
        for (std::size_t start = 0; start < n; ++start) {
            if (m_reached[start])
                continue;
            // Up from start, until a page comes round again (a loop) or the
            // chain reaches a page that was reached but leads nowhere (not a menu).
            std::unordered_set<int> seen;
            int at = static_cast<int>(start);
            int last = at;
            while (at >= 0 && !m_reached[static_cast<std::size_t>(at)] && seen.insert(at).second) {
                last = at;
                at = m_parent[static_cast<std::size_t>(at)];
            }
            if (at < 0 || m_reached[static_cast<std::size_t>(at)]) {
                const std::size_t below = walk(last);
                const int parent = m_parent[static_cast<std::size_t>(last)];
                const std::string pname = parent < 0 ? std::string("no page") : nameOf(parent);
                pageFinding(last, FindingKind::Orphan,
                            "only a selection of " + pname + " leads to it, and " + pname + " is not a menu page" +
                                (below ? "; " + plural(below, "page", "pages") + " below it cannot be reached either"
                                       : std::string()));
                continue;
            }
            std::vector<int> loop{at};
            for (int p = m_parent[static_cast<std::size_t>(at)]; p != at; p = m_parent[static_cast<std::size_t>(p)])
                loop.push_back(p);
            const int first = *std::min_element(loop.begin(), loop.end());
            const std::size_t below = walk(first);
            pageFinding(first, FindingKind::Orphan,
                        "lies on a loop of " + plural(loop.size(), "page", "pages") +
                            " that no selection from TOP leads into; " + plural(below + 1, "page", "pages") +
                            " in and below it cannot be reached");
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (m_hidden[i])
                pageFinding(static_cast<int>(i), FindingKind::TooDeep,
                            "lies at level " + std::to_string(MaxTreeLevel) + ", the tree file's last; " +
                                plural(m_hidden[i], "page", "pages") + " below it do not show in the tree");
        }
        std::stable_sort(m_pageFindings.begin(), m_pageFindings.end(), [](const PageFinding& a, const PageFinding& b) {
            return std::tie(a.page, a.kind) < std::tie(b.page, b.kind);
        });
    }

    void give(int page, FindingKind kind, int number, const std::string& detail)
    {
        const auto i = static_cast<std::size_t>(page);
        m_take(Finding{m_views[i], nameOf(page), kind, number < 0 ? 0 : number + 1, printable(detail), std::nullopt});
    }

    void applicationFinding(int page, std::string_view modname)
    {
        const auto i = static_cast<std::size_t>(page);
        if (kindOf(m_flags[i]) != PageKind::Module)
            return;
        // The editor picks an agent for a client/server mode module, a module otherwise.
        const bool agent = m_views[i] == 'C' && (m_flags[i] & FLAG_CSMODULE);
        const std::string n = FieldTextOf(std::span<const char>(modname.data(), modname.size()));
        const char* what = agent ? "agent" : "module";
        if (n.empty())
            give(page, FindingKind::UnknownApplication, -1, std::string("names no ") + what);
        else if (!(agent ? m_agents : m_modules).count(n))
            give(page, FindingKind::UnknownApplication, -1,
                 std::string("runs the ") + what + " \"" + n + "\", which the host does not list");
    }

    // A page's selections, by position, against the tree's rules.
    void selectionFindings(int page, const std::vector<std::tuple<int, std::int64_t, std::string>>& sels)
    {
        const auto i = static_cast<std::size_t>(page);
        const char view = m_views[i];
        std::unordered_map<char, int> firstWith;
        for (const auto& [number, destId, bytes] : sels) {
            char selchr = ' ';
            std::string iconame, destName;
            if (bytes.size() == 26) {
                selchr = bytes[0];
                iconame = FieldTextOf(std::span<const char>(bytes.data() + 1, 9));
                destName = FieldTextOf(std::span<const char>(bytes.data() + 10, 16));
            }
            const int dest = (*m_index)(destId);
            const std::string sel = "selection " + std::to_string(number + 1);
            if (dest < 0)
                give(page, FindingKind::MissingDestination, number,
                     sel + " leads to " + (destName.empty() ? std::string("a page") : destName) +
                         ", which does not exist");
            else if (m_views[static_cast<std::size_t>(dest)] != view)
                give(page, FindingKind::OtherViewDestination, number,
                     sel + " leads to " + nameOf(dest) + ", a page of the other view");
            // A terminal user may type either case, and a blank cannot be typed at all.
            if (view == 'A' && selchr != ' ' && selchr != '\0') {
                const auto [it, fresh] = firstWith.emplace(upper(selchr), number);
                if (!fresh)
                    give(page, FindingKind::DuplicateSelectionChar, number,
                         "selections " + std::to_string(it->second + 1) + " and " + std::to_string(number + 1) +
                             " both have the selection character " + std::string(1, selchr));
            }
            if (view == 'C' && !iconame.empty() && !m_icons.count(iconame + ".ICO"))
                give(page, FindingKind::MissingIcon, number,
                     sel + " shows the icon " + iconame + ", which no icon file carries");
        }
    }

    // The pages again, in the same order, each with its selections beside it.
    void emit()
    {
        auto& db = m_store.db();
        auto pages = db.prepare("SELECT id, CASE WHEN flags & 2 THEN substr(record, 114, 25) END FROM pages "
                                "ORDER BY view, name");
        auto sels = db.prepare("SELECT o.id, s.number, s.dest_id, substr(s.record, 3, 26) FROM pages o "
                               "CROSS JOIN selections s ON s.page_id = o.id ORDER BY o.view, o.name, s.number");
        bool more = sels->step();
        std::size_t nextPageFinding = 0;
        std::vector<std::tuple<int, std::int64_t, std::string>> own;
        for (std::size_t i = 0; i < m_ids.size() && pages->step(); ++i) {
            const int page = static_cast<int>(i);
            applicationFinding(page, pages->blobView(1));
            for (; nextPageFinding < m_pageFindings.size() && m_pageFindings[nextPageFinding].page == page;
                 ++nextPageFinding) {
                const PageFinding& f = m_pageFindings[nextPageFinding];
                give(page, f.kind, -1, f.detail);
            }
            own.clear();
            while (more && sels->integer(0) == m_ids[i]) {
                own.emplace_back(static_cast<int>(sels->integer(1)), sels->integer(2), sels->blob(3));
                more = sels->step();
            }
            selectionFindings(page, own);
            if (m_progress && (i + 1) % 65536 == 0)
                m_progress(static_cast<std::int64_t>(i + 1), m_total);
        }
        if (m_progress)
            m_progress(m_total, m_total);
    }

    struct PageFinding
    {
        int page;
        FindingKind kind;
        std::string detail;
    };

    MenuStore& m_store;
    const CheckSink& m_take;
    const CheckProgress& m_progress;
    std::int64_t m_total = 0;
    std::vector<std::int64_t> m_ids; // by view and name
    std::vector<char> m_views;
    std::vector<std::int16_t> m_flags;
    std::vector<char> m_names;
    std::vector<std::uint32_t> m_nameAt;
    std::vector<int> m_tops;
    std::unique_ptr<IdIndex> m_index;
    std::set<std::string> m_modules, m_agents;
    std::unordered_set<std::string> m_icons;
    std::vector<int> m_parent;
    std::vector<int> m_childStart;
    std::vector<int> m_children;
    std::vector<char> m_reached;
    std::vector<std::uint32_t> m_hidden;
    std::vector<PageFinding> m_pageFindings;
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

std::size_t checkTree(MenuStore& store, const CheckSink& take, const CheckProgress& progress)
{
    std::size_t pages = 0;
    store.unmapped([&] {
        sql::Transaction t(store.db(), sql::Transaction::Read);
        pages = Checker(store, take, progress).run();
        t.commit();
    });
    return pages;
}

CheckReport checkTree(MenuStore& store)
{
    CheckReport report;
    report.pages = checkTree(store, [&report](const Finding& f) { report.findings.push_back(f); }, {});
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

std::size_t Agent::Impl::checkTree(const CheckSink& take, const CheckProgress& progress)
{
    // The history tells since when an orphan has been one, while it still holds that change.
    std::optional<std::unordered_map<std::int64_t, std::int64_t>> times;
    return agent::checkTree(
        store,
        [&](const Finding& found) {
            if (found.kind != FindingKind::Orphan)
                return take(found);
            Finding f = found;
            if (!times)
                times = history.orphanTimes();
            if (const auto page = store.findPage(f.view, f.page)) {
                if (const auto it = times->find(page->id); it != times->end()) {
                    f.orphanSince = it->second;
                    f.detail += "; an orphan for " + durationText(std::time(nullptr) - it->second);
                }
            }
            take(f);
        },
        progress);
}

std::vector<std::string> Agent::Impl::checkTree()
{
    CheckReport report;
    report.pages = checkTree([&report](const Finding& f) { report.findings.push_back(f); }, {});
    return checkEntries(report);
}

std::size_t Agent::check(const std::function<void(const Finding&)>& take,
                         const std::function<void(std::int64_t done, std::int64_t total)>& progress)
{
    std::lock_guard guard(d->mutex);
    return d->checkTree(take, progress);
}

} // namespace agent
