/*
 * Tests the menu page editor frmMenu, from loading a page to saving, swapping, deleting and
 * closing it, and the way its menus take over the main window's bar. One fixture opens pages with
 * OpenPage on an embedded demo host, behind a RecordingHost that keeps the commands sent; the
 * other builds the editor directly on a scripted host to give replies chosen by the test. Open
 * editors are registered in the slots of ProgramState::OpenMenu, and the selection being edited
 * travels through the same state. Closed editors are deleted later, so tests call settle() before
 * they check that a window or slot is gone.
 */
#include "editors/frmMenu.h"

#include "dialogs/GMsgBox.h"
#include "dialogs/gmsgbx.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "shell/Launchers.h"
#include "shell/mdiMain.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "support/RecordingHost.h"
#include "support/ScriptedHost.h"
#include "tree/PageOperations.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/ProgramState.h"
#include "ui/WindowUtil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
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
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

const QString SwapHint =
    QStringLiteral("To swap this menu selection, simply click on the menu selection you want to swap it with.");

struct Box
{
    QString text;
    int icon = 0; // MB_ICONSTOP to MB_ICONINFORMATION; 0 none
};

// Runs action and answers the message boxes it shows, in order, each with the
// visible button whose caption (without its access-key mark) is the next one
// of buttons. A box that lacks the button fails the test and is closed.
std::vector<Box> answering(const std::vector<QString>& buttons, const std::function<void()>& action)
{
    // Filled by all the answers in the order the boxes appear. With no buttons given nothing is
    // armed and the result is empty, which is how callers state that they expect no box.
    std::vector<ShownMessage> shown;
    std::vector<ModalAnswer> expected;
    for (const QString& wanted : buttons)
        expected.push_back(answerMessageBox(shown, wanted));
    // All answers have to be armed by now, since each box blocks inside action until it is
    // answered.
    action();
    for (ModalAnswer& answer : expected)
        EXPECT_TRUE(answer.wait()) << "a message box did not come";
    std::vector<Box> boxes;
    // Compared unwrapped: the box breaks long lines.
    for (const ShownMessage& m : shown)
        boxes.push_back({QString(m.text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")), m.icon});
    return boxes;
}

// Builds the page key the host commands take: the view letter, then the name padded to 16
// characters. 'A' and "CHAT" give "ACHAT" followed by 12 blanks, 17 characters in all.
std::string pageKey(char view, const std::string& name)
{
    return std::string(1, view) + PadField(name, 16);
}

// The row must exist and be in view, because nothing is scrolled here.
void clickLine(QListWidget* list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

void settle()
{
    // Asked for by type, because processEvents() alone does not carry out a deleteLater() made
    // outside a running event loop. It comes first, so that events caused by the deletions are
    // handled by the next call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A session on a fresh demo host in a temporary home, holding the lock, with
// the program's launchers and an MDI area for the editors.
class frmMenuHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_EQ(embedded.lastError(), "");
        ASSERT_NE(host.regapp("ZORVA", nullptr), 0);
        ASSERT_EQ(SendCommand(host, "sa:lock"), "Access granted");
        InstallLaunchers(context);
        area.resize(900, 700);
        area.show();
        context.mdiArea = &area;
    }
    // The editors are closed and deleted here, while the context and state they work on still
    // exist.
    void TearDown() override
    {
        area.closeAllSubWindows();
        settle();
        QDir::setCurrent(m_start);
    }

    // Returns the editor in the active window, whether OpenPage has just made it or brought an
    // already open one to the front. The result is null when no window is active or when the
    // active one is not a frmMenu, so callers check it first.
    frmMenu* open(char view, const std::string& name)
    {
        OpenPage(context, view, PadField(name, 16));
        settle();
        QMdiSubWindow* active = context.mdiArea->currentSubWindow();
        return active ? qobject_cast<frmMenu*>(active->widget()) : nullptr;
    }

    // Asks the embedded host directly and not through the recorder, so that the test's own reads
    // do not appear in host.sent. hostSelections does the same.
    PageRecord hostPage(char view, const std::string& name)
    {
        PageRecord page;
        EXPECT_TRUE(RequestRecord(embedded, "sa:getpage " + pageKey(view, name), page));
        return page;
    }

    std::vector<SelectionRecord> hostSelections(char view, const std::string& name)
    {
        // The records lie back to back in the reply, with record i starting at i *
        // SelectionRecord::Size. The index in the result is therefore the position on the page.
        std::string buffer(SelectionTableSize, '\0');
        EXPECT_TRUE(RequestRecord(embedded, "sa:getlinks " + pageKey(view, name),
                                  static_cast<std::int16_t>(SelectionTableSize), buffer.data()));
        std::vector<SelectionRecord> out;
        for (std::size_t i = 0; i < SelectionsPerPage; ++i)
            out.push_back(SelectionRecord::decode(buffer.data() + i * SelectionRecord::Size));
        return out;
    }

    // Declared ahead of the hosts, so it holds the directory that was current before they were
    // built; TearDown goes back to it.
    QString m_start = QDir::currentPath();
    QTemporaryDir m_home;
    EmbeddedHost embedded{EmbeddedHostOptions{m_home.path().toStdString(), true, "tester"}};
    // Refers to embedded and must stay below it. The editors talk to this one, and the checks read
    // behind it.
    RecordingHost host{embedded};
    ProgramState state;
    AppContext context{state, host};
    QMdiArea area;
};

TEST_F(frmMenuHostTest, OpensEachViewInItsFormWithTheAdvancedMenuOnlyBelowTop)
{
    struct Case
    {
        char view;
        const char* name;
        bool advanced;
    };
    for (const Case& c :
         {Case{'A', "TOP", false}, Case{'C', "TOP", false}, Case{'A', "FORUMS", true}, Case{'C', "FORUMS", true}}) {
        SCOPED_TRACE(std::string(1, c.view) + c.name);
        frmMenu* editor = open(c.view, c.name);
        ASSERT_NE(editor, nullptr);
        // Read from the host, so the form is compared with what is stored and not with the
        // editor's own copy.
        const PageRecord page = hostPage(c.view, c.name);
        EXPECT_EQ(editor->mnuAdvanced->menuAction()->isEnabled(), c.advanced);
        EXPECT_EQ(editor->windowTitle(), QString::fromLatin1(c.view == 'A' ? "A/A " : "C/S ") +
                                             QStringLiteral("menu page: ") + QString::fromLatin1(PadField(c.name, 16)));
        EXPECT_EQ(editor->txtTitle->text().toStdString(), FieldTextOf(page.title));
        EXPECT_FALSE(editor->cmdOk->isEnabled()) << "loading ticked boxes, but nothing changed";
        EXPECT_FALSE(editor->cmdEdit->isEnabled());
        EXPECT_FALSE(editor->cmdSwap->isEnabled());
        ASSERT_EQ(editor->lstKids->count(), 25);
        EXPECT_TRUE(editor->txtHack->isHidden());
        EXPECT_EQ(editor->txtHack->text(), QStringLiteral("1"));
        // The same controls serve both views. In the A view the check box stands for a display
        // file, whose path box is visible; in the C view it stands for icons, and the path box
        // stays hidden and empty.
        if (c.view == 'A') {
            EXPECT_EQ(editor->chkShowFile->text(), QStringLiteral("Show file"));
            EXPECT_TRUE(editor->chkDisabled->isEnabled());
            EXPECT_FALSE(editor->txtDisplayFile->isHidden());
            EXPECT_EQ(editor->txtDisplayFile->text().toStdString(), FieldTextOf(page.dispfile));
            // A line is a blank, the row number counted from 1, a tab, the selection character, a
            // tab and the description, so row 1 starts with " 2". The C view leaves out the
            // selection character.
            EXPECT_TRUE(editor->lstKids->item(1)->text().startsWith(
                QStringLiteral(" 2\t") + QChar::fromLatin1(editor->selections()[1].selchr) + QStringLiteral("\t")));
        } else {
            EXPECT_EQ(editor->chkShowFile->text(), QStringLiteral("Show as icons?"));
            EXPECT_FALSE(editor->chkDisabled->isEnabled());
            EXPECT_TRUE(editor->txtDisplayFile->isHidden());
            EXPECT_TRUE(editor->Label2->isHidden());
            EXPECT_EQ(editor->txtDisplayFile->text(), QString());
            EXPECT_TRUE(editor->lstKids->item(1)->text().startsWith(
                QStringLiteral(" 2\t") + QString::fromLatin1(FieldTextOf(editor->selections()[1].shortd))));
        }
        // The GO key box can be used exactly when the page allows GO, and the tick shows the same
        // flag.
        EXPECT_EQ(editor->txtGoKey->isEnabled(), (page.flags & FLAG_ALLOWGO) != 0);
        EXPECT_EQ(editor->chkAllowGO->isChecked(), (page.flags & FLAG_ALLOWGO) != 0);
        QWidget* window = PlacedWindow(editor);
        const QSize fixed = window->size();
        window->resize(fixed + QSize(100, 100));
        EXPECT_EQ(window->size(), fixed) << "a fixed border";
        // Leaves the area empty, so the next case does not find this editor still active.
        window->close();
        settle();
    }
}

TEST_F(frmMenuHostTest, SavedEditsAreOnTheHostWhenThePageIsOpenedAgain)
{
    frmMenu* editor = open('A', "FORUMS");
    ASSERT_NE(editor, nullptr);
    const QPointer<frmMenu> alive(editor);
    // Kept so that the flags read back can be split into the bits this test changes and those it
    // must leave alone.
    const std::int16_t before = hostPage('A', "FORUMS").flags;
    editor->txtTitle->setText(QStringLiteral("  Boards and more   "));
    editor->chkDisabled->click();
    editor->chkAutoSelect->click();
    // Set and not clicked, because the key box must end up usable whatever the page had stored.
    editor->chkAllowGO->setChecked(true);
    editor->txtGoKey->setText(QString::fromLatin1("cl\xe9 1")); // é: Latin-1 has its capital
    editor->txtDisplayFile->setText(QStringLiteral("menus\\boards.mnu"));
    // Unticks the box. The path box turns grey, yet its text is still saved, as the stored path
    // below shows.
    editor->chkShowFile->click();
    EXPECT_FALSE(editor->txtDisplayFile->isEnabled());
    EXPECT_FALSE(editor->Label2->isEnabled());
    ASSERT_TRUE(editor->cmdOk->isEnabled());
    answering({}, [&] { editor->cmdOk->click(); });
    settle();
    EXPECT_FALSE(alive) << "a saved editor closes";
    EXPECT_EQ(FieldTextOf(state.OpenMenu.pages[0].name), "<EMPTY>");

    const PageRecord page = hostPage('A', "FORUMS");
    // Blanks at the end are dropped, while the two in front are kept.
    EXPECT_EQ(FieldTextOf(page.title), "  Boards and more");
    // The key is stored in capitals by Latin-1 rules, so byte e9 becomes c9. An ASCII-only
    // conversion would leave it as it was.
    EXPECT_EQ(FieldTextOf(page.gokey), "CL\xc9 1");
    EXPECT_EQ(FieldTextOf(page.dispfile), "MENUS\\BOARDS.MNU");
    const int toggled = FLAG_DISABLED | FLAG_AUTOSELECT | FLAG_FILEICONS;
    EXPECT_EQ(page.flags & ~toggled, (before | FLAG_ALLOWGO) & ~toggled) << "other bits stay";
    // Each of the three boxes was clicked once, so its bit must be the opposite of before: clear
    // becomes set, and set becomes clear. The line above covers the remaining bits, where only
    // FLAG_ALLOWGO may have been added.
    EXPECT_EQ(page.flags & toggled, ~before & toggled);

    // The display file is off now: ticking "Show file" brings its box back.
    editor = open('A', "FORUMS");
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->chkShowFile->isChecked());
    EXPECT_FALSE(editor->txtDisplayFile->isEnabled());
    EXPECT_FALSE(editor->cmdOk->isEnabled());
    editor->chkShowFile->click();
    EXPECT_TRUE(editor->txtDisplayFile->isEnabled());
    EXPECT_TRUE(editor->Label2->isEnabled());
    EXPECT_TRUE(editor->cmdOk->isEnabled());
    EXPECT_TRUE(editor->hasUnsavedChanges());
    // Back as loaded: Save stays enabled, but nothing would be lost by closing.
    editor->chkShowFile->click();
    EXPECT_TRUE(editor->cmdOk->isEnabled());
    EXPECT_FALSE(editor->hasUnsavedChanges());
}

TEST_F(frmMenuHostTest, ClientPageStoresNoDisplayFileAndTheIconsBitAsTicked)
{
    for (const bool icons : {false, true}) {
        SCOPED_TRACE(icons);
        frmMenu* editor = open('C', "CHAT");
        ASSERT_NE(editor, nullptr);
        // Sets the opposite value first, so the box is sure to change at least once whatever was
        // stored. Without a change OK would stay disabled and the click below would save nothing.
        editor->chkShowFile->setChecked(!icons);
        editor->chkShowFile->setChecked(icons);
        editor->cmdOk->click();
        settle();
        const PageRecord page = hostPage('C', "CHAT");
        EXPECT_EQ((page.flags & FLAG_FILEICONS) != 0, icons);
        EXPECT_EQ(FieldTextOf(page.dispfile), "");
    }
}

TEST_F(frmMenuHostTest, ClosingUntouchedSendsNothingAndFreesTheSlot)
{
    int closedSelectionEditor = 0;
    context.closeSelectionEditor = [&] { ++closedSelectionEditor; };
    const std::pair<const char*, std::function<void(frmMenu*)>> ways[] = {
        {"Close", [](frmMenu* editor) { editor->cmdCancel->click(); }},
        {"Esc", [](frmMenu* editor) { QTest::keyClick(editor->txtTitle, Qt::Key_Escape); }},
        {"title bar", [](frmMenu* editor) { PlacedWindow(editor)->close(); }},
    };
    for (const auto& [way, close] : ways) {
        SCOPED_TRACE(way);
        closedSelectionEditor = 0;
        frmMenu* editor = open('A', "CHAT");
        ASSERT_NE(editor, nullptr);
        // Counted once loading is over, so that a command sent by closing would show as growth.
        // The getlinks request is the last one that loading makes.
        const std::size_t loaded = host.sent.size();
        EXPECT_EQ(host.sent.back().command, "sa:getlinks " + pageKey('A', "CHAT"));
        EXPECT_FALSE(editor->cmdOk->isEnabled());
        close(editor);
        settle();
        EXPECT_EQ(host.sent.size(), loaded);
        EXPECT_EQ(area.subWindowList().size(), 0);
        // "<EMPTY>" as the name marks a free slot.
        EXPECT_EQ(FieldTextOf(state.OpenMenu.pages[0].name), "<EMPTY>");
        EXPECT_EQ(closedSelectionEditor, 1);
    }
}

TEST_F(frmMenuHostTest, DeletingThePageFromItsEditorClosesTheEditor)
{
    frmMenu* editor = open('A', "DRAFT-SPRING");
    ASSERT_NE(editor, nullptr);
    const QPointer<frmMenu> alive(editor);
    // Deleting asks twice, and both boxes have to be answered with Yes.
    answering({QStringLiteral("Yes"), QStringLiteral("Yes")}, [&] { editor->mnuDelete->trigger(); });
    settle();
    // Still the last command after the editor has gone, so closing it sent nothing more to the
    // host.
    EXPECT_EQ(host.sent.back().command, "sa:deletepage " + pageKey('A', "DRAFT-SPRING"));
    EXPECT_FALSE(alive);
    PageRecord gone;
    EXPECT_FALSE(RequestRecord(embedded, "sa:getpage " + pageKey('A', "DRAFT-SPRING"), gone));
}

TEST_F(frmMenuHostTest, SwappingLinesThreeAndSixSwapsThemOnTheHostAndInTheList)
{
    frmMenu* editor = open('A', "TOP");
    ASSERT_NE(editor, nullptr);
    const auto before = hostSelections('A', "TOP");
    // Rows count from 0: row 2 is line three, and row 5 below is line six.
    clickLine(editor->lstKids, 2);
    ASSERT_TRUE(editor->cmdSwap->isEnabled());
    const auto hint = answering({QStringLiteral("OK")}, [&] { editor->cmdSwap->click(); });
    ASSERT_EQ(hint.size(), 1u);
    EXPECT_EQ(hint[0].text, SwapHint);
    EXPECT_EQ(hint[0].icon, 64);
    EXPECT_TRUE(editor->swapPending());
    EXPECT_EQ(editor->lstKids->cursor().shape(), Qt::CrossCursor);
    // While a swap waits for its second line, a click means the swap target, so editing is
    // switched off.
    EXPECT_FALSE(editor->cmdEdit->isEnabled());

    answering({}, [&] { clickLine(editor->lstKids, 5); });
    EXPECT_FALSE(editor->swapPending());
    EXPECT_EQ(editor->lstKids->cursor().shape(), Qt::ArrowCursor);
    ASSERT_FALSE(host.sent.empty());
    // The command carries the row clicked second, and the payload the row chosen first as a 16-bit
    // number, low byte first. Swapping rows 2 and 5 gives "5" in the command and the bytes 02 00.
    EXPECT_EQ(host.sent.back().command, "sa:swapsel ATOP 5");
    EXPECT_EQ(host.sent.back().payload, std::string("\x02\x00", 2));

    const auto after = hostSelections('A', "TOP");
    EXPECT_EQ(after[2].destpage, before[5].destpage);
    EXPECT_EQ(after[5].destpage, before[2].destpage);
    EXPECT_EQ(editor->selections()[2].destpage, before[5].destpage);
    // Only the contents change places. The number is rewritten to match the position, so record 2
    // is still number 2 after taking over what was in record 5.
    EXPECT_EQ(editor->selections()[2].number, 2);
    EXPECT_EQ(editor->selections()[5].number, 5);
    EXPECT_TRUE(editor->lstKids->item(2)->text().contains(QString::fromLatin1(FieldTextOf(before[5].shortd))));
    EXPECT_EQ(editor->lstKids->count(), 25);
    // The row clicked second stays current, and editing is possible again without another click.
    EXPECT_EQ(editor->lstKids->currentRow(), 5);
    EXPECT_TRUE(editor->cmdEdit->isEnabled());

    // The hint comes once a window: the second swap starts at once.
    answering({}, [&] { editor->cmdSwap->click(); });
    EXPECT_TRUE(editor->swapPending());
}

TEST_F(frmMenuHostTest, TheSelectionGoesToTheSelectionEditorAndComesBackThroughTxtHack)
{
    // Takes slot 0, so that CHAT gets slot 1 and a slot number wrongly left at 0 would be noticed
    // below.
    open('A', "FORUMS");
    frmMenu* editor = open('A', "CHAT");
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(EditorSlot(editor), 1);
    int shown = 0;
    context.showSelectionEditor = [&] { ++shown; };

    int beeps = 0;
    SetBeepHandler([&](int) { ++beeps; });
    // Enabled by hand, as the button is normally off while no line is chosen; this reaches the
    // handler's own check for a missing line.
    editor->cmdEdit->setEnabled(true);
    answering({}, [&] { editor->cmdEdit->click(); }); // no line yet: a beep only
    // The handler refers to the local counter, so it must be removed before the test ends.
    SetBeepHandler({});
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(beeps, 1);

    const QPoint line = editor->lstKids->visualItemRect(editor->lstKids->item(1)).center();
    QTest::mouseClick(editor->lstKids->viewport(), Qt::LeftButton, {}, line); // the first click of the two
    QTest::mouseDClick(editor->lstKids->viewport(), Qt::LeftButton, {}, line);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(state.EditSelectionIndex, 1);
    EXPECT_EQ(state.EditOwnerSlot, 1);
    // The selection editor works on this copy in the state, together with the row and the owner's
    // slot; the page's own record is untouched until the change comes back.
    EXPECT_EQ(state.EditSelection, editor->selections()[1]);

    WriteField(state.EditSelection.shortd, "Who is here");
    // The hidden box serves as a signal. It holds "1" after loading, and changing it to "0" makes
    // the editor take state.EditSelection back into the row noted in EditSelectionIndex, here row
    // 1.
    editor->txtHack->setText(QStringLiteral("0"));
    EXPECT_EQ(FieldTextOf(editor->selections()[1].shortd), "Who is here");
}

TEST_F(frmMenuHostTest, RegistryReusesFreedSlotsAndTellsViewsApart)
{
    frmMenu* forums = open('A', "FORUMS");
    frmMenu* chat = open('A', "CHAT");
    ASSERT_TRUE(forums && chat);
    // The tag is the slot number with a blank in front.
    EXPECT_EQ(chat->property("tag").toString(), QStringLiteral(" 1"));

    // The same page in the other view is another window; the same page again is not.
    frmMenu* clientForums = open('C', "FORUMS");
    ASSERT_NE(clientForums, nullptr);
    EXPECT_NE(clientForums, forums);
    EXPECT_EQ(area.subWindowList().size(), 3);
    EXPECT_EQ(open('A', "FORUMS"), forums);
    EXPECT_EQ(area.subWindowList().size(), 3);

    // Frees slot 0 while slots 1 and 2 stay in use, so the next page opened must go into the gap
    // and not behind them.
    PlacedWindow(forums)->close();
    settle();
    frmMenu* files = open('A', "FILES");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->property("tag").toString(), QStringLiteral(" 0"));
    EXPECT_EQ(state.OpenMenu.editors[0].data(), files);
    EXPECT_EQ(FieldTextOf(state.OpenMenu.pages[0].name), "FILES");
    // CHAT, FORUMS in the C view and FILES. The closed editor no longer counts.
    EXPECT_EQ(state.OpenMenu.count, 3);
}

// The scripted host: replies the real host never gives.
class frmMenuScriptedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The editor is built directly here, without OpenPage, so the page it reads from the state
        // has to be filled in first.
        state.CurrentPage.mode = 'A';
        WriteField(state.CurrentPage.name, "FORUMS");
        WriteField(state.CurrentPage.title, "Forums");
    }

    // Makes a selection that counts as used, that is, one with a destination. For example, used(3,
    // "THREE") gets the selection character T and the description "THREE here".
    static SelectionRecord used(std::int16_t number, const std::string& destination)
    {
        SelectionRecord record;
        record.number = number;
        record.selchr = destination[0];
        WriteField(record.destpage, destination);
        WriteField(record.shortd, destination + " here");
        return record;
    }

    void answerSelections(std::vector<SelectionRecord> records)
    {
        // The reply must hold the full table, so the given records are followed by default ones up
        // to SelectionsPerPage.
        records.resize(SelectionsPerPage);
        std::string bytes;
        for (const auto& record : records)
            bytes += record.toBytes();
        host.answerRecord(GetLinks, bytes);
    }

    std::unique_ptr<frmMenu> openEditor(std::vector<Box>* boxes = nullptr, const std::vector<QString>& buttons = {})
    {
        std::unique_ptr<frmMenu> editor;
        // Built inside answering() because the constructor itself reads the selections and may
        // show a message box while doing so.
        const auto shown = answering(buttons, [&] { editor = std::make_unique<frmMenu>(context); });
        if (boxes)
            *boxes = shown;
        editor->show();
        return editor;
    }

    // Written out in full and not built with pageKey, so the padding the editor sends is checked
    // too: the view letter, FORUMS and 10 blanks.
    const std::string GetLinks = "sa:getlinks AFORUMS          ";
    ScriptedHost host;
    ProgramState state;
    AppContext context{state, host};
};

