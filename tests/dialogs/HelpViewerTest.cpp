/*
 * Tests the help in two layers. The HelpFile tests parse literal text and the shipped file and
 * check topics, search results, error messages and links. The WinHelpTest tests send command
 * numbers with data through WinHelp, find the window with openViewer, and read the outcome from
 * its current context, contents list and topic text. One window serves successive calls, so within
 * a test each step starts from the topic, search text and focus that the step before left behind.
 */
#include "dialogs/HelpViewer.h"
#include "dialogs/HelpFile.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

const QString ShippedHelp = QStringLiteral("zorva000.hlp"); // beside the test program, as beside treewright

// Returns null when no viewer is visible, so callers assert the result before they use it. A
// viewer that exists but is hidden is passed over.
HelpViewer* openViewer()
{
    auto viewers = QApplication::topLevelWidgets();
    for (QWidget* w : viewers) {
        if (auto* viewer = qobject_cast<HelpViewer*>(w); viewer && viewer->isVisible())
            return viewer;
    }
    return nullptr;
}

// Base of the tests that call WinHelp. The parser tests do without it, as they open no window.
// googletest runs TearDown even after a failed ASSERT, so command 2 is sent however the test ends.
class WinHelpTest : public ::testing::Test
{
protected:
    void TearDown() override { WinHelp(nullptr, ShippedHelp, 2, {}); }
};

TEST(HelpFile, ParsesTopicsKeywordsAndBodies)
{
    QString error;
    // One text covers several allowances: a comment and blank lines before the first topic, blanks
    // around the separators or none, a header without keywords, and line ends with and without a
    // carriage return.
    const auto file = HelpFile::parse(QStringLiteral("# a comment\n\n"
                                                     "@topic 2 | Menu Tree | tree; refresh ;\n"
                                                     "Shows the tree.\n\n"
                                                     "@topic 10|Close\r\n"
                                                     "Closes.\r\n"),
                                      &error);
    ASSERT_TRUE(file) << error.toStdString();
    ASSERT_EQ(file->topics().size(), 2u);
    const HelpTopic* tree = file->topic(2);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->title, QStringLiteral("Menu Tree"));
    // "tree; refresh ;" gives two keywords: the blanks around each are cut off, and the empty
    // piece after the last semicolon is dropped.
    EXPECT_EQ(tree->keywords, (QStringList{QStringLiteral("tree"), QStringLiteral("refresh")}));
    // The blank line before the next header does not become part of the body.
    EXPECT_EQ(tree->body, QStringLiteral("Shows the tree."));
    // The carriage returns of the second topic must not stay in its text, or this comparison would
    // fail.
    EXPECT_EQ(file->topic(10)->body, QStringLiteral("Closes."));
    EXPECT_EQ(file->topic(3), nullptr);

    EXPECT_EQ(file->search(QStringLiteral("REFR")).size(), 1u); // keyword, any case
    EXPECT_EQ(file->search(QStringLiteral("clo")).size(), 1u);  // title
    EXPECT_EQ(file->search(QString()).size(), 2u);              // everything
    EXPECT_TRUE(file->search(QStringLiteral("nothing")).empty());
    // Unlike search, exact needs the whole keyword, though in any letter case: "Tree" finds topic
    // 2 by its keyword "tree", while "tre" finds nothing. The title "Menu Tree" does not come into
    // it, being longer than the key.
    EXPECT_EQ(file->exact(QStringLiteral("Tree")).size(), 1u);
    EXPECT_TRUE(file->exact(QStringLiteral("tre")).empty());
}

TEST(HelpFile, RefusesMalformedFilesWithTheLine)
{
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"@topic x | Title\nbody", "line 1: a topic header needs a number after @topic"},
        {"@topic3 | Title\nbody", "line 1: a topic header needs a number after @topic"},
        {"@topic 3 Title\nbody", "line 1: a topic header needs a \"|\" after its number"},
        {"@topic 3 |\nbody", "line 1: a topic header needs a title"},
        {"@topic 3 |   | key\nbody", "line 1: a topic header needs a title"},
        {"@topic 1 | A\n\n@topic 1 | B\n", "line 3: topic 1 is given twice"},
        {"stray text\n@topic 1 | A\n", "line 1: text before the first topic"},
        {"# only comments\n", "no topics"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(HelpFile::parse(QString::fromLatin1(c.text), &error)) << c.text;
        // Only part of the message is compared, so the parser may put more text around it.
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
    }
}

