#include "shell/mdiMain.h"

#include "dialogs/GMsgBox.h"
#include "dialogs/HelpKey.h"
#include "dialogs/ProgramIcon.h"
#include "dialogs/ShowHelp.h"
#include "editors/PageEditor.h"
#include "editors/frmOneChild.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/HostText.h"
#include "shell/ChildMenuBar.h"
#include "shell/ConnectHost.h"
#include "shell/Session.h"
#include "tree/frmCheck.h"
#include "tree/frmHistory.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/Placement.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

namespace {

const QString Title = QStringLiteral("Treewright");

QAction* makeAction(QObject* owner, const char* name, const QString& caption)
{
    auto* action = new QAction(caption, owner);
    action->setObjectName(QLatin1String(name));
    return action;
}

QAction* makeSeparator(QObject* owner, const char* name)
{
    QAction* action = makeAction(owner, name, QString());
    action->setSeparator(true);
    return action;
}

// The design sizes, in twips, of the Menu Tree and of the largest editor, the
// menu page editor: a first start makes room for the two side by side.
constexpr double TreeWidth = 4455, TreeHeight = 4470;
constexpr double EditorWidth = 6030, EditorHeight = 5535;

} // namespace

mdiMain::mdiMain(AppContext& context, QWidget* parent)
    : QMainWindow(parent), m_context(context), m_mdiArea(new QMdiArea(this)), panStupid(new QWidget(this)),
      CallBack1(new HostEventReceiver(panStupid))
{
    setObjectName(QStringLiteral("mdiMain"));
    // Which host and account, so that editors on two hosts can be told apart.
    const QString connection = ConnectionName(context.host);
    setWindowTitle(connection.isEmpty() ? Title : Title + QStringLiteral(" - ") + connection);
    setWindowIcon(TreewrightIcon());
    // Every window of the program carries it: message boxes and dialogs too.
    QApplication::setWindowIcon(TreewrightIcon());
    SetHelpContext(this, 1);
    setGeometry(twips::rect(2025, 2220, 7680, 4560));

    m_mdiArea->setObjectName(QStringLiteral("mdiArea"));
    // A child left outside a shrunken frame can still be scrolled to.
    m_mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdiArea);
    m_mdiArea->viewport()->installEventFilter(this);
    panStupid->setObjectName(QStringLiteral("panStupid"));
    twips::place(panStupid, 0, 0, 7680, 615);
    panStupid->hide();
    CallBack1->setObjectName(QStringLiteral("CallBack1"));
    connect(CallBack1, &HostEventReceiver::hostEvent, this, &mdiMain::onHostEvent);

    buildMenus();
    new ChildMenuBar(menuBar(), {mnuMenu, cmdWindowList, mnuHelp}, m_mdiArea, this);
    m_context.mainWindow = this;
    m_context.mdiArea = m_mdiArea;
    m_context.hostEvents = CallBack1;
}

void mdiMain::buildMenus()
{
    mnuMenu = menuBar()->addMenu(QStringLiteral("&File"));
    mnuMenu->setObjectName(QStringLiteral("mnuMenu"));
    cmdView = makeAction(this, "cmdView", QStringLiteral("Menu &Tree..."));
    SetHelpContext(cmdView, 2);
    mnuCreate = makeAction(this, "mnuCreate", QStringLiteral("&Create orphan page..."));
    SetHelpContext(mnuCreate, 4);
    mnuCheck = makeAction(this, "mnuCheck", QStringLiteral("Chec&k tree..."));
    SetHelpContext(mnuCheck, 40);
    mnuHistory = makeAction(this, "mnuHistory", QStringLiteral("&History..."));
    SetHelpContext(mnuHistory, 33);
    cmdStub = makeSeparator(this, "cmdStub");
    cmdExit = makeAction(this, "cmdExit", QStringLiteral("&Exit"));
    mnuMenu->addActions({cmdView, mnuCreate, mnuCheck, mnuHistory, cmdStub, cmdExit});
    connect(mnuMenu, &QMenu::aboutToShow, this, &mdiMain::updateFileMenu);
    connect(cmdView, &QAction::triggered, this, [this] {
        if (m_context.showTreeWindow)
            m_context.showTreeWindow();
    });
    connect(mnuCreate, &QAction::triggered, this, [this] {
        if (m_context.showCreatePageDialog)
            m_context.showCreatePageDialog();
    });
    connect(mnuCheck, &QAction::triggered, this, [this] { ShowCheckWindow(m_context); });
    connect(mnuHistory, &QAction::triggered, this, [this] { frmHistory::ask(m_context); });
    connect(cmdExit, &QAction::triggered, this, &QWidget::close);
    updateFileMenu();

    cmdWindowList = menuBar()->addMenu(QStringLiteral("&Window"));
    cmdWindowList->setObjectName(QStringLiteral("cmdWindowList"));
    connect(cmdWindowList, &QMenu::aboutToShow, this, &mdiMain::fillWindowList);
    fillWindowList();

    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuContents = makeAction(this, "mnuContents", QStringLiteral("&Contents"));
    mnuHelpSearch = makeAction(this, "mnuHelpSearch", QStringLiteral("&Search for Help on..."));
    mnuStub = makeSeparator(this, "mnuStub");
    mnuAbout = makeAction(this, "mnuAbout", QStringLiteral("&About Treewright..."));
    mnuHelp->addActions({mnuContents, mnuHelpSearch, mnuStub, mnuAbout});
    connect(mnuContents, &QAction::triggered, this, [this] { ShowHelp(m_context.state, mnuContents, help::Context); });
    new HelpKey(m_context.state, this); // F1, in this window and in every dialog
    connect(mnuHelpSearch, &QAction::triggered, this,
            [this] { ShowHelp(m_context.state, mnuHelpSearch, help::PartialKey); });
    connect(mnuAbout, &QAction::triggered, this, [this] {
        if (m_context.showAboutBox)
            m_context.showAboutBox();
    });
}

