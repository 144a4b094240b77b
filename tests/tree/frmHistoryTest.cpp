/*
 * Tests the window that lists the changes made on the host and undoes a picked one. Most tests
 * script the listing, call load(), and then check the columns, the tool tips, the question before
 * an undo and the commands sent after it. An undo that succeeds has to fetch both the Menu Tree
 * and the list again; a refused one fetches neither. The last test makes a real change on the
 * embedded host and takes it back.
 */
#include "TreeWindowFixture.h"

#include "dialogs/HelpFile.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "tree/frmHistory.h"
#include "ui/Help.h"

#include <QCoreApplication>
#include <QTreeWidget>

namespace {

// One change per line, newest first, with tabs between number, time, account, command and pages.
const std::string Listing = "12\t2026-12-24 09:00:00\tann\trenamepage CNEWS\tC:HEADLINES (was NEWS)\n"
                            "11\t2026-12-24 08:59:00\tbob\tcreatepage CNEWS\tC:NEWS (new)\n";
// The number of changes wanted is part of the command, so the script follows the constant when
// that changes.
const std::string ListCommand = "sa:history " + std::to_string(HistoryListed);
const std::string TreeFetch = "(f=\"DEMO.C_T\")saf:buildtree C";

} // namespace

class frmHistoryTest : public TreeWindowTest
{
protected:
    // Counts exact matches of the whole command, so that "sa:undo 1" would not be counted for
    // "sa:undo 11".
    std::size_t count(const std::string& command) const
    {
        const auto all = host.commands();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), command));
    }
};

TEST_F(frmHistoryTest, ListsTheHostsChangesNewestFirstInColumns)
{
    // Two answers to one command are used in turn: the first load gets the listing, the second the
    // refusal.
    host.answer(ListCommand, Listing);
    // A host without a history answers with its refusal.
    host.answer(ListCommand, "Unknown command");
    frmHistory window(context);
    window.load();
    ASSERT_EQ(window.lstHistory->topLevelItemCount(), 2);
    const QTreeWidgetItem* first = window.lstHistory->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("12"));
    EXPECT_EQ(first->text(2), QStringLiteral("ann"));
    EXPECT_EQ(first->text(3), QStringLiteral("renamepage CNEWS"));
    EXPECT_EQ(first->text(4), QStringLiteral("C:HEADLINES (was NEWS)"));
    EXPECT_EQ(window.selectedChange(), 12) << "the newest is picked";
    EXPECT_TRUE(window.cmdUndo->isEnabled());
    // The same number is looked up in the shipped help file further down.
    EXPECT_EQ(HelpContextOf(&window), 33);

    expectMessage();
    window.load();
    // Clearing waits for the box to have been answered, so the checks below see its message.
    expectedDialogs.clear();
    // A failed load empties the list and disables Undo, so no change from the earlier listing can
    // be picked any more.
    EXPECT_EQ(window.lstHistory->topLevelItemCount(), 0);
    EXPECT_FALSE(window.cmdUndo->isEnabled());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to read the history: Unknown command"));
}

TEST_F(frmHistoryTest, TheCommandAndPagesToolTipsArePlainText)
{
    const std::string command = "renamepage <b>CNEWS</b>";
    const std::string pages = "<font color=red>YOUR HOST IS HACKED</font> <img src=\"/etc/a.png\">";
    host.answer(ListCommand, "12\t2026-12-24 09:00:00\tann\t" + command + "\t" + pages + "\n");
    frmHistory window(context);
    window.load();
    ASSERT_EQ(window.lstHistory->topLevelItemCount(), 1);
    // Reads the tips as a user would see them: the tags must appear as typed, which they would not
    // if Qt took the text for markup.
    EXPECT_EQ(shownToolTip(window.lstHistory->topLevelItem(0)->toolTip(3)), QString::fromLatin1(command));
    EXPECT_EQ(shownToolTip(window.lstHistory->topLevelItem(0)->toolTip(4)), QString::fromLatin1(pages));
}

// A long command is shown whole, its column as wide as it; both long columns have tooltips.
TEST_F(frmHistoryTest, TheCommandColumnFitsItsLongestEntry)
{
    const std::string command = "importtree C replacing every page of the client view";
    host.answer(ListCommand,
                "13\t2026-12-24 09:01:00\tann\t" + command + "\tC:TOP C:FORUMS C:CHAT C:FILES\n" + Listing);
    frmHistory window(context);
    window.load();
    const QTreeWidgetItem* first = window.lstHistory->topLevelItem(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->toolTip(3), QString::fromStdString(command));
    EXPECT_EQ(first->toolTip(4), QStringLiteral("C:TOP C:FORUMS C:CHAT C:FILES"));
    // Measured in the list's own font. The column must be wider than the bare text, since a cell
    // also needs its margins.
    const int textWidth = window.lstHistory->fontMetrics().horizontalAdvance(QString::fromStdString(command));
    EXPECT_GT(window.lstHistory->columnWidth(3), textWidth);
}

