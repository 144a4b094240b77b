#pragma once

#include "host/HostLibrary.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCommandLineParser;

// The editor's connection options: with --host the remote host, otherwise the
// embedded one.
struct HostConnectionOptions
{
    QString host; // empty: the embedded host
    quint16 port = 0;
    QString user;
    QString passwordFile;
    QString caFile;
    QString home;
    bool allowInsecure = false; // plain TCP to a host that is not on this machine
    int replyTimeoutMs = 30000;

    bool remote() const { return !host.isEmpty(); }
    // TLS unless the host is this machine (and no CA was given), or insecure was asked for.
    bool useTls() const;
};

void addHostConnectionOptions(QCommandLineParser& parser);
// Nothing, with a message, when the options do not fit together.
std::optional<HostConnectionOptions> readHostConnectionOptions(const QCommandLineParser& parser, QString* error);

// Asks the user for the password of user at where ("HOST:PORT"), showing message
// (empty at first, then why the last try failed); false when the user cancels.
using PasswordPrompt =
    std::function<bool(const QString& where, const QString& user, const QString& message, std::string& password)>;

// The connector the options ask for: the embedded host (which reports its own
// errors through lastError), or the remote one, logged in. The password comes
// from the password file or from prompt (asked again after a wrong one) and is
// wiped after use. Null when the link cannot be made (error says why) or the
// user cancels the login (error empty).
std::unique_ptr<HostLibrary> connectHost(const HostConnectionOptions& options, const PasswordPrompt& prompt,
                                         QString* error);
