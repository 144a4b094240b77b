/*
 * Tests the window that lists what the host's tree check found. Replies are scripted as a summary
 * line followed by one line per finding, and arrive through the event loop after the window has
 * asked. The tests then read the list, the summary label and the buttons, and open findings in the
 * editor of their page type. The last test runs the same window against the embedded host instead
 * of a script.
 */
#include "TreeWindowFixture.h"

#include "host/EmbeddedHost.h"
#include "tree/frmCheck.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace {

// Fields are split by tabs: the summary gives pages checked and findings, then each finding gives
// view, page, kind, selection number, detail and an empty last field. The orphan has no selection
// number.
const std::vector<std::string> TwoFindings = {
    "summary\t90\t2",
    "A\tOLD-POLL\torphan\t\tno selection leads to it\t",
    "C\tTOP\tmissing-icon\t2\tselection 2 shows the icon NOSUCH, which no icon file carries\t",
};

class CheckWindowTest : public TreeWindowTest
{
protected:
    // Null when no such window is in the area, which is how the tests see that it is gone. A
    // closed window counts until its deferred delete has been sent.
    frmCheck* check() const
    {
        for (QMdiSubWindow* sub : area.subWindowList()) {
            if (auto* c = qobject_cast<frmCheck*>(sub->widget()))
                return c;
        }
        return nullptr;
    }

    // Opens the window and lets the host's replies arrive.
    frmCheck* openWith(const std::vector<std::string>& replies)
    {
        // The replies are queued first, because showing the window sends the request. If the
        // window is already open, showing it asks again in the same window.
        host.answerList("sa:checktree", replies);
        ShowCheckWindow(context);
        QCoreApplication::processEvents();
        return check();
    }

    // Joins the four columns of each row with a bar, so one comparison covers the text and the
    // order of the rows.
    static std::vector<std::string> linesOf(const frmCheck* c)
    {
        std::vector<std::string> out;
        for (int i = 0; i < c->lstFindings->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = c->lstFindings->topLevelItem(i);
            QStringList cells;
            for (int column = 0; column < 4; ++column)
                cells << item->text(column);
            out.push_back(cells.join(QLatin1Char('|')).toStdString());
        }
        return out;
    }
};

TEST_F(CheckWindowTest, ListsTheFindingsUnderTheHostsSummary)
{
    frmCheck* c = openWith(TwoFindings);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->windowTitle(), QStringLiteral("Check Tree"));
    // The view letters are written out as A/A and C/S and the kinds as words. The selection number
    // gets no column of its own; it is seen in the detail text.
    EXPECT_EQ(linesOf(c), (std::vector<std::string>{
                              "A/A|OLD-POLL|Orphan page|no selection leads to it",
                              "C/S|TOP|Missing icon|selection 2 shows the icon NOSUCH, which no icon file carries",
                          }));
    EXPECT_EQ(c->lblSummary->text(), QStringLiteral("Checked 90 pages: 2 findings."));
    // The first finding is made current without a click, which is why the Open button is already
    // enabled.
    EXPECT_EQ(c->lstFindings->currentItem(), c->lstFindings->topLevelItem(0));
    EXPECT_TRUE(c->cmdOpen->isEnabled());

    const auto& call = host.calls.back();
    EXPECT_EQ(call.operation, "rgtdpk");
    EXPECT_EQ(call.command, "sa:checktree");
    EXPECT_EQ(call.length, frmCheck::MaxListed + 1) << "the summary and as many findings as are listed";
}

// Host text is shown as it is: no markup, no links, no local images, and a tool
// tip no larger than one can show.
TEST_F(CheckWindowTest, AFindingsDetailIsPlainTextInItsToolTipToo)
{
    const std::string markup =
        "<b style=\"color:red\">YOUR HOST IS HACKED</b> <a href=\"http://x\">x</a><img src=\"/etc/a.png\">";
    // About 420,000 characters of markup, far more than a tool tip should have to lay out.
    std::string table = "<table>";
    for (int i = 0; i < 20000; ++i)
        table += "<tr><td>row</td></tr>";
    table += "</table>";
    frmCheck* c = openWith({"summary\t90\t3", "A\tONE\torphan\t\t" + markup + "\t", "A\tTWO\torphan\t\t" + table + "\t",
                            "A\tTHREE\torphan\t\tplain words\t"});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->lstFindings->topLevelItemCount(), 3);
    const QTreeWidgetItem* first = c->lstFindings->topLevelItem(0);
    // The cell holds the host's text in full and unescaped; the tool tip has to be treated
    // separately, because Qt guesses there whether a text is markup.
    EXPECT_EQ(first->text(3), QString::fromLatin1(markup));
    EXPECT_EQ(shownToolTip(first->toolTip(3)), QString::fromLatin1(markup));
    const QString cut = shownToolTip(c->lstFindings->topLevelItem(1)->toolTip(3));
    // The limit counts characters of the host's text, not of its escaped form: the first 1000 are
    // shown, then an ellipsis.
    EXPECT_EQ(cut, QString::fromLatin1(table).left(1000) + QChar(0x2026));
    EXPECT_EQ(c->lstFindings->topLevelItem(2)->toolTip(3), QStringLiteral("plain words"));
}

