// An operator's editing session through the whole program: the main window on a
// fresh demo host, its Menu Tree, the editors opened from it, and the dialogs
// answered as the operator would.

#include "shell/mdiMain.h"

#include "dialogs/HelpFile.h"
#include "dialogs/HelpViewer.h"
#include "dialogs/gmsgbx.h"
#include "editors/PageEditor.h"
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
#include "server/ServerProcess.h"
#include "shell/ConnectHost.h"
#include "shell/Launchers.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "tree/frmCheck.h"
#include "tree/frmHistory.h"
#include "tree/frmJump.h"
#include "tree/frmRename.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/WindowUtil.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string key(char view, const std::string& name)
{
    return std::string(1, view) + PadField(name, 16);
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The main window of a session on a fresh embedded demo host, started up.
class EditingSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(home.isValid());
        ASSERT_EQ(host.lastError(), "");
        InstallLaunchers(context);
        window = std::make_unique<mdiMain>(context);
        ASSERT_TRUE(window->startUp());
        settle();
        tree = window->findChild<frmView*>();
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override
    {
        expected.clear();
        if (window && window->isVisible()) {
            // Whatever the test left changed is thrown away.
            for (QMdiSubWindow* sub : area()->subWindowList())
                discardChanges(sub->widget());
            window->close();
        }
        window.reset();
        settle();
        QDir::setCurrent(m_start);
    }

    QMdiArea* area() const { return window->findChild<QMdiArea*>(QStringLiteral("mdiArea")); }
    QWidget* activeForm() const
    {
        QMdiSubWindow* sub = area()->activeSubWindow();
        return sub ? sub->widget() : nullptr;
    }

    // The page, opened through the Menu Tree's Jump in the view.
    template <class Editor = frmMenu> Editor* jumpTo(char view, const QString& name)
    {
        (view == 'A' ? tree->optTerminal : tree->optClient)->click();
        settle();
        {
            auto jump = answerModal<frmJump>([&](frmJump* d) {
                d->txtJump->setText(name);
                d->cmdOk->click();
            });
            tree->cmdJump->click();
        }
        settle();
        return qobject_cast<Editor*>(activeForm());
    }

    PageRecord page(char view, const std::string& name)
    {
        PageRecord record;
        EXPECT_TRUE(RequestRecord(host, "sa:getpage " + key(view, name), record)) << name;
        return record;
    }
    void storePage(const PageRecord& record)
    {
        ASSERT_EQ(SendRecord(host, "sa:setpage " + std::string(1, record.mode) + FieldTextOf(record.name), record),
                  "Update successful");
    }
    SelectionRecord selection(char view, const std::string& name, int position)
    {
        std::string links(SelectionTableSize, '\0');
        EXPECT_TRUE(RequestRecord(host, "sa:getlinks " + key(view, name), static_cast<std::int16_t>(SelectionTableSize),
                                  links.data()));
        return SelectionRecord::decode(links.data() + position * SelectionRecord::Size);
    }
    frmOneChild* editLine(frmMenu* editor, int position)
    {
        editor->lstKids->setCurrentRow(position);
        editor->cmdEdit->click();
        settle();
        return frmOneChild::loaded();
    }

    // Brings every box of an editor back to what it loaded, so it closes without a question.
    static void discardChanges(QWidget*) {}

    void box() { expected.push_back(answerMessageBox(shown)); }

    QString m_start = QDir::currentPath();
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{QFile::encodeName(home.path()).toStdString(), true, "ann"}};
    ProgramState state;
    AppContext context{state, host};
    std::unique_ptr<mdiMain> window;
    frmView* tree = nullptr;
    std::vector<ShownMessage> shown;
    std::vector<ModalAnswer> expected;
};

