/*
 * Provides the common window of a page editor: the access controls, the menus, and the saving and
 * closing of one page record. m_page is the working record, m_original the record as opened, and
 * m_loaded the baseline for telling unsaved changes. The controls are filled first, then
 * markLoaded() takes the baseline; fillPage() later writes the controls back into m_page for
 * saving or comparing. Meanwhile host events can rename the page or mark it deleted. Closing runs
 * through closeEvent(), which may ask about changes, and ends in goAway(), which gives up the
 * editor's registry slot once.
 */
#include "editors/PageEditor.h"

#include "dialogs/GMsgBox.h"
#include "dialogs/ShowHelp.h"
#include "editors/EditorControls.h"
#include "editors/frmAccess.h"
#include "editors/frmPreview.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/HostText.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/SetPageFlag.h"
#include "tree/PageOperations.h"
#include "tree/TreeNotice.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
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
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <string>

using editor::addItem;
using editor::named;

namespace {

constexpr std::int16_t HelpContents = 3;
// Cancel, the default, keeps the window.
constexpr std::int16_t SaveChangesFlags = MB_YESNOCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON3;

} // namespace

// CurrentPage must already hold the page to edit, as all three records start from it. The opener
// is read here, while the window the user came from is still the active one; it is null without an
// MDI area.
PageEditor::PageEditor(AppContext& context, EditorRegistry& registry, const Design& design, QWidget* parent)
    : QWidget(parent), m_context(context), m_page(context.state.CurrentPage), m_registry(registry),
      m_opener(context.mdiArea ? context.mdiArea->activeSubWindow() : nullptr), m_original(context.state.CurrentPage),
      m_loaded(context.state.CurrentPage)
{
    setObjectName(QLatin1String(design.objectName));
    setFont(designFont(8.25));
    setFormGrey(this);
    // An accepted close deletes the editor, so it must be created with new, and code that can run
    // a close has to watch for its deletion.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(twips::toPixels(design.width), twips::toPixels(design.height));

    SSFrame1 = named(new QGroupBox(QStringLiteral("Access"), this), "SSFrame1");
    SetHelpContext(SSFrame1, 11);
    const QRect& frame = design.accessFrame;
    twips::place(SSFrame1, frame.x(), frame.y(), frame.width(), frame.height());
    chkDisabled = named(new QCheckBox(QStringLiteral("Disabled"), SSFrame1), "chkDisabled");
    twips::place(chkDisabled, design.disabled.x(), design.disabled.y(), 1095, 255);
    chkAllowGO = named(new QCheckBox(QStringLiteral("Allow /GO"), SSFrame1), "chkAllowGO");
    twips::place(chkAllowGO, design.allowGo.x(), design.allowGo.y(), 1335, 255);
    m_goKeyLabel = named(new QLabel(QStringLiteral("Key required for /GO:"), SSFrame1), design.keyLabelName);
    twips::place(m_goKeyLabel, design.keyLabel.x(), design.keyLabel.y(), 1935, 255);
    txtGoKey = editor::hostTextBox(SSFrame1, "txtGoKey", 15);
    txtGoKey->setEnabled(false);
    twips::place(txtGoKey, design.goKey.x(), design.goKey.y(), 1815, 285);

    if (context.hostEvents) {
        // The event carries only its name; the details are fetched from the host, and
        // followChange() decides whether they concern this page.
        connect(context.hostEvents, &HostEventReceiver::hostEvent, this, [this](const QString& eventText, int) {
            if (eventText == QLatin1String("Tree changed"))
                followChange(m_context.host.cbkrspv());
        });
    }

    cmdOk = named(new QPushButton(QStringLiteral("&Save"), this), "cmdOk");
    SetHelpContext(cmdOk, 9);
    cmdOk->setEnabled(false);
    twips::place(cmdOk, 4560, design.saveTop, 1335, 375);
    cmdCancel = named(new QPushButton(QStringLiteral("&Close"), this), "cmdCancel");
    SetHelpContext(cmdCancel, 10);
    twips::place(cmdCancel, 4560, 720, 1335, 375);

    // Enter presses the focused button; anywhere else it reaches keyPressEvent
    // and presses the default button.
    m_defaultButton = design.saveIsDefault ? cmdOk : cmdCancel;
    m_defaultButton->setDefault(true);
    cmdOk->setAutoDefault(true);
    cmdCancel->setAutoDefault(true);

    buildMenus(design);

    connect(chkAllowGO, &QCheckBox::toggled, this, [this](bool on) {
        txtGoKey->setEnabled(on);
        m_goKeyLabel->setEnabled(on);
        markChanged();
    });
    connect(chkDisabled, &QCheckBox::toggled, this, &PageEditor::markChanged);
    connect(txtGoKey, &QLineEdit::textChanged, this, &PageEditor::markChanged);
    connect(cmdOk, &QPushButton::clicked, this, &PageEditor::save);
    // Closes the window that holds the form, not just the form, so that the sub-window doesn't
    // stay behind empty.
    connect(cmdCancel, &QPushButton::clicked, this, [this] { PlacedWindow(this)->close(); });
}