TEST_F(frmMenuScriptedTest, FailedReadLeavesTheListEmptyAndTheWindowOpen)
{
    // Only the read of the selections fails. The page itself comes from the state, so the window
    // can still open, with an empty list.
    host.refuseRecord(GetLinks);
    std::vector<Box> boxes;
    auto editor = openEditor(&boxes, {QStringLiteral("OK")});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Couldn't get menu selections.  (!)"));
    EXPECT_EQ(boxes[0].icon, 0);
    EXPECT_EQ(editor->lstKids->count(), 0);
    EXPECT_TRUE(editor->isVisible());
}

TEST_F(frmMenuScriptedTest, RecordsGoToTheLineOfTheirNumber)
{
    std::vector<SelectionRecord> records(SelectionsPerPage);
    // Records arrive out of order, and a used one goes to the position its number gives: record 0
    // to 7, record 1 to 3, record 20 to 12. Record 24 is already in place.
    records[0] = used(7, "SEVEN");
    records[0].selchr = static_cast<char>(255);
    records[1] = used(3, "THREE");
    // 30 lies outside the positions 0 to 24, so this record stays at position 2, where it arrived.
    records[2] = used(30, "NOWHERE");
    records[9].number = 4; // not used: keeps its place
    WriteField(records[9].shortd, "stale");
    records[20] = used(12, "TWELVE");
    records[24] = used(24, "LAST");
    answerSelections(records);
    auto editor = openEditor();
    const auto& placed = editor->selections();

    struct Expect
    {
        int position;
        const char* destination;
    };
    for (const Expect& e : {Expect{7, "SEVEN"}, Expect{3, "THREE"}, Expect{2, "NOWHERE"}, Expect{12, "TWELVE"},
                            Expect{24, "LAST"}, Expect{0, ""}, Expect{1, ""}, Expect{20, ""}, Expect{9, ""}}) {
        SCOPED_TRACE(e.position);
        EXPECT_EQ(FieldTextOf(placed[static_cast<std::size_t>(e.position)].destpage), e.destination);
    }
    // The numbers are rewritten to the positions, including the 30 kept at position 2 and the 4 of
    // the unused record at position 9.
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(placed[static_cast<std::size_t>(i)].number, i);
    // The 255 came in with record 0, which was then moved to position 7, so the zero is found
    // there.
    EXPECT_EQ(placed[7].selchr, '\0') << "selection 0's 255 is read as 0";
    EXPECT_EQ(FieldTextOf(placed[0].shortd), "") << "a moved record leaves an empty one";
    EXPECT_EQ(FieldTextOf(placed[9].shortd), "stale");
    EXPECT_TRUE(editor->lstKids->item(3)->text().startsWith(QStringLiteral(" 4\tT\tTHREE here")));
    EXPECT_TRUE(editor->lstKids->item(12)->text().startsWith(QStringLiteral(" 13\tT\tTWELVE here")));
    EXPECT_EQ(editor->lstKids->item(1)->text().trimmed(), QStringLiteral("2"));
    EXPECT_EQ(editor->lstKids->item(7)->text(), QStringLiteral(" 8\t")) << "the list stops at the NUL";
}

