/*
 * Edits one selection record of a menu page in a form and sends it to the host.
 * ShowSelectionEditor builds the window, and load() copies the record, its position and the
 * owner's slot out of ProgramState into members. Saving runs through sendSelection(), which checks
 * the boxes, lets settleDestination() deal with a changed destination, sends the record, and on
 * success passes it back to the owner through handBack(). Message boxes wait in an event loop in
 * which the window can be deleted, so code that goes on after one checks a QPointer to the window
 * first. Closing passes through closeEvent(), which asks about unsaved changes.
 */
#include "editors/frmOneChild.h"

#include "dialogs/GMsgBox.h"
#include "editors/EditorControls.h"
#include "editors/SelectionLine.h"
#include "editors/frmMenu.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "records/FieldText.h"
#include "tree/PageOperations.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>

using editor::hostText;
using editor::hostTextBox;
using editor::named;

namespace {

const QString Title = QStringLiteral("Treewright");

// Registers the open editor without owning it. The QPointer turns null by itself when the window
// is deleted, so loaded() cannot hand out a dangling pointer even if the session ends without a
// normal close.
QPointer<frmOneChild> s_loaded;

// The drop-down list of what users without the key see; opening it counts as a change.
class OptionList : public QComboBox
{
public:
    // The callback runs on opening and not at construction, so it may refer to controls that the
    // form creates later.
    OptionList(QWidget* parent, std::function<void()> opened) : QComboBox(parent), m_opened(std::move(opened)) {}
    void showPopup() override
    {
        m_opened();
        QComboBox::showPopup();
    }

private:
    std::function<void()> m_opened;
};

// Only trailing blanks go: "  AB  " gives "  AB". Leading blanks count as part of the value.
std::string trimmedText(const QLineEdit* box)
{
    return std::string(TrimRight(hostText(box)));
}

// A field as stored, all its characters, with a NUL and what follows it read as blanks.
std::string storedText(std::span<const char> field)
{
    return PadField(FieldTextOf(field), field.size());
}

QLineEdit* textBox(QWidget* form, const char* name, int maxLength, int helpContext)
{
    QLineEdit* box = hostTextBox(form, name, maxLength);
    SetHelpContext(box, helpContext);
    return box;
}

} // namespace

