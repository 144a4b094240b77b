/*
 * Takes the main window through start-up, use and closing, mostly against a scripted host that
 * logs the calls made to it. The tests set the host's replies, call startUp(), then compare the
 * log with the expected steps, so the order of host calls is part of what they fix. Host events
 * are raised at the window's receiver and waited for, and message boxes are answered by helpers
 * put in place beforehand. The later tests cover the menus, help and child windows, and one runs
 * the same session on the embedded host to show that lock and placement really reach it.
 */
#include "shell/mdiMain.h"

#include "dialogs/HelpViewer.h"
#include "host/EmbeddedHost.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "support/MessageBoxAnswer.h"
#include "support/ScriptedHost.h"
#include "ui/AppContext.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

const std::string Lock = "sa:lock";
const std::string Unlock = "sa:unlock";
// Names the placement record both when start-up reads it (sreadpk) and when closing stores it
// (swrtdpkv), so its presence in a log can mean either.
const std::string MainForm = "saul:HOSTCLI.R;mainform";

// A child form that notes what the host had seen when it was closed.
class ChildForm : public QWidget
{
public:
    explicit ChildForm(ScriptedHost& host) : m_host(host) {}
    std::size_t callsWhenClosed = 0;
    bool closed = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        closed = true;
        // The length of the host's log at this moment shows where the close falls among the host
        // calls. A test that clears the log first and then finds 0 here knows that the child
        // closed before the first closing step.
        callsWhenClosed = m_host.calls.size();
        event->accept();
    }

private:
    ScriptedHost& m_host;
};

// Finds a menu command by object name. An unknown name gives null, and the callers trigger the
// result directly, so the names must match those the window sets.
QAction* action(QWidget& window, const char* name)
{
    return window.findChild<QAction*>(QLatin1String(name));
}

class mdiMainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        host.home = QFile::encodeName(home.path()).toStdString();
        // Tests close the main window again and again in one process; with the rule on, closing
        // the last window would ask the shared application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        // Counts the requests for the tree window instead of opening one. Tests that need a real
        // child replace this function before they call startUp().
        context.showTreeWindow = [this] { ++treeWindowShown; };
    }
    // startUp() moves the process into a directory below home, so the old one is restored before
    // the temporary directory is removed.
    void TearDown() override { QDir::setCurrent(m_startDirectory); }

    // Commands sent with swrtdpkv (SendCommand and SendRecord), in order.
    std::vector<std::string> sent() const
    {
        std::vector<std::string> out;
        for (const auto& call : host.calls) {
            if (call.operation == "swrtdpkv")
                out.push_back(call.command);
        }
        return out;
    }
    bool sentCommand(const std::string& command) const
    {
        const auto s = sent();
        return std::find(s.begin(), s.end(), command) != s.end();
    }
    std::vector<std::string> operations() const { return operationsOf(host); }
    // Flattens each logged call to one string, so a whole sequence compares as a list: a call with
    // a command gives "swrtdpkv sa:lock", one without gives just "connected".
    static std::vector<std::string> operationsOf(const ScriptedHost& h)
    {
        std::vector<std::string> out;
        for (const auto& call : h.calls)
            out.push_back(call.operation + (call.command.empty() ? "" : " " + call.command));
        return out;
    }
    // Raises a host event at the window and waits until it has been handled.
    static void raiseAndDeliver(ScriptedHost& h, mdiMain& window, const std::string& event)
    {
        // The spy has to exist before the event is raised, or a delivery made during raise() would
        // be missed. The wait then runs the event loop, which also covers a delivery that is
        // queued.
        QSignalSpy delivered(window.findChild<HostEventReceiver*>(QStringLiteral("CallBack1")),
                             &HostEventReceiver::hostEvent);
        h.raise(event);
        EXPECT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 1; })) << event;
    }

    QString m_startDirectory = QDir::currentPath();
    QTemporaryDir home;
    // The context refers to the state and the host, so both are declared before it: they are built
    // first and destroyed last.
    ScriptedHost host;
    ProgramState state;
    AppContext context{state, host};
    int treeWindowShown = 0;
    std::vector<ShownMessage> shown;
};

