/*
 * Asks for a page name in a modal dialog and hands it back through the shared program state
 * instead of a return value. ask() blocks until the dialog ends; accept() writes the typed name to
 * CurrentPage.name and reject() blanks it. The previous content of that field is lost either way,
 * so a caller reads it after ask() and takes a blank name to mean that nothing is to be opened.
 */
#include "tree/frmJump.h"

#include "host/HostText.h"
#include "records/FieldText.h"
#include "ui/AppContext.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/HostTextValidator.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

frmJump::frmJump(AppContext& context, QWidget* parent)
    : QDialog(parent, FixedDialogFlags() | Qt::MSWindowsFixedSizeDialogHint), m_context(context)
{
    setObjectName(QStringLiteral("frmJump"));
    setWindowTitle(QStringLiteral("Jump to page..."));
    SetHelpContext(this, 2);
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(2700), twips::toPixels(1425));
    // The controls keep their design places on a panel that stays centred when
    // the title widens the dialog.
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("panel"));
    twips::place(panel, 0, 0, 2700, 1425);

    Label1 = new QLabel(QStringLiteral("Jump to what page:"), panel);
    Label1->setObjectName(QStringLiteral("Label1"));
    twips::place(Label1, 120, 120, 1815, 255);

    txtJump = new QLineEdit(panel);
    txtJump->setObjectName(QStringLiteral("txtJump"));
    txtJump->setValidator(new HostTextValidator(txtJump));
    twips::place(txtJump, 120, 360, 2415, 285);

    cmdOk = new QPushButton(QStringLiteral("&OK"), panel);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    twips::place(cmdOk, 240, 840, 975, 375);

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), panel);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // Without this, Cancel would become the default button on gaining the focus; as it is, Enter
    // stays with OK.
    cmdCancel->setAutoDefault(false);
    twips::place(cmdCancel, 1440, 840, 975, 375);

    setTabOrder(txtJump, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    txtJump->setFocus();

    connect(cmdOk, &QPushButton::clicked, this, &frmJump::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &frmJump::reject);
    FitTitle(this);
}

void frmJump::accept()
{
    // An empty box, or text that cannot be converted for the host, is not refused here: OK then
    // leaves the same blank name as Cancel.
    const std::string name = toHost(txtJump->text()).value_or(std::string());
    WriteField(m_context.state.CurrentPage.name, TrimRight(name));
    QDialog::accept();
}

// Cancel, Esc and the window's Close all leave no name, so nothing is opened.
void frmJump::reject()
{
    WriteField(m_context.state.CurrentPage.name, "");
    QDialog::reject();
}

void frmJump::ask(AppContext& context)
{
    frmJump dialog(context, context.mainWindow);
    CenterWindow(&dialog, context.mainWindow);
    dialog.exec();
}
