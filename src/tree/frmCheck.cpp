/*
 * Shows the host's findings about the tree in a list and opens the page of a chosen one. RunCheck
 * empties the list and sends the request with a new receiver; each packet event then leads to
 * addEntry, which reads one entry. m_total carries the state between them: below zero the summary
 * is still awaited, after it entries are findings. The view letter and page name kept on each item
 * are what OpenSelectedPage works from. ShowCheckWindow reuses a window that is already open and
 * checks anew on each call.
 */
#include "tree/frmCheck.h"

#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"
#include "host/HostText.h"
#include "records/FieldText.h"
#include "records/TabFields.h"
#include "tree/PageOperations.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/ChildWindow.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTreeWidget>

#include <vector>

namespace {

// The host's text of a finding's kind, and what the list calls it.
struct KindLabel
{
    const char* kind;
    const char* label;
};
constexpr KindLabel KindLabels[] = {
    {"missing-destination", "Missing page"},
    {"other-view-destination", "Other view"},
    {"duplicate-selection-character", "Same character"},
    {"unknown-application", "Unknown application"},
    {"missing-icon", "Missing icon"},
    {"orphan", "Orphan page"},
    {"too-deep", "Too deep"},
};

QString labelOf(const std::string& kind)
{
    for (const KindLabel& k : KindLabels) {
        if (kind == k.kind)
            return QLatin1String(k.label);
    }
    // A kind missing from the table is shown in the host's own words rather than dropped.
    return fromHost(kind);
}

// What an item keeps of its finding: the view letter and the page name, as the host sent them.
constexpr int ViewRole = Qt::UserRole;
constexpr int PageRole = Qt::UserRole + 1;

} // namespace

frmCheck::frmCheck(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("frmCheck"));
    setWindowTitle(QStringLiteral("Check Tree"));
    setFont(designFont(8.25));
    setFormGrey(this);
    setAttribute(Qt::WA_DeleteOnClose);
    SetHelpContext(this, 40);

    lstFindings = named(new QTreeWidget(this), "lstFindings");
    lstFindings->setColumnCount(4);
    lstFindings->setHeaderLabels(
        {QStringLiteral("View"), QStringLiteral("Page"), QStringLiteral("Finding"), QStringLiteral("Details")});
    lstFindings->setRootIsDecorated(false);
    // With equal heights the view measures one row instead of all of them, which counts in a long
    // list.
    lstFindings->setUniformRowHeights(true);
    lstFindings->setAllColumnsShowFocus(true);
    // OpenSelectedPage takes the first selected item and relies on there being one at most.
    lstFindings->setSelectionMode(QAbstractItemView::SingleSelection);
    lstFindings->header()->setStretchLastSection(true);
    lstFindings->setColumnWidth(0, twips::toPixels(600));
    lstFindings->setColumnWidth(1, twips::toPixels(1740));
    lstFindings->setColumnWidth(2, twips::toPixels(1950));
    QPalette white = lstFindings->palette();
    white.setColor(QPalette::Base, Qt::white);
    lstFindings->setPalette(white);

    lblSummary = named(new QLabel(this), "lblSummary");
    cmdOpen = named(new QPushButton(QStringLiteral("&Open page"), this), "cmdOpen");
    cmdRecheck = named(new QPushButton(QStringLiteral("Check &again"), this), "cmdRecheck");
    cmdClose = named(new QPushButton(QStringLiteral("&Close"), this), "cmdClose");
    cmdOpen->setDefault(true);
    // Stays off until a row is selected; the selection signal connected below switches it from
    // then on.
    cmdOpen->setEnabled(false);

    setTabOrder(lstFindings, cmdOpen);
    setTabOrder(cmdOpen, cmdRecheck);
    setTabOrder(cmdRecheck, cmdClose);
    resize(twips::toPixels(9000), twips::toPixels(4200));

    // A double-click, and Enter too: in a window that is no dialog the default button hears no Enter.
    connect(lstFindings, &QTreeWidget::itemActivated, this, [this] { OpenSelectedPage(); });
    connect(lstFindings, &QTreeWidget::itemSelectionChanged, this,
            [this] { cmdOpen->setEnabled(!lstFindings->selectedItems().isEmpty()); });
    connect(cmdOpen, &QPushButton::clicked, this, &frmCheck::OpenSelectedPage);
    connect(cmdRecheck, &QPushButton::clicked, this, &frmCheck::RunCheck);
    connect(cmdClose, &QPushButton::clicked, this, [this] { PlacedWindow(this)->close(); });
}

