#include "editors/frmMenu.h"

#include "dialogs/GMsgBox.h"
#include "dialogs/ShowHelp.h"
#include "editors/SelectionLine.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "records/Bytes.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/SetPageFlag.h"
#include "tree/PageOperations.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/HostTextValidator.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <string>

namespace {

const QString Title = QStringLiteral("Treewright");

constexpr std::int16_t HelpContents = 3;
constexpr int LastPosition = static_cast<int>(SelectionsPerPage) - 1;

template <typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QAction* addItem(QMenu* menu, const char* name, const QString& caption, int helpContext = 0)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    if (helpContext != 0)
        SetHelpContext(action, helpContext);
    return action;
}

QLineEdit* hostTextBox(QWidget* parent, const char* name, int maxLength)
{
    auto* box = named(new QLineEdit(parent), name);
    box->setMaxLength(maxLength);
    box->setValidator(new HostTextValidator(box));
    return box;
}

std::string hostText(const QLineEdit* box)
{
    return toHost(box->text()).value_or(std::string());
}

// Upper case within the host's character set (Latin-1): the accented small
// letters have their capitals 0x20 below them; sharp s and y diaeresis have
// none there and stay.
std::string upperHost(std::string text)
{
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
            c = static_cast<char>(u - 0x20);
    }
    return text;
}

std::string storedText(std::string_view text)
{
    return std::string(TrimRight(text));
}

} // namespace

