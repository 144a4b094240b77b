#include "tree/PageOperations.h"

#include "dialogs/GMsgBox.h"
#include "dialogs/frmAbout.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "records/Bytes.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "tree/frmCreate.h"
#include "tree/frmPageType.h"
#include "tree/frmRename.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"
#include "ui/WindowUtil.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <optional>

namespace {

const QString Title = QStringLiteral("Treewright");
const std::string EmptySlot = "<EMPTY>";

// Joins the mode to the whole name field at its full size; the same key compares open pages and
// addresses a page in host commands.
std::string pageKey(const PageRecord& page)
{
    return std::string(1, page.mode) + std::string(page.name.data(), page.name.size());
}

// Callers loop over pages, so the bound check on editors turns a page entry without an editor
// entry into null.
QWidget* liveEditor(const EditorRegistry& registry, std::size_t slot)
{
    if (slot >= registry.editors.size())
        return nullptr;
    return qobject_cast<QWidget*>(registry.editors[slot].data());
}

// The focus goes to the control the editor last had focused, or else to its
// first enabled control in tab order: a greyed first control ("Disabled" on a
// client/server page) would leave the keyboard with nowhere to go.
void focusFirstControl(QWidget* editor)
{
    if (QWidget* last = editor->focusWidget();
        last && last != editor && last->isEnabled() && last->isVisibleTo(editor)) {
        last->setFocus(Qt::ActiveWindowFocusReason);
        return;
    }
    for (QWidget* w = editor->nextInFocusChain(); w && w != editor; w = w->nextInFocusChain()) {
        if (editor->isAncestorOf(w) && w->isEnabled() && w->isVisibleTo(editor) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::ActiveWindowFocusReason);
            return;
        }
    }
    editor->setFocus();
}

// Restored, on top, active and focused; once more when the events of the step
// that opened it (a closing modal dialog giving the activation back) have run.
void bringForward(AppContext& context, QWidget* editor)
{
    QWidget* window = PlacedWindow(editor);
    if (window->isMinimized())
        window->showNormal();
    const auto activate = [area = QPointer<QMdiArea>(context.mdiArea), sub = QPointer<QWidget>(window),
                           form = QPointer<QWidget>(editor)] {
        if (!form || !sub || !sub->isVisible())
            return;
        sub->raise();
        if (auto* mdi = qobject_cast<QMdiSubWindow*>(sub.data()); mdi && area)
            area->setActiveSubWindow(mdi);
        form->activateWindow();
        focusFirstControl(form);
    };
    activate();
    QTimer::singleShot(0, editor, activate);
}

} // namespace

void OpenPage(AppContext& context, char view, const std::string& name)
{
    if (!RequestRecord(context.host, "sa:getpage " + std::string(1, view) + name, context.state.CurrentPage)) {
        GMsgBox(QStringLiteral("Sorry, there is no page by that name."), MB_OK, Title);
        return;
    }
    OpenPageEditor(context);
}

void OpenPageEditor(AppContext& context)
{
    const auto flags = context.state.CurrentPage.flags;
    // A page with both type bits is a module page.
    const auto& launch = (flags & FLAG_MODULEPAGE) ? context.editModulePage
                         : (flags & FLAG_FILEPAGE) ? context.editFilePage
                                                   : context.editMenuPage;
    if (launch)
        launch();
}

bool IsMenuPage(std::int16_t flags)
{
    return (flags & (FLAG_MODULEPAGE | FLAG_FILEPAGE)) == 0;
}

void OpenEditorInRegistry(AppContext& context, EditorRegistry& registry, const EditorFactory& create)
{
    // A copy, so the record stored at the end is the page that was searched for, even if create
    // changes CurrentPage.
    const PageRecord current = context.state.CurrentPage;
    const std::string key = pageKey(current);
    const std::size_t slotCount = registry.pages.size();
    for (std::size_t i = 0; i < slotCount; ++i) {
        QWidget* open = liveEditor(registry, i);
        // The window test matters as much as the key: a record can outlast its window, and such a
        // leftover must not count as open.
        if (open && pageKey(registry.pages[i]) == key) {
            bringForward(context, open);
            return;
        }
    }
    // A slot is free once its editor wrote "<EMPTY>" into it, or when its window
    // is gone without doing so.
    std::size_t slot = slotCount;
    // The lowest free slot wins: with only slot 1 of 0 to 3 freed, the new editor takes 1 and the
    // lists do not grow.
    for (std::size_t i = 0; i < slotCount; ++i) {
        if (FieldTextOf(registry.pages[i].name) == EmptySlot || !liveEditor(registry, i)) {
            slot = i;
            break;
        }
    }
    // Runs before this function changes the registry, so a null editor leaves no half-filled slot
    // behind.
    QWidget* editor = create(context);
    if (!editor)
        return;
    // Both lists grow together so that one index fits both: with slots 0 to 2 taken, slot is 3,
    // each list gains an entry and the tag becomes " 3".
    if (slot == slotCount) {
        registry.pages.emplace_back();
        registry.editors.emplace_back();
        ++registry.count;
    }
    editor->setProperty("tag", QStringLiteral(" %1").arg(slot));
    registry.pages[slot] = current;
    registry.editors[slot] = editor;
}

