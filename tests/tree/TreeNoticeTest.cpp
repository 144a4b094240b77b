/*
 * Checks that a menu tree edited in place ends with the same rows as one built anew, and that the
 * text of a change notice is parsed strictly before it is applied. In the first test a plain
 * vector of entries is the model: each edit is made to the vector and to the tree, and a second
 * tree built from the vector gives the expected rows. The notice tests go through parsing and
 * applying separately, since a text can be well formed and still not fit the tree at hand.
 */
#include "tree/TreeNotice.h"
#include "tree/MenuTree.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Appends the entries first and builds the rows once at the end, so its rows owe nothing to the
// code that edits in place. That makes it usable as the reference.
MenuTree built(const std::vector<TreeEntry>& entries)
{
    MenuTree tree;
    for (const TreeEntry& e : entries)
        tree.appendEntry(e.name, e.level, e.kind, e.lastSibling);
    tree.BuildTreeRows();
    return tree;
}

std::vector<std::string> rows(const MenuTree& tree)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tree.rowCount(); ++i)
        out.push_back(tree.rowText(i));
    return out;
}

// A random tree in file order: each entry at most one level below the one before it.
std::vector<TreeEntry> randomEntries(std::mt19937& random, std::size_t count, int& serial)
{
    std::vector<TreeEntry> out;
    int level = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The upper bound lets a level rise by one step but fall to any depth: after level 3 the
        // next is 0 to 4, and after 8 it is at most 8. The first entry is at 0 or 1.
        level = std::uniform_int_distribution<int>(0, std::min(level + 1, 8))(random);
        const auto length = std::uniform_int_distribution<int>(1, 15)(random);
        // The caller's counter runs on across calls, so names stay unique over the whole test and
        // a lookup by name has one right answer.
        std::string name = "P" + std::to_string(serial++);
        // Pads with X and does not cut the number off: serial 7 with length 5 gives P7XXX, while
        // serial 123 with length 1 stays P123.
        name.resize(static_cast<std::size_t>(std::max<int>(length, static_cast<int>(name.size()))), 'X');
        out.push_back(TreeEntry{name.substr(0, 15), static_cast<std::int16_t>(random() % 4),
                                static_cast<std::int16_t>(level), random() % 3 == 0});
    }
    return out;
}

TEST(TreeEdits, RowsAfterEditsInPlaceAreTheRowsOfARebuild)
{
    std::mt19937 random(31);
    int serial = 0;
    std::vector<TreeEntry> entries = randomEntries(random, 400, serial);
    MenuTree tree = built(entries);
    // Edits across the name and row blocks, at the start, in the middle and at the end.
    for (int step = 0; step < 200; ++step) {
        // One past the last entry is a possible position, so inserts at the end occur. There
        // nothing can be erased and the other branch is taken, as it is when the vector is empty.
        const std::size_t at = random() % (entries.size() + 1);
        if (random() % 2 == 0 && at < entries.size()) {
            // Clipped to what is left: at position 395 of 400 no more than 5 entries go.
            const std::size_t count = std::min<std::size_t>(random() % 90 + 1, entries.size() - at);
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at),
                          entries.begin() + static_cast<std::ptrdiff_t>(at + count));
            tree.eraseEntries(at, count);
        } else {
            // The inserted run starts again at level 0 or 1 whatever stands above it, so the joins
            // can jump by several levels.
            const auto more = randomEntries(random, random() % 90 + 1, serial);
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
            tree.insertEntries(at, more);
        }
        if (step % 7 == 0 && !entries.empty()) {
            const std::size_t i = random() % entries.size();
            entries[i].kind = static_cast<std::int16_t>(random() % 10);
            tree.setKind(i, entries[i].kind);
            entries[i].name = "R" + std::to_string(serial++);
            tree.renameEntry(i, entries[i].name);
        }
        // Compares the full row text after every step, because an edit can change the tree lines
        // of rows far from the edited ones.
        ASSERT_EQ(rows(tree), rows(built(entries))) << "after step " << step;
    }
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(tree.findEntry(entries.back().name), entries.size() - 1);
    EXPECT_EQ(tree.findEntry("NOSUCH"), std::nullopt);
}

TEST(TreeNotice, AHostileOrDamagedNoticeIsNotTaken)
{
    // The announced count is one above the limit, and no rows follow it.
    const std::string rowsPastLimit = "change 1\nview C\nmenu TOP " + std::to_string(MaxNoticeEntries + 1) + "\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no number", "view C\nretype A 1\n"},
        {"no end of line", "change 3\nview C"},
        {"fewer rows than announced", "change 3\nview C\nmenu TOP 2\n1 1 1 A\n"},
        {"a level past the deepest", "change 3\nview C\nmenu TOP 1\n51 1 1 A\n"},
        {"a kind past 9", "change 3\nview C\nmenu TOP 1\n1 10 1 A\n"},
        {"a name too long", "change 3\nview C\nrename A ABCDEFGHIJKLMNOP\n"},
        {"a negative number", "change -3\n"},
        {"a known keyword with other fields", "change 3\nview C\ndelete A B\n"},
        {"more rows than any notice holds", rowsPastLimit},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(ParseTreeNotice(text), std::nullopt) << name;

    // An unknown keyword is skipped and the line after it still counts, whereas a known keyword
    // with the wrong fields refuses the whole notice.
    const auto later = ParseTreeNotice("change 4\nview C\nlater-kind of line\nretype A 2\n");
    ASSERT_TRUE(later) << "a line of a later kind is passed over";
    EXPECT_EQ(later->retyped, (std::vector<std::pair<std::string, int>>{{"A", 2}}));
}

TEST(TreeNotice, ANoticeThatDoesNotFitTheRowsAsksForTheWholeTree)
{
    MenuTree tree = built({{"TOP", 1, 0, false}, {"A", 1, 1, true}});
    // These parse but cannot be applied: a menu that is not in the tree, a row at level 2 directly
    // under TOP at level 0, a notice that says the whole tree changed, and a root row given at
    // level 1.
    for (const char* text : {"change 2\nview C\nmenu GONE 0\n", "change 2\nview C\nmenu TOP 1\n2 1 1 B\n",
                             "change 2\nwhole\n", "change 2\nview C\nroot B 1\n1 1 0 B\n"}) {
        const auto notice = ParseTreeNotice(text);
        ASSERT_TRUE(notice) << text;
        EXPECT_FALSE(ApplyTreeNotice(tree, *notice)) << text;
    }
}

} // namespace
