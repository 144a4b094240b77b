#include "editors/frmOneChild.h"

#include "dialogs/gmsgbx.h"
#include "editors/SelectionLine.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "support/DesignTable.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "support/RecordingHost.h"
#include "support/ScriptedHost.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/ProgramState.h"
#include "ui/WindowUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString Close = QStringLiteral("<close>"); // the title bar's close button

// Answers the modal dialogs of one action in turn, as a user would: each answer
// is a button's caption without its '&', or Close. The shared helper fails the
// test on a dialog beyond the answers, an answer left unused, or a dialog that
// stays open after its answer.
class Dialogs
{
public:
    struct Shown
    {
        QString text; // a message box's text without line breaks, else the dialog's object name
        int icon = 0; // MB_ICONSTOP to MB_ICONINFORMATION; 0 none
    };

    // Registers one answer per entry, in order. Each callback keeps this object's address, so a
    // Dialogs must stay where it was built until its answers are used. An empty list registers
    // nothing.
    explicit Dialogs(const std::deque<QString>& answers = {})
    {
        for (const QString& answer : answers) {
            m_expected.push_back(
                answerModal(QDialog::staticMetaObject, {}, [this, answer](QWidget* dialog) { take(dialog, answer); }));
        }
    }
    // Dialogs no test answers fail the test anyway; kept for the tests that say so.
    static std::unique_ptr<Dialogs> guard() { return std::make_unique<Dialogs>(); }

    const std::vector<Shown>& shown() const { return m_shown; }
    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const Shown& s : m_shown)
            out.push_back(s.text);
        return out;
    }

private:
    // Runs while the dialog is open: notes what it shows, then presses the wanted button or closes
    // it.
    void take(QWidget* dialog, const QString& answer)
    {
        Shown s{dialog->objectName(), 0};
        // Message boxes are noted by text and icon; another dialog, such as the page type one, is
        // noted by object name with icon 0.
        if (auto* box = qobject_cast<gmsgbx*>(dialog)) {
            const ShownMessage message = readMessageBox(box);
            // The break is removed with nothing put in its place, so the spacing at a wrap can
            // differ from the source text. Longer messages are therefore compared through
            // unwrapped().
            s = {QString(message.text).remove(QStringLiteral("\r\n")), message.icon};
        }
        // Noted before the answer is given, because answering ends the dialog the text was read
        // from.
        m_shown.push_back(s);
        if (answer == Close) {
            dialog->close();
            return;
        }
        // The cast holds because the answers are registered for QDialog and its subclasses.
        clickButton(static_cast<QDialog*>(dialog), answer, s.text);
    }

    std::vector<Shown> m_shown;
    // Declared after m_shown so that it is destroyed first: the callbacks it holds write into
    // m_shown.
    std::vector<ModalAnswer> m_expected;
};

// Message box texts are wrapped where they are shown.
QString unwrapped(const QString& text)
{
    // Drops every blank, so it has to be applied to both sides of a comparison. "an orphan page"
    // and "anorphan page" both become "anorphanpage", which makes the place of a wrap irrelevant.
    QString out = text;
    return out.remove(QLatin1Char(' '));
}

// Builds the argument of the commands that take a padded page name: the view letter, then the name
// filled up to 16 characters. 'A' with "FORUMS" gives 17 characters. sa:checkpage and sa:getpage
// from the Jump button take the name without padding instead.
std::string pageArgument(char view, const std::string& name)
{
    return std::string(1, view) + PadField(name, 16);
}

// Stands in for the menu page editor: its 25 lines and its hidden hand-back box,
// in an MDI sub-window of its own.
struct FakeOwner
{
    // Plain pointers and no destructor: the window passes to the MDI sub-window it is added to,
    // and the list and the box belong to the window. Assigning a new FakeOwner therefore only
    // swaps pointers and frees nothing.
    QWidget* window = new QWidget;
    QListWidget* lstKids = new QListWidget(window);
    QLineEdit* txtHack = new QLineEdit(window);

    FakeOwner()
    {
        // The program state is given only the window, so these object names are what identifies
        // the two children from outside.
        lstKids->setObjectName(QStringLiteral("lstKids"));
        txtHack->setObjectName(QStringLiteral("txtHack"));
        txtHack->hide();
        window->resize(500, 400);
        // Each line starts with its own text, so a test can tell a line the editor rewrote from
        // one it left alone.
        for (std::size_t i = 0; i < SelectionsPerPage; ++i)
            lstKids->addItem(QStringLiteral("line %1").arg(i));
    }
};

class SelectionEditorFixture : public ::testing::Test
{
protected:
    // The host passed in is a member of the derived fixture and is not constructed yet when this
    // runs. It may be bound here but not called; the first commands wait until SetUp or the test
    // body.
    explicit SelectionEditorFixture(HostLibrary& inner) : host(inner)
    {
        area.resize(1200, 900);
        area.show();
        QMdiSubWindow* sub = area.addSubWindow(owner.window);
        // Placed away from the corner so that an editor centred over its owner cannot be mistaken
        // for one left at a default position.
        sub->move(300, 200);
        sub->show();
        state.OpenMenu.pages.emplace_back();
        state.OpenMenu.editors.emplace_back(); // slot 0 stays empty: the owner is in slot 1
        // Counts the owner's slot as well, which open() fills.
        state.OpenMenu.count = 2;
    }
    ~SelectionEditorFixture() override
    {
        // The derived fixture's host is already destroyed at this point, so closing must not send
        // a command. Answering No to the save question keeps it that way.
        discardOpenEditor();
        // A test may have installed a handler that refers to its own local variables, which are
        // gone by now.
        SetBeepHandler({});
    }

