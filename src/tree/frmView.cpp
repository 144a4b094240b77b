#include "tree/frmView.h"

#include "dialogs/GInputBox.h"
#include "dialogs/GMsgBox.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/HostText.h"
#include "records/FieldText.h"
#include "tree/PageOperations.h"
#include "tree/TreeFileLoad.h"
#include "tree/TreeListModel.h"
#include "tree/TreeListView.h"
#include "tree/TreeRowDelegate.h"
#include "tree/TreeShade.h"
#include "tree/frmJump.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/ChildWindow.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/Placement.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>

#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

const QString Title = QStringLiteral("Treewright");
const std::string PlacementKey = "menuview";

// Twips of the outer window, frame included, which is why the width exceeds the form's own 4455.
// eventFilter() enforces both limits.
constexpr double MinOuterWidth = 4575;
constexpr double MinOuterHeight = 2600;

// From this size on a tree download shows its progress.
constexpr std::uint64_t LargeTreeBytes = 4 << 20;

// The wait cursor for as long as the tree is being fetched or read, taken down
// on every way out.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Qt keeps override cursors on a stack. A copy would restore a cursor it had never set, so
    // copying is ruled out.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Change notices kept while a tree file is read, past which the tree is fetched again.
constexpr std::size_t MaxNoticesWhileLoading = 256;

} // namespace

frmView::frmView(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("frmView"));
    setWindowTitle(QStringLiteral("Menu Tree"));
    setFont(designFont(8.25));
    setFormGrey(this);
    setAttribute(Qt::WA_DeleteOnClose);
    SetHelpContext(this, 2);

    lstTree = named(new TreeListView(this), "lstTree");
    m_rows = new TreeListModel(this);
    lstTree->setModel(m_rows);
    lstTree->setItemDelegate(new TreeRowDelegate(lstTree));
    lstTree->setSelectionMode(QAbstractItemView::SingleSelection);
    lstTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette white = lstTree->palette();
    white.setColor(QPalette::Base, Qt::white);
    lstTree->setPalette(white);
    twips::place(lstTree, 120, 120, 4215, 2085);

    Frame3D1 = named(new QGroupBox(QStringLiteral("Mode"), this), "Frame3D1");
    twips::place(Frame3D1, 120, 3000, 2415, 1215);
    optClient = named(new QRadioButton(QStringLiteral("Client/&server"), Frame3D1), "optClient");
    twips::place(optClient, 240, 360, 1575, 255);
    optTerminal = named(new QRadioButton(QStringLiteral("&Terminal"), Frame3D1), "optTerminal");
    twips::place(optTerminal, 240, 720, 1095, 255);
    optClient->setChecked(true);

    cmdOk = named(new QPushButton(QStringLiteral("&Edit..."), this), "cmdOk");
    twips::place(cmdOk, 2760, 3000, 1575, 375);
    cmdJump = named(new QPushButton(QStringLiteral("Jump..."), this), "cmdJump");
    twips::place(cmdJump, 2760, 3480, 1575, 375);
    cmdRefresh = named(new QPushButton(QStringLiteral("&Refresh"), this), "cmdRefresh");
    twips::place(cmdRefresh, 2760, 3960, 1575, 375);
    cmdPreview = named(new QPushButton(QStringLiteral("&Preview as caller..."), this), "cmdPreview");
    SetHelpContext(cmdPreview, 42);
    twips::place(cmdPreview, 2760, 2520, 1575, 375);
    lblShade = named(new QLabel(this), "lblShade");
    lblShade->setWordWrap(true);
    twips::place(lblShade, 120, 2475, 2415, 480);
    // Enter presses the focused button; anywhere else in the window it reaches
    // keyPressEvent and presses the default button, Edit.
    cmdOk->setDefault(true);
    for (QPushButton* button : {cmdOk, cmdJump, cmdRefresh, cmdPreview})
        button->setAutoDefault(true);

    setTabOrder(lstTree, optClient);
    setTabOrder(optClient, optTerminal);
    setTabOrder(optTerminal, cmdOk);
    setTabOrder(cmdOk, cmdJump);
    setTabOrder(cmdJump, cmdRefresh);
    setTabOrder(cmdRefresh, cmdPreview);

    m_shade = new TreeShade(context.host, m_rows, this);
    lstTree->setContextMenuPolicy(Qt::CustomContextMenu);

    resize(twips::toPixels(4455), twips::toPixels(4470));

    connect(cmdOk, &QPushButton::clicked, this, &frmView::EditSelectedPage);
    connect(cmdJump, &QPushButton::clicked, this, &frmView::jump);
    connect(cmdRefresh, &QPushButton::clicked, this, &frmView::RequestTree);
    connect(lstTree, &QAbstractItemView::doubleClicked, this, &frmView::EditSelectedPage);
    connect(cmdPreview, &QPushButton::clicked, this, &frmView::PreviewSelectedPage);
    connect(lstTree, &QWidget::customContextMenuRequested, this, &frmView::showTreeMenu);
    connect(m_shade, &TreeShade::changed, this, [this] {
        lblShade->setText(m_shade->summary());
        lblShade->setToolTip(m_shade->summary());
    });
    for (QRadioButton* option : {optClient, optTerminal}) {
        connect(option, &QRadioButton::toggled, this, [this](bool checked) {
            if (!checked)
                return;
            // What the keys reach in one view says nothing of the other.
            m_shade->stop();
            LoadTree();
        });
    }
    if (m_context.hostEvents) {
        connect(m_context.hostEvents, &HostEventReceiver::hostEvent, this, [this](const QString& eventText, int) {
            if (eventText != QLatin1String("Tree changed"))
                return;
            // The notice is only there while its event is raised: kept for the
            // rows being read, and applied in order once they are in.
            if (m_loading) {
                // Past the bound one empty notice stands for them all: it asks for the tree again.
                if (m_noticesWhileLoading.size() == 1 && m_noticesWhileLoading.front().empty())
                    return;
                if (m_noticesWhileLoading.size() >= MaxNoticesWhileLoading)
                    m_noticesWhileLoading.assign(1, std::string());
                else
                    m_noticesWhileLoading.push_back(m_context.host.cbkrspv());
            } else
                applyNotice(m_context.host.cbkrspv());
        });
    }
}