TEST_F(CheckWindowTest, SummariesForACleanTreeAHugeOneAndANonsenseReply)
{
    struct Row
    {
        std::vector<std::string> replies;
        const char* summary;
    };
    // Covers the wording: one finding in the singular, thousands separated by commas, and the
    // extra sentence once 12,345 findings exceed the 10,000 that are listed. Without a reply the
    // opening text simply stays.
    const Row rows[] = {
        {{"summary\t2\t0"}, "Checked 2 pages: nothing found."},
        {{"summary\t1000000\t1"}, "Checked 1,000,000 pages: 1 finding."},
        {{"summary\t1000000\t12345"}, "Checked 1,000,000 pages: 12,345 findings.  The first 10,000 are listed."},
        {{"Unknown command"}, "The host could not check the tree."},
        {{}, "Checking the tree..."},
    };
    for (const Row& row : rows) {
        frmCheck* c = openWith(row.replies);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->lblSummary->text(), QLatin1String(row.summary));
        // No finding lines follow any of these summaries, so there is nothing to open even where
        // the count is above zero.
        EXPECT_FALSE(c->cmdOpen->isEnabled()) << row.summary;
        c->cmdClose->click();
        // Carries out the window's deferred delete, so that the next round opens a new window and
        // does not inherit the labels of this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(check(), nullptr);
    }
}

TEST_F(CheckWindowTest, ADoubleClickOrEnterOpensThePageOfTheFindingInItsEditor)
{
    int menuEditors = 0;
    context.editMenuPage = [&] { ++menuEditors; };
    // The command carries the view letter and the name padded with blanks, and the scripted host
    // matches it as written. This one record serves both openings below.
    host.answerRecord("sa:getpage CTOP             ", pageNamed('C', "TOP").toBytes());
    frmCheck* c = openWith(TwoFindings);
    ASSERT_NE(c, nullptr);
    QTreeWidgetItem* second = c->lstFindings->topLevelItem(1);
    // The rectangle is in viewport coordinates, so the clicks must go to the viewport and not to
    // the list itself.
    const QRect cell = c->lstFindings->visualItemRect(second);
    QTest::mouseClick(c->lstFindings->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(c->lstFindings->viewport(), Qt::LeftButton, {}, cell.center());
    // A single request after a click and a double click shows that the plain click only selects.
    EXPECT_EQ(getpageCommands(), std::vector<std::string>{"sa:getpage CTOP             "});
    EXPECT_EQ(menuEditors, 1);
    EXPECT_EQ(FieldTextOf(state.CurrentPage.name), "TOP");
    QTest::keyClick(c->lstFindings, Qt::Key_Return);
    EXPECT_EQ(menuEditors, 2) << "Enter on the list opens it too";

    // A page the host no longer has is said so, and nothing opens.
    c->lstFindings->setCurrentItem(c->lstFindings->topLevelItem(0));
    // No record is scripted for OLD-POLL, so the request fails. The box opens inside the click
    // below and has to be expected before it.
    expectMessage();
    c->cmdOpen->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Sorry, there is no page by that name."));
    EXPECT_EQ(menuEditors, 2);
}

TEST_F(CheckWindowTest, CheckAgainAsksAnewAndAShowAgainReusesTheWindow)
{
    frmCheck* c = openWith(TwoFindings);
    ASSERT_NE(c, nullptr);
    host.answerList("sa:checktree", {"summary\t90\t0"});
    c->cmdRecheck->click();
    QCoreApplication::processEvents();
    // The rows of the first check must be cleared, not merely followed by the new answer.
    EXPECT_TRUE(linesOf(c).empty());
    EXPECT_EQ(c->lblSummary->text(), QStringLiteral("Checked 90 pages: nothing found."));

    ShowCheckWindow(context);
    QCoreApplication::processEvents();
    EXPECT_EQ(area.subWindowList().size(), 1);
    // The three requests are the opening, the Check Again button and the second show.
    EXPECT_EQ(std::count_if(host.calls.begin(), host.calls.end(),
                            [](const auto& call) { return call.operation == "rgtdpk"; }),
              3);
}

TEST_F(CheckWindowTest, OnTheDemoHostItListsItsOrphansAndOpensThem)
{
    QTemporaryDir home;
    EmbeddedHost demo{EmbeddedHostOptions{home.path().toStdString(), true, "sysop"}};
    ASSERT_NE(demo.regapp("ZORVA", nullptr), 0);
    // A context of its own around the embedded host but with the fixture's area, so that check()
    // finds this window too.
    AppContext real{state, demo, &area, &area, {}, {}, {}, {}};
    int fileEditors = 0;
    real.editFilePage = [&] { ++fileEditors; };
    ShowCheckWindow(real);
    frmCheck* c = check();
    ASSERT_NE(c, nullptr);
    // This host answers in its own time, so the test waits up to five seconds for the sixth row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->lstFindings->topLevelItemCount() == 6; }, 5000));
    EXPECT_EQ(linesOf(c)[0], "A/A|BETA-NOTES|Orphan page|no selection leads to it");
    EXPECT_EQ(linesOf(c)[5], "C/S|OLD-POLL|Orphan page|no selection leads to it");
    EXPECT_EQ(c->lblSummary->text(), QStringLiteral("Checked 90 pages: 6 findings."));
    c->cmdOpen->click();
    // The first finding is a file page of the A view, so the file editor opens and not the menu
    // editor.
    EXPECT_EQ(fileEditors, 1);
    EXPECT_EQ(state.CurrentPage.mode, 'A');
    EXPECT_EQ(FieldTextOf(state.CurrentPage.name), "BETA-NOTES");
    // Closed here because the host and the context are locals of this test and are gone by the
    // time TearDown closes windows.
    area.closeAllSubWindows();
}

} // namespace
