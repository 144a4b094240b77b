/*
 * Tests the Menu Tree window from opening to closing: fetching and keeping tree files, layout,
 * editing the selected page, refreshing, searching by typing and storing its placement. The
 * scripted host answers the download with tree text, which the window turns into rows, and the
 * host's list of calls shows what was asked and what was not. Some tests replace the host by a
 * subclass that acts in the middle of a transfer, to look at the window or cancel while it is
 * waiting. Such a window is closed before its host goes out of scope.
 */
#include "TreeWindowFixture.h"

#include "ui/Twips.h"

#include <QApplication>
#include <QGroupBox>
#include <QPointer>
#include <QProgressDialog>
#include <QRadioButton>

namespace {

// View letter C and the page name padded with blanks, as the window sends it.
const std::string Chat = "sa:getpage CCHAT            ";

TEST_F(TreeWindowTest, OpensWithTheClientViewDownloadedAndTheFirstRowSelected)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->windowTitle(), QStringLiteral("Menu Tree"));
    EXPECT_TRUE(v->optClient->isChecked());
    // A plus marks a row with a later sibling and a backslash the last one. CHAT has a bar in
    // front because its parent FORUMS has siblings below; TOPICS has a blank there because its
    // parent HELP is the last. The number at the end is the kind.
    EXPECT_EQ(rowsOf(v), (std::vector<std::string>{"TOP 1", "+FORUMS 1", "|+CHAT 2", "|\\FILES 3", "++PLUS 4",
                                                   "\\HELP 3", " \\TOPICS 3"}));
    EXPECT_EQ(v->lstTree->currentIndex().row(), 0);
    const auto commands = host.commands();
    // The stored placement is asked for as well as the tree. None is scripted here, and the window
    // opens all the same.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "saul:HOSTCLI.R;menuview"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "(f=\"DEMO.C_T\")saf:buildtree C"), commands.end());
    // The wait cursor shown during the download must be taken back.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    ShowTreeWindow(context);
    EXPECT_EQ(area.subWindowList().size(), 1) << "a second call brings the same window back";
}

TEST_F(TreeWindowTest, WithNoStoredPlacementItOpensWholeAndCentredInTheFrame)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    // The form sits inside an MDI subwindow, and that outer frame is what gets placed.
    QWidget* window = v->parentWidget();
    const QRect g = window->geometry();
    // The frame around the form, not a default-sized stub, is what gets centred.
    EXPECT_GE(g.width(), v->width());
    EXPECT_GE(g.height(), v->height());
    const QSize area = window->parentWidget()->size();
    // Two pixels of tolerance for the halves lost in integer centres.
    EXPECT_NEAR(g.center().x(), area.width() / 2, 2);
    EXPECT_NEAR(g.center().y(), area.height() / 2, 2);
}

TEST_F(TreeWindowTest, ControlsSitAtTheirPlacesWithCaptionsAndTabOrder)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Frame3D1->title(), QStringLiteral("Mode"));
    EXPECT_EQ(v->optClient->text(), QStringLiteral("Client/&server"));
    EXPECT_EQ(v->optTerminal->text(), QStringLiteral("&Terminal"));
    EXPECT_EQ(v->cmdOk->text(), QStringLiteral("&Edit..."));
    EXPECT_EQ(v->cmdJump->text(), QStringLiteral("Jump..."));
    EXPECT_EQ(v->cmdRefresh->text(), QStringLiteral("&Refresh"));
    EXPECT_EQ(v->cmdPreview->text(), QStringLiteral("&Preview as caller..."));
    EXPECT_EQ(v->optClient->parentWidget(), v->Frame3D1);
    // Places are given in twips, 15 to a pixel here, and relative to the frame that holds the
    // button: 240, 360, 1575 and 255 become 16, 24, 105 and 17 pixels.
    EXPECT_EQ(v->optClient->geometry(), twips::rect(240, 360, 1575, 255));
    EXPECT_EQ(v->optTerminal->geometry(), twips::rect(240, 720, 1095, 255));

    // Whatever the size, the controls follow the inside of the window.
    v->parentWidget()->resize(500, 450);
    QCoreApplication::processEvents();
    // Measured on the form and not on the outer window, whose borders and title bar would be
    // counted otherwise. A form 480 pixels wide gives W = 7200, so the list is 6960 twips or 464
    // pixels wide.
    const double W = twips::fromPixels(v->width());
    const double H = twips::fromPixels(v->height());
    EXPECT_EQ(v->lstTree->geometry(), twips::rect(120, 120, W - 240, H - 2130));
    EXPECT_EQ(v->cmdPreview->geometry(), twips::rect(W - 1695, H - 1950, 1575, 375));
    EXPECT_EQ(v->Frame3D1->geometry(), twips::rect(120, H - 1455, 2415, 1215));
    // The buttons keep to the lower right corner: 1695 from the edge less their width of 1575
    // leaves a margin of 120, and they follow each other every 480 twips.
    EXPECT_EQ(v->cmdOk->geometry(), twips::rect(W - 1695, H - 1470, 1575, 375));
    EXPECT_EQ(v->cmdJump->geometry(), twips::rect(W - 1695, H - 990, 1575, 375));
    EXPECT_EQ(v->cmdRefresh->geometry(), twips::rect(W - 1695, H - 510, 1575, 375));

    QWidget* order[] = {v->lstTree, v->optClient, v->optTerminal, v->cmdOk, v->cmdJump, v->cmdRefresh, v->cmdPreview};
    // Passes over widgets in the focus chain that Tab does not stop at. The chain is a ring, so
    // the loop ends as long as one widget in it takes Tab.
    auto nextTabStop = [](QWidget* w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(nextTabStop(order[i]), order[i + 1]) << order[i]->objectName().toStdString();
}

