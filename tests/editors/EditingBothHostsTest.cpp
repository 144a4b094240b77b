/*
 * Runs the same editing sessions through the real windows against a host inside the process and
 * against a separate server, and checks that both end in the same state. Each Row drives the
 * editors and dialogs of a Session, lists the message texts it expects, and names read-back
 * queries with their results. A dialog's answer is queued before the action that shows it, because
 * the action blocks until the dialog is closed. The test body takes the lock, runs the row, waits
 * for the queued answers, and then asks the host directly through readBack(), so the windows' own
 * idea of the data is not trusted.
 */
#include "server/ServerProcess.h"

#include "editors/frmFile.h"
#include "editors/frmLink.h"
#include "editors/frmMenu.h"
#include "editors/frmModule.h"
#include "editors/frmOneChild.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "shell/Launchers.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "tree/PageOperations.h"
#include "tree/frmCreate.h"
#include "tree/frmPageType.h"
#include "tree/frmRename.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"
#include "ui/WindowUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

enum class Connector
{
    Embedded,
    Remote
};

// The view letter stands before the name, which is padded as a 16-character field: 'A' and
// "FORUMS" give "AFORUMS" followed by the padding.
std::string key(char view, const std::string& name)
{
    return std::string(1, view) + PadField(name, 16);
}