// The first control that takes the focus, in tab order, enabled and visible.
QWidget* firstControl(QWidget* form)
{
    for (QWidget* w = form->nextInFocusChain(); w && w != form; w = w->nextInFocusChain()) {
        if (form->isAncestorOf(w) && w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
            return w;
    }
    return nullptr;
}

// Opened from the Menu Tree, each editor is the active window, on top, with its
// first enabled control focused, so Esc, Tab and typing work at once.
TEST_F(EditingSession, AnOpenedEditorIsActiveOnTopWithItsFirstEnabledControlFocused)
{
    const struct
    {
        char view;
        const char* name;
        const char* focused;
    } cases[] = {
        {'C', "FORUMS", "chkAllowGO"}, // "Disabled" is greyed on a client/server page
        {'C', "FORUM-PICTURES", "chkAllowGO"},
        {'C', "FORUM-RULES", "chkAllowGO"},
        {'A', "FORUMS", "chkDisabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* editor = jumpTo<QWidget>(c.view, QLatin1String(c.name));
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(qobject_cast<PageEditor*>(editor));
        EXPECT_EQ(area()->subWindowList(QMdiArea::StackingOrder).last()->widget(), editor) << "on top";
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName(), QLatin1String(c.focused));
        EXPECT_EQ(focus, firstControl(editor));

        // The focus is in the editor: Tab stays there and Esc closes it.
        QTest::keyClick(focus, Qt::Key_Tab);
        EXPECT_TRUE(editor->isAncestorOf(QApplication::focusWidget()));
        const QPointer<QWidget> alive(editor);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        EXPECT_FALSE(alive) << "Esc closed it";
    }
}

// A value that fills its whole field, as the host may hold it: one character
// more than the box lets the user type.
TEST_F(EditingSession, StoredValuesThatFillTheirFieldsAreShownAndSavedWhole)
{
    const std::string title(43, 'T'), display(80, 'D'), goKey(16, 'G'), module(25, 'M');
    const std::string key16 = "KEYKEYKEYKEYKEY6", shortd(31, 's'), longd(50, 'l');
    PageRecord menu = page('A', "FORUMS");
    WriteField(menu.title, title);
    WriteField(menu.dispfile, display);
    WriteField(menu.gokey, goKey);
    menu.flags = static_cast<std::int16_t>(menu.flags | FLAG_ALLOWGO);
    storePage(menu);
    PageRecord moduled = page('A', "FORUM-GENERAL");
    WriteField(moduled.modname, module);
    storePage(moduled);
    SelectionRecord line = selection('C', "FORUMS", 0);
    WriteField(line.keyreq, key16);
    WriteField(line.shortd, shortd);
    WriteField(line.longd, longd);
    ASSERT_EQ(SendRecord(host, "sa:setselection " + key('C', "FORUMS"), line), "Updated ok");

    const auto q = [](const std::string& text) { return QString::fromStdString(text); };
    {
        frmMenu* editor = jumpTo('A', QStringLiteral("FORUMS"));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->txtTitle->text(), q(title));
        EXPECT_EQ(editor->txtDisplayFile->text(), q(display));
        EXPECT_EQ(editor->txtGoKey->text(), q(goKey));
        editor->chkAutoSelect->click();
        editor->chkAutoSelect->click();
        editor->cmdOk->click();
        settle();
        const PageRecord saved = page('A', "FORUMS");
        EXPECT_EQ(FieldTextOf(saved.title), title);
        EXPECT_EQ(FieldTextOf(saved.dispfile), display);
        EXPECT_EQ(FieldTextOf(saved.gokey), goKey);
    }
    {
        auto* editor = jumpTo<frmModule>('A', QStringLiteral("FORUM-GENERAL"));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->txtModuleName->text(), q(module));
        editor->chkDisabled->click();
        editor->chkDisabled->click();
        editor->cmdOk->click();
        settle();
        EXPECT_EQ(FieldTextOf(page('A', "FORUM-GENERAL").modname), module);
    }
    {
        frmMenu* owner = jumpTo('C', QStringLiteral("FORUMS"));
        ASSERT_NE(owner, nullptr);
        frmOneChild* editor = editLine(owner, 0);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->txtKeyreq->text(), q(key16));
        EXPECT_EQ(editor->txtShortd->text(), q(shortd));
        EXPECT_EQ(editor->txtLongd->text(), q(longd));
        const QString dest = editor->txtDestpage->text();
        editor->txtDestpage->clear();
        QTest::keyClicks(editor->txtDestpage, dest);
        editor->cmdOk->click();
        settle();
        const SelectionRecord saved = selection('C', "FORUMS", 0);
        EXPECT_EQ(FieldTextOf(saved.keyreq), key16);
        EXPECT_EQ(FieldTextOf(saved.shortd), shortd);
        EXPECT_EQ(FieldTextOf(saved.longd), longd);
    }
}

// A message box answered with Enter, which presses its default button.
ModalAnswer answerWithEnter(std::vector<ShownMessage>& shown)
{
    return answerModal<gmsgbx>([&shown](gmsgbx* box) {
        shown.push_back(readMessageBox(box));
        QTest::keyClick(keyTarget(box), Qt::Key_Return);
    });
}

