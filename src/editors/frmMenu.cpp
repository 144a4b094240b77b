/*
 * Edits one menu page: its access settings, its options and the table of selections it leads to.
 * The constructor builds the boxes, then load() fills them from m_page and readSelections()
 * fetches the selections from the host. fillPage() carries the boxes back into m_page, but the
 * selections take no part in that; swaps are sent to the host at once. A selection being edited
 * travels through the shared ProgramState and comes back when txtHack changes. Several steps wait
 * on a message box or the host, so they check afterwards that the window still exists.
 */
#include "editors/frmMenu.h"

#include "dialogs/GMsgBox.h"
#include "editors/EditorControls.h"
#include "editors/SelectionLine.h"
#include "editors/frmOneChild.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "records/Bytes.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/SetPageFlag.h"
#include "tree/PageOperations.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <string>

using editor::hostText;
using editor::hostTextBox;
using editor::named;

namespace {

const QString Title = QStringLiteral("Treewright");

// With 25 selections to a page this is 24. It is signed so that it compares with list rows, where
// -1 means no current row, and so that a loop can count down past 0.
constexpr int LastPosition = static_cast<int>(SelectionsPerPage) - 1;

// Drops trailing blanks before a text is written to a field. readSelections() also uses it, to
// tell a used destination from a blank one.
std::string storedText(std::string_view text)
{
    return std::string(TrimRight(text));
}

const PageEditor::Design MenuDesign = {
    .objectName = "frmMenu",
    .width = 6030,
    .height = 5535,
    .treeItem = QStringLiteral("Menu &Tree..."),
    .deleteItem = QStringLiteral("&Delete"),
    .renameItem = QStringLiteral("&Rename..."),
    .accessFrame = QRect(120, 0, 4215, 1215),
    .allowGo = QPoint(1680, 360),
    .keyLabel = QPoint(240, 720),
    .keyLabelName = "Label1",
    .goKey = QPoint(2160, 720),
    .saveTop = 120,
    .saveIsDefault = false,
};

} // namespace

