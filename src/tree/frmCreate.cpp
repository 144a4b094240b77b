/*
 * Builds a small modal dialog and turns its fields into one create request to the host. The
 * constructor lays out the controls and takes its starting mode from an open tree window; OK runs
 * create, which sends the view, name and type and reads the host's text reply. The dialog closes
 * on success and stays open, with its input kept, on a blank name or a refusal. No result is
 * handed back to the caller of ask.
 */
#include "tree/frmCreate.h"

#include "dialogs/GMsgBox.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "records/Bytes.h"
#include "records/FieldText.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/HostTextValidator.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>

namespace {

const QString Title = QStringLiteral("Treewright");

// The first loaded tree window among the MDI children, or null when there is none; other kinds of
// child fail the cast and are passed over.
frmView* openTreeWindow(const AppContext& context)
{
    if (!context.mdiArea)
        return nullptr;
    for (QMdiSubWindow* sub : context.mdiArea->subWindowList()) {
        if (auto* view = qobject_cast<frmView*>(sub->widget()); view && IsWindowLoaded(view))
            return view;
    }
    return nullptr;
}

} // namespace

frmCreate::frmCreate(AppContext& context, QWidget* parent)
    : QDialog(parent, FixedDialogFlags() | Qt::MSWindowsFixedSizeDialogHint), m_context(context)
{
    setObjectName(QStringLiteral("frmCreate"));
    setWindowTitle(QStringLiteral("Create orphan page"));
    SetHelpContext(this, 4);
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(5310), twips::toPixels(2115));

    Frame3D1 = named(new QGroupBox(QStringLiteral("Mode"), this), "Frame3D1");
    twips::place(Frame3D1, 120, 120, 2295, 1215);
    optClient = named(new QRadioButton(QStringLiteral("Client/&server"), Frame3D1), "optClient");
    twips::place(optClient, 240, 360, 1575, 255);
    optTerminal = named(new QRadioButton(QStringLiteral("&Terminal"), Frame3D1), "optTerminal");
    twips::place(optTerminal, 240, 720, 1095, 255);

    Label1 = named(new QLabel(QStringLiteral("Page name:"), this), "Label1");
    twips::place(Label1, 2640, 120, 1215, 255);
    txtPagename = named(new QLineEdit(this), "txtPagename");
    txtPagename->setMaxLength(15);
    txtPagename->setValidator(new HostTextValidator(txtPagename));
    twips::place(txtPagename, 2640, 360, 2535, 285);

    Label2 = named(new QLabel(QStringLiteral("Page type:"), this), "Label2");
    twips::place(Label2, 2640, 840, 1095, 255);
    cmbType = named(new QComboBox(this), "cmbType");
    // The position of the line is the type the host is sent: 0 File, 1 Menu, 2 Module.
    cmbType->addItems({QStringLiteral("File page"), QStringLiteral("Menu page"), QStringLiteral("Module page")});
    // Index 1 preselects Menu page, so an untouched list sends type 1.
    cmbType->setCurrentIndex(1);
    twips::place(cmbType, 2640, 1080, 2535, 300);

    cmdOk = named(new QPushButton(QStringLiteral("&OK"), this), "cmdOk");
    cmdOk->setDefault(true);
    twips::place(cmdOk, 1440, 1560, 975, 375);
    cmdCancel = named(new QPushButton(QStringLiteral("&Cancel"), this), "cmdCancel");
    // Cancel does not take over as the default button when it gets the focus; OK keeps that role.
    cmdCancel->setAutoDefault(false);
    twips::place(cmdCancel, 2880, 1560, 975, 375);

    // Terminal is preset only when a tree window is open and not in client mode; with no such
    // window the choice falls to Client/server.
    const frmView* view = openTreeWindow(context);
    (view && !view->optClient->isChecked() ? optTerminal : optClient)->setChecked(true);

    setTabOrder(txtPagename, cmbType);
    setTabOrder(cmbType, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    setTabOrder(cmdCancel, optClient);
    setTabOrder(optClient, optTerminal);
    txtPagename->setFocus();

    // OK goes to create, not accept, so the dialog stays up until the host has confirmed the page.
    connect(cmdOk, &QPushButton::clicked, this, &frmCreate::create);
    connect(cmdCancel, &QPushButton::clicked, this, &frmCreate::reject);
    FitTitle(this);
}

void frmCreate::create()
{
    // Text that toHost gives no value for becomes an empty name and is turned away like a blank
    // one, before the host is asked.
    const std::string name(TrimRight(toHost(txtPagename->text()).value_or(std::string())));
    if (name.empty()) {
        MessageBeep(0);
        return;
    }
    const auto type = static_cast<std::int16_t>(cmbType->currentIndex());
    // The view letter stands directly before the name: CHAT in client mode is sent as
    // "sa:createpage CCHAT", in terminal mode as "sa:createpage ACHAT". These are the codes
    // frmView::SelectedViewCode gives.
    const char view = optClient->isChecked() ? 'C' : 'A';
    const std::string reply =
        SendRecord(m_context.host, "sa:createpage " + std::string(1, view) + name, bytes::i16Payload(type), 2);
    // Success is this exact text; any other reply, an empty one included, is shown as the reason
    // for failure.
    if (reply == "Created page") {
        GMsgBox(QStringLiteral("Created page ok."), MB_ICONINFORMATION, Title);
        accept();
        return;
    }
    GMsgBox(QStringLiteral("Unable to create page: ") + fromHost(reply), MB_ICONEXCLAMATION, Title);
    txtPagename->setFocus();
}

void frmCreate::ask(AppContext& context)
{
    frmCreate dialog(context, context.mainWindow);
    CenterWindow(&dialog, context.mainWindow);
    dialog.exec();
}