TEST_F(frmMenuScriptedTest, RefusedSwapKeepsBothSelectionsWhereTheyWere)
{
    struct Case
    {
        const char* reply;
        const char* message;
    };
    const Case cases[] = {{"", "Unable to swap selections: (Invalid response from server)"},
                          {"No such page", "Unable to swap selections: No such page"}};
    // Both selections stay the same through the whole test, since neither reply is the one that
    // confirms a swap.
    answerSelections({used(0, "FIRST"), used(1, "SECOND")});
    for (const Case& c : cases)
        host.answer("sa:swapsel AFORUMS 1", c.reply);
    auto editor = openEditor();
    // A copy, not a reference; otherwise the comparison after each refusal would compare the
    // records with themselves.
    const auto before = editor->selections();
    bool hinted = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        clickLine(editor->lstKids, 0);
        // The hint comes only with the first swap of a window, so the second pass must expect no
        // box at this point.
        answering(hinted ? std::vector<QString>{} : std::vector<QString>{QStringLiteral("OK")},
                  [&] { editor->cmdSwap->click(); });
        hinted = true;
        // The request is sent by the click on the second line, so this is where the refusal is
        // reported.
        const auto boxes = answering({QStringLiteral("OK")}, [&] { clickLine(editor->lstKids, 1); });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QString::fromLatin1(c.message));
        EXPECT_EQ(boxes[0].icon, 48);
        // Row 0 was chosen first, so both bytes are zero. The length is given because a plain C
        // string would end at the first of them.
        EXPECT_EQ(host.calls.back().payload, std::string("\x00\x00", 2));
        EXPECT_EQ(editor->selections(), before);
        EXPECT_TRUE(editor->lstKids->item(0)->text().contains(QStringLiteral("FIRST")));
        EXPECT_FALSE(editor->swapPending());
        EXPECT_FALSE(editor->cmdEdit->isEnabled()) << "until the next click";
    }
    clickLine(editor->lstKids, 1);
    EXPECT_TRUE(editor->cmdEdit->isEnabled());
}

