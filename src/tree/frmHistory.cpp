/*
 * Lists the host's numbered changes and undoes the one picked. load asks for the listing, splits
 * it into lines and tab-separated fields, and fills the list; undoSelected sends the number of the
 * picked row back as an undo command. After a successful undo, the page list of that row tells
 * which editors to close, then the tree windows are refreshed and the list is loaded again. The
 * host holds the history: the rows are just a copy of its last reply.
 */
#include "tree/frmHistory.h"

#include "dialogs/GMsgBox.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "records/FieldText.h"
#include "tree/PageOperations.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

namespace {

const QString Title = QStringLiteral("Treewright");

// The order is that of the fields in a line of the host's listing as well as of the list's
// columns. Columns, the last, is their count, which load also uses to check a line, so a new
// column needs a matching field from the host.
enum Column
{
    Number,
    Time,
    Account,
    Command,
    Pages,
    Columns
};

// The pages in a change's page list ("C:CHAT (was TALK) C:FORUMS"), each with
// its view: the page as the change left it, and the name it had before, in the
// same view.
std::vector<std::pair<char, std::string>> pageNames(const QString& pages)
{
    // For "C:CHAT (was TALK) C:FORUMS" the words are C:CHAT, (was, TALK) and C:FORUMS, and the
    // result is C CHAT, C TALK, C FORUMS. The word TALK) is also visited by itself, but matches
    // neither branch.
    std::vector<std::pair<char, std::string>> names;
    const QStringList words = pages.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    char view = ' ';
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        // More than two characters are required, so a view letter and colon with no name after
        // them add nothing.
        if (w.size() > 2 && w[1] == QLatin1Char(':')) {
            view = static_cast<char>(w[0].toLatin1());
            names.emplace_back(view, toHost(w.mid(2)).value_or(std::string()));
        } else if (w == QLatin1String("(was") && i + 1 < words.size()) {
            // The old name carries no view of its own and takes that of the page before it;
            // chopped drops the closing bracket.
            names.emplace_back(view, toHost(words[i + 1].chopped(1)).value_or(std::string()));
        }
    }
    return names;
}

void refreshTree(const AppContext& context)
{
    if (!context.mdiArea)
        return;
    // A failed refresh shows a message, under which a host event can close the windows.
    std::vector<QPointer<frmView>> views;
    // The windows are gathered first and refreshed afterwards, so the loop over the MDI children
    // is over before any refresh can close one of them. A QPointer turns null when its window is
    // destroyed, hence the second test below.
    for (QMdiSubWindow* sub : context.mdiArea->subWindowList()) {
        if (auto* view = qobject_cast<frmView*>(sub->widget()); view && IsWindowLoaded(view))
            views.emplace_back(view);
    }
    for (const QPointer<frmView>& view : views) {
        if (view)
            view->RequestTree();
    }
}

} // namespace

frmHistory::frmHistory(AppContext& context, QWidget* parent)
    : QDialog(parent, FixedDialogFlags() | Qt::MSWindowsFixedSizeDialogHint), m_context(context)
{
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("History"));
    SetHelpContext(this, 33);
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(9720), twips::toPixels(4800));

    Label1 = named(new QLabel(QStringLiteral("Changes to the host's menus, newest first:"), this), "Label1");
    twips::place(Label1, 120, 120, 5415, 255);

    lstHistory = named(new QTreeWidget(this), "lstHistory");
    lstHistory->setColumnCount(Columns);
    lstHistory->setHeaderLabels({QStringLiteral("No."), QStringLiteral("Time (UTC)"), QStringLiteral("Account"),
                                 QStringLiteral("Command"), QStringLiteral("Pages")});
    lstHistory->setRootIsDecorated(false);
    lstHistory->setUniformRowHeights(true);
    lstHistory->setAllColumnsShowFocus(true);
    lstHistory->setSelectionMode(QAbstractItemView::SingleSelection);
    lstHistory->header()->setStretchLastSection(true);
    lstHistory->setColumnWidth(Number, twips::toPixels(600));
    lstHistory->setColumnWidth(Time, twips::toPixels(2160));
    lstHistory->setColumnWidth(Account, twips::toPixels(1080));
    lstHistory->setColumnWidth(Command, twips::toPixels(2640));
    twips::place(lstHistory, 120, 360, 9480, 3720);

    cmdUndo = named(new QPushButton(QStringLiteral("&Undo..."), this), "cmdUndo");
    twips::place(cmdUndo, 120, 4245, 1215, 375);
    cmdRefresh = named(new QPushButton(QStringLiteral("&Refresh"), this), "cmdRefresh");
    twips::place(cmdRefresh, 1455, 4245, 1215, 375);
    cmdClose = named(new QPushButton(QStringLiteral("Close"), this), "cmdClose");
    cmdClose->setDefault(true);
    twips::place(cmdClose, 8385, 4245, 1215, 375);
    // Nothing is listed until load runs, so there is nothing to undo yet.
    cmdUndo->setEnabled(false);

    setTabOrder(lstHistory, cmdUndo);
    setTabOrder(cmdUndo, cmdRefresh);
    setTabOrder(cmdRefresh, cmdClose);
    lstHistory->setFocus();

    connect(lstHistory, &QTreeWidget::itemSelectionChanged, this,
            [this] { cmdUndo->setEnabled(selectedChange() != 0); });
    connect(cmdUndo, &QPushButton::clicked, this, &frmHistory::undoSelected);
    connect(cmdRefresh, &QPushButton::clicked, this, &frmHistory::load);
    connect(cmdClose, &QPushButton::clicked, this, &frmHistory::reject);
    FitTitle(this);
}