frmOneChild::frmOneChild(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("frmOneChild"));
    setFont(designFont(8.25));
    setFormGrey(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(twips::toPixels(5295), twips::toPixels(3855));

    Label2 = named(new QLabel(QStringLiteral("Selection character:"), this), "Label2");
    twips::place(Label2, 120, 120, 1815, 255);
    txtSelchr = textBox(this, "txtSelchr", 1, 23);
    twips::place(txtSelchr, 1920, 120, 375, 285);

    Label5 = named(new QLabel(QStringLiteral("Icon name:"), this), "Label5");
    twips::place(Label5, 120, 480, 975, 255);
    txtIconame = textBox(this, "txtIconame", 8, 24);
    twips::place(txtIconame, 120, 720, 1815, 285);
    cmdPick = named(new QPushButton(QStringLiteral("P&ick"), this), "cmdPick");
    SetHelpContext(cmdPick, 24);
    twips::place(cmdPick, 1920, 720, 615, 285);

    Label6 = named(new QLabel(QStringLiteral("Key required:"), this), "Label6");
    twips::place(Label6, 2760, 480, 1575, 255);
    txtKeyreq = textBox(this, "txtKeyreq", 15, 25);
    twips::place(txtKeyreq, 2760, 720, 2415, 285);

    Label1 = named(new QLabel(QStringLiteral("Destination page:"), this), "Label1");
    twips::place(Label1, 120, 1200, 1575, 255);
    txtDestpage = textBox(this, "txtDestpage", 15, 26);
    twips::place(txtDestpage, 120, 1440, 1815, 285);
    cmdJump = named(new QPushButton(QStringLiteral("&Jump"), this), "cmdJump");
    SetHelpContext(cmdJump, 26);
    twips::place(cmdJump, 1920, 1440, 615, 285);

    Label7 = named(new QLabel(QStringLiteral("If user doesn't have key..."), this), "Label7");
    twips::place(Label7, 2760, 1200, 2415, 255);
    // The lambda reaches cmdOk through the form, and cmdOk does not exist yet at this point. That
    // works because it first runs when a user opens the list.
    cmbOptdsp = named(new OptionList(this, [this] { cmdOk->setEnabled(true); }), "cmbOptdsp");
    SetHelpContext(cmbOptdsp, 25); // the topic of what users without the key see
    twips::place(cmbOptdsp, 2760, 1440, 2415, 300);

    Label3 = named(new QLabel(QStringLiteral("Short description:"), this), "Label3");
    twips::place(Label3, 120, 1920, 1575, 255);
    txtShortd = textBox(this, "txtShortd", 30, 27);
    twips::place(txtShortd, 120, 2160, 5055, 285);

    Label4 = named(new QLabel(QStringLiteral("Long description:"), this), "Label4");
    twips::place(Label4, 120, 2640, 1575, 255);
    txtLongd = textBox(this, "txtLongd", 49, 28);
    twips::place(txtLongd, 120, 2880, 5055, 285);

    cmdOk = named(new QPushButton(QStringLiteral("&Save"), this), "cmdOk");
    SetHelpContext(cmdOk, 29);
    twips::place(cmdOk, 120, 3360, 975, 375);
    cmdCancel = named(new QPushButton(QStringLiteral("&Close"), this), "cmdCancel");
    SetHelpContext(cmdCancel, 30);
    twips::place(cmdCancel, 1200, 3360, 975, 375);
    // Enter presses the focused button; anywhere else in the window it reaches
    // keyPressEvent and presses the default button, Save.
    cmdOk->setDefault(true);
    // Qt turns autoDefault on by itself only for buttons inside a QDialog. This form is a plain
    // QWidget, so without this loop a focused button would not react to Enter.
    for (QPushButton* button : {cmdPick, cmdJump, cmdOk, cmdCancel})
        button->setAutoDefault(true);

    setTabOrder(txtSelchr, txtIconame);
    setTabOrder(txtIconame, cmdPick);
    setTabOrder(cmdPick, txtKeyreq);
    setTabOrder(txtKeyreq, txtDestpage);
    setTabOrder(txtDestpage, cmdJump);
    setTabOrder(cmdJump, cmbOptdsp);
    setTabOrder(cmbOptdsp, txtShortd);
    setTabOrder(txtShortd, txtLongd);
    setTabOrder(txtLongd, cmdOk);
    setTabOrder(cmdOk, cmdCancel);

    // Loading comes before the connections below. The other way round, filling the boxes would
    // fire textChanged and enable Save on an untouched record.
    load();

    for (QLineEdit* box : {txtSelchr, txtIconame, txtKeyreq, txtDestpage, txtShortd, txtLongd})
        connect(box, &QLineEdit::textChanged, this, [this] { cmdOk->setEnabled(true); });
    // By the keyboard or the wheel the list changes without being opened.
    connect(cmbOptdsp, &QComboBox::currentIndexChanged, this, [this] { cmdOk->setEnabled(true); });
    connect(cmdOk, &QPushButton::clicked, this, &frmOneChild::save);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOneChild::closeWindow);
    connect(cmdJump, &QPushButton::clicked, this, &frmOneChild::jump);
    connect(cmdPick, &QPushButton::clicked, this, &frmOneChild::pick);
}

frmOneChild* frmOneChild::loaded()
{
    return s_loaded.data();
}

// Returns a copy, looked up anew at each call, so the result reflects what the slot holds now. A
// slot outside the array gives a default record instead of an out-of-range read; callers get no
// other sign of that.
PageRecord frmOneChild::ownerPage() const
{
    const auto& pages = m_context.state.OpenMenu.pages;
    if (m_ownerSlot < 0 || static_cast<std::size_t>(m_ownerSlot) >= pages.size())
        return PageRecord{};
    return pages[static_cast<std::size_t>(m_ownerSlot)];
}

