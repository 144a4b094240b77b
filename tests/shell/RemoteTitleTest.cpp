/*
 * Starts a real server process with one account, connects to it over loopback with a password
 * file, and checks that both the connection name and the main window title carry account, host and
 * port.
 */
#include "server/ServerProcess.h"

#include "shell/ConnectHost.h"
#include "shell/mdiMain.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Over the network the title names the account and the host, so that two
// editors on two hosts can be told apart.
TEST(MainWindowTitle, NamesTheAccountAndHostOfARemoteConnection)
{
    ServerProcess server;
    server.addAccount("ann", "right password");
    ASSERT_TRUE(server.start());
    const QString passwordFile = server.dir() + QStringLiteral("/password");
    {
        // Leaving this block closes the file, which flushes the password to disk before the
        // connection needs it.
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The account's password has no line end, so the login works only if the newline is not
        // taken as part of it.
        file.write("right password\n");
    }
    HostConnectionOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = server.port();
    options.user = QStringLiteral("ann");
    options.home = server.dir();
    options.passwordFile = passwordFile;
    QString error;
    const auto host = openHostConnection(options, nullptr, &error);
    ASSERT_TRUE(host) << error.toStdString();
    EXPECT_EQ(ConnectionName(*host), QStringLiteral("ann@127.0.0.1:%1").arg(server.port()));

    ProgramState state;
    AppContext context{state, *host};
    const mdiMain window(context);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Treewright - ann@127.0.0.1:%1").arg(server.port()));
}

} // namespace