// Thousands of blanks around a title are blanks, not a reason to refuse the file.
TEST(HelpFile, AHeaderWithThousandsOfBlanksIsStillReadRightly)
{
    const QString blanks(5000, QLatin1Char(' '));
    QString error;
    const auto file = HelpFile::parse(QStringLiteral("@topic 5 |") + blanks + QStringLiteral("Advanced") + blanks +
                                          QStringLiteral("| delete\nbody\n"),
                                      &error);
    ASSERT_TRUE(file) << error.toStdString();
    EXPECT_EQ(file->topic(5)->title, QStringLiteral("Advanced"));
    EXPECT_EQ(file->topic(5)->keywords, QStringList{QStringLiteral("delete")});

    // The same run of blanks with no title in it must still be refused, and for the right reason.
    EXPECT_FALSE(HelpFile::parse(QStringLiteral("@topic 5 |") + blanks + QStringLiteral("\n"), &error));
    EXPECT_EQ(error, QStringLiteral("line 1: a topic header needs a title"));
}

TEST(HelpFile, ShippedFileCoversEveryHelpContextAndItsLinksResolve)
{
    QString error;
    const auto file = HelpFile::load(QDir(QCoreApplication::applicationDirPath()).filePath(ShippedHelp), &error);
    ASSERT_TRUE(file) << error.toStdString();
    // Context numbers run from 1 to 32 without a gap. The length check after the lookup rejects a
    // topic with hardly any text.
    for (int context = 1; context <= 32; ++context) {
        const HelpTopic* topic = file->topic(context);
        ASSERT_NE(topic, nullptr) << context;
        EXPECT_GT(topic->body.size(), 40) << context;
    }
    // Matches the tail of a link and captures its number: in "[Jump](topic:26)" it finds
    // "](topic:26)" and yields 26, which must then be a topic of the same file.
    static const QRegularExpression link(QStringLiteral("\\]\\(topic:(\\d+)\\)"));
    for (const HelpTopic& topic : file->topics()) {
        for (const auto& match : link.globalMatch(topic.body))
            EXPECT_NE(file->topic(match.captured(1).toInt()), nullptr) << topic.context;
    }
}

// The letters and digits of a text, in order: what markup that renders leaves alone.
QString wordCharacters(const QString& text)
{
    // Blanks, line breaks and punctuation are dropped, so "**Page name**: 15" and "Page name: 15"
    // both give "Pagename15". Source and rendered text can then be compared although their layout
    // differs.
    QString kept;
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            kept += c;
    }
    return kept;
}

TEST_F(WinHelpTest, EveryShippedTopicRendersAllItsTextAndNoMarkup)
{
    WinHelp(nullptr, ShippedHelp, 1, 1);
    HelpViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    // The loop below reads its topics from the viewer's own file, so that file has to be there.
    ASSERT_NE(viewer->helpFile(), nullptr);
    // Link targets and character references are markup; everything else the author wrote is shown.
    static const QRegularExpression notShown(QStringLiteral("\\]\\(topic:\\d+\\)|&#?\\w+;"));
    // A raw string is not needed for the pattern above, but its doubled backslashes stand for
    // single ones. The loop takes in every topic of the file, including any without a context in
    // the windows.
    for (const HelpTopic& topic : viewer->helpFile()->topics()) {
        viewer->showContext(topic.context);
        const QString shown = viewer->txtTopic->toPlainText();
        // The viewer shows the title above the body, so the expected text needs both.
        QString written = topic.title + QLatin1Char(' ') + topic.body;
        // Link targets and character references go before the comparison, because their letters
        // and digits would otherwise count as text that was not shown. "[Jump](topic:26)" becomes
        // "[Jump]", and the bracket itself is dropped by wordCharacters.
        written.replace(notShown, QStringLiteral("]"));
        // A tag the reader took for markup swallows its words ("<No icons available>").
        EXPECT_EQ(wordCharacters(shown).toStdString(), wordCharacters(written).toStdString())
            << topic.context << ": " << shown.toStdString();
        // The comparison above ignores punctuation, so marks that leak into the display need a
        // check of their own.
        for (const char* leftover : {"**", "](", "topic:", "\\", "\"\"", "`"})
            EXPECT_FALSE(shown.contains(QLatin1String(leftover))) << topic.context << " shows " << leftover;
        // Shown angle brackets have to come in pairs; a single one would mean that part of a
        // "<...>" phrase was lost.
        EXPECT_EQ(shown.count(QLatin1Char('<')), shown.count(QLatin1Char('>'))) << topic.context;
    }
}

