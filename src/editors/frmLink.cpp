#include "editors/frmLink.h"

#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/HostText.h"
#include "ui/AppContext.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace {

// The name exactly as the host sent it, blanks and all.
constexpr int HostBytesRole = Qt::UserRole;

// Shortens the list to a whole number of lines, so that the last one shown is
// never cut in half.
void showWholeLines(QListWidget* list)
{
    list->ensurePolished(); // the style gives the frame its width
    list->setUniformItemSizes(true);
    list->addItem(QStringLiteral("X"));
    const int line = list->sizeHintForRow(0);
    delete list->takeItem(0);
    const int frame = 2 * list->frameWidth();
    if (line <= 0 || list->height() - frame < line)
        return;
    list->resize(list->width(), frame + (list->height() - frame) / line * line);
}

} // namespace

const QString frmLink::ModulePrompt = QStringLiteral("Please select a module:");
const QString frmLink::AgentPrompt = QStringLiteral("Please select an application: ");

frmLink::frmLink(AppContext& context, QWidget* parent)
    : QDialog(parent, FixedDialogFlags(false) | Qt::MSWindowsFixedSizeDialogHint), m_context(context)
{
    setObjectName(QStringLiteral("frmLink"));
    setWindowTitle(QStringLiteral("Module link"));
    SetHelpContext(this, 20);
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(4095), twips::toPixels(3840));

    Label1 = new QLabel(ModulePrompt, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    twips::place(Label1, 240, 120, 2175, 255);

    lstModules = new QListWidget(this);
    lstModules->setObjectName(QStringLiteral("lstModules"));
    lstModules->setSelectionMode(QAbstractItemView::SingleSelection);
    twips::place(lstModules, 240, 360, 3615, 2760);
    showWholeLines(lstModules);

    cmdOk = new QPushButton(QStringLiteral("&OK"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    cmdOk->setEnabled(false);
    twips::place(cmdOk, 840, 3240, 975, 375);

    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    twips::place(cmdCancel, 2160, 3240, 975, 375);

    // Parented to the dialog, so that names still on their way when it closes
    // find no receiver and are dropped.
    cbkLinks = new HostEventReceiver(this);
    cbkLinks->setObjectName(QStringLiteral("cbkLinks"));

    setTabOrder(lstModules, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    lstModules->setFocus();

    connect(cbkLinks, &HostEventReceiver::hostEvent, this, [this](const QString& text, int) { onHostEvent(text); });
    // A click, or a move with the keys, selects a line; nothing unselects it again.
    connect(lstModules, &QListWidget::itemSelectionChanged, this,
            [this] { cmdOk->setEnabled(!lstModules->selectedItems().isEmpty()); });
    connect(lstModules, &QListWidget::itemDoubleClicked, this, &frmLink::choose);
    connect(cmdOk, &QPushButton::clicked, this, &frmLink::choose);
    connect(cmdCancel, &QPushButton::clicked, this, &frmLink::reject);

    CenterWindow(this, context.mainWindow);
    std::string& request = context.state.DialogReturn;
    if (request == "AGENT") {
        Label1->setText(AgentPrompt);
        // The design width cuts the longer prompt short; the list's width holds it.
        if (Label1->sizeHint().width() > Label1->width())
            Label1->resize(lstModules->width(), Label1->height());
        StartListRequest(context.host, "sa:agent 000", "agent ", cbkLinks);
    } else {
        StartListRequest(context.host, "sa:module 000", "module ", cbkLinks);
    }
    request.clear();
}

void frmLink::ask(AppContext& context)
{
    frmLink dialog(context, context.mainWindow);
    dialog.exec();
}

void frmLink::onHostEvent(const QString& eventText)
{
    if (eventText == QLatin1String("Packet received"))
        addLine(m_context.host.cbkrspv());
}

// Alphabetical, letter case aside; a name equal to earlier ones goes after them.
void frmLink::addLine(const std::string& name)
{
    const QString text = fromHost(name);
    int row = lstModules->count();
    while (row > 0 && QString::compare(lstModules->item(row - 1)->text(), text, Qt::CaseInsensitive) > 0)
        --row;
    auto* item = new QListWidgetItem(text);
    item->setData(HostBytesRole, QByteArray::fromStdString(name));
    lstModules->insertItem(row, item);
}

void frmLink::choose()
{
    const QList<QListWidgetItem*> selected = lstModules->selectedItems();
    if (selected.isEmpty())
        return;
    m_context.state.DialogReturn = selected.front()->data(HostBytesRole).toByteArray().toStdString();
    accept();
}
