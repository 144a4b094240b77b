// The login and idle time-outs, with a server in this process so they can be short.
#include "HostServer.h"
#include "PasswordHash.h"
#include "Verbs.h"

#include "agent/Agent.h"
#include "wire/Wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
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

// The connection is open and served: a Ping comes back as its Pong.
bool answersPing(QTcpSocket& socket, std::uint32_t token)
{
    sendFrame(socket, wire::FrameType::Ping, wire::Writer().u32(token));
    QByteArray received;
    return waitFor(socket, wire::Writer().u32(token).frame(wire::FrameType::Pong).value(), &received);
}

TEST(SessionTimeout, SilenceClosesAConnectionAndEveryFrameOfASessionGivesItMoreTime)
{
    QTemporaryDir dir;
    const std::string db = dir.filePath(QStringLiteral("menu.db")).toStdString();
    ASSERT_EQ(runInit({"--db", db, "--no-account"}), 0);
    agent::Agent agent(db);
    AccountStore accounts(db);
    ASSERT_TRUE(accounts.add("ann", hashPassword("ann-secret-1", HashCost::Minimum).value()));
    ServerConfig config;
    config.hashCost = HashCost::Minimum;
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

std::string helloAndLogin()
{
    return wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion).frame(wire::FrameType::Hello).value() +
           wire::Writer().bytes("ann").bytes("ann-secret-1").frame(wire::FrameType::Login).value();
}