void frmCheck::RunCheck()
{
    // Replies of an earlier check still on their way go to the old receiver, and are dropped with it.
    delete cbkCheck;
    cbkCheck = new HostEventReceiver(this);
    cbkCheck->setObjectName(QStringLiteral("cbkCheck"));
    connect(cbkCheck, &HostEventReceiver::hostEvent, this, [this](const QString& text, int) { onHostEvent(text); });
    lstFindings->clear();
    cmdOpen->setEnabled(false);
    // Must be below zero before the request goes out, or the new summary would be taken for a
    // finding.
    m_total = -1;
    lblSummary->setText(QStringLiteral("Checking the tree..."));
    // One reply for the summary, then one per finding listed.
    HostLibrary& host = m_context.host;
    if (host.rgtdpk("sa:checktree", host.wtspace("check "), MaxListed + 1, cbkCheck) == 0)
        lblSummary->setText(QStringLiteral("The host could not check the tree."));
}

void frmCheck::onHostEvent(const QString& eventText)
{
    // The event only announces an entry; its content is fetched here, and events with other texts
    // are ignored.
    if (eventText == QLatin1String("Packet received"))
        addEntry(m_context.host.cbkrspv());
}

void frmCheck::addEntry(const std::string& entry)
{
    const std::vector<std::string> f = splitTabs(entry);
    if (m_total < 0) {
        bool pagesOk = false;
        bool countOk = false;
        // The size is tested before each field is read. With a wrong number of fields both flags
        // stay false and the entry is refused below.
        const qlonglong pages = f.size() == 3 ? QString::fromLatin1(f[1]).toLongLong(&pagesOk) : 0;
        const int count = f.size() == 3 ? QString::fromLatin1(f[2]).toInt(&countOk) : 0;
        if (f.size() != 3 || f[0] != "summary" || !pagesOk || !countOk) {
            // m_total stays at -1 here, so no finding is listed until a proper summary has come.
            lblSummary->setText(QStringLiteral("The host could not check the tree."));
            return;
        }
        m_total = count;
        const QLocale locale(QLocale::English);
        // 1234 pages and a count of 1 read "Checked 1,234 pages: 1 finding." The count is the
        // host's total, which may be more than the list was asked to hold.
        QString text = QStringLiteral("Checked %1 pages: ").arg(locale.toString(pages));
        if (count == 0)
            text += QStringLiteral("nothing found.");
        else
            text +=
                count == 1 ? QStringLiteral("1 finding.") : QStringLiteral("%1 findings.").arg(locale.toString(count));
        if (count > MaxListed)
            text += QStringLiteral("  The first %1 are listed.").arg(locale.toString(MaxListed));
        lblSummary->setText(text);
        return;
    }
    // Five fields are the least, as the details are in the fifth; further ones are ignored. A view
    // that is not exactly one character drops the entry.
    if (f.size() < 5 || f[0].size() != 1)
        return;
    auto* item = new QTreeWidgetItem(
        {f[0] == "C" ? QStringLiteral("C/S") : QStringLiteral("A/A"), fromHost(f[1]), labelOf(f[2]), fromHost(f[4])});
    item->setData(0, ViewRole, QString::fromLatin1(f[0]));
    item->setData(0, PageRole, fromHost(f[1]));
    item->setToolTip(3, PlainToolTip(fromHost(f[4])));
    lstFindings->addTopLevelItem(item);
    // Making the first finding current selects it, which enables cmdOpen; later ones leave the
    // user's selection where it is.
    if (lstFindings->topLevelItemCount() == 1)
        lstFindings->setCurrentItem(item);
}

void frmCheck::OpenSelectedPage()
{
    const QList<QTreeWidgetItem*> selected = lstFindings->selectedItems();
    if (selected.isEmpty()) {
        MessageBeep(0);
        return;
    }
    const QString view = selected.first()->data(0, ViewRole).toString();
    const std::string name = toHost(selected.first()->data(0, PageRole).toString()).value_or(std::string());
    OpenPage(m_context, view.isEmpty() ? 'C' : view.at(0).toLatin1(), PadField(name, 16));
}

void frmCheck::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const double W = twips::fromPixels(width());
    const double H = twips::fromPixels(height());
    // All figures are twips. The list ends at H - 615, 120 above the buttons, and cmdClose ends at
    // W - 120 (1515 less its width of 1395). The limits at 0 keep a very small window from giving
    // negative sizes.
    twips::place(lstFindings, 120, 120, std::max(0.0, W - 240), std::max(0.0, H - 735));
    twips::place(lblSummary, 120, H - 495, std::max(0.0, W - 4800), 375);
    twips::place(cmdOpen, W - 4560, H - 495, 1395, 375);
    twips::place(cmdRecheck, W - 3045, H - 495, 1395, 375);
    twips::place(cmdClose, W - 1515, H - 495, 1395, 375);
}

void ShowCheckWindow(AppContext& context)
{
    frmCheck* check = FindChildForm<frmCheck>(context.mdiArea);
    if (!check) {
        check = new frmCheck(context);
        AddChildForm(context.mdiArea, check, ResizableChildFlags, true);
    }
    BringFormForward(context.mdiArea, check);
    check->RunCheck();
    // With the focus in the list, Enter opens the finding that is selected when the first one
    // arrives.
    check->lstFindings->setFocus();
}
