#include "tree/PageOperations.h"
#include "dialogs/gmsgbx.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "support/ScriptedHost.h"
#include "tree/frmCreate.h"
#include "tree/frmPageType.h"
#include "tree/frmRename.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/ProgramState.h"
#include "ui/WindowUtil.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Flags of 0 make a menu page: in the type-change cases below, choosing Menu for such a page sends
// nothing.
PageRecord page(char mode, const std::string& name, std::int16_t flags = 0)
{
    PageRecord p;
    p.mode = mode;
    WriteField(p.name, name);
    p.flags = flags;
    return p;
}

// Presses the button of a message box with this code (6 Yes, 7 No, ...).
[[nodiscard]] ModalAnswer pressInMessageBox(int code, std::source_location where = std::source_location::current())
{
    // `where` is evaluated at the caller, so it names the test's own line rather than this helper.
    return answerModal<gmsgbx>(
        [code](gmsgbx* box) {
            // The code is the index, so the null entry at 0 shifts okbut to 1 and puts yesbut at 6
            // and nobut at 7. Only codes 1 to 7 may be passed.
            QPushButton* const buttons[] = {nullptr,       box->okbut,     box->cancbut, box->abortbut,
                                            box->retrybut, box->ignorebut, box->yesbut,  box->nobut};
            buttons[code]->click();
        },
        {}, where);
}

class PageOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The placement test relies on this width: it decides whether an editor still fits beside
        // the tree.
        area.resize(900, 700);
        area.show();
        context.mdiArea = &area;
        SetBeepHandler([this](int) { ++beeps; });
    }

    void TearDown() override
    {
        expected.clear();
        area.closeAllSubWindows();
        // Closing only posts the deletion of a window. A deferred delete waits for an event loop,
        // so it is delivered by hand here, and the editors' destroyed handlers run while the
        // fixture's state still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The handler captures this fixture and must not outlive it.
        SetBeepHandler({});
    }

    // Opens CurrentPage in the menu registry with a plain window as its editor,
    // which frees its slot when it goes away, as the editors do.
    void openInMenuRegistry(const PageRecord& p)
    {
        // The page travels through the state, since OpenEditorInRegistry gets only the registry
        // and a factory. The factory runs when no editor is open for the same name and view, so
        // `created` counts real openings, not requests.
        state.CurrentPage = p;
        OpenEditorInRegistry(context, state.OpenMenu, [this](AppContext& c) {
            auto* editor = new QWidget;
            editor->setAttribute(Qt::WA_DeleteOnClose);
            // When destroyed is emitted the widget part of the object is already gone, so the
            // pointer serves to identify the slot and can't be used as a widget any more.
            QObject::connect(editor, &QObject::destroyed, editor,
                             [this, editor] { FreeEditorSlot(state.OpenMenu, editor); });
            OpenEditorWindow(c, editor);
            ++created;
            return editor;
        });
    }

    // Gives null for a slot whose editor has been deleted. The slot must already exist, as the
    // index isn't checked.
    QWidget* menuEditor(std::size_t slot) const { return qobject_cast<QWidget*>(state.OpenMenu.editors[slot].data()); }

    // Commands in the order they were sent. Other recorded operations are left out, so an empty
    // result means that no such command went out, not that the host was never called.
    std::vector<std::string> sent() const
    {
        std::vector<std::string> out;
        for (const auto& call : host.calls) {
            if (call.operation == "swrtdpkv")
                out.push_back(call.command);
        }
        return out;
    }

    ScriptedHost host;
    ProgramState state;
    // Holds on to the state and the host, so both must be declared before it. The area comes later
    // and is therefore handed over in SetUp.
    AppContext context{state, host};
    QMdiArea area;
    // Answers in the order their dialogs appear. Calling wait() on one tells whether its dialog
    // really came up.
    std::vector<ModalAnswer> expected;
    // Filled by answerMessageBox with the text and icon of each box it answers.
    std::vector<ShownMessage> messages;
    int created = 0;
    int beeps = 0;
};