void mdiMain::updateFileMenu()
{
    // A command whose window is not part of this program cannot be offered.
    cmdView->setEnabled(static_cast<bool>(m_context.showTreeWindow));
    // Creating an orphan page is for whole-tree accounts only.
    mnuCreate->setEnabled(static_cast<bool>(m_context.showCreatePageDialog) && m_scope.wholeTree);
    if (mnuAbout)
        mnuAbout->setEnabled(static_cast<bool>(m_context.showAboutBox));
}

void mdiMain::fillWindowList()
{
    cmdWindowList->clear();
    QAction* tile = cmdWindowList->addAction(QStringLiteral("&Tile"));
    QAction* cascade = cmdWindowList->addAction(QStringLiteral("&Cascade"));
    connect(tile, &QAction::triggered, this, &mdiMain::tile);
    connect(cascade, &QAction::triggered, this, &mdiMain::cascade);
    const QList<QMdiSubWindow*> windows = m_mdiArea->subWindowList();
    bool separated = false;
    int number = 1;
    for (QMdiSubWindow* window : windows) {
        if (window->isHidden())
            continue;
        if (!separated) {
            cmdWindowList->addSeparator();
            separated = true;
        }
        const QString caption = number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(window->windowTitle())
                                            : QStringLiteral("%1 %2").arg(number).arg(window->windowTitle());
        QAction* item = cmdWindowList->addAction(caption);
        item->setCheckable(true);
        item->setChecked(window == m_mdiArea->activeSubWindow());
        connect(item, &QAction::triggered, this, [this, window] { bringForward(window); });
        ++number;
    }
}

void mdiMain::cascade()
{
    // Each window keeps its normal size, cut only to what the area leaves it;
    // the front one stays in front.
    const int step = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, m_mdiArea);
    const QSize view = m_mdiArea->viewport()->size();
    QPoint at(0, 0);
    // Stacking order runs from back to front, so raising each window in turn rebuilds the same
    // order.
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::StackingOrder)) {
        if (window->isHidden() || window->isMinimized())
            continue;
        if (window->isMaximized())
            window->showNormal();
        // Past half the view the staircase starts over: in a 600 x 400 view with a step of 30, the
        // eighth window would start at 210, beyond 200, and goes to the top left instead.
        if (at.x() > view.width() / 2 || at.y() > view.height() / 2)
            at = QPoint(0, 0);
        const QSize room(view.width() - at.x(), view.height() - at.y());
        // The minimum size wins over the room: a 500 x 180 window with 300 x 200 left and a
        // minimum width of 320 becomes 320 x 180.
        window->setGeometry(QRect(at, window->size().boundedTo(room).expandedTo(window->minimumSize())));
        window->raise();
        at += QPoint(step, step);
    }
}

namespace {

// Rows of windows at their own sizes, left to right, each row below the tallest
// of the one before; the size they take in all.
QSize packRows(const QList<QMdiSubWindow*>& windows, int width, bool place)
{
    QPoint at(0, 0);
    int rowHeight = 0;
    QSize used(0, 0);
    for (QMdiSubWindow* window : windows) {
        const QSize size = window->size();
        if (at.x() > 0 && at.x() + size.width() > width) {
            at = QPoint(0, at.y() + rowHeight);
            rowHeight = 0;
        }
        if (place)
            window->move(at);
        used = used.expandedTo(QSize(at.x() + size.width(), at.y() + size.height()));
        at.rx() += size.width();
        rowHeight = std::max(rowHeight, size.height());
    }
    return used;
}

} // namespace