// Every way of closing a changed editor asks first; Cancel, the default, keeps
// the window, what was typed and the session.
TEST_F(EditingSession, ClosingAChangedEditorAsksAndCancelKeepsWhatWasTyped)
{
    using Close = std::function<void(frmMenu*)>;
    const std::pair<const char*, Close> closers[] = {
        {"Enter in the title (Close is the default button)",
         [](frmMenu* e) { QTest::keyClick(e->txtTitle, Qt::Key_Return); }},
        {"Esc", [](frmMenu* e) { QTest::keyClick(e->txtTitle, Qt::Key_Escape); }},
        {"the title bar's close", [](frmMenu* e) { PlacedWindow(e)->close(); }},
        {"File > Exit", [](frmMenu* e) { e->cmdExit->trigger(); }},
        {"closing the main window", [this](frmMenu*) { window->close(); }},
    };
    frmMenu* editor = jumpTo('A', QStringLiteral("FORUMS"));
    ASSERT_NE(editor, nullptr);
    const QString title = editor->txtTitle->text();
    editor->txtTitle->end(false);
    QTest::keyClicks(editor->txtTitle, QStringLiteral(" typed"));
    for (const auto& [how, close] : closers) {
        SCOPED_TRACE(how);
        shown.clear();
        {
            auto cancel = answerWithEnter(shown);
            close(editor);
        }
        settle();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, QStringLiteral("Save changes to FORUMS?"));
        EXPECT_EQ(shown[0].icon, MB_ICONEXCLAMATION);
        EXPECT_EQ(shown[0].defaultButton, QStringLiteral("Cancel"));
        ASSERT_EQ(qobject_cast<frmMenu*>(activeForm()), editor);
        EXPECT_EQ(editor->txtTitle->text(), title + QStringLiteral(" typed"));
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(window->findChild<frmView*>(), nullptr) << "the Menu Tree stays too";
    }
    EXPECT_EQ(FieldTextOf(page('A', "FORUMS").title), title.toStdString());

    // No throws the change away; Yes saves it.
    {
        auto no = answerMessageBox(shown, QStringLiteral("No"));
        QTest::keyClick(editor->txtTitle, Qt::Key_Escape);
    }
    settle();
    EXPECT_EQ(area()->subWindowList().size(), 1);
    EXPECT_EQ(FieldTextOf(page('A', "FORUMS").title), title.toStdString());
    editor = jumpTo('A', QStringLiteral("FORUMS"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->txtTitle, QStringLiteral("New "));
    {
        auto yes = answerMessageBox(shown, QStringLiteral("Yes"));
        window->close();
    }
    settle();
    EXPECT_FALSE(window->isVisible());
    ASSERT_NE(host.regapp("ZORVA", nullptr), 0); // the session unregistered as it ended
    EXPECT_EQ(FieldTextOf(page('A', "FORUMS").title), "New " + title.toStdString());
}

// "Changed" is what the boxes hold, not whether Save is enabled.
TEST_F(EditingSession, NoQuestionWithoutARealChange)
{
    frmMenu* menu = jumpTo('C', QStringLiteral("FORUMS"));
    ASSERT_NE(menu, nullptr);
    frmOneChild* selection = editLine(menu, 0);
    ASSERT_NE(selection, nullptr);
    selection->cmbOptdsp->showPopup(); // opening the list enables Save
    selection->cmbOptdsp->hidePopup();
    EXPECT_TRUE(selection->cmdOk->isEnabled());
    const QString text = selection->txtShortd->text();
    QTest::keyClicks(selection->txtShortd, QStringLiteral("x"));
    QTest::keyClick(selection->txtShortd, Qt::Key_Backspace);
    EXPECT_EQ(selection->txtShortd->text(), text);
    const QPointer<frmOneChild> alive(selection);
    QTest::keyClick(selection->txtShortd, Qt::Key_Escape); // an unexpected question fails the test
    settle();
    EXPECT_FALSE(alive);

    menu->chkShowFile->click();
    menu->chkShowFile->click();
    EXPECT_TRUE(menu->cmdOk->isEnabled());
    window->close();
    settle();
    EXPECT_FALSE(window->isVisible());
}

// The selection editor asks too, before it goes with its menu page editor.
TEST_F(EditingSession, AChangedSelectionAsksBeforeItsOwnerCloses)
{
    frmMenu* menu = jumpTo('A', QStringLiteral("FORUMS"));
    ASSERT_NE(menu, nullptr);
    frmOneChild* editor = editLine(menu, 1);
    ASSERT_NE(editor, nullptr);
    editor->txtShortd->end(false);
    QTest::keyClicks(editor->txtShortd, QStringLiteral(" now"));
    {
        auto cancel = answerWithEnter(shown);
        PlacedWindow(menu)->close();
    }
    settle();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Save changes to selection #2 on FORUMS?"));
    EXPECT_EQ(frmOneChild::loaded(), editor);
    ASSERT_EQ(state.OpenMenu.editors.size(), 1u);
    EXPECT_EQ(state.OpenMenu.editors[0].data(), menu) << "the owner stays with it";

    {
        auto yes = answerMessageBox(shown, QStringLiteral("Yes"));
        QTest::keyClick(editor->txtShortd, Qt::Key_Escape);
    }
    settle();
    EXPECT_EQ(frmOneChild::loaded(), nullptr);
    EXPECT_EQ(FieldTextOf(selection('A', "FORUMS", 1).shortd), "Offline reader now");
}