namespace {

// Where a new editor goes: beside the Menu Tree when the area has room for it
// there, so that the tree stays in sight, else where the area puts it; each further editor one title bar
// down and to the right of the last, or, with no room that way, up and to the
// left, so that none hides another exactly.
void placeBesideTree(QMdiArea* area, QMdiSubWindow* editor)
{
    const QRect view(QPoint(0, 0), area->viewport()->size());
    const QSize size = editor->size();
    const auto inView = [&](QPoint at) {
        at.setX(std::max(0, std::min(at.x(), view.width() - size.width())));
        at.setY(std::max(0, std::min(at.y(), view.height() - size.height())));
        return at;
    };
    std::optional<QPoint> base;
    for (QMdiSubWindow* sub : area->subWindowList()) {
        if (!qobject_cast<frmView*>(sub->widget()) || !sub->isVisible() || sub->isMinimized())
            continue;
        const QRect tree = sub->geometry();
        const int top = std::max(0, std::min(tree.top(), view.height() - size.height()));
        const QPoint right(tree.right() + 1, top), left(tree.left() - size.width(), top);
        if (view.contains(QRect(right, size)))
            base = right;
        else if (view.contains(QRect(left, size)))
            base = left;
        else // as near as the area allows, on the side with more room
            base = inView(view.width() - tree.right() >= tree.left() ? right : left);
        break;
    }
    if (!base)
        base = editor->pos(); // where the area puts it
    const auto taken = [&](const QPoint& at) {
        for (QMdiSubWindow* sub : area->subWindowList()) {
            if (sub != editor && sub->isVisible() && !sub->isMinimized() && sub->pos() == at)
                return true;
        }
        return false;
    };
    const int step = editor->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, editor);
    for (const int direction : {1, -1}) {
        for (int k = 0; k < 20; ++k) {
            const QPoint at = inView(*base + direction * k * QPoint(step, step));
            if (!taken(at)) {
                editor->move(at);
                return;
            }
        }
    }
    editor->move(*base);
}

} // namespace

