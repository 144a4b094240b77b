// The login time-out, with a server in this process so it can be made short.
#include "HostServer.h"
#include "Verbs.h"

#include "agent/Agent.h"
#include "host/Wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

constexpr int LoginTimeoutMs = 400;

bool closedWithin(QTcpSocket& socket, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        QThread::msleep(5);
    }
    return false;
}

TEST(SessionTimeout, ASilentConnectionIsClosedAndEveryFrameGivesItMoreTime)
{
    QTemporaryDir dir;
    const std::string db = dir.filePath(QStringLiteral("menu.db")).toStdString();
    ASSERT_EQ(runInit({"--db", db, "--no-account"}), 0);
    agent::Agent agent(db);
    AccountStore accounts(db);
    ServerConfig config;
    config.hashCost = HashCost::Test;
    config.loginTimeoutMs = LoginTimeoutMs;
    HostServer server(agent, accounts, config);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, nullptr));

    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(silent.waitForConnected(3000));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(closedWithin(silent, LoginTimeoutMs + 3000));
    EXPECT_GE(t.elapsed(), LoginTimeoutMs - 50);

    // Pings every quarter of the time-out keep it open well past one time-out.
    QTcpSocket pinging;
    pinging.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(pinging.waitForConnected(3000));
    for (std::uint32_t i = 0; i < 12; ++i) {
        const auto ping = wire::Writer().u32(i).frame(wire::FrameType::Ping).value();
        pinging.write(ping.data(), static_cast<qint64>(ping.size()));
        pinging.flush();
        EXPECT_FALSE(closedWithin(pinging, LoginTimeoutMs / 4)) << "after ping " << i;
    }
    EXPECT_TRUE(closedWithin(pinging, LoginTimeoutMs + 3000)) << "and closed once they stop";
}

} // namespace
