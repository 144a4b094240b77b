#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the password of a remote host's account. The password goes straight
// to the caller and the box is wiped; nothing keeps it.
class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    // One login with password (UTF-8): true when that settles it, false with the
    // reason in message when another password may be tried.
    using Attempt = std::function<bool(const std::string& password, QString* message)>;

    explicit LoginDialog(QWidget* parent = nullptr);

    // Shows the dialog for user at hostText and hands each password typed to
    // attempt, which may block for seconds (the host holds back the answer after
    // a wrong one): meanwhile the dialog shows the wait cursor and OK is
    // disabled. True once an attempt settles it, false on Cancel.
    static bool ask(const QString& hostText, const QString& user, const Attempt& attempt, QWidget* parent = nullptr);

    // The line above the box (the last refusal); empty, it takes no room.
    void setMessage(const QString& message);

    QLabel* lblHost;
    QLabel* lblMessage;
    QLabel* lblPassword;
    QLineEdit* txtPassword;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

private:
    void tryPassword();

    Attempt m_attempt;
};