// Covers an editor destroyed without a close event. After a normal close this call does nothing.
PageEditor::~PageEditor()
{
    goAway();
}

void PageEditor::buildMenus(const Design& design)
{
    mnuMenu = named(new QMenu(QStringLiteral("&File"), this), "mnuMenu");
    mnuView = addItem(mnuMenu, "mnuView", design.treeItem, 2);
    mnuCreate = addItem(mnuMenu, "mnuCreate", QStringLiteral("&Create orphan page..."), 4);
    mnuPreview = addItem(mnuMenu, "mnuPreview", QStringLiteral("&Preview as caller..."), 42);
    mnuAccess = addItem(mnuMenu, "mnuAccess", QStringLiteral("&Access..."), 43);
    mnuMenu->addSeparator();
    cmdExit = addItem(mnuMenu, "cmdExit", QStringLiteral("&Exit"));
    connect(mnuView, &QAction::triggered, this, [this] { ShowTreeWindow(m_context); });
    connect(mnuCreate, &QAction::triggered, this, [this] { ShowCreatePageDialog(m_context); });
    // The page as the host holds it: what is not saved yet is not what callers see.
    connect(mnuPreview, &QAction::triggered, this,
            [this] { ShowPreviewWindow(m_context, m_page.mode, FieldTextOf(m_page.name)); });
    connect(mnuAccess, &QAction::triggered, this,
            [this] { frmAccess::ask(m_context, m_page.mode, FieldTextOf(m_page.name)); });
    connect(cmdExit, &QAction::triggered, this, [this] {
        if (m_context.mainWindow)
            m_context.mainWindow->close();
    });

    mnuAdvanced = named(new QMenu(QStringLiteral("&Advanced"), this), "mnuAdvanced");
    SetHelpContext(mnuAdvanced, 5);
    SetHelpContext(mnuAdvanced->menuAction(), 5);
    mnuDelete = addItem(mnuAdvanced, "mnuDelete", design.deleteItem, 6);
    mnuRename = addItem(mnuAdvanced, "mnuRename", design.renameItem, 7);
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
    connect(mnuWindow, &QMenu::aboutToShow, this, &PageEditor::fillWindowMenu);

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

QList<QMenu*> PageEditor::childMenus() const
{
    return {mnuMenu, mnuAdvanced, mnuWindow, mnuHelp};
}

// Rebuilt each time the menu opens, so titles, order and the check mark are current. clear() also
// deletes the actions of the previous round.
void PageEditor::fillWindowMenu()
{
    mnuWindow->clear();
    QMdiArea* area = m_context.mdiArea;
    if (!area)
        return;
    int number = 1;
    for (QMdiSubWindow* window : area->subWindowList()) {
        // Hidden windows are left out and use up no number.
        if (window->isHidden())
            continue;
        QString caption = window->windowTitle();
        // Ampersands are doubled before the numbered prefix is added, or the prefix's own mnemonic
        // would be doubled too. A second window titled "R&D" becomes "&2 R&&D". From 10 on there
        // is no mnemonic, since one digit could no longer tell the items apart.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        caption = (number < 10 ? QStringLiteral("&%1 ") : QStringLiteral("%1 ")).arg(number) + caption;
        QAction* item = mnuWindow->addAction(caption);
        item->setCheckable(true);
        item->setChecked(window == area->activeSubWindow());
        // The window can be destroyed before the item is chosen; the guarded pointer is then null
        // and nothing happens.
        const QPointer<QMdiSubWindow> target(window);
        connect(item, &QAction::triggered, this, [area, target] {
            if (target)
                area->setActiveSubWindow(target);
        });
        ++number;
    }
}

void PageEditor::loadAccess(const QString& kind)
{
    const PageRecord& page = m_page;
    setWindowTitle(QLatin1String(page.mode == 'A' ? "A/A " : "C/S ") + kind +
                   fromHost(std::string_view(page.name.data(), page.name.size())));
    // Outside mode 'A' the box can't be changed but still shows the stored flag, so saveAccess()
    // writes the same value back.
    if (page.mode != 'A')
        chkDisabled->setEnabled(false);
    chkDisabled->setChecked((page.flags & FLAG_DISABLED) != 0);
    const bool allowGo = (page.flags & FLAG_ALLOWGO) != 0;
    chkAllowGO->setChecked(allowGo);
    // toggled fires only when the check state really changes. For a page without the flag it never
    // fires, so the key box and its label are set here directly.
    txtGoKey->setEnabled(allowGo);
    m_goKeyLabel->setEnabled(allowGo);
    editor::showField(txtGoKey, m_page.gokey);
}

// Once the page is deleted on the host, further typing must not bring Save back.
void PageEditor::markChanged()
{
    cmdOk->setEnabled(!m_deletedElsewhere);
}

// Applies a tree notice to the open page. Notices that can't be parsed or concern another view are
// ignored, and so is everything after a deletion. Deletions are checked first, then renames, then
// regions, and the first match ends the search.
void PageEditor::followChange(const std::string& text)
{
    const auto notice = ParseTreeNotice(text);
    if (!notice || notice->view != m_page.mode || m_deletedElsewhere)
        return;
    const std::string name = FieldTextOf(m_page.name);
    for (const auto& gone : notice->deleted) {
        if (gone == name) {
            m_deletedElsewhere = true;
            cmdOk->setEnabled(false);
            setWindowTitle(windowTitle() + QStringLiteral(" (deleted on the host)"));
            return;
        }
    }
    for (const auto& [from, to] : notice->renamed) {
        if (from != name)
            continue;
        // Later saves, previews and menu commands use the new name from here on. m_original and
        // m_loaded are left alone: both sides of the comparison for unsaved changes start from
        // them, so a rename by itself doesn't count as an edit.
        WriteField(m_page.name, to);
        QString title = windowTitle();
        // The name stands at the end of the title, so the last match is the right one. For a page
        // named "A", the first match would be in the "A/A " prefix.
        const qsizetype at = title.lastIndexOf(fromHost(from));
        if (at >= 0)
            title.replace(at, static_cast<qsizetype>(from.size()), fromHost(to));
        setWindowTitle(title);
        // editors and pages run in parallel: slot i of one belongs to slot i of the other. The
        // slot's page gets the new name too, so the registry agrees with this window.
        for (std::size_t i = 0; i < m_registry.editors.size() && i < m_registry.pages.size(); ++i) {
            if (m_registry.editors[i] == this)
                WriteField(m_registry.pages[i].name, to);
        }
        return;
    }
    // Only a region that isn't a root and bears this page's name matters here.
    for (const auto& region : notice->regions) {
        if (!region.root && region.name == name) {
            selectionsChangedElsewhere();
            return;
        }
    }
}

// The key is written even when /GO is not allowed, so unticking the box doesn't lose a key that is
// still in it.
void PageEditor::saveAccess()
{
    SetPageFlag(m_page, FLAG_DISABLED, chkDisabled->isChecked());
    SetPageFlag(m_page, FLAG_ALLOWGO, chkAllowGO->isChecked());
    WriteField(m_page.gokey, editor::hostText(txtGoKey));
}

// Call this after the controls are filled. The baseline is what the controls would save, not the
// record as received, so differences that come merely from passing through the controls don't
// count as edits.
void PageEditor::markLoaded()
{
    m_loaded = editedPage();
}

// Shows what saving would produce without changing m_page. fillPage() can write only to m_page, so
// the record is set aside, filled from m_original, copied and put back.
PageRecord PageEditor::editedPage()
{
    const PageRecord keep = m_page;
    m_page = m_original;
    fillPage();
    const PageRecord edited = m_page;
    m_page = keep;
    return edited;
}

// Compares contents, not whether something was touched: text typed and then removed again counts
// as unchanged, though Save stays enabled.
bool PageEditor::hasUnsavedChanges()
{
    // A page deleted on the host has nowhere to be saved.
    return !m_saved && !m_gone && !m_deletedElsewhere && editedPage() != m_loaded;
}

// On failure the window stays open with the edits in it. On success m_saved is set, so the close
// asks no question.
void PageEditor::save()
{
    if (sendPage())
        PlacedWindow(this)->close();
}

// Returns true only for the exact success reply; any other reply is shown to the user. A failed
// attempt leaves the edits in m_page, but they still count as unsaved, because the comparison
// starts from m_original. The command carries the name at its full field length, padding included.
bool PageEditor::sendPage()
{
    fillPage();
    const std::string reply = SendRecord(
        m_context.host,
        "sa:setpage " + std::string(1, m_page.mode) + std::string(m_page.name.data(), m_page.name.size()), m_page);
    if (reply == "Update successful") {
        m_saved = true;
        return true;
    }
    GMsgBox(QStringLiteral("Unable to save changes: ") + fromHost(reply), MB_ICONEXCLAMATION,
            QStringLiteral("Treewright"));
    return false;
}

bool PageEditor::mayClose()
{
    // Once the host is gone nothing can be saved, and the session ends regardless.
    if (m_context.hostGone || EditorSlotFreed(m_registry, this) || !hasUnsavedChanges())
        return true;
    // The question's event loop can deliver another close request. It is refused, so that a second
    // question doesn't open over the first.
    if (m_asking)
        return false;
    m_asking = true;
    const QPointer<PageEditor> alive(this);
    const std::int16_t answer =
        GMsgBox(QStringLiteral("Save changes to ") + fromHost(FieldText(m_page.name)) + QStringLiteral("?"),
                SaveChangesFlags, QStringLiteral("Treewright"));
    // If the editor was deleted while the question was open, no member may be touched, not even
    // m_asking.
    if (!alive)
        return true;
    m_asking = false;
    // The session can also end during the question without deleting this object; the answer no
    // longer matters then.
    if (m_gone || m_context.hostGone)
        return true;
    // Yes allows the close only if the host accepted the page, so a failed save keeps the window
    // and its edits.
    if (answer == IDYES)
        return sendPage();
    return answer == IDNO; // Cancel keeps the window
}

// click() does nothing on a disabled button, so Enter has no effect while Save is the default and
// nothing has changed.
void PageEditor::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        m_defaultButton->click();
        return;
    }
    if (key == Qt::Key_Escape) {
        cmdCancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The margins of the sub-window are added to the form's size: a 400 by 300 form with margins of 4
// at the sides and bottom and 24 on top gives 408 by 328. Without a sub-window PlacedWindow gives
// the form itself, which already has its size.
void PageEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A fixed border: the sub-window keeps the size of the form it holds.
    if (QWidget* window = PlacedWindow(this); window != this && !window->isMinimized())
        window->setFixedSize(size().grownBy(window->contentsMargins()));
}