frmMenu::frmMenu(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("frmMenu"));
    setFont(designFont(8.25));
    setFormGrey(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(twips::toPixels(6030), twips::toPixels(5535));

    SSFrame1 = named(new QGroupBox(QStringLiteral("Access"), this), "SSFrame1");
    SetHelpContext(SSFrame1, 11);
    twips::place(SSFrame1, 120, 0, 4215, 1215);
    chkDisabled = named(new QCheckBox(QStringLiteral("Disabled"), SSFrame1), "chkDisabled");
    twips::place(chkDisabled, 240, 360, 1095, 255);
    chkAllowGO = named(new QCheckBox(QStringLiteral("Allow /GO"), SSFrame1), "chkAllowGO");
    twips::place(chkAllowGO, 1680, 360, 1335, 255);
    Label1 = named(new QLabel(QStringLiteral("Key required for /GO:"), SSFrame1), "Label1");
    twips::place(Label1, 240, 720, 1935, 255);
    txtGoKey = hostTextBox(SSFrame1, "txtGoKey", 15);
    txtGoKey->setEnabled(false);
    twips::place(txtGoKey, 2160, 720, 1815, 285);

    cmdOk = named(new QPushButton(QStringLiteral("&Save"), this), "cmdOk");
    SetHelpContext(cmdOk, 9);
    cmdOk->setEnabled(false);
    twips::place(cmdOk, 4560, 120, 1335, 375);
    cmdCancel = named(new QPushButton(QStringLiteral("&Close"), this), "cmdCancel");
    SetHelpContext(cmdCancel, 10);
    twips::place(cmdCancel, 4560, 720, 1335, 375);

    Frame3D1 = named(new QGroupBox(QStringLiteral("Menu options"), this), "Frame3D1");
    twips::place(Frame3D1, 120, 1320, 5775, 4095);
    chkShowFile = named(new QCheckBox(QStringLiteral("Show file"), Frame3D1), "chkShowFile");
    SetHelpContext(chkShowFile, 14);
    twips::place(chkShowFile, 240, 360, 1695, 255);
    chkAutoSelect = named(new QCheckBox(QStringLiteral("Auto-select"), Frame3D1), "chkAutoSelect");
    SetHelpContext(chkAutoSelect, 22);
    twips::place(chkAutoSelect, 2520, 360, 1575, 255);
    Label2 = named(new QLabel(QStringLiteral("Display file:"), Frame3D1), "Label2");
    twips::place(Label2, 240, 720, 1095, 255);
    txtDisplayFile = hostTextBox(Frame3D1, "txtDisplayFile", 79);
    SetHelpContext(txtDisplayFile, 14);
    txtDisplayFile->setEnabled(false);
    twips::place(txtDisplayFile, 1440, 720, 2415, 285);
    Label3 = named(new QLabel(QStringLiteral("Page title:"), Frame3D1), "Label3");
    twips::place(Label3, 240, 1080, 1095, 255);
    txtTitle = hostTextBox(Frame3D1, "txtTitle", 42);
    SetHelpContext(txtTitle, 16);
    twips::place(txtTitle, 1440, 1080, 2415, 285);

    Frame3D2 = named(new QGroupBox(QStringLiteral("Selections"), Frame3D1), "Frame3D2");
    twips::place(Frame3D2, 120, 1440, 5535, 2535);
    lstKids = named(new QListWidget(Frame3D2), "lstKids");
    SetHelpContext(lstKids, 17);
    lstKids->setSelectionMode(QAbstractItemView::SingleSelection);
    lstKids->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette white = lstKids->palette();
    white.setColor(QPalette::Base, Qt::white);
    lstKids->setPalette(white);
    twips::place(lstKids, 120, 360, 5295, 1590);
    cmdEdit = named(new QPushButton(QStringLiteral("&Edit..."), Frame3D2), "cmdEdit");
    SetHelpContext(cmdEdit, 17);
    cmdEdit->setEnabled(false);
    twips::place(cmdEdit, 120, 2040, 1335, 375);
    cmdSwap = named(new QPushButton(QStringLiteral("S&wap..."), Frame3D2), "cmdSwap");
    SetHelpContext(cmdSwap, 32);
    cmdSwap->setEnabled(false);
    twips::place(cmdSwap, 4080, 2040, 1335, 375);

    // The selection editor hands a selection back by flipping this box.
    txtHack = named(new QLineEdit(QStringLiteral("1"), this), "txtHack");
    twips::place(txtHack, 4440, 1080, 375, 285);
    txtHack->setVisible(false);

    // Enter presses the focused button; anywhere else it reaches keyPressEvent
    // and presses the default button, Close.
    cmdCancel->setDefault(true);
    for (QPushButton* button : {cmdOk, cmdCancel, cmdEdit, cmdSwap})
        button->setAutoDefault(true);

    setTabOrder(chkDisabled, chkAllowGO);
    setTabOrder(chkAllowGO, txtGoKey);
    setTabOrder(txtGoKey, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    setTabOrder(cmdCancel, chkShowFile);
    setTabOrder(chkShowFile, chkAutoSelect);
    setTabOrder(chkAutoSelect, txtDisplayFile);
    setTabOrder(txtDisplayFile, txtTitle);
    setTabOrder(txtTitle, lstKids);
    setTabOrder(lstKids, cmdEdit);
    setTabOrder(cmdEdit, cmdSwap);

    buildMenus();

    connect(chkAllowGO, &QCheckBox::toggled, this, [this](bool on) {
        txtGoKey->setEnabled(on);
        Label1->setEnabled(on);
        markChanged();
    });
    connect(chkShowFile, &QCheckBox::toggled, this, [this](bool on) {
        if (m_page.mode == 'A') {
            txtDisplayFile->setEnabled(on);
            Label2->setEnabled(on);
        }
        markChanged();
    });
    for (QCheckBox* box : {chkDisabled, chkAutoSelect})
        connect(box, &QCheckBox::toggled, this, &frmMenu::markChanged);
    for (QLineEdit* box : {txtGoKey, txtDisplayFile, txtTitle})
        connect(box, &QLineEdit::textChanged, this, &frmMenu::markChanged);

    connect(cmdOk, &QPushButton::clicked, this, &frmMenu::save);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { PlacedWindow(this)->close(); });
    connect(cmdSwap, &QPushButton::clicked, this, &frmMenu::startSwap);
    connect(cmdEdit, &QPushButton::clicked, this, &frmMenu::editSelection);
    connect(lstKids, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { listClicked(index.row()); });
    // A line chosen with the keyboard counts as a click, except while a swap
    // waits for its second line: that one is clicked, or taken with Space or Enter.
    connect(lstKids, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && m_swapMode == 0) {
            cmdEdit->setEnabled(true);
            cmdSwap->setEnabled(true);
        }
    });
    lstKids->installEventFilter(this);
    connect(lstKids, &QAbstractItemView::doubleClicked, this, [this] {
        if (cmdEdit->isEnabled())
            editSelection();
    });
    connect(txtHack, &QLineEdit::textChanged, this, [this] {
        const std::int16_t index = m_context.state.EditSelectionIndex;
        if (index >= 0 && index <= LastPosition)
            m_selections[static_cast<std::size_t>(index)] = m_context.state.EditSelection;
    });

    load();
    readSelections();
}