TEST_F(WinHelpTest, ContextOpensItsTopicInOneReusedWindow)
{
    // Command 1 opens the topic whose context number is given as data.
    WinHelp(nullptr, ShippedHelp, 1, 2);
    HelpViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->currentContext(), 2);
    EXPECT_TRUE(viewer->txtTopic->toPlainText().contains(QStringLiteral("Menu Tree window")));
    EXPECT_EQ(viewer->lstContents->currentItem()->text(), QStringLiteral("The Menu Tree window"));

    WinHelp(nullptr, ShippedHelp, 1, 31);
    // The same pointer as before shows that the second request reused the window and did not open
    // another.
    EXPECT_EQ(openViewer(), viewer);
    EXPECT_EQ(viewer->currentContext(), 31);

    // Choosing from the contents and following a link inside a topic.
    viewer->lstContents->setCurrentRow(0);
    // Changing the current row is enough to show its topic, without a click. The first row is
    // topic 1.
    EXPECT_EQ(viewer->currentContext(), 1);
    // The signal is emitted directly, which stands for a click on a link without having to find
    // its place in the text.
    emit viewer->txtTopic->anchorClicked(QUrl(QStringLiteral("topic:5")));
    EXPECT_EQ(viewer->currentContext(), 5);
    emit viewer->txtTopic->anchorClicked(QUrl(QStringLiteral("https://example.invalid/")));
    // An address that is not of the "topic:" form leaves the current topic as it was.
    EXPECT_EQ(viewer->currentContext(), 5);

    // No context at all (neither control nor window has one) opens the contents.
    WinHelp(nullptr, ShippedHelp, 1, 0);
    EXPECT_EQ(viewer->currentContext(), 1);

    // The contents command opens the first topic, or the one set as contents.
    WinHelp(nullptr, ShippedHelp, 1, 9);
    // Topic 9 was opened just before, so arriving at 1 shows that the command changed the topic.
    WinHelp(nullptr, ShippedHelp, 3, 0);
    EXPECT_EQ(viewer->currentContext(), 1);
    // Command 5 chooses the topic that command 3 opens from then on, here 2 in place of the first.
    WinHelp(nullptr, ShippedHelp, 5, 2);
    WinHelp(nullptr, ShippedHelp, 3, 0);
    EXPECT_EQ(viewer->currentContext(), 2);
    // Takes the choice back. Another test expects command 3 to open topic 1, and would fail if the
    // 2 were still set.
    WinHelp(nullptr, ShippedHelp, 5, 0);
}

TEST_F(WinHelpTest, PartialKeyOpensTheSearchFocusedAndFiltersByTitleAndKeyword)
{
    WinHelp(nullptr, ShippedHelp, 0x105, QString());
    HelpViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->focusWidget(), viewer->txtSearch);
    // The unfiltered count is the measure for the filtered one below.
    const int everything = viewer->lstContents->count();
    EXPECT_GE(everything, 32);

    // Typed key by key into the field, so the list has to follow the text as it changes.
    QTest::keyClicks(viewer->txtSearch, QStringLiteral("swap"));
    ASSERT_GE(viewer->lstContents->count(), 1);
    EXPECT_LT(viewer->lstContents->count(), everything);
    for (int row = 0; row < viewer->lstContents->count(); ++row) {
        // Each row keeps its context number under Qt::UserRole. The row index cannot be used for
        // it, since filtering shifts the rows.
        const int context = viewer->lstContents->item(row)->data(Qt::UserRole).toInt();
        EXPECT_TRUE(context == 32 || context == 17) << context;
    }
    QTest::keyClick(viewer->txtSearch, Qt::Key_Return); // opens the first match
    EXPECT_NE(viewer->currentContext(), 0);

    // A keyword of one topic opens it; a keyword of several leaves the choice in the search.
    WinHelp(nullptr, ShippedHelp, 0x101, QStringLiteral("Rename page"));
    EXPECT_EQ(viewer->currentContext(), 7);
    WinHelp(nullptr, ShippedHelp, 0x101, QStringLiteral("rename"));
    EXPECT_EQ(viewer->currentContext(), 7);
    EXPECT_EQ(viewer->txtSearch->text(), QStringLiteral("rename"));
    // At least two topics match, which is why the request could not settle on one by itself.
    EXPECT_GE(viewer->lstContents->count(), 2);
}