// Uses the same slot number as ownerPage(), but in the array of windows. Null means that the slot
// is out of range or its window is gone, and callers have to check for it.
QWidget* frmOneChild::ownerWindow() const
{
    const auto& editors = m_context.state.OpenMenu.editors;
    if (m_ownerSlot < 0 || static_cast<std::size_t>(m_ownerSlot) >= editors.size())
        return nullptr;
    return qobject_cast<QWidget*>(editors[static_cast<std::size_t>(m_ownerSlot)].data());
}

// Takes the selection from ProgramState into members, so later changes to EditSelection by others
// do not reach this window. The layout then follows the owner page's mode: a 'C' page shows icon
// and long description, other pages show the selection character.
void frmOneChild::load()
{
    const ProgramState& state = m_context.state;
    m_selection = state.EditSelection;
    m_ownerSlot = state.EditOwnerSlot;
    m_position = state.EditSelectionIndex;
    const PageRecord owner = ownerPage();

    // Selections are numbered from zero in the record and from one on screen, so number 0 reads
    // "Selection #1".
    setWindowTitle(QStringLiteral("Selection #%1 on page: ").arg(m_selection.number + 1) +
                   fromHost(storedText(owner.name)));

    const bool client = owner.mode == 'C';
    // Boxes hidden in either branch are not filled and stay empty, and editedSelection() reads
    // them as empty too. Since m_loaded is built the same way, the hidden fields do not count as a
    // change.
    if (client) {
        Label2->hide();
        txtSelchr->hide();
        editor::showField(txtIconame, m_selection.iconame);
        editor::showField(txtLongd, m_selection.longd);
    } else {
        // Pick goes too: a terminal page's selections have no icon to pick.
        for (QWidget* hidden :
             {static_cast<QWidget*>(Label5), static_cast<QWidget*>(txtIconame), static_cast<QWidget*>(cmdPick),
              static_cast<QWidget*>(Label4), static_cast<QWidget*>(txtLongd)})
            hidden->hide();
        // A blank character is shown as an empty box. The box holds one character, so a visible
        // blank would fill it and block typing.
        const std::string selchr(1, m_selection.selchr);
        txtSelchr->setText(TrimRight(selchr).empty() ? QString() : fromHost(selchr));
    }

    // The order of the entries is the stored value on a terminal page: 0 hide, 1 dim, 2 show. On a
    // "C" page "Show option" moves up to entry 1, which the code reading the list has to turn back
    // into 2.
    cmbOptdsp->clear();
    cmbOptdsp->addItem(QStringLiteral("Hide option"));
    if (!client)
        cmbOptdsp->addItem(QStringLiteral("Dim option"));
    cmbOptdsp->addItem(QStringLiteral("Show option"));

    editor::showField(txtShortd, m_selection.shortd);
    editor::showField(txtDestpage, m_selection.destpage);
    editor::showField(txtKeyreq, m_selection.keyreq);

    // On a "C" page the list has no "Dim option"; a value without an entry shows as "Show option".
    const int shown = m_selection.optdsp == 0 ? 0 : client ? 1 : std::min<int>(m_selection.optdsp, 2);
    // For example, optdsp 2 selects entry 2 on a terminal page but entry 1 on a "C" page, and a
    // stored 7 on a terminal page is cut to entry 2.
    cmbOptdsp->setCurrentIndex(shown);

    // These two steps come last. The baseline is read back from the filled boxes rather than
    // copied from m_selection, so differences that come from loading alone, such as trimmed blanks
    // or an optdsp of 1 shown as "Show option" on a "C" page, do not look like edits.
    cmdOk->setEnabled(false);
    m_loaded = editedSelection();
}

