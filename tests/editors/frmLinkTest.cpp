/*
 * Drives the application chooser through the launchers PickModule and PickAgent, against a
 * scripted, an embedded and a networked host. A test first arms answerModal with a function that
 * works on the open dialog, then calls a launcher, which returns only when that dialog has closed.
 * Lines reach the list as events, so the functions wait for a number of rows before they read or
 * click. Whatever is checked about the dialog is copied out while it is open, since it no longer
 * exists after the launcher returns. The result is read both from the launcher's return value and
 * from ProgramState::DialogReturn.
 */
#include "editors/frmLink.h"

#include "host/EmbeddedHost.h"
#include "host/HostEventReceiver.h"
#include "server/ServerProcess.h"
#include "shell/Launchers.h"
#include "support/DemoApplications.h"
#include "support/ModalAnswer.h"
#include "support/ScriptedHost.h"
#include "tree/PageOperations.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Already in the order the chooser shows, because expectDemoPicks compares the whole list position
// by position.
const QStringList DemoModules = SortedDemoApplications(demo::DemoApps().modules);
const QStringList DemoAgents = SortedDemoApplications(demo::DemoApps().agents);

// Reads the rows from top to bottom, so comparing the result checks the sort order as well as the
// contents.
QStringList lines(const frmLink* dialog)
{
    QStringList out;
    for (int row = 0; row < dialog->lstModules->count(); ++row)
        out << dialog->lstModules->item(row)->text();
    return out;
}

// Runs the event loop until the list has at least count rows or the timeout passes. With a count
// of 0 it returns at once, and it never notices rows beyond count, so callers that care process
// events once more afterwards.
bool waitForLines(const frmLink* dialog, int count)
{
    return QTest::qWaitFor([&] { return dialog->lstModules->count() >= count; }, ModalAnswerTimeoutMs);
}

// Clicks (or double-clicks) the line as a user would; false when there is none.
bool clickLine(frmLink* dialog, const QString& text, bool twice = false)
{
    QListWidget* list = dialog->lstModules;
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    if (found.isEmpty())
        return false;
    // Scroll before asking for the rectangle: a line out of view has its rectangle outside the
    // viewport, and a click there would miss it.
    list->scrollToItem(found.front());
    const QPoint at = list->visualItemRect(found.front()).center();
    // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
    // list widget itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (twice) {
        // The second press of a double click comes as the double-click event.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    }
    return true;
}

// The program's launchers over a host, as the module page editor reaches the chooser.
struct Session
{
    explicit Session(HostLibrary& host) : context{state, host} { InstallLaunchers(context); }
    // Must stay above context, which is built from it; members are initialised in the order of
    // declaration.
    ProgramState state;
    AppContext context;
};

// A scripted host whose list replies come when the test sends them, as from a
// host that is slow to answer.
class SlowListHost : public ScriptedHost
{
public:
    // Notes the call and its receiver and returns at once without delivering anything. The test
    // decides later, through send(), when lines arrive.
    std::int16_t rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                        HostEventReceiver* r) override
    {
        calls.push_back({"rgtdpk", command, number, prefix});
        listReceiver = r;
        return 1;
    }
    std::string cbkrspv() override { return m_queue.current(); }

    // Queued for the receiver of the last list request, as the library delivers it.
    void send(const std::string& reply, const std::string& eventText = "Packet received")
    {
        m_queue.post(listReceiver, eventText, reply);
    }

    // Becomes null when the receiver is destroyed, which lets a test check that the receiver goes
    // away together with its dialog.
    QPointer<HostEventReceiver> listReceiver;

private:
    HostEventQueue m_queue;
};

