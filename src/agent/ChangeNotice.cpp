/*
 * Numbers the changes and writes the text that tells of each one. noticeText turns the notes of a
 * write into lines for single pages, then lists the rows below each changed menu and each new root
 * as the store now holds them, so it must run after the change. One RegionWriter counts rows over
 * all these lists. When they pass the limit, or the notes name no view, the text just says that
 * the whole tree changed.
 */
#include "agent/ChangeNotice.h"

#include "agent/HistoryRows.h"
#include "agent/TreeFile.h"
#include "records/FieldText.h"

#include <algorithm>
#include <set>

namespace agent {

namespace {

std::string nameOf(const StoredPage& page)
{
    return FieldTextOf(page.record.name);
}

struct Row
{
    int level;
    int kind;
    // Whether the row is the last listed child of its parent.
    bool last;
    std::string name;
};

// The rows below a page, as the tree file gives them: levels counted from the
// page, none past the file's deepest level.
class RegionWriter
{
public:
    RegionWriter(MenuStore& store, char view) : m_store(store), m_view(view) {}

    // False once the notice has grown past MaxNoticeRows.
    bool subtree(const StoredPage& top, int baseLevel, int firstLevel, std::vector<Row>& rows)
    {
        struct Frame
        {
            std::int64_t id;
            int level;
            bool last;
        };
        std::vector<Frame> stack;
        // Each page is listed once at most, so links that form a loop cannot keep the walk going.
        std::set<std::int64_t> seen{top.id};
        const auto pushChildren = [&](const StoredPage& page, int level) {
            // The limit holds for the level in the whole tree, so the depth of the top page is
            // added to the level within the list.
            if (kindOf(page.record.flags) != PageKind::Menu || baseLevel + level >= MaxTreeLevel)
                return;
            std::vector<std::int64_t> children;
            for (int n = 0; n < 25; ++n) {
                if (const auto dest = m_store.selectionDest(page.id, n)) {
                    const auto child = m_store.pageById(*dest);
                    // Filtered before the last child is marked, so the mark falls on a row that is
                    // really listed.
                    if (child && child->record.mode == m_view)
                        children.push_back(*dest);
                }
            }
            // Pushed from last to first, so the stack gives them back in order of position, each
            // followed by its own subtree.
            for (std::size_t k = children.size(); k-- > 0;)
                stack.push_back(Frame{children[k], level + 1, k + 1 == children.size()});
        };
        pushChildren(top, firstLevel);
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            if (!seen.insert(f.id).second)
                continue;
            const auto page = m_store.pageById(f.id);
            if (!page)
                continue;
            rows.push_back(Row{f.level, static_cast<int>(kindOf(page->record.flags)), f.last, nameOf(*page)});
            // On false, rows is left partly filled and must be dropped.
            if (++m_rows > MaxNoticeRows)
                return false;
            pushChildren(*page, f.level);
        }
        return true;
    }

    std::size_t count() const { return m_rows; }
    void addOne() { ++m_rows; }

private:
    MenuStore& m_store;
    char m_view;
    std::size_t m_rows = 0;
};

void appendRows(std::string& out, const std::vector<Row>& rows)
{
    // A last child NEWS of kind 2 on level 1 becomes the line "1 2 1 NEWS".
    for (const Row& r : rows)
        out += std::to_string(r.level) + " " + std::to_string(r.kind) + " " + (r.last ? "1 " : "0 ") + r.name + "\n";
}

// How many menus lie above the page, up to its tree's head.
int depthOf(MenuStore& store, std::int64_t id)
{
    int depth = 0;
    while (const auto up = store.parentOf(id)) {
        id = up->pageId;
        // Stops one past the deepest level, which also ends a loop; subtree then lists nothing
        // below the page.
        if (++depth > MaxTreeLevel)
            break;
    }
    return depth;
}

// Keeps the first of equal entries in its old place, which sorting would not.
template <typename T> void dedupe(std::vector<T>& v)
{
    std::vector<T> out;
    for (const T& x : v)
        if (std::find(out.begin(), out.end(), x) == out.end())
            out.push_back(x);
    v.swap(out);
}
} // namespace