frmMenu::frmMenu(AppContext& context, QWidget* parent) : PageEditor(context, context.state.OpenMenu, MenuDesign, parent)
{
    Label1 = goKeyLabel();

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
    // A line wider than the list is scrolled to, never cut; its tooltip shows it whole.
    lstKids->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    lstKids->setTextElideMode(Qt::ElideNone);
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

    cmdEdit->setAutoDefault(true);
    cmdSwap->setAutoDefault(true);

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

    // The file box goes with this check box on mode 'A' pages only. On other pages the same box
    // stands for "Show as icons?" and load() has hidden the file box.
    connect(chkShowFile, &QCheckBox::toggled, this, [this](bool on) {
        if (m_page.mode == 'A') {
            txtDisplayFile->setEnabled(on);
            Label2->setEnabled(on);
        }
        markChanged();
    });
    connect(chkAutoSelect, &QCheckBox::toggled, this, &frmMenu::markChanged);
    for (QLineEdit* box : {txtDisplayFile, txtTitle})
        connect(box, &QLineEdit::textChanged, this, &frmMenu::markChanged);

    connect(cmdSwap, &QPushButton::clicked, this, &frmMenu::startSwap);
    connect(cmdEdit, &QPushButton::clicked, this, &frmMenu::editSelection);
    connect(lstKids, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { listClicked(index.row()); });
    // A line chosen with the keyboard counts as a click, except while a swap
    // waits for its second line: that one is clicked, or taken with Space or Enter.
    connect(lstKids, &QListWidget::currentRowChanged, this, [this](int row) {
        // During a swap startSwap() has turned cmdEdit off, and moving through the lines with the
        // arrow keys must not turn it on again.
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
    // EditSelection and EditSelectionIndex must be set before the box is changed, because both are
    // read the moment the signal arrives. The signal comes only when the text differs from the old
    // one, so the box has to be given a new value. An index outside 0..24 is ignored.
    connect(txtHack, &QLineEdit::textChanged, this, [this] {
        const std::int16_t index = m_context.state.EditSelectionIndex;
        if (index >= 0 && index <= LastPosition)
            m_selections[static_cast<std::size_t>(index)] = m_context.state.EditSelection;
    });

    // The lambda holds the context and not this window, so it uses nothing of the editor itself
    // when it runs.
    alsoWhenGone([&context] {
        if (context.closeSelectionEditor)
            context.closeSelectionEditor();
    });

    // load() comes after the connections, so filling the boxes sets off the change handlers; it
    // undoes their effect at its end. readSelections() takes the mode and name from m_page, and
    // may show a message while the window is still being made.
    load();
    readSelections();
}

void frmMenu::load()
{
    PageRecord& page = m_page;

    // The root page cannot be deleted, renamed or retyped from here.
    mnuAdvanced->menuAction()->setEnabled(FieldText(page.name) != "TOP");

    if (page.mode == 'A') {
        // The flag means the opposite of the box here: a page with FLAG_FILEICONS clear shows
        // "Show file" checked, and its file box can be typed in.
        const bool showFile = (page.flags & FLAG_FILEICONS) == 0;
        chkShowFile->setChecked(showFile);
        txtDisplayFile->setEnabled(showFile);
        Label2->setEnabled(showFile);
        editor::showText(txtDisplayFile,
                         fromHost(TrimRight(std::string_view(page.dispfile.data(), page.dispfile.size()))));
    } else {
        // The same check box serves the other view under a new caption and help topic. There it
        // follows FLAG_FILEICONS directly, without the inversion.
        chkShowFile->setText(QStringLiteral("Show as icons?"));
        SetHelpContext(chkShowFile, 15);
        txtDisplayFile->setVisible(false);
        Label2->setVisible(false);
        chkShowFile->setChecked((page.flags & FLAG_FILEICONS) != 0);
    }

    loadAccess(QStringLiteral("menu page: "));
    editor::showField(txtTitle, page.title);
    chkAutoSelect->setChecked((page.flags & FLAG_AUTOSELECT) != 0);

    // Filling the boxes counted as changes; the page is as the host has it.
    cmdOk->setEnabled(false);
    markLoaded();
}

// Fetches the whole table in one request and puts every selection on its line. When the request
// fails, the message is shown and both m_selections and the list stay as they were, which callers
// rely on; in the constructor that means an empty list.
void frmMenu::readSelections()
{
    std::string buffer(SelectionTableSize, '\0');
    const std::string command =
        "sa:getlinks " + std::string(1, m_page.mode) + std::string(m_page.name.data(), m_page.name.size());
    if (!RequestRecord(m_context.host, command, static_cast<std::int16_t>(SelectionTableSize), buffer.data())) {
        GMsgBox(QStringLiteral("Couldn't get menu selections.  (!)"), MB_OK, Title);
        return;
    }
    for (std::size_t i = 0; i < SelectionsPerPage; ++i)
        m_selections[i] = SelectionRecord::decode(buffer.data() + i * SelectionRecord::Size);
    // The cast matters where char is signed: the byte 255 would then read as -1 and never equal
    // 255.
    if (static_cast<unsigned char>(m_selections[0].selchr) == 255)
        m_selections[0].selchr = 0;

    // Each used record goes to the line of its number, leaving an empty one
    // behind. A number outside 0..24 has no line: such a record stays where it
    // came and takes that position as its number.
    for (int i = LastPosition; i >= 0; --i) {
        SelectionRecord& record = m_selections[static_cast<std::size_t>(i)];
        // A blank destination trims to an empty text, which does not compare greater than one
        // blank, so the record counts as unused and is not moved.
        const bool used = storedText(std::string_view(record.destpage.data(), record.destpage.size())) > " ";
        if (used && record.number != i && record.number >= 0 && record.number <= LastPosition) {
            m_selections[static_cast<std::size_t>(record.number)] = record;
            record = SelectionRecord{};
        }
        // From here on a record's number equals its index in m_selections. A record moved further
        // down the page keeps its own number, as that line has already been passed.
        record.number = static_cast<std::int16_t>(i);
    }
    fillList();
}

// Reads the host's table to compare it with the one on show, then puts the old one back until the
// operator has answered. After a failed read the two are equal, so no question follows.
void frmMenu::selectionsChangedElsewhere()
{
    const auto shown = m_selections;
    readSelections();
    if (m_selections == shown)
        return; // this editor's own change, or one that left them as shown
    const auto fetched = m_selections;
    m_selections = shown;
    fillList();
    // The message box lets events run, and one of them may destroy this window; the members may be
    // touched afterwards only if the pointer is still set.
    const QPointer<frmMenu> alive(this);
    const int answer = GMsgBox(QStringLiteral("The selections of this page were changed in another session.  "
                                              "Show them now?"),
                               MB_YESNO | MB_ICONQUESTION, Title);
    if (alive && answer == IDYES) {
        m_selections = fetched;
        fillList();
    }
}

void frmMenu::destinationGone(char view, const std::string& name)
{
    if (m_page.mode != view)
        return;
    // The table in memory settles whether the page is concerned, so the host is not asked for
    // pages that do not lead there.
    const bool shown = std::any_of(m_selections.begin(), m_selections.end(),
                                   [&name](const SelectionRecord& s) { return FieldTextOf(s.destpage) == name; });
    if (!shown)
        return;
    // The row is kept because refilling the list loses it. A pending swap is dropped, since the
    // line it began with may change with the new table.
    const int row = lstKids->currentRow();
    m_swapMode = 0;
    lstKids->unsetCursor();
    readSelections();
    // Choosing the row again in the refilled list also sends currentRowChanged, which turns on the
    // two buttons. That works because m_swapMode has been cleared above.
    if (row >= 0 && row < lstKids->count())
        lstKids->setCurrentRow(row);
}

// Rebuilds the list so that row i shows m_selections[i]; the other methods use the current row
// directly as an index. Clearing loses the current row, so a caller that needs it must set it
// again.
void frmMenu::fillList()
{
    lstKids->clear();
    for (int i = 0; i <= LastPosition; ++i)
        lstKids->addItem(SelectionLine(m_page.mode, i, m_selections[static_cast<std::size_t>(i)]));
    for (int i = 0; i <= LastPosition; ++i)
        SetSelectionLineTip(lstKids->item(i));
}

// Moves the boxes into m_page. The GO key and the display file are stored in capitals, the title
// as typed, each without trailing blanks.
void frmMenu::fillPage()
{
    PageRecord& page = m_page;
    saveAccess();
    SetPageFlag(page, FLAG_AUTOSELECT, chkAutoSelect->isChecked());
    // "Show file" on a terminal page is the bit's opposite; "Show as icons?" is the bit.
    SetPageFlag(page, FLAG_FILEICONS, page.mode == 'A' ? !chkShowFile->isChecked() : chkShowFile->isChecked());
    WriteField(page.gokey, storedText(upperHost(hostText(txtGoKey))));
    WriteField(page.title, storedText(hostText(txtTitle)));
    WriteField(page.dispfile, storedText(upperHost(hostText(txtDisplayFile))));
}

// First half of a swap: remembers the current line and waits for listClicked() to name the second.
// The hint comes once per window; cancelling it gives up this swap, but the next attempt starts
// without it.
void frmMenu::startSwap()
{
    if (!m_hintShown) {
        m_hintShown = true;
        // A host event can end the session, and with it this window, while the hint waits.
        const QPointer<frmMenu> alive(this);
        if (GMsgBox(QStringLiteral("To swap this menu selection, simply click on the menu selection you want to swap "
                                   "it with."),
                    MB_OKCANCEL | MB_ICONINFORMATION, Title) != IDOK ||
            !alive)
            return;
    }
    // Read after the hint has closed, so that it is the line current at that time. Without one
    // there is nothing to swap, and a beep says so.
    const int first = lstKids->currentRow();
    if (first < 0 || first > LastPosition) {
        MessageBeep(0);
        return;
    }
    // The first line is stored because the current row moves on while the operator looks for the
    // second.
    m_swapMode = 1;
    m_swapFirst = static_cast<std::int16_t>(first);
    lstKids->setCursor(Qt::CrossCursor);
    cmdEdit->setEnabled(false);
}

// Completes a waiting swap, or else just enables the buttons for the clicked line. The host swaps
// first, and the local table follows only on the reply "Swapped ok", so a refusal leaves the list
// as it was.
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
                    MB_ICONEXCLAMATION, Title);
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
        // The highlight follows the selection picked first, which now stands on the second line.
        lstKids->setCurrentRow(position);
    }
    cmdEdit->setEnabled(true);
    cmdSwap->setEnabled(true);
}

// Leaves a copy of the selection, its index and this editor's slot in the shared state, then opens
// the selection editor. All three must be set before it opens; m_selections itself changes only
// when txtHack does.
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

// With no selection editor loaded there is nothing to wait for and the answer is true; otherwise
// it is whatever close() returns, false when that window refuses to close.
bool frmMenu::closeDependents()
{
    frmOneChild* selection = frmOneChild::loaded();
    return !selection || PlacedWindow(selection)->close();
}

// While a swap waits, Space and Enter take the current line as the second one. Returning true
// keeps the key from the list; other keys, such as the arrows, still reach it.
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