frmMenu::~frmMenu()
{
    goAway();
}

void frmMenu::buildMenus()
{
    mnuMenu = named(new QMenu(QStringLiteral("&File"), this), "mnuMenu");
    mnuView = addItem(mnuMenu, "mnuView", QStringLiteral("Menu &Tree..."), 2);
    mnuCreate = addItem(mnuMenu, "mnuCreate", QStringLiteral("&Create orphan page..."), 4);
    mnuMenu->addSeparator();
    cmdExit = addItem(mnuMenu, "cmdExit", QStringLiteral("&Exit"));
    connect(mnuView, &QAction::triggered, this, [this] { ShowTreeWindow(m_context); });
    connect(mnuCreate, &QAction::triggered, this, [this] { ShowCreatePageDialog(m_context); });
    connect(cmdExit, &QAction::triggered, this, [this] {
        if (m_context.mainWindow)
            m_context.mainWindow->close();
    });

    mnuAdvanced = named(new QMenu(QStringLiteral("&Advanced"), this), "mnuAdvanced");
    SetHelpContext(mnuAdvanced, 5);
    SetHelpContext(mnuAdvanced->menuAction(), 5);
    mnuDelete = addItem(mnuAdvanced, "mnuDelete", QStringLiteral("&Delete"), 6);
    mnuRename = addItem(mnuAdvanced, "mnuRename", QStringLiteral("&Rename..."), 7);
    mnuType = addItem(mnuAdvanced, "mnuType", QStringLiteral("&Change type..."), 8);
    // Each works on a copy: success closes this window.
    connect(mnuDelete, &QAction::triggered, this, [this] {
        const PageRecord page = m_page;
        DeletePage(m_context, page);
    });
    connect(mnuRename, &QAction::triggered, this, [this] {
        const PageRecord page = m_page;
        RenamePage(m_context, page);
    });
    connect(mnuType, &QAction::triggered, this, [this] {
        const PageRecord page = m_page;
        ChangePageType(m_context, page);
    });

    mnuWindow = named(new QMenu(QStringLiteral("&Window"), this), "mnuWindow");
    connect(mnuWindow, &QMenu::aboutToShow, this, &frmMenu::fillWindowMenu);

    mnuHelp = named(new QMenu(QStringLiteral("&Help"), this), "mnuHelp");
    mnuHelpContents = addItem(mnuHelp, "mnuHelpContents", QStringLiteral("&Contents"));
    mnuHelpSearch = addItem(mnuHelp, "mnuHelpSearch", QStringLiteral("&Search for Help on..."));
    mnuHelp->addSeparator();
    mnuAbout = addItem(mnuHelp, "mnuAbout", QStringLiteral("&About Treewright..."));
    connect(mnuHelpContents, &QAction::triggered, this,
            [this] { ShowHelp(m_context.state, mnuHelpContents, HelpContents); });
    connect(mnuHelpSearch, &QAction::triggered, this,
            [this] { ShowHelp(m_context.state, mnuHelpSearch, help::PartialKey); });
    connect(mnuAbout, &QAction::triggered, this, [this] { ShowAboutBox(m_context); });
}

QList<QMenu*> frmMenu::childMenus() const
{
    return {mnuMenu, mnuAdvanced, mnuWindow, mnuHelp};
}

void frmMenu::fillWindowMenu()
{
    mnuWindow->clear();
    QMdiArea* area = m_context.mdiArea;
    if (!area)
        return;
    int number = 1;
    for (QMdiSubWindow* window : area->subWindowList()) {
        if (window->isHidden())
            continue;
        QString caption = window->windowTitle();
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        caption = (number < 10 ? QStringLiteral("&%1 ") : QStringLiteral("%1 ")).arg(number) + caption;
        QAction* item = mnuWindow->addAction(caption);
        item->setCheckable(true);
        item->setChecked(window == area->activeSubWindow());
        const QPointer<QMdiSubWindow> target(window);
        connect(item, &QAction::triggered, this, [area, target] {
            if (target)
                area->setActiveSubWindow(target);
        });
        ++number;
    }
}

