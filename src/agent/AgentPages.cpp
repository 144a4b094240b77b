/*
 * Reads, creates, changes and deletes single pages of the menu. The writing handlers share one
 * order: the lock, then the argument and payload, then write(), in whose transaction the page is
 * looked up, so that decisions rest on the state being changed. Inside the body they fill notes,
 * which write() clears beforehand and reads afterwards to decide whether the menu changed and what
 * the listener is told. A Refusal thrown in the body rolls everything back.
 */
#include "agent/AgentImpl.h"
#include "agent/Names.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"

namespace agent {

namespace {
// Throws instead of returning an empty result, so handlers can also call it just to have a bad
// name refused before a transaction starts.
PageRef pageArgument(const Command& c)
{
    if (!c.hasArgs)
        throw Refusal{"Missing page name"};
    auto ref = parsePageRef(c.args);
    if (!ref)
        throw Refusal{"Invalid page name"};
    return *ref;
}

// Compares the name only, so the TOP page of each view is protected from being deleted, renamed or
// retyped.
bool isTop(const StoredPage& page)
{
    return FieldTextOf(page.record.name) == "TOP";
}
} // namespace

// Must run before the rows are removed, because it reads the destinations and the parent from the
// store. Selections count from 0 to 24 here, and those that lead nowhere are skipped.
void Agent::Impl::noteLinksGoing(const StoredPage& page, bool withParent)
{
    notes.view = page.record.mode;
    for (int n = 0; n < 25; ++n)
        if (const auto dest = store.selectionDest(page.id, n))
            notes.roots.push_back(*dest);
    if (withParent)
        if (const auto parent = store.parentOf(page.id))
            notes.menus.push_back(parent->pageId);
}

// Wraps the text in a Command so that it passes the same name check as a typed argument. It throws
// when the page is missing, so callers need not test the result.
StoredPage Agent::Impl::existingPage(MenuStore& store, const std::string& args)
{
    Command c;
    c.args = args;
    c.hasArgs = true;
    const PageRef ref = pageArgument(c);
    auto page = store.findPage(ref.view, ref.name);
    if (!page)
        throw Refusal{"No such page"};
    return *page;
}

std::string Agent::Impl::getPage(MenuStore& store, const Command& c, const Request& r)
{
    if (r.length != static_cast<int>(PageRecord::Size))
        throw Refusal{"Wrong buffer size"};
    const PageRef ref = pageArgument(c);
    const auto page = store.findPage(ref.view, ref.name);
    if (!page)
        throw Refusal{"No such page"};
    return page->record.toBytes();
}

std::string Agent::Impl::setPage(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    pageArgument(c);
    requirePayload(r, static_cast<int>(PageRecord::Size));
    return write([&] {
        const StoredPage page = existingPage(c.args);
        PageRecord record = PageRecord::decode(r.payload.data());
        // The page's identity and kind stay as stored; the kind changes only
        // through "sa:changetype", which also keeps the selections right.
        record.mode = page.record.mode;
        record.name = page.record.name;
        constexpr auto typeBits = static_cast<std::uint16_t>(FLAG_MODULEPAGE | FLAG_FILEPAGE);
        // The two type bits come from the stored page and all others from the editor. If the
        // editor sends FLAG_MODULEPAGE for a page stored with neither bit, the result has neither.
        // The unsigned casts keep a negative flags value from spreading its sign into the wider
        // integer.
        record.flags = static_cast<std::int16_t>((static_cast<std::uint16_t>(record.flags) & ~typeBits) |
                                                 (static_cast<std::uint16_t>(page.record.flags) & typeBits));
        store.updatePage(page, record, history.rowHistory(page, record));
        // A nonzero view is what makes write() count the edit as a change; left at 0, the listener
        // would hear nothing.
        notes.view = page.record.mode; // nothing in the tree changes
        return std::string("Update successful");
    });
}

std::string Agent::Impl::createPage(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    const PageRef ref = pageArgument(c);
    const int type = payloadInt16(r);
    PageKind kind;
    // These numbers are mapped one by one, unlike those of changeType, which casts its number to
    // PageKind: 0 is valid here and refused there.
    switch (type) {
    case 0:
        kind = PageKind::File;
        break;
    case 1:
        kind = PageKind::Menu;
        break;
    case 2:
        kind = PageKind::Module;
        break;
    default:
        throw Refusal{"Unknown page type"};
    }
    return write([&] {
        // Looked up inside the transaction, so no other write can take the name between this check
        // and the insert.
        if (store.findPage(ref.view, ref.name))
            throw Refusal{"A page by that name already exists"};
        PageRecord record;
        record.mode = ref.view;
        WriteField(record.name, ref.name);
        record.flags = withKind(0, kind);
        const std::int64_t newId = store.insertPage(record);
        notes.view = ref.view;
        notes.created.push_back(ref.name);
        // The id exists only once the page is inserted, so the notes are filled after it.
        notes.roots.push_back(newId);
        return std::string("Created page");
    });
}

std::string Agent::Impl::deletePage(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    pageArgument(c);
    requirePayload(r, 0);
    return write([&] {
        const StoredPage page = existingPage(c.args);
        if (isTop(page))
            throw Refusal{"TOP cannot be deleted"};
        // The parent's selection and the page's own selections go with it (the
        // schema cascades); its children become orphan pages.
        noteLinksGoing(page, true);
        // The name is taken from the copy read earlier, in its stored form and not as typed in the
        // command.
        notes.deleted.push_back(FieldTextOf(page.record.name));
        store.deletePage(page);
        return std::string("Deleted page");
    });
}

std::string Agent::Impl::renamePage(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    pageArgument(c);
    const std::string typed = payloadText(r);
    const auto newName = normalizePageName(TrimRight(typed));
    if (!newName)
        throw Refusal{"Invalid page name (1 to 15 of A-Z 0-9 - _ $ # @ & !)"};
    return write([&] {
        const StoredPage page = existingPage(c.args);
        if (isTop(page))
            throw Refusal{"TOP cannot be renamed"};
        // A page that already has the name is acknowledged with the notes left empty, so it counts
        // as no change. Without this test the lookup below would find the page itself and refuse.
        if (FieldTextOf(page.record.name) == *newName)
            return std::string("Renamed page");
        if (store.findPage(page.record.mode, *newName))
            throw Refusal{"A page by that name already exists"};
        // Selections refer to the page by its id, so they follow the new name.
        PageRecord record = page.record;
        WriteField(record.name, *newName);
        store.updatePage(page, record);
        notes.view = page.record.mode;
        // The old name is still in page, as only the copy in record was altered.
        notes.renamed.emplace_back(FieldTextOf(page.record.name), *newName);
        notes.roots.push_back(page.id);
        return std::string("Renamed page");
    });
}

std::string Agent::Impl::changeType(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    pageArgument(c);
    const int type = payloadInt16(r);
    // The range check has to come before the cast, which would accept any number.
    if (type < 1 || type > 3)
        throw Refusal{"Unknown page type"};
    const auto kind = static_cast<PageKind>(type);
    return write([&] {
        const StoredPage page = existingPage(c.args);
        if (isTop(page))
            throw Refusal{"TOP cannot change type"};
        // Only a menu keeps its selections. For another kind their destinations are noted first,
        // since clearSelections removes what noteLinksGoing reads; the page itself stays, so its
        // parent's selection is not noted as going.
        if (kind != PageKind::Menu) {
            noteLinksGoing(page, false);
            notes.menus.push_back(page.id);
            store.clearSelections(page.id);
        }
        notes.view = page.record.mode;
        notes.retyped.emplace_back(FieldTextOf(page.record.name), static_cast<int>(kind));
        PageRecord record = page.record;
        record.flags = withKind(record.flags, kind);
        store.updatePage(page, record);
        return std::string("Changed type");
    });
}

} // namespace agent