// Starts from m_selection so that fields without a box, such as the number, keep their values. It
// changes nothing in the window, and load() and hasUnsavedChanges() both use it, which keeps their
// comparison fair. The destination is put in capitals, so retyping "news" over "NEWS" is no
// change.
SelectionRecord frmOneChild::editedSelection() const
{
    SelectionRecord record = m_selection;
    WriteField(record.destpage, upperHost(trimmedText(txtDestpage)));
    WriteField(record.iconame, trimmedText(txtIconame));
    WriteField(record.keyreq, trimmedText(txtKeyreq));
    WriteField(record.shortd, trimmedText(txtShortd));
    WriteField(record.longd, trimmedText(txtLongd));
    const std::string selchr = trimmedText(txtSelchr);
    record.selchr = selchr.empty() ? ' ' : selchr.front();
    // currentIndex() is -1 when nothing is selected; that counts as entry 0, "Hide option". On a
    // "C" page entry 1 is then stored as 2, the value for "Show option".
    const int entry = std::max(cmbOptdsp->currentIndex(), 0);
    record.optdsp = static_cast<std::uint8_t>(ownerMode() == 'C' && entry == 1 ? 2 : entry);
    return record;
}

// After a successful save or an accepted close the answer is false whatever the boxes hold, so the
// close that follows a save asks nothing.
bool frmOneChild::hasUnsavedChanges() const
{
    return !m_saved && !m_closed && editedSelection() != m_loaded;
}

// The window closes only if the host took the record. The alive test must come before
// closeWindow(), as the questions inside sendSelection() can outlast this object.
void frmOneChild::save()
{
    const QPointer<frmOneChild> alive(this);
    if (sendSelection() && alive)
        closeWindow();
}

// False also when the window went while a question waited.
bool frmOneChild::sendSelection()
{
    // A host event can end the session, and with it this window, while a question waits.
    const QPointer<frmOneChild> alive(this);
    // Copied once, before the first question, so that the mode and page name used in the command
    // at the end are the ones the checks were made for.
    const PageRecord owner = ownerPage();
    const char mode = owner.mode;
    // The focus moves after the message is dismissed, and only if the window is still there. The
    // reference to alive is good because the lambda is used inside this call alone.
    const auto refuse = [&alive](const QString& text, std::int16_t flags, QLineEdit* box) {
        GMsgBox(text, flags, Title);
        if (alive)
            box->setFocus();
    };
    if (mode == 'A' && trimmedText(txtSelchr).empty()) {
        refuse(QStringLiteral("You cannot save without setting a selection character!"), MB_ICONSTOP, txtSelchr);
        return false;
    }
    if (mode == 'A' && (!confirmSelectionCharacter() || !alive))
        return false;
    // Leading blanks stay: they are part of the name the host is asked about.
    const std::string dest = upperHost(trimmedText(txtDestpage));
    if (dest.empty()) {
        refuse(QStringLiteral("You cannot save without setting a destination page!"), MB_ICONSTOP, txtDestpage);
        return false;
    }
    if (dest == "TOP") {
        refuse(QStringLiteral("Sorry, you cannot name TOP as a destination page."), MB_ICONEXCLAMATION, txtDestpage);
        return false;
    }
    // An unchanged destination skips the host's page check and the orphan warning.
    // settleDestination() writes an accepted name into m_selection, so if the update below then
    // fails, a second Save with the same name does not ask or create the page again.
    if (dest != FieldText(m_selection.destpage) && (!settleDestination(dest) || !alive))
        return false;

    // From here on m_selection itself is changed, after the questions are done; a refusal above
    // leaves these fields as they were. The destination is already in place, either unchanged or
    // set by settleDestination().
    WriteField(m_selection.iconame, trimmedText(txtIconame));
    WriteField(m_selection.keyreq, trimmedText(txtKeyreq));
    WriteField(m_selection.shortd, trimmedText(txtShortd));
    WriteField(m_selection.longd, trimmedText(txtLongd));
    const std::string selchr = trimmedText(txtSelchr);
    m_selection.selchr = selchr.empty() ? ' ' : selchr.front();
    const int entry = std::max(cmbOptdsp->currentIndex(), 0);
    m_selection.optdsp = static_cast<std::uint8_t>(mode == 'C' && entry == 1 ? 2 : entry);

    // The command carries the owner's mode letter followed directly by its page name at full field
    // width, with the record as the data. Success is the exact reply "Updated ok"; any other text
    // is shown to the user as the error.
    const std::string reply =
        SendRecord(m_context.host, "sa:setselection " + std::string(1, mode) + storedText(owner.name), m_selection);
    if (reply != "Updated ok") {
        // The window stays with what was typed, so that nothing is lost.
        GMsgBox(QStringLiteral("Error updating link: ") + fromHost(reply), MB_ICONEXCLAMATION, Title);
        return false;
    }
    // The owner is updated before m_saved is set, and both happen before the caller closes the
    // window, because the editor's members are the source of the data.
    handBack();
    m_saved = true;
    return true;
}