void frmMenu::load()
{
    m_page = m_context.state.CurrentPage;
    PageRecord& page = m_page;

    // The root page cannot be deleted, renamed or retyped from here.
    mnuAdvanced->menuAction()->setEnabled(FieldText(page.name) != "TOP");

    if (page.mode == 'A') {
        const bool showFile = (page.flags & FLAG_FILEICONS) == 0;
        chkShowFile->setChecked(showFile);
        txtDisplayFile->setEnabled(showFile);
        Label2->setEnabled(showFile);
        txtDisplayFile->setText(fromHost(TrimRight(std::string_view(page.dispfile.data(), page.dispfile.size()))));
    } else {
        chkShowFile->setText(QStringLiteral("Show as icons?"));
        SetHelpContext(chkShowFile, 15);
        chkDisabled->setEnabled(false);
        txtDisplayFile->setVisible(false);
        Label2->setVisible(false);
        chkShowFile->setChecked((page.flags & FLAG_FILEICONS) != 0);
    }

    setWindowTitle(QLatin1String(page.mode == 'A' ? "A/A " : "C/S ") + QStringLiteral("menu page: ") +
                   fromHost(std::string_view(page.name.data(), page.name.size())));

    chkDisabled->setChecked((page.flags & FLAG_DISABLED) != 0);
    const bool allowGo = (page.flags & FLAG_ALLOWGO) != 0;
    chkAllowGO->setChecked(allowGo);
    txtGoKey->setEnabled(allowGo);
    Label1->setEnabled(allowGo);

    txtGoKey->setText(fromHost(FieldText(page.gokey)));
    txtTitle->setText(fromHost(FieldText(page.title)));
    chkAutoSelect->setChecked((page.flags & FLAG_AUTOSELECT) != 0);
    // A text longer than its box shows its beginning.
    for (QLineEdit* box : {txtGoKey, txtDisplayFile, txtTitle})
        box->setCursorPosition(0);

    // Filling the boxes counted as changes; the page is as the host has it.
    cmdOk->setEnabled(false);
}

void frmMenu::readSelections()
{
    std::string buffer(SelectionTableSize, '\0');
    const std::string command =
        "sa:getlinks " + std::string(1, m_page.mode) + std::string(m_page.name.data(), m_page.name.size());
    if (!RequestRecord(m_context.host, command, static_cast<std::int16_t>(SelectionTableSize), buffer.data())) {
        GMsgBox(QStringLiteral("Couldn't get menu selections.  (!)"), 0, Title);
        return;
    }
    for (std::size_t i = 0; i < SelectionsPerPage; ++i)
        m_selections[i] = SelectionRecord::decode(buffer.data() + i * SelectionRecord::Size);
    if (static_cast<unsigned char>(m_selections[0].selchr) == 255)
        m_selections[0].selchr = 0;

    // Each used record goes to the line of its number, leaving an empty one
    // behind. A number outside 0..24 has no line: such a record stays where it
    // came and takes that position as its number.
    for (int i = LastPosition; i >= 0; --i) {
        SelectionRecord& record = m_selections[static_cast<std::size_t>(i)];
        const bool used = storedText(std::string_view(record.destpage.data(), record.destpage.size())) > " ";
        if (used && record.number != i && record.number >= 0 && record.number <= LastPosition) {
            m_selections[static_cast<std::size_t>(record.number)] = record;
            record = SelectionRecord{};
        }
        record.number = static_cast<std::int16_t>(i);
    }
    fillList();
}

void frmMenu::fillList()
{
    lstKids->clear();
    for (int i = 0; i <= LastPosition; ++i)
        lstKids->addItem(SelectionLine(m_page.mode, i, m_selections[static_cast<std::size_t>(i)]));
}

void frmMenu::markChanged()
{
    cmdOk->setEnabled(true);
}

