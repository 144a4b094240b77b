/*
 * Checks the module page and file page editors by driving their real widgets and comparing what
 * they show, save and send with page records. One fixture runs a demo host session: a test opens a
 * page through the launchers, edits it, saves, and then reads the page back from the host to see
 * what was stored. The other fixture gives an editor a scripted host that notes its calls, so a
 * test can check the exact commands and refuse a save. Both rely on state.CurrentPage and the
 * context to hand a page to an editor. Closing is only complete after settle(), which has to run
 * before a test looks at whether an editor is gone.
 */
#include "editors/frmFile.h"
#include "editors/frmLink.h"
#include "editors/frmMenu.h"
#include "editors/frmModule.h"

#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/SetPageFlag.h"
#include "shell/Launchers.h"
#include "shell/mdiMain.h"
#include "support/DesignTable.h"
#include "support/MessageBoxAnswer.h"
#include "support/ScriptedHost.h"
#include "tree/PageOperations.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Demo pages of each kind that both views have.
const char* const ModulePage = "FORUM-GENERAL";
const char* const FilePage = "FORUM-RULES";

// Builds the page part of a host command: the view letter, then the name padded to 16. 'A' with
// "FORUM-RULES" (11 characters) gives 17 characters, five of them padding.
std::string pageArgument(char view, const std::string& name)
{
    return std::string(1, view) + PadField(name, 16);
}

// Takes every byte of the field, padding included, where FieldTextOf gives the text. Tests use it
// for values that fill a field to its last byte.
std::string fieldBytes(std::span<const char> field)
{
    return std::string(field.data(), field.size());
}

// A closed editor is deleted through a posted DeferredDelete event, which processEvents() alone
// does not deliver when no event loop is running. The first call forces those deletions, and the
// second handles whatever else is waiting, such as activation of another window.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Controls the two editors share. expectForm checks this list first and then the list of the
// form's own options.
const std::vector<DesignedControl> AccessDesign = {
    {"SSFrame1", {120, 120, 4215, 1695}, nullptr, 11},  {"chkDisabled", {240, 360, 1095, 255}, nullptr, 0},
    {"chkAllowGO", {240, 720, 1335, 255}, nullptr, 0},  {"lblGoKey", {240, 1080, 1935, 255}, nullptr, 0},
    {"txtGoKey", {240, 1320, 1815, 285}, nullptr, 0},   {"cmdOk", {4560, 240, 1335, 375}, nullptr, 9},
    {"cmdCancel", {4560, 720, 1335, 375}, nullptr, 10},
};

// What both editors load alike: the caption, the Access frame, Save.
void expectLoaded(const PageEditor* editor, const PageRecord& page, const QString& kind)
{
    // The record's mode decides what the editor shows: 'A' gives the "A/A " caption and a usable
    // Disabled box, anything else "C/S " and a greyed one.
    const bool terminal = page.mode == 'A';
    // The title is expected to carry the whole name field with its padding, not the trimmed text.
    EXPECT_EQ(editor->windowTitle(), QLatin1String(terminal ? "A/A " : "C/S ") + kind +
                                         QString::fromLatin1(std::string(page.name.data(), page.name.size())));
    EXPECT_EQ(editor->txtGoKey->text().toStdString(), FieldTextOf(page.gokey));
    EXPECT_EQ(editor->txtGoKey->maxLength(), 15);
    // One flag drives three things: the tick itself and whether the key box and its label are
    // enabled. The label is found by object name, which works for either editor through the base
    // pointer.
    const bool allowGo = (page.flags & FLAG_ALLOWGO) != 0;
    EXPECT_EQ(editor->chkAllowGO->isChecked(), allowGo);
    EXPECT_EQ(editor->txtGoKey->isEnabled(), allowGo);
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("lblGoKey"))->isEnabled(), allowGo);
    EXPECT_EQ(editor->chkDisabled->isChecked(), (page.flags & FLAG_DISABLED) != 0);
    EXPECT_EQ(editor->chkDisabled->isEnabled(), terminal) << "greyed on a client/server page";
    EXPECT_FALSE(editor->cmdOk->isEnabled()) << "loading ticked boxes, but nothing changed";
}

// The module form's own controls. The header box and the client/server box are both listed
// although each view hides one of them, so the layout is checked the same way in both views.
const std::vector<DesignedControl> ModuleOptions = {
    {"Frame3D1", {120, 2040, 5775, 2535}, nullptr, 0},      {"chkPageHeader", {240, 360, 2775, 255}, nullptr, 18},
    {"chkCSModule", {240, 720, 2775, 255}, nullptr, 19},    {"Label2", {240, 1080, 1935, 255}, nullptr, 0},
    {"txtModuleName", {240, 1320, 4215, 285}, nullptr, 20}, {"cmdPick", {4560, 1280, 975, 375}, nullptr, 20},
    {"Label3", {240, 1800, 2055, 255}, nullptr, 0},         {"txtCommandString", {240, 2040, 5295, 285}, nullptr, 21},
};

