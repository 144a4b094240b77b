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
#include <map>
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

// One bit a page, by id. Page ids are row ids, mostly dense: a plain bit table
// over their span when they are, a set of the ids otherwise.
class IdBits
{
public:
    IdBits(std::int64_t lo, std::int64_t hi, std::size_t pages) : m_lo(lo)
    {
        const auto span = hi >= lo ? static_cast<std::uint64_t>(hi - lo) + 1 : 0;
        m_dense = span <= 64 * static_cast<std::uint64_t>(pages) + 65536;
        if (m_dense)
            m_words.assign(static_cast<std::size_t>(span / 64 + 1), 0);
    }
    bool operator()(std::int64_t id) const
    {
        if (!m_dense)
            return m_sparse.count(id) != 0;
        if (id < m_lo || static_cast<std::uint64_t>(id - m_lo) / 64 >= m_words.size())
            return false;
        const auto at = static_cast<std::uint64_t>(id - m_lo);
        return (m_words[static_cast<std::size_t>(at / 64)] >> (at % 64)) & 1u;
    }
    void set(std::int64_t id)
    {
        if (!m_dense) {
            m_sparse.insert(id);
            return;
        }
        const auto at = static_cast<std::uint64_t>(id - m_lo);
        m_words[static_cast<std::size_t>(at / 64)] |= 1ull << (at % 64);
    }

private:
    std::int64_t m_lo;
    bool m_dense = true;
    std::vector<std::uint64_t> m_words;
    std::unordered_set<std::int64_t> m_sparse;
};

char upper(char c)
{
    return upperLatin1(std::string_view(&c, 1))[0];
}

// Holds a few bits a page and never the findings of the selections: each is
// handed on as soon as it is made, in the report's order (view, page,
// selection, kind). Who leads to whom is read from the database as the walks
// need it, so only the pages the tree reaches through menus cost a query.
class Checker
{
public:
    Checker(MenuStore& store, const CheckSink& take, const CheckProgress& progress)
        : m_store(store), m_db(store.db()), m_take(take), m_progress(progress)
    {
    }

    std::size_t run()
    {
        sqlite3_stmt* children = nullptr;
        if (const int rc =
                sqlite3_prepare_v2(m_db.handle(), "SELECT dest_id FROM selections WHERE page_id = ?1 ORDER BY number",
                                   -1, &children, nullptr);
            rc != SQLITE_OK)
            throw sql::Error(sqlite3_errmsg(m_db.handle()), rc);
        m_children.reset(children);
        readLists();
        readPages();
        // Where the schema keeps one selection at most to a page, every link is
        // its page's first, and who has a parent matters only to a page the
        // walks from TOP leave out.
        const bool oneLinkEach = destinationIsUnique();
        if (!oneLinkEach)
            readLinks();
        for (const std::int64_t top : m_tops)
            walk(top);
        if (m_reachedCount < m_total && oneLinkEach)
            readLinks();
        checkReach();
        emit();
        return static_cast<std::size_t>(m_total);
    }

private:
    void readLists()
    {
        for (const char* kind : {"module", "agent"}) {
            for (const std::string& n : m_store.applications(kind))
                (*kind == 'm' ? m_modules : m_agents).insert(n);
        }
        auto s = m_db.prepare("SELECT name FROM icons");
        while (s->step())
            m_icons.insert(s->text(0));
    }

    void readPages()
    {
        std::int64_t lo = 0, hi = -1;
        {
            auto c = m_db.prepare("SELECT count(*), min(id), max(id) FROM pages");
            if (c->step()) {
                m_total = c->integer(0);
                lo = c->integer(1);
                hi = m_total ? c->integer(2) : -1;
            }
        }
        // Before any finding: a caller may want the number first.
        if (m_progress)
            m_progress(0, m_total);
        const auto pages = static_cast<std::size_t>(m_total);
        for (IdBits* bits : {&m_exists, &m_viewA, &m_viewC, &m_menu, &m_linked, &m_contested, &m_reached})
            *bits = IdBits(lo, hi, pages);
        bool otherViews = false;
        {
            auto s = m_db.prepare("SELECT id, view, flags FROM pages");
            while (s->step()) {
                const std::int64_t id = s->integer(0);
                const std::string_view view = s->textView(1);
                m_exists.set(id);
                if (view == "A")
                    m_viewA.set(id);
                else if (view == "C")
                    m_viewC.set(id);
                else
                    otherViews = true;
                if (kindOf(static_cast<std::int16_t>(s->integer(2))) == PageKind::Menu)
                    m_menu.set(id);
            }
        }
        // Every page named TOP is a root, in the report's order.
        auto tops = m_db.prepare(otherViews ? "SELECT id FROM pages WHERE name = 'TOP' ORDER BY view, name"
                                            : "SELECT id FROM pages WHERE view IN ('A', 'C') AND name = 'TOP' "
                                              "ORDER BY view, name");
        while (tops->step())
            m_tops.push_back(tops->integer(0));
    }

