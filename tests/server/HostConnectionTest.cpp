/*
 * Checks how a client gets from command-line options to a logged-in host connection. The first
 * test feeds argument lists through the option parser and compares the resulting host, port and
 * TLS choice. The others start a real server on loopback and call openHostConnection, which takes
 * the password from a file or, with no file set, from the login dialog. A scripted answer must be
 * set up before that call, because the dialog is answered while the call is still running. Callers
 * tell outcomes apart by the result and the error text: no host with an empty error means the user
 * cancelled.
 */
#include "server/ServerProcess.h"

#include "dialogs/LoginDialog.h"
#include "shell/ConnectHost.h"
#include "support/ModalAnswer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

std::optional<HostConnectionOptions> parse(const QStringList& args, QString* error)
{
    QCommandLineParser parser;
    addHostConnectionOptions(parser);
    // The parser takes the first element for the program name, so a name is put in front; without
    // it the first option would be swallowed. Unlike process(), parse() reports bad input by
    // returning false and does not end the test program.
    EXPECT_TRUE(parser.parse(QStringList{QStringLiteral("treewright")} + args));
    return readHostConnectionOptions(parser, error);
}

TEST(HostConnectionOptions, ParsedAndChecked)
{
    const struct
    {
        QStringList args;
        bool ok;
        QString host = {};
        quint16 port = 0;
        bool tls = false;
    } cases[] = {
        {{}, true, {}, 0, false},
        {{QStringLiteral("--host"), QStringLiteral("127.0.0.1:7000"), QStringLiteral("--user"), QStringLiteral("ann")},
         true,
         QStringLiteral("127.0.0.1"),
         7000,
         false},
        {{QStringLiteral("--host"), QStringLiteral("[::1]:7001"), QStringLiteral("--user"), QStringLiteral("ann")},
         true,
         QStringLiteral("::1"),
         7001,
         false},
        {{QStringLiteral("--host"), QStringLiteral("localhost"), QStringLiteral("--user"), QStringLiteral("ann"),
          QStringLiteral("--ca"), QStringLiteral("ca.pem")},
         true,
         QStringLiteral("localhost"),
         7170,
         true},
        {{QStringLiteral("--host"), QStringLiteral("menu.example.org"), QStringLiteral("--user"), QStringLiteral("a")},
         true,
         QStringLiteral("menu.example.org"),
         7170,
         true},
        {{QStringLiteral("--host"), QStringLiteral("10.1.2.3:99"), QStringLiteral("--user"), QStringLiteral("a"),
          QStringLiteral("--allow-insecure")},
         true,
         QStringLiteral("10.1.2.3"),
         99,
         false},
        {{QStringLiteral("--host"), QStringLiteral("h:0"), QStringLiteral("--user"), QStringLiteral("a")}, false},
        {{QStringLiteral("--host"), QStringLiteral("h:port"), QStringLiteral("--user"), QStringLiteral("a")}, false},
        {{QStringLiteral("--host"), QStringLiteral("h:7000")}, false},
        {{QStringLiteral("--user"), QStringLiteral("ann")}, false},
        {{QStringLiteral("--host"), QStringLiteral("h"), QStringLiteral("--user"), QStringLiteral("a"),
          QStringLiteral("--allow-insecure"), QStringLiteral("--ca"), QStringLiteral("x")},
         false},
    };
    for (const auto& c : cases) {
        QString error;
        const auto o = parse(c.args, &error);
        ASSERT_EQ(o.has_value(), c.ok) << c.args.join(QLatin1Char(' ')).toStdString();
        if (!o) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(o->host, c.host);
        // An empty argument list is accepted but names no host, so remote() is false and port and
        // TLS are not compared.
        EXPECT_EQ(o->remote(), !c.host.isEmpty());
        if (o->remote()) {
            EXPECT_EQ(o->port, c.port);
            EXPECT_EQ(o->useTls(), c.tls) << c.args.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// Each test gets its own server with the single account "ann", and options that already point at
// it. Tests change just the option they are about.
class HostConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.addAccount("ann", "right password");
        ASSERT_TRUE(server.start());
        options.host = QStringLiteral("127.0.0.1");
        options.port = server.port();
        options.user = QStringLiteral("ann");
        options.home = server.dir();
    }
    // Every call writes the same path, and opening for writing truncates it, so a later call
    // replaces the earlier password. The file is closed when f goes out of scope, which puts the
    // content on disk before the caller uses the path.
    QString writePasswordFile(const QByteArray& content)
    {
        const QString path = server.dir() + QStringLiteral("/password");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }
    ServerProcess server;
    HostConnectionOptions options;
};

// No dialog answer is set up here, so all three attempts must finish on the password file alone.
TEST_F(HostConnection, APasswordFileLogsInOrSaysItIsWrong)
{
    QString error;
    // The account's password has no line ending, so the login succeeds only if the trailing CR LF
    // is left out of what is sent.
    options.passwordFile = writePasswordFile("right password\r\n");
    auto host = openHostConnection(options, nullptr, &error);
    ASSERT_TRUE(host) << error.toStdString();
    EXPECT_EQ(host->connected(), 1);

    options.passwordFile = writePasswordFile("wrong password\n");
    EXPECT_FALSE(openHostConnection(options, nullptr, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Wrong user name or password."))) << error.toStdString();

    options.passwordFile = server.dir() + QStringLiteral("/missing");
    EXPECT_FALSE(openHostConnection(options, nullptr, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Cannot read the password file")));
}

// Expects the login dialog, answered as a user would: for each password in
// turn, notes the dialog's message, types the password and presses OK (Cancel
// for an empty one). The dialog stays open after a refused password.
ModalAnswer answerLogin(const QStringList& passwords, QStringList* messages)
{
    // The lambda copies the passwords but keeps messages as a plain pointer, so the list must
    // outlive the returned answer. The tests declare it first for that reason.
    return answerModal<LoginDialog>([=](LoginDialog* dialog) {
        for (const QString& password : passwords) {
            // The text is read before the click, so each entry shows what the previous round left
            // behind, and the number of entries is the number of times the user was asked.
            messages->append(dialog->lblMessage->text());
            dialog->txtPassword->setText(password);
            (password.isEmpty() ? dialog->cmdCancel : dialog->cmdOk)->click();
            // This relies on the login attempt being over when click() returns. A hidden dialog
            // has finished, and passwords left in the list stay unused.
            if (!dialog->isVisible())
                return;
        }
    });
}

TEST_F(HostConnection, TheDialogAsksAgainAfterAWrongPassword)
{
    QStringList messages;
    const ModalAnswer asked = answerLogin({QStringLiteral("oops"), QStringLiteral("right password")}, &messages);
    QString error;
    auto host = openHostConnection(options, nullptr, &error);
    ASSERT_TRUE(host) << error.toStdString();
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], QString());
    EXPECT_EQ(messages[1], QStringLiteral("Wrong user name or password. Please try again."));
}

// With a limit of one failure, "oops" uses up the allowance but the dialog still asks once more.
// The second password is the right one and is refused all the same, which shows that the lockout
// decides and not the password.
TEST_F(HostConnection, ALockedOutLoginEndsWithTheHostsReasonAndAsksNoMore)
{
    ServerProcess strict;
    strict.addAccount("ann", "right password");
    ASSERT_TRUE(strict.start({QStringLiteral("--max-login-failures"), QStringLiteral("1")}));
    // Both options move to the strict server; the fixture's own server keeps its default limit and
    // takes no part.
    options.port = strict.port();
    options.home = strict.dir();
    QStringList messages;
    const ModalAnswer asked = answerLogin({QStringLiteral("oops"), QStringLiteral("right password")}, &messages);
    QString error;
    EXPECT_FALSE(openHostConnection(options, nullptr, &error));
    EXPECT_EQ(error, QStringLiteral("Too many failed logins from this address. Try again in 5 minutes."));
    EXPECT_EQ(messages.size(), 2);
}

TEST_F(HostConnection, AHostThatCannotBeReachedEndsTheLoginWithWhy)
{
    server.terminate();
    // Waiting for the exit makes sure nothing listens on the port any more when the login is
    // tried.
    ASSERT_TRUE(server.waitForExit());
    QStringList messages;
    const ModalAnswer asked = answerLogin({QStringLiteral("right password")}, &messages);
    QString error;
    EXPECT_FALSE(openHostConnection(options, nullptr, &error));
    EXPECT_FALSE(error.isEmpty()) << "a failed link is an error, not a cancel";
    EXPECT_NE(error, QStringLiteral("Wrong user name or password. Please try again."));
    // The dialog was shown and answered once before the link failed, and it did not ask again.
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(HostConnection, CancellingTheDialogIsNoError)
{
    QStringList messages;
    const ModalAnswer cancelled = answerLogin({QString()}, &messages);
    // Starts non-empty to prove that a cancel clears the caller's text instead of leaving an old
    // error in place.
    QString error = QStringLiteral("stale");
    EXPECT_FALSE(openHostConnection(options, nullptr, &error));
    EXPECT_TRUE(error.isEmpty());
}

} // namespace