TEST_F(WinHelpTest, RequestAfterASearchShowsTheTopicAskedFor)
{
    // The user searches, clicks a result, and goes back to the main window.
    WinHelp(nullptr, ShippedHelp, 0x105, QStringLiteral("rename"));
    HelpViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
    QListWidget* list = viewer->lstContents;
    // Looked up by context number, because the row of topic 7 depends on what the search lets
    // through.
    QListWidgetItem* rename = nullptr;
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(Qt::UserRole).toInt() == 7)
            rename = list->item(row);
    }
    ASSERT_NE(rename, nullptr);
    // Item views take mouse events on their viewport, and visualItemRect gives its position in the
    // viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(rename).center());
    ASSERT_EQ(viewer->currentContext(), 7);
    // The rest of the test depends on the list having the focus. A Qt item view that gains the
    // focus without a current item can make its first one current, and in this list that would
    // open a topic.
    ASSERT_EQ(viewer->focusWidget(), list);
    QWidget mainWindow;
    // Leaving the viewer before each request forces it to be activated again, and this brings the
    // focus event that the test is about.
    const auto leaveForTheMainWindow = [&] {
        mainWindow.show();
        mainWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow));
    };
    leaveForTheMainWindow();

    // The help comes back with the focus in its list, which must not choose a topic of its own.
    const struct
    {
        // Each row gives a command, its data and the context expected afterwards. {3, 0, 1} is the
        // contents command ending at topic 1; {1, 999, 0} asks for a number without a topic, which
        // leaves context 0. The row after it shows that the viewer recovers from that.
        int command;
        int data;
        int shown;
    } requests[] = {{1, 2, 2}, {3, 0, 1}, {1, 999, 0}, {1, 31, 31}};
    for (const auto& r : requests) {
        WinHelp(nullptr, ShippedHelp, r.command, r.data);
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
        // Delivers events still waiting after the activation, so that a late change of topic would
        // be seen by the checks below.
        QCoreApplication::processEvents();
        EXPECT_EQ(viewer->currentContext(), r.shown) << r.command << " " << r.data;
        if (r.shown != 0) {
            const HelpTopic* topic = viewer->helpFile()->topic(r.shown);
            // The number alone could be right while an older text is still displayed, so the shown
            // text is checked as well.
            EXPECT_TRUE(viewer->txtTopic->toPlainText().startsWith(topic->title)) << r.data;
            ASSERT_NE(list->currentItem(), nullptr) << r.data; // the contents list it, search or not
            EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toInt(), r.shown);
        } else {
            EXPECT_TRUE(viewer->txtTopic->toPlainText().contains(QStringLiteral("no topic for context number")));
            // No row may stay current, since it would point to a topic that is not the one on
            // display.
            EXPECT_EQ(list->currentItem(), nullptr);
        }
        leaveForTheMainWindow();
    }
}

TEST_F(WinHelpTest, MissingFileOrTopicIsExplainedInTheWindow)
{
    WinHelp(nullptr, ShippedHelp, 1, 999);
    HelpViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->currentContext(), 0);
    EXPECT_TRUE(viewer->txtTopic->toPlainText().contains(QStringLiteral("no topic for context number 999")));

    // A fresh temporary directory has no files, so the name below cannot be read on any machine.
    QTemporaryDir empty;
    WinHelp(nullptr, empty.filePath(QStringLiteral("zorva002.HLP")), 1, 2);
    EXPECT_EQ(viewer->currentContext(), 0);
    // The viewer is still open with the shipped file's topics, and its list must be emptied when
    // the new file cannot be read.
    EXPECT_EQ(viewer->lstContents->count(), 0);
    EXPECT_TRUE(viewer->txtTopic->toPlainText().contains(QStringLiteral("cannot be read")));
    WinHelp(nullptr, empty.filePath(QStringLiteral("zorva002.HLP")), 0x105, QStringLiteral("x")); // no crash

    // The file name found whatever its letter case, as the program's file name gives it.
    WinHelp(nullptr, QStringLiteral("ZORVA000.HLP"), 1, 4);
    // Also shows that the viewer can go back to a readable file after one that failed.
    EXPECT_EQ(viewer->currentContext(), 4);
}

} // namespace