// The types of the whole frames in bytes.
std::vector<wire::FrameType> frameTypes(const QByteArray& bytes)
{
    wire::FrameSplitter splitter;
    splitter.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    std::vector<wire::FrameType> types;
    wire::Frame frame;
    while (splitter.next(frame) == wire::FrameSplitter::Result::Frame)
        types.push_back(static_cast<wire::FrameType>(frame.type));
    return types;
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
    // Hello and Login in one write; false unless LoginOk came back.
    bool logIn(QTcpSocket& socket)
    {
        if (!accounts.hashOf("ann"))
            accounts.add("ann", hashPassword("ann-secret-1", HashCost::Minimum).value());
        const std::string bytes = helloAndLogin();
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket.flush();
        QByteArray received;
        return waitFor(socket, wire::Writer().frame(wire::FrameType::LoginOk).value(), &received);
    }
    static ServerConfig withTestDefaults(ServerConfig config)
    {
        config.hashCost = HashCost::Minimum;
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
    auto oldest = local.open();
    kept.push_back(local.open());
    auto third = local.open();
    EXPECT_TRUE(closedWithin(*third, 1000)) << "a third from one address";
    kept.push_back(local.open(QStringLiteral("127.0.0.2")));
    // All taken: an address with none takes the slot of the oldest from the address with the most.
    kept.push_back(local.open(QStringLiteral("127.0.0.3")));
    EXPECT_TRUE(closedWithin(*oldest, 1000)) << "gave way";
    auto fourth = local.open(QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(closedWithin(*fourth, 1000)) << "a fourth in all, from an address that holds as many as any";
    for (std::uint32_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(answersPing(*kept[i], i)) << "kept " << i;

    // A logged-in session no longer counts.
    sendFrame(*kept[0], wire::FrameType::Hello, wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion));
    ASSERT_TRUE(local.accounts.add("ann", hashPassword("ann-secret-1", HashCost::Minimum).value()));
    sendFrame(*kept[0], wire::FrameType::Login, wire::Writer().bytes("ann").bytes("ann-secret-1"));
    const std::string loginOk = wire::Writer().frame(wire::FrameType::LoginOk).value();
    QByteArray received;
    EXPECT_TRUE(waitFor(*kept[0], loginOk, &received));
    auto now = local.open(QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(answersPing(*now, 9));
}

TEST(SessionTimeout, ATrickleOfBytesIsNoFrame)
{
    ServerConfig config;
    config.idleTimeoutMs = TimeoutMs;
    LocalServer local(config);
    auto socket = local.open();
    ASSERT_TRUE(local.logIn(*socket));
    // One Ping, a byte every quarter of the time-out: never a whole frame in time.
    const std::string ping = wire::Writer().u32(1).frame(wire::FrameType::Ping).value();
    bool closed = false;
    for (std::size_t i = 0; i < ping.size() && !closed; ++i) {
        socket->write(ping.data() + i, 1);
        socket->flush();
        closed = closedWithin(*socket, TimeoutMs / 4);
    }
    EXPECT_TRUE(closed || closedWithin(*socket, TimeoutMs)) << "the trickle kept the session open";
}

TEST(LoggedIn, RequestsRightBehindTheLoginAreAnsweredInOrder)
{
    using T = wire::FrameType;
    const std::string ping1 = wire::Writer().u32(1).frame(T::Ping).value();
    const std::string ping2 = wire::Writer().u32(2).frame(T::Ping).value();
    const std::string status = wire::Writer().u32(7).frame(T::Status).value();
    const std::string unknown = wire::Writer().u32(8).frame(static_cast<T>(0x7f)).value();
    const struct
    {
        std::string sent;
        std::vector<T> answered;
    } cases[] = {
        {ping1 + status + ping2, {T::Welcome, T::LoginOk, T::Pong, T::StatusReply, T::Pong}},
        // A bad frame ends the session, but what came before it is answered first.
        {ping1 + status + unknown + ping2, {T::Welcome, T::LoginOk, T::Pong, T::StatusReply, T::Error}},
    };
    LocalServer local(ServerConfig{});
    ASSERT_TRUE(local.accounts.add("ann", hashPassword("ann-secret-1", HashCost::Minimum).value()));
    for (const auto& c : cases) {
        auto socket = local.open();
        const std::string bytes = helloAndLogin() + c.sent;
        socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket->flush();
        QByteArray received;
        QElapsedTimer t;
        t.start();
        while (frameTypes(received).size() < c.answered.size() && t.elapsed() < 3000)
            if (closedWithin(*socket, 20, &received))
                break;
        EXPECT_EQ(frameTypes(received), c.answered) << c.answered.size() << " frames";
    }
}

// Pings as fast as the link takes them from a peer that reads none of the Pongs,
// until the server drops the peer or the time is up.
bool floodWithoutReading(QTcpSocket& socket, int ms)
{
    socket.setReadBufferSize(64); // Qt stops taking replies off the link, so they pile up at the server
    std::string pings;
    for (std::uint32_t i = 0; i < 10000; ++i)
        pings += wire::Writer().u32(i).frame(wire::FrameType::Ping).value();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (socket.bytesToWrite() < 1024 * 1024)
            socket.write(pings.data(), static_cast<qint64>(pings.size()));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        QThread::msleep(2);
    }
    return false;
}

TEST(LoggedIn, APeerThatReadsNoRepliesIsDropped)
{
    ServerConfig config;
    config.idleTimeoutMs = TimeoutMs;
    LocalServer local(config);
    auto socket = local.open();
    ASSERT_TRUE(local.logIn(*socket));
    EXPECT_TRUE(floodWithoutReading(*socket, 10000));
}

TEST(LoggedIn, APeerThatReadsNoRepliesHoldsUpNoStop)
{
    QElapsedTimer t;
    std::unique_ptr<QTcpSocket> socket; // still connected, still not reading, when the server is gone
    {
        LocalServer local(ServerConfig{}); // a long time-out: the server is stuck sending when it stops
        socket = local.open();
        ASSERT_TRUE(local.logIn(*socket));
        floodWithoutReading(*socket, 3000);
        QSignalSpy stopped(&local.server, &HostServer::stopped);
        t.start();
        local.server.shutdown();
        EXPECT_TRUE(stopped.wait(10000));
    }
    EXPECT_LT(t.elapsed(), 10000) << "stopping and tearing down waited for the stuck session";
}

} // namespace