TEST_F(mdiMainTest, NotConnectedShowsTheOnDeckMessageAndNeverLocks)
{
    host.isConnected = 0;
    mdiMain window(context);
    // The answerer must be in place before startUp(), which puts the box up before it returns.
    const ModalAnswer onDeck = answerMessageBox(shown);
    EXPECT_FALSE(window.startUp());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Treewright cannot be run on-deck.  Sorry."));
    EXPECT_EQ(shown[0].title, QStringLiteral("Treewright"));
    EXPECT_EQ(shown[0].icon, 16);
    // The connection is asked about before the lock is requested, so there is nothing to unlock.
    // Registration comes earlier still, which is why it has to be undone below.
    EXPECT_FALSE(sentCommand(Lock));
    EXPECT_FALSE(sentCommand(Unlock));
    EXPECT_FALSE(sentCommand(MainForm)); // start-up stopped before the placement was restored
    EXPECT_TRUE(host.unregistered);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(treeWindowShown, 0);
    // The working directory was made and entered all the same.
    EXPECT_EQ(QDir::currentPath(), QDir(home.path()).absoluteFilePath(QStringLiteral("ZORVA")));
}

TEST_F(mdiMainTest, ARefusedLockShowsTheReplyAndStillUnlocks)
{
    // The reply must match "Access granted" exactly: a trailing blank, a different case or an
    // empty reply all count as a refusal, and the reply itself becomes the message text.
    for (const std::string reply : {"Menus are being edited by SYSOP", "Access granted ", "access granted", ""}) {
        ScriptedHost scripted;
        scripted.home = host.home;
        scripted.answer(Lock, reply);
        AppContext ctx{state, scripted};
        // The answerer adds to the list, so what the previous reply left must go before the size
        // is checked.
        shown.clear();
        {
            // The block destroys the window before the log is examined, so calls made as late as
            // its destructor are included.
            const ModalAnswer refused = answerMessageBox(shown);
            mdiMain window(ctx);
            EXPECT_FALSE(window.startUp()) << reply;
            EXPECT_FALSE(window.isVisible());
        }
        ASSERT_EQ(shown.size(), 1u) << reply;
        EXPECT_EQ(shown[0].text, QString::fromLatin1(reply));
        EXPECT_EQ(shown[0].icon, 16);
        EXPECT_EQ(shown[0].title, QStringLiteral("Treewright"));
        const auto ops = scripted.commands();
        // Unlock is sent although the lock was refused, but the placement is neither read nor
        // stored.
        EXPECT_NE(std::find(ops.begin(), ops.end(), Unlock), ops.end()) << reply;
        EXPECT_EQ(std::find(ops.begin(), ops.end(), MainForm), ops.end()) << reply;
        EXPECT_TRUE(scripted.unregistered);
    }
}

TEST_F(mdiMainTest, StartUpRunsItsStepsInOrderAndClosingUndoesThem)
{
    host.answer(Lock, "Access granted");
    // With no stored placement start-up must still succeed; the read appears in the log all the
    // same.
    host.refuseRecord(MainForm);
    mdiMain window(context);
    ASSERT_TRUE(window.startUp());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(treeWindowShown, 1);
    EXPECT_EQ(context.mainWindow, &window);
    EXPECT_EQ(context.mdiArea, window.centralWidget());
    // Each step depends on the one before: registration follows the home directory, the lock
    // follows the connection check, and the placement is read once the lock is granted.
    const std::vector<std::string> startup = {"homedir", "regapp ZORVA", "connected", "swrtdpkv sa:lock",
                                              "sreadpk " + MainForm};
    EXPECT_EQ(operations(), startup);
    EXPECT_EQ(host.receiver, window.findChild<HostEventReceiver*>(QStringLiteral("CallBack1")));

    auto* child = new ChildForm(host);
    context.mdiArea->addSubWindow(child)->show();
    // Drops the start-up calls, so that the log holds closing steps alone and a count of 0 in the
    // child means "before all of them".
    host.calls.clear();
    window.close();
    // The frame made by addSubWindow() deletes itself on close, but through the event loop. The
    // child can therefore still be read here, and must not be read after raiseAndDeliver() below
    // has run a loop.
    EXPECT_TRUE(child->closed);
    EXPECT_EQ(child->callsWhenClosed, 0u); // children close before anything is stored
    // The placement is stored first, while the host still accepts commands from a registered
    // program. The connection is then asked about again to decide on the unlock, and unregistering
    // comes last.
    const std::vector<std::string> closing = {"swrtdpkv " + MainForm, "connected", "swrtdpkv sa:unlock", "unrapp"};
    EXPECT_EQ(operations(), closing);
    EXPECT_FALSE(window.isVisible());

    // The session is over: neither a second close nor a late host event does anything.
    window.close();
    raiseAndDeliver(host, window, "Connection down");
    EXPECT_EQ(operations(), closing);
    // Freeing the host belongs to a session that the host itself ended, as the "freeup" steps in
    // HostEventsEndTheSession show. A late event after a normal close must not cause it.
    EXPECT_FALSE(host.freed);
}

