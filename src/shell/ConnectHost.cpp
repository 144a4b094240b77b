/*
 * Connects to a host with the login dialog as password source and labels the resulting object
 * through a dynamic Qt property, which ConnectionName reads back later.
 */
#include "shell/ConnectHost.h"

#include "dialogs/LoginDialog.h"

#include <QObject>
#include <QVariant>

namespace {

// Kept on the connector itself, so that it goes with it.
const char* const NameProperty = "treewrightConnectionName";

} // namespace

std::unique_ptr<HostLibrary> openHostConnection(const HostConnectionOptions& options, QWidget* dialogParent,
                                                QString* error)
{
    const PasswordPrompt prompt = [dialogParent](const QString& where, const QString& user,
                                                 const LoginAttempt& attempt) {
        return LoginDialog::ask(where, user, attempt, dialogParent);
    };
    std::unique_ptr<HostLibrary> host = connectHost(options, prompt, error);
    // A null host fails the cast as well, so a failed connection skips the labelling and is
    // returned as null.
    if (auto* object = dynamic_cast<QObject*>(host.get()); object && options.remote()) {
        // An address with colons of its own, as in IPv6, gets brackets so that the port stays
        // distinct.
        const QString address =
            options.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(options.host) : options.host;
        object->setProperty(NameProperty, QStringLiteral("%1@%2:%3").arg(options.user, address).arg(options.port));
    }
    return host;
}

QString ConnectionName(const HostLibrary& host)
{
    const auto* object = dynamic_cast<const QObject*>(&host);
    return object ? object->property(NameProperty).toString() : QString();
}