    static char viewOf(std::string_view view) { return view.empty() ? ' ' : view[0]; }

    bool sameView(std::int64_t a, std::int64_t b) const { return m_viewA(a) == m_viewA(b) && m_viewC(a) == m_viewC(b); }

    // Who leads to whom: the first selection, by page id and position, to reach
    // a page of its own view is its parent, as the tree file takes it. Most
    // pages have one selection that leads to them at most; the others are
    // marked, and their first is looked up when it counts.
    void readLinks()
    {
        auto s = m_db.prepare("SELECT page_id, dest_id FROM selections");
        while (s->step()) {
            const std::int64_t owner = s->integer(0);
            const std::int64_t dest = s->integer(1);
            if (!m_exists(owner) || !m_exists(dest) || !sameView(owner, dest))
                continue;
            if (m_linked(dest))
                m_contested.set(dest);
            m_linked.set(dest);
        }
    }

    bool destinationIsUnique()
    {
        auto s = m_db.prepare("SELECT count(*) FROM pragma_index_list('selections') AS l WHERE l.\"unique\" "
                              "AND NOT l.partial AND (SELECT group_concat(name) FROM pragma_index_info(l.name)) = "
                              "'dest_id'");
        return s->step() && s->integer(0) > 0;
    }

    // The parent of a page some selection of its own view leads to.
    std::int64_t parentOf(std::int64_t page)
    {
        auto s = m_db.prepare("SELECT page_id FROM selections WHERE dest_id = ?1 ORDER BY page_id, number");
        s->bind(1, page);
        while (s->step()) {
            const std::int64_t owner = s->integer(0);
            if (m_exists(owner) && sameView(owner, page))
                return owner;
        }
        return -1;
    }

    std::int64_t parent(std::int64_t page) { return m_linked(page) ? parentOf(page) : -1; }

    struct Named
    {
        char view;
        std::string name;
        auto operator<=>(const Named&) const = default;
    };
    Named named(std::int64_t page)
    {
        auto s = m_db.prepare("SELECT view, name FROM pages WHERE id = ?1");
        s->bind(1, page);
        if (!s->step())
            return {};
        const std::string_view view = s->textView(0);
        return Named{view.empty() ? ' ' : view[0], s->text(1)};
    }