TEST_F(mdiMainTest, NoUnlockWhenTheConnectionIsGoneAtClose)
{
    host.answer(Lock, "Access granted");
    mdiMain window(context);
    ASSERT_TRUE(window.startUp());
    // The connection goes after start-up has taken the lock, so the answer from start-up cannot be
    // reused: closing has to ask again. Storing the placement does not depend on that answer.
    host.isConnected = 0;
    window.close();
    EXPECT_FALSE(sentCommand(Unlock));
    EXPECT_TRUE(sentCommand(MainForm));
    EXPECT_TRUE(host.unregistered);
}

TEST_F(mdiMainTest, FailedRegistrationEndsSilentlyWithoutClosingSteps)
{
    struct Case
    {
        bool noHome;
        std::int16_t registerResult;
    } const cases[] = {{true, 1}, {false, 0}};
    for (const auto& c : cases) {
        ScriptedHost scripted;
        scripted.home = c.noHome ? std::string() : host.home;
        scripted.registerResult = c.registerResult;
        AppContext ctx{state, scripted};
        mdiMain window(ctx);
        EXPECT_FALSE(window.startUp());
        // Closing a window whose start-up failed this early must add no host calls. No answerer is
        // armed either, since no message is expected.
        window.close();
        const auto ops = scripted.calls;
        EXPECT_TRUE(std::none_of(ops.begin(), ops.end(), [](const auto& call) {
            return call.operation == "connected" || call.operation == "unrapp" || call.operation == "swrtdpkv";
        })) << c.noHome;
    }
}

TEST_F(mdiMainTest, RestoresItsPlacementFromTheHost)
{
    host.answer(Lock, "Access granted");
    WindowPlacementRecord stored;
    WriteField(stored.key, "mainform");
    // The record holds twips, here 15 to the pixel: top 300 gives 20, left 450 gives 30, height
    // 3000 gives 200 and width 6000 gives 400. The position counts from the corner of the screen
    // area, not from the desktop's origin.
    stored.top = 300;
    stored.left = 450;
    stored.height = 3000;
    stored.width = 6000;
    host.answerRecord(MainForm, stored.toBytes());
    mdiMain window(context);
    ASSERT_TRUE(window.startUp());
    const QRect screen = ScreenAreaOf(&window);
    EXPECT_EQ(window.geometry(), QRect(screen.left() + 30, screen.top() + 20, 400, 200));
}

