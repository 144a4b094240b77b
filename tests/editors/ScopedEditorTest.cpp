/*
 * Opens page editors as an account confined to the branch C:FORUMS and checks which pages it can
 * change. The fixture starts a demo server, adds the account, connects, takes the lock and asks
 * the host for the account's scope before a window opens. Each row then goes through the real
 * editor, and the page's bytes on the host before and after tell whether a save was sent.
 */
#include "server/ServerProcess.h"

#include "editors/PageEditor.h"
#include "editors/frmMenu.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/HostScope.h"
#include "records/FieldText.h"
#include "shell/Launchers.h"
#include "tree/PageOperations.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Deferred deletions are sent explicitly because processEvents outside a running event loop can
// leave them queued, and closed editors would then live on into the next step.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Asks the host afresh instead of reading the editor's state. A failed request gives the text "no
// page", which callers compare like any other result.
std::string pageBytes(HostLibrary& host, char view, const std::string& name)
{
    PageRecord record;
    if (!RequestRecord(host, "sa:getpage " + std::string(1, view) + PadField(name, 16), record))
        return "no page";
    return record.toBytes();
}

// An operator of C:FORUMS alone, editing on a real network host.
class ScopedEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.startDemo("ann", "pw"));
        ASSERT_EQ(server.run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"),
                              server.databasePath(), QStringLiteral("fora"), QStringLiteral("--branch"),
                              QStringLiteral("C:FORUMS"), QStringLiteral("--hash-cost"), QStringLiteral("minimum")},
                             "pw\n"),
                  0);
        remote = server.connect("fora", "pw", &receiver);
        ASSERT_TRUE(remote);
        ASSERT_EQ(SendCommand(*remote, "sa:lock"), "Access granted");
        context = std::make_unique<AppContext>(AppContext{state, *remote});
        // As the main window's start-up does.
        context->wholeTree = AskHostScope(*remote).wholeTree;
        InstallLaunchers(*context);
        area.resize(1000, 800);
        area.show();
        context->mdiArea = &area;
    }
    void TearDown() override
    {
        area.closeAllSubWindows();
        settle();
        // The working directory belongs to the whole process, so the one noted at construction is
        // put back for later tests.
        QDir::setCurrent(start);
    }

    // Gives null when no window is current or when it holds something other than a page editor.
    // Settling first lets the new window become current.
    PageEditor* open(char view, const std::string& name)
    {
        OpenPage(*context, view, PadField(name, 16));
        settle();
        QMdiSubWindow* active = area.currentSubWindow();
        return active ? qobject_cast<PageEditor*>(active->widget()) : nullptr;
    }

    QString start = QDir::currentPath();
    QTemporaryDir home;
    ServerProcess server;
    HostEventReceiver receiver;
    // Members are destroyed in reverse order, so the area and the context go before the host they
    // were set up with, and that goes before its receiver and the server process.
    std::unique_ptr<RemoteHost> remote;
    ProgramState state;
    std::unique_ptr<AppContext> context;
    QMdiArea area;
};

TEST_F(ScopedEditorTest, PagesOutsideTheBranchOpenReadOnlyAndCannotBeSaved)
{
    // With the whole tree in scope no page would be read-only, and the rows marked false would
    // have nothing to show.
    ASSERT_FALSE(context->wholeTree);
    struct Row
    {
        char view;
        const char* name;
        bool inside;
    };
    const Row rows[] = {
        {'C', "FORUMS", true},        // the branch's top: editable
        {'C', "FORUM-GENERAL", true}, // a module page below it
        {'C', "FORUM-RULES", true},   // a file page below it
        {'C', "CHAT", false},         // another menu
        {'C', "CHAT-LOBBY", false},   // a module page of another branch
        {'C', "TOP", false},          // the branch's parent
        {'C', "OLD-POLL", false},     // an orphan page
        {'A', "FORUMS", false},       // the same name in the other view
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(1, row.view) + ":" + row.name);
        const std::string before = pageBytes(*remote, row.view, row.name);
        PageEditor* editor = open(row.view, row.name);
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(editor->mnuCreate->isEnabled()) << "orphan pages are for whole-tree accounts";
        EXPECT_EQ(editor->mnuAdvanced->menuAction()->isEnabled(), row.inside);
        auto* line = editor->findChild<QLabel*>(QStringLiteral("lblScope"));
        EXPECT_EQ(line != nullptr, !row.inside);
        if (line) {
            EXPECT_EQ(line->text(), QStringLiteral("Outside your branch C:FORUMS: this page is read-only."));
        }
        if (auto* menu = qobject_cast<frmMenu*>(editor)) {
            // Swapping selections would send the page's selections too.
            menu->lstKids->setCurrentRow(0);
            EXPECT_EQ(menu->cmdSwap->isEnabled(), row.inside);
            EXPECT_TRUE(menu->cmdEdit->isEnabled()) << "a selection may still be looked at";
        }
        // Flipping the box changes the page, so an editable one has something to save; outside the
        // branch OK must stay off even so. Qt ignores click() on a disabled button.
        editor->chkAllowGO->click();
        EXPECT_EQ(editor->cmdOk->isEnabled(), row.inside);
        editor->cmdOk->click();
        settle();
        if (row.inside) {
            EXPECT_NE(pageBytes(*remote, row.view, row.name), before) << "saved";
        } else {
            // Not even Enter sends it.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(editor, &enter);
            settle();
            EXPECT_EQ(pageBytes(*remote, row.view, row.name), before);
        }
        // Leaves the area empty, so that the next row's current window can only be its own editor.
        area.closeAllSubWindows();
        settle();
    }
}

} // namespace