    // Closes the open editor, answering No when it asks to save what a test typed.
    static void discardOpenEditor()
    {
        frmOneChild* editor = frmOneChild::loaded();
        // Without changes no question comes, so no answer may be registered: an unused one would
        // fail the test.
        if (!editor || !editor->hasUnsavedChanges()) {
            CloseSelectionEditor();
            return;
        }
        std::vector<ShownMessage> asked;
        // Has to stay alive across the close, which is when the question appears.
        auto no = answerMessageBox(asked, QStringLiteral("No"));
        CloseSelectionEditor();
    }

    // Hands selection at position of page to a new editor, as the owner does.
    frmOneChild* open(const PageRecord& page, const SelectionRecord& selection, int position)
    {
        // Sets up the state the editor reads: slot 1 holds the page and its owner window,
        // EditOwnerSlot points there, and the selection travels as a copy with its zero-based
        // position. The state must be complete before ShowSelectionEditor() runs.
        state.OpenMenu.pages.resize(2);
        state.OpenMenu.editors.resize(2);
        state.OpenMenu.pages[1] = page;
        state.OpenMenu.editors[1] = owner.window;
        state.EditOwnerSlot = 1;
        state.EditSelection = selection;
        state.EditSelectionIndex = static_cast<std::int16_t>(position);
        // Loops open one editor after another, often with typed text left in the last one. It is
        // closed here, where the save question gets its No.
        discardOpenEditor();
        ShowSelectionEditor(context);
        // From here on the record holds only what the test itself causes; the lock and the page
        // fetches made by edit() are dropped.
        host.sent.clear();
        return frmOneChild::loaded();
    }

    RecordingHost host;
    ProgramState state;
    QMdiArea area;
    // Built from the state, the host and the area, so it must stay declared after them.
    AppContext context{state, host, &area, &area};
    FakeOwner owner;
    std::unique_ptr<Dialogs> unexpected = Dialogs::guard();
};

// The real embedded host, seeded with the demo tree, with the editing lock held.
class SelectionEditorTest : public SelectionEditorFixture
{
protected:
    SelectionEditorTest() : SelectionEditorFixture(real) {}

    void SetUp() override
    {
        // Registration comes before the lock, and both are asserted because the tests' reads and
        // writes build on them.
        ASSERT_NE(host.regapp("ZORVA", nullptr), 0);
        ASSERT_EQ(SendCommand(host, "sa:lock"), "Access granted");
    }

    // A failed request is reported but does not stop the test, which then goes on with a default
    // record.
    PageRecord page(char view, const std::string& name)
    {
        PageRecord record;
        EXPECT_TRUE(RequestRecord(host, "sa:getpage " + pageArgument(view, name), record)) << name;
        return record;
    }
    // Fetches the page's whole selection table into a buffer of its full size and cuts one record
    // out of it: position 2 starts at byte 2 * SelectionRecord::Size. The position must lie within
    // the table. The request is recorded like any other, so compare host.commands() before calling
    // this.
    SelectionRecord stored(char view, const std::string& name, int position)
    {
        std::string links(SelectionTableSize, '\0');
        EXPECT_TRUE(RequestRecord(host, "sa:getlinks " + pageArgument(view, name),
                                  static_cast<std::int16_t>(SelectionTableSize), links.data()));
        return *SelectionRecord::fromBytes(std::string_view(links).substr(
            static_cast<std::size_t>(position) * SelectionRecord::Size, SelectionRecord::Size));
    }
    // Asks the host what a page is now, for example "Child page" or "Orphan page". It also adds a
    // command to the record, so it belongs after the comparison of commands.
    std::string check(char view, const std::string& name)
    {
        return RequestText(host, "sa:checkpage " + std::string(1, view) + name);
    }
    // The selection as the host holds it, in a new editor.
    frmOneChild* edit(char view, const std::string& name, int position)
    {
        // Both records are fetched before open() is entered, so its clearing of the record covers
        // these requests too.
        return open(page(view, name), stored(view, name, position), position);
    }

    QTemporaryDir home;
    EmbeddedHost real{EmbeddedHostOptions{home.path().toStdString(), true, "tester"}};
};