TEST_F(TreeWindowTest, SnapsBackToItsSmallestSize)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    QWidget* window = v->parentWidget();
    window->resize(100, 400);
    QCoreApplication::processEvents();
    // Width and height are limited separately: 4575 twips are 305 pixels, so the width of 100 is
    // raised while the height of 400 stays.
    EXPECT_EQ(window->size(), QSize(twips::toPixels(4575), 400));
    window->resize(600, 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(600, twips::toPixels(2600)));
}

TEST_F(TreeWindowTest, EditEnterAndDoubleClickOpenTheSelectedRow)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    const PageRecord chat = pageNamed('C', "CHAT");
    // One scripted record answers the three requests made below.
    host.answerRecord(Chat, chat.toBytes());
    int menuEditors = 0;
    context.editMenuPage = [&] { ++menuEditors; };

    const QModelIndex chatRow = v->rows()->index(2);
    v->lstTree->setCurrentIndex(chatRow);
    QTest::keyClick(v->lstTree, Qt::Key_Return);
    EXPECT_EQ(getpageCommands().size(), 1u) << "Enter";
    QTest::mouseClick(v->cmdOk, Qt::LeftButton);
    EXPECT_EQ(getpageCommands().size(), 2u) << "Edit";
    // A double-click arrives as a click followed by the double-click itself.
    const QPoint onChat = v->lstTree->visualRect(chatRow).center();
    QTest::mouseClick(v->lstTree->viewport(), Qt::LeftButton, {}, onChat);
    QTest::mouseDClick(v->lstTree->viewport(), Qt::LeftButton, {}, onChat);

    // Three requests for Enter, the button and the double click. The single click that comes
    // before the double click must add none.
    EXPECT_EQ(getpageCommands(), (std::vector<std::string>{Chat, Chat, Chat}));
    EXPECT_EQ(state.CurrentPage.toBytes(), chat.toBytes());
    EXPECT_EQ(menuEditors, 3);
}

TEST_F(TreeWindowTest, ARowWhoseNameStartsWithATreeCharacterOpensWithoutIt)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    host.answerRecord("sa:getpage CPLUS            ", pageNamed('C', "PLUS").toBytes());
    // Row 4 is drawn with two plus signs, one for the branch and one from the file's own text.
    // Neither may reach the host, which knows the page as PLUS.
    v->lstTree->setCurrentIndex(v->rows()->index(4));
    v->EditSelectedPage();
    EXPECT_EQ(getpageCommands(), (std::vector<std::string>{"sa:getpage CPLUS            "}));
}

TEST_F(TreeWindowTest, EditWithoutASelectedRowOnlyBeeps)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    // Clears the current row as well as the selection; opening the window had set it to the first
    // row.
    v->lstTree->selectionModel()->clear();
    v->EditSelectedPage();
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(getpageCommands().empty());
}

TEST_F(TreeWindowTest, FoundPagesGoToTheEditorOfTheirType)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    std::vector<std::string> opened;
    context.editMenuPage = [&] { opened.push_back("menu"); };
    context.editModulePage = [&] { opened.push_back("module"); };
    context.editFilePage = [&] { opened.push_back("file"); };
    // The four answers are used in turn, one for each edit. ALLOWGO says nothing about the page
    // type, so this page goes to the menu editor, as one without flags does.
    host.answerRecord(Chat, pageNamed('C', "CHAT", FLAG_ALLOWGO).toBytes());
    host.answerRecord(Chat, pageNamed('C', "CHAT", FLAG_MODULEPAGE).toBytes());
    host.answerRecord(Chat, pageNamed('C', "CHAT", FLAG_FILEPAGE).toBytes());
    // Both type bits: the module bit wins.
    host.answerRecord(Chat, pageNamed('C', "CHAT", FLAG_MODULEPAGE | FLAG_FILEPAGE).toBytes());
    v->lstTree->setCurrentIndex(v->rows()->index(2));
    for (int i = 0; i < 4; ++i)
        v->EditSelectedPage();
    EXPECT_EQ(opened, (std::vector<std::string>{"menu", "module", "file", "module"}));
}