const std::vector<DesignedControl> FileOptions = {
    {"Frame3D1", {120, 2040, 5775, 1575}, nullptr, 0},
    {"chkPageHeader", {240, 360, 2415, 255}, nullptr, 12},
    {"Label1", {240, 840, 2055, 255}, nullptr, 0},
    {"txtFile", {240, 1080, 5295, 285}, nullptr, 13},
};

// An expected menu entry: the action, its caption and the help context attached to it.
struct MenuItem
{
    QAction* action;
    const char* caption;
    int help;
};

// Only the tree and delete captions differ between the two editors, so they are passed in; the
// other captions and the help numbers are common to both.
void expectMenus(const PageEditor* editor, const char* tree, const char* deleteItem)
{
    QStringList bar;
    for (QMenu* menu : editor->childMenus())
        bar << menu->title();
    // Comparing whole lists fixes the order of the menus as well as their titles.
    EXPECT_EQ(bar, QStringList({QStringLiteral("&File"), QStringLiteral("&Advanced"), QStringLiteral("&Window"),
                                QStringLiteral("&Help")}));
    for (const MenuItem& item :
         {MenuItem{editor->mnuView, tree, 2}, MenuItem{editor->mnuCreate, "&Create orphan page...", 4},
          MenuItem{editor->cmdExit, "&Exit", 0}, MenuItem{editor->mnuDelete, deleteItem, 6},
          MenuItem{editor->mnuRename, "&Rename page...", 7}, MenuItem{editor->mnuType, "&Change type...", 8}}) {
        EXPECT_EQ(item.action->text(), QLatin1String(item.caption));
        EXPECT_EQ(HelpContextOf(item.action), item.help);
    }
    // A menu has no entry of its own in the list above, so its help context is read from the
    // action that stands for it in the bar.
    EXPECT_EQ(HelpContextOf(editor->mnuAdvanced->menuAction()), 5);
    EXPECT_TRUE(editor->mnuAdvanced->menuAction()->isEnabled());
}

// The form's design: its size and controls, the Access frame's included, and its menus.
void expectForm(const PageEditor* editor, QSize design, const std::vector<DesignedControl>& options, const char* tree,
                const char* deleteItem)
{
    // The design size is in twips and the widget's in pixels, so both sides are converted the same
    // way. At 15 twips to the pixel, 6045 by 4695 comes to 403 by 313.
    EXPECT_EQ(editor->size(), QSize(twips::toPixels(design.width()), twips::toPixels(design.height())));
    expectDesign(editor, AccessDesign);
    expectDesign(editor, options);
    expectMenus(editor, tree, deleteItem);
}