void mdiMain::tile()
{
    // The editors cannot be made smaller, and the Menu Tree not below its
    // buttons: every window keeps its size and none covers another, the main
    // window growing, as far as the screen allows, to make the room. Where the
    // screen is too small for that, the windows are cascaded instead.
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* window : m_mdiArea->subWindowList()) {
        if (window->isHidden() || window->isMinimized())
            continue;
        if (window->isMaximized())
            window->showNormal();
        // The Menu Tree first, at the top left.
        if (qobject_cast<frmView*>(window->widget()))
            windows.prepend(window);
        else
            windows.append(window);
    }
    if (windows.isEmpty())
        return;
    QSize view = m_mdiArea->viewport()->size();
    QSize needed = packRows(windows, view.width(), false);
    if (needed.width() > view.width() || needed.height() > view.height()) {
        const QRect room = screen() ? screen()->availableGeometry() : QRect();
        const QRect frame = frameGeometry();
        const QSize grow = needed.expandedTo(view) - view;
        const QSize outer = (frame.size() + grow).boundedTo(room.size());
        // Kept on the screen, as near to where it was as the new size allows.
        QPoint at = frame.topLeft();
        at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - outer.width())));
        at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - outer.height())));
        resize(size() + outer - frame.size());
        move(at);
        view = m_mdiArea->viewport()->size();
        needed = packRows(windows, view.width(), false);
    }
    if (needed.width() > view.width() || needed.height() > view.height()) {
        cascade();
        return;
    }
    packRows(windows, view.width(), true);
}

void mdiMain::bringForward(QMdiSubWindow* window)
{
    // Restored first, so that MoveIntoView works on the normal geometry and not on the minimized
    // one.
    if (window->isMinimized())
        window->showNormal();
    MoveIntoView(window);
    m_mdiArea->setActiveSubWindow(window);
}

QSize mdiMain::roomForTreeAndEditor()
{
    // The frame a child window gets around its form, known once it is in the area.
    QMdiSubWindow* probe = m_mdiArea->addSubWindow(new QWidget);
    // Polishing applies the style now, without showing the window, so that the margins read next
    // reflect it.
    probe->ensurePolished();
    const QMargins child = probe->contentsMargins();
    // removeSubWindow only detaches the probe, so it is deleted by hand, and the empty widget
    // inside goes with it.
    m_mdiArea->removeSubWindow(probe);
    delete probe;
    const QSize tree = twips::rect(0, 0, TreeWidth, TreeHeight).size().grownBy(child);
    const QSize editor = twips::rect(0, 0, EditorWidth, EditorHeight).size().grownBy(child);
    // Widths add up, while the taller form sets the height. At 15 twips to the pixel and without
    // frames, 297 + 402 gives 699 wide and 369 high.
    return QSize(tree.width() + editor.width(), std::max(tree.height(), editor.height()));
}

bool mdiMain::startUp()
{
    ProgramState& state = m_context.state;
    HostLibrary& host = m_context.host;
    state.OpenMenu.count = 0;
    state.OpenModule.count = 0;
    state.OpenFile.count = 0;

    if (!RegisterWithHost(host, "ZORVA", CallBack1)) {
        m_phase = Phase::Closed;
        return false;
    }
    m_registered = true;

    if (host.connected() == 0) {
        GMsgBox(QStringLiteral("Treewright cannot be run on-deck.  Sorry."), MB_ICONSTOP, Title);
        close();
        return false;
    }
    const std::string reply = SendCommand(host, "sa:lock");
    if (reply != "Access granted") {
        GMsgBox(fromHost(reply), MB_ICONSTOP, Title);
        close();
        return false;
    }
    // A scoped account sees which branches are its own, and its editors what
    // lies outside them.
    m_scope = AskHostScope(host);
    m_context.wholeTree = m_scope.wholeTree;
    m_context.scopeBranches = m_scope.branches;
    if (!m_scope.wholeTree)
        setWindowTitle(windowTitle() + QStringLiteral(" [") + fromHost(m_scope.branches) + QStringLiteral("]"));
    updateFileMenu();

    const bool firstStart = !RestoreWindowPlacement(state, host, this, "mainform");
    const QSize room = firstStart ? roomForTreeAndEditor() : QSize();
    if (firstStart) {
        const int areaFrame = 2 * m_mdiArea->frameWidth();
        CenterOnScreen(this, room + QSize(areaFrame, areaFrame + menuBar()->sizeHint().height()));
    }
    // Shown before the Menu Tree opens, so the MDI area has its size when the
    // child is placed in it.
    show();
    // The menu bar and the frames have their real sizes only now.
    if (firstStart && m_mdiArea->viewport()->size() != room)
        CenterOnScreen(this, size() + room - m_mdiArea->viewport()->size());
    if (m_context.showTreeWindow)
        m_context.showTreeWindow();
    if (m_phase == Phase::Closed)
        return false; // a host event closed the window while the Menu Tree opened
    SetHelpFileFromProgramName(state);
    m_phase = Phase::Running;
    return true;
}