// Compares with the lines the owner window holds, not with the host. Without an owner window there
// is nothing to compare, and the save goes on. The first clash decides: a Yes there accepts the
// character without asking about further lines that use it.
bool frmOneChild::confirmSelectionCharacter()
{
    auto* owner = qobject_cast<frmMenu*>(ownerWindow());
    if (!owner)
        return true;
    // A letter and its capital are one key to the users, as Check tree counts them.
    const std::string typed = upperHost(trimmedText(txtSelchr));
    const auto& lines = owner->selections();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const SelectionRecord& other = lines[i];
        // The selection being edited is skipped, as it would clash with itself, and so are lines
        // without a destination. Both sides are put in capitals, so "a" typed here clashes with
        // "A" there.
        if (static_cast<int>(i) == m_position || FieldTextOf(other.destpage).empty() ||
            upperHost(std::string(1, other.selchr)) != typed)
            continue;
        const QString shortd = fromHost(FieldTextOf(other.shortd));
        return GMsgBox(QStringLiteral("Selection #%1%2 on this page already uses the selection character %3.  Save "
                                      "anyway?")
                           .arg(i + 1)
                           .arg(shortd.isEmpty() ? QString() : QStringLiteral(" (") + shortd + QStringLiteral(")"))
                           .arg(fromHost(std::string(1, other.selchr))),
                       MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, Title) == IDYES;
    }
    return true;
}

// Lets the close go on without a question when the host is gone, since nothing could be saved, or
// when nothing changed. Yes closes only if sendSelection() succeeds, so a refused save keeps the
// window and its text.
bool frmOneChild::mayClose()
{
    if (m_context.hostGone || !hasUnsavedChanges())
        return true;
    // The question runs an event loop, so a second close request can arrive while it is open. That
    // one is turned down here instead of putting up a second box.
    if (m_asking)
        return false;
    m_asking = true;
    const QPointer<frmOneChild> alive(this);
    const std::int16_t answer = GMsgBox(QStringLiteral("Save changes to selection #%1 on %2?")
                                            .arg(m_selection.number + 1)
                                            .arg(fromHost(FieldTextOf(ownerPage().name))),
                                        MB_YESNOCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON3, Title);
    // With the window deleted no member may be touched, not even m_asking. The caller has its own
    // QPointer and stops there.
    if (!alive)
        return true;
    m_asking = false;
    if (m_closed || m_context.hostGone)
        return true;
    if (answer == IDYES)
        return sendSelection();
    return answer == IDNO; // Cancel keeps the window
}