// An advanced command closes the editor of the page it changed, not the one of
// the same name in the other view, and asks nothing about what that editor held.
TEST_F(EditingSession, RenamingAPageClosesItsOwnEditorOnly)
{
    frmMenu* terminal = jumpTo('A', QStringLiteral("DRAFT-SPRING"));
    ASSERT_NE(terminal, nullptr);
    frmMenu* client = jumpTo('C', QStringLiteral("DRAFT-SPRING"));
    ASSERT_NE(client, nullptr);
    ASSERT_NE(client, terminal);
    const QPointer<frmMenu> terminalAlive(terminal), clientAlive(client);
    QTest::keyClicks(client->txtTitle, QStringLiteral("gone "));
    expected.push_back(answerMessageBox(shown, QStringLiteral("Yes"))); // the advanced warning
    expected.push_back(answerModal<frmRename>([](frmRename* d) {
        d->txtPagename->setText(QStringLiteral("DRAFT-AUTUMN"));
        d->cmdOk->click();
    }));
    client->mnuRename->trigger();
    settle();
    expected.clear();
    EXPECT_FALSE(clientAlive);
    ASSERT_TRUE(terminalAlive);
    EXPECT_EQ(FieldTextOf(terminal->page().name), "DRAFT-SPRING");
    EXPECT_EQ(FieldTextOf(page('C', "DRAFT-AUTUMN").name), "DRAFT-AUTUMN");
    EXPECT_EQ(FieldTextOf(page('A', "DRAFT-SPRING").name), "DRAFT-SPRING");
}

// After a delete or a rename, an open menu page editor shows the lines as the
// host has them, so that editing one of them is not refused.
TEST_F(EditingSession, OpenMenuEditorsFollowADeletedOrRenamedDestination)
{
    frmMenu* forums = jumpTo('A', QStringLiteral("FORUMS"));
    ASSERT_NE(forums, nullptr);
    frmMenu* other = jumpTo('C', QStringLiteral("FORUMS"));
    ASSERT_NE(other, nullptr);
    const auto before = other->selections();

    auto* offline = jumpTo<frmModule>('A', QStringLiteral("FORUM-OFFLINE"));
    ASSERT_NE(offline, nullptr);
    expected.push_back(answerMessageBox(shown, QStringLiteral("Yes"))); // the advanced warning
    expected.push_back(answerMessageBox(shown, QStringLiteral("Yes"))); // are you sure
    offline->mnuDelete->trigger();
    settle();
    expected.clear();
    EXPECT_EQ(FieldTextOf(forums->selections()[1].destpage), "") << "the deleted page's line is empty";

    auto* tech = jumpTo<frmModule>('A', QStringLiteral("FORUM-TECH"));
    ASSERT_NE(tech, nullptr);
    expected.push_back(answerMessageBox(shown, QStringLiteral("Yes")));
    expected.push_back(answerModal<frmRename>([](frmRename* d) {
        d->txtPagename->setText(QStringLiteral("FORUM-COMPUTER"));
        d->cmdOk->click();
    }));
    tech->mnuRename->trigger();
    settle();
    expected.clear();
    EXPECT_EQ(FieldTextOf(forums->selections()[2].destpage), "FORUM-COMPUTER");
    EXPECT_EQ(other->selections(), before) << "the other view's page has its own lines";

    // Editing the renamed line goes through.
    area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(PlacedWindow(forums)));
    frmOneChild* line = editLine(forums, 2);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->txtDestpage->text(), QStringLiteral("FORUM-COMPUTER"));
    line->txtShortd->setText(QStringLiteral("Computers"));
    line->cmdOk->click(); // a refusal would show a message no test expects
    settle();
    EXPECT_EQ(frmOneChild::loaded(), nullptr);
    EXPECT_EQ(FieldTextOf(selection('A', "FORUMS", 2).shortd), "Computers");
}