    // Walks the tree below root as the tree file does (only menus lead on),
    // marking what it reaches; returns how many pages lie below root.
    std::size_t walk(std::int64_t root)
    {
        struct Frame
        {
            std::int64_t page;
            int level;
            std::int64_t cut; // the menu at the last level above this page, or -1
        };
        std::size_t below = 0;
        std::vector<Frame> stack{{root, 0, -1}};
        // Raw, since it runs once for every menu the walk reaches.
        sqlite3_stmt* children = m_children.get();
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            if (m_reached(f.page))
                continue;
            m_reached.set(f.page);
            ++m_reachedCount;
            if (f.page != root)
                ++below;
            if (f.cut >= 0)
                ++m_hidden[f.cut];
            if (!m_menu(f.page))
                continue;
            const std::int64_t cut = f.cut >= 0 ? f.cut : (f.level == MaxTreeLevel ? f.page : -1);
            sqlite3_bind_int64(children, 1, f.page);
            int rc;
            while ((rc = sqlite3_step(children)) == SQLITE_ROW) {
                const std::int64_t dest = sqlite3_column_int64(children, 0);
                if (!m_exists(dest) || !sameView(f.page, dest) || (m_contested(dest) && parentOf(dest) != f.page))
                    continue;
                // Most pages lead nowhere: taken here, as their own frame would take them.
                if (m_menu(dest) || m_reached(dest)) {
                    stack.push_back(Frame{dest, f.level + 1, cut});
                    continue;
                }
                m_reached.set(dest);
                ++m_reachedCount;
                ++below;
                if (cut >= 0)
                    ++m_hidden[cut];
            }
            sqlite3_reset(children);
            if (rc != SQLITE_DONE)
                throw sql::Error(sqlite3_errmsg(m_db.handle()), rc);
        }
        return below;
    }

    void pageFinding(std::int64_t page, FindingKind kind, std::string detail)
    {
        m_pageFindings.push_back(PageFinding{named(page), page, kind, std::move(detail)});
    }

    // The page findings of the tree's shape, once the walks from TOP are done;
    // they are few beside the pages, and wait, sorted, for their pages' turn.
    void checkReach()
    {
        // Pages in the report's order, read again only while some are not
        // reached; the walks read with statements of their own.
        sql::Statement inOrder(m_db.handle(), "SELECT id, name FROM pages ORDER BY view, name");
        while (m_reachedCount < m_total && inOrder.step()) {
            const std::int64_t i = inOrder.integer(0);
            if (inOrder.textView(1) == "TOP" || m_linked(i) || m_reached(i))
                continue;
            const std::size_t below = walk(i);
            pageFinding(i, FindingKind::Orphan,
                        "no selection leads to it" +
                            (below ? "; " + plural(below, "page", "pages") + " below it cannot be reached either"
                                   : std::string()));
        }
        inOrder.reset();
        // What is left hangs on a loop of selections: one finding per loop, on
        // the loop's first page by name.
        while (m_reachedCount < m_total && inOrder.step()) {
            const std::int64_t start = inOrder.integer(0);
            if (m_reached(start))
                continue;
            // Up from start, until a page comes round again (a loop) or the
            // chain reaches a page that was reached but leads nowhere (not a menu).
            std::unordered_set<std::int64_t> seen;
            std::int64_t at = start;
            std::int64_t last = at;
            while (at >= 0 && !m_reached(at) && seen.insert(at).second) {
                last = at;
                at = parent(at);
            }
            if (at < 0 || m_reached(at)) {
                const std::size_t below = walk(last);
                const std::int64_t up = parent(last);
                const std::string pname = up < 0 ? std::string("no page") : named(up).name;
                pageFinding(last, FindingKind::Orphan,
                            "only a selection of " + pname + " leads to it, and " + pname + " is not a menu page" +
                                (below ? "; " + plural(below, "page", "pages") + " below it cannot be reached either"
                                       : std::string()));
                continue;
            }
            std::size_t size = 1;
            std::int64_t first = at;
            Named firstName = named(at);
            for (std::int64_t p = parent(at); p != at; p = parent(p)) {
                ++size;
                if (Named n = named(p); n < firstName) {
                    firstName = std::move(n);
                    first = p;
                }
            }
            const std::size_t below = walk(first);
            pageFinding(first, FindingKind::Orphan,
                        "lies on a loop of " + plural(size, "page", "pages") +
                            " that no selection from TOP leads into; " + plural(below + 1, "page", "pages") +
                            " in and below it cannot be reached");
        }
        for (const auto& [page, hidden] : m_hidden)
            pageFinding(page, FindingKind::TooDeep,
                        "lies at level " + std::to_string(MaxTreeLevel) + ", the tree file's last; " +
                            plural(hidden, "page", "pages") + " below it do not show in the tree");
        std::sort(m_pageFindings.begin(), m_pageFindings.end(), [](const PageFinding& a, const PageFinding& b) {
            return std::tie(a.name, a.kind) < std::tie(b.name, b.kind);
        });
    }

    // The name of the page the emitting statement stands on, read when asked for.
    struct PageName
    {
        sql::Statement& row;
        std::string text() const { return row.text(2); }
    };

    void give(char view, const PageName& page, FindingKind kind, int number, const std::string& detail)
    {
        m_take(Finding{view, page.text(), kind, number < 0 ? 0 : number + 1, printable(detail), std::nullopt});
    }

    void applicationFinding(char view, const PageName& page, std::int16_t flags, std::string_view modname)
    {
        if (kindOf(flags) != PageKind::Module)
            return;
        // The editor picks an agent for a client/server mode module, a module otherwise.
        const bool agent = view == 'C' && (flags & FLAG_CSMODULE);
        const std::string n = FieldTextOf(std::span<const char>(modname.data(), modname.size()));
        const char* what = agent ? "agent" : "module";
        if (n.empty())
            give(view, page, FindingKind::UnknownApplication, -1, std::string("names no ") + what);
        else if (!(agent ? m_agents : m_modules).count(n))
            give(view, page, FindingKind::UnknownApplication, -1,
                 std::string("runs the ") + what + " \"" + n + "\", which the host does not list");
    }

    struct Selection
    {
        int number;
        std::int64_t dest;
        std::string bytes;
    };

    // A page's selections, by position, against the tree's rules.
    void selectionFindings(std::int64_t id, char view, const PageName& page, const std::vector<Selection>& sels)
    {
        std::unordered_map<char, int> firstWith;
        for (const auto& [number, dest, bytes] : sels) {
            char selchr = ' ';
            std::string iconame, destName;
            if (bytes.size() == 26) {
                selchr = bytes[0];
                iconame = FieldTextOf(std::span<const char>(bytes.data() + 1, 9));
                destName = FieldTextOf(std::span<const char>(bytes.data() + 10, 16));
            }
            const std::string sel = "selection " + std::to_string(number + 1);
            if (!m_exists(dest))
                give(view, page, FindingKind::MissingDestination, number,
                     sel + " leads to " + (destName.empty() ? std::string("a page") : destName) +
                         ", which does not exist");
            else if (!sameView(dest, id))
                give(view, page, FindingKind::OtherViewDestination, number,
                     sel + " leads to " + named(dest).name + ", a page of the other view");
            // A terminal user may type either case, and a blank cannot be typed at all.
            if (view == 'A' && selchr != ' ' && selchr != '\0') {
                const auto [it, fresh] = firstWith.emplace(upper(selchr), number);
                if (!fresh)
                    give(view, page, FindingKind::DuplicateSelectionChar, number,
                         "selections " + std::to_string(it->second + 1) + " and " + std::to_string(number + 1) +
                             " both have the selection character " + std::string(1, selchr));
            }
            if (view == 'C' && !iconame.empty() && !m_icons.count(iconame + ".ICO"))
                give(view, page, FindingKind::MissingIcon, number,
                     sel + " shows the icon " + iconame + ", which no icon file carries");
        }
    }

    // The pages again, in the same order, each with its selections beside it.
    void emit()
    {
        auto pages = m_db.prepare("SELECT id, view, name, flags, CASE WHEN flags & 2 THEN substr(record, 114, 25) END "
                                  "FROM pages ORDER BY view, name");
        auto sels = m_db.prepare("SELECT o.id, s.number, s.dest_id, substr(s.record, 3, 26) FROM pages o "
                                 "CROSS JOIN selections s ON s.page_id = o.id ORDER BY o.view, o.name, s.number");
        bool more = sels->step();
        std::size_t nextPageFinding = 0;
        std::vector<Selection> own;
        std::int64_t done = 0;
        while (pages->step()) {
            const std::int64_t id = pages->integer(0);
            const char view = m_viewA(id) ? 'A' : m_viewC(id) ? 'C' : viewOf(pages->textView(1));
            // Read only for a finding: most pages have none.
            const PageName name{*pages};
            applicationFinding(view, name, static_cast<std::int16_t>(pages->integer(3)), pages->blobView(4));
            for (; nextPageFinding < m_pageFindings.size() && m_pageFindings[nextPageFinding].id == id;
                 ++nextPageFinding) {
                const PageFinding& f = m_pageFindings[nextPageFinding];
                give(view, name, f.kind, -1, f.detail);
            }
            own.clear();
            while (more && sels->integer(0) == id) {
                own.push_back(Selection{static_cast<int>(sels->integer(1)), sels->integer(2), sels->blob(3)});
                more = sels->step();
            }
            selectionFindings(id, view, name, own);
            if (m_progress && ++done % 65536 == 0)
                m_progress(done, m_total);
        }
        if (m_progress)
            m_progress(m_total, m_total);
    }

    struct PageFinding
    {
        Named name;
        std::int64_t id;
        FindingKind kind;
        std::string detail;
    };

    MenuStore& m_store;
    sql::Database& m_db;
    const CheckSink& m_take;
    const CheckProgress& m_progress;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> m_children{nullptr, sqlite3_finalize};
    std::int64_t m_total = 0;
    std::int64_t m_reachedCount = 0;
    std::vector<std::int64_t> m_tops; // in the report's order
    IdBits m_exists{0, -1, 0}, m_viewA{0, -1, 0}, m_viewC{0, -1, 0}, m_menu{0, -1, 0};
    IdBits m_linked{0, -1, 0};    // some selection of its own view leads to the page
    IdBits m_contested{0, -1, 0}; // more than one does
    IdBits m_reached{0, -1, 0};
    std::set<std::string> m_modules, m_agents;
    std::unordered_set<std::string> m_icons;
    std::map<std::int64_t, std::uint32_t> m_hidden; // pages below each menu at the last level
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
