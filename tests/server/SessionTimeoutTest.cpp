// The login and idle time-outs, with a server in this process so they can be short.
#include "HostServer.h"
#include "PasswordHash.h"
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

constexpr int TimeoutMs = 400;

bool closedWithin(QTcpSocket& socket, int ms, QByteArray* received = nullptr)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const QByteArray got = socket.readAll();
        if (received)
            *received += got;
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        QThread::msleep(5);
    }
    return false;
}

void sendFrame(QTcpSocket& socket, wire::FrameType type, const wire::Writer& body)
{
    const std::string frame = body.frame(type).value();
    socket.write(frame.data(), static_cast<qint64>(frame.size()));
    socket.flush();
}

TEST(SessionTimeout, SilenceClosesAConnectionAndEveryFrameOfASessionGivesItMoreTime)
{
    QTemporaryDir dir;
    const std::string db = dir.filePath(QStringLiteral("menu.db")).toStdString();
    ASSERT_EQ(runInit({"--db", db, "--no-account"}), 0);
    agent::Agent agent(db);
    AccountStore accounts(db);
    ASSERT_TRUE(accounts.add("ann", hashPassword("ann-secret-1", HashCost::Test).value()));
    ServerConfig config;
    config.hashCost = HashCost::Test;
    config.loginTimeoutMs = TimeoutMs;
    config.idleTimeoutMs = TimeoutMs;
    HostServer server(agent, accounts, config);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0, nullptr));

    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(silent.waitForConnected(3000));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(closedWithin(silent, TimeoutMs + 3000)) << "never logged in";
    EXPECT_GE(t.elapsed(), TimeoutMs - 50);

    QTcpSocket session;
    session.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(session.waitForConnected(3000));
    sendFrame(session, wire::FrameType::Hello, wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion));
    sendFrame(session, wire::FrameType::Login, wire::Writer().bytes("ann").bytes("ann-secret-1"));
    const std::string loginOk = wire::Writer().frame(wire::FrameType::LoginOk).value();
    QByteArray received;
    QElapsedTimer wait;
    wait.start();
    while (!received.contains(QByteArray(loginOk.data(), static_cast<qsizetype>(loginOk.size()))) &&
           wait.elapsed() < 3000)
        ASSERT_FALSE(closedWithin(session, 20, &received));
    ASSERT_LT(wait.elapsed(), 3000) << "logged in";

    // Pings every quarter of the time-out keep the session well past one time-out.
    for (std::uint32_t i = 0; i < 12; ++i) {
        sendFrame(session, wire::FrameType::Ping, wire::Writer().u32(i));
        EXPECT_FALSE(closedWithin(session, TimeoutMs / 4)) << "after ping " << i;
    }
    EXPECT_TRUE(closedWithin(session, TimeoutMs + 3000)) << "and it is closed once they stop";
}

} // namespace