QStringList mdiMain::unsavedEditors() const
{
    QStringList captions;
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList()) {
        QWidget* form = sub->widget();
        const bool changed = qobject_cast<PageEditor*>(form) ? static_cast<PageEditor*>(form)->hasUnsavedChanges()
                                                             : qobject_cast<frmOneChild*>(form) &&
                                                                   static_cast<frmOneChild*>(form)->hasUnsavedChanges();
        if (changed)
            captions << form->windowTitle().trimmed();
    }
    return captions;
}

void mdiMain::onHostEvent(const QString& eventText, int)
{
    if (m_phase == Phase::Closed)
        return;
    const bool lost = eventText == QLatin1String("Connection down");
    if (!lost && eventText != QLatin1String("Session shutdown"))
        return;
    m_context.host.freeup();
    // Nothing can be saved any more: the editors close without asking, and the
    // operator is told what happened and which changes did not reach the host.
    m_context.hostGone = true;
    const QString connection = ConnectionName(m_context.host);
    const QString where = connection.mid(connection.lastIndexOf(QLatin1Char('@')) + 1);
    QString text = QStringLiteral("Sorry, Treewright cannot be run on-deck.\r\n\r\n");
    if (lost)
        text += where.isEmpty() ? QStringLiteral("The connection to the host was lost.")
                                : QStringLiteral("The connection to %1 was lost.").arg(where);
    else
        text += where.isEmpty() ? QStringLiteral("The host was shut down.")
                                : QStringLiteral("The host %1 was shut down.").arg(where);
    const QStringList unsaved = unsavedEditors();
    if (!unsaved.isEmpty())
        text += QStringLiteral("\r\n\r\nThese changes were not saved:\r\n") + unsaved.join(QStringLiteral("\r\n"));
    if (lost)
        m_exitCode = 1;
    GMsgBox(text, MB_ICONSTOP, Title);
    m_forcedClose = true;
    close();
}

bool mdiMain::eventFilter(QObject* watched, QEvent* event)
{
    // Every child window comes into view when it is shown, wherever its stored
    // placement or a smaller frame would leave it.
    if (watched == m_mdiArea->viewport() && event->type() == QEvent::ChildAdded) {
        // Still being made: what it is shows when it is shown.
        static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
    } else if (event->type() == QEvent::Show && !event->spontaneous()) {
        // The filter sits on whatever children the viewport gains, so the type and the present
        // parent are checked before anything is moved.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(watched); sub && sub->parentWidget() == m_mdiArea->viewport())
            MoveIntoView(sub);
    }
    return QMainWindow::eventFilter(watched, event);
}

void mdiMain::closeEvent(QCloseEvent* event)
{
    if (m_phase == Phase::Closed) {
        event->accept();
        return;
    }
    // Each child closes with its own closing steps (the Menu Tree stores its
    // placement, an editor frees its slot). The editors go first, and the first
    // one whose user keeps it open (Cancel to saving its changes) stops the
    // closing there, with the rest of the session as it was.
    if (!m_forcedClose) {
        for (QMdiSubWindow* sub : m_mdiArea->subWindowList()) {
            if (!qobject_cast<frmView*>(sub->widget()) && sub->isVisible() && !sub->close()) {
                event->ignore();
                return;
            }
        }
    }
    m_mdiArea->closeAllSubWindows();
    const QList<QMdiSubWindow*> left = m_mdiArea->subWindowList();
    const bool childStaysOpen =
        std::any_of(left.begin(), left.end(), [](const QMdiSubWindow* w) { return w->isVisible(); });
    if (childStaysOpen && !m_forcedClose) {
        event->ignore();
        return;
    }
    runClosingSteps();
    // A window of the session still open (a download's progress, a message the host's
    // end came under) goes with it, not left behind on its own.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other != this && other->isVisible())
            other->close();
    }
    event->accept();
    emit sessionEnded(m_exitCode);
}

void mdiMain::runClosingSteps()
{
    m_phase = Phase::Closed;
    // The help window is part of the session: left open, it would keep the program running.
    ShowHelp(m_context.state, this, help::Quit);
    if (!m_registered)
        return;
    HostLibrary& host = m_context.host;
    SaveWindowPlacement(m_context.state, host, this, "mainform", true);
    if (host.connected() != 0)
        SendCommand(host, "sa:unlock");
    host.unrapp();
}
