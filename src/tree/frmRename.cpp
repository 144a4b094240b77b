/*
 * Asks for one page name and leaves it in the shared DialogReturn; the renaming itself is not done
 * here. OK is enabled while the text holds a usable name, and accept tests the name again before
 * storing it. Each way of closing writes DialogReturn, so the caller reads it after ask returns,
 * with empty meaning cancelled.
 */
#include "tree/frmRename.h"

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

frmRename::frmRename(AppContext& context, QWidget* parent)
    : QDialog(parent, FixedDialogFlags() | Qt::MSWindowsFixedSizeDialogHint), m_context(context)
{
    setObjectName(QStringLiteral("frmRename"));
    setWindowTitle(QStringLiteral("Rename page"));
    SetHelpContext(this, 7);
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(2790), twips::toPixels(1365));

    Label1 = new QLabel(QStringLiteral("Enter new page name:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    twips::place(Label1, 120, 120, 1935, 255);

    txtPagename = new QLineEdit(this);
    txtPagename->setObjectName(QStringLiteral("txtPagename"));
    txtPagename->setMaxLength(15);
    txtPagename->setValidator(new HostTextValidator(txtPagename));
    twips::place(txtPagename, 120, 360, 2535, 285);

    cmdOk = new QPushButton(QStringLiteral("&OK"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    // The field starts empty, and textChanged enables the button once there is a name.
    cmdOk->setEnabled(false);
    twips::place(cmdOk, 240, 840, 975, 375);

    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    twips::place(cmdCancel, 1560, 840, 975, 375);

    setTabOrder(txtPagename, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    txtPagename->setFocus();

    connect(txtPagename, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The same conversion and trimming as in accept: a name of blanks alone, or text toHost
        // gives no value for, keeps OK disabled.
        cmdOk->setEnabled(!TrimRight(toHost(text).value_or(std::string())).empty());
    });
    connect(cmdOk, &QPushButton::clicked, this, &frmRename::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &frmRename::reject);
    FitTitle(this);
}

void frmRename::accept()
{
    // Enter reaches here through the default button only while it is enabled.
    const std::string name(TrimRight(toHost(txtPagename->text()).value_or(std::string())));
    if (name.empty())
        return;
    // Stored trimmed and in the host's characters, before the base class ends the dialog.
    m_context.state.DialogReturn = name;
    QDialog::accept();
}

// Cancel, Esc and the window's Close all leave no name, so nothing is sent.
void frmRename::reject()
{
    // Cleared so that a name left from an earlier dialog is not taken for this one's answer.
    m_context.state.DialogReturn.clear();
    QDialog::reject();
}

void frmRename::ask(AppContext& context)
{
    frmRename dialog(context, context.mainWindow);
    CenterWindow(&dialog, context.mainWindow);
    dialog.exec();
}