// A session on a fresh demo host, holding the lock, with the program's
// launchers opening the editors in an MDI area.
class PageEditorHostTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so tests can count on a registered
    // session that holds the lock.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_NE(host.regapp("ZORVA", nullptr), 0) << host.lastError();
        ASSERT_EQ(SendCommand(host, "sa:lock"), "Access granted");
        // Where the session would keep the tree files.
        QDir::setCurrent(m_home.path());
        InstallLaunchers(context);
        context.mdiArea = &area;
        area.resize(900, 700);
        area.show();
    }
    void TearDown() override
    {
        // Editors are closed and their deletions delivered while the context and host still exist.
        // The process then leaves the temporary directory before m_home removes it.
        area.closeAllSubWindows();
        settle();
        QDir::setCurrent(m_start);
    }

    // Opens a page the way the program does and returns its editor. The result is null when no
    // window came up or when the window holds another kind of editor, so callers assert on it
    // before use.
    template <class Editor> Editor* open(char view, const std::string& name)
    {
        OpenPage(context, view, PadField(name, 16));
        settle();
        // Asks the context for its area instead of using the fixture's, so the helper follows
        // whichever area the context names at that moment.
        QMdiSubWindow* active = context.mdiArea->currentSubWindow();
        return active ? qobject_cast<Editor*>(active->widget()) : nullptr;
    }

    // Opens the page in each view in turn and checks the editor against the host's page.
    template <class Editor>
    void inEachView(const char* name, const std::function<void(Editor*, const PageRecord&)>& check)
    {
        // Editors are not closed between passes, so the 'A' editor is still open while the 'C' one
        // is checked.
        for (const char view : {'A', 'C'}) {
            SCOPED_TRACE(view);
            // Read from the host before the editor opens, so the expected values do not depend on
            // the editor.
            const PageRecord page = hostPage(view, name);
            auto* editor = open<Editor>(view, name);
            ASSERT_NE(editor, nullptr);
            check(editor, page);
        }
    }

    // Uses EXPECT because an ASSERT cannot return from a function with a result. After a failed
    // request the test goes on with whatever the record holds, already marked as failed.
    PageRecord hostPage(char view, const std::string& name)
    {
        PageRecord page;
        EXPECT_TRUE(RequestRecord(host, "sa:getpage " + pageArgument(view, name), page));
        return page;
    }

    // Changes the page on the host before an editor opens it.
    void changeOnHost(char view, const std::string& name, const std::function<void(PageRecord&)>& change)
    {
        // Reads the page, changes it and writes the whole record back, so fields the callback
        // leaves alone keep their values.
        PageRecord page = hostPage(view, name);
        change(page);
        ASSERT_EQ(SendRecord(host, "sa:setpage " + pageArgument(view, name), page), "Update successful");
    }

    // Clicks Save and checks that the editor is deleted. The caller's pointer dangles afterwards,
    // so the page has to be opened again before any further use of its widgets.
    void save(PageEditor* editor)
    {
        // QPointer turns null when the widget is deleted, which is how the closing is seen once
        // settle() has run.
        const QPointer<PageEditor> alive(editor);
        // click() does nothing on a disabled button, so without this check a missing change mark
        // would only show up as a window that stays open.
        ASSERT_TRUE(editor->cmdOk->isEnabled());
        editor->cmdOk->click();
        settle();
        EXPECT_FALSE(alive) << "a saved editor closes";
    }

    // Set while the fixture is constructed, before SetUp() changes the current directory.
    QString m_start = QDir::currentPath();
    // Members are built in this order and destroyed in reverse. The host needs the directory's
    // path, the context needs state and host, and the area with its editors goes first, while all
    // of these still exist.
    QTemporaryDir m_home;
    EmbeddedHost host{EmbeddedHostOptions{m_home.path().toStdString(), true, "tester"}};
    ProgramState state;
    AppContext context{state, host};
    QMdiArea area;
};

TEST_F(PageEditorHostTest, ModulePageOpensInEachViewInItsForm)
{
    inEachView<frmModule>(ModulePage, [this](frmModule* editor, const PageRecord& page) {
        expectLoaded(editor, page, QStringLiteral("module page: "));
        const bool terminal = page.mode == 'A';
        EXPECT_EQ(editor->txtModuleName->text().toStdString(), FieldTextOf(page.modname));
        EXPECT_EQ(editor->txtCommandString->text().toStdString(), FieldTextOf(page.cmdstr));
        // isHidden() tells whether the widget itself was hidden, whatever its parents do, so it is
        // a firmer test than visibility on screen.
        EXPECT_EQ(editor->chkPageHeader->isHidden(), !terminal);
        EXPECT_EQ(editor->chkCSModule->isHidden(), terminal);
        if (terminal) {
            // The bit is stored the other way round from the box: a set FLAG_NOMODHDR means no
            // header, so the box is ticked when the bit is clear.
            EXPECT_EQ(editor->chkPageHeader->isChecked(), (page.flags & FLAG_NOMODHDR) == 0);
        } else {
            EXPECT_TRUE(editor->chkCSModule->isChecked()) << "the demo's agents run in client/server mode";
        }
        EXPECT_EQ(editor->txtModuleName->maxLength(), 24);
        EXPECT_EQ(editor->txtCommandString->maxLength(), 60);
        expectForm(editor, QSize(6045, 4695), ModuleOptions, "View &Tree...", "&Delete");
        // The newest editor is at the back of the list; on the second pass the 'A' editor is still
        // in front of it.
        EXPECT_EQ(state.OpenModule.editors.back().data(), editor);
    });
}

TEST_F(PageEditorHostTest, FilePageOpensInEachViewInItsForm)
{
    inEachView<frmFile>(FilePage, [this](frmFile* editor, const PageRecord& page) {
        expectLoaded(editor, page, QStringLiteral("file page: "));
        const bool terminal = page.mode == 'A';
        EXPECT_EQ(editor->txtFile->text().toStdString(), FieldTextOf(page.dispfile));
        EXPECT_EQ(editor->chkPageHeader->isHidden(), !terminal);
        if (terminal) {
            EXPECT_EQ(editor->chkPageHeader->isChecked(), (page.flags & FLAG_NOFILEHDR) == 0);
        }
        EXPECT_EQ(editor->txtFile->maxLength(), 80);
        expectForm(editor, QSize(6120, 3750), FileOptions, "Menu &Tree...", "&Delete page");
        EXPECT_EQ(state.OpenFile.editors.back().data(), editor);
    });
}

