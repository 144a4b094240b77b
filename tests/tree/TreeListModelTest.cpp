/*
 * Checks the list model over small trees parsed from files written on the spot: the row texts, the
 * search for page names, and the background that marks rows outside an account's branches. The
 * model is given a pointer to a tree and is then read through the usual index and data calls.
 * Placeholder, tree and empty list are states it switches between, and the scope set on it carries
 * over to the next tree.
 */
#include "TreeFiles.h"

#include "tree/TreeListModel.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace {

TEST(TreeListModel, PassesTheModelTesterThroughEveryState)
{
    TreeFiles files;
    MenuTree tree;
    tree.ParseTreeFile(files.write("TOP,00 1\nFORUMS,01 1\nCHAT,02 2\n*FILES,02 3\n"));
    TreeListModel model;
    // Attached before the first change so that every switch below is watched; in Fatal mode an
    // inconsistent model aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    model.showPlaceholder();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0).data().toString(), QStringLiteral("(Building menu tree, please wait)4"));

    model.setTree(&tree);
    ASSERT_EQ(model.rowCount(), 4);
    // Level 02 gives one bar before the branch sign. CHAT gets a plus, and FILES, starred in the
    // file, a backslash.
    EXPECT_EQ(model.index(2).data().toString(), QStringLiteral("|+CHAT 2"));
    EXPECT_EQ(model.index(3).data().toString(), QStringLiteral("|\\FILES 3"));
    EXPECT_FALSE(model.index(0).data(Qt::DecorationRole).isValid());

    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

// Byte C4 followed by R is not valid UTF-8, so decoding the row that way would lose the letter.
TEST(TreeListModel, RowTextBytesReachTheListAsLatin1)
{
    TreeFiles files;
    MenuTree tree;
    tree.ParseTreeFile(files.write("\xC4RGER,00 1\n"));
    TreeListModel model;
    model.setTree(&tree);
    EXPECT_EQ(model.index(0).data().toString(), QString(QChar(0xC4)) + QStringLiteral("RGER 1"));
}

TEST(TreeListModel, FindsPageNamesByPrefixIgnoringCaseAndTreeCharacters)
{
    TreeFiles files;
    MenuTree tree;
    tree.ParseTreeFile(files.write("TOP,00 1\nFORUMS,01 1\nCHAT,02 2\n*CHESS,02 3\n+CHIPS,01 1\n\xE4pfel,01 1\n"));
    TreeListModel model;
    model.setTree(&tree);

    struct Case
    {
        QString prefix;
        int start;
        int row;
    };
    // The start row itself counts: "C" from 3 finds CHESS in row 3. The search wraps, so "t" from
    // 1 comes round to TOP in row 0. Case is also ignored beyond ASCII, C4 finding E4 in row 5,
    // while a character outside Latin-1 or an empty prefix finds nothing.
    const Case cases[] = {{QStringLiteral("c"), 0, 2},    {QStringLiteral("C"), 3, 3}, {QStringLiteral("ch"), 4, 4},
                          {QStringLiteral("che"), 0, 3},  {QStringLiteral("t"), 1, 0}, {QStringLiteral("chip"), 0, 4},
                          {QStringLiteral("z"), 0, -1},   {QStringLiteral(""), 0, -1}, {QString(QChar(0xC4)), 0, 5},
                          {QString(QChar(0x263A)), 0, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(model.findPageName(c.prefix, c.start), c.row) << c.prefix.toStdString() << " from " << c.start;

    // "b" is the placeholder's first letter after its bracket, so a search that skipped signs
    // would hit it.
    model.showPlaceholder();
    EXPECT_EQ(model.findPageName(QStringLiteral("b"), 0), -1) << "the placeholder is no page";
}

} // namespace

TEST(TreeListModel, ShadesTheRowsOutsideTheAccountsBranches)
{
    TreeFiles files;
    MenuTree tree;
    tree.ParseTreeFile(files.write("TOP,00 1\nFORUMS,01 1\nFORUM-A,02 2\nFORUM-SUB,02 1\n*FORUM-DEEP,03 3\n"
                                   "CHAT,01 1\n*CHAT-X,02 2\n*NEWS,01 1\nOLD,00 2\n"));
    TreeListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto shaded = [&model] {
        // One character per row, x for a row with a background of its own.
        std::string out;
        for (int row = 0; row < model.rowCount(); ++row)
            out += model.index(row).data(Qt::BackgroundRole).isValid() ? 'x' : '.';
        return out;
    };
    model.setTree(&tree);
    EXPECT_EQ(shaded(), ".........") << "a whole-tree account may change every page";
    // Only the branches of the view shown count: A:CHAT is another view's.
    model.setScope(false, "C:FORUMS A:CHAT", 'C');
    // The branch runs from FORUMS in row 1 through the deeper rows 2 to 4 and ends at CHAT, which
    // is back at level 01.
    EXPECT_EQ(shaded(), "x....xxxx");
    model.setScope(false, "C:FORUMS A:CHAT", 'A');
    EXPECT_EQ(shaded(), "xxxxx..xx");
    model.setScope(false, "C:FORUM-SUB C:OLD", 'C');
    // Two branches at once: FORUM-SUB with its child in rows 3 and 4, and OLD, a page without
    // children, in row 8.
    EXPECT_EQ(shaded(), "xxx..xxx.");

    // A new tree is judged anew.
    MenuTree other;
    // The scope set last still holds. FORUM-SUB is now row 1, which was shaded in the old tree, so
    // shading kept from before would show.
    other.ParseTreeFile(files.write("TOP,00 1\n*FORUM-SUB,01 1\n"));
    model.setTree(&other);
    EXPECT_EQ(shaded(), "x.");
}