std::int64_t readChangeNumber(sql::Database& db)
{
    // The entries waiting in page rows count too.
    return readJournal(db).number;
}

namespace {
void storeChangeNumber(sql::Database& db, std::int64_t number)
{
    // The file may be of an older schema, with the number alone in the table.
    db.exec("CREATE TABLE IF NOT EXISTS host_changes(number INTEGER NOT NULL)");
    auto s = db.prepare("UPDATE host_changes SET number = ?1");
    s->bind(1, number);
    s->run();
    // The update has no condition, so zero changed rows means the table is still empty and needs
    // its one row.
    if (db.changes() == 0) {
        auto i = db.prepare("INSERT INTO host_changes(number) VALUES (?1)");
        i->bind(1, number);
        i->run();
    }
}
} // namespace

std::int64_t countChangeAfter(sql::Database& db, std::int64_t atLeast)
{
    // Covers the read as well as the store, so that two writers cannot take the same number.
    sql::Transaction t(db, sql::Transaction::Write);
    // With 41 stored and atLeast 50 the new number is 51; with 60 stored it is 61. The number thus
    // rises past both.
    const std::int64_t number = std::max(readChangeNumber(db), atLeast) + 1;
    storeChangeNumber(db, number);
    t.commit();
    return number;
}

std::string wholeNoticeText(std::int64_t number)
{
    return "change " + std::to_string(number) + "\nwhole\n";
}

std::string noticeText(MenuStore& store, const ChangeNotes& notes, std::int64_t number)
{
    if (notes.whole || !notes.view)
        return wholeNoticeText(number);
    ChangeNotes n = notes;
    dedupe(n.menus);
    dedupe(n.roots);
    dedupe(n.unrooted);
    std::string out = "change " + std::to_string(number) + "\nview " + std::string(1, n.view) + "\n";
    for (const auto& [from, to] : n.renamed)
        out += "rename " + from + " " + to + "\n";
    for (const auto& [name, kind] : n.retyped)
        out += "retype " + name + " " + std::to_string(kind) + "\n";
    for (const auto& name : n.deleted)
        out += "delete " + name + "\n";
    for (const auto& name : n.created)
        out += "create " + name + "\n";
    for (const auto& name : n.unrooted)
        out += "unroot " + name + "\n";
    RegionWriter writer(store, n.view);
    for (const std::int64_t id : n.menus) {
        const auto page = store.pageById(id);
        // A menu noted during the write may have been deleted by the end of it.
        if (!page || page->record.mode != n.view)
            continue;
        std::vector<Row> rows;
        if (!writer.subtree(*page, depthOf(store, id), 0, rows))
            return wholeNoticeText(number);
        // The number of rows goes first, so a reader knows where the list ends.
        out += "menu " + nameOf(*page) + " " + std::to_string(rows.size()) + "\n";
        appendRows(out, rows);
    }
    for (const std::int64_t id : n.roots) {
        const auto page = store.pageById(id);
        // The noted pages are only candidates: one that has a parent after all, or is TOP, is no
        // orphan root.
        if (!page || page->record.mode != n.view || nameOf(*page) == "TOP" || store.parentOf(id))
            continue;
        // The root itself is the first row, on level 0, with its children on level 1; a menu's
        // list starts with its children instead.
        std::vector<Row> rows{Row{0, static_cast<int>(kindOf(page->record.flags)), false, nameOf(*page)}};
        writer.addOne();
        if (!writer.subtree(*page, 0, 0, rows))
            return wholeNoticeText(number);
        out += "root " + nameOf(*page) + " " + std::to_string(rows.size()) + "\n";
        appendRows(out, rows);
    }
    return out;
}

} // namespace agent
