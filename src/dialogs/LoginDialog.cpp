#include "dialogs/LoginDialog.h"

#include "ui/DesignFont.h"
#include "ui/Twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Treewright"));
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(4800), twips::toPixels(2280));

    lblHost = new QLabel(this);
    lblHost->setObjectName(QStringLiteral("lblHost"));
    lblHost->setWordWrap(true);
    twips::place(lblHost, 240, 120, 4320, 450);

    lblMessage = new QLabel(this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setWordWrap(true);
    lblMessage->setStyleSheet(QStringLiteral("color: #800000"));
    twips::place(lblMessage, 240, 600, 4320, 450);

    lblPassword = new QLabel(QStringLiteral("&Password:"), this);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    twips::place(lblPassword, 240, 1140, 1080, 285);

    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setAttribute(Qt::WA_InputMethodEnabled, false);
    lblPassword->setBuddy(txtPassword);
    twips::place(txtPassword, 1320, 1110, 3240, 315);

    cmdOk = new QPushButton(QStringLiteral("&OK"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    twips::place(cmdOk, 2280, 1680, 1095, 375);

    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    twips::place(cmdCancel, 3465, 1680, 1095, 375);

    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool LoginDialog::ask(const QString& hostText, const QString& user, const QString& message, std::string& password,
                      QWidget* parent)
{
    LoginDialog dialog(parent);
    dialog.lblHost->setText(QStringLiteral("Log in to %1 as %2.").arg(hostText, user));
    dialog.lblMessage->setText(message);
    dialog.txtPassword->setFocus();
    const bool ok = dialog.exec() == QDialog::Accepted;
    QString typed = dialog.txtPassword->text();
    dialog.txtPassword->clear();
    if (ok) {
        QByteArray utf8 = typed.toUtf8();
        password.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        utf8.fill('\0'); // not shared, so this overwrites the bytes themselves
    }
    typed.fill(QChar(0));
    return ok;
}