TEST_F(TreeWindowTest, FailedDownloadSaysSoAndClosesTheWindow)
{
    // No tree is scripted, so the download fails while the window is opening and the box appears
    // inside ShowTreeWindow().
    expectMessage();
    ShowTreeWindow(context);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to load menu tree!"));
    EXPECT_EQ(messages[0].icon, 16);
    // The window is deleted through a posted event, so it would still be found without this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TreeWindowTest, SessionEndingUnderTheFailedRefreshMessageLeavesTheGoneWindowAlone)
{
    // The opening uses the file, and the refresh gets the empty answer after it.
    host.answerFile("buildtree C", DemoTree);
    host.answer("saf:buildtree C", ""); // the refresh's download fails
    ShowTreeWindow(context);
    frmView* v = view();
    ASSERT_NE(v, nullptr);
    // Turns null when the window is deleted, whereas the plain pointer would dangle unnoticed.
    const QPointer<frmView> watch(v);
    const ModalAnswer asked = answerModal(QDialog::staticMetaObject, {}, [this](QWidget* dialog) {
        // As the main window does when the host goes: the children close, and go.
        area.closeAllSubWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dialog->close();
    });
    // The box opens inside this click and the window is deleted while it is up. When control comes
    // back, the refresh must leave without touching its own members.
    v->cmdRefresh->click();
    EXPECT_TRUE(asked.answered());
    EXPECT_TRUE(watch.isNull());
}

// A large tree's download shows its progress with a Cancel, the program answering
// between the parts; a cancel stops the transfer at the next part.
TEST_F(TreeWindowTest, ALargeTreesDownloadShowsItsProgressAndCanBeCancelled)
{
    struct PartedHost : ScriptedHost
    {
        TransferProgress progress;
        int partsTold = 0;
        void setTransferProgress(TransferProgress p) override { progress = std::move(p); }
        std::string sreadpkv(const std::string& command) override
        {
            // Steps in for file transfers alone, and only while a progress callback is set; other
            // commands go straight to the script.
            if (command.starts_with("(f=") && progress) {
                // 256 MiB in parts of 256 KiB make 1024 parts. The loop stops before the last, so
                // at most 1023 are reported.
                constexpr std::uint64_t Size = 256u << 20, Part = 256u << 10;
                for (std::uint64_t done = Part; done < Size; done += Part) {
                    ++partsTold;
                    // Spends real time on every part, so that the dialog has a chance to appear
                    // and be answered during the transfer.
                    QTest::qWait(2);
                    // False from the callback means cancelled. The empty reply then looks like a
                    // failed download, which is why the usual failure message follows.
                    if (!progress(done, Size))
                        return {};
                }
            }
            return ScriptedHost::sreadpkv(command);
        }
    } parted;
    parted.systemName = "DEMO";
    parted.answerFile("buildtree C", DemoTree);
    AppContext partedContext{state, parted, &area, &area, {}, {}, {}, {}};
    // Picked by object name, so that the message box which comes later is not mistaken for it.
    const ModalAnswer cancelled =
        answerModal<QProgressDialog>([](QProgressDialog* dialog) { dialog->cancel(); }, QStringLiteral("TreeProgress"));
    expectMessage();
    ShowTreeWindow(partedContext);
    EXPECT_TRUE(cancelled.answered());
    EXPECT_LT(parted.partsTold, 1023) << "the transfer went on after the cancel";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to load menu tree!"));
    EXPECT_FALSE(parted.progress) << "the progress is handed back once the transfer ended";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TreeWindowTest, AKeptFileIsShownOnlyWhenItsChangeNumberIsTheHosts)
{
    host.answer("sa:changenumber", "7");
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    // Each view has its own kept file, with the host's change number in a second file beside it.
    // Both are written before the switch, which is when they are read.
    writeTreeFile("DEMO.A_T", "TERM,00 1\n*MAIL,01 2\n");
    writeTreeFile("DEMO.A_T.number", "7\n");
    const std::size_t callsBefore = host.calls.size();
    QTest::mouseClick(v->optTerminal, Qt::LeftButton);
    EXPECT_EQ(rowsOf(v), (std::vector<std::string>{"TERM 1", "\\MAIL 2"}));
    // With equal numbers the rows come from the disk, so beyond the system name and the change
    // number nothing may be asked.
    for (std::size_t i = callsBefore; i < host.calls.size(); ++i) {
        const bool asksNumber = host.calls[i].operation == "sreadpkv" && host.calls[i].command == "sa:changenumber";
        EXPECT_TRUE(host.calls[i].operation == "sysrno" || asksNumber) << host.calls[i].command;
    }

    // The client view's file is older than the host's tree, or of unknown age: fetched.
    for (const char* kept : {"6\n", ""}) {
        writeTreeFile("DEMO.C_T", "OLD,00 3\n");
        writeTreeFile("DEMO.C_T.number", kept);
        QTest::mouseClick(v->optClient, Qt::LeftButton);
        EXPECT_EQ(rowsOf(v).size(), 7u) << kept << ": the demo tree fetched again";
        EXPECT_EQ(host.calls.back().command, "(f=\"DEMO.C_T\")saf:buildtree C") << kept;
        // Back to the other view, because clicking the option that is already chosen would switch
        // nothing in the next round.
        QTest::mouseClick(v->optTerminal, Qt::LeftButton);
    }
}

TEST_F(TreeWindowTest, RefreshDownloadsAgainShowingThePlaceholderAndWaitCursorMeanwhile)
{
    // The host looks at the window while it builds the tree.
    struct WatchingHost : ScriptedHost
    {
        std::function<void()> duringTransfer;
        std::string sreadpkv(const std::string& command) override
        {
            if (duringTransfer)
                duringTransfer();
            return ScriptedHost::sreadpkv(command);
        }
    };
    WatchingHost watching;
    watching.systemName = "DEMO";
    AppContext watchedContext{state, watching, &area, &area, {}, {}, {}, {}};
    // The first tree is for the opening and the second for the refresh.
    watching.answerFile("buildtree C", "TOP,00 1\n");
    watching.answerFile("buildtree C", "NEW,00 2\n");
    ShowTreeWindow(watchedContext);
    frmView* v = view();
    ASSERT_NE(v, nullptr);

    std::vector<std::string> rowsSeen;
    bool waitCursor = false;
    QImage seen;
    // Set after the window has opened, so that it looks at the refresh and not at the first
    // download.
    watching.duringTransfer = [&] {
        rowsSeen = rowsOf(v);
        waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        seen = v->lstTree->viewport()->grab().toImage();
    };
    QTest::mouseClick(v->cmdRefresh, Qt::LeftButton);

    EXPECT_EQ(rowsSeen, (std::vector<std::string>{"(Building menu tree, please wait)4"}));
    EXPECT_TRUE(waitCursor);
    bool blackText = false;
    // Searches the top left corner, where the first row's text begins, for one dark pixel. That is
    // enough to tell drawn text from an empty list.
    for (int x = 0; x < 40 && !blackText; ++x) {
        for (int y = 0; y < 16 && !blackText; ++y)
            blackText = seen.pixelColor(x, y).lightness() < 64;
    }
    EXPECT_TRUE(blackText) << "the placeholder is painted before the host is asked";
    EXPECT_EQ(rowsOf(v), (std::vector<std::string>{"NEW 2"}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The host and its context are locals of this test, so the window has to be closed before they
    // go.
    area.closeAllSubWindows();
}

TEST_F(TreeWindowTest, RefreshKeepsTheSelectedPageWhereverItMovedAndFallsBackToTheFirstRow)
{
    // Three trees for the opening and two refreshes. CHAT is at row 2 in the first, at row 3 in
    // the second, where NEW comes before it, and missing in the third.
    host.answerFile("buildtree C", DemoTree);
    host.answerFile("buildtree C", "TOP,00 1\nNEW,01 1\n*FORUMS,01 1\n*CHAT,02 2\n");
    host.answerFile("buildtree C", "TOP,00 1\n*NEW,01 1\n");
    ShowTreeWindow(context);
    frmView* v = view();
    ASSERT_NE(v, nullptr);
    v->lstTree->setCurrentIndex(v->rows()->index(2)); // CHAT
    QTest::mouseClick(v->cmdRefresh, Qt::LeftButton);
    ASSERT_TRUE(v->lstTree->currentIndex().isValid());
    // The selection is carried over by page name; keeping the row number would have landed on
    // FORUMS.
    EXPECT_EQ(v->lstTree->currentIndex().row(), 3);

    QTest::mouseClick(v->cmdRefresh, Qt::LeftButton);
    EXPECT_EQ(v->lstTree->currentIndex().row(), 0) << "CHAT is gone";
}

TEST_F(TreeWindowTest, DamagedFileIsShownWithOneMessageNamingItsFirstBadLine)
{
    writeTreeFile("DEMO.C_T", "TOP,00 1\nA,99 1\nB,-4 1\n");
    // The same number as the host's, so the damaged file is read from the disk and not replaced by
    // a download.
    writeTreeFile("DEMO.C_T.number", "3\n");
    host.answer("sa:changenumber", "3");
    expectMessage();
    ShowTreeWindow(context);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).toStdString(),
              "The menu tree file DEMO.C_T is damaged at line 2.  The pages that could be read are shown.");
    EXPECT_EQ(messages[0].icon, 48);
    ASSERT_NE(view(), nullptr);
    // The damaged lines keep their rows, so all three pages are shown.
    EXPECT_EQ(view()->rows()->rowCount(), 3);
}

TEST_F(TreeWindowTest, SystemNameThatIsNoFileNameIsRefusedBeforeAnythingIsWritten)
{
    // The system name becomes part of the tree file's name, so this one would lead out of the
    // working directory.
    host.systemName = "../../X";
    expectMessage();
    ShowTreeWindow(context);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("not a valid file name"))) << messages[0].text.toStdString();
    for (const auto& call : host.calls)
        EXPECT_EQ(call.command.find("buildtree"), std::string::npos);
    // The window stays open with an empty list, unlike after a failed download, which closes it.
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->rows()->rowCount(), 0);
}