TEST_F(SelectionEditorTest, LoadsEachViewsFormAndMarksChanges)
{
    // FORUMS exists in both views, and position 2 has the same destination and short description
    // in each. What differs is the view's own part: a selection character for 'A', an icon name
    // and a long description for 'C', and one option display fewer for 'C'.
    const struct
    {
        char view;
        bool selchrShown;
        QString selchr, iconame, longd;
        QStringList options;
    } cases[] = {
        {'A',
         true,
         QStringLiteral("T"),
         QString(),
         QString(),
         {QStringLiteral("Hide option"), QStringLiteral("Dim option"), QStringLiteral("Show option")}},
        {'C',
         false,
         QString(),
         QStringLiteral("FORUM"),
         QStringLiteral("Hardware, software and getting connected"),
         {QStringLiteral("Hide option"), QStringLiteral("Show option")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        frmOneChild* editor = edit(c.view, "FORUMS", 2);
        ASSERT_NE(editor, nullptr);
        // Position 2 is shown as #3, since titles count from one, and the page name keeps its
        // padding to 16 characters.
        EXPECT_EQ(editor->windowTitle(), QStringLiteral("Selection #3 on page: FORUMS          "));
        // isHidden() reports the control's own state, where isVisible() would also depend on its
        // parents being on screen.
        EXPECT_EQ(!editor->txtSelchr->isHidden(), c.selchrShown);
        EXPECT_EQ(!editor->Label2->isHidden(), c.selchrShown);
        // Pick goes with the icon name box it fills.
        for (QWidget* clientOnly : {static_cast<QWidget*>(editor->txtIconame), static_cast<QWidget*>(editor->Label5),
                                    static_cast<QWidget*>(editor->cmdPick), static_cast<QWidget*>(editor->txtLongd),
                                    static_cast<QWidget*>(editor->Label4)})
            EXPECT_EQ(clientOnly->isHidden(), c.selchrShown) << clientOnly->objectName().toStdString();
        EXPECT_EQ(editor->txtSelchr->text(), c.selchr);
        EXPECT_EQ(editor->txtIconame->text(), c.iconame);
        EXPECT_EQ(editor->txtLongd->text(), c.longd);
        EXPECT_EQ(editor->txtDestpage->text(), QStringLiteral("FORUM-TECH"));
        EXPECT_EQ(editor->txtShortd->text(), QStringLiteral("Computers and technology"));
        QStringList options;
        for (int i = 0; i < editor->cmbOptdsp->count(); ++i)
            options << editor->cmbOptdsp->itemText(i);
        EXPECT_EQ(options, c.options);
        // Save stays disabled until something changes, which the steps below rely on.
        EXPECT_FALSE(editor->cmdOk->isEnabled());
        EXPECT_TRUE(host.sent.empty()) << "loading asks the host nothing";

        for (QLineEdit* box : {editor->txtSelchr, editor->txtIconame, editor->txtKeyreq, editor->txtDestpage,
                               editor->txtShortd, editor->txtLongd}) {
            // The previous change left Save enabled, so it is reset for each box; otherwise only
            // the first box would be tested. Boxes hidden in this view are tried as well. The new
            // text has to differ from the loaded one, because QLineEdit signals no change for
            // equal text.
            editor->cmdOk->setEnabled(false);
            box->setText(QStringLiteral("Z"));
            EXPECT_TRUE(editor->cmdOk->isEnabled()) << box->objectName().toStdString();
        }
        editor->cmdOk->setEnabled(false);
        // Opening and closing the list without choosing anything already counts as a change.
        editor->cmbOptdsp->showPopup();
        editor->cmbOptdsp->hidePopup();
        EXPECT_TRUE(editor->cmdOk->isEnabled()) << "opening the option list";
        // Changed without being opened: by the keyboard, and by the wheel.
        editor->cmdOk->setEnabled(false);
        editor->cmbOptdsp->setFocus();
        // Moves towards an entry that exists: down from the first one, up from any other. A key
        // press against the end of the list would change nothing and prove nothing.
        QTest::keyClick(editor->cmbOptdsp, editor->cmbOptdsp->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
        EXPECT_TRUE(editor->cmdOk->isEnabled()) << "an arrow key on the option list";
        editor->cmdOk->setEnabled(false);
        const int shown = editor->cmbOptdsp->currentIndex();
        const QPoint centre = editor->cmbOptdsp->rect().center();
        // One notch of a usual wheel is 120 units, and a negative value moves down the list. At
        // index 0 the event carries -120 and leads to index 1; at a later index it carries 120 and
        // leads one up.
        QWheelEvent wheel(centre, editor->cmbOptdsp->mapToGlobal(centre), {}, QPoint(0, shown == 0 ? -120 : 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(editor->cmbOptdsp, &wheel);
        EXPECT_NE(editor->cmbOptdsp->currentIndex(), shown);
        EXPECT_TRUE(editor->cmdOk->isEnabled()) << "the wheel on the option list";
    }
}

TEST_F(SelectionEditorTest, ControlsSitAtTheirDesignPositions)
{
    // Each row gives the object name, the rectangle in design units, the caption or nullptr where
    // there is none to compare, and the help topic, 0 for the labels. Pick and Jump share the
    // topic of the box they stand beside.
    const DesignedControl controls[] = {
        {"Label2", {120, 120, 1815, 255}, "Selection character:", 0},
        {"txtSelchr", {1920, 120, 375, 285}, nullptr, 23},
        {"Label5", {120, 480, 975, 255}, "Icon name:", 0},
        {"txtIconame", {120, 720, 1815, 285}, nullptr, 24},
        {"cmdPick", {1920, 720, 615, 285}, "P&ick", 24},
        {"Label6", {2760, 480, 1575, 255}, "Key required:", 0},
        {"txtKeyreq", {2760, 720, 2415, 285}, nullptr, 25},
        {"Label1", {120, 1200, 1575, 255}, "Destination page:", 0},
        {"txtDestpage", {120, 1440, 1815, 285}, nullptr, 26},
        {"cmdJump", {1920, 1440, 615, 285}, "&Jump", 26},
        {"Label7", {2760, 1200, 2415, 255}, "If user doesn't have key...", 0},
        {"cmbOptdsp", {2760, 1440, 2415, 300}, nullptr, 25}, // the topic of the key required
        {"Label3", {120, 1920, 1575, 255}, "Short description:", 0},
        {"txtShortd", {120, 2160, 5055, 285}, nullptr, 27},
        {"Label4", {120, 2640, 1575, 255}, "Long description:", 0},
        {"txtLongd", {120, 2880, 5055, 285}, nullptr, 28},
        {"cmdOk", {120, 3360, 975, 375}, "&Save", 29},
        {"cmdCancel", {1200, 3360, 975, 375}, "&Close", 30},
    };
    frmOneChild* editor = edit('C', "FORUMS", 0);
    expectDesign(editor, controls);
    // The limits stay below the padded widths used elsewhere: a destination takes 15 characters
    // where page names are padded to 16, and a short description takes 30 where the owner's line
    // pads it to 31.
    const std::pair<const char*, int> lengths[] = {{"txtSelchr", 1},    {"txtIconame", 8}, {"txtKeyreq", 15},
                                                   {"txtDestpage", 15}, {"txtShortd", 30}, {"txtLongd", 49}};
    for (const auto& [name, length] : lengths)
        EXPECT_EQ(editor->findChild<QLineEdit*>(QLatin1String(name))->maxLength(), length) << name;
    EXPECT_TRUE(editor->cmdOk->isDefault());
}

TEST_F(SelectionEditorTest, OneEditorAtATimeCentredOverItsOwner)
{
    frmOneChild* first = edit('A', "FORUMS", 0);
    ASSERT_NE(first, nullptr);
    const QRect ownerFrame = PlacedWindow(owner.window)->geometry();
    const QRect frame = PlacedWindow(first)->geometry();
    // One pixel of difference is allowed, because halving an odd width or height rounds.
    EXPECT_LE(std::abs(frame.center().x() - ownerFrame.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - ownerFrame.center().y()), 1);
    EXPECT_EQ(first->size(), QSize(353, 257));

    // The old editor may be deleted at once or only hidden until its deletion runs. The guarded
    // pointer becomes null in the first case, and both outcomes are accepted below.
    QPointer<frmOneChild> old = first;
    frmOneChild* second = edit('A', "FORUMS", 3);
    EXPECT_NE(second, first);
    EXPECT_TRUE(!old || !old->isVisible()) << "the editor that was open is closed";
    EXPECT_EQ(second->txtDestpage->text(), QStringLiteral("FORUM-ANNOUNCE"));
    int editors = 0;
    // The cast leaves out the owner's sub-window, and the visibility test leaves out an editor
    // that is closed but not yet deleted.
    for (QMdiSubWindow* sub : area.subWindowList())
        editors += qobject_cast<frmOneChild*>(sub->widget()) && sub->isVisible() ? 1 : 0;
    EXPECT_EQ(editors, 1);

    CloseSelectionEditor();
    EXPECT_EQ(frmOneChild::loaded(), nullptr);
}

TEST_F(SelectionEditorTest, AdoptsAnOrphanAfterBothQuestions)
{
    frmOneChild* editor = edit('A', "FORUMS", 2);
    editor->txtDestpage->setText(QStringLiteral("draft-spring"));
    // The hand-back is signalled by a change of this text, which flips between "1" and "0".
    // Starting at "1", a successful save has to leave "0"; from an empty box it leaves "1".
    owner.txtHack->setText(QStringLiteral("1"));
    {
        Dialogs dialogs({QStringLiteral("Yes"), QStringLiteral("Yes")});
        editor->cmdOk->click();
        ASSERT_EQ(dialogs.shown().size(), 2u);
        EXPECT_EQ(unwrapped(dialogs.shown()[0].text),
                  unwrapped(QStringLiteral("Warning!  Changing the destination page will make FORUM-TECH an orphan "
                                           "page.  Are you sure you want to continue?")));
        // Icon values are the Windows message box flags: 48 is the exclamation mark, 16 the stop
        // sign, and 0 means no icon.
        EXPECT_EQ(dialogs.shown()[0].icon, 48);
        EXPECT_EQ(unwrapped(dialogs.shown()[1].text),
                  unwrapped(QStringLiteral(
                      "That page already exists as an orphan page.  Do you wish to move it to this menu?")));
        EXPECT_EQ(dialogs.shown()[1].icon, 0);
    }
    // The orphan warning needs no request, so the check is the first command, sent with the typed
    // name in capitals. The second question follows its reply, and the write comes only after both
    // were answered Yes.
    EXPECT_EQ(host.commands(), (std::vector<std::string>{"sa:checkpage ADRAFT-SPRING",
                                                         "sa:setselection " + pageArgument('A', "FORUMS")}));
    const SelectionRecord now = stored('A', "FORUMS", 2);
    EXPECT_EQ(FieldTextOf(now.destpage), "DRAFT-SPRING");
    // The single write changed the standing of both pages: the adopted one became a child and the
    // one it replaced an orphan.
    EXPECT_EQ(check('A', "DRAFT-SPRING"), "Child page");
    EXPECT_EQ(check('A', "FORUM-TECH"), "Orphan page");
    // The editor hands back the same record the host now holds, so the owner needs no new fetch.
    EXPECT_EQ(state.EditSelection, now);
    EXPECT_EQ(state.EditSelectionIndex, 2);
    EXPECT_EQ(owner.txtHack->text(), QStringLiteral("0"));
    EXPECT_EQ(frmOneChild::loaded(), nullptr) << "a save closes the editor";
}

TEST_F(SelectionEditorTest, SpawnsANewDestinationPage)
{
    // Position 4 of FORUMS leads nowhere yet: no warning comes.
    frmOneChild* editor = edit('C', "FORUMS", 5);
    editor->txtDestpage->setText(QStringLiteral("Newpage"));
    editor->txtShortd->setText(QStringLiteral("Brand new"));
    {
        Dialogs dialogs({QStringLiteral("Menu")});
        editor->cmdOk->click();
        EXPECT_EQ(dialogs.texts(), std::vector<QString>{QStringLiteral("frmPageType")});
    }
    // The page is created between the check and the write, so the selection is not pointed at a
    // page that could not be made.
    ASSERT_EQ(host.commands(), (std::vector<std::string>{"sa:checkpage CNEWPAGE", "sa:spawnpage",
                                                         "sa:setselection " + pageArgument('C', "FORUMS")}));
    // What the spawn request must carry: a blank selection character for a client page, the new
    // name in capitals, the zero-based position 5, and kind 1 for the answer Menu. The answer
    // Module gives kind 2.
    SpawnRequest expected;
    expected.selchr = ' ';
    expected.mode = 'C';
    WriteField(expected.newpage, "NEWPAGE");
    WriteField(expected.ownerpage, "FORUMS");
    expected.number = 5;
    expected.pagekind = 1;
    EXPECT_EQ(host.sent[1].payload, expected.toBytes());
    EXPECT_EQ(host.sent[2].payload.size(), SelectionRecord::Size);

    const PageRecord created = page('C', "NEWPAGE");
    EXPECT_EQ(created.flags & 0x0006, 0) << "a menu page";
    const SelectionRecord now = stored('C', "FORUMS", 5);
    EXPECT_EQ(FieldTextOf(now.destpage), "NEWPAGE");
    EXPECT_EQ(FieldTextOf(now.shortd), "Brand new");
    // The owner's line is rewritten in place: the number counted from one, a tab, and the
    // description padded to 31. A terminal page has its selection character and a further tab in
    // between.
    EXPECT_EQ(owner.lstKids->item(5)->text(), QStringLiteral(" 6\t") + QString::fromLatin1(PadField("Brand new", 31)));
    EXPECT_EQ(owner.txtHack->text(), QStringLiteral("1"));
}

TEST_F(SelectionEditorTest, AnotherMenusChildIsRefused)
{
    frmOneChild* editor = edit('A', "FORUMS", 5);
    // A selection character is set so that the save gets as far as the destination check. This
    // position has no destination yet, so no orphan warning comes first.
    editor->txtSelchr->setText(QStringLiteral("L"));
    editor->txtDestpage->setText(QStringLiteral("CHAT-LOBBY"));
    {
        Dialogs dialogs({QStringLiteral("OK")});
        editor->cmdOk->click();
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(unwrapped(dialogs.shown()[0].text),
                  unwrapped(QStringLiteral("Sorry, that page already exists as the child of another page.")));
        EXPECT_EQ(dialogs.shown()[0].icon, 16);
    }
    // The check is the only command: a refusal ends the save before anything is written.
    EXPECT_EQ(host.commands(), std::vector<std::string>{"sa:checkpage ACHAT-LOBBY"});
    EXPECT_EQ(frmOneChild::loaded(), editor) << "the editor stays open";
    EXPECT_EQ(FieldTextOf(stored('A', "FORUMS", 5).destpage), "");
}

TEST_F(SelectionEditorTest, SelectionCharacterIsNeededOnTerminalPagesOnly)
{
    for (const char view : {'A', 'C'}) {
        SCOPED_TRACE(view);
        frmOneChild* editor = edit(view, "CHAT", 0);
        // A single blank counts as no character. On a terminal page it is refused; on a client
        // page the box is hidden and the blank is stored as it is.
        editor->txtSelchr->setText(QStringLiteral(" "));
        editor->txtShortd->setText(QStringLiteral("Lobby"));
        // Registered after edit(), because closing the previous editor may need an answer of its
        // own. The client page gets no answers, so a dialog there would fail the test.
        Dialogs dialogs(view == 'A' ? std::deque<QString>{QStringLiteral("OK")} : std::deque<QString>{});
        editor->cmdOk->click();
        if (view == 'A') {
            ASSERT_EQ(dialogs.shown().size(), 1u);
            EXPECT_EQ(dialogs.shown()[0].text,
                      QStringLiteral("You cannot save without setting a selection character!"));
            EXPECT_EQ(dialogs.shown()[0].icon, 16);
            EXPECT_TRUE(host.sent.empty());
            // Asks the editor which child last took the focus, which works even when the window is
            // not the active one.
            EXPECT_EQ(editor->focusWidget(), editor->txtSelchr);
        } else {
            EXPECT_EQ(host.commands(), std::vector<std::string>{"sa:setselection " + pageArgument('C', "CHAT")});
            EXPECT_EQ(FieldTextOf(stored('C', "CHAT", 0).shortd), "Lobby");
            EXPECT_EQ(stored('C', "CHAT", 0).selchr, ' ');
        }
    }
}

TEST_F(SelectionEditorTest, DestinationChecksBeforeAskingTheHost)
{
    const struct
    {
        QString typed;
        QString message; // empty: the name goes to the host
        int icon;
    } cases[] = {
        {QString(), QStringLiteral("You cannot save without setting a destination page!"), 16},
        {QStringLiteral("   "), QStringLiteral("You cannot save without setting a destination page!"), 16},
        {QStringLiteral("TOP"), QStringLiteral("Sorry, you cannot name TOP as a destination page."), 48},
        {QStringLiteral("top"), QStringLiteral("Sorry, you cannot name TOP as a destination page."), 48},
        {QStringLiteral("ToP  "), QStringLiteral("Sorry, you cannot name TOP as a destination page."), 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        frmOneChild* editor = edit('A', "FORUMS", 5);
        // Position 5 is empty, so a character is filled in to keep the refusal about the
        // destination and not about the character.
        editor->txtSelchr->setText(QStringLiteral("X"));
        editor->txtDestpage->setText(c.typed);
        Dialogs dialogs({QStringLiteral("OK")});
        editor->cmdOk->click();
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(unwrapped(dialogs.shown()[0].text), unwrapped(c.message));
        EXPECT_EQ(dialogs.shown()[0].icon, c.icon);
        EXPECT_TRUE(host.sent.empty());
        EXPECT_EQ(editor->focusWidget(), editor->txtDestpage);
        EXPECT_EQ(frmOneChild::loaded(), editor);
    }

    // A leading blank is part of the name: not TOP, so the host is asked.
    frmOneChild* editor = edit('A', "FORUMS", 5);
    editor->txtSelchr->setText(QStringLiteral("X"));
    editor->txtDestpage->setText(QStringLiteral(" top"));
    // Cancel answers the page type question that follows when the host knows no such page.
    Dialogs dialogs({QStringLiteral("Cancel")});
    editor->cmdOk->click();
    EXPECT_EQ(host.commands(), std::vector<std::string>{"sa:checkpage A TOP"});
}

TEST_F(SelectionEditorTest, ChangingOnlyTheDescriptionAsksNothing)
{
    frmOneChild* editor = edit('A', "FORUMS", 0);
    editor->txtShortd->setText(QStringLiteral("Boards  "));
    {
        // Registers no answers, so a question raised by this save would fail the test.
        Dialogs none;
        QTest::keyClick(editor->txtShortd, Qt::Key_Return); // Save is the default button
        EXPECT_TRUE(none.shown().empty());
    }
    // The destination is unchanged, so it is neither checked nor warned about; the write is the
    // only command.
    EXPECT_EQ(host.commands(), std::vector<std::string>{"sa:setselection " + pageArgument('A', "FORUMS")});
    const SelectionRecord now = stored('A', "FORUMS", 0);
    EXPECT_EQ(FieldTextOf(now.shortd), "Boards");
    EXPECT_EQ(FieldTextOf(now.destpage), "FORUM-GENERAL");
    EXPECT_EQ(owner.lstKids->item(0)->text(), QStringLiteral(" 1\tG\t") + QString::fromLatin1(PadField("Boards", 31)));
    EXPECT_EQ(owner.txtHack->text(), QStringLiteral("1"));
    EXPECT_EQ(owner.lstKids->item(1)->text(), QStringLiteral("line 1")) << "only its own line";

    // A later edit starts from the record handed back.
    editor = open(page('A', "FORUMS"), state.EditSelection, state.EditSelectionIndex);
    EXPECT_EQ(editor->txtShortd->text(), QStringLiteral("Boards"));
    editor->txtShortd->setText(QStringLiteral("Boards again"));
    editor->cmdOk->click();
    // The second save flips the box back from "1" to "0", so the owner sees a change each time.
    EXPECT_EQ(owner.txtHack->text(), QStringLiteral("0"));
}

TEST_F(SelectionEditorTest, OptionDisplayMapsOnClientPages)
{
    // A client page has no Dim entry, so a stored 1 shows as Show option and is saved as 2, while
    // a terminal page keeps 1. Values beyond the list, such as 9 or 200, also show as Show option
    // and are saved as 2.
    const struct
    {
        char view;
        std::uint8_t stored;
        QString shown;
        std::uint8_t saved;
    } cases[] = {
        {'C', 0, QStringLiteral("Hide option"), 0},   {'C', 1, QStringLiteral("Show option"), 2},
        {'C', 2, QStringLiteral("Show option"), 2},   {'C', 9, QStringLiteral("Show option"), 2},
        {'A', 1, QStringLiteral("Dim option"), 1},    {'A', 2, QStringLiteral("Show option"), 2},
        {'A', 200, QStringLiteral("Show option"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.view) + " " + std::to_string(c.stored));
        SelectionRecord selection = stored(c.view, "GAMES", 0);
        // Changed only in this copy; the host sees a new value when the editor saves.
        selection.optdsp = c.stored;
        frmOneChild* editor = open(page(c.view, "GAMES"), selection, 0);
        EXPECT_EQ(editor->cmbOptdsp->currentText(), c.shown);
        // Opening the list enables Save without altering the choice, so what is saved is the
        // editor's own mapping of the stored value.
        editor->cmbOptdsp->showPopup();
        editor->cmbOptdsp->hidePopup();
        editor->cmdOk->click();
        EXPECT_EQ(stored(c.view, "GAMES", 0).optdsp, c.saved);
    }
}

TEST_F(SelectionEditorTest, QuestionsAnsweredNoOrClosedSendNothing)
{
    // The rows follow the questions in the order they come. The orphan warning comes before the
    // host is asked, so stopping there sends nothing; stopping at the second question leaves just
    // the check. Closing a dialog counts as declining it.
    const struct
    {
        const char* what;
        std::string dest; // typed over FORUM-TECH
        std::deque<QString> answers;
        std::vector<std::string> sent;
    } cases[] = {
        {"orphan warning, No", "CHAT-NEW", {QStringLiteral("No")}, {}},
        {"orphan warning, closed", "CHAT-NEW", {Close}, {}},
        {"adopting, No", "OLD-POLL", {QStringLiteral("Yes"), QStringLiteral("No")}, {"sa:checkpage AOLD-POLL"}},
        {"adopting, closed", "OLD-POLL", {QStringLiteral("Yes"), Close}, {"sa:checkpage AOLD-POLL"}},
        {"page type, Cancel",
         "CHAT-NEW",
         {QStringLiteral("Yes"), QStringLiteral("Cancel")},
         {"sa:checkpage ACHAT-NEW"}},
        {"page type, closed", "CHAT-NEW", {QStringLiteral("Yes"), Close}, {"sa:checkpage ACHAT-NEW"}},
    };
    const SelectionRecord before = stored('A', "FORUMS", 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frmOneChild* editor = edit('A', "FORUMS", 2);
        editor->txtDestpage->setText(QString::fromStdString(c.dest));
        {
            Dialogs dialogs(c.answers);
            editor->cmdOk->click();
        }
        EXPECT_EQ(host.commands(), c.sent);
        EXPECT_EQ(frmOneChild::loaded(), editor) << "the editor stays open";
        // The box is still empty, so the owner was told of no change.
        EXPECT_EQ(owner.txtHack->text(), QString());
    }
    // Compared after the whole loop: none of the abandoned saves may have touched the selection or
    // created a page.
    EXPECT_EQ(stored('A', "FORUMS", 2), before);
    EXPECT_EQ(check('A', "CHAT-NEW"), "No such page");
}

TEST_F(SelectionEditorTest, JumpOpensTheDestinationInTheOwnersView)
{
    int beeps = 0;
    SetBeepHandler([&beeps](int) { ++beeps; });
    std::vector<std::string> opened;
    // The callback takes no argument; the page to open is passed through state.CurrentPage.
    context.editFilePage = [&] { opened.push_back(FieldTextOf(state.CurrentPage.name)); };

    frmOneChild* editor = edit('C', "FORUMS", 4);
    // A name of blanks only gives a beep and no request.
    editor->txtDestpage->setText(QStringLiteral("  "));
    editor->cmdJump->click();
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(host.sent.empty());

    editor->txtDestpage->setText(QStringLiteral("forum-rules "));
    editor->cmdJump->click();
    // Jump cuts the trailing blank but sends the name as typed, where saving would send it in
    // capitals. The name in capitals below comes from the record the host returned. The 'C' is the
    // view of the page being edited.
    EXPECT_EQ(host.commands(), std::vector<std::string>{"sa:getpage Cforum-rules"});
    EXPECT_EQ(opened, std::vector<std::string>{"FORUM-RULES"});
    EXPECT_EQ(frmOneChild::loaded(), editor) << "the editor stays open";
}

TEST_F(SelectionEditorTest, PickGoesThroughTheIconLibrary)
{
    frmOneChild* editor = edit('C', "FORUMS", 0);
    state.DialogReturn = "untouched";
    // No icon library is installed yet, so the button must leave the state, the box and Save
    // alone.
    editor->cmdPick->click();
    EXPECT_EQ(state.DialogReturn, "untouched") << "without an icon library nothing happens";
    EXPECT_EQ(editor->txtIconame->text(), QStringLiteral("FORUM"));
    EXPECT_FALSE(editor->cmdOk->isEnabled());

    std::vector<std::string> asked;
    std::string choice;
    // DialogReturn works both ways: the library finds the current icon name in it and leaves the
    // choice there. An empty choice means cancelled, so the box keeps its text and Save stays
    // disabled.
    context.showIconLibrary = [&] {
        asked.push_back(state.DialogReturn);
        state.DialogReturn = choice;
    };
    editor->cmdPick->click(); // cancelled
    EXPECT_EQ(editor->txtIconame->text(), QStringLiteral("FORUM"));
    EXPECT_FALSE(editor->cmdOk->isEnabled());
    choice = "CHAT";
    editor->cmdPick->click();
    // Both calls were offered FORUM, since the cancelled one left the box unchanged.
    EXPECT_EQ(asked, (std::vector<std::string>{"FORUM", "FORUM"}));
    EXPECT_EQ(editor->txtIconame->text(), QStringLiteral("CHAT"));
    EXPECT_TRUE(editor->cmdOk->isEnabled());

    // Close asks before it drops the change; No drops it.
    std::vector<ShownMessage> question;
    {
        auto no = answerMessageBox(question, QStringLiteral("No"));
        editor->cmdCancel->click();
    }
    ASSERT_EQ(question.size(), 1u);
    EXPECT_EQ(question[0].text, QStringLiteral("Save changes to selection #1 on FORUMS?"));
    EXPECT_EQ(frmOneChild::loaded(), nullptr);
    EXPECT_TRUE(host.sent.empty());
}

// The replies the real host never gives.
class ScriptedSelectionTest : public SelectionEditorFixture
{
protected:
    ScriptedSelectionTest() : SelectionEditorFixture(scripted)
    {
        WriteField(menu.name, "FORUMS");
        menu.mode = 'A';
        selection.number = 1;
        selection.selchr = 'T';
        WriteField(selection.destpage, "FORUM-TECH");
        WriteField(selection.shortd, "Technology");
        owner.lstKids->item(1)->setText(SelectionLine('A', 1, selection));
    }

    ScriptedHost scripted;
    PageRecord menu;
    SelectionRecord selection;
};

TEST_F(ScriptedSelectionTest, RefusedSpawnKeepsTheEditorOpenAndWritesNothing)
{
    scripted.answer("sa:checkpage ANEWPAGE", "No such page");
    scripted.answer("sa:spawnpage", "Disk full");
    frmOneChild* editor = open(menu, selection, 1);
    editor->txtDestpage->setText(QStringLiteral("NEWPAGE"));
    {
        // The answers go in turn to the orphan warning, the page type question and the error
        // message.
        Dialogs dialogs({QStringLiteral("Yes"), QStringLiteral("Module"), QStringLiteral("OK")});
        editor->cmdOk->click();
        ASSERT_EQ(dialogs.shown().size(), 3u);
        EXPECT_EQ(dialogs.shown()[2].text, QStringLiteral("Unable to create page: Disk full"));
        EXPECT_EQ(dialogs.shown()[2].icon, 48);
    }
    // No write follows the refused creation, so the selection still leads to its old page.
    EXPECT_EQ(host.commands(), (std::vector<std::string>{"sa:checkpage ANEWPAGE", "sa:spawnpage"}));
    EXPECT_EQ(SpawnRequest::fromBytes(host.sent[1].payload)->pagekind, 2);
    EXPECT_EQ(SpawnRequest::fromBytes(host.sent[1].payload)->selchr, 'T');
    EXPECT_EQ(frmOneChild::loaded(), editor);
}

// The window stays with what was typed, so that a refused write loses nothing.
TEST_F(ScriptedSelectionTest, RefusedWriteKeepsTheEditorWithItsTextAndLeavesTheOwnerAlone)
{
    scripted.answer("sa:setselection " + pageArgument('A', "FORUMS"), "Locked by another user");
    const QString line = owner.lstKids->item(1)->text();
    // A hand-back would turn this into "0", so finding "1" at the end shows that none took place.
    owner.txtHack->setText(QStringLiteral("1"));
    frmOneChild* editor = open(menu, selection, 1);
    editor->txtShortd->setText(QStringLiteral("Changed"));
    {
        Dialogs dialogs({QStringLiteral("OK")});
        editor->cmdOk->click();
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("Error updating link: Locked by another user"));
        EXPECT_EQ(dialogs.shown()[0].icon, 48);
    }
    // The write did carry the new text, so the unchanged line, box and state below are due to the
    // refusal. at() throws if nothing was sent, where an index would read past the end.
    const SelectionRecord sent = *SelectionRecord::fromBytes(host.sent.at(0).payload);
    EXPECT_EQ(FieldTextOf(sent.shortd), "Changed");
    EXPECT_EQ(frmOneChild::loaded(), editor);
    EXPECT_EQ(editor->txtShortd->text(), QStringLiteral("Changed"));
    EXPECT_EQ(owner.lstKids->item(1)->text(), line);
    EXPECT_EQ(owner.txtHack->text(), QStringLiteral("1"));
    EXPECT_EQ(state.EditSelection, selection);
}

// As the main window does when the host goes: every child window closes, asking
// nothing, and goes.
void endSession(AppContext& context, QMdiArea& area)
{
    // Set before the windows close, since it is what makes them close without asking about unsaved
    // text.
    context.hostGone = true;
    area.closeAllSubWindows();
    // Closed windows are only scheduled for deletion. Forcing it here destroys the editor while
    // its own click handler is still waiting further up the stack, which is the situation under
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The session ends under each dialog the editor waits on; the gone editor must
// not be touched afterwards (ASan) nor ask the host anything more.
TEST_F(ScriptedSelectionTest, SessionEndingUnderADialogLeavesTheGoneEditorAlone)
{
    // Each row leads the editor to a different dialog. The orphan warning is answered Yes, which
    // would normally lead to a check of the page, so a handler that carries on would be noticed by
    // its request.
    const struct
    {
        const char* name;
        QString selchr, dest; // typed before OK
        QString button;       // the answer once the session ended; empty: Pick
    } cases[] = {
        {"icon library", QStringLiteral("T"), QStringLiteral("FORUM-TECH"), {}},
        {"no selection character", {}, QStringLiteral("FORUM-TECH"), QStringLiteral("OK")},
        {"orphan warning", QStringLiteral("T"), QStringLiteral("NEWPAGE"), QStringLiteral("Yes")},
        {"refused write", QStringLiteral("T"), QStringLiteral("FORUM-TECH"), QStringLiteral("OK")},
    };
    scripted.answer("sa:setselection " + pageArgument('A', "FORUMS"), "Locked by another user");
    for (const auto& c : cases) {
        // The previous case set this when it ended the session.
        context.hostGone = false;
        frmOneChild* editor = open(menu, selection, 1);
        ASSERT_NE(editor, nullptr) << c.name;
        // Becomes null when the editor is destroyed, so the deletion can be checked without
        // touching the object.
        const QPointer<frmOneChild> watch(editor);
        editor->txtSelchr->setText(c.selchr);
        editor->txtDestpage->setText(c.dest);
        editor->txtShortd->setText(QStringLiteral("Changed"));
        if (c.button.isEmpty()) {
            // Ends the session inside the library call and still returns a choice, so the Pick
            // handler comes back with a name to fill in and no box to put it in.
            context.showIconLibrary = [&] {
                endSession(context, area);
                state.DialogReturn = "CHAT";
            };
            editor->cmdPick->click();
        } else {
            std::size_t sentBeforeTheEnd = 0;
            // Dialogs cannot be used here, because the session has to end after the dialog opens
            // and before its button is pressed.
            const ModalAnswer asked = answerModal(QDialog::staticMetaObject, {}, [&](QWidget* dialog) {
                // Counted when the dialog appears, because a refused write has already sent one
                // command by then while the other cases have sent none. Only requests beyond this
                // count are wrong.
                sentBeforeTheEnd = host.sent.size();
                endSession(context, area);
                for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                    // Skips buttons the dialog does not show, and compares captions without the
                    // '&' that marks the shortcut key.
                    if (button->isVisibleTo(dialog) && button->text().remove(QLatin1Char('&')) == c.button) {
                        button->click();
                        return;
                    }
                }
                // Reached when no caption matched. The dialog is closed as well, or the click
                // below would never return.
                ADD_FAILURE() << c.name << ": no button " << c.button.toStdString();
                dialog->close();
            });
            editor->cmdOk->click();
            EXPECT_TRUE(asked.answered()) << c.name;
            EXPECT_EQ(host.sent.size(), sentBeforeTheEnd) << c.name << ": asked the host after the session ended";
        }
        EXPECT_TRUE(watch.isNull()) << c.name;
        EXPECT_EQ(frmOneChild::loaded(), nullptr) << c.name;
        // Ending the session destroyed the owner's window too, leaving the old pointers invalid. A
        // new owner is put into the area before the next open() hands its window to the editor.
        owner = FakeOwner{};
        area.addSubWindow(owner.window)->show();
    }
}

} // namespace