TEST_F(PageOperationsTest, AnOpenPageComesForwardAndAFreedSlotIsTakenAgain)
{
    openInMenuRegistry(page('C', "CHAT"));
    openInMenuRegistry(page('A', "CHAT")); // the other view: a window of its own
    ASSERT_EQ(created, 2);
    // The tag is the slot number with a blank in front.
    EXPECT_EQ(menuEditor(0)->property("tag").toString(), QStringLiteral(" 0"));
    EXPECT_EQ(menuEditor(1)->property("tag").toString(), QStringLiteral(" 1"));

    // Minimized first, so that asking for the page again has to restore the window as well as
    // activate it.
    PlacedWindow(menuEditor(0))->showMinimized();
    openInMenuRegistry(page('C', "CHAT"));
    EXPECT_EQ(created, 2);
    EXPECT_FALSE(PlacedWindow(menuEditor(0))->isMinimized());
    EXPECT_EQ(area.activeSubWindow(), PlacedWindow(menuEditor(0)));

    PlacedWindow(menuEditor(0))->close();
    // Without this the editor would still exist and its slot would not yet be free.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FieldTextOf(state.OpenMenu.pages[0].name), "<EMPTY>");
    openInMenuRegistry(page('C', "FORUMS"));
    EXPECT_EQ(created, 3);
    ASSERT_NE(menuEditor(0), nullptr);
    EXPECT_EQ(menuEditor(0)->property("tag").toString(), QStringLiteral(" 0"));
    EXPECT_EQ(FieldTextOf(state.OpenMenu.pages[0].name), "FORUMS");
    // FORUMS went into the freed slot 0, so the registry stays at two entries although three
    // editors were created.
    EXPECT_EQ(state.OpenMenu.count, 2);
    EXPECT_EQ(state.OpenMenu.pages.size(), 2u);
}

TEST_F(PageOperationsTest, TheFirstOfSeveralFreeSlotsIsTakenFirst)
{
    for (const char* name : {"ONE", "TWO", "THREE"})
        openInMenuRegistry(page('C', name));
    ASSERT_EQ(created, 3);
    PlacedWindow(menuEditor(0))->close();
    PlacedWindow(menuEditor(2))->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    openInMenuRegistry(page('C', "FOUR"));
    ASSERT_NE(menuEditor(0), nullptr);
    EXPECT_EQ(menuEditor(0)->property("tag").toString(), QStringLiteral(" 0"));
    EXPECT_EQ(FieldTextOf(state.OpenMenu.pages[0].name), "FOUR");
    openInMenuRegistry(page('C', "FIVE"));
    ASSERT_NE(menuEditor(2), nullptr);
    EXPECT_EQ(menuEditor(2)->property("tag").toString(), QStringLiteral(" 2"));
    EXPECT_EQ(FieldTextOf(state.OpenMenu.pages[2].name), "FIVE");
    EXPECT_EQ(state.OpenMenu.count, 3);
    EXPECT_EQ(state.OpenMenu.pages.size(), 3u);
}

TEST_F(PageOperationsTest, ANewEditorOpensBesideTheMenuTreeWhenThereIsRoom)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    host.answerFile("buildtree C", "TOP,00 1\n");
    ShowTreeWindow(context);
    QMdiSubWindow* tree = area.activeSubWindow();
    ASSERT_NE(tree, nullptr);
    // A known position: an editor placed beside the tree must start one pixel past its right edge,
    // at the same top of 50.
    tree->move(100, 50);

    // Opens an editor of a fixed size and returns its window. Taking the last entry works because
    // no slot is freed in this test, so each new page is appended.
    const auto openSized = [this](const char* name, QSize size) {
        state.CurrentPage = page('C', name);
        OpenEditorInRegistry(context, state.OpenMenu, [size](AppContext& c) {
            auto* editor = new QWidget;
            editor->setFixedSize(size);
            OpenEditorWindow(c, editor);
            return editor;
        });
        return PlacedWindow(qobject_cast<QWidget*>(state.OpenMenu.editors.back().data()));
    };
    const QWidget* beside = openSized("CHAT", QSize(300, 200));
    EXPECT_EQ(beside->pos(), QPoint(tree->geometry().right() + 1, 50));
    // The tree starts at x 100, so an editor 700 wide would leave at most 100 of the area's 900
    // pixels for the tree itself.
    const QWidget* tooWide = openSized("FORUMS", QSize(700, 200));
    EXPECT_NE(tooWide->pos(), QPoint(tree->geometry().right() + 1, 50)) << "no room there: where the area puts it";
    EXPECT_TRUE(QRect(QPoint(0, 0), area.viewport()->size()).contains(tooWide->geometry()));
    area.closeAllSubWindows();
    // Put back before `dir` is destroyed, because Windows won't remove a directory that is still
    // the current one.
    QDir::setCurrent(previous);
}