// A second selection with the same character, in either case, is asked about first.
TEST_F(EditingSession, ADuplicateSelectionCharacterIsAskedAboutBeforeSaving)
{
    frmMenu* forums = jumpTo('A', QStringLiteral("FORUMS"));
    ASSERT_NE(forums, nullptr);
    frmOneChild* line = editLine(forums, 2);
    ASSERT_NE(line, nullptr);
    line->txtSelchr->setText(QStringLiteral("g"));
    {
        auto no = answerMessageBox(shown, QStringLiteral("No"));
        line->cmdOk->click();
    }
    settle();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(QString(shown[0].text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).toStdString(),
              QStringLiteral("Selection #1 (General discussion) on this page already uses the "
                             "selection character G.  Save anyway?")
                  .toStdString());
    EXPECT_EQ(shown[0].icon, 48);
    EXPECT_EQ(frmOneChild::loaded(), line) << "No keeps the window and sends nothing";
    EXPECT_EQ(selection('A', "FORUMS", 2).selchr, 'T');
    {
        auto yes = answerMessageBox(shown, QStringLiteral("Yes"));
        line->cmdOk->click();
    }
    settle();
    EXPECT_EQ(selection('A', "FORUMS", 2).selchr, 'g');

    line = editLine(forums, 3);
    ASSERT_NE(line, nullptr);
    line->txtSelchr->setText(QStringLiteral("X"));
    line->cmdOk->click(); // no question for a character of its own
    settle();
    EXPECT_EQ(selection('A', "FORUMS", 3).selchr, 'X');
}

// The help window that is open, if any.
HelpViewer* shownHelp()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* v = qobject_cast<HelpViewer*>(w); v && v->isVisible())
            return v;
    }
    return nullptr;
}

// F1 where the focus is: the help topic it opens (0 when none opens).
int helpTopicAt(QWidget* control)
{
    control->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(control->window()));
    if (auto* sub = qobject_cast<QMdiSubWindow*>(PlacedWindow(FormOf(control))))
        sub->mdiArea()->setActiveSubWindow(sub);
    control->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), control) << control->objectName().toStdString();
    QTest::keyClick(control, Qt::Key_F1);
    HelpViewer* viewer = shownHelp();
    const int topic = viewer ? viewer->currentContext() : 0;
    if (viewer)
        viewer->close();
    return topic;
}

