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

// One login with password: true when that settles it (logged in, or refused for
// good), false with the reason in message when another password may be tried.
// It blocks until the host answers, which after a wrong password takes seconds.
using LoginAttempt = std::function<bool(const std::string& password, QString* message)>;

// Asks the user for the password of user at where ("HOST:PORT") and hands each
// one to attempt, until an attempt settles it (true) or the user cancels (false).
using PasswordPrompt = std::function<bool(const QString& where, const QString& user, const LoginAttempt& attempt)>;

// The connector the options ask for: the embedded host (which reports its own
// errors through lastError), or the remote one, logged in. The password comes
// from the password file or from prompt (asked again after a wrong one); each is
// wiped after use. Null when the link cannot be made (error says why) or the
// user cancels the login (error empty).
std::unique_ptr<HostLibrary> connectHost(const HostConnectionOptions& options, const PasswordPrompt& prompt,
                                         QString* error);