// Deferred deletions are sent explicitly, since processEvents() alone does not carry out a
// deleteLater() requested outside a running event loop. After this call a closed editor that
// deletes itself is really gone, and a QPointer to it reads null.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The click goes to the viewport, because that is the widget of an item view that receives mouse
// events and the one whose coordinates visualItemRect() uses.
void clickLine(QListWidget* list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// One operator's session on a fresh demo host, through one connector, holding
// the menu-editing lock, with the program's launchers and an MDI area for the
// editors.
class Session
{
    // First: the host outlives the windows.
    QString m_start = QDir::currentPath();
    QTemporaryDir m_home;
    // The hosts are given a pointer to this, so it is declared before them and destroyed after
    // them.
    HostEventReceiver m_receiver;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<EmbeddedHost> m_embedded;
    std::unique_ptr<RemoteHost> m_remote;
    // Points at whichever of the two hosts was created and does not own it. It stays null if the
    // server could not be started or the login failed.
    HostLibrary* m_host = nullptr;

public:
    // On the remote path a failed start or login returns early and leaves context null. A
    // constructor has no result to report this with, so the test must check ready() before it uses
    // anything else.
    explicit Session(Connector connector)
    {
        if (connector == Connector::Embedded) {
            m_embedded = std::make_unique<EmbeddedHost>(EmbeddedHostOptions{m_home.path().toStdString(), true, "ann"});
            if (m_embedded->lastError() != "")
                ADD_FAILURE() << m_embedded->lastError();
            m_embedded->regapp("ZORVA", &m_receiver);
            m_host = m_embedded.get();
        } else {
            m_server = std::make_unique<ServerProcess>();
            if (!m_server->startDemo("ann", "pw"))
                return;
            m_remote = m_server->connect("ann", "pw", &m_receiver);
            if (!m_remote) {
                ADD_FAILURE() << "no login: " << m_server->log().toStdString();
                return;
            }
            m_host = m_remote.get();
        }
        context = std::make_unique<AppContext>(AppContext{state, *m_host});
        InstallLaunchers(*context);
        area.resize(1000, 800);
        area.show();
        context->mdiArea = &area;
    }
    // Unused answers are dropped first, then the selection editor and the MDI windows are closed.
    // settle() carries out their deferred deletion while the context and the host still exist. The
    // working directory goes back to the one saved at the start before m_home is removed.
    ~Session()
    {
        expected.clear();
        CloseSelectionEditor();
        area.closeAllSubWindows();
        settle();
        QDir::setCurrent(m_start);
    }

    // Tests the pointer first, so it can be asked after a failed start.
    bool ready() const { return m_host && m_host->connected() == 1; }
    HostLibrary& host() { return *m_host; }

    // Returns null when no window is current, and also when the current one holds an editor of
    // another type, so callers assert on the result. Asking for a type is thus also a check that
    // the page opened in the right editor.
    template <class Editor = frmMenu> Editor* open(char view, const std::string& name)
    {
        OpenPage(*context, view, PadField(name, 16));
        settle();
        QMdiSubWindow* active = area.currentSubWindow();
        return active ? qobject_cast<Editor*>(active->widget()) : nullptr;
    }
    // The selection at position of an open menu page, in the selection editor.
    frmOneChild* editLine(frmMenu* editor, int position)
    {
        // The line is clicked first because Edit works on the selected one.
        clickLine(editor->lstKids, position);
        editor->cmdEdit->click();
        settle();
        // Null if no selection editor came up, so callers have to check.
        return frmOneChild::loaded();
    }
    // The host's record of a page, for the operations that take one.
    PageRecord page(char view, const std::string& name)
    {
        PageRecord record;
        // A failed request is reported but does not stop the caller, which then goes on with the
        // record as it is.
        EXPECT_TRUE(RequestRecord(host(), "sa:getpage " + key(view, name), record)) << name;
        return record;
    }

    // The next message box is answered with its first button; its text is noted.
    void box() { expected.push_back(answerMessageBox(shown)); }
    // Queues an answer for a dialog of the given type. Rows queue their answers in the order in
    // which the dialogs will appear, and before the action that opens the first of them.
    template <class Dialog, class Answer> void dialog(Answer answer)
    {
        expected.push_back(answerModal<Dialog>(std::move(answer)));
    }

    ProgramState state;
    std::unique_ptr<AppContext> context;
    QMdiArea area;
    // The answers in expected write into this list, so it is declared before them and outlives
    // them.
    std::vector<ShownMessage> shown;
    std::vector<ModalAnswer> expected;
};

// What the host holds, read back with the raw commands, as one line of text:
//   "getpage AFORUMS"     kind and flags | title | /GO key, or "no page"
//   "getlinks AFORUMS"    the used selections as position:destination
//   "getlinks AFORUMS 5"  that selection as selection character | destination | short description,
//                         or "unused"
//   "module AFORUM-GENERAL" module name | command string, "file AFORUM-RULES" the file shown
//   "checkpage ANAME"     the host's reply
std::string readBack(HostLibrary& host, const std::string& query)
{
    std::istringstream in(query);
    std::string verb, page;
    // Without a third word the stream is already at its end, so the extraction fails before it
    // writes and position stays -1, which asks for all selections.
    int position = -1;
    in >> verb >> page >> position;
    const char view = page.front();
    const std::string name = page.substr(1);
    // This command gets the page as it stands in the query, without padding, unlike the ones that
    // go through key().
    if (verb == "checkpage")
        return RequestText(host, "sa:checkpage " + page);
    if (verb == "module" || verb == "file") {
        PageRecord p;
        if (!RequestRecord(host, "sa:getpage " + key(view, name), p))
            return "no page";
        return verb == "file" ? FieldTextOf(p.dispfile) : FieldTextOf(p.modname) + "|" + FieldTextOf(p.cmdstr);
    }
    if (verb == "getpage") {
        PageRecord p;
        if (!RequestRecord(host, "sa:getpage " + key(view, name), p))
            return "no page";
        const auto flags = static_cast<std::uint16_t>(p.flags);
        // A page with neither of the two kind flags is a menu.
        std::string out = (flags & FLAG_MODULEPAGE) ? "module" : (flags & FLAG_FILEPAGE) ? "file" : "menu";
        // The words come out in the order of this list, whatever was clicked first, so expected
        // texts must keep it: "menu autoselect fileicons disabled".
        for (const auto& [bit, word] : {std::pair{FLAG_AUTOSELECT, "autoselect"}, std::pair{FLAG_ALLOWGO, "allowgo"},
                                        std::pair{FLAG_FILEICONS, "fileicons"}, std::pair{FLAG_DISABLED, "disabled"}}) {
            if (flags & bit)
                out += std::string(" ") + word;
        }
        return out + "|" + FieldTextOf(p.title) + "|" + FieldTextOf(p.gokey);
    }
    if (verb == "getlinks") {
        // Room for the whole table of selections, which the host fills in one request; the records
        // are then decoded from it at multiples of their size.
        std::string links(SelectionTableSize, '\0');
        if (!RequestRecord(host, "sa:getlinks " + key(view, name), static_cast<std::int16_t>(SelectionTableSize),
                           links.data()))
            return "no links";
        std::string out;
        for (std::size_t i = 0; i < SelectionsPerPage; ++i) {
            const SelectionRecord s = SelectionRecord::decode(links.data() + i * SelectionRecord::Size);
            const std::string dest = FieldTextOf(s.destpage);
            // An empty destination marks an unused position. For "getlinks CFORUMS 5" the answer
            // can be " |NEWPAGE|Brand new", where the leading blank is the selection character.
            if (position >= 0 && static_cast<std::size_t>(position) == i)
                return dest.empty() ? "unused" : std::string(1, s.selchr) + "|" + dest + "|" + FieldTextOf(s.shortd);
            // Unused positions are left out but the numbers are kept, so a gap shows: "0:FORUMS
            // 2:FILES" means that position 1 is empty.
            if (position < 0 && !dest.empty())
                out += (out.empty() ? "" : " ") + std::to_string(i) + ":" + dest;
        }
        return out;
    }
    // A misspelt query fails loudly instead of comparing an empty text.
    ADD_FAILURE() << "no such read-back: " << query;
    return {};
}

const std::string AdvancedWarning =
    "Warning!  Advanced features can cause your system to crash if not used carefully!  Continue anyway?";

// One scenario, run once for each connector in a fresh session. Messages must match in number and
// order, so a row whose list is empty also checks that no message box was noted.
struct Row
{
    const char* name;
    // Drives the windows; the dialogs it expects go through the session.
    std::function<void(Session&)> edit;
    // The texts of the message boxes it shows, in order.
    std::vector<std::string> messages;
    // Each read-back and what the host holds afterwards.
    std::vector<std::pair<std::string, std::string>> after;
};

// The table is built at the first call and kept, so the tests can refer to a row by its index. In
// the read-backs, pages beginning with A belong to the terminal view and those with C to the
// client view; many rows read both to show that editing one leaves the other alone.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"SaveTitleAndFlags",
         [](Session& s) {
             frmMenu* editor = s.open('A', "FORUMS");
             ASSERT_NE(editor, nullptr);
             // Becomes null when the editor is deleted, so it can be tested after the plain
             // pointer has gone stale.
             const QPointer<frmMenu> alive(editor);
             // The demo's page may be reached with /GO and shows its file.
             editor->txtTitle->setText(QStringLiteral("Boards and more"));
             // Each click toggles a box. The page starts as "menu allowgo", so the four clicks
             // switch allowgo off and the other three on, as the read-back expects.
             editor->chkDisabled->click();
             editor->chkAutoSelect->click();
             editor->chkAllowGO->click();
             editor->chkShowFile->click();
             editor->cmdOk->click();
             settle();
             EXPECT_FALSE(alive) << "a saved editor closes";
         },
         {},
         {{"getpage AFORUMS", "menu autoselect fileicons disabled|Boards and more|"},
          {"getpage CFORUMS", "menu allowgo fileicons|Message Forums|"}}},

        {"CloseUntouched",
         [](Session& s) {
             frmMenu* editor = s.open('A', "FORUMS");
             ASSERT_NE(editor, nullptr);
             EXPECT_FALSE(editor->cmdOk->isEnabled()) << "loading is no change";
             editor->cmdCancel->click();
             settle();
             EXPECT_TRUE(s.area.subWindowList().isEmpty());
         },
         {},
         {{"getpage AFORUMS", "menu allowgo|Message Forums|"},
          {"getlinks AFORUMS", "0:FORUM-GENERAL 1:FORUM-OFFLINE 2:FORUM-TECH 3:FORUM-ANNOUNCE 4:FORUM-RULES"}}},

        {"SwapTwoSelections",
         [](Session& s) {
             frmMenu* editor = s.open('A', "TOP");
             ASSERT_NE(editor, nullptr);
             clickLine(editor->lstKids, 2);
             // Queued before the click on Swap, which does not return until the hint has been
             // closed.
             s.box(); // the hint
             editor->cmdSwap->click();
             // The second click completes the swap: positions 2 and 5 held FILES and ACCOUNT and
             // now hold them the other way round. The editor's own copy is checked here and the
             // host's below, although Save is never clicked.
             clickLine(editor->lstKids, 5);
             EXPECT_EQ(FieldTextOf(editor->selections()[2].destpage), "ACCOUNT");
             EXPECT_EQ(FieldTextOf(editor->selections()[5].destpage), "FILES");
         },
         {"To swap this menu selection, simply click on the menu selection you want to swap it with."},
         {{"getlinks ATOP", "0:FORUMS 1:CHAT 2:ACCOUNT 3:GAMES 4:MAIL 5:FILES 6:NEWS 7:HELP 8:SYSOP"},
          {"getlinks CTOP", "0:FORUMS 1:CHAT 2:FILES 3:GAMES 4:MAIL 5:ACCOUNT 6:NEWS 7:HELP 8:SYSOP"}}},

        {"CreateOrphanInTerminalView",
         [](Session& s) {
             s.dialog<frmCreate>([](frmCreate* d) {
                 d->optTerminal->setChecked(true);
                 // Index 0 makes a file page, as the read-back "file||" shows; index 2 in the next
                 // scenario makes a module page.
                 d->cmbType->setCurrentIndex(0);
                 QTest::keyClicks(d->txtPagename, QStringLiteral("NOTES"));
                 d->cmdOk->click();
             });
             // The message follows the dialog, so its answer is queued second, and both before the
             // call that opens the dialog.
             s.box();
             s.context->showCreatePageDialog();
         },
         {"Created page ok."},
         {{"getpage ANOTES", "file||"}, {"checkpage ANOTES", "Orphan page"}, {"checkpage CNOTES", "No such page"}}},

        {"CreateOrphanInClientView",
         [](Session& s) {
             s.dialog<frmCreate>([](frmCreate* d) {
                 d->optClient->setChecked(true);
                 d->cmbType->setCurrentIndex(2);
                 QTest::keyClicks(d->txtPagename, QStringLiteral("NEWMOD"));
                 d->cmdOk->click();
             });
             s.box();
             s.context->showCreatePageDialog();
         },
         {"Created page ok."},
         {{"getpage CNEWMOD", "module||"},
          {"checkpage CNEWMOD", "Orphan page"},
          {"checkpage ANEWMOD", "No such page"}}},

        {"RetypeFilePageToMenu",
         [](Session& s) {
             s.box(); // the warning
             s.dialog<frmPageType>([](frmPageType* d) { d->cmdMenu->click(); });
             s.box();
             ChangePageType(*s.context, s.page('A', "BETA-NOTES"));
             // All three answers must be finished before the page is opened again. The test body
             // waits for the same answers once more afterwards.
             for (ModalAnswer& answer : s.expected)
                 answer.wait();
             // open() without a type asks for a menu page editor and gives null for any other, so
             // this proves the new type and not just that a window came up.
             EXPECT_NE(s.open('A', "BETA-NOTES"), nullptr) << "a menu page now: the menu page editor opens it";
         },
         {AdvancedWarning, "Changed page type to: Menu"},
         {{"getpage ABETA-NOTES", "menu||"}, {"getpage CBETA-NOTES", "file||"}}},

        {"RenameWithEditorOpen",
         [](Session& s) {
             frmMenu* editor = s.open('A', "DRAFT-SPRING");
             ASSERT_NE(editor, nullptr);
             const QPointer<frmMenu> alive(editor);
             s.box();
             // Only the terminal page is renamed. It keeps its flags and title under the new name,
             // and the client page DRAFT-SPRING stays as it was.
             s.dialog<frmRename>([](frmRename* d) {
                 QTest::keyClicks(d->txtPagename, QStringLiteral("SPRING"));
                 d->cmdOk->click();
             });
             editor->mnuRename->trigger();
             settle();
             EXPECT_FALSE(alive) << "the renamed page's editor closes";
         },
         {AdvancedWarning},
         {{"getpage ADRAFT-SPRING", "no page"},
          {"getpage ASPRING", "menu disabled|Spring Festival (draft)|"},
          {"checkpage ASPRING", "Orphan page"},
          {"getpage CDRAFT-SPRING", "menu fileicons disabled|Spring Festival (draft)|"}}},

        {"DeleteWithEditorOpen",
         [](Session& s) {
             frmMenu* editor = s.open('C', "CHAT");
             ASSERT_NE(editor, nullptr);
             const QPointer<frmMenu> alive(editor);
             s.box();
             s.box(); // are you sure
             // Deleting leaves position 1 of the client TOP empty instead of moving the later
             // selections up, and the deleted menu's child CHAT-LOBBY becomes an orphan in that
             // view.
             editor->mnuDelete->trigger();
             settle();
             EXPECT_FALSE(alive) << "the deleted page's editor closes";
         },
         {AdvancedWarning, "Are you sure you want to delete this page?"},
         {{"getpage CCHAT", "no page"},
          {"getlinks CTOP", "0:FORUMS 2:FILES 3:GAMES 4:MAIL 5:ACCOUNT 6:NEWS 7:HELP 8:SYSOP"},
          {"checkpage CCHAT-LOBBY", "Orphan page"},
          {"getlinks ATOP", "0:FORUMS 1:CHAT 2:FILES 3:GAMES 4:MAIL 5:ACCOUNT 6:NEWS 7:HELP 8:SYSOP"},
          {"checkpage ACHAT-LOBBY", "Child page"}}},

        {"AdoptOrphanThroughSelectionEditor",
         [](Session& s) {
             frmMenu* editor = s.open('A', "FORUMS");
             ASSERT_NE(editor, nullptr);
             frmOneChild* selection = s.editLine(editor, 2);
             ASSERT_NE(selection, nullptr);
             // Typed in small letters on purpose: the editor and the host must both end up with
             // DRAFT-SPRING.
             selection->txtDestpage->setText(QStringLiteral("draft-spring"));
             // Two questions come in this order: first about the page that loses its place, then
             // about moving the orphan here.
             s.box(); // FORUM-TECH becomes an orphan
             s.box(); // move it here?
             selection->cmdOk->click();
             settle();
             EXPECT_EQ(frmOneChild::loaded(), nullptr) << "a save closes the selection editor";
             // The open menu editor must show the new destination without being loaded again.
             EXPECT_EQ(FieldTextOf(editor->selections()[2].destpage), "DRAFT-SPRING") << "handed back";
         },
         {"Warning!  Changing the destination page will make FORUM-TECH an orphan page.  Are you sure you want to "
          "continue?",
          "That page already exists as an orphan page.  Do you wish to move it to this menu?"},
         {{"getlinks AFORUMS", "0:FORUM-GENERAL 1:FORUM-OFFLINE 2:DRAFT-SPRING 3:FORUM-ANNOUNCE 4:FORUM-RULES"},
          {"checkpage ADRAFT-SPRING", "Child page"},
          {"checkpage AFORUM-TECH", "Orphan page"},
          {"checkpage CDRAFT-SPRING", "Orphan page"},
          {"checkpage CFORUM-TECH", "Child page"}}},

        {"SpawnNewDestinationPage",
         [](Session& s) {
             frmMenu* editor = s.open('C', "FORUMS");
             ASSERT_NE(editor, nullptr);
             frmOneChild* selection = s.editLine(editor, 5);
             ASSERT_NE(selection, nullptr);
             selection->txtDestpage->setText(QStringLiteral("Newpage"));
             selection->txtShortd->setText(QStringLiteral("Brand new"));
             // No page called NEWPAGE exists yet, so saving asks what type to create. No selection
             // character is set, which is why the read-back starts with a blank.
             s.dialog<frmPageType>([](frmPageType* d) { d->cmdMenu->click(); });
             selection->cmdOk->click();
             settle();
             EXPECT_EQ(frmOneChild::loaded(), nullptr);
             EXPECT_TRUE(editor->lstKids->item(5)->text().contains(QStringLiteral("Brand new")));
         },
         {},
         {{"getpage CNEWPAGE", "menu||"},
          {"getlinks CFORUMS 5", " |NEWPAGE|Brand new"},
          {"checkpage CNEWPAGE", "Child page"},
          {"checkpage ANEWPAGE", "No such page"}}},

        {"AnotherMenusChildIsRefused",
         [](Session& s) {
             frmMenu* editor = s.open('A', "FORUMS");
             ASSERT_NE(editor, nullptr);
             // Position 5 is unused, as the page's links fill 0 to 4, and it must still be unused
             // after the refusal.
             frmOneChild* selection = s.editLine(editor, 5);
             ASSERT_NE(selection, nullptr);
             selection->txtSelchr->setText(QStringLiteral("L"));
             selection->txtDestpage->setText(QStringLiteral("CHAT-LOBBY"));
             s.box();
             selection->cmdOk->click();
             settle();
             // The same window is still there, not another one opened in its place.
             EXPECT_EQ(frmOneChild::loaded(), selection) << "the selection editor stays open";
             // Typed back as it was: it closes without asking.
             selection->txtSelchr->clear();
             selection->txtDestpage->clear();
         },
         {"Sorry, that page already exists as the child of another page."},
         {{"getlinks AFORUMS", "0:FORUM-GENERAL 1:FORUM-OFFLINE 2:FORUM-TECH 3:FORUM-ANNOUNCE 4:FORUM-RULES"},
          {"getlinks AFORUMS 5", "unused"},
          {"getlinks ACHAT", "0:CHAT-LOBBY 1:CHAT-WHO 2:CHAT-GUIDE"},
          {"checkpage ACHAT-LOBBY", "Child page"}}},

        {"PickAModuleAndSaveIt",
         [](Session& s) {
             frmModule* editor = s.open<frmModule>('A', "FORUM-GENERAL");
             ASSERT_NE(editor, nullptr);
             // The host's list arrives as one event per module, also over the wire.
             s.dialog<frmLink>([](frmLink* d) {
                 QListWidget* list = d->lstModules;
                 const auto poll = [list] { return list->findItems(QStringLiteral("Trivia"), Qt::MatchExactly); };
                 // qWaitFor() keeps events running, so the modules can arrive while the answer is
                 // waiting inside the dialog. The wait is bounded, so a list without this module
                 // fails instead of hanging.
                 ASSERT_TRUE(QTest::qWaitFor([&] { return !poll().isEmpty(); }, ModalAnswerTimeoutMs));
                 list->setCurrentItem(poll()[0]);
                 d->cmdOk->click();
             });
             editor->cmdPick->click();
             // A successful pick moves the focus on to the command string.
             EXPECT_EQ(editor->focusWidget(), editor->txtCommandString);
             editor->txtCommandString->setText(QStringLiteral("-quick"));
             editor->cmdOk->click();
             settle();
         },
         {},
         {{"module AFORUM-GENERAL", "Trivia|-quick"}, {"module CFORUM-GENERAL", "Forum Reader|forum=general"}}},

        {"SaveTheFileAFilePageShows",
         [](Session& s) {
             frmFile* editor = s.open<frmFile>('C', "FORUM-RULES");
             ASSERT_NE(editor, nullptr);
             editor->txtFile->setText(QStringLiteral("text/forums/rules-2027.txt"));
             editor->cmdOk->click();
             settle();
         },
         {},
         {{"file CFORUM-RULES", "text/forums/rules-2027.txt"}, {"file AFORUM-RULES", "TEXT\\FORUMS\\RULES.TXT"}}},
    };
    return table;
}

