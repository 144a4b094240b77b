/*
 * Turns the command line into connection options and the options into a ready host library.
 * readHostConnectionOptions rejects combinations that do not fit, and connectHost then builds
 * either the embedded host or a remote one. A remote host is returned only after a login, with the
 * password taken from a file or from the caller's prompt. Both ways share one login step, which
 * separates a wrong password from an outcome that ends the matter.
 */
#include "host/HostConnection.h"

#include "host/EmbeddedHost.h"
#include "host/RemoteHost.h"
#include "wire/Wire.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>

namespace {

bool isLocalHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// HOST, HOST:PORT, [V6]:PORT
bool splitHostPort(const QString& text, QString& host, quint16& port)
{
    QString portText;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: [::1]:80
    // gives ::1 and 80. Only a colon or nothing may follow the closing bracket.
    if (text.startsWith(QLatin1Char('['))) {
        const auto close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portText = rest.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const auto colon = text.indexOf(QLatin1Char(':'));
        host = text.left(colon);
        portText = text.mid(colon + 1);
    } else {
        // Without a colon this is a plain name. Two or more colons without brackets are taken as a
        // bare IPv6 address, so ::1 stays whole and gets the default port.
        host = text;
    }
    if (host.isEmpty())
        return false;
    port = wire::DefaultPort;
    // A colon with nothing after it keeps the default port. Otherwise the number must lie in 1 to
    // 65535, so the narrowing cast loses nothing.
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint p = portText.toUInt(&ok);
        if (!ok || p == 0 || p > 65535)
            return false;
        port = static_cast<quint16>(p);
    }
    return true;
}

// The first line of the file; the buffers that held it are overwritten.
bool readPasswordFile(const QString& path, std::string& password, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the password file %1.").arg(path);
        return false;
    }
    // Only the first 4096 bytes are considered; without a newline among them, all that was read
    // counts as the line.
    QByteArray content = file.read(4096);
    auto end = content.indexOf('\n');
    if (end < 0)
        end = content.size();
    // Drops the CR of a CR LF ending: for abc, CR, LF the newline is at 4, and end moves from 4 to
    // 3.
    if (end > 0 && content[end - 1] == '\r')
        --end;
    password.assign(content.constData(), static_cast<std::size_t>(end));
    content.fill('\0');
    if (password.empty()) {
        *error = QStringLiteral("The password file %1 is empty.").arg(path);
        return false;
    }
    return true;
}

} // namespace

bool HostConnectionOptions::useTls() const
{
    // A CA file asks for verification, so it turns TLS on even for a loopback host.
    if (!caFile.isEmpty())
        return true;
    return !isLocalHost(host) && !allowInsecure;
}

