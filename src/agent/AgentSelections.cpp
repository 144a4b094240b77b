/*
 * Answers the commands that read and change the selections of menu pages: list them, swap two, set
 * or clear one, tell how a page hangs in the tree, and make a new page under a menu. The changing
 * commands first require the session's lock and check the form of the request, then do their
 * lookups and changes in a function handed to write. There they also fill notes with the view and
 * pages concerned, from which the notice of the change is made. Positions run from 0 to 24.
 */
#include "agent/AgentImpl.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <charconv>

namespace agent {

namespace {
// The whole text must be a number: "12" gives 12, while "12x" stops early and is refused. "-1"
// parses but fails the range, and from_chars takes no leading blank or plus sign.
int position(std::string_view digits)
{
    int value = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 0 || value > 24)
        throw Refusal{"Selection position out of range"};
    return value;
}

void requireMenu(const StoredPage& page)
{
    if (kindOf(page.record.flags) != PageKind::Menu)
        throw Refusal{"That page is not a menu page"};
}
} // namespace

std::string Agent::Impl::getLinks(MenuStore& store, const Command& c, const Request& r)
{
    // The length asked for must be exactly that of a full table, not merely large enough.
    if (r.length != static_cast<int>(SelectionTableSize))
        throw Refusal{"Wrong buffer size"};
    const StoredPage page = existingPage(store, c.hasArgs ? c.args : std::string());
    requireMenu(page);
    std::string out;
    out.reserve(SelectionTableSize);
    for (const auto& s : store.selections(page.id))
        out += s.toBytes();
    return out;
}

std::string Agent::Impl::swapSel(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    if (!c.hasArgs)
        throw Refusal{"Missing page name"};
    // Splits at the last blank: "C:FORUMS 12" gives the page "C:FORUMS" and the second position
    // 12. The first position comes in the payload.
    const auto blank = c.args.rfind(' ');
    if (blank == std::string::npos)
        throw Refusal{"Missing selection position"};
    const std::string pageArg = c.args.substr(0, blank);
    const int second = position(std::string_view(c.args).substr(blank + 1));
    const int first = payloadInt16(r);
    if (first < 0 || first > 24)
        throw Refusal{"Selection position out of range"};
    return write([&] {
        const StoredPage page = existingPage(pageArg);
        requireMenu(page);
        // Tested after the page, so swapping a position with itself still needs an existing menu
        // page. Nothing changes, so nothing is noted.
        if (first == second)
            return std::string("Swapped ok");
        notes.view = page.record.mode;
        notes.menus.push_back(page.id);
        // Both positions are read in full before either is cleared, since clearing loses them.
        const auto a = store.selectionAt(page.id, first);
        const auto aDest = store.selectionDest(page.id, first);
        const auto b = store.selectionAt(page.id, second);
        const auto bDest = store.selectionDest(page.id, second);
        // Both are emptied before either is filled, because a page may hang at one position only.
        // If 2 holds a page and 5 is empty, both are cleared, the first block below is skipped,
        // and the page is put at 5.
        store.clearSelection(page.id, first);
        store.clearSelection(page.id, second);
        if (b) {
            SelectionRecord moved = *b;
            // The record carries its own position, which must agree with the place it is stored
            // at.
            moved.number = static_cast<std::int16_t>(first);
            store.putSelection(page.id, first, *bDest, moved);
        }
        if (a) {
            SelectionRecord moved = *a;
            moved.number = static_cast<std::int16_t>(second);
            store.putSelection(page.id, second, *aDest, moved);
        }
        return std::string("Swapped ok");
    });
}

// Keeps the links a forest: each page has at most one parent and no page lies below itself. All
// tests come before the put, so a refusal here has stored nothing.
void Agent::Impl::linkTo(const StoredPage& owner, int number, const StoredPage& dest, SelectionRecord record)
{
    if (dest.id == owner.id)
        throw Refusal{"A page cannot lead to itself"};
    if (FieldTextOf(dest.record.name) == "TOP")
        throw Refusal{"TOP cannot be a destination page"};
    if (const auto parent = store.parentOf(dest.id)) {
        // A destination that already hangs at this very position is allowed, so the other fields
        // of a selection can be changed without unlinking it. Even another position of the same
        // menu is refused.
        if (parent->pageId != owner.id || parent->number != number)
            throw Refusal{"That page is already the child of another page"};
    } else {
        // An orphan page heads a tree of its own; the owner must not lie in it.
        if (const auto root = ancestors.rootOf(store, owner.id)) {
            // The destination has no parent, so the owner lies below it exactly when it is the
            // owner's root. If 9 hangs under 7 and 7 under 4, the root of 9 is 4, and linking 4
            // below 9 would close a loop.
            if (*root == dest.id)
                throw Refusal{"That page lies above this one in the tree"};
        } else {
            std::int64_t at = owner.id;
            // Without an answer from the index, climbs from the owner instead. Links that already
            // form a loop would never end, so too many steps are refused as well.
            for (std::size_t steps = 0; const auto up = store.parentOf(at); ++steps) {
                if (up->pageId == dest.id || steps > 10'000'000)
                    throw Refusal{"That page lies above this one in the tree"};
                at = up->pageId;
            }
        }
    }
    // Position and destination name are set here from what was checked, so the stored record
    // cannot disagree with the link, whatever the caller's record held.
    record.number = static_cast<std::int16_t>(number);
    record.destpage = dest.record.name;
    store.putSelection(owner.id, number, dest.id, record);
}