// The parameter is a connector and an index into rows().
class EditingBothHosts : public ::testing::TestWithParam<std::tuple<Connector, std::size_t>>
{
};

// Lookup reaches this function through Connector, a template argument of the tuple, so it must
// stay in that type's namespace.
void PrintTo(const EditingBothHosts::ParamType& param, std::ostream* os)
{
    *os << (std::get<0>(param) == Connector::Embedded ? "embedded, " : "remote, ") << rows()[std::get<1>(param)].name;
}

// The same editing, through the same windows, leaves the host in the same
// state whether the host is in the process or a server over loopback.
TEST_P(EditingBothHosts, LeavesTheHostAsExpected)
{
    const auto [connector, index] = GetParam();
    const Row& row = rows()[index];
    Session s(connector);
    ASSERT_TRUE(s.ready());
    // Taken before the row runs, since the scenarios edit with the lock held.
    ASSERT_EQ(SendCommand(s.host(), "sa:lock"), "Access granted");

    // A fatal assertion inside a row leaves only its function, so the checks below still run and
    // can report further failures.
    row.edit(s);
    for (ModalAnswer& answer : s.expected)
        EXPECT_TRUE(answer.wait()) << "a dialog did not come";
    // Dropped before the read-back, as every answer has been waited for by now.
    s.expected.clear();

    std::vector<std::string> messages;
    for (const ShownMessage& m : s.shown)
        messages.push_back(m.text.toStdString());
    // The box breaks long texts into lines.
    for (std::string& m : messages) {
        // The search resumes at the same place, because the two characters there have just been
        // replaced by one blank; "a\r\nb" becomes "a b".
        for (std::size_t at = m.find("\r\n"); at != std::string::npos; at = m.find("\r\n", at))
            m.replace(at, 2, " ");
    }
    EXPECT_EQ(messages, row.messages);
    for (const auto& [query, expected] : row.after)
        EXPECT_EQ(readBack(s.host(), query), expected) << query;
}

// Runs every row with both connectors. The range ends before rows().size(), so a new row is picked
// up without any change here.
INSTANTIATE_TEST_SUITE_P(, EditingBothHosts,
                         ::testing::Combine(::testing::Values(Connector::Embedded, Connector::Remote),
                                            ::testing::Range<std::size_t>(0, rows().size())),
                         [](const ::testing::TestParamInfo<EditingBothHosts::ParamType>& info) {
                             // Gives names such as "Embedded_SwapTwoSelections". Row names must
                             // therefore be unique and hold only letters, digits and underscores.
                             return std::string(std::get<0>(info.param) == Connector::Embedded ? "Embedded_"
                                                                                               : "Remote_") +
                                    rows()[std::get<1>(info.param)].name;
                         });

} // namespace