TEST_F(PageEditorHostTest, ModulePageSavesItsBoxesAsTyped)
{
    // One character more than the 60 the command box accepts, so the last one must be dropped
    // while typing.
    const std::string command(61, 'x');
    frmModule* editor = open<frmModule>('A', ModulePage);
    ASSERT_NE(editor, nullptr);
    const std::int16_t before = hostPage('A', ModulePage).flags;
    editor->txtCommandString->clear();
    QTest::keyClicks(editor->txtCommandString, QString::fromStdString(command));
    EXPECT_EQ(editor->txtCommandString->text().size(), 60) << "the box holds what the field holds";
    editor->txtModuleName->setText(QStringLiteral("Trivia"));
    // Unticking and ticking again must bring the key box back to life and leave the flag as it
    // was; the flag comparison after the save depends on that.
    editor->chkAllowGO->setChecked(false);
    editor->chkAllowGO->setChecked(true);
    EXPECT_TRUE(editor->txtGoKey->isEnabled());
    EXPECT_TRUE(editor->lblGoKey->isEnabled());
    editor->txtGoKey->setText(QStringLiteral("Night Owl"));
    // The box starts ticked on this page, so the click clears it and the save has to set
    // FLAG_NOMODHDR.
    editor->chkPageHeader->click();
    save(editor);
    // Closing frees the editor's slot, which is marked by this name. It is slot 0 because this was
    // the first module editor opened.
    EXPECT_EQ(FieldTextOf(state.OpenModule.pages[0].name), "<EMPTY>");

    const PageRecord page = hostPage('A', ModulePage);
    EXPECT_EQ(fieldBytes(page.cmdstr), command.substr(0, 60)) << "60 characters fill the field";
    EXPECT_EQ(FieldTextOf(page.modname), "Trivia");
    EXPECT_EQ(FieldTextOf(page.gokey), "Night Owl") << "the key keeps its case";
    EXPECT_EQ(page.flags, before | FLAG_NOMODHDR) << "other bits stay";

    // Opened again, it shows what was saved.
    editor = open<frmModule>('A', ModulePage);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->txtModuleName->text(), QStringLiteral("Trivia"));
    EXPECT_FALSE(editor->chkPageHeader->isChecked());
    EXPECT_EQ(editor->txtGoKey->text(), QStringLiteral("Night Owl"));
}

TEST_F(PageEditorHostTest, FilePageSavesItsFileNameInLowerCase)
{
    // 12 characters of path, 64 of name and 4 of extension make exactly 80, the full length of the
    // field.
    const std::string file = "text\\forums\\" + std::string(64, 'r') + ".txt";
    ASSERT_EQ(file.size(), 80u);
    frmFile* editor = open<frmFile>('A', FilePage);
    ASSERT_NE(editor, nullptr);
    const std::int16_t before = hostPage('A', FilePage).flags;
    editor->txtFile->setText(QString::fromStdString(file));
    editor->chkDisabled->click();
    editor->txtGoKey->setText(QStringLiteral("rules"));
    save(editor);

    const PageRecord page = hostPage('A', FilePage);
    EXPECT_EQ(fieldBytes(page.dispfile), file) << "80 characters fill the field, lower case kept";
    EXPECT_EQ(FieldTextOf(page.gokey), "rules");
    // click() toggles the box, so the bit is expected to flip from whatever it was while every
    // other bit stays.
    EXPECT_EQ(page.flags, before ^ FLAG_DISABLED);
}

// The box a view does not show is clear when the page is saved.
TEST_F(PageEditorHostTest, SavingStoresTheBitOfTheHiddenBox)
{
    // setOnHost is the bit's value before the editor opens and setAfter the value expected once it
    // has saved.
    struct Case
    {
        char view;
        const char* name;
        std::uint16_t bit;
        bool setOnHost;
        bool setAfter;
    };
    // A hidden box counts as unticked. For FLAG_CSMODULE that clears a bit that was set; for the
    // two header bits, which are stored inverted, it sets a bit that was clear.
    for (const Case& c :
         {Case{'A', ModulePage, FLAG_CSMODULE, true, false}, Case{'C', ModulePage, FLAG_NOMODHDR, false, true},
          Case{'C', FilePage, FLAG_NOFILEHDR, false, true}}) {
        SCOPED_TRACE(std::string(1, c.view) + c.name);
        changeOnHost(c.view, c.name, [&](PageRecord& page) { SetPageFlag(page, c.bit, c.setOnHost); });
        OpenPage(context, c.view, PadField(c.name, 16));
        settle();
        // The cases mix module and file pages, so the editor is taken as its base type and open()
        // with its fixed type is not used.
        auto* editor = qobject_cast<PageEditor*>(area.currentSubWindow()->widget());
        ASSERT_NE(editor, nullptr);
        // A change to some other field is needed to enable Save, since the hidden box is not
        // touched.
        editor->txtGoKey->setText(QStringLiteral("KEY"));
        save(editor);
        EXPECT_EQ((hostPage(c.view, c.name).flags & c.bit) != 0, c.setAfter);
    }
}

