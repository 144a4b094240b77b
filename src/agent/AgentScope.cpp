/*
 * Decides whether a write stayed within a session's branches by comparing the tree before and
 * after it. Temporary triggers log each changed row of pages and selections; Judge loads that log,
 * rebuilds the old state of the touched pages from it, and takes the new state from the store. The
 * calls must run in order inside one transaction: begin, the change itself, then check, which
 * throws Refusal to turn the write down. The other functions answer questions about scopes with a
 * similar climb from a page through its parents.
 */
#include "agent/AgentScope.h"

#include "agent/AgentImpl.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <algorithm>

#include <map>
#include <optional>

namespace agent {

// The view is made a string first, because adding a char to a literal would only move a pointer.
std::string branchText(const Branch& branch)
{
    return std::string(1, branch.view) + ":" + branch.page;
}

std::string outsideText(const Scope& scope)
{
    // Only a list of exactly one branch gets the singular; an empty list gives the plural with no
    // names after it.
    std::string text = scope.branches.size() == 1 ? "Outside your branch" : "Outside your branches";
    for (const Branch& b : scope.branches)
        text += " " + branchText(b);
    return text;
}

namespace {

// Temporary, so nothing of it reaches the file; made and dropped inside the
// write's transaction, so a refused write leaves no trace of it either.
constexpr const char* WatchSql = R"sql(
CREATE TEMP TABLE IF NOT EXISTS scope_rows(
    seq INTEGER PRIMARY KEY, t TEXT, op TEXT,
    oa INTEGER, ob, oc, od INTEGER, na INTEGER, nb, nc, nd INTEGER);
DELETE FROM temp.scope_rows;
CREATE TEMP TRIGGER IF NOT EXISTS scope_pi AFTER INSERT ON main.pages BEGIN
    INSERT INTO scope_rows(t, op, na, nb, nc, nd) VALUES ('P', 'I', NEW.id, NEW.view, NEW.name, NEW.flags); END;
CREATE TEMP TRIGGER IF NOT EXISTS scope_pu AFTER UPDATE ON main.pages BEGIN
    INSERT INTO scope_rows(t, op, oa, ob, oc, od, na, nb, nc, nd) VALUES ('P', 'U',
        OLD.id, OLD.view, OLD.name, OLD.flags, NEW.id, NEW.view, NEW.name, NEW.flags); END;
CREATE TEMP TRIGGER IF NOT EXISTS scope_pd AFTER DELETE ON main.pages BEGIN
    INSERT INTO scope_rows(t, op, oa, ob, oc, od) VALUES ('P', 'D', OLD.id, OLD.view, OLD.name, OLD.flags); END;
CREATE TEMP TRIGGER IF NOT EXISTS scope_si AFTER INSERT ON main.selections BEGIN
    INSERT INTO scope_rows(t, op, na, nb, nc) VALUES ('S', 'I', NEW.page_id, NEW.number, NEW.dest_id); END;
CREATE TEMP TRIGGER IF NOT EXISTS scope_su AFTER UPDATE ON main.selections BEGIN
    INSERT INTO scope_rows(t, op, oa, ob, oc, na, nb, nc) VALUES ('S', 'U',
        OLD.page_id, OLD.number, OLD.dest_id, NEW.page_id, NEW.number, NEW.dest_id); END;
CREATE TEMP TRIGGER IF NOT EXISTS scope_sd AFTER DELETE ON main.selections BEGIN
    INSERT INTO scope_rows(t, op, oa, ob, oc) VALUES ('S', 'D', OLD.page_id, OLD.number, OLD.dest_id); END;
)sql";

// Leaves the table in place but empty, so the next begin on this connection finds it and makes
// just the triggers again.
constexpr const char* UnwatchSql = R"sql(
DROP TRIGGER IF EXISTS temp.scope_pi;
DROP TRIGGER IF EXISTS temp.scope_pu;
DROP TRIGGER IF EXISTS temp.scope_pd;
DROP TRIGGER IF EXISTS temp.scope_si;
DROP TRIGGER IF EXISTS temp.scope_su;
DROP TRIGGER IF EXISTS temp.scope_sd;
DELETE FROM temp.scope_rows;
)sql";

// Limit on steps up the tree, so that links forming a loop end a walk instead of hanging it.
constexpr std::size_t MaxDepth = 10'000'000;

