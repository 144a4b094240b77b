/*
 * Plays scripted host answers to the shading and reads back which rows of the tree model end up
 * shaded. A test queues the replies, starts the question and lets events run, then compares the
 * shade of each row and the summary text. Rows are shaded after a complete and plausible answer; a
 * refused or unfinished one leaves them as they are.
 */
#include "TreeFiles.h"

#include "support/ScriptedHost.h"
#include "tree/TreeListModel.h"
#include "tree/TreeShade.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// What the shading makes of the host's answer, trusted or not.
class TreeShadeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Gives rows 0 to 3 as TOP, FORUMS, CHAT and SYSOP, the order in which shaded() reports
        // them.
        tree.ParseTreeFile(files.write("TOP,00 1\nFORUMS,01 1\n*CHAT,02 2\n*SYSOP,01 1\n"));
        rows.setTree(&tree);
    }
    // Starts with these replies and lets the events in.
    bool shade(const std::vector<std::string>& replies)
    {
        // Queued before the start, which is what asks the question.
        host.answerList("sa:reach C", replies);
        const bool asked = shading.start('C', "", 10);
        // A fixed number of rounds, so that an answer which stays incomplete ends the wait as
        // well.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return asked;
    }
    std::vector<bool> shaded() const
    {
        std::vector<bool> out;
        for (int row = 0; row < rows.rowCount(); ++row)
            out.push_back(rows.data(rows.index(row), TreeListModel::ShadeRole).toBool());
        return out;
    }

    TreeFiles files;
    MenuTree tree;
    TreeListModel rows;
    ScriptedHost host;
    // Declared after the host and the rows it is given, so it is destroyed before them.
    TreeShade shading{host, &rows};
};

TEST_F(TreeShadeTest, ShadesWhatTheWholeAnswerLeavesOut)
{
    // The page lines name FORUMS and TOP, not in tree order, so rows 0 and 1 stay clear while CHAT
    // and SYSOP are shaded.
    ASSERT_TRUE(shade({"summary\t4\t2\t0\t2\t1", "key\tSYSOP", "page\tFORUMS\tselections", "page\tTOP\tselections"}));
    EXPECT_TRUE(shading.active());
    EXPECT_EQ(shaded(), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(shading.summary(), QStringLiteral("Shaded for no keys: 2 of 4 pages reached."));
    shading.stop();
    EXPECT_EQ(shaded(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(TreeShadeTest, AHostNotToBeBelievedShadesNothing)
{
    const QString refused = QStringLiteral("The host could not tell what no keys can reach.");
    const QString waiting = QStringLiteral("Asking what no keys can reach...");
    // The summary text tells the two outcomes apart: figures that cannot be right are refused at
    // once, while an answer announcing 2 pages and listing 1 is still being waited for.
    const std::vector<std::pair<std::vector<std::string>, QString>> answers = {
        {{}, waiting},                                                  // no answer (yet)
        {{"summary\t4\t2"}, refused},                                   // no such summary
        {{"summary\t4\t0\t0\t5\t0"}, refused},                          // more reached than there are pages
        {{"summary\t99\t0\t0\t99\t0"}, refused},                        // more pages than the tree could hold
        {{"summary\t4\t2\t0\t2\t0", "page\tTOP\tselections"}, waiting}, // an answer that stops short
    };
    // The same shading object takes the answers in turn, so a start must also replace the text
    // left by the refusal before it.
    for (const auto& [answer, said] : answers) {
        shade(answer);
        EXPECT_FALSE(shading.active()) << (answer.empty() ? "" : answer.front());
        EXPECT_EQ(shaded(), (std::vector<bool>{false, false, false, false}));
        EXPECT_EQ(shading.summary(), said);
    }
}

} // namespace