namespace {
// The change number a kept tree file was fetched at, in a file beside it.
std::string numberFileOf(const std::string& treePath)
{
    return treePath + ".number";
}

std::optional<std::int64_t> parseNumber(std::string_view text)
{
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || ptr != text.data() + text.size() || n < 0)
        return std::nullopt;
    return n;
}
} // namespace

std::optional<std::int64_t> frmView::hostChangeNumber()
{
    return parseNumber(RequestText(m_context.host, "sa:changenumber"));
}

void frmView::selectPageName(const std::string& name)
{
    if (m_tree.rowCount() == 0)
        return;
    const auto i = name.empty() ? std::nullopt : m_tree.findEntry(name);
    lstTree->setCurrentIndex(m_rows->index(static_cast<int>(i.value_or(0))));
}

void frmView::applyNotice(const std::string& text)
{
    // Nothing shown yet (a download is under way or failed): the next fetch is current.
    if (m_changeNumber < 0 || m_tree.rowCount() == 0 || m_rows->rowCount() != static_cast<int>(m_tree.rowCount()))
        return;
    const auto notice = ParseTreeNotice(text);
    if (notice && notice->number <= m_changeNumber)
        return; // already in the rows
    if (notice && notice->number == m_changeNumber + 1 && notice->view && notice->view != SelectedViewCode()) {
        m_changeNumber = notice->number;
        return;
    }
    const std::string selected = selectedPageName();
    if (!notice || notice->number != m_changeNumber + 1 || notice->whole) {
        refetchLater();
        return;
    }
    QScrollBar* scroll = lstTree->verticalScrollBar();
    const int scrolledTo = scroll->value();
    if (!ApplyTreeNotice(m_tree, *notice, m_rows)) {
        refetchLater();
        return;
    }
    m_changeNumber = notice->number;
    std::string keep = selected;
    for (const auto& [from, to] : notice->renamed)
        if (from == keep)
            keep = to;
    if (selectedPageName() != keep || !lstTree->currentIndex().isValid()) {
        selectPageName(keep);
        scroll->setValue(scrolledTo);
    }
}

void frmView::refetchLater()
{
    m_refetchDue = true;
    if (m_refetchPosted || m_fetching)
        return;
    m_refetchPosted = true;
    QTimer::singleShot(0, this, [this] {
        m_refetchPosted = false;
        if (m_refetchDue && !m_fetching)
            RequestTree();
    });
}

void frmView::open()
{
    QWidget* window = PlacedWindow(this);
    // The size limit applies to the outer window, whose resize events reach this object only
    // through the filter.
    window->installEventFilter(this);
    // Centring needs the frame's final size, which it gets only from the form inside it.
    if (window != this) {
        window->ensurePolished();
        window->resize(size().grownBy(window->contentsMargins()));
    }
    RestoreWindowPlacement(m_context, this, PlacementKey);
    window->show();
    lstTree->setFocus();
    // Comes last because it can show messages or close the window, which should be placed and
    // visible by then.
    LoadTree();
}