TEST_F(mdiMainTest, HostEventsEndTheSession)
{
    static const char* const Lost =
        "Sorry, Treewright cannot be run on-deck.\r\n\r\nThe connection to the host was lost.";
    static const char* const ShutDown = "Sorry, Treewright cannot be run on-deck.\r\n\r\nThe host was shut down.";
    const std::string store = "swrtdpkv " + MainForm;
    const std::string unlock = "swrtdpkv " + Unlock;
    struct Case
    {
        const char* event;
        std::int16_t connectedAfter;
        const char* message;
        // "Connection down" does not by itself rule out the unlock: the host is asked again, and
        // the unlock is sent when it answers 1. The last two rows show that other events, and the
        // same text in another case, leave the session alone.
        std::vector<std::string> closing; // freeup first, then the closing steps; empty: the window stays
    } const cases[] = {
        {"Connection down", 0, Lost, {"freeup", store, "connected", "unrapp"}},
        {"Connection down", 1, Lost, {"freeup", store, "connected", unlock, "unrapp"}},
        {"Session shutdown", 1, ShutDown, {"freeup", store, "connected", unlock, "unrapp"}},
        {"Session shutdown", 0, ShutDown, {"freeup", store, "connected", "unrapp"}},
        {"Packet received", 1, nullptr, {}},
        {"connection down", 1, nullptr, {}},
    };
    for (const auto& c : cases) {
        ScriptedHost scripted;
        scripted.home = host.home;
        scripted.answer(Lock, "Access granted");
        AppContext ctx{state, scripted};
        mdiMain window(ctx);
        ASSERT_TRUE(window.startUp());
        scripted.calls.clear();
        // Changed after startUp(), which needs a connection to get as far as the lock.
        scripted.isConnected = c.connectedAfter;
        shown.clear();
        // Filled just for rows that expect a message, and before the event is raised, so that the
        // box finds its answerer waiting.
        std::optional<ModalAnswer> message;
        if (c.message)
            message = answerMessageBox(shown);
        raiseAndDeliver(scripted, window, c.event);
        EXPECT_EQ(window.isVisible(), c.closing.empty()) << c.event;
        EXPECT_EQ(operationsOf(scripted), c.closing) << c.event << " connected " << c.connectedAfter;
        if (c.message) {
            // The event counts as delivered once the receiver has signalled it, which may be
            // before the box has been answered, so the test waits for the answer before it reads
            // the list.
            ASSERT_TRUE(message->wait()) << c.event;
            ASSERT_EQ(shown.size(), 1u) << c.event;
            EXPECT_EQ(shown[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(shown[0].icon, 16);
        }
        // Only a lost connection is a failure the program's end reports.
        EXPECT_EQ(window.exitCode(), std::string(c.event) == "Connection down" && !c.closing.empty() ? 1 : 0)
            << c.event;
        // Once the host has ended the session a further close adds nothing to the log. In rows
        // where the window stayed, this close is the first one and runs the closing steps, so the
        // counts are not compared.
        const std::size_t callsBeforeClose = scripted.calls.size();
        window.close();
        if (!c.closing.empty()) {
            EXPECT_EQ(scripted.calls.size(), callsBeforeClose) << "the session ended once: " << c.event;
        }
    }
}

TEST_F(mdiMainTest, ConnectionDownWhileTheMenuTreeOpensEndsTheStartUp)
{
    host.answer(Lock, "Access granted");
    mdiMain window(context);
    // Raises the event from inside startUp(), at the point where it opens the tree window. The
    // session then ends while start-up is still under way, and startUp() must notice this and
    // return false. The function is replaced after the window is built because it uses that
    // window.
    context.showTreeWindow = [&] {
        host.calls.clear();
        host.isConnected = 0;
        raiseAndDeliver(host, window, "Connection down");
    };
    const ModalAnswer message = answerMessageBox(shown);
    EXPECT_FALSE(window.startUp());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("Sorry, Treewright cannot be run on-deck.\r\n\r\nThe connection to the host was lost."));
    EXPECT_FALSE(window.isVisible());
    // There is no unlock, since the connection was already set to 0 when the closing steps asked
    // about it.
    const std::vector<std::string> closing = {"freeup", "swrtdpkv " + MainForm, "connected", "unrapp"};
    EXPECT_EQ(operations(), closing);
    window.close();
    EXPECT_EQ(operations(), closing) << "the closing steps ran once";
}

// A child that will not close holds the main window open, unless the host ended the session.
TEST_F(mdiMainTest, AChildThatRefusesToCloseHoldsTheWindowOpenButNotASessionEnd)
{
    class Stubborn : public QWidget
    {
    protected:
        // An ignored close event keeps the child open, and the main window has to take that as a
        // refusal of its own close.
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    };
    host.answer(Lock, "Access granted");
    mdiMain window(context);
    ASSERT_TRUE(window.startUp());
    auto* child = new Stubborn;
    context.mdiArea->addSubWindow(child)->show();
    host.calls.clear();

    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(child->isVisible());
    EXPECT_TRUE(operations().empty()) << "no closing step while the window stays";
    // The Exit command must obey the child's refusal just as close() does.
    action(window, "cmdExit")->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(operations().empty());

    {
        const ModalAnswer told = answerMessageBox(shown);
        raiseAndDeliver(host, window, "Session shutdown");
    }
    // The host is ending the session, so the same child can no longer hold the window, and the
    // full closing sequence runs, unlock included.
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(operations(), (std::vector<std::string>{"freeup", "swrtdpkv " + MainForm, "connected",
                                                      "swrtdpkv " + Unlock, "unrapp"}));
}

TEST_F(mdiMainTest, MenusCarryTheirCaptionsAndHelpContexts)
{
    mdiMain window(context);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Treewright"));
    EXPECT_EQ(HelpContextOf(&window), 1);
    EXPECT_FALSE(window.windowIcon().isNull());
    // At 15 twips to the pixel this is 512 by 304 pixels.
    EXPECT_EQ(window.geometry().size(), twips::rect(0, 0, 7680, 4560).size());

    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(menus[0]->menu()->objectName(), QStringLiteral("mnuMenu"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("&Window"));
    EXPECT_EQ(menus[1]->menu()->objectName(), QStringLiteral("cmdWindowList"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("&Help"));
    EXPECT_EQ(menus[2]->menu()->objectName(), QStringLiteral("mnuHelp"));

    struct Item
    {
        const char* name;
        const char* caption;
        int helpContext;
    };
    // A null caption marks a separator. Separators have object names too, so they keep their place
    // in the list and are checked by name like the commands.
    const Item file[] = {{"cmdView", "Menu &Tree...", 2},
                         {"mnuCreate", "&Create orphan page...", 4},
                         {"mnuCheck", "Chec&k tree...", 40},
                         {"mnuHistory", "&History...", 33},
                         {"cmdStub", nullptr, 0},
                         {"cmdExit", "&Exit", 0}};
    const Item helpMenu[] = {{"mnuContents", "&Contents", 0},
                             {"mnuHelpSearch", "&Search for Help on...", 0},
                             {"mnuStub", nullptr, 0},
                             {"mnuAbout", "&About Treewright...", 0}};
    const auto check = [](QMenu* menu, const auto& items) {
        const QList<QAction*> actions = menu->actions();
        // A failed ASSERT leaves just this lambda: it stops the loop from indexing past a shorter
        // menu, while the other menu is still checked.
        ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(items)));
        for (std::size_t i = 0; i < std::size(items); ++i) {
            EXPECT_EQ(actions[i]->objectName(), QLatin1String(items[i].name));
            EXPECT_EQ(actions[i]->isSeparator(), items[i].caption == nullptr) << items[i].name;
            if (items[i].caption) {
                EXPECT_EQ(actions[i]->text(), QLatin1String(items[i].caption));
            }
            EXPECT_EQ(HelpContextOf(actions[i]), items[i].helpContext) << items[i].name;
        }
    };
    check(menus[0]->menu(), file);
    check(menus[2]->menu(), helpMenu);
}

TEST_F(mdiMainTest, MenuCommandsReachTheirWindowsAndHelp)
{
    host.answer(Lock, "Access granted");
    int created = 0, about = 0;
    context.showCreatePageDialog = [&] { ++created; };
    context.showAboutBox = [&] { ++about; };
    mdiMain window(context);
    ASSERT_TRUE(window.startUp());
    action(window, "cmdView")->trigger();
    action(window, "mnuCreate")->trigger();
    action(window, "mnuAbout")->trigger();
    // One opening comes from startUp() and the second from the Menu Tree command.
    EXPECT_EQ(treeWindowShown, 2);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(about, 1);

    action(window, "mnuContents")->trigger();
    HelpViewer* viewer = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* v = qobject_cast<HelpViewer*>(w))
            viewer = v;
    }
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->currentContext(), 1); // the main window's own context
    EXPECT_EQ(QFileInfo(viewer->filePath()).absoluteFilePath(), QFileInfo(HelpFilePath(state)).absoluteFilePath());
    action(window, "mnuHelpSearch")->trigger();
    EXPECT_TRUE(viewer->txtSearch->isVisibleTo(viewer));
    viewer->close();

    // F1 in a child window opens the topic of the form that holds the focus.
    auto* form = new QWidget;
    // The line edit gets no help context of its own, so the viewer can show topic 2 only if the
    // search goes from the focused field up to the form around it.
    SetHelpContext(form, 2);
    auto* field = new QLineEdit(form);
    window.findChild<QMdiArea*>()->addSubWindow(form)->show();
    window.activateWindow();
    // A field in an inactive window does not receive the keyboard focus, and the help key goes by
    // the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    // Emits the shortcut's signal directly, so the test does not depend on how a key press would
    // be routed.
    window.findChild<QShortcut*>(QStringLiteral("helpKey"))->activated();
    viewer = nullptr; // the closed one may be gone by now
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // A closed viewer may still be among the top-level widgets until it is deleted, so
        // visibility tells the new one apart.
        if (auto* v = qobject_cast<HelpViewer*>(w); v && v->isVisible())
            viewer = v;
    }
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->currentContext(), 2);
    viewer->close();

    action(window, "cmdExit")->trigger();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(sentCommand(Unlock));
}

