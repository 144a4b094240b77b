/*
 * Checks how the main window lays out itself and its child windows: cascading, bringing strayed
 * children back into view, the size of a first start and a stored placement that overrides it. The
 * fixture's host grants the lock and refuses the placement record, so startUp() there behaves as
 * on a first start. Children are mostly plain widgets placed by a helper, and the window menu is
 * worked through its actions without being opened. Separate tests at the end cover centring on the
 * screen, the bare title and the frame of the jump dialog.
 */
#include "shell/Launchers.h"
#include "shell/mdiMain.h"

#include "host/EmbeddedHost.h"
#include "records/FieldText.h"
#include "records/Records.h"
#include "support/ScriptedHost.h"
#include "tree/frmJump.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const std::string Lock = "sa:lock";
const std::string MainForm = "saul:HOSTCLI.R;mainform";

class mdiMainWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        host.home = QFile::encodeName(home.path()).toStdString();
        host.answer(Lock, "Access granted");
        // Without a stored record start-up falls back on its first-start size; a test that wants a
        // stored placement brings its own host.
        host.refuseRecord(MainForm);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { QDir::setCurrent(m_startDirectory); }

    static QAction* windowMenuItem(mdiMain& window, const QString& caption)
    {
        auto* list = window.findChild<QMenu*>(QStringLiteral("cmdWindowList"));
        // The entries for the children are refreshed on this signal, so without it the search
        // would see an outdated list.
        emit list->aboutToShow();
        for (QAction* action : list->actions()) {
            if (action->text() == caption)
                return action;
        }
        // ADD_FAILURE records the failure and lets the function go on to return a value; the fatal
        // gtest macros can be used only in functions that return void.
        ADD_FAILURE() << "no Window menu item " << caption.toStdString();
        return nullptr;
    }

    static QMdiSubWindow* addChild(mdiMain& window, const QString& title, const QRect& geometry)
    {
        auto* form = new QWidget;
        form->setWindowTitle(title);
        QMdiSubWindow* sub = window.findChild<QMdiArea*>()->addSubWindow(form);
        // The geometry is set before the child is shown, as with a restored placement, so the
        // window's handling of children shown outside the area acts on it.
        sub->setGeometry(geometry);
        sub->show();
        return sub;
    }

    // The visible part of the area, in the viewport's own coordinates. Child frames are positioned
    // in the same coordinates, so their geometry compares with it directly.
    static QRect viewOf(mdiMain& window)
    {
        return QRect(QPoint(0, 0), window.findChild<QMdiArea*>()->viewport()->size());
    }

    QString m_startDirectory = QDir::currentPath();
    QTemporaryDir home;
    ScriptedHost host;
    ProgramState state;
    AppContext context{state, host};
};

TEST_F(mdiMainWindows, SeparatorsInTheMenusCarryNoText)
{
    mdiMain window(context);
    int separators = 0;
    for (const char* name : {"mnuMenu", "mnuHelp"}) {
        for (QAction* action : window.findChild<QMenu*>(QLatin1String(name))->actions()) {
            if (!action->isSeparator())
                continue;
            ++separators;
            EXPECT_EQ(action->text(), QString()) << action->objectName().toStdString();
        }
    }
    // One separator in each menu. The count also makes sure that the loop above did check some.
    EXPECT_EQ(separators, 2);
}

TEST_F(mdiMainWindows, CascadeKeepsEachChildAtItsSizeUnlessTheAreaIsSmaller)
{
    mdiMain window(context);
    window.resize(900, 700);
    window.show();
    QMdiSubWindow* small = addChild(window, QStringLiteral("Small"), QRect(300, 200, 320, 260));
    QMdiSubWindow* maximised = addChild(window, QStringLiteral("Maximised"), QRect(40, 30, 360, 280));
    // Its normal geometry stays 360 by 280 behind the maximised state, and cascading must return
    // to that size.
    maximised->showMaximized();
    // At 2000 pixels it is wider than the 900 pixel window but not higher, so its width has to be
    // cut while its height of 240 stays.
    QMdiSubWindow* large = addChild(window, QStringLiteral("Large"), QRect(10, 10, 2000, 240));
    QMdiSubWindow* minimised = addChild(window, QStringLiteral("Minimised"), QRect(50, 50, 200, 150));
    minimised->showMinimized();
    // The active child lies on top of the stack, which makes it the last one in the cascade.
    window.findChild<QMdiArea*>()->setActiveSubWindow(small);
    const QRect minimisedBefore = minimised->geometry();

    windowMenuItem(window, QStringLiteral("&Cascade"))->trigger();

    const QRect view = viewOf(window);
    EXPECT_EQ(small->size(), QSize(320, 260));
    EXPECT_FALSE(maximised->isMaximized());
    EXPECT_EQ(maximised->size(), QSize(360, 280)); // its normal size
    EXPECT_EQ(large->height(), 240);
    EXPECT_LE(large->geometry().right(), view.right()); // cut to what the area leaves it
    EXPECT_EQ(minimised->geometry(), minimisedBefore);
    EXPECT_TRUE(minimised->isMinimized());

    // Stepped down and to the right, one title bar each, the front one last.
    std::vector<QMdiSubWindow*> order;
    // Stacking order runs from the bottom to the top, so the last entry is the front window. The
    // minimised child is left out because cascading does not move it.
    for (QMdiSubWindow* sub : window.findChild<QMdiArea*>()->subWindowList(QMdiArea::StackingOrder)) {
        if (sub != minimised)
            order.push_back(sub);
    }
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), small);
    EXPECT_EQ(order[0]->pos(), QPoint(0, 0));
    // The step depends on the height of the style's title bar, so the test asks for equal steps on
    // both axes and between neighbours instead of a fixed number of pixels.
    const QPoint step = order[1]->pos() - order[0]->pos();
    EXPECT_GT(step.x(), 0);
    EXPECT_EQ(step.x(), step.y());
    EXPECT_EQ(order[2]->pos() - order[1]->pos(), step);
}