TEST_F(frmMenuScriptedTest, CancelledHintSendsNothingAndIsNotAskedAgain)
{
    answerSelections({used(0, "FIRST"), used(1, "SECOND")});
    auto editor = openEditor();
    clickLine(editor->lstKids, 0);
    const auto hint = answering({QStringLiteral("Cancel")}, [&] { editor->cmdSwap->click(); });
    ASSERT_EQ(hint.size(), 1u);
    EXPECT_EQ(hint[0].text, SwapHint);
    EXPECT_FALSE(editor->swapPending());
    const std::size_t calls = host.calls.size();
    clickLine(editor->lstKids, 1);
    // With the swap cancelled, this click only moves the selection and asks the host for nothing.
    EXPECT_EQ(host.calls.size(), calls);
    // Seeing the hint once is enough even when it was answered with Cancel, so this swap starts
    // without a box.
    answering({}, [&] { editor->cmdSwap->click(); });
    EXPECT_TRUE(editor->swapPending());
}

// The main window's bar shows the active editor's menus, and its own without one.
TEST_F(frmMenuHostTest, MenuBarFollowsTheActiveChild)
{
    // Windows are hidden and closed in this test, and closing the last visible one would otherwise
    // ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    area.hide();
    mdiMain window(context);
    window.show();
    QMenuBar* bar = window.menuBar();
    // Noted before an editor is opened, to be compared with the bar once the last editor has
    // closed.
    const QList<QAction*> own = bar->actions();
    frmMenu* editor = open('A', "FORUMS");
    ASSERT_NE(editor, nullptr);

    QList<QAction*> expected;
    for (QMenu* menu : editor->childMenus())
        expected.push_back(menu->menuAction());
    // Compares the actions themselves and not their captions, so menus that merely look alike
    // would not pass.
    EXPECT_EQ(bar->actions(), expected);
    QStringList captions;
    for (QAction* action : bar->actions())
        captions << action->text();
    EXPECT_EQ(captions, QStringList({QStringLiteral("&File"), QStringLiteral("&Advanced"), QStringLiteral("&Window"),
                                     QStringLiteral("&Help")}));
    for (QMenu* menu : editor->childMenus()) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                EXPECT_EQ(action->text(), QString());
            }
        }
    }

    // A message box over the main window takes the activation away for a while.
    QList<QAction*> during;
    // Reads the bar while the box is open. Losing the activation to a dialog must not bring back
    // the main window's own menus.
    ModalAnswer box = answerModal<gmsgbx>([&](gmsgbx* shown) {
        during = bar->actions();
        shown->okbut->click();
    });
    GMsgBox(QStringLiteral("Over the editor"), MB_OK, QStringLiteral("Treewright"));
    EXPECT_TRUE(box.wait());
    settle();
    EXPECT_EQ(during, expected);
    EXPECT_EQ(bar->actions(), expected);

    frmMenu* second = open('C', "FORUMS");
    ASSERT_NE(second, nullptr);
    // Emitted by hand to have the window list filled in without popping up the menu, which would
    // wait for input.
    emit second->mnuWindow->aboutToShow();
    const QList<QAction*> listed = second->mnuWindow->actions();
    ASSERT_EQ(listed.size(), 2);
    // The entries are numbered from 1 with the digit as access key, and the active window is the
    // one ticked. Triggering an entry activates its window.
    EXPECT_EQ(listed[0]->text(), QStringLiteral("&1 ") + editor->windowTitle());
    EXPECT_FALSE(listed[0]->isChecked());
    EXPECT_TRUE(listed[1]->isChecked());
    listed[0]->trigger();
    settle();
    EXPECT_EQ(context.mdiArea->currentSubWindow(), PlacedWindow(editor));
    PlacedWindow(second)->close();
    settle();

    PlacedWindow(editor)->close();
    settle();
    // With no editor left, the bar is back to exactly the actions noted at the start.
    EXPECT_EQ(bar->actions(), own);

    editor = open('A', "FORUMS");
    ASSERT_NE(editor, nullptr);
    // The editor's own exit command closes the main window, not just the editor.
    editor->cmdExit->trigger();
    settle();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
