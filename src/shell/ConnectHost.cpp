#include "shell/ConnectHost.h"

#include "dialogs/LoginDialog.h"

std::unique_ptr<HostLibrary> openHostConnection(const HostConnectionOptions& options, QWidget* dialogParent,
                                                QString* error)
{
    const PasswordPrompt prompt = [dialogParent](const QString& where, const QString& user, const QString& message,
                                                 std::string& password) {
        return LoginDialog::ask(where, user, message, password, dialogParent);
    };
    return connectHost(options, prompt, error);
}