void PageEditor::closeEvent(QCloseEvent* event)
{
    // A question asked here waits in an event loop, in which the session can
    // end and this window be deleted.
    const QPointer<PageEditor> alive(this);
    // Dependent windows close first, and if one refuses, the save question isn't asked. An editor
    // already gone skips both.
    const bool stays = !m_gone && (!closeDependents() || !mayClose());
    if (!alive)
        return;
    if (stays) {
        event->ignore();
        return;
    }
    goAway();
    // The user goes back to the window this one was opened from (the Check tree
    // window, say), not to whichever one the area would pick next.
    auto* sub = qobject_cast<QMdiSubWindow*>(PlacedWindow(this));
    // Focus moves only if this window was the active one; closing a background window leaves the
    // user where they are. The zero timer waits until the close is through, so that the area's own
    // choice doesn't override this one. By then the area or the opener may be destroyed, hence the
    // guarded pointers.
    if (sub && sub->mdiArea() && sub->mdiArea()->activeSubWindow() == sub && m_opener && m_opener != sub) {
        QTimer::singleShot(0, sub->mdiArea(), [area = QPointer<QMdiArea>(sub->mdiArea()), opener = m_opener] {
            if (area && opener && opener->isVisible())
                area->setActiveSubWindow(opener);
        });
    }
    event->accept();
}

// Reached from both closeEvent() and the destructor. The flag is set before the slot is freed and
// m_whenGone runs, so a call that comes back in from there returns at once and the callback runs
// at most once.
void PageEditor::goAway()
{
    if (m_gone)
        return;
    m_gone = true;
    FreeEditorSlot(m_registry, this);
    if (m_whenGone)
        m_whenGone();
}