void OpenEditorWindow(AppContext& context, QWidget* form)
{
    if (context.mdiArea) {
        QMdiSubWindow* sub =
            context.mdiArea->addSubWindow(form, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->show();
        placeBesideTree(context.mdiArea, sub);
    }
    form->show();
    bringForward(context, form);
}

int EditorSlot(const QWidget* editor)
{
    bool ok = false;
    // A missing tag reads as empty text, which fails the conversion and leaves ok false, as a null
    // editor does; both give -1.
    const int slot = editor ? editor->property("tag").toString().trimmed().toInt(&ok) : -1;
    return ok ? slot : -1;
}

void FreeEditorSlot(EditorRegistry& registry, const QWidget* editor)
{
    const int slot = EditorSlot(editor);
    if (slot < 0 || static_cast<std::size_t>(slot) >= registry.pages.size())
        return;
    // The slot is marked, not erased: erasing would shift the later slots and make their windows'
    // tags name the wrong entries.
    WriteField(registry.pages[static_cast<std::size_t>(slot)].name, EmptySlot);
}

bool EditorSlotFreed(const EditorRegistry& registry, const QWidget* editor)
{
    const int slot = EditorSlot(editor);
    return slot >= 0 && static_cast<std::size_t>(slot) < registry.pages.size() &&
           FieldTextOf(registry.pages[static_cast<std::size_t>(slot)].name) == EmptySlot;
}

void CloseEditorOfPage(AppContext& context, const PageRecord& page)
{
    // The page's own editor, in its own view: the same name in the other view
    // is another page.
    const std::string name = FieldTextOf(page.name);
    for (EditorRegistry* registry : {&context.state.OpenMenu, &context.state.OpenModule, &context.state.OpenFile}) {
        for (std::size_t i = 0; i < registry->pages.size(); ++i) {
            QWidget* editor = liveEditor(*registry, i);
            if (editor && registry->pages[i].mode == page.mode && FieldTextOf(registry->pages[i].name) == name) {
                // Freed first: the page it showed is gone, so there is nothing
                // left to save and the editor closes without asking.
                WriteField(registry->pages[i].name, EmptySlot);
                PlacedWindow(editor)->close();
                return;
            }
        }
    }
}

bool ConfirmAdvanced()
{
    return GMsgBox(QStringLiteral("Warning!  Advanced features can cause your system to crash if not used "
                                  "carefully!  Continue anyway?"),
                   MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, Title) != IDYES;
}

void ChangePageType(AppContext& context, const PageRecord& page)
{
    if (ConfirmAdvanced())
        return;
    const std::int16_t choice = frmPageType::ask(context, QStringLiteral("What type of page should this now be?"), 8);
    // Cancelled, or the type the page already has: nothing to send.
    if (choice < 1 || choice > 3 || (choice == 1 && IsMenuPage(page.flags)) ||
        (choice == 2 && (page.flags & FLAG_MODULEPAGE)) || (choice == 3 && (page.flags & FLAG_FILEPAGE)))
        return;
    static const char* const TypeNames[] = {"", "Menu", "Module", "File"};
    const std::string reply = SendRecord(context.host, "sa:changetype " + pageKey(page), bytes::i16Payload(choice), 2);
    if (reply == "Changed type") {
        GMsgBox(QStringLiteral("Changed page type to: ") + QLatin1String(TypeNames[choice]), MB_ICONINFORMATION, Title);
        CloseEditorOfPage(context, page);
    } else {
        GMsgBox(QStringLiteral("Unable to change type: ") + fromHost(reply), MB_ICONEXCLAMATION, Title);
    }
}

void DeletePage(AppContext& context, const PageRecord& page)
{
    if (ConfirmAdvanced())
        return;
    if (GMsgBox(QStringLiteral("Are you sure you want to delete this page?"), MB_YESNO | MB_ICONEXCLAMATION, Title) !=
        IDYES)
        return;
    const std::string reply = SendCommand(context.host, "sa:deletepage " + pageKey(page));
    if (reply == "Deleted page") {
        CloseEditorOfPage(context, page);
        if (context.pageGone)
            context.pageGone(page.mode, FieldTextOf(page.name));
    } else
        GMsgBox(QStringLiteral("Unable to delete page: ") + fromHost(reply), MB_ICONEXCLAMATION, Title);
}

void RenamePage(AppContext& context, const PageRecord& page)
{
    if (ConfirmAdvanced())
        return;
    context.state.DialogReturn.clear();
    frmRename::ask(context);
    const std::string newName = context.state.DialogReturn;
    if (newName.empty())
        return;
    const std::string reply = SendRecord(context.host, "sa:renamepage " + pageKey(page), newName, -1);
    if (reply == "Renamed page") {
        CloseEditorOfPage(context, page);
        if (context.pageGone)
            context.pageGone(page.mode, FieldTextOf(page.name));
    } else
        GMsgBox(QStringLiteral("Unable to rename page: ") + fromHost(reply), MB_ICONEXCLAMATION, Title);
}

std::int16_t PickPageType(AppContext& context)
{
    return frmPageType::ask(context, frmPageType::DesignPrompt, 31);
}

namespace {

// DialogReturn carries the request in and the answer out. Without a chooser it is cleared, so that
// the request cannot be mistaken for a chosen application.
std::string pickApplication(AppContext& context, std::string request)
{
    context.state.DialogReturn = std::move(request);
    if (!context.showApplicationChooser) {
        context.state.DialogReturn.clear();
        return {};
    }
    context.showApplicationChooser();
    return context.state.DialogReturn;
}

} // namespace

std::string PickAgent(AppContext& context)
{
    return pickApplication(context, "AGENT");
}

std::string PickModule(AppContext& context)
{
    return pickApplication(context, "");
}

void ShowCreatePageDialog(AppContext& context)
{
    frmCreate::ask(context);
}

void ShowAboutBox(AppContext& context)
{
    frmAbout::showOver(context.mainWindow);
}
