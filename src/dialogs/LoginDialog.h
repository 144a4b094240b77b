#pragma once

#include <QDialog>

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
    explicit LoginDialog(QWidget* parent = nullptr);

    // Shows the dialog for user at hostText; message (e.g. the last refusal) is
    // shown above the box. True with the password (UTF-8) in password on OK,
    // false on Cancel.
    static bool ask(const QString& hostText, const QString& user, const QString& message, std::string& password,
                    QWidget* parent = nullptr);

    QLabel* lblHost;
    QLabel* lblMessage;
    QLabel* lblPassword;
    QLineEdit* txtPassword;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
};