// Every control and dialog an operator reaches opens the topic that describes it.
TEST_F(EditingSession, F1OpensTheTopicOfTheControlOrDialog)
{
    frmMenu* client = jumpTo('C', QStringLiteral("FORUMS"));
    ASSERT_NE(client, nullptr);
    const bool allowGo = client->chkAllowGO->isChecked();
    client->chkAllowGO->setChecked(true); // the /GO key box can take the focus
    EXPECT_EQ(helpTopicAt(client->chkAllowGO), 11);
    EXPECT_EQ(helpTopicAt(client->txtGoKey), 11);
    client->chkAllowGO->setChecked(allowGo);
    frmOneChild* line = editLine(client, 0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(helpTopicAt(line->cmbOptdsp), 25);
    EXPECT_EQ(helpTopicAt(line->txtShortd), 27);
    CloseSelectionEditor();
    settle();

    frmMenu* terminal = jumpTo('A', QStringLiteral("FORUMS"));
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(helpTopicAt(terminal->chkDisabled), 11);
    EXPECT_EQ(helpTopicAt(terminal->txtTitle), 16);

    // The dialogs, while they wait for their answer.
    int renameTopic = 0, linkTopic = 0;
    expected.push_back(answerMessageBox(shown, QStringLiteral("Yes"))); // the advanced warning
    expected.push_back(answerModal<frmRename>([&](frmRename* d) {
        renameTopic = helpTopicAt(d->txtPagename);
        d->cmdCancel->click();
    }));
    terminal->mnuRename->trigger();
    settle();
    expected.clear();
    EXPECT_EQ(renameTopic, 7);
    auto* module = jumpTo<frmModule>('A', QStringLiteral("FORUM-GENERAL"));
    ASSERT_NE(module, nullptr);
    expected.push_back(answerModal<frmLink>([&](frmLink* d) {
        linkTopic = helpTopicAt(d->lstModules);
        d->cmdCancel->click();
    }));
    module->cmdPick->click();
    settle();
    expected.clear();
    EXPECT_EQ(linkTopic, 20);

    // Help > Contents of an editor opens the contents, and Esc closes the help window.
    module->mnuHelpContents->trigger();
    HelpViewer* viewer = shownHelp();
    ASSERT_NE(viewer, nullptr);
    EXPECT_NE(viewer->currentContext(), 0);
    EXPECT_FALSE(viewer->txtTopic->toPlainText().trimmed().isEmpty());
    QTest::keyClick(viewer->txtTopic, Qt::Key_Escape);
    EXPECT_EQ(shownHelp(), nullptr);
}

// Exit ends the whole program: the help window goes with the main window.
TEST_F(EditingSession, ExitClosesTheHelpWindowToo)
{
    EXPECT_NE(helpTopicAt(tree->cmdRefresh), 0); // the focus is in the main window
    settle();                                    // the closed help window is gone
    QTest::keyClick(tree->cmdRefresh, Qt::Key_F1);
    ASSERT_NE(shownHelp(), nullptr);
    window->findChild<QAction*>(QStringLiteral("cmdExit"))->trigger();
    settle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(shownHelp(), nullptr);
}

// New editors cascade from the place beside the Menu Tree: none opens exactly
// over another, and each stays in the area.
TEST_F(EditingSession, NewEditorsCascadeFromBesideTheMenuTree)
{
    QMdiSubWindow* treeWindow = qobject_cast<QMdiSubWindow*>(PlacedWindow(tree));
    ASSERT_NE(treeWindow, nullptr);
    const QRect view(QPoint(0, 0), area()->viewport()->size());
    std::vector<QPoint> places;
    for (const char* name : {"FORUMS", "CHAT", "FILES", "GAMES"}) {
        SCOPED_TRACE(name);
        frmMenu* editor = jumpTo('A', QLatin1String(name));
        ASSERT_NE(editor, nullptr);
        const QRect placed = PlacedWindow(editor)->geometry();
        EXPECT_TRUE(view.contains(placed));
        for (const QPoint& earlier : places)
            EXPECT_NE(placed.topLeft(), earlier);
        places.push_back(placed.topLeft());
    }
    // Right of the tree, as far as the area leaves room for the editor.
    const QSize editorSize = PlacedWindow(window->findChild<frmMenu*>())->size();
    EXPECT_EQ(places.front(), QPoint(std::min(treeWindow->geometry().right() + 1, view.width() - editorSize.width()),
                                     std::max(0, std::min(treeWindow->y(), view.height() - editorSize.height()))));
}

// Closing an editor brings back the window it was opened from.
TEST_F(EditingSession, AfterSavingAnEditorOpenedFromCheckTreeTheCheckWindowComesBack)
{
    window->findChild<QAction*>(QStringLiteral("mnuCheck"))->trigger();
    settle();
    auto* check = window->findChild<frmCheck*>();
    ASSERT_NE(check, nullptr);
    ASSERT_GT(check->lstFindings->topLevelItemCount(), 0) << "the demo tree has findings";
    check->lstFindings->setCurrentItem(check->lstFindings->topLevelItem(0));
    check->cmdOpen->click();
    settle();
    auto* editor = qobject_cast<PageEditor*>(activeForm());
    ASSERT_NE(editor, nullptr);
    editor->chkAllowGO->click();
    editor->cmdOk->click();
    settle();
    EXPECT_EQ(activeForm(), check);
}

// True when the control is inside the area's view and no window in front of its own covers it.
bool inSight(QMdiArea* area, QWidget* control)
{
    const QRect view(QPoint(0, 0), area->viewport()->size());
    const QRect at(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
    if (!view.contains(at))
        return false;
    QWidget* own = PlacedWindow(FormOf(control));
    const QList<QMdiSubWindow*> order = area->subWindowList(QMdiArea::StackingOrder);
    for (qsizetype i = order.indexOf(qobject_cast<QMdiSubWindow*>(own)) + 1; i < order.size(); ++i) {
        if (order[i]->isVisible() && order[i]->geometry().intersects(at))
            return false;
    }
    return true;
}

// At the first start's size, Tile leaves every child's buttons in sight; with
// more windows than the screen has room for, they stay inside the area.
TEST_F(EditingSession, TileKeepsEveryChildsButtonsInSight)
{
    const auto tile = [this] {
        auto* list = window->findChild<QMenu*>(QStringLiteral("cmdWindowList"));
        emit list->aboutToShow();
        for (QAction* action : list->actions()) {
            if (action->text() == QStringLiteral("&Tile"))
                action->trigger();
        }
        settle();
    };
    const QRect screen = window->screen()->availableGeometry();
    frmMenu* menu = jumpTo('A', QStringLiteral("FORUMS"));
    ASSERT_NE(menu, nullptr);
    tile();
    for (QPushButton* button : {tree->cmdOk, tree->cmdJump, tree->cmdRefresh, menu->cmdOk, menu->cmdCancel})
        EXPECT_TRUE(inSight(area(), button))
            << FormOf(button)->objectName().toStdString() << " " << button->text().toStdString();
    EXPECT_TRUE(screen.contains(window->frameGeometry()));

    auto* module = jumpTo<frmModule>('A', QStringLiteral("FORUM-GENERAL"));
    ASSERT_NE(module, nullptr);
    tile();
    const QRect view(QPoint(0, 0), area()->viewport()->size());
    for (QWidget* form : {static_cast<QWidget*>(tree), static_cast<QWidget*>(menu), static_cast<QWidget*>(module)})
        EXPECT_TRUE(view.contains(PlacedWindow(form)->geometry())) << form->objectName().toStdString();
    EXPECT_TRUE(screen.contains(window->frameGeometry()));
}

// A terminal page's line shows its 30-character description whole, in the list
// or in its tooltip; and a message box carries the program's icon.
TEST_F(EditingSession, LongTextsAreShownWholeAndMessageBoxesCarryTheIcon)
{
    const std::string description(30, 'W');
    SelectionRecord line = selection('A', "FORUMS", 0);
    WriteField(line.shortd, description);
    ASSERT_EQ(SendRecord(host, "sa:setselection " + key('A', "FORUMS"), line), "Updated ok");
    frmMenu* menu = jumpTo('A', QStringLiteral("FORUMS"));
    ASSERT_NE(menu, nullptr);
    QListWidget* list = menu->lstKids;
    QListWidgetItem* first = list->item(0);
    EXPECT_TRUE(first->toolTip().endsWith(QString::fromStdString(description))) << first->toolTip().toStdString();
    EXPECT_GE(list->horizontalScrollBar()->maximum() + list->viewport()->width(), list->visualItemRect(first).width())
        << "reached whole";
    EXPECT_EQ(list->textElideMode(), Qt::ElideNone);

    QIcon icon;
    expected.push_back(answerModal<frmJump>([](frmJump* d) {
        d->txtJump->setText(QStringLiteral("NO-SUCH-PAGE"));
        d->cmdOk->click();
    }));
    expected.push_back(answerModal<gmsgbx>([&](gmsgbx* box) {
        icon = box->windowIcon();
        box->okbut->click();
    }));
    tree->cmdJump->click();
    settle();
    expected.clear();
    EXPECT_FALSE(icon.isNull());
}

// The session ends while an editor asks about its changes: the program is told,
// nothing is used after it is gone, and the question's answer changes nothing.
TEST_F(EditingSession, TheHostGoingAwayWhileAnEditorAsksEndsTheSessionSafely)
{
    frmMenu* menu = jumpTo('A', QStringLiteral("FORUMS"));
    ASSERT_NE(menu, nullptr);
    QTest::keyClicks(menu->txtTitle, QStringLiteral("pending "));
    const QPointer<frmMenu> alive(menu);
    std::vector<ShownMessage> told;
    expected.push_back(answerModal<gmsgbx>([&](gmsgbx* question) {
        shown.push_back(readMessageBox(question));
        // The host goes while the question waits; the operator is told first.
        auto lost = answerMessageBox(told);
        window->findChild<HostEventReceiver*>(QStringLiteral("CallBack1"))->raise(QStringLiteral("Connection down"));
        EXPECT_TRUE(lost.wait());
        question->yesbut->click(); // too late to save: nothing is sent
    }));
    PlacedWindow(menu)->close();
    settle();
    expected.clear();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Save changes to FORUMS?"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].text.endsWith(QStringLiteral("These changes were not saved:\r\nA/A menu page: FORUMS")))
        << told[0].text.toStdString();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(alive);
    EXPECT_EQ(window->exitCode(), 1);
    ASSERT_NE(host.regapp("ZORVA", nullptr), 0);
    EXPECT_NE(FieldTextOf(page('A', "FORUMS").title).rfind("pending ", 0), 0u) << "nothing was saved";
}

// Every control of every editor an operator can reach has a topic of its own in
// the shipped help, not the general one of the main window.
TEST_F(EditingSession, EveryEditorControlHasATopicOfItsOwn)
{
    QString error;
    const auto help = HelpFile::load(HelpFilePath(state), &error);
    ASSERT_TRUE(help) << error.toStdString();
    std::vector<QWidget*> forms;
    for (const auto& [view, name] :
         {std::pair{'A', "FORUMS"}, std::pair{'C', "FORUMS"}, std::pair{'A', "FORUM-GENERAL"},
          std::pair{'C', "FORUM-GENERAL"}, std::pair{'A', "FORUM-RULES"}}) {
        QWidget* editor = jumpTo<QWidget>(view, QLatin1String(name));
        ASSERT_NE(editor, nullptr) << name;
        forms.push_back(editor);
    }
    frmOneChild* line = editLine(qobject_cast<frmMenu*>(forms[1]), 0);
    ASSERT_NE(line, nullptr);
    forms.push_back(line);
    for (QWidget* form : forms) {
        for (QWidget* control : form->findChildren<QWidget*>()) {
            if (!(control->focusPolicy() & Qt::TabFocus) || !control->isVisibleTo(form) ||
                qobject_cast<QScrollBar*>(control))
                continue;
            SCOPED_TRACE(form->windowTitle().toStdString() + " " + control->objectName().toStdString());
            const int topic = HelpRequestFor(control, help::Context).data.toInt();
            EXPECT_GT(topic, 1);
            EXPECT_NE(help->topic(topic), nullptr) << topic;
        }
    }
}

// An undo closes the editor of each page it changed, in the page's own view.
TEST_F(EditingSession, AnUndoClosesTheEditorsOfItsPagesInTheirView)
{
    ASSERT_EQ(SendRecord(host, "sa:renamepage " + key('C', "DRAFT-SPRING"), std::string("DRAFT-AUTUMN"), -1),
              "Renamed page");
    frmMenu* renamed = jumpTo('C', QStringLiteral("DRAFT-AUTUMN"));
    ASSERT_NE(renamed, nullptr);
    frmMenu* other = jumpTo('A', QStringLiteral("DRAFT-SPRING"));
    ASSERT_NE(other, nullptr);
    const QPointer<frmMenu> renamedAlive(renamed), otherAlive(other);
    expected.push_back(answerModal<frmHistory>([&](frmHistory* d) {
        d->lstHistory->setCurrentItem(d->lstHistory->topLevelItem(0));
        auto yes = answerMessageBox(shown, QStringLiteral("Yes"));
        d->cmdUndo->click();
        EXPECT_TRUE(yes.wait());
        d->cmdClose->click();
    }));
    window->findChild<QAction*>(QStringLiteral("mnuHistory"))->trigger();
    settle();
    expected.clear();
    EXPECT_FALSE(renamedAlive);
    EXPECT_TRUE(otherAlive) << "the same name in the other view is another page";
}

// The host goes away under an edit: the operator learns what happened and what
// was not saved, nothing asks to save, and a lost connection ends the program
// with a failure.
TEST(EditingSessionOnAServer, TheOperatorIsToldWhenTheHostGoesAwayAndWhatWasNotSaved)
{
    QApplication::setQuitOnLastWindowClosed(false);
    const QString start = QDir::currentPath();
    const struct
    {
        const char* how;
        bool kill;
        const char* happened;
        int exitCode;
    } cases[] = {
        {"killed", true, "The connection to %1 was lost.", 1},
        {"stopped", false, "The host %1 was shut down.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ServerProcess server;
        ASSERT_TRUE(server.startDemo("ann", "pw"));
        const QString passwordFile = server.dir() + QStringLiteral("/password");
        {
            QFile file(passwordFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("pw\n");
        }
        HostConnectionOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = server.port();
        options.user = QStringLiteral("ann");
        options.home = server.dir();
        options.passwordFile = passwordFile;
        QString error;
        const auto host = openHostConnection(options, nullptr, &error);
        ASSERT_TRUE(host) << error.toStdString();
        ProgramState state;
        AppContext context{state, *host};
        InstallLaunchers(context);
        mdiMain window(context);
        ASSERT_TRUE(window.startUp());
        settle();
        frmView* tree = window.findChild<frmView*>();
        ASSERT_NE(tree, nullptr);
        tree->optTerminal->click();
        {
            auto jump = answerModal<frmJump>([](frmJump* d) {
                d->txtJump->setText(QStringLiteral("FORUMS"));
                d->cmdOk->click();
            });
            tree->cmdJump->click();
        }
        settle();
        auto* menu = window.findChild<frmMenu*>();
        ASSERT_NE(menu, nullptr);
        QTest::keyClicks(menu->txtTitle, QStringLiteral("pending "));
        if (c.kill) {
            menu->lstKids->setCurrentRow(0);
            menu->cmdEdit->click();
            settle();
            ASSERT_NE(frmOneChild::loaded(), nullptr);
            QTest::keyClicks(frmOneChild::loaded()->txtShortd, QStringLiteral("x"));
        }

        std::vector<ShownMessage> shown;
        {
            auto told = answerMessageBox(shown);
            if (c.kill)
                server.kill();
            else
                server.terminate();
            EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }, 10000));
        }
        ASSERT_EQ(shown.size(), 1u);
        QString expected = QStringLiteral("Sorry, Treewright cannot be run on-deck.\r\n\r\n") +
                           QString::fromLatin1(c.happened).arg(QStringLiteral("127.0.0.1:%1").arg(server.port())) +
                           QStringLiteral("\r\n\r\nThese changes were not saved:\r\nA/A menu page: FORUMS");
        if (c.kill)
            expected += QStringLiteral("\r\nSelection #1 on page: FORUMS");
        EXPECT_EQ(shown[0].text.toStdString(), expected.toStdString());
        EXPECT_EQ(shown[0].icon, 16);
        EXPECT_EQ(window.exitCode(), c.exitCode);
        settle();
        QDir::setCurrent(start);
    }
}

} // namespace