TEST_F(mdiMainWindows, AChildOutsideTheAreaShowsScrollBarsAndTheWindowMenuBringsItBack)
{
    mdiMain window(context);
    window.resize(500, 400);
    window.show();
    addChild(window, QStringLiteral("Near"), QRect(10, 10, 120, 80));
    QMdiSubWindow* far = addChild(window, QStringLiteral("Far"), QRect(0, 0, 200, 150));
    QMdiSubWindow* huge = addChild(window, QStringLiteral("Huge"), QRect(0, 0, 1500, 1200));
    // Left outside, as a shrinking frame leaves them.
    far->move(900, 700);
    // At 1500 by 1200 it now reaches from -800 to 700 and from -600 to 600, past the 500 by 400
    // window on both sides.
    huge->move(-800, -600);
    QTest::qWait(50); // the area lays out its scroll bars when the event loop runs
    EXPECT_TRUE(window.findChild<QMdiArea*>()->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(window.findChild<QMdiArea*>()->verticalScrollBar()->isVisible());

    // The number in the caption is the child's place in the order of creation, so "Far" is 2 and
    // "Huge" is 3.
    windowMenuItem(window, QStringLiteral("&2 Far"))->trigger();
    EXPECT_TRUE(viewOf(window).contains(far->geometry()));
    EXPECT_EQ(far->size(), QSize(200, 150));
    EXPECT_EQ(window.findChild<QMdiArea*>()->activeSubWindow(), far);

    // Choosing a minimised child must restore it as well as bring it into view.
    far->showMinimized();
    windowMenuItem(window, QStringLiteral("&2 Far"))->trigger();
    EXPECT_FALSE(far->isMinimized());
    EXPECT_TRUE(viewOf(window).contains(far->geometry()));

    // Larger than the area: its top-left corner, with the title bar, comes into view.
    windowMenuItem(window, QStringLiteral("&3 Huge"))->trigger();
    EXPECT_EQ(huge->pos(), QPoint(0, 0));
}

TEST_F(mdiMainWindows, AChildShownOutsideTheAreaComesIntoView)
{
    mdiMain window(context);
    window.resize(500, 400);
    window.show();
    QMdiSubWindow* child = addChild(window, QStringLiteral("Stored far away"), QRect(900, 700, 200, 150));
    EXPECT_TRUE(viewOf(window).contains(child->geometry()));
    EXPECT_EQ(child->size(), QSize(200, 150));
    // A child that is in view already stays where it is.
    QMdiSubWindow* near = addChild(window, QStringLiteral("Near"), QRect(30, 40, 100, 80));
    EXPECT_EQ(near->geometry(), QRect(30, 40, 100, 80));
}

TEST_F(mdiMainWindows, FileMenuTreeBringsTheMenuTreeBackIntoView)
{
    host.answerFile("buildtree C", "TOP,00 1\nFORUMS,01 1\n");
    InstallLaunchers(context);
    mdiMain window(context);
    ASSERT_TRUE(window.startUp());
    // value(0) gives null for an empty list, where at(0) would stop the program before the check
    // below could report it.
    QMdiSubWindow* tree = window.findChild<QMdiArea*>()->subWindowList().value(0);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(qobject_cast<frmView*>(tree->widget()), nullptr);

    window.resize(260, 200);
    tree->move(700, 500);
    QTest::qWait(20);
    // Makes sure that the tree really is out of sight; otherwise the command could pass without
    // moving anything.
    ASSERT_FALSE(viewOf(window).intersects(tree->geometry()));
    window.findChild<QAction*>(QStringLiteral("cmdView"))->trigger();
    EXPECT_EQ(window.findChild<QMdiArea*>()->subWindowList().size(), 1); // the same window, not a second one
    EXPECT_EQ(tree->pos(), QPoint(0, 0));                                // larger than the area: its corner in view
    window.close();
}

TEST_F(mdiMainWindows, FirstStartMakesRoomForTheMenuTreeAndAnEditorSideBySide)
{
    mdiMain window(context);
    ASSERT_TRUE(window.startUp());
    // Measured before any child is added, since scroll bars for a child that does not fit would
    // shrink the viewport.
    const QRect view = viewOf(window);

    // Two children of the two design sizes, framed as the area frames them.
    QMdiSubWindow* tree = addChild(window, QStringLiteral("Tree"), QRect());
    // The design size is that of the form inside, so the frame's margins are added. At 15 twips to
    // the pixel the forms are 297 by 298 and 402 by 369, which makes 699 pixels side by side
    // before the frames.
    tree->resize(twips::rect(0, 0, 4455, 4470).size().grownBy(tree->contentsMargins()));
    QMdiSubWindow* editor = addChild(window, QStringLiteral("Editor"), QRect());
    editor->resize(twips::rect(0, 0, 6030, 5535).size().grownBy(editor->contentsMargins()));
    tree->move(0, 0);
    editor->move(tree->width(), 0);
    EXPECT_TRUE(view.contains(tree->geometry()));
    EXPECT_TRUE(view.contains(editor->geometry())) << view.width() << "x" << view.height();

    // Centred on the screen's available area, frame and all.
    const QRect area = window.screen()->availableGeometry();
    const int titleBar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    EXPECT_TRUE(area.contains(window.geometry()));
    EXPECT_NEAR(window.geometry().center().x(), area.center().x(), 2);
    // geometry() leaves out the window's own frame. When the frame is centred along with it, the
    // title bar pushes the inner area down, so the vertical check allows one title bar height.
    EXPECT_NEAR(window.geometry().center().y(), area.center().y(), titleBar);
    window.close();
}

TEST_F(mdiMainWindows, AStoredPlacementStillWinsOverTheFirstStartSize)
{
    WindowPlacementRecord stored;
    WriteField(stored.key, "mainform");
    stored.top = 300;
    stored.left = 450;
    stored.height = 3000;
    stored.width = 6000;
    // The fixture's host refuses the placement record, so a second one supplies it and shares the
    // same home directory.
    ScriptedHost placed;
    placed.home = host.home;
    placed.answer(Lock, "Access granted");
    placed.answerRecord(MainForm, stored.toBytes());
    AppContext placedContext{state, placed};
    mdiMain window(placedContext);
    ASSERT_TRUE(window.startUp());
    EXPECT_EQ(window.geometry(), QRect(ScreenAreaOf(&window).topLeft() + QPoint(30, 20), QSize(400, 200)));
    window.close();
}

TEST(CenterOnScreen, NeverMakesAWindowLargerThanTheAvailableArea)
{
    QWidget window;
    const QRect area = window.screen()->availableGeometry();
    CenterOnScreen(&window, area.size() * 2);
    EXPECT_TRUE(area.contains(window.geometry()));
    // Strictly narrower than the area, not merely equal: a window asked for at twice the size
    // still leaves space at its sides.
    EXPECT_LT(window.width(), area.width());
    // A size that fits is taken as it is, even straight after one that had to be reduced.
    CenterOnScreen(&window, QSize(300, 200));
    EXPECT_EQ(window.size(), QSize(300, 200));
}

TEST(MainWindowTitle, TheEmbeddedHostKeepsTheBareTitle)
{
    QTemporaryDir home;
    EmbeddedHostOptions options;
    options.home = QFile::encodeName(home.path()).toStdString();
    EmbeddedHost host(options);
    ProgramState state;
    AppContext context{state, host};
    // The title is already set by the constructor, so the test needs no startUp().
    const mdiMain window(context);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Treewright"));
}

TEST(FixedDialogs, TheJumpDialogHasNoMinimiseOrMaximiseButtonAndRoomForItsTitle)
{
    ScriptedHost host;
    ProgramState state;
    AppContext context{state, host};
    frmJump dialog(context);
    const Qt::WindowFlags flags = dialog.windowFlags();
    // This hint turns off the platform's default buttons, so that the flags given with it decide
    // which ones appear.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    // Measures the title in the font of an MDI title bar, made bold, and asks for four title bar
    // heights on top for what else the bar holds.
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    const int bar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
    EXPECT_GE(dialog.width(), QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 4 * bar);
    // Widened, the controls keep their margins' balance.
    const int left = dialog.txtJump->mapTo(&dialog, QPoint(0, 0)).x();
    const int right = dialog.width() - left - dialog.txtJump->width();
    // In pixels the left margin is 8 and the right one 180 - 169 = 11, a balance of -3. A widened
    // dialog has to keep that difference, give or take one pixel for rounding.
    const int designBalance = twips::toPixels(120) - (twips::toPixels(2700) - twips::toPixels(120 + 2415));
    EXPECT_NEAR(left - right, designBalance, 1);
}

} // namespace
