/*
 * Reverses one recorded change by writing its before images back. The command handler parses the
 * number and calls History::undo inside write. That first reads the entry and those after it,
 * refuses if a later change to the same pages still stands or a row no longer matches, and then
 * restores the rows from last to first. Name clashes and loops in the tree are found during or
 * after the restoring, so a Refusal can come when rows are already written, and the caller's
 * transaction must be rolled back.
 */
#include "agent/History.h"

#include "agent/AgentImpl.h"
#include "agent/HistoryRows.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

namespace agent {

namespace {

// A history entry as the scans read it.
struct Stored
{
    std::int64_t id = 0;
    std::int64_t time = 0;
    // Zero means that the entry is not itself an undo.
    std::int64_t undoes = 0;
    std::vector<HistoryRow> rows;
};

} // namespace

void History::undo(std::int64_t id)
{
    sql::Database& db = m_store.db();
    std::vector<HistoryRow> rows;
    std::vector<Stored> later;
    // Entries met before the wanted one are dropped, so this depends on forEach handing over id
    // ahead of the later ones.
    forEach(id, false, [&](const EntryView& v) {
        Stored e{v.id, v.time, v.undoes, decodeRows(v.rows)};
        if (e.id == id)
            rows = std::move(e.rows);
        else if (!rows.empty())
            later.push_back(std::move(e));
        return true;
    });
    if (rows.empty())
        throw Refusal{"No such change (" + changeText(id) + ")"};

    // The later changes on the same pages, less those undone since together
    // with their undo: the two leave the pages as they were.
    const Touched mine = touchedBy(rows);
    std::set<std::int64_t> standing;
    std::map<std::int64_t, std::int64_t> undoneBy;
    for (const Stored& e : later) {
        for (const auto& [page, t] : touchedBy(e.rows).pages) {
            const auto it = mine.pages.find(page);
            // The same kind of touch must be shared: a later edit of a page's own row does not
            // block a change that merely altered which selection leads to it.
            if (it != mine.pages.end() && (it->second.how & t.how & (TouchedPage | TouchedParent))) {
                standing.insert(e.id);
                if (e.undoes)
                    undoneBy[e.id] = e.undoes;
                break;
            }
        }
    }
    // The loop erases from standing, so it walks a copy. Newest first matters: if 12 undid 11 and
    // 13 undid 12, then 13 and 12 cancel and 11 still stands. Oldest first would cancel 11 with 12
    // and leave 13.
    const std::set<std::int64_t> touching = standing;
    for (auto it = touching.rbegin(); it != touching.rend(); ++it) {
        const auto undone = undoneBy.find(*it);
        if (undone != undoneBy.end() && standing.count(*it) && standing.count(undone->second)) {
            standing.erase(*it);
            standing.erase(undone->second);
        }
    }
    // An undo of id itself finds no partner above, because id is not among the later entries, so
    // it stays here unless it was undone in turn.
    for (const std::int64_t change : standing) {
        const auto undone = undoneBy.find(change);
        if (undone != undoneBy.end() && undone->second == id)
            throw Refusal{"Change " + std::to_string(id) + " is already undone (" + changeText(change) + ")"};
    }
    if (!standing.empty()) {
        const std::int64_t newest = *standing.rbegin();
        throw Refusal{"Change " + std::to_string(newest) + " came later and changed the same pages: undo it first"};
    }

    // Every row must still be as the change left it; a write the history never
    // saw (the history was off, or the file was changed by other means) stops it.
    std::map<std::pair<char, std::pair<std::int64_t, std::int64_t>>, const HistoryRow*> last;
    // A row changed several times keeps its last image here, the one the file should hold now.
    for (const HistoryRow& r : rows)
        last[{r.table, {r.k1, r.k2}}] = &r;
    for (const auto& [key, r] : last) {
        if (!leftAsAfter(currentRow(db, *r), *r))
            throw Refusal{"The pages of " + changeText(id) + " were changed outside the history"};
    }

    // Back through the rows; the foreign keys are checked once all are back,
    // since a deleted page's selections went before the page itself.
    db.exec("PRAGMA defer_foreign_keys = ON");
    // Each restored selection as its page and destination, for the loop check once the whole tree
    // is back.
    std::vector<std::pair<std::int64_t, std::int64_t>> links;
    // Backwards, because a diff applies to the row as its own change left it: a row that went from
    // A to B to C must be B again before A can be rebuilt.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const HistoryRow& r = *it;
        if (r.table == 'S') {
            if (!r.before) {
                m_store.clearSelection(r.k1, static_cast<int>(r.k2));
                continue;
            }
            // One statement serves both cases, a selection that the change altered and one that it
            // deleted.
            auto s = db.prepare("INSERT INTO selections(page_id, number, dest_id, record) VALUES (?1, ?2, ?3, ?4) "
                                "ON CONFLICT(page_id, number) DO UPDATE SET dest_id = excluded.dest_id, "
                                "record = excluded.record");
            // A missing row goes with a before image stored whole, so the empty text is not used
            // as a base.
            const auto now = currentRow(db, r);
            s->bind(1, r.k1).bind(2, r.k2).bind(3, r.before->a).bindBlob(4, beforeRecord(r, now ? now->blob : ""));
            s->run();
            links.emplace_back(r.k1, r.before->a);
            continue;
        }
        const auto now = m_store.pageById(r.k1);
        // The change created this page, so undoing it means deleting the page.
        if (!r.before) {
            if (now)
                m_store.deletePage(*now);
            continue;
        }
        HistoryImage b = *r.before;
        if (r.beforeIsDiff) {
            const auto row = currentRow(db, r);
            b.blob = beforeRecord(r, row ? row->blob : "");
        }
        {
            // Checked before the write so that the refusal can name the page and, where one is
            // found, the newest later change that touched its holder.
            auto s = db.prepare("SELECT id FROM pages WHERE view = ?1 AND name = ?2 AND id <> ?3");
            s->bind(1, b.view).bind(2, b.name).bind(3, r.k1);
            if (s->step()) {
                const std::int64_t holder = s->integer(0);
                std::string by;
                for (auto e = later.rbegin(); e != later.rend() && by.empty(); ++e) {
                    if (touchedBy(e->rows).pages.count(holder))
                        by = " (" + changeText(e->id) + ")";
                }
                throw Refusal{"Another page is named " + b.view + ":" + b.name + " now" + by};
            }
        }
        if (now) {
            m_store.updatePage(*now, pageOf(b));
        } else {
            // Back under its own id, which the history's other entries know it by.
            auto s = db.prepare("INSERT INTO pages(id, view, name, flags, record) VALUES (?1, ?2, ?3, ?4, ?5)");
            s->bind(1, r.k1).bind(2, b.view).bind(3, b.name).bind(4, b.a).bindBlob(5, b.blob);
            s->run();
        }
    }
    // A page put back under its old menu may meanwhile hold that menu below it.
    for (const auto& [owner, dest] : links) {
        // Climbs from the owner through its parents. If page 5 leads to 9 again while 9 lies above
        // 5, the climb meets 9 and is refused. The step limit ends a climb caught in a loop that
        // does not pass through dest.
        std::int64_t at = owner;
        for (std::size_t steps = 0; const auto up = m_store.parentOf(at); ++steps) {
            if (up->pageId == dest || steps > 10'000'000)
                throw Refusal{"Undoing " + changeText(id) + " would make a loop in the tree"};
            at = up->pageId;
        }
    }
}

std::string Agent::Impl::undo(SessionId id, const Command& c, const Request& r)
{
    requireLock(id);
    std::int64_t change = 0;
    const auto [end, ec] = std::from_chars(c.args.data(), c.args.data() + c.args.size(), change);
    // The whole argument must be a number of at least 1, so "12x" and "0" are refused.
    if (!c.hasArgs || ec != std::errc() || end != c.args.data() + c.args.size() || change < 1)
        throw Refusal{"Give the number of the change to undo"};
    requirePayload(r, 0);
    undoing = change;
    return write([&] {
        history.undo(change);
        return "Undone " + changeText(change);
    });
}

} // namespace agent