char frmView::SelectedViewCode() const
{
    return optClient->isChecked() ? 'C' : 'A';
}

void frmView::LoadTree()
{
    const auto path = TreeFileName(m_context.host, SelectedViewCode());
    std::error_code error;
    // A kept file is shown only when nothing has changed on the host since it came.
    std::optional<std::int64_t> kept;
    if (path && std::filesystem::exists(*path, error)) {
        std::ifstream in(numberFileOf(*path));
        std::string text;
        std::getline(in, text);
        kept = parseNumber(text);
    }
    const auto now = kept ? hostChangeNumber() : std::nullopt;
    if (kept && now && *kept == *now) {
        m_changeNumber = *now;
        // Left empty so that Refresh can fetch it anew.
        const auto shown = showTree(*path);
        if (shown && !*shown)
            GMsgBox(QStringLiteral("Unable to read the menu tree file ") + fromHost(*path) + QStringLiteral("."),
                    MB_ICONEXCLAMATION, Title);
        return;
    }
    RequestTree();
}

void frmView::RequestTree()
{
    // Notices while this fetch runs ask for at most one more, after it.
    if (m_fetching) {
        m_refetchDue = true;
        return;
    }
    m_fetching = true;
    m_refetchDue = false;
    const QPointer<frmView> fetching(this);
    const auto ended = qScopeGuard([&] {
        if (!fetching)
            return;
        m_fetching = false;
        if (m_refetchDue)
            refetchLater();
    });
    const char view = SelectedViewCode();
    const auto path = TreeFileName(m_context.host, view);
    if (!path) {
        m_rows->clear();
        GMsgBox(QStringLiteral("Unable to load menu tree: the host's system name \"") +
                    fromHost(m_context.host.sysrno("")) + QStringLiteral("\" is not a valid file name."),
                MB_ICONEXCLAMATION, Title);
        return;
    }
    const std::string selected = selectedPageName();
    m_changeNumber = -1;
    const auto number = hostChangeNumber();
    m_rows->showPlaceholder();
    // The rows are not shown while the new tree comes: the old one's memory goes
    // back now, not after the host has built the new file beside it.
    m_tree.clear();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    std::string reply;
    // A host event can end the session, and with it this window, while a large tree comes.
    const QPointer<frmView> alive(this);
    {
        WaitCursor wait;
        // The placeholder is seen while the host builds the tree: lay it out and
        // paint it now, not when the blocked event loop would.
        lstTree->doItemsLayout();
        lstTree->viewport()->repaint();
        // A large tree shows how far it came, with a Cancel; the program answers between
        // its parts and while one is awaited.
        std::unique_ptr<QProgressDialog> progress;
        m_context.host.setTransferProgress([&](std::uint64_t done, std::uint64_t size) {
            if (!alive)
                return false;
            if (size < LargeTreeBytes)
                return true;
            if (!progress) {
                progress = std::make_unique<QProgressDialog>(QStringLiteral("Loading the menu tree..."),
                                                             QStringLiteral("Cancel"), 0, 1000, m_context.mainWindow);
                progress->setObjectName(QStringLiteral("TreeProgress"));
                progress->setWindowTitle(Title);
                progress->setWindowModality(Qt::ApplicationModal);
                progress->setMinimumDuration(0);
                progress->setAutoReset(false);
            }
            // Asked again while a part is awaited: once cancelled, the dialog stays gone.
            if (progress->wasCanceled())
                return false;
            progress->setValue(static_cast<int>(done * 1000 / size));
            QCoreApplication::processEvents();
            return alive && !progress->wasCanceled();
        });
        reply = RequestFile(m_context.host, *path, "buildtree", std::string(1, view));
        m_context.host.setTransferProgress({});
    }
    if (!alive)
        return;
    // The file read is the one asked for: the reply only says whether it came.
    const auto shown = reply.empty() ? std::optional<bool>(false) : showTree(*path);
    if (!shown)
        return; // the window went while the file was read
    if (!*shown) {
        std::error_code ignored;
        std::filesystem::remove(numberFileOf(*path), ignored);
        m_rows->clear();
        // A host event can end the session, and with it this window, while the message waits.
        GMsgBox(QStringLiteral("Unable to load menu tree!"), MB_ICONSTOP, Title);
        if (alive)
            closeWindow();
        return;
    }
    selectPageName(selected);
    // The number asked before the download: notices after it may already be in
    // the file, and applying one again changes nothing.
    std::error_code ignored;
    if (number) {
        m_changeNumber = *number;
        std::ofstream(numberFileOf(*path), std::ios::trunc) << *number << "\n";
    } else {
        std::filesystem::remove(numberFileOf(*path), ignored);
    }
}