// The part of a page's row that judging needs: view and name to match a branch, flags to tell its
// kind.
struct PageImage
{
    char view = 0;
    std::string name;
    std::int16_t flags = 0;
};

// What the write did to one page, as first seen: the state before it.
struct Touch
{
    // Tells a page whose row was not logged from one that did not exist: pageBefore is empty in
    // both cases.
    bool pageSeen = false;
    std::optional<PageImage> pageBefore; // none: the write created it
    // Likewise for the parent: with this set, an empty parentBefore means the page was an orphan;
    // without it, the link did not change.
    bool parentSeen = false;
    std::optional<std::int64_t> parentBefore;
    // Set by a logged pages row only. A page touched just through a selection keeps it false,
    // which is what lets an orphan be adopted.
    bool rowChanged = false;
};

// Where a page lies among a scope's branches.
struct Place
{
    bool inside = false;
    bool onlyTop = false; // inside only as the top of a branch
    // Set when the page itself heads a branch, null when it merely lies below one. It points into
    // the scope's own list, so the scope must outlive it.
    const Branch* top = nullptr;
};

// Call read once, then judge. The scope is held by reference and must live as long as the object.
class Judge
{
public:
    Judge(MenuStore& store, const Scope& scope) : m_store(store), m_scope(scope) {}

    void read()
    {
        // The order by seq matters: the first row met for a page holds its state before the write,
        // and the later ones are passed over.
        auto s = m_store.db().prepare("SELECT t, op, oa, ob, oc, od, na, nb, nc, nd FROM temp.scope_rows ORDER BY seq");
        while (s->step()) {
            const char table = s->textView(0)[0];
            const char op = s->textView(1)[0];
            if (table == 'P') {
                // An insert has its id in column 6 (na); an update or a delete has it in column 2
                // (oa).
                Touch& t = m_touched[op == 'I' ? s->integer(6) : s->integer(2)];
                t.rowChanged = true;
                if (!t.pageSeen) {
                    t.pageSeen = true;
                    if (op != 'I')
                        t.pageBefore = PageImage{s->textView(3)[0], s->text(4), std::int16_t(s->integer(5))};
                }
                continue;
            }
            // An update of a selection is taken as an unlink of the old destination followed by a
            // link of the new one. Moving page 7 from menu 3 to menu 5 touches 3, 5 and 7: this
            // half records 3 as the parent before, and the half below finds it already noted.
            if (op != 'I') {
                // The bare lookup makes an entry for the menu, so that it is judged too even
                // though its own row in pages did not change.
                m_touched[s->integer(2)];
                Touch& dest = m_touched[s->integer(4)];
                if (!dest.parentSeen) {
                    dest.parentSeen = true;
                    dest.parentBefore = s->integer(2);
                }
            }
            if (op != 'D') {
                m_touched[s->integer(6)];
                Touch& dest = m_touched[s->integer(8)];
                if (!dest.parentSeen) {
                    // Destinations are unique: a page linked before it was unlinked had no parent.
                    dest.parentSeen = true;
                    dest.parentBefore.reset();
                }
            }
        }
    }