TEST_F(TreeWindowTest, ClosingStoresThePlacementWithItsSize)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    // At 15 twips to the pixel, 30, 20, 400 and 300 are stored as left 450, top 300, width 6000
    // and height 4500.
    v->parentWidget()->setGeometry(30, 20, 400, 300);
    v->parentWidget()->close();
    // Storing the placement must be the last thing sent when the window closes.
    const auto& last = host.calls.back();
    EXPECT_EQ(last.operation, "swrtdpkv");
    EXPECT_EQ(last.command, "saul:HOSTCLI.R;menuview");
    ASSERT_EQ(last.payload.size(), 33u);
    const auto stored = WindowPlacementRecord::fromBytes(last.payload);
    ASSERT_TRUE(stored);
    EXPECT_EQ(FieldTextOf(stored->key), "menuview");
    // In twips, within the MDI area, of the outer window.
    EXPECT_EQ(stored->top, 300);
    EXPECT_EQ(stored->left, 450);
    EXPECT_EQ(stored->height, 4500);
    EXPECT_EQ(stored->width, 6000);
    EXPECT_EQ(stored->maximised, 0);
}

TEST_F(TreeWindowTest, TypingMovesToTheNextPageNameStartingWithIt)
{
    host.answerFile("buildtree C", "TOP,00 1\nCHAT,01 1\nFILES,01 1\nCHESS,01 1\n+CHIPS,01 1\nHELP,01 1\n");
    ShowTreeWindow(context);
    frmView* v = view();
    ASSERT_NE(v, nullptr);
    // The interval is a setting of the whole application, so it is kept and put back at the end.
    const int interval = QApplication::keyboardInputInterval();
    // Whether a key continues the search or starts a new one depends on the time since the last
    // key. An interval of 1 ms and a wait of 5 make the first key start afresh; the long interval
    // then joins the rest to it, however slow the machine.
    auto typeAfterPause = [&](const char* keys) {
        QApplication::setKeyboardInputInterval(1);
        QTest::qWait(5);
        QTest::keyClick(v->lstTree, keys[0]);
        QApplication::setKeyboardInputInterval(10000);
        QTest::keyClicks(v->lstTree, QString::fromLatin1(keys + 1));
        return v->lstTree->currentIndex().row();
    };
    EXPECT_EQ(typeAfterPause("h"), 5);
    // The search starts below the current row: from HELP at 5 it passes the end and TOP, and stops
    // at CHAT.
    EXPECT_EQ(typeAfterPause("c"), 1) << "wraps round";
    EXPECT_EQ(typeAfterPause("chi"), 4) << "a prefix, past the tree character";
    // From CHIPS at row 4 the first c wraps to CHAT at 1, and the second goes on to CHESS at 3,
    // since no name begins with CC.
    EXPECT_EQ(typeAfterPause("cc"), 3) << "the same letter steps on: CHAT, then CHESS";
    EXPECT_EQ(typeAfterPause("x"), 3) << "no match leaves the selection";
    QApplication::setKeyboardInputInterval(interval);
}

} // namespace