// The same name in the other view is another page, whose editor stays.
TEST_F(PageOperationsTest, ASuccessClosesTheEditorOfThatPageInItsOwnViewOnly)
{
    openInMenuRegistry(page('A', "CHAT"));
    openInMenuRegistry(page('C', "CHAT"));
    host.answer("sa:deletepage CCHAT            ", "Deleted page");
    expected.push_back(pressInMessageBox(6)); // the warning
    expected.push_back(pressInMessageBox(6)); // are you sure
    DeletePage(context, page('C', "CHAT"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sent(), (std::vector<std::string>{"sa:deletepage CCHAT            "}));
    EXPECT_NE(menuEditor(0), nullptr) << "the terminal view's editor, though it comes first";
    EXPECT_EQ(menuEditor(1), nullptr);
}

TEST_F(PageOperationsTest, NoToAnyQuestionSendsNothing)
{
    const PageRecord chat = page('C', "CHAT");
    // The first attempt stops at the warning; the second passes it and stops at the confirmation.
    expected.push_back(pressInMessageBox(7));
    DeletePage(context, chat);
    expected.push_back(pressInMessageBox(6));
    expected.push_back(pressInMessageBox(7));
    DeletePage(context, chat);
    // Closing the box without pressing a button counts as a refusal too.
    expected.push_back(answerModal<gmsgbx>([](gmsgbx* box) { box->close(); }));
    RenamePage(context, chat);
    expected.push_back(pressInMessageBox(6));
    expected.push_back(answerModal<frmRename>([](frmRename* d) { d->close(); }));
    RenamePage(context, chat);
    expected.push_back(pressInMessageBox(6));
    expected.push_back(answerModal<frmPageType>([](frmPageType* d) { d->close(); }));
    ChangePageType(context, chat);
    // Shows that each question was really asked. An operation that gave up before asking would
    // send nothing either, and the check below could not tell the difference.
    for (auto& answer : expected)
        EXPECT_TRUE(answer.wait());
    EXPECT_TRUE(sent().empty());
}

TEST_F(PageOperationsTest, ChangingTheTypeSendsTheChoiceUnlessThePageHasIt)
{
    struct Case
    {
        std::int16_t flags;
        const char* button;
        std::string payload; // empty: nothing is sent
        const char* shown;
    };
    // In the first three cases the page already has the chosen type, so nothing is sent. The
    // others send the new type as two bytes, low byte first: 1 for Menu, 2 for Module, 3 for File.
    // The strings are given their length because a plain literal would end at the zero byte and
    // lose half of the number.
    const Case cases[] = {
        {FLAG_FILEPAGE, "cmdFile", "", nullptr},
        {0, "cmdMenu", "", nullptr},
        {FLAG_MODULEPAGE, "cmdModule", "", nullptr},
        {FLAG_FILEPAGE, "cmdMenu", std::string("\x01\x00", 2), "Changed page type to: Menu"},
        {0, "cmdModule", std::string("\x02\x00", 2), "Changed page type to: Module"},
        {FLAG_MODULEPAGE, "cmdFile", std::string("\x03\x00", 2), "Changed page type to: File"},
    };
    const std::string command = "sa:changetype AFILES           ";
    host.answer(command, "Changed type");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Cleared for each case, so that sent() and the message count cover this round alone.
        host.calls.clear();
        messages.clear();
        expected.push_back(pressInMessageBox(6));
        const QString button = QString::fromLatin1(c.button);
        expected.push_back(answerModal<frmPageType>([button](frmPageType* d) {
            // The prompt for changing a page differs from DesignPrompt, which the chooser shows
            // when PickPageType opens it.
            EXPECT_EQ(d->Label1->text(), QStringLiteral("What type of page should this now be?"));
            // Found by object name, so the button strings in the cases must match the names set in
            // the dialog.
            d->findChild<QPushButton*>(button)->click();
        }));
        // A box follows only when a command was sent. Queuing an answer for the other cases would
        // make its wait() fail.
        if (c.shown)
            expected.push_back(answerMessageBox(messages));
        ChangePageType(context, page('A', "FILES", c.flags));
        for (auto& answer : expected)
            EXPECT_TRUE(answer.wait());
        expected.clear();
        if (c.payload.empty()) {
            EXPECT_TRUE(sent().empty());
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(sent(), (std::vector<std::string>{command}));
            // The last recorded call is the command itself, as nothing else is asked of the host
            // after it.
            EXPECT_EQ(host.calls.back().payload, c.payload);
            EXPECT_EQ(host.calls.back().length, 2);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, QString::fromLatin1(c.shown));
            // Success messages carry icon 64, refusals 48.
            EXPECT_EQ(messages[0].icon, 64);
        }
    }
}