std::optional<bool> frmView::showTree(const std::string& path)
{
    TreeFileReport report;
    const QPointer<frmView> alive(this);
    {
        WaitCursor wait;
        m_rows->clear();
        // The old tree's memory goes back before the new one is read.
        m_tree.clear();
        m_loading = true;
        // A scoped account's rows outside its branches are worked out on the
        // reading thread too; outlives the read.
        std::vector<std::uint64_t> outside;
        {
            // Read off this thread: the window goes on answering while a large
            // file is read; the tree comes in whole once it is.
            std::function<void(const MenuTree&)> afterRead;
            if (!m_context.wholeTree) {
                afterRead = [&outside, tops = TreeListModel::TopsOf(m_context.scopeBranches, SelectedViewCode())](
                                const MenuTree& tree) { outside = TreeListModel::OutsideRows(tree, tops); };
            }
            // The window's event loop runs until the read is done, answering paints,
            // timers and the host, but holding back the user's input until the rows
            // are shown (delivered then, not lost), so nothing the user does meets a
            // half-loaded tree. Declared first: the load's thread is joined before
            // the loop it wakes goes.
            QEventLoop loop;
            TreeFileLoad load(path, std::move(afterRead),
                              [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
            if (!load.finished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            if (!alive)
                return std::nullopt; // the window went while the file was read
            m_tree = load.take(report);
        }
        m_loading = false;
        m_rows->setScope(m_context.wholeTree, m_context.scopeBranches, SelectedViewCode());
        if (m_context.wholeTree)
            m_rows->setTree(&m_tree);
        else
            m_rows->setTree(&m_tree, std::move(outside));
        if (m_rows->rowCount() > 0)
            lstTree->setCurrentIndex(m_rows->index(0));
    }
    if (!m_noticesWhileLoading.empty()) {
        // Once whoever loaded has set the change number the rows are at.
        QMetaObject::invokeMethod(
            this,
            [this, notices = std::exchange(m_noticesWhileLoading, {})] {
                const QPointer<frmView> still(this);
                for (const std::string& notice : notices) {
                    if (!still)
                        return;
                    applyNotice(notice);
                }
            },
            Qt::QueuedConnection);
    }
    if (!report.opened)
        return false;
    if (report.damaged()) {
        GMsgBox(QStringLiteral("The menu tree file ") + fromHost(path) + QStringLiteral(" is damaged at line ") +
                    QString::number(report.firstDamagedLine) +
                    QStringLiteral(".  The pages that could be read are shown."),
                MB_ICONEXCLAMATION, Title);
        if (!alive)
            return std::nullopt;
    }
    return true;
}

void frmView::EditSelectedPage()
{
    const QModelIndexList selected = lstTree->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        MessageBeep(0);
        return;
    }
    PageRecord& page = m_context.state.CurrentPage;
    // The name is cut out of the row's drawn text and goes through the fixed-size field first.
    // OpenPage() thus receives the whole field, as it does in jump().
    WriteField(page.name, PageNameOfRow(m_rows->rowText(selected.first().row())));
    OpenPage(m_context, SelectedViewCode(), std::string(page.name.begin(), page.name.end()));
}

std::string frmView::selectedPageName() const
{
    const QModelIndexList selected = lstTree->selectionModel()->selectedIndexes();
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    // The placeholder row of a download stands for no page.
    if (row < 0 || static_cast<std::size_t>(row) >= m_tree.rowCount())
        return {};
    return std::string(m_tree.rowPageName(static_cast<std::size_t>(row)));
}

void frmView::PreviewSelectedPage()
{
    const std::string name = selectedPageName();
    if (name.empty() || !m_context.showPreview) {
        MessageBeep(0);
        return;
    }
    m_context.showPreview(SelectedViewCode(), name);
}

void frmView::ShadeUnreached()
{
    const QPointer<frmView> alive(this);
    const QString typed = GInputBox(QStringLiteral("Shade the pages that a caller with these keys cannot reach.\n\n"
                                                   "Keys, separated by commas (* for every key; none: no keys):"),
                                    QStringLiteral("Shade what KEYS cannot reach"), QString());
    if (!alive)
        return;
    const std::optional<std::string> keys = toHost(typed.simplified().remove(QLatin1Char(' ')));
    if (!keys) {
        MessageBeep(0);
        return;
    }
    // Any tree the file holds has at most as many pages as rows; a host that
    // says more is not believed.
    m_shade->start(SelectedViewCode(), *keys, static_cast<std::size_t>(m_rows->rowCount()) * 2 + 1024);
}

void frmView::showTreeMenu(const QPoint& at)
{
    QMenu menu(this);
    QAction* preview = menu.addAction(QStringLiteral("&Preview as caller..."));
    preview->setObjectName(QStringLiteral("mnuPreview"));
    preview->setEnabled(!selectedPageName().empty() && m_context.showPreview);
    QAction* shade = menu.addAction(QStringLiteral("Shade what KEYS cannot reach"));
    shade->setObjectName(QStringLiteral("mnuShade"));
    QAction* unshade = menu.addAction(QStringLiteral("Shade &nothing"));
    unshade->setObjectName(QStringLiteral("mnuUnshade"));
    unshade->setEnabled(!m_shade->summary().isEmpty());
    connect(preview, &QAction::triggered, this, &frmView::PreviewSelectedPage);
    connect(shade, &QAction::triggered, this, &frmView::ShadeUnreached);
    connect(unshade, &QAction::triggered, m_shade, &TreeShade::stop);
    menu.exec(lstTree->viewport()->mapToGlobal(at));
}

void frmView::jump()
{
    // A host event can end the session, and with it this window, while the dialog waits.
    const QPointer<frmView> alive(this);
    frmJump::ask(m_context);
    // The pointer is tested first because PlacedWindow(this) must not be reached once the view is
    // gone.
    if (!alive || !PlacedWindow(this)->isVisible())
        return;
    const PageRecord& page = m_context.state.CurrentPage;
    const std::string name(page.name.begin(), page.name.end());
    if (!TrimRight(name).empty())
        OpenPage(m_context, SelectedViewCode(), name);
}

void frmView::closeWindow()
{
    // Closes the outer window rather than the form, so that no empty frame is left behind.
    PlacedWindow(this)->close();
}

void frmView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const double W = twips::fromPixels(width());
    const double H = twips::fromPixels(height());
    twips::place(lstTree, 120, 120, std::max(0.0, W - 240), std::max(0.0, H - 2130));
    twips::place(lblShade, 120, H - 1995, 2415, 480);
    twips::place(cmdPreview, W - 1695, H - 1950, 1575, 375);
    twips::place(Frame3D1, 120, H - 1455, 2415, 1215);
    twips::place(cmdOk, W - 1695, H - 1470, 1575, 375);
    twips::place(cmdJump, W - 1695, H - 990, 1575, 375);
    twips::place(cmdRefresh, W - 1695, H - 510, 1575, 375);
}

bool frmView::eventFilter(QObject* watched, QEvent* event)
{
    // The outer window snaps back to its smallest size; minimised or maximised it is left alone.
    if (event->type() == QEvent::Resize && watched == PlacedWindow(this)) {
        auto* window = static_cast<QWidget*>(watched);
        if (!(window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
            // Only the dimension that is too small changes; std::max keeps the other. The resize
            // sends a second event through this filter, which then finds both limits met, so the
            // correction ends there.
            const int minWidth = twips::toPixels(MinOuterWidth);
            const int minHeight = twips::toPixels(MinOuterHeight);
            if (window->width() < minWidth || window->height() < minHeight)
                window->resize(std::max(window->width(), minWidth), std::max(window->height(), minHeight));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && cmdOk->isEnabled()) {
        // Goes through the button's clicked signal and so has the same effect as the mouse,
        // including the beep when no row is selected.
        cmdOk->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmView::closeEvent(QCloseEvent* event)
{
    // Done while the window still exists, since its position and size are read from it.
    SaveWindowPlacement(m_context, this, PlacementKey, true);
    event->accept();
}

void ShowTreeWindow(AppContext& context)
{
    frmView* view = FindChildForm<frmView>(context.mdiArea);
    if (!view) {
        view = new frmView(context);
        AddChildForm(context.mdiArea, view,
                     Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint,
                     false);
        QPointer<frmView> guard = view;
        view->open();
        if (!guard || !guard->isVisible())
            return; // it closed itself: the tree could not be loaded
    }
    BringFormForward(context.mdiArea, view);
    view->lstTree->setFocus();
}