TEST_F(PageEditorHostTest, EveryBoxMarksAChange)
{
    using Touch = std::function<void(frmModule*)>;
    // One smallest possible change for each input of the module editor, each made in a freshly
    // opened window.
    const std::pair<const char*, Touch> touches[] = {
        {"Disabled", [](frmModule* e) { e->chkDisabled->click(); }},
        {"Allow /GO", [](frmModule* e) { e->chkAllowGO->click(); }},
        {"/GO key", [](frmModule* e) { QTest::keyClicks(e->txtGoKey, QStringLiteral("k")); }},
        {"header", [](frmModule* e) { e->chkPageHeader->click(); }},
        {"module name", [](frmModule* e) { QTest::keyClicks(e->txtModuleName, QStringLiteral("s")); }},
        {"command string", [](frmModule* e) { QTest::keyClick(e->txtCommandString, Qt::Key_Backspace); }},
    };
    for (const auto& [what, touch] : touches) {
        SCOPED_TRACE(what);
        frmModule* editor = open<frmModule>('A', ModulePage);
        ASSERT_NE(editor, nullptr);
        // Puts the cursor after the last character with nothing selected, so that Backspace has
        // exactly one character to remove.
        editor->txtCommandString->end(false);
        touch(editor);
        EXPECT_TRUE(editor->cmdOk->isEnabled());
        EXPECT_TRUE(editor->hasUnsavedChanges());
        std::vector<ShownMessage> asked;
        {
            // The answer has to be arranged before close(), because the question is modal and
            // close() does not return until it is answered. "No" discards the change, so the next
            // round opens the same page as before.
            auto discard = answerMessageBox(asked, QStringLiteral("No"));
            PlacedWindow(editor)->close();
        }
        settle();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, QStringLiteral("Save changes to FORUM-GENERAL?"));
    }
    frmFile* file = open<frmFile>('A', FilePage);
    ASSERT_NE(file, nullptr);
    // One click is enough to enable Save. No answer is arranged for TearDown(), so the box has to
    // be put back or closing would stop at the question.
    file->chkPageHeader->click();
    EXPECT_TRUE(file->cmdOk->isEnabled());
    file->chkPageHeader->click(); // back as loaded: closes without a question
}

TEST_F(PageEditorHostTest, PickPutsTheChosenNameInAndMovesOnToTheCommandString)
{
    std::vector<std::string> requests;
    std::string answer;
    // Stands in for the chooser. DialogReturn works in both directions: it holds the request when
    // the chooser opens and the chosen name when it returns, with an empty string for a cancelled
    // choice.
    context.showApplicationChooser = [&] {
        requests.push_back(state.DialogReturn);
        state.DialogReturn = answer;
    };
    struct Case
    {
        char view;
        bool clientServer; // "Client/server mode module" ticked when the user picks
        const char* request;
        const char* chosen;
    };
    // The last case is a client/server page with the box unticked. It expects the empty request,
    // which shows that the box and not the view decides between "AGENT" and a plain module list.
    for (const Case& c : {Case{'A', false, "", "Trivia"}, Case{'C', true, "AGENT", "Chat Client"},
                          Case{'C', false, "", "Weather Desk"}}) {
        SCOPED_TRACE(std::string(1, c.view) + (c.clientServer ? " client/server" : ""));
        requests.clear();
        frmModule* editor = open<frmModule>(c.view, ModulePage);
        ASSERT_NE(editor, nullptr);
        editor->chkCSModule->setChecked(c.clientServer);
        // Setting the box above may already have enabled Save. Clearing that makes the later
        // checks show what the pick alone does.
        editor->cmdOk->setEnabled(false);
        const QString before = editor->txtModuleName->text();

        // Cancelled: nothing changes.
        answer.clear();
        // Focus starts on another box, so a move to the command string can be noticed, and so can
        // its absence after a cancel.
        editor->txtGoKey->setFocus();
        editor->cmdPick->click();
        EXPECT_EQ(requests, std::vector<std::string>{c.request});
        EXPECT_EQ(editor->txtModuleName->text(), before);
        EXPECT_FALSE(editor->cmdOk->isEnabled());
        EXPECT_NE(editor->focusWidget(), editor->txtCommandString);

        answer = c.chosen;
        editor->cmdPick->click();
        // The second request is the newest entry; the one from the cancelled pick is still in the
        // list.
        EXPECT_EQ(requests.back(), c.request);
        EXPECT_EQ(editor->txtModuleName->text(), QLatin1String(c.chosen));
        EXPECT_EQ(editor->focusWidget(), editor->txtCommandString);
        // Save was disabled by hand, so this only gets past its first check if choosing a name has
        // enabled it again.
        save(editor);
        EXPECT_EQ(FieldTextOf(hostPage(c.view, ModulePage).modname), c.chosen);
    }
}