TEST_F(PageOperationsTest, TheHostsRefusalIsShownAfterTheOperationsPrefix)
{
    const PageRecord chat = page('C', "CHAT");
    // Each reply differs from the success text its operation looks for, and so has to reach the
    // user word for word.
    host.answer("sa:changetype CCHAT            ", "No such page");
    host.answer("sa:deletepage CCHAT            ", "Page is in use");
    host.answer("sa:renamepage CCHAT            ", "Name taken");
    // An open editor of the same name, to show that it closes on success only.
    openInMenuRegistry(chat);

    expected.push_back(pressInMessageBox(6));
    expected.push_back(answerModal<frmPageType>([](frmPageType* d) { d->cmdFile->click(); }));
    expected.push_back(answerMessageBox(messages));
    ChangePageType(context, chat);
    expected.push_back(pressInMessageBox(6));
    expected.push_back(pressInMessageBox(6));
    expected.push_back(answerMessageBox(messages));
    DeletePage(context, chat);
    expected.push_back(pressInMessageBox(6));
    expected.push_back(answerModal<frmRename>([](frmRename* d) {
        QTest::keyClicks(d->txtPagename, QStringLiteral(" NEWCHAT  "));
        d->cmdOk->click();
    }));
    expected.push_back(answerMessageBox(messages));
    RenamePage(context, chat);
    for (auto& answer : expected)
        EXPECT_TRUE(answer.wait());

    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to change type: No such page"));
    EXPECT_EQ(messages[1].text, QStringLiteral("Unable to delete page: Page is in use"));
    EXPECT_EQ(messages[2].text, QStringLiteral("Unable to rename page: Name taken"));
    for (const auto& m : messages)
        EXPECT_EQ(m.icon, 48);
    EXPECT_EQ(host.calls.back().payload, " NEWCHAT") << "leading blanks kept, trailing ones cut";
    // A text payload goes out with length -1, whereas the two-byte type number states its length.
    EXPECT_EQ(host.calls.back().length, -1);
    EXPECT_NE(menuEditor(0), nullptr) << "a refusal closes no editor";
}

TEST_F(PageOperationsTest, TheWarningDefaultsToNoAndTheRenameNeedsANameOfFifteen)
{
    expected.push_back(answerModal<gmsgbx>([](gmsgbx* box) {
        // The box breaks a long text into lines with CR LF.
        EXPECT_EQ(box->msgtext->text().replace(QStringLiteral("\r\n"), QStringLiteral(" ")).toStdString(),
                  QStringLiteral("Warning!  Advanced features can cause your system to crash if "
                                 "not used carefully!  Continue anyway?")
                      .toStdString());
        // With No as the default, pressing Enter by reflex doesn't carry on.
        EXPECT_TRUE(box->nobut->isDefault());
        box->yesbut->click();
    }));
    expected.push_back(answerModal<frmRename>([](frmRename* d) {
        EXPECT_FALSE(d->cmdOk->isEnabled());
        // Blanks alone don't count as a name, so the OK button stays disabled.
        QTest::keyClicks(d->txtPagename, QStringLiteral("   "));
        EXPECT_FALSE(d->cmdOk->isEnabled());
        QTest::keyClick(d->txtPagename, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible()) << "Enter with a blank name does nothing";
        d->txtPagename->clear();
        // Seventeen letters are typed and the field keeps the first fifteen, A to O.
        QTest::keyClicks(d->txtPagename, QStringLiteral("ABCDEFGHIJKLMNOPQ"));
        EXPECT_EQ(d->txtPagename->text(), QStringLiteral("ABCDEFGHIJKLMNO"));
        EXPECT_TRUE(d->cmdOk->isEnabled());
        // Esc leaves the dialog with DialogReturn empty, and RenamePage then sends nothing
        // although a valid name had been typed.
        QTest::keyClick(d->txtPagename, Qt::Key_Escape);
    }));
    RenamePage(context, page('C', "CHAT"));
    for (auto& answer : expected)
        EXPECT_TRUE(answer.wait());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(state.DialogReturn.empty());
}