void addHostConnectionOptions(QCommandLineParser& parser)
{
    parser.addOption(
        {QStringLiteral("host"), QStringLiteral("Work on the remote host at HOST:PORT."), QStringLiteral("HOST:PORT")});
    parser.addOption(
        {QStringLiteral("user"), QStringLiteral("Account name on the remote host."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("password-file"),
                      QStringLiteral("Read the password from the first line of FILE instead of asking."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("ca"),
                      QStringLiteral("Verify the host's TLS certificate against the CA certificates in FILE."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("allow-insecure"),
                      QStringLiteral("Talk to a host on another machine without TLS (the password crosses the "
                                     "network in the clear).")});
}

std::optional<HostConnectionOptions> readHostConnectionOptions(const QCommandLineParser& parser, QString* error)
{
    HostConnectionOptions o;
    const QString hostText = parser.value(QStringLiteral("host"));
    o.user = parser.value(QStringLiteral("user"));
    o.passwordFile = parser.value(QStringLiteral("password-file"));
    o.caFile = parser.value(QStringLiteral("ca"));
    o.allowInsecure = parser.isSet(QStringLiteral("allow-insecure"));
    if (hostText.isEmpty()) {
        // These options have no effect on the embedded host. Refusing them keeps a user who forgot
        // --host from working on the local database unawares.
        if (!o.user.isEmpty() || !o.passwordFile.isEmpty() || !o.caFile.isEmpty() || o.allowInsecure) {
            *error = QStringLiteral("--user, --password-file, --ca and --allow-insecure need --host HOST:PORT.");
            return std::nullopt;
        }
        return o;
    }
    if (!splitHostPort(hostText, o.host, o.port)) {
        *error = QStringLiteral("--host takes HOST:PORT (for example 127.0.0.1:%1).").arg(wire::DefaultPort);
        return std::nullopt;
    }
    if (o.user.isEmpty()) {
        *error = QStringLiteral("--host needs --user NAME.");
        return std::nullopt;
    }
    // A CA file makes useTls true whatever allowInsecure says, so the two requests contradict each
    // other.
    if (o.allowInsecure && !o.caFile.isEmpty()) {
        *error = QStringLiteral("--allow-insecure and --ca do not go together.");
        return std::nullopt;
    }
    return o;
}

std::unique_ptr<HostLibrary> connectHost(const HostConnectionOptions& options, const PasswordPrompt& prompt,
                                         QString* error)
{
    // A null result with an empty error means that the user cancelled, so no older text may remain
    // here.
    error->clear();
    if (!options.remote()) {
        EmbeddedHostOptions embedded;
        // An empty home stays empty, and EmbeddedHost then picks the application data directory
        // itself.
        embedded.home = QFile::encodeName(options.home).toStdString();
        return std::make_unique<EmbeddedHost>(embedded);
    }
    RemoteEndpoint endpoint;
    endpoint.host = options.host;
    endpoint.port = options.port;
    endpoint.tls = options.useTls();
    endpoint.caFile = options.caFile;
    endpoint.home = options.home;
    endpoint.replyTimeoutMs = options.replyTimeoutMs;
    auto host = std::make_unique<RemoteHost>(endpoint);
    if (!options.useTls() && !isLocalHost(options.host))
        qWarning("Talking to %s without TLS: the password crosses the network in the clear.", qPrintable(options.host));

    const std::string user = options.user.toStdString();
    bool loggedIn = false;
    // The result says whether the matter is settled, not whether the login worked; loggedIn
    // records that. Lockout and failure also return true, with the reason copied to error, so that
    // no further password is asked for.
    const auto logIn = [&](const std::string& password, QString* message) {
        switch (host->logIn(user, password, message)) {
        case RemoteHost::Login::Ok:
            loggedIn = true;
            return true;
        case RemoteHost::Login::WrongPassword:
            return false;
        case RemoteHost::Login::LockedOut:
        case RemoteHost::Login::Failed:
            break;
        }
        *error = *message;
        return true;
    };

    if (!options.passwordFile.isEmpty()) {
        std::string password;
        if (!readPasswordFile(options.passwordFile, password, error))
            return nullptr;
        QString message;
        // Nobody can be asked for another password here, so a wrong one is final after a single
        // attempt.
        const bool settled = logIn(password, &message);
        // Wiped before the result is looked at, so that every path from here on has passed the
        // wipe.
        wire::wipe(password);
        if (!settled)
            *error = message + QStringLiteral(" (password from %1)").arg(options.passwordFile);
    } else {
        // Captures local variables by reference, so the prompt may call it only while it runs and
        // must not keep it.
        const LoginAttempt attempt = [&](const std::string& password, QString* message) {
            if (logIn(password, message))
                return true;
            *message = QStringLiteral("Wrong user name or password. Please try again.");
            return false;
        };
        const QString where = QStringLiteral("%1:%2").arg(options.host).arg(options.port);
        // A missing prompt counts as a cancel. Wrong passwords only set the dialog's message, so
        // error is still empty if the user gives up after some tries.
        if (!prompt || !prompt(where, options.user, attempt))
            return nullptr; // cancelled
    }
    // The login was refused for good or the file's password was wrong; error already holds the
    // reason.
    if (!loggedIn)
        return nullptr;
    return host;
}