// With the program's own chooser: the host's agents for a client/server module.
TEST_F(PageEditorHostTest, PickTakesAnAgentFromTheHostsList)
{
    frmModule* editor = open<frmModule>('C', ModulePage);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->chkCSModule->isChecked());
    // Filled inside the dialog's handler and checked after the dialog has closed.
    QStringList listed;
    {
        // Arranged before cmdPick is clicked, since that click blocks until the dialog is closed.
        ModalAnswer chooser = answerModal<frmLink>([&](frmLink* d) {
            QListWidget* list = d->lstModules;
            // Searches the list anew at each call, because the entries may arrive after the dialog
            // has opened.
            const auto chess = [list] { return list->findItems(QStringLiteral("Chess Board"), Qt::MatchExactly); };
            const bool arrived = QTest::qWaitFor([&] { return !chess().isEmpty(); }, ModalAnswerTimeoutMs);
            for (int i = 0; i < list->count(); ++i)
                listed << list->item(i)->text();
            // Cancelling lets the blocked click return, so a list that never fills ends in failed
            // expectations and not in a hang.
            if (!arrived) {
                d->cmdCancel->click();
                return;
            }
            // The item must be scrolled into view first. visualItemRect() gives viewport
            // coordinates, so the click goes to the viewport and not to the list itself.
            list->scrollToItem(chess()[0]);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(chess()[0]).center());
            d->cmdOk->click();
        });
        editor->cmdPick->click();
    }
    EXPECT_TRUE(listed.contains(QStringLiteral("Forum Reader"))) << "agents, not modules";
    EXPECT_FALSE(listed.contains(QStringLiteral("Message Forums")));
    EXPECT_EQ(editor->txtModuleName->text(), QStringLiteral("Chess Board"));
    EXPECT_EQ(editor->focusWidget(), editor->txtCommandString);
    save(editor);
    EXPECT_EQ(FieldTextOf(hostPage('C', ModulePage).modname), "Chess Board");
}