// One opening after another on the same session: the label is the one of the
// current request, never the last one's.
TEST(ApplicationChooser, AsksForTheKindRequestedAndSortsWhatArrives)
{
    const struct
    {
        const char* name;
        std::string (*pick)(AppContext&);
        // The list request itself, and the word expected to be written ahead of it.
        std::string command, keyword;
        std::vector<std::string> replies;
        QString label;
        // The replies in sorted order. Upper and lower case rank alike: chess comes between
        // Adventure and Trivia, where a plain byte comparison would put it last. Trivia and trivia
        // are both kept, so lines differing only in case are not merged.
        QStringList shown;
    } cases[] = {
        {"modules",
         PickModule,
         "sa:module 000",
         "module ",
         {"module", "agent", "basic"},
         QStringLiteral("Please select a module:"),
         {QStringLiteral("agent"), QStringLiteral("basic"), QStringLiteral("module")}},
        {"agents after modules",
         PickAgent,
         "sa:agent 000",
         "agent ",
         {"module", "agent", "basic"},
         QStringLiteral("Please select an application: "),
         {QStringLiteral("agent"), QStringLiteral("basic"), QStringLiteral("module")}},
        {"modules after agents, letter case aside",
         PickModule,
         "sa:module 000",
         "module ",
         {"chess", "Trivia", "Adventure", "trivia"},
         QStringLiteral("Please select a module:"),
         {QStringLiteral("Adventure"), QStringLiteral("chess"), QStringLiteral("Trivia"), QStringLiteral("trivia")}},
        {"nothing listed",
         PickAgent,
         "sa:agent 000",
         "agent ",
         {},
         QStringLiteral("Please select an application: "),
         {}},
    };
    ScriptedHost host;
    Session session(host);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.answerList(c.command, c.replies);
        // The count of calls below must cover this opening alone, as the host is shared by all the
        // cases.
        host.calls.clear();
        QString label;
        QStringList shown;
        // Starts with a value other than the expected empty string, so the check below fails if
        // the dialog function did not run. okEnabled starts as true for the same reason.
        std::string whileOpen = "unset";
        bool okEnabled = true;
        {
            auto answer = answerModal<frmLink>([&](frmLink* d) {
                waitForLines(d, static_cast<int>(c.shown.size()));
                QCoreApplication::processEvents(); // any line beyond those expected
                label = d->Label1->text();
                shown = lines(d);
                whileOpen = session.state.DialogReturn;
                okEnabled = d->cmdOk->isEnabled();
                d->cmdCancel->click();
            });
            EXPECT_EQ(c.pick(session.context), "");
        }
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(whileOpen, "");
        EXPECT_FALSE(okEnabled);
        // Asserted, because the indexing below needs both entries. For modules, "module " is first
        // written with wtspace, and then rgtdpk sends "sa:module 000" with the payload "WT:module
        // ".
        ASSERT_EQ(host.calls.size(), 2U);
        EXPECT_EQ(host.calls[0].operation, "wtspace");
        EXPECT_EQ(host.calls[0].command, c.keyword);
        EXPECT_EQ(host.calls[1].operation, "rgtdpk");
        EXPECT_EQ(host.calls[1].command, c.command);
        EXPECT_EQ(host.calls[1].payload, "WT:" + c.keyword);
        EXPECT_EQ(host.calls[1].length, 1000);
    }
}