void frmHistory::load()
{
    // Cleared before the host is asked, so a refusal does not leave old rows on show.
    lstHistory->clear();
    const std::string reply = RequestText(m_context.host, "sa:history " + std::to_string(HistoryListed));
    // Every line of the listing starts with its change's number; anything else is the host's refusal.
    if (!reply.empty() && (reply[0] < '0' || reply[0] > '9')) {
        GMsgBox(QStringLiteral("Unable to read the history: ") + fromHost(reply), MB_ICONEXCLAMATION, Title);
        return;
    }
    QList<QTreeWidgetItem*> items;
    for (const QString& line : fromHost(reply).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QStringList fields = line.split(QLatin1Char('\t'));
        // A line needs exactly five fields, that is four tabs; one with more or fewer is left out
        // without a message.
        if (fields.size() != Columns)
            continue;
        auto* item = new QTreeWidgetItem(fields);
        item->setTextAlignment(Number, Qt::AlignRight | Qt::AlignVCenter);
        item->setToolTip(Command, PlainToolTip(fields[Command]));
        item->setToolTip(Pages, PlainToolTip(fields[Pages]));
        items.push_back(item);
    }
    lstHistory->addTopLevelItems(items);
    // The command column as wide as its longest entry; the pages take the rest.
    if (!items.isEmpty()) {
        // The designed width is the least the column gets: short commands leave it as it was,
        // longer ones widen it.
        const int designed = twips::toPixels(2640);
        lstHistory->resizeColumnToContents(Command);
        lstHistory->setColumnWidth(Command, std::max(designed, lstHistory->columnWidth(Command)));
    }
    // The newest change comes first, so it is the one picked after every load that lists
    // something.
    if (!items.isEmpty())
        lstHistory->setCurrentItem(items.front());
    // Set here too, so that an empty listing leaves Undo disabled without relying on a selection
    // signal.
    cmdUndo->setEnabled(selectedChange() != 0);
}

// The number is read back from the row's text, so 0 serves as "none"; text that is not a number
// gives 0 as well.
long long frmHistory::selectedChange() const
{
    const QList<QTreeWidgetItem*> picked = lstHistory->selectedItems();
    return picked.isEmpty() ? 0 : picked.front()->text(Number).toLongLong();
}

void frmHistory::undoSelected()
{
    const long long change = selectedChange();
    if (!change)
        return;
    const QTreeWidgetItem* item = lstHistory->selectedItems().front();
    // Copied out of the row, since the list is used again after the question and load deletes its
    // rows.
    const QString pages = item->text(Pages);
    const QString what = item->text(Command) + QStringLiteral(" (") + pages + QStringLiteral(")");
    // The number is filled in before the description: a percent marker inside the host's command
    // text would otherwise be taken for a place to fill. Any answer but Yes ends here with nothing
    // sent.
    if (GMsgBox(QStringLiteral("Undo change %1, %2? The pages it changed are put back as they were before it.")
                    .arg(change)
                    .arg(what),
                MB_YESNO | MB_ICONQUESTION, Title) != IDYES)
        return;
    const std::string reply = SendCommand(m_context.host, "sa:undo " + std::to_string(change));
    // A refusal returns before any editor is closed or any tree refreshed.
    if (!reply.starts_with("Undone")) {
        GMsgBox(QStringLiteral("Unable to undo: ") + fromHost(reply), MB_ICONEXCLAMATION, Title);
        return;
    }
    // An open editor of one of its pages shows what is no longer so.
    for (const auto& [view, name] : pageNames(pages)) {
        // Just the view and name are filled in. For a renamed page this runs once for each name,
        // so an editor open under either is dealt with.
        PageRecord page;
        page.mode = view;
        WriteField(page.name, name);
        CloseEditorOfPage(m_context, page);
    }
    refreshTree(m_context);
    // The change numbers on show date from before the undo, so the list is read anew.
    load();
}

void frmHistory::ask(AppContext& context)
{
    frmHistory dialog(context, context.mainWindow);
    CenterWindow(&dialog, context.mainWindow);
    // Loaded before exec, so a refusal is reported before the dialog appears.
    dialog.load();
    dialog.exec();
}
