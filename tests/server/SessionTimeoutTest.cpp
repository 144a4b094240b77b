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

#include <memory>
#include <vector>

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

// Reads until the bytes have arrived, or for up to 3 s.
bool waitFor(QTcpSocket& socket, const std::string& bytes, QByteArray* received)
{
    const QByteArray wanted(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QElapsedTimer t;
    t.start();
    while (!received->contains(wanted) && t.elapsed() < 3000)
        if (closedWithin(socket, 20, received))
            break;
    return received->contains(wanted);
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

// A server in this process with short time-outs, and connections to it.
struct LocalServer
{
    QTemporaryDir dir;
    std::string db = dir.filePath(QStringLiteral("menu.db")).toStdString();
    bool initialised = runInit({"--db", db, "--no-account"}) == 0;
    agent::Agent agent{db};
    AccountStore accounts{db};
    HostServer server;

    explicit LocalServer(ServerConfig config) : server(agent, accounts, withTestDefaults(config))
    {
        EXPECT_TRUE(initialised);
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0, nullptr));
    }
    static ServerConfig withTestDefaults(ServerConfig config)
    {
        config.hashCost = HashCost::Test;
        return config;
    }
    std::unique_ptr<QTcpSocket> open(const QString& from = QStringLiteral("127.0.0.1"))
    {
        auto socket = std::make_unique<QTcpSocket>();
        EXPECT_TRUE(socket->bind(QHostAddress(from)));
        socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        EXPECT_TRUE(socket->waitForConnected(3000));
        return socket;
    }
};

TEST(SessionTimeout, FramesBeforeLoginDoNotPutOffTheLoginDeadline)
{
    ServerConfig config;
    config.loginTimeoutMs = TimeoutMs;
    LocalServer local(config);
    auto socket = local.open();
    sendFrame(*socket, wire::FrameType::Hello, wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion));
    bool closed = false;
    for (std::uint32_t i = 0; i < 12 && !closed; ++i) {
        sendFrame(*socket, wire::FrameType::Ping, wire::Writer().u32(i));
        closed = closedWithin(*socket, TimeoutMs / 4);
    }
    EXPECT_TRUE(closed) << "pings every quarter of the time-out did not keep it open";
}

TEST(BeforeLogin, AFrameAboveASmallSizeIsAProtocolError)
{
    LocalServer local(ServerConfig{});
    const struct
    {
        std::uint32_t length;
        bool closes;
    } cases[] = {{8 * 1024, false}, {8 * 1024 + 1, true}, {wire::MaxFrameSize, true}};
    for (const auto& c : cases) {
        auto socket = local.open();
        const char head[] = {static_cast<char>(c.length >> 24), static_cast<char>(c.length >> 16),
                             static_cast<char>(c.length >> 8), static_cast<char>(c.length), 0x02};
        socket->write(head, sizeof head);
        socket->flush();
        EXPECT_EQ(closedWithin(*socket, 500), c.closes) << c.length << ": the body never comes";
    }
}

TEST(BeforeLogin, ConnectionsNotLoggedInAreCappedPerAddressAndInAll)
{
    ServerConfig config;
    config.maxPendingPerAddress = 2;
    config.maxPending = 3;
    LocalServer local(config);
    std::vector<std::unique_ptr<QTcpSocket>> kept;
    kept.push_back(local.open());
    kept.push_back(local.open());
    auto third = local.open();
    EXPECT_TRUE(closedWithin(*third, 1000)) << "a third from one address";
    kept.push_back(local.open(QStringLiteral("127.0.0.2")));
    auto fourth = local.open(QStringLiteral("127.0.0.3"));
    EXPECT_TRUE(closedWithin(*fourth, 1000)) << "a fourth in all";
    for (auto& s : kept)
        EXPECT_FALSE(closedWithin(*s, 50));

    // A logged-in session no longer counts.
    sendFrame(*kept[0], wire::FrameType::Hello, wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion));
    ASSERT_TRUE(local.accounts.add("ann", hashPassword("ann-secret-1", HashCost::Test).value()));
    sendFrame(*kept[0], wire::FrameType::Login, wire::Writer().bytes("ann").bytes("ann-secret-1"));
    const std::string loginOk = wire::Writer().frame(wire::FrameType::LoginOk).value();
    QByteArray received;
    EXPECT_TRUE(waitFor(*kept[0], loginOk, &received));
    auto now = local.open(QStringLiteral("127.0.0.3"));
    EXPECT_FALSE(closedWithin(*now, 300));
}

} // namespace