TEST_F(mdiMainTest, WindowMenuListsTheChildWindows)
{
    mdiMain window(context);
    window.show();
    auto* first = new QWidget;
    first->setWindowTitle(QStringLiteral("Menu Tree"));
    auto* second = new QWidget;
    second->setWindowTitle(QStringLiteral("Menu page TOP"));
    context.mdiArea->addSubWindow(first)->show();
    QMdiSubWindow* secondWindow = context.mdiArea->addSubWindow(second);
    secondWindow->show();
    auto* list = window.findChild<QMenu*>(QStringLiteral("cmdWindowList"));
    // The window list is brought up to date when the menu is about to show, so the test emits that
    // signal instead of opening the menu.
    emit list->aboutToShow();
    QStringList captions;
    for (QAction* a : list->actions()) {
        if (!a->isSeparator() && a->isVisible())
            captions << a->text();
    }
    EXPECT_EQ(captions, (QStringList{QStringLiteral("&Tile"), QStringLiteral("&Cascade"),
                                     QStringLiteral("&1 Menu Tree"), QStringLiteral("&2 Menu page TOP")}));
    // With two children the entry second from the end is "&1 Menu Tree". Choosing it has to move
    // the activation from the second window, which was shown last, to the first one created.
    list->actions().at(list->actions().size() - 2)->trigger();
    EXPECT_EQ(context.mdiArea->activeSubWindow(), context.mdiArea->subWindowList().at(0));
}

} // namespace