TEST_F(PageEditorHostTest, APageWithBothTypeBitsOpensInTheModuleEditor)
{
    // The page is changed only in state and handed straight to OpenPageEditor, so the host's copy
    // never has both type bits.
    state.CurrentPage = hostPage('A', "OLD-POLL");
    SetPageFlag(state.CurrentPage, FLAG_FILEPAGE, true);
    OpenPageEditor(context);
    settle();
    ASSERT_NE(area.currentSubWindow(), nullptr);
    auto* editor = qobject_cast<frmModule*>(area.currentSubWindow()->widget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(state.OpenModule.editors.size(), 1u);
    EXPECT_TRUE(state.OpenFile.editors.empty());
    EXPECT_EQ(editor->txtModuleName->text(), QStringLiteral("Opinion Poll"));
}

TEST_F(PageEditorHostTest, TheTreeItemBringsUpTheMenuTree)
{
    frmFile* file = open<frmFile>('A', FilePage);
    ASSERT_NE(file, nullptr);
    file->mnuView->trigger();
    settle();
    ASSERT_NE(area.currentSubWindow(), nullptr);
    EXPECT_NE(qobject_cast<frmView*>(area.currentSubWindow()->widget()), nullptr);

    // Opening this editor puts it in front of the Menu Tree, so the second trigger has to bring
    // the existing tree forward again.
    frmModule* module = open<frmModule>('C', ModulePage);
    ASSERT_NE(module, nullptr);
    module->mnuView->trigger();
    settle();
    EXPECT_NE(qobject_cast<frmView*>(area.currentSubWindow()->widget()), nullptr);
    int views = 0;
    for (QMdiSubWindow* sub : area.subWindowList())
        views += qobject_cast<frmView*>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(views, 1) << "the one Menu Tree comes forward";
}

TEST_F(PageEditorHostTest, EnterSavesAndEscapeCloses)
{
    frmModule* editor = open<frmModule>('A', ModulePage);
    ASSERT_NE(editor, nullptr);
    QPointer<frmModule> alive(editor);
    // Save is still disabled here, so Return must leave the window open.
    QTest::keyClick(editor->txtCommandString, Qt::Key_Return);
    EXPECT_TRUE(alive) << "nothing to save yet";
    // Moves to the end, so that " more" is added after "forum=general" and gives the text expected
    // below.
    editor->txtCommandString->end(false);
    QTest::keyClicks(editor->txtCommandString, QStringLiteral(" more"));
    QTest::keyClick(editor->txtCommandString, Qt::Key_Return);
    settle();
    EXPECT_FALSE(alive);
    EXPECT_EQ(FieldTextOf(hostPage('A', ModulePage).cmdstr), "forum=general more");

    frmFile* file = open<frmFile>('C', FilePage);
    ASSERT_NE(file, nullptr);
    QPointer<frmFile> fileAlive(file);
    // Any edit will do; it only makes Escape ask before closing.
    QTest::keyClicks(file->txtFile, QStringLiteral("x"));
    std::vector<ShownMessage> asked;
    {
        auto discard = answerMessageBox(asked, QStringLiteral("No"));
        QTest::keyClick(file->txtFile, Qt::Key_Escape);
    }
    settle();
    EXPECT_FALSE(fileAlive);
    EXPECT_EQ(FieldTextOf(hostPage('C', FilePage).dispfile), "TEXT\\FORUMS\\RULES.TXT") << "closed unsaved";
    EXPECT_EQ(FieldTextOf(state.OpenFile.pages[0].name), "<EMPTY>");
}

TEST_F(PageEditorHostTest, TheMainWindowsBarCarriesTheActiveEditorsMenus)
{
    // The main window is closed at the end of this test, and Qt would otherwise take the closing
    // of the last window as a reason to quit the application.
    QApplication::setQuitOnLastWindowClosed(false);
    area.hide();
    mdiMain window(context);
    window.show();
    // Collects the actions behind an editor's menus in order. Comparing these pointers shows that
    // the bar holds the active editor's own menus and not copies with the same titles.
    const auto menusOf = [](const PageEditor* editor) {
        QList<QAction*> actions;
        for (QMenu* menu : editor->childMenus())
            actions.push_back(menu->menuAction());
        return actions;
    };
    auto* module = open<frmModule>('A', ModulePage);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(window.menuBar()->actions(), menusOf(module));
    auto* file = open<frmFile>('C', FilePage);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(window.menuBar()->actions(), menusOf(file));

    // The Window menu lists both editors and goes to the one picked.
    emit file->mnuWindow->aboutToShow();
    // The entries are read after aboutToShow has been emitted by hand, since the menu is never
    // opened on screen here.
    const QList<QAction*> listed = file->mnuWindow->actions();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0]->text(), QStringLiteral("&1 ") + module->windowTitle());
    listed[0]->trigger();
    settle();
    EXPECT_EQ(window.menuBar()->actions(), menusOf(module));
    // The editor has no changes, so closing everything raises no question.
    module->cmdExit->trigger();
    settle();
    EXPECT_FALSE(window.isVisible()) << "Exit closes the main window";
}

// The scripted host notes every call: it shows what an editor sends.
class PageEditorScriptedTest : public ::testing::Test
{
protected:
    // Builds an editor without launchers or an MDI area. The constructor takes its page from
    // state.CurrentPage, so that has to be set first. The caller owns the editor.
    template <class Editor> std::unique_ptr<Editor> openEditor(const PageRecord& page)
    {
        state.CurrentPage = page;
        auto editor = std::make_unique<Editor>(context);
        editor->show();
        return editor;
    }

    ScriptedHost host;
    ProgramState state;
    AppContext context{state, host};
};

TEST_F(PageEditorScriptedTest, OpeningAndClosingADemoPageSendsNothing)
{
    QTemporaryDir home;
    const QString start = QDir::currentPath();
    // The demo host only supplies realistic pages. The editors talk to the scripted host through
    // the context, so anything they send appears in host.calls.
    EmbeddedHost demo{EmbeddedHostOptions{home.path().toStdString(), true, "tester"}};
    ASSERT_NE(demo.regapp("ZORVA", nullptr), 0);
    for (const char view : {'A', 'C'}) {
        for (const char* name : {ModulePage, FilePage, "OLD-POLL", "BETA-NOTES"}) {
            SCOPED_TRACE(std::string(1, view) + name);
            PageRecord page;
            ASSERT_TRUE(RequestRecord(demo, "sa:getpage " + pageArgument(view, name), page));
            const bool module = (page.flags & FLAG_MODULEPAGE) != 0;
            std::unique_ptr<PageEditor> editor;
            if (module)
                editor = openEditor<frmModule>(page);
            else
                editor = openEditor<frmFile>(page);
            EXPECT_FALSE(editor->cmdOk->isEnabled());
            editor->cmdCancel->click();
            // The unique_ptr still owns the closed editor, so its visibility and page can be read.
            EXPECT_FALSE(editor->isVisible());
            // The message is only evaluated when the check fails, so front() is never called on an
            // empty list.
            EXPECT_TRUE(host.calls.empty()) << host.calls.front().command;
            // Loading a page into the boxes and closing again must not alter the record in any
            // field.
            EXPECT_EQ(editor->page(), page);
        }
    }
    QDir::setCurrent(start);
}