    // The state after is read from the store, so this must run while the change is in place. It
    // stops at the first rule broken. An empty allBranches skips the tests against other accounts.
    void judge(const std::function<std::vector<Branch>()>& allBranches)
    {
        struct Seen
        {
            std::int64_t id;
            const Touch* touch;
            std::optional<PageImage> before, after;
            Place was, is;
            std::optional<std::int64_t> parentWas, parentIs;
        };
        std::vector<Seen> seen;
        for (const auto& [id, touch] : m_touched) {
            // The pointer to the touch stays good because page and parent look things up with find
            // and add no entries to the map.
            Seen s{id, &touch, page(id, true), page(id, false), {}, {}, {}, {}};
            if (s.before) {
                s.was = placeOf(id, true);
                s.parentWas = parent(id, true);
            }
            if (s.after) {
                s.is = placeOf(id, false);
                s.parentIs = parent(id, false);
            }
            seen.push_back(std::move(s));
        }
        // The top first: deleting it also changes its parent, which lies outside,
        // and this says better why.
        for (const Seen& s : seen) {
            // A top that also lies below another branch of the same scope is not onlyTop, so it
            // may be changed like any page inside.
            if (!s.before || !s.was.onlyTop)
                continue;
            const bool renamed = s.after && s.after->name != s.before->name;
            // Only the kind is compared, so the other flag bits of a top may change.
            const bool retyped = s.after && kindOf(s.after->flags) != kindOf(s.before->flags);
            // Compares the parent page and not the position, so a top may change places within the
            // same menu.
            const bool moved = s.after && s.parentWas != s.parentIs;
            if (!s.after || renamed || retyped || moved)
                throw Refusal{"The top of your branch " + branchText(*s.was.top) +
                              " cannot be deleted, renamed, retyped or unlinked"};
        }
        for (const Seen& s : seen) {
            // Only a new or changed name can make a page the head of a branch; one that kept its
            // name is not looked up.
            if (s.after && (!s.before || s.before->name != s.after->name))
                requireNotAnotherTop(s.after->view, s.after->name, allBranches);
            // A page the write created has no state before, so it skips this test and is judged by
            // where it lies afterwards.
            if (s.before && !s.was.inside) {
                // The one way in from outside: an orphan page, itself unchanged,
                // given a parent inside.
                const bool adopted = s.after && !s.parentWas && s.parentIs && !s.touch->rowChanged && s.is.inside;
                if (!adopted)
                    throw Refusal{outsideText(m_scope)};
                requireNoOtherBranchBelow(s.id, allBranches ? allBranches() : std::vector<Branch>{});
            }
            if (s.after && !s.is.inside) {
                // A page of the branch may be left an orphan (unlinked, or its
                // parent deleted); nothing else may lie outside after the change.
                const bool orphaned = s.before && s.was.inside && !s.parentIs;
                // A page created without a parent is refused here, as it was never inside. A
                // deleted page has no state after and does not come this far.
                if (!orphaned)
                    throw Refusal{outsideText(m_scope)};
            }
        }
    }

private:
    // When the page's own row was not logged, what the store holds now is also the state before,
    // so both questions end in the same lookup.
    std::optional<PageImage> page(std::int64_t id, bool before)
    {
        if (before) {
            // Uses find because operator[] would add an entry and make an untouched page look
            // touched.
            const auto it = m_touched.find(id);
            if (it != m_touched.end() && it->second.pageSeen)
                return it->second.pageBefore;
        }
        const auto p = m_store.pageById(id);
        if (!p)
            return std::nullopt;
        return PageImage{p->record.mode, FieldTextOf(p->record.name), p->record.flags};
    }

    std::optional<std::int64_t> parent(std::int64_t id, bool before)
    {
        if (before) {
            const auto it = m_touched.find(id);
            if (it != m_touched.end() && it->second.parentSeen)
                return it->second.parentBefore;
        }
        const auto p = m_store.parentOf(id);
        return p ? std::optional(p->pageId) : std::nullopt;
    }

    // Climbs from the page to the head of its tree and does not stop at the first match, since one
    // branch may lie in another. With C:A and C:B in scope and B below A, the walk from B sets top
    // to B, then meets A and sets below, so B is inside but not onlyTop.
    Place placeOf(std::int64_t id, bool before)
    {
        Place place;
        bool below = false;
        std::int64_t at = id;
        for (std::size_t steps = 0; steps < MaxDepth; ++steps) {
            const auto p = page(at, before);
            if (!p)
                break;
            for (const Branch& b : m_scope.branches) {
                if (b.view == p->view && b.page == p->name) {
                    if (at != id)
                        below = true;
                    else
                        place.top = &b;
                    place.inside = true;
                }
            }
            const auto up = parent(at, before);
            if (!up)
                break;
            at = *up;
        }
        place.onlyTop = place.inside && !below;
        return place;
    }

    // A page made or renamed to head another account's branch would hand it
    // the pages of this one.
    void requireNotAnotherTop(char view, const std::string& name,
                              const std::function<std::vector<Branch>()>& allBranches)
    {
        const Branch named{view, name};
        // The scope's own names pass at once, so the list of all accounts is fetched only for a
        // name outside the scope.
        if (std::find(m_scope.branches.begin(), m_scope.branches.end(), named) != m_scope.branches.end() ||
            !allBranches)
            return;
        for (const Branch& b : allBranches()) {
            if (b == named)
                throw Refusal{"That name heads the branch " + branchText(b) + " of another account"};
        }
    }