TEST(ApplicationChooser, ReturnsTheChosenLineExactlyOrNothing)
{
    // Blanks in front, in the middle and at the end would reveal trimming or collapsing anywhere
    // between the host's reply and the launcher's result.
    const std::string blanks = "  Chat  Client  ";
    // One Latin-1 byte on the host's side, shown as the Unicode letter in the list. The launcher
    // has to hand back the single byte, not a UTF-8 pair.
    const std::string latin1 = "Caf\xe9 Chat";
    const QString blanksShown = QString::fromStdString(blanks);
    const QString latin1Shown = QStringLiteral("Caf\u00e9 Chat");
    const struct
    {
        const char* name;
        std::function<void(frmLink*)> act;
        std::string result;
    } cases[] = {
        {"Cancel right after opening", [](frmLink* d) { d->cmdCancel->click(); }, ""},
        {"Esc", [](frmLink* d) { QTest::keyClick(d->lstModules, Qt::Key_Escape); }, ""},
        {"the title bar's close", [](frmLink* d) { d->close(); }, ""},
        {"a click, then Cancel",
         [&](frmLink* d) {
             clickLine(d, QStringLiteral("Trivia"));
             d->cmdCancel->click();
         },
         ""},
        {"Enter before a click does nothing",
         [](frmLink* d) {
             // Nothing is chosen yet, so Return must leave the dialog open. Cancel then closes it,
             // as the launcher would otherwise keep waiting.
             QTest::keyClick(d->lstModules, Qt::Key_Return);
             EXPECT_TRUE(d->isVisible());
             d->cmdCancel->click();
         },
         ""},
        {"a click, then OK",
         [&](frmLink* d) {
             clickLine(d, blanksShown);
             EXPECT_TRUE(d->cmdOk->isEnabled());
             d->cmdOk->click();
         },
         blanks},
        {"a double click", [&](frmLink* d) { clickLine(d, blanksShown, true); }, blanks},
        {"a click, then Enter",
         [&](frmLink* d) {
             clickLine(d, latin1Shown);
             QTest::keyClick(d->lstModules, Qt::Key_Return);
         },
         latin1},
        {"the keys: Home, Down, then Enter",
         [](frmLink* d) {
             // The list is sorted as blanks, latin1, Trivia. Home goes to row 0 and Down to row 1,
             // so Return takes the latin1 line without a mouse click.
             QTest::keyClick(d->lstModules, Qt::Key_Home);
             QTest::keyClick(d->lstModules, Qt::Key_Down);
             QTest::keyClick(d->lstModules, Qt::Key_Return);
         },
         latin1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host and session for each case, so that no result can be left over from the case
        // before.
        ScriptedHost host;
        host.answerList("sa:module 000", {"Trivia", blanks, latin1});
        Session session(host);
        bool okEnabled = true;
        {
            auto answer = answerModal<frmLink>([&](frmLink* d) {
                waitForLines(d, 3);
                okEnabled = d->cmdOk->isEnabled();
                c.act(d);
            });
            EXPECT_EQ(PickModule(session.context), c.result);
        }
        EXPECT_FALSE(okEnabled) << "OK before any line was chosen";
        EXPECT_EQ(session.state.DialogReturn, c.result);
    }
}

TEST(ApplicationChooser, TakesLinesWhileOpenAndDropsThoseThatComeAfter)
{
    SlowListHost host;
    Session session(host);
    QStringList first, second;
    bool okAfterLines = true;
    {
        auto answer = answerModal<frmLink>([&](frmLink* d) {
            host.send("Trivia");
            host.send("Chess");
            waitForLines(d, 2);
            // Lines arriving must not enable OK by themselves; only choosing one does.
            okAfterLines = d->cmdOk->isEnabled();
            first = lines(d);
            clickLine(d, QStringLiteral("Trivia"));
            // Lines sorted in before the clicked one do not change the choice.
            host.send("Adventure");
            host.send("Zork");
            // Its event text is not "Packet received", so its reply must not become a line. It is
            // posted last, and the processEvents() after the wait gives it the chance to show up
            // wrongly as a fifth row.
            host.send("not a line", "Connection down");
            waitForLines(d, 4);
            QCoreApplication::processEvents();
            second = lines(d);
            d->cmdOk->click();
        });
        EXPECT_EQ(PickAgent(session.context), "Trivia");
    }
    EXPECT_FALSE(okAfterLines);
    EXPECT_EQ(first, QStringList({QStringLiteral("Chess"), QStringLiteral("Trivia")}));
    EXPECT_EQ(second, QStringList({QStringLiteral("Adventure"), QStringLiteral("Chess"), QStringLiteral("Trivia"),
                                   QStringLiteral("Zork")}));

    // Lines still on their way when the dialog closes, and lines after it closed.
    QPointer<frmLink> dialog;
    {
        auto answer = answerModal<frmLink>([&](frmLink* d) {
            dialog = d;
            // No events are processed between this and Cancel, so the line is still queued when
            // the dialog is told to close.
            host.send("Late");
            d->cmdCancel->click();
        });
        EXPECT_EQ(PickModule(session.context), "");
    }
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(host.listReceiver.isNull()) << "the receiver outlived its dialog";
    // Posts to a receiver that is already null. Neither this nor the line above may reach
    // DialogReturn.
    host.send("Later");
    QCoreApplication::sendPostedEvents(); // whatever is still queued arrives now
    EXPECT_EQ(session.state.DialogReturn, "");
}

// Picks a demo application of each kind, through the launchers, and checks the
// whole list shown on the way.
void expectDemoPicks(HostLibrary& host)
{
    Session session(host);
    // Modules are asked for a second time after agents, so names left from either earlier list
    // would show in the comparison.
    const struct
    {
        const char* name;
        std::string (*pick)(AppContext&);
        const QStringList& shown;
        QString click;
    } cases[] = {
        {"modules", PickModule, DemoModules, QStringLiteral("Weather Desk")},
        {"agents", PickAgent, DemoAgents, QStringLiteral("Chat Client")},
        {"modules again", PickModule, DemoModules, QStringLiteral("Account Editor")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList shown;
        {
            auto answer = answerModal<frmLink>([&](frmLink* d) {
                waitForLines(d, static_cast<int>(c.shown.size()));
                // The host answers a request after every line of the list before it,
                // so that lines still to come can only be in the receiver's queue.
                HostStatusRecord status;
                host.systat(status);
                QCoreApplication::sendPostedEvents();
                shown = lines(d);
                // Checked, because without a chosen line OK stays disabled and the click on it
                // would not close the dialog.
                EXPECT_TRUE(clickLine(d, c.click));
                d->cmdOk->click();
            });
            EXPECT_EQ(c.pick(session.context), c.click.toStdString());
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(ApplicationChooser, ListsTheEmbeddedHostsApplications)
{
    // Declared before the host, so that the directory is removed only after the host using it has
    // been destroyed.
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "tester"}};
    ASSERT_NE(host.regapp("ZORVA", nullptr), 0);
    expectDemoPicks(host);
}

// Over the network the names come as pushed events, some perhaps after the
// dialog that asked for them has gone.
TEST(ApplicationChooser, ListsARemoteHostsApplications)
{
    ServerProcess server;
    ASSERT_TRUE(server.startDemo("ann", "pw"));
    // Declared before the connection that is given its address, so it outlives that connection.
    HostEventReceiver mainReceiver;
    const auto host = server.connect("ann", "pw", &mainReceiver);
    ASSERT_TRUE(host);

    {
        // Cancels an opening at once, without waiting for its names. They may still arrive while
        // expectDemoPicks runs on the same connection, and must not turn up in the lists it
        // compares.
        Session session(*host);
        auto answer = answerModal<frmLink>([](frmLink* d) { d->cmdCancel->click(); });
        EXPECT_EQ(PickAgent(session.context), "");
    }
    expectDemoPicks(*host);
}

} // namespace
