/*
 * Asks for a password until an attempt settles the login or the user cancels. ask stores the
 * caller's callback and runs the dialog; each OK then takes the text out of the field, hands it to
 * the callback, and either closes the dialog or shows the refusal and waits for another try. The
 * callback runs on the dialog's own thread, so the window does not respond by itself until it
 * returns.
 */
#include "dialogs/LoginDialog.h"

#include "ui/DesignFont.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

// The height of the message line and the gap below it, in twips.
constexpr double MessageRoom = 540;

// clear alone would only reset the length. The volatile pointer keeps the compiler from dropping
// the zero writes as having no effect.
void wipe(std::string& secret)
{
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = '\0';
    secret.clear();
}

} // namespace

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent, FixedDialogFlags())
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Treewright"));
    setFont(designFont(8.25));
    setFormGrey(this);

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

    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setAttribute(Qt::WA_InputMethodEnabled, false);
    lblPassword->setBuddy(txtPassword);

    cmdOk = new QPushButton(QStringLiteral("&OK"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);

    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    // Also gives the password row, the buttons and the dialog their first geometry, so all of them
    // must exist by now.
    setMessage(QString());

    connect(cmdOk, &QPushButton::clicked, this, &LoginDialog::tryPassword);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void LoginDialog::setMessage(const QString& message)
{
    lblMessage->setText(message);
    lblMessage->setVisible(!message.isEmpty());
    // With no message everything below moves up by 540: the password label goes from 1140 to 600,
    // and the height shrinks from 2280 to 1740.
    const double below = message.isEmpty() ? -MessageRoom : 0;
    twips::place(lblPassword, 240, 1140 + below, 1080, 285);
    twips::place(txtPassword, 1320, 1110 + below, 3240, 315);
    twips::place(cmdOk, 2280, 1680 + below, 1095, 375);
    twips::place(cmdCancel, 3465, 1680 + below, 1095, 375);
    setFixedSize(twips::toPixels(4800), twips::toPixels(2280 + below));
}

void LoginDialog::tryPassword()
{
    QString typed = txtPassword->text();
    txtPassword->clear();
    QByteArray utf8 = typed.toUtf8();
    std::string password(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    utf8.fill('\0'); // not shared, so this overwrites the bytes themselves
    typed.fill(QChar(0));
    // Without a callback there is nothing to try, and OK simply accepts.
    if (!m_attempt) {
        wipe(password);
        accept();
        return;
    }

    cmdOk->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The attempt blocks: let the cursor and the disabled button show first.
    cmdOk->repaint();
    // Paint events get through, while clicks and keys wait, so none is handled before the attempt
    // begins.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const QPointer<LoginDialog> alive(this);
    QString message;
    const bool settled = m_attempt(password, &message);
    wipe(password);
    // The override cursor belongs to the whole application, so it is restored even if the dialog
    // was destroyed during the attempt. Members may be used only after the check that follows.
    QApplication::restoreOverrideCursor();
    if (!alive)
        return;
    cmdOk->setEnabled(true);
    if (settled) {
        accept();
        return;
    }
    setMessage(message);
    txtPassword->setFocus();
}

bool LoginDialog::ask(const QString& hostText, const QString& user, const Attempt& attempt, QWidget* parent)
{
    LoginDialog dialog(parent);
    dialog.m_attempt = attempt;
    dialog.lblHost->setText(QStringLiteral("Log in to %1 as %2.").arg(hostText, user));
    dialog.txtPassword->setFocus();
    return dialog.exec() == QDialog::Accepted;
}