// False also when the window went while a question waited.
bool frmOneChild::settleDestination(const std::string& dest)
{
    const QPointer<frmOneChild> alive(this);
    const PageRecord owner = ownerPage();
    const std::string old = FieldText(m_selection.destpage);
    if (!old.empty() && GMsgBox(QStringLiteral("Warning!  Changing the destination page will make ") + fromHost(old) +
                                    QStringLiteral(" an orphan page.  Are you sure you want to continue?"),
                                MB_YESNO | MB_ICONEXCLAMATION, Title) != IDYES)
        return false;
    if (!alive)
        return false;

    // Three outcomes follow: a child page is refused, an orphan page may be taken over as it is,
    // and for other replies a new page is created. In the last two cases the name goes into
    // m_selection only once the step has succeeded, so backing out keeps the old destination.
    const std::string reply = RequestText(m_context.host, "sa:checkpage " + std::string(1, owner.mode) + dest);
    if (reply == "Child page") {
        GMsgBox(QStringLiteral("Sorry, that page already exists as the child of another page."), MB_ICONSTOP, Title);
        return false;
    }
    if (reply == "Orphan page") {
        if (GMsgBox(QStringLiteral("That page already exists as an orphan page.  Do you wish to move it to this menu?"),
                    MB_YESNO, Title) != IDYES ||
            !alive)
            return false;
        WriteField(m_selection.destpage, dest);
        return true;
    }

    // Any other reply: there is no such page yet.
    const std::int16_t kind = PickPageType(m_context);
    // A kind of 0 means no page type was chosen, and nothing is sent to the host.
    if (kind == 0 || !alive)
        return false;
    // The new page takes its mode from the owner page, and the request names the owner and the
    // selection number it hangs from. An empty character box is sent as a blank.
    SpawnRequest spawn;
    const std::string selchr = hostText(txtSelchr);
    spawn.selchr = selchr.empty() ? ' ' : selchr.front();
    spawn.mode = owner.mode;
    WriteField(spawn.newpage, dest);
    spawn.ownerpage = owner.name;
    spawn.number = m_selection.number;
    spawn.pagekind = kind;
    const std::string spawned = SendRecord(m_context.host, "sa:spawnpage", spawn);
    if (spawned != "Spawned page") {
        GMsgBox(QStringLiteral("Unable to create page: ") + fromHost(spawned), MB_ICONEXCLAMATION, Title);
        return false;
    }
    WriteField(m_selection.destpage, dest);
    return true;
}

// Works in a fixed order: the visible line in the owner's list, then the shared record and index,
// then the signal to the owner. The signal must come last, because the owner reads EditSelection
// as soon as it arrives. With the owner window gone, only the shared state is written.
void frmOneChild::handBack()
{
    ProgramState& state = m_context.state;
    QWidget* owner = ownerWindow();
    if (owner) {
        if (auto* list = owner->findChild<QListWidget*>(QStringLiteral("lstKids")))
            if (QListWidgetItem* line = list->item(m_position)) {
                line->setText(SelectionLine(ownerMode(), m_position, m_selection));
                SetSelectionLineTip(line);
            }
    }
    state.EditSelection = m_selection;
    state.EditSelectionIndex = m_position;
    // The owner copies EditSelection into its array when this box changes.
    if (owner) {
        // A QLineEdit reports textChanged only when its text really differs, so the value flips
        // between "0" and "1" to make sure that each save is noticed.
        if (auto* hack = owner->findChild<QLineEdit*>(QStringLiteral("txtHack")))
            hack->setText(hack->text() == QLatin1String("1") ? QStringLiteral("0") : QStringLiteral("1"));
    }
}

// Opens the page named in the box, saved or not, in the owner's mode. An empty box gives a beep.
void frmOneChild::jump()
{
    const std::string dest = trimmedText(txtDestpage);
    if (dest.empty()) {
        MessageBeep(0);
        return;
    }
    OpenPage(m_context, ownerMode(), dest);
}

void frmOneChild::pick()
{
    if (!m_context.showIconLibrary)
        return;
    // DialogReturn carries the name both ways: the current icon goes in, and the choice comes out.
    // An empty value afterwards leaves the box alone. A new name set below fires textChanged and
    // so enables Save.
    m_context.state.DialogReturn = trimmedText(txtIconame);
    // A host event can end the session, and with it this window, while the library is open.
    const QPointer<frmOneChild> alive(this);
    m_context.showIconLibrary();
    if (alive && !m_context.state.DialogReturn.empty())
        txtIconame->setText(fromHost(m_context.state.DialogReturn));
}