std::string Agent::Impl::setSelection(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    if (!c.hasArgs || !parsePageRef(c.args))
        throw Refusal{"Invalid page name"};
    // Must come before decode, which gets only a pointer and cannot tell how long the payload is.
    requirePayload(r, static_cast<int>(SelectionRecord::Size));
    SelectionRecord record = SelectionRecord::decode(r.payload.data());
    if (record.number < 0 || record.number > 24)
        throw Refusal{"Selection position out of range"};
    // An empty name is a request to clear the position; a name that is present but cannot be
    // normalized is refused.
    const std::string destText = nameFieldText(record.destpage);
    std::optional<std::string> destName;
    if (!destText.empty()) {
        destName = normalizePageName(destText);
        if (!destName)
            throw Refusal{"Invalid destination page name"};
    }
    return write([&] {
        const StoredPage owner = existingPage(c.args);
        requireMenu(owner);
        notes.view = owner.record.mode;
        notes.menus.push_back(owner.id);
        // Read before the position changes: the page it leads to may be left an orphan. If it
        // still has a parent in the end, noticeText leaves it out of the roots.
        if (const auto before = store.selectionDest(owner.id, record.number))
            notes.roots.push_back(*before);
        if (destName)
            notes.unrooted.push_back(*destName);
        if (!destName) {
            // No destination: the position is not used.
            store.clearSelection(owner.id, record.number);
            return std::string("Updated ok");
        }
        // Looked up in the owner's view, so a selection set here does not lead into another view.
        const auto dest = store.findPage(owner.record.mode, *destName);
        if (!dest)
            throw Refusal{"The destination page does not exist"};
        linkTo(owner, record.number, *dest, record);
        return std::string("Updated ok");
    });
}

// Bad or unknown names get a normal reply here, not a refusal. Having a parent is tested first, so
// only a page without one is told apart as root or orphan by its name.
std::string Agent::Impl::checkPage(const Command& c, const Request& r)
{
    requirePayload(r, 0);
    const auto ref = c.hasArgs ? parsePageRef(c.args) : std::nullopt;
    if (!ref)
        return "No such page";
    const auto page = store.findPage(ref->view, ref->name);
    if (!page)
        return "No such page";
    if (store.parentOf(page->id))
        return "Child page";
    if (ref->name == "TOP")
        return "Root page";
    return "Orphan page";
}

std::string Agent::Impl::spawnPage(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    requireNoArgs(c);
    requirePayload(r, static_cast<int>(SpawnRequest::Size));
    const SpawnRequest spawn = SpawnRequest::decode(r.payload.data());
    const char view = viewLetter(spawn.mode);
    if (!view)
        throw Refusal{"Unknown view"};
    const auto newName = normalizePageName(nameFieldText(spawn.newpage));
    if (!newName)
        throw Refusal{"Invalid page name (1 to 15 of A-Z 0-9 - _ $ # @ & !)"};
    const auto ownerName = normalizePageName(nameFieldText(spawn.ownerpage));
    if (!ownerName)
        throw Refusal{"Invalid owner page name"};
    if (spawn.number < 0 || spawn.number > 24)
        throw Refusal{"Selection position out of range"};
    // The range is checked before the number is cast to PageKind further down.
    if (spawn.pagekind < 1 || spawn.pagekind > 3)
        throw Refusal{"Unknown page type"};
    return write([&] {
        const auto owner = store.findPage(view, *ownerName);
        if (!owner)
            throw Refusal{"No such page"};
        requireMenu(*owner);
        // Tested before the insert, in the same view the new page will get.
        if (store.findPage(view, *newName))
            throw Refusal{"A page by that name already exists"};
        PageRecord record;
        record.mode = view;
        WriteField(record.name, *newName);
        record.flags = withKind(0, static_cast<PageKind>(spawn.pagekind));
        // The page must be stored first, because the selection needs its id as destination.
        const std::int64_t newId = store.insertPage(record);
        notes.view = view;
        notes.created.push_back(*newName);
        notes.menus.push_back(owner->id);
        // Has to be read before putSelection replaces the destination.
        if (const auto before = store.selectionDest(owner->id, spawn.number))
            notes.roots.push_back(*before);
        // The position keeps what it held besides its destination; the page it
        // led to before becomes an orphan. A page made just now has no parent and
        // no children, so it can close no loop: no walk up the tree.
        SelectionRecord selection = store.selectionAt(owner->id, spawn.number).value_or(SelectionRecord{});
        selection.selchr = spawn.selchr;
        selection.number = spawn.number;
        selection.destpage = record.name;
        store.putSelection(owner->id, spawn.number, newId, selection);
        return std::string("Spawned page");
    });
}

} // namespace agent