TEST_F(PageOperationsTest, ThePageTypeChooserIgnoresEscAndTellsTheChoice)
{
    expected.push_back(answerModal<frmPageType>([](frmPageType* d) {
        EXPECT_EQ(d->Label1->text(), frmPageType::DesignPrompt);
        QTest::keyClick(d, Qt::Key_Escape);
        EXPECT_TRUE(d->isVisible());
        d->cmdModule->click();
    }));
    // Module gives 2, the same number that a type change sends for it.
    EXPECT_EQ(PickPageType(context), 2);
}

TEST_F(PageOperationsTest, ApplicationPickersAskTheChooserOrGiveNothing)
{
    // No chooser is installed yet, so the picker returns an empty string instead of failing.
    EXPECT_EQ(PickAgent(context), "");
    std::vector<std::string> requests;
    // DialogReturn works in both directions: the picker leaves its request there and reads the
    // choice from the same field. The request has to be saved before it is overwritten.
    context.showApplicationChooser = [&] {
        requests.push_back(state.DialogReturn);
        state.DialogReturn = "CHATAGENT";
    };
    EXPECT_EQ(PickAgent(context), "CHATAGENT");
    EXPECT_EQ(PickModule(context), "CHATAGENT");
    // PickAgent asks for "AGENT" and PickModule for an empty string. The "CHATAGENT" left by the
    // first choice doesn't turn up as the second request.
    EXPECT_EQ(requests, (std::vector<std::string>{"AGENT", ""}));
}

// Adds nothing to the fixture; it gives the create dialog tests a suite name of their own.
class CreateDialogTest : public PageOperationsTest
{
};

TEST_F(CreateDialogTest, TheViewComesFromTheMenuTreeAndTheTypeFromTheLinePosition)
{
    struct Case
    {
        bool treeInTerminalView;
        bool treeOpen;
        int typeLine;
        const char* name;
        std::string command;
        std::string payload;
    };
    const Case cases[] = {
        {false, false, 1, "NEWMENU", "sa:createpage CNEWMENU", std::string("\x01\x00", 2)},
        {true, true, 0, " ABCDEFGHIJKLMN", "sa:createpage A ABCDEFGHIJKLMN", std::string("\x00\x00", 2)},
        {false, true, 2, "MOD  ", "sa:createpage CMOD", std::string("\x02\x00", 2)},
    };
    // Both views are scripted because the second case switches the tree to the terminal view.
    host.answerFile("buildtree C", "TOP,00 1\n");
    host.answerFile("buildtree A", "TOP,00 1\n");
    QTemporaryDir dir;
    host.home = dir.path().toStdString();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The tree of the previous round must be deleted, not just closed, or findChild below
        // could return the old view.
        area.closeAllSubWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (c.treeOpen) {
            ShowTreeWindow(context);
            auto* view = area.findChild<frmView*>();
            ASSERT_NE(view, nullptr);
            (c.treeInTerminalView ? view->optTerminal : view->optClient)->setChecked(true);
        }
        host.answer(c.command, "Created page");
        // Drops whatever opening the tree recorded, so that only the create command is left to
        // check.
        host.calls.clear();
        messages.clear();
        const bool terminal = c.treeInTerminalView;
        const int line = c.typeLine;
        const QString name = QString::fromLatin1(c.name);
        expected.push_back(answerModal<frmCreate>([terminal, line, name](frmCreate* d) {
            // The view must already be preset when the dialog opens; the test itself never touches
            // this button.
            EXPECT_EQ(d->optTerminal->isChecked(), terminal);
            EXPECT_EQ(d->cmbType->currentText(), QStringLiteral("Menu page"));
            d->cmbType->setCurrentIndex(line);
            QTest::keyClicks(d->txtPagename, name);
            d->cmdOk->click();
        }));
        expected.push_back(answerMessageBox(messages));
        ShowCreatePageDialog(context);
        for (auto& answer : expected)
            EXPECT_TRUE(answer.wait());
        expected.clear();
        ASSERT_EQ(sent(), (std::vector<std::string>{c.command}));
        EXPECT_EQ(host.calls.back().payload, c.payload);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QStringLiteral("Created page ok."));
        EXPECT_EQ(messages[0].icon, 64);
    }
    area.closeAllSubWindows();
    QDir::setCurrent(previous);
}