TEST_F(frmHistoryTest, UndoAsksFirstThenRefreshesTheTreeAndTheList)
{
    // An undo refreshes the Menu Tree window, so one has to be open for the fetch to be seen.
    ASSERT_NE(openWithDemoTree(), nullptr);
    host.answer(ListCommand, Listing);
    frmHistory window(context);
    window.load();
    // Moves off the newest change, which load() had picked, so the undo below must follow the
    // selection and send 11 and not 12.
    window.lstHistory->setCurrentItem(window.lstHistory->topLevelItem(1));

    expectedDialogs.push_back(answerMessageBox(messages, QStringLiteral("No")));
    window.undoSelected();
    expectedDialogs.clear();
    EXPECT_EQ(count("sa:undo 11"), 0u) << "No sends nothing";
    ASSERT_EQ(messages.size(), 1u);
    // The wording is compared after simplified() has turned line breaks and runs of blanks into
    // single blanks, so the layout of the question is left open.
    EXPECT_TRUE(
        messages[0].text.simplified().startsWith(QStringLiteral("Undo change 11, createpage CNEWS (C:NEWS (new))?")))
        << messages[0].text.toStdString();

    // Taken after the refused question, so that the difference below belongs to the confirmed undo
    // alone.
    const std::size_t trees = count(TreeFetch);
    host.answer("sa:undo 11", "Undone change 11");
    expectedDialogs.push_back(answerMessageBox(messages, QStringLiteral("Yes")));
    window.undoSelected();
    expectedDialogs.clear();
    EXPECT_EQ(count("sa:undo 11"), 1u);
    EXPECT_EQ(count(TreeFetch), trees + 1) << "the Menu Tree is fetched anew";
    // One request came from load() and the other from the undo.
    EXPECT_EQ(count(ListCommand), 2u) << "and the list";
}

TEST_F(frmHistoryTest, ARefusedUndoSaysWhyAndChangesNothingHere)
{
    ASSERT_NE(openWithDemoTree(), nullptr);
    host.answer(ListCommand, Listing);
    host.answer("sa:undo 12", "Change 13 came later and changed the same pages: undo it first");
    frmHistory window(context);
    window.load();
    const std::size_t trees = count(TreeFetch);
    // Two boxes follow each other within one call: the question, answered with Yes, and then the
    // host's refusal. They are expected in that order, so the refusal is the second message.
    expectedDialogs.push_back(answerMessageBox(messages, QStringLiteral("Yes")));
    expectMessage();
    window.undoSelected();
    expectedDialogs.clear();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text.simplified().toStdString(),
              "Unable to undo: Change 13 came later and changed the same pages: undo it first");
    // Nothing changed on the host, so neither the tree nor the list is asked for again.
    EXPECT_EQ(count(TreeFetch), trees);
    EXPECT_EQ(count(ListCommand), 1u);
}

TEST(frmHistoryHelp, TheWindowsHelpTopicIsShipped)
{
    QString error;
    // Looks for the help file beside the test program, so it has to be put there by the build.
    const auto file =
        HelpFile::load(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zorva000.hlp")), &error);
    ASSERT_TRUE(file) << error.toStdString();
    const HelpTopic* topic = file->topic(33);
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->title, QStringLiteral("History"));
}

// The whole round through the real host: a change made, listed with its
// account, and undone from the window.
TEST(frmHistoryOnEmbeddedHost, TheNewestChangeIsListedAndUndone)
{
    QTemporaryDir home;
    EmbeddedHost host(EmbeddedHostOptions{home.path().toStdString(), false, "tester"});
    HostEventReceiver receiver;
    ASSERT_NE(host.regapp("ZORVA", &receiver), 0);
    ProgramState state;
    AppContext context{state, host};
    ASSERT_EQ(SendCommand(host, "sa:lock"), "Access granted");
    // The length is given because the data contains a zero byte, at which a plain string literal
    // would end.
    ASSERT_EQ(SendRecord(host, "sa:createpage CLOUNGE", std::string("\1\0", 2), 2), "Created page");

    frmHistory window(context);
    window.load();
    ASSERT_EQ(window.lstHistory->topLevelItemCount(), 1);
    EXPECT_EQ(window.lstHistory->topLevelItem(0)->text(2), QStringLiteral("tester"));
    EXPECT_EQ(window.lstHistory->topLevelItem(0)->text(4), QStringLiteral("C:LOUNGE (new)"));

    std::vector<ShownMessage> messages;
    // Set up before the undo, because the question box blocks undoSelected() until it is answered.
    auto question = answerMessageBox(messages, QStringLiteral("Yes"));
    window.undoSelected();
    question.wait();
    PageRecord page;
    EXPECT_FALSE(RequestRecord(host, "sa:getpage CLOUNGE", page)) << "the page is gone again";
    // An undo does not remove the change from the history. It is recorded as a change of its own,
    // so the creation stays below it.
    ASSERT_EQ(window.lstHistory->topLevelItemCount(), 2) << "the undo is listed, newest first";
    EXPECT_EQ(window.lstHistory->topLevelItem(0)->text(3), QStringLiteral("undo 1"));
    EXPECT_EQ(window.lstHistory->topLevelItem(0)->text(4), QStringLiteral("C:LOUNGE (deleted)"));
}