void frmMenu::save()
{
    PageRecord& page = m_page;
    SetPageFlag(page, FLAG_DISABLED, chkDisabled->isChecked());
    SetPageFlag(page, FLAG_ALLOWGO, chkAllowGO->isChecked());
    SetPageFlag(page, FLAG_AUTOSELECT, chkAutoSelect->isChecked());
    // "Show file" on a terminal page is the bit's opposite; "Show as icons?" is the bit.
    SetPageFlag(page, FLAG_FILEICONS, page.mode == 'A' ? !chkShowFile->isChecked() : chkShowFile->isChecked());
    WriteField(page.gokey, storedText(upperHost(hostText(txtGoKey))));
    WriteField(page.title, storedText(hostText(txtTitle)));
    WriteField(page.dispfile, storedText(upperHost(hostText(txtDisplayFile))));

    const std::string reply =
        SendRecord(m_context.host,
                   "sa:setpage " + std::string(1, page.mode) + std::string(page.name.data(), page.name.size()), page);
    if (reply == "Update successful") {
        PlacedWindow(this)->close();
        return;
    }
    GMsgBox(QStringLiteral("Unable to save changes: ") + fromHost(reply), 48, Title);
}

void frmMenu::startSwap()
{
    if (!m_hintShown) {
        m_hintShown = true;
        // A host event can end the session, and with it this window, while the hint waits.
        const QPointer<frmMenu> alive(this);
        if (GMsgBox(QStringLiteral("To swap this menu selection, simply click on the menu selection you want to swap "
                                   "it with."),
                    65, Title) != 1 ||
            !alive)
            return;
    }
    const int first = lstKids->currentRow();
    if (first < 0 || first > LastPosition) {
        MessageBeep(0);
        return;
    }
    m_swapMode = 1;
    m_swapFirst = static_cast<std::int16_t>(first);
    lstKids->setCursor(Qt::CrossCursor);
    cmdEdit->setEnabled(false);
}

void frmMenu::listClicked(int position)
{
    if (m_swapMode == 1 && position >= 0 && position <= LastPosition) {
        m_swapMode = 0;
        lstKids->unsetCursor();
        const std::string reply = SendRecord(m_context.host,
                                             "sa:swapsel " + std::string(1, m_page.mode) + FieldText(m_page.name) +
                                                 " " + std::to_string(position),
                                             bytes::i16Payload(m_swapFirst), 2);
        if (reply != "Swapped ok") {
            GMsgBox(QStringLiteral("Unable to swap selections: ") +
                        (reply.empty() ? QStringLiteral("(Invalid response from server)") : fromHost(reply)),
                    48, Title);
            return;
        }
        const auto first = static_cast<std::size_t>(m_swapFirst);
        const auto second = static_cast<std::size_t>(position);
        const SelectionRecord keep = m_selections[first];
        m_selections[first] = m_selections[second];
        m_selections[first].number = m_swapFirst;
        m_selections[second] = keep;
        m_selections[second].number = static_cast<std::int16_t>(position);
        fillList();
        lstKids->setCurrentRow(position);
    }
    cmdEdit->setEnabled(true);
    cmdSwap->setEnabled(true);
}

void frmMenu::editSelection()
{
    const int position = lstKids->currentRow();
    if (position < 0 || position > LastPosition) {
        MessageBeep(0);
        return;
    }
    ProgramState& state = m_context.state;
    state.EditSelection = m_selections[static_cast<std::size_t>(position)];
    state.EditOwnerSlot = static_cast<std::int16_t>(EditorSlot(this));
    state.EditSelectionIndex = static_cast<std::int16_t>(position);
    if (m_context.showSelectionEditor)
        m_context.showSelectionEditor();
}

bool frmMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lstKids && event->type() == QEvent::KeyPress && m_swapMode == 1) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            listClicked(lstKids->currentRow());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmMenu::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        cmdCancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmMenu::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A fixed border: the sub-window keeps the size of the form it holds.
    if (QWidget* window = PlacedWindow(this); window != this && !window->isMinimized())
        window->setFixedSize(size().grownBy(window->contentsMargins()));
}

void frmMenu::closeEvent(QCloseEvent* event)
{
    goAway();
    event->accept();
}

void frmMenu::goAway()
{
    if (m_gone)
        return;
    m_gone = true;
    FreeEditorSlot(m_context.state.OpenMenu, this);
    if (m_context.closeSelectionEditor)
        m_context.closeSelectionEditor();
}