TEST_F(CreateDialogTest, ABlankNameBeepsAndARefusalKeepsTheDialogOpen)
{
    host.answer("sa:createpage CTAKEN", "Page already exists");
    // The dialog stays open through both attempts, so the whole exchange runs inside this one
    // answer.
    expected.push_back(answerModal<frmCreate>([this](frmCreate* d) {
        QTest::keyClicks(d->txtPagename, QStringLiteral("  "));
        d->cmdOk->click();
        EXPECT_EQ(beeps, 1);
        EXPECT_TRUE(sent().empty());
        d->txtPagename->clear();
        QTest::keyClicks(d->txtPagename, QStringLiteral("TAKEN"));
        // Queued between the two clicks, because the blank name only beeps and brings up no box.
        expected.push_back(answerMessageBox(messages));
        d->cmdOk->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->txtPagename->text(), QStringLiteral("TAKEN"));
        // A refusal leaves the dialog open, so ShowCreatePageDialog returns only once Esc closes
        // it.
        QTest::keyClick(d, Qt::Key_Escape);
    }));
    ShowCreatePageDialog(context);
    for (auto& answer : expected)
        EXPECT_TRUE(answer.wait());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to create page: Page already exists"));
    EXPECT_EQ(messages[0].icon, 48);
    // Two clicks on OK, one command: the blank name never reached the host.
    EXPECT_EQ(sent().size(), 1u);
}

// The whole round through the real host: create, retype, rename, delete.
TEST(PageOperationsOnEmbeddedHost, APageIsCreatedRetypedRenamedAndDeleted)
{
    QTemporaryDir home;
    EmbeddedHost host(EmbeddedHostOptions{home.path().toStdString(), false, "tester"});
    HostEventReceiver receiver;
    ASSERT_NE(host.regapp("ZORVA", &receiver), 0);
    ProgramState state;
    AppContext context{state, host};
    // The lock is taken before the page commands, and the test ends here if it isn't granted.
    ASSERT_EQ(SendCommand(host, "sa:lock"), "Access granted");
    std::vector<ModalAnswer> expected;
    std::vector<ShownMessage> messages;

    expected.push_back(answerModal<frmCreate>([](frmCreate* d) {
        // No menu tree exists in this test to preset the view, so the terminal view is chosen by
        // hand.
        d->optTerminal->setChecked(true);
        d->cmbType->setCurrentIndex(0);
        QTest::keyClicks(d->txtPagename, QStringLiteral("NOTES"));
        d->cmdOk->click();
    }));
    expected.push_back(answerMessageBox(messages));
    ShowCreatePageDialog(context);
    PageRecord notes;
    ASSERT_TRUE(RequestRecord(host, "sa:getpage ANOTES", notes));
    EXPECT_TRUE(notes.flags & FLAG_FILEPAGE);

    expected.push_back(pressInMessageBox(6));
    expected.push_back(answerModal<frmPageType>([](frmPageType* d) { d->cmdMenu->click(); }));
    expected.push_back(answerMessageBox(messages));
    // Works on the record just read back, so its flags are the ones the host stored.
    ChangePageType(context, notes);
    ASSERT_TRUE(RequestRecord(host, "sa:getpage ANOTES", notes));
    EXPECT_TRUE(IsMenuPage(notes.flags));

    expected.push_back(pressInMessageBox(6));
    expected.push_back(answerModal<frmRename>([](frmRename* d) {
        QTest::keyClicks(d->txtPagename, QStringLiteral("JOURNAL"));
        d->cmdOk->click();
    }));
    RenamePage(context, notes);
    // A fresh record for the new name. The lookup under the old name must fail, or the page would
    // have been copied rather than renamed.
    PageRecord journal;
    EXPECT_FALSE(RequestRecord(host, "sa:getpage ANOTES", journal));
    ASSERT_TRUE(RequestRecord(host, "sa:getpage AJOURNAL", journal));

    expected.push_back(pressInMessageBox(6));
    expected.push_back(pressInMessageBox(6));
    DeletePage(context, journal);
    EXPECT_FALSE(RequestRecord(host, "sa:getpage AJOURNAL", journal));
    for (auto& answer : expected)
        EXPECT_TRUE(answer.wait());
    // Renaming and deleting succeed without a message, so only the creation and the type change
    // leave one.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Created page ok."));
    EXPECT_EQ(messages[1].text, QStringLiteral("Changed page type to: Menu"));
}

} // namespace