// Whichever editor saves, a refusal is said in a box and the window stays open
// with what was typed in it, ready to save again.
TEST_F(PageEditorScriptedTest, RefusedSaveKeepsTheWindowAndItsEdits)
{
    // Each case brings its own way to open the editor, the box to type in and the reader for the
    // field that text should reach, so one loop covers three editor types.
    struct Case
    {
        const char* editor;
        const char* page;
        std::uint16_t flags;
        std::function<std::unique_ptr<PageEditor>(const PageRecord&)> open;
        std::function<QLineEdit*(PageEditor&)> box;
        const char* typed;
        std::function<std::string(const PageRecord&)> sent; // the field the typed text goes to
    };
    const Case cases[] = {
        {"frmMenu", "FORUMS", 0,
         [this](const PageRecord& page) {
             // The menu editor asks for its links while opening, so the answer has to be in place
             // before it is built.
             host.answerRecord("sa:getlinks " + pageArgument('A', "FORUMS"), std::string(SelectionTableSize, '\0'));
             return openEditor<frmMenu>(page);
         },
         [](PageEditor& e) { return static_cast<frmMenu&>(e).txtTitle; }, "Boards",
         [](const PageRecord& p) { return FieldTextOf(p.title); }},
        {"frmModule", "OLD-POLL", FLAG_MODULEPAGE,
         [this](const PageRecord& page) { return openEditor<frmModule>(page); },
         [](PageEditor& e) { return static_cast<frmModule&>(e).txtModuleName; }, "Poll Booth",
         [](const PageRecord& p) { return FieldTextOf(p.modname); }},
        {"frmFile", "BETA-NOTES", FLAG_FILEPAGE, [this](const PageRecord& page) { return openEditor<frmFile>(page); },
         [](PageEditor& e) { return static_cast<frmFile&>(e).txtFile; }, "notes.txt",
         [](const PageRecord& p) { return FieldTextOf(p.dispfile); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editor);
        PageRecord page;
        page.mode = 'A';
        WriteField(page.name, c.page);
        page.flags = static_cast<std::int16_t>(c.flags);
        const std::string setPage = "sa:setpage " + pageArgument('A', c.page);
        // The host's text comes back word for word in the message box, after "Unable to save
        // changes: ".
        host.answer(setPage, "Page is in use");
        auto editor = c.open(page);
        // Without this, the menu editor's request for its links would be counted with the save
        // below.
        host.calls.clear(); // what opening read
        QLineEdit* box = c.box(*editor);
        box->setText(QString::fromLatin1(c.typed));
        std::vector<ShownMessage> shown;
        {
            ModalAnswer answer = answerMessageBox(shown);
            editor->cmdOk->click();
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(std::tuple(shown[0].text, shown[0].title, shown[0].icon),
                  std::tuple(QStringLiteral("Unable to save changes: Page is in use"), QStringLiteral("Treewright"),
                             int{MB_ICONEXCLAMATION}));
        EXPECT_TRUE(editor->isVisible());
        EXPECT_TRUE(editor->cmdOk->isEnabled());
        EXPECT_EQ(box->text(), QString::fromLatin1(c.typed));
        // Exactly one command is expected: a refused save is not tried again by itself.
        ASSERT_EQ(host.commands(), std::vector<std::string>{setPage});
        // decode() is given only a pointer, so the payload's length is checked before it is read.
        ASSERT_EQ(host.calls.back().payload.size(), PageRecord::Size);
        EXPECT_EQ(c.sent(PageRecord::decode(host.calls.back().payload.data())), c.typed);
    }
}

// Neither editor treats the root page apart.
TEST_F(PageEditorScriptedTest, TopIsAPageLikeAnyOther)
{
    PageRecord page;
    page.mode = 'A';
    WriteField(page.name, "TOP");
    page.flags = FLAG_FILEPAGE;
    auto file = openEditor<frmFile>(page);
    EXPECT_TRUE(file->mnuAdvanced->menuAction()->isEnabled());
    // The same record is used again with the other type bit, so only the kind of page differs
    // between the two editors.
    page.flags = FLAG_MODULEPAGE;
    auto module = openEditor<frmModule>(page);
    EXPECT_TRUE(module->mnuAdvanced->menuAction()->isEnabled());
}

} // namespace