void frmOneChild::closeWindow()
{
    // Inside the MDI area the form sits in a QMdiSubWindow, and the frame is what has to close. Qt
    // passes that on to the form's closeEvent(), which can still refuse.
    PlacedWindow(this)->close();
}

void frmOneChild::closeEvent(QCloseEvent* event)
{
    // The question waits in an event loop, in which the session can end and
    // this window be deleted.
    const QPointer<frmOneChild> alive(this);
    const bool stays = !m_closed && !mayClose();
    if (!alive)
        return;
    if (stays) {
        event->ignore();
        return;
    }
    // Set once the close is certain. A further close event then asks nothing, and
    // hasUnsavedChanges() answers false for the time until the object is deleted.
    m_closed = true;
    // Gone for the program at once, though deleted only later.
    if (s_loaded == this)
        s_loaded = nullptr;
    // The user goes back to the menu page the selection came from, not to
    // whichever window the area would pick next.
    auto* sub = qobject_cast<QMdiSubWindow*>(PlacedWindow(this));
    QWidget* owner = ownerWindow();
    // Focus is moved only if this editor was the active window, so closing it from elsewhere does
    // not pull the user away from another window.
    if (sub && sub->mdiArea() && sub->mdiArea()->activeSubWindow() == sub && owner) {
        QPointer<QMdiSubWindow> ownerSub = qobject_cast<QMdiSubWindow*>(PlacedWindow(owner));
        QPointer<QMdiArea> area = sub->mdiArea();
        // Runs after the current close has been handled, when this editor is no longer in the way.
        // By then the owner or the area may be gone too, hence the guarded pointers and the area
        // as the timer's context.
        QTimer::singleShot(0, area, [area, ownerSub] {
            if (area && ownerSub && ownerSub->isVisible())
                area->setActiveSubWindow(ownerSub);
        });
    }
    event->accept();
}

void frmOneChild::keyPressEvent(QKeyEvent* event)
{
    // With Save disabled, Enter falls through to the default handling. Escape below acts like the
    // Close button, including its question about unsaved changes.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && cmdOk->isEnabled()) {
        cmdOk->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        cmdCancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ShowSelectionEditor(AppContext& context)
{
    // Comes before the new editor is created, because s_loaded has room for one window and is
    // overwritten below.
    CloseSelectionEditor();
    auto* editor = new frmOneChild(context);
    s_loaded = editor;
    QWidget* window = editor;
    if (context.mdiArea) {
        QMdiSubWindow* sub =
            context.mdiArea->addSubWindow(editor, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                      Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        // Centring needs the frame's final size, which it gets only from the form inside it.
        sub->ensurePolished();
        sub->resize(editor->size().grownBy(sub->contentsMargins()));
        window = sub;
    }
    const auto& editors = context.state.OpenMenu.editors;
    // A negative slot becomes a huge unsigned number and fails the size test, so the owner is then
    // null.
    const auto slot = static_cast<std::size_t>(context.state.EditOwnerSlot);
    QWidget* owner = slot < editors.size() ? qobject_cast<QWidget*>(editors[slot].data()) : nullptr;
    CenterWindow(editor, owner);
    window->show();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(window); sub && context.mdiArea)
        context.mdiArea->setActiveSubWindow(sub);
    // isVisible() is true only for boxes in a window already shown, so the focus is chosen after
    // this. A terminal page starts in txtSelchr; a "C" page, where that box is hidden, starts in
    // txtIconame.
    editor->show();
    (editor->txtSelchr->isVisible() ? editor->txtSelchr : editor->txtIconame)->setFocus();
}

void CloseSelectionEditor()
{
    // This is an ordinary close, so closeEvent() runs and asks about unsaved changes. Without an
    // open editor nothing happens.
    if (frmOneChild* editor = s_loaded.data())
        PlacedWindow(editor)->close();
}