namespace {

TEST_F(mdiMainTest, TheTreeWindowOpensInALaidOutFrame)
{
    host.answer(Lock, "Access granted");
    QMdiSubWindow* opened = nullptr;
    mdiMain window(context);
    context.showTreeWindow = [&] {
        auto* form = new QWidget;
        opened = context.mdiArea->addSubWindow(form);
        opened->resize(200, 100);
        CenterWindow(form);
        opened->show();
    };
    ASSERT_TRUE(window.startUp());
    ASSERT_NE(opened, nullptr);
    // The child was centred during startUp() and the area is measured after it. The two agree only
    // if the main window already had its final layout when it opened the tree; for a 200 by 100
    // child the offsets are half of what remains on each axis.
    const QSize area = context.mdiArea->viewport()->size();
    EXPECT_EQ(opened->pos(), QPoint((area.width() - 200) / 2, (area.height() - 100) / 2));
}

} // namespace

namespace {

// The session against the real embedded host: the lock is held while the
// window runs and given back when it closes, and the placement survives.
TEST(mdiMainOnEmbeddedHost, HoldsTheLockAndKeepsItsPlacement)
{
    QApplication::setQuitOnLastWindowClosed(false);
    const QString startDirectory = QDir::currentPath();
    QTemporaryDir home;
    EmbeddedHostOptions options;
    options.home = QFile::encodeName(home.path()).toStdString();
    EmbeddedHost host(options);
    ASSERT_TRUE(host.lastError().empty()) << host.lastError();
    ProgramState state;
    AppContext context{state, host};
    // Asks the host itself about the lock, so the result does not rest on what the window
    // believes.
    const auto lockHeld = [&host] {
        HostStatusRecord status;
        host.systat(status);
        return status.lockHeld != 0;
    };

    QRect placed;
    {
        mdiMain window(context);
        ASSERT_TRUE(window.startUp());
        EXPECT_TRUE(lockHeld());
        window.setGeometry(QRect(ScreenAreaOf(&window).topLeft() + QPoint(60, 45), QSize(420, 280)));
        // Reads the geometry back instead of assuming that the window system granted exactly what
        // was asked for.
        placed = window.geometry();
        window.close();
    }
    EXPECT_FALSE(lockHeld());

    // New state and a new window leave the host as the one place the placement can come from.
    ProgramState fresh;
    AppContext again{fresh, host};
    mdiMain window(again);
    ASSERT_TRUE(window.startUp());
    EXPECT_EQ(window.geometry(), placed);
    window.close();
    // This test has no fixture to restore the directory, and the temporary one is removed when the
    // function ends.
    QDir::setCurrent(startDirectory);
}

} // namespace
