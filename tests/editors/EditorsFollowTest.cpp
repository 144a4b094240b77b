/*
 * Checks that an editor window already open keeps up when a second session deletes, renames or
 * rearranges its page. The fixture puts the program's windows and that second session on one
 * embedded host: the windows hear of changes through the receiver registered with the host, while
 * other() hands the second session's commands straight to the host's agent. The second session
 * asks for the lock in SetUp, before a test sends a change. Each test opens an editor, makes the
 * change elsewhere and lets the event loop run until the window shows the effect.
 */
#include "agent/Agent.h"
#include "editors/PageEditor.h"
#include "editors/frmMenu.h"
#include "editors/frmModule.h"
#include "host/EmbeddedHost.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "shell/Launchers.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "tree/PageOperations.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Open editors follow what another session does to their pages.
namespace {

// Gives up after about two seconds (200 waits of 10 ms). qWait keeps the event loop turning,
// without which no host event would reach a window. done() is asked once more for the result, so
// it must bear being repeated.
bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        QTest::qWait(10);
    return done();
}

class EditorsFollow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, though TearDown still runs.
        ASSERT_TRUE(m_home.isValid());
        ASSERT_EQ(embedded.lastError(), "");
        ASSERT_NE(embedded.regapp("ZORVA", &receiver), 0);
        context.hostEvents = &receiver;
        InstallLaunchers(context);
        area.resize(900, 700);
        area.show();
        // Must be set before a page is opened, because open() looks for the editor in this area.
        context.mdiArea = &area;
        bob = embedded.agent()->openSession("bob");
        ASSERT_EQ(other("sa:lock"), "Access granted");
    }
    void TearDown() override
    {
        // The windows go first, while the context and host they use still exist. Deferred
        // deletions are sent by hand because processEvents() leaves them waiting.
        area.closeAllSubWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(m_start);
    }

    // Runs the command at once, in the second session, and returns the host's reply text. The
    // length is passed on as given: the tests use -1 with a text payload and 2 with a two-byte
    // one.
    std::string other(const std::string& command, const std::string& payload = {}, int length = 0)
    {
        agent::Request r;
        r.command = command;
        r.payload = payload;
        r.length = length;
        return embedded.agent()->handle(bob, r).text;
    }

    // Gives nullptr when the window in front holds another kind of editor. Opening a page that
    // already has a window returns that same editor, which the rename test relies on.
    template <typename Editor> Editor* open(const std::string& name)
    {
        OpenPage(context, 'C', PadField(name, 16));
        QCoreApplication::processEvents();
        QMdiSubWindow* active = area.currentSubWindow();
        return active ? qobject_cast<Editor*>(active->widget()) : nullptr;
    }

    // Read before the host below is constructed. The order of these members matters: the host
    // needs the folder, the context refers to state and host, and the area, declared after them,
    // is destroyed before them.
    QString m_start = QDir::currentPath();
    QTemporaryDir m_home;
    EmbeddedHost embedded{EmbeddedHostOptions{m_home.path().toStdString(), true, "ann"}};
    HostEventReceiver receiver;
    ProgramState state;
    AppContext context{state, embedded};
    QMdiArea area;
    agent::SessionId bob = 0;
};

TEST_F(EditorsFollow, APageDeletedElsewhereSaysSoAndCannotBeSaved)
{
    auto* editor = open<frmModule>("CHAT-WHO");
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(other("sa:deletepage C" + PadField("CHAT-WHO", 16)), "Deleted page");
    ASSERT_TRUE(waitFor([&] { return editor->windowTitle().endsWith(QStringLiteral("(deleted on the host)")); }))
        << editor->windowTitle().toStdString();
    QTest::keyClicks(editor->txtModuleName, QStringLiteral("X"));
    EXPECT_FALSE(editor->cmdOk->isEnabled()) << "an edit does not enable Save again";
    area.closeAllSubWindows(); // no question: there is nothing to save it to
    QCoreApplication::processEvents();
    EXPECT_TRUE(area.subWindowList().isEmpty());
}

TEST_F(EditorsFollow, APageRenamedElsewhereTakesItsNewNameAndIsFoundByIt)
{
    auto* editor = open<frmModule>("CHAT-WHO");
    ASSERT_NE(editor, nullptr);
    // The command holds the old name, padded to 16 characters; the new one travels as the payload.
    ASSERT_EQ(other("sa:renamepage C" + PadField("CHAT-WHO", 16), "WHOSON", -1), "Renamed page");
    ASSERT_TRUE(waitFor([&] { return editor->windowTitle().trimmed().endsWith(QStringLiteral(": WHOSON")); }))
        << editor->windowTitle().toStdString();
    EXPECT_EQ(FieldTextOf(editor->page().name), "WHOSON");
    // The registry knows it by its new name: opening it brings this window forward.
    EXPECT_EQ(open<frmModule>("WHOSON"), editor);
    EXPECT_EQ(area.subWindowList().size(), 1);
}

TEST_F(EditorsFollow, AMenuWhoseSelectionsChangedElsewhereOffersThemAndKeepsWhatIsTyped)
{
    auto* editor = open<frmMenu>("CHAT");
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->txtTitle, QStringLiteral(" typed"));
    const QString typed = editor->txtTitle->text();

    // Yes shows the host's lines; No keeps those shown, and the next change asks again.
    for (const QString& answer : {QStringLiteral("Yes"), QStringLiteral("No")}) {
        // Read afresh in each round, since the Yes round changes the first row.
        const QString before = editor->lstKids->item(0)->text();
        std::vector<ShownMessage> shown;
        // Set up before the change is sent, so that an answer is ready when the box appears.
        ModalAnswer offer = answerMessageBox(shown, answer);
        // The length is given because the second byte is zero, where a plain literal would end.
        const std::string swap("\x02\x00", 2);
        ASSERT_EQ(other("sa:swapsel C" + PadField("CHAT", 16) + " 0", swap, 2), "Swapped ok");
        ASSERT_TRUE(offer.wait()) << "the editor did not offer the new selections";
        ASSERT_EQ(shown.size(), 1u);
        // Compared without the box's line breaks.
        EXPECT_EQ(shown[0].text.simplified(),
                  QStringLiteral("The selections of this page were changed in another session. Show them now?"));
        QCoreApplication::processEvents();
        // For Yes both sides are true; for No the first row is unchanged and both are false.
        EXPECT_EQ(editor->lstKids->item(0)->text() != before, answer == QStringLiteral("Yes")) << answer.toStdString();
        EXPECT_EQ(editor->txtTitle->text(), typed);
    }
    std::vector<ShownMessage> closing;
    // wait() succeeds only if closing brought up a question, which shows that the typed title
    // still counts as unsaved after both rounds.
    ModalAnswer keepTyped = answerMessageBox(closing, QStringLiteral("No"));
    area.closeAllSubWindows();
    EXPECT_TRUE(keepTyped.wait()) << "what was typed is still there to save";
}

} // namespace