    // An orphan's tree may hold the branch of another account; adopting it
    // would hand that branch over.
    void requireNoOtherBranchBelow(std::int64_t orphan, const std::vector<Branch>& branches)
    {
        for (const Branch& b : branches) {
            // A branch that this scope holds as well hands nothing new over.
            if (std::find(m_scope.branches.begin(), m_scope.branches.end(), b) != m_scope.branches.end())
                continue;
            const auto top = m_store.findPage(b.view, b.page);
            if (!top)
                continue;
            std::int64_t at = top->id;
            for (std::size_t steps = 0; steps < MaxDepth; ++steps) {
                if (at == orphan)
                    throw Refusal{"That orphan page holds the branch " + branchText(b) + " of another account"};
                // Climbs by the links as they were before the write, so a branch that the same
                // write unlinked from the orphan's tree still counts.
                const auto up = parent(at, true);
                if (!up)
                    break;
                at = *up;
            }
        }
    }

    MenuStore& m_store;
    const Scope& m_scope;
    // Keyed by page id. It holds pages whose row changed and both ends of each changed selection.
    std::map<std::int64_t, Touch> m_touched;
};

} // namespace

namespace {
// Whether the top of inner lies in outer's branch.
bool lies(MenuStore& store, const Branch& inner, const Branch& outer)
{
    if (inner.view != outer.view)
        return false;
    // Decided by name alone, so two scopes naming the same page overlap even if no such page
    // exists.
    if (inner.page == outer.page)
        return true;
    const auto top = store.findPage(inner.view, inner.page);
    if (!top)
        return false;
    std::int64_t at = top->id;
    for (std::size_t steps = 0; steps < MaxDepth; ++steps) {
        const auto up = store.parentOf(at);
        if (!up)
            return false;
        at = up->pageId;
        // Only the name needs comparing on the way up, as the two views were found equal at the
        // start.
        const auto p = store.pageById(at);
        if (p && FieldTextOf(p->record.name) == outer.page)
            return true;
    }
    return true; // past any real depth: take it as overlapping
}
} // namespace

bool scopesOverlap(MenuStore& store, const Scope& a, const Scope& b)
{
    if (a.wholeTree() || b.wholeTree())
        return true;
    for (const Branch& x : a.branches) {
        for (const Branch& y : b.branches) {
            // Each call climbs from one top only, so both directions must be asked.
            if (lies(store, x, y) || lies(store, y, x))
                return true;
        }
    }
    return false;
}

std::string scopeReply(MenuStore& store, const Scope& scope, const std::string& pageArg)
{
    if (pageArg.empty()) {
        if (scope.wholeTree())
            return "Whole tree";
        std::string text = "Branches";
        for (const Branch& b : scope.branches)
            text += " " + branchText(b);
        return text;
    }
    const auto ref = parsePageRef(pageArg);
    if (!ref)
        throw Refusal{"Invalid page name"};
    const auto page = store.findPage(ref->view, ref->name);
    if (!page)
        throw Refusal{"No such page"};
    // Comes after the lookup, so a whole-tree session is also told when the page does not exist.
    if (scope.wholeTree())
        return "Inside";
    std::int64_t at = page->id;
    for (std::size_t steps = 0; steps < MaxDepth; ++steps) {
        // The first step uses the record already found; the later ones fetch each parent.
        const auto p = at == page->id ? page : store.pageById(at);
        if (!p)
            break;
        for (const Branch& b : scope.branches) {
            if (b.view == p->record.mode && b.page == FieldTextOf(p->record.name))
                return "Inside";
        }
        const auto up = store.parentOf(at);
        if (!up)
            break;
        at = up->pageId;
    }
    return outsideText(scope);
}

void ScopeWatch::begin()
{
    // The script can run again on the same connection: what exists is kept, and rows left in the
    // table are deleted before new ones are logged.
    m_store.db().exec(WatchSql);
}

void ScopeWatch::check(const Scope& scope, const std::function<std::vector<Branch>()>& allBranches)
{
    Judge judge(m_store, scope);
    judge.read();
    // Comes after read, because it empties the log, and before judge, because a Refusal thrown
    // there would leave the triggers behind.
    m_store.db().exec(UnwatchSql);
    judge.judge(allBranches);
}

} // namespace agent
