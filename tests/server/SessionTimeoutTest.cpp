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

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sodium.h>
#include <sqlite3.h>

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

std::string helloAndLogin(const std::string& user = "ann", const std::string& password = "ann-secret-1")
{
    return wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion).frame(wire::FrameType::Hello).value() +
           wire::Writer().bytes(user).bytes(password).frame(wire::FrameType::Login).value();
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
    bool logIn(QTcpSocket& socket, const std::string& user = "ann", const std::string& password = "ann-secret-1")
    {
        if (!accounts.hashOf(user))
            accounts.add(user, hashPassword(password, HashCost::Minimum).value());
        const std::string bytes = helloAndLogin(user, password);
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
    using T = wire::FrameType;
    // An upload may be large once logged in: only the cap before login refuses it.
    const struct
    {
        std::uint32_t length;
        T type;
        bool closes;
    } cases[] = {{8 * 1024, T::Login, false},
                 {8 * 1024 + 1, T::Login, true},
                 {wire::MaxFrameSize, T::Login, true},
                 {8 * 1024 + 1, T::UploadFile, true}};
    for (const auto& c : cases) {
        auto socket = local.open();
        const char head[] = {static_cast<char>(c.length >> 24), static_cast<char>(c.length >> 16),
                             static_cast<char>(c.length >> 8), static_cast<char>(c.length), static_cast<char>(c.type)};
        socket->write(head, sizeof head);
        socket->flush();
        EXPECT_EQ(closedWithin(*socket, 500), c.closes)
            << c.length << " type " << int(c.type) << ": the body never comes";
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

// Reads until a frame of this type has come, or for up to ms.
bool waitForFrame(QTcpSocket& socket, wire::FrameType type, QByteArray* received, int ms = 3000)
{
    const auto seen = [&] {
        const auto types = frameTypes(*received);
        return std::find(types.begin(), types.end(), type) != types.end();
    };
    QElapsedTimer t;
    t.start();
    while (!seen() && t.elapsed() < ms)
        if (closedWithin(socket, 20, received))
            break;
    return seen();
}

// The text of the first Error frame in bytes.
std::optional<std::string> errorText(const QByteArray& bytes)
{
    wire::FrameSplitter splitter;
    splitter.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    wire::Frame frame;
    while (splitter.next(frame) == wire::FrameSplitter::Result::Frame) {
        if (frame.type == static_cast<std::uint8_t>(wire::FrameType::Error))
            return wire::Reader(frame.body).bytes();
    }
    return std::nullopt;
}

// A wrong password is answered after the throttle's delay: until then its check
// is under way.
constexpr auto SlowedRefusal = std::chrono::milliseconds(2500);

// Sends Hello and a wrong password; true once the Welcome came, the check then under way.
bool startSlowedCheck(QTcpSocket& socket, QByteArray* received)
{
    const std::string bytes = helloAndLogin("nobody", "wrong");
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket.flush();
    return waitForFrame(socket, wire::FrameType::Welcome, received);
}

// A refusal's delay holds no slot: a flood's connections wait it out, while a user's
// first Login may still be a round trip away.
TEST(BeforeLogin, ANewcomerTakesTheSlotOfTheOldestConnectionEvenOneWaitingOutARefusal)
{
    ServerConfig config;
    config.maxPendingPerAddress = config.maxPending; // one address may fill the table
    config.throttle.firstDelay = SlowedRefusal;
    LocalServer local(config);
    auto checking = local.open();
    QByteArray checkingGot;
    ASSERT_TRUE(startSlowedCheck(*checking, &checkingGot));
    QElapsedTimer sinceCheck;
    sinceCheck.start();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 1; i < config.maxPending; ++i) {
        idle.push_back(local.open());
        QCoreApplication::processEvents(); // accepted in turn, so they stay in age order
    }
    ASSERT_LT(sinceCheck.elapsed(), SlowedRefusal.count() / 2) << "the check must still be under way";

    auto newcomer = local.open(QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(answersPing(*newcomer, 1)) << "the newcomer got a slot";
    EXPECT_TRUE(closedWithin(*checking, 1000, &checkingGot)) << "the oldest gave way, in its refusal's delay";
    EXPECT_EQ(errorText(checkingGot).value_or("(none)"), "Too many connections are waiting to log in");
    for (std::size_t i = 0; i < idle.size(); ++i)
        EXPECT_EQ(idle[i]->state(), QAbstractSocket::ConnectedState) << "idle " << i;
}

// A hash that takes a second or two to check, so that a check is under way for as
// long as a test needs; the cost travels inside the hash, as with any account's.
std::string slowHash(const std::string& password)
{
    char out[crypto_pwhash_STRBYTES];
    EXPECT_EQ(crypto_pwhash_str(out, password.data(), password.size(), 600, 8u << 20), 0);
    return out;
}

// A password being hashed is never cut short. Every connection waits for the check
// of the same slow password; one address's checks run one at a time, so the oldest
// is hashing while the others wait their turn, and the next-oldest gives way.
TEST(BeforeLogin, APasswordBeingHashedKeepsItsSlotAndGetsItsAnswer)
{
    ServerConfig config;
    config.maxPending = 8;
    config.maxPendingPerAddress = config.maxPending; // one address may fill the table
    LocalServer local(config);
    ASSERT_TRUE(local.accounts.add("slow", slowHash("slow-secret-1")));
    const std::string login = helloAndLogin("slow", "slow-secret-1");
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    std::vector<QByteArray> got(config.maxPending);
    for (int i = 0; i < config.maxPending; ++i) {
        waiting.push_back(local.open());
        waiting.back()->write(login.data(), static_cast<qint64>(login.size()));
        waiting.back()->flush();
        ASSERT_TRUE(waitForFrame(*waiting.back(), wire::FrameType::Welcome, &got[i])) << i;
    }

    auto newcomer = local.open(QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(answersPing(*newcomer, 1)) << "the newcomer got a slot";
    EXPECT_TRUE(closedWithin(*waiting[1], 1000, &got[1])) << "the next-oldest gave way";
    EXPECT_EQ(errorText(got[1]).value_or("(none)"), "Too many connections are waiting to log in");
    EXPECT_TRUE(waitForFrame(*waiting[0], wire::FrameType::LoginOk, &got[0], 30000))
        << "the connection being checked still got its answer";
}

// A user's connection, accepted in a flood whose every connection sends its Login at
// once, has not yet sent its own: it must not be the next to give way. Four slow checks
// keep the workers busy, so the flood's later Logins stay queued.
TEST(BeforeLogin, AnAddressOnlyNewConnectionHasItsTimeToSendItsLogin)
{
    ServerConfig config;
    config.maxPending = 7;
    LocalServer local(config);
    ASSERT_TRUE(local.accounts.add("slow", slowHash("slow-secret-1")));
    const std::string login = helloAndLogin("slow", "slow-secret-1");
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    std::vector<QByteArray> got(config.maxPending + 1);
    const auto floodFrom = [&](int n) {
        flood.push_back(local.open(QStringLiteral("127.0.0.%1").arg(n)));
        flood.back()->write(login.data(), static_cast<qint64>(login.size()));
        flood.back()->flush();
        return waitForFrame(*flood.back(), wire::FrameType::Welcome, &got[flood.size() - 1]);
    };
    for (int n = 2; n < 8; ++n)
        ASSERT_TRUE(floodFrom(n)) << n;
    auto user = local.open(QStringLiteral("127.0.0.20"));
    QCoreApplication::processEvents(); // accepted: the table is full

    ASSERT_TRUE(floodFrom(8));
    const auto gone = [&] {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < flood.size(); ++i) {
            got[i] += flood[i]->readAll();
            if (flood[i]->state() == QAbstractSocket::UnconnectedState)
                out.push_back(i);
        }
        return out;
    };
    QElapsedTimer t;
    t.start();
    while (gone().empty() && user->state() == QAbstractSocket::ConnectedState && t.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_TRUE(answersPing(*user, 1)) << "the user's connection kept its slot";
    const std::vector<std::size_t> gaveWay = gone();
    ASSERT_EQ(gaveWay.size(), 1u) << "a flood connection gave way instead";
    EXPECT_EQ(errorText(got[gaveWay[0]]).value_or("(none)"), "Too many connections are waiting to log in");
}

// Frames behind a password check wait for it; only so much of them is held.
TEST(BeforeLogin, MuchDataBehindAPasswordCheckIsAProtocolError)
{
    ServerConfig config;
    config.throttle.firstDelay = SlowedRefusal;
    LocalServer local(config);
    auto socket = local.open();
    QByteArray received;
    ASSERT_TRUE(startSlowedCheck(*socket, &received));
    std::string pings;
    for (std::uint32_t i = 0; pings.size() < 70 * 1024; ++i)
        pings += wire::Writer().u32(i).frame(wire::FrameType::Ping).value();
    socket->write(pings.data(), static_cast<qint64>(pings.size()));
    socket->flush();
    EXPECT_TRUE(closedWithin(*socket, static_cast<int>(SlowedRefusal.count()) - 500, &received))
        << "closed before the check's answer";
    EXPECT_EQ(errorText(received).value_or("(none)"), "too much data ahead of its replies");
    EXPECT_EQ(frameTypes(received), (std::vector<wire::FrameType>{wire::FrameType::Welcome, wire::FrameType::Error}));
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

// The text of the TextReply with id among the whole frames in bytes.
std::optional<std::string> textReply(const QByteArray& bytes, std::uint32_t id)
{
    wire::FrameSplitter splitter;
    splitter.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    wire::Frame frame;
    while (splitter.next(frame) == wire::FrameSplitter::Result::Frame) {
        if (frame.type != static_cast<std::uint8_t>(wire::FrameType::TextReply))
            continue;
        wire::Reader in(frame.body);
        if (in.u32() == id)
            return in.bytes();
    }
    return std::nullopt;
}

// The reply to a ReadText request; nothing when none came within 3 s.
std::optional<std::string> askText(QTcpSocket& socket, std::uint32_t id, const std::string& command)
{
    sendFrame(socket, wire::FrameType::ReadText, wire::Writer().u32(id).bytes(command));
    QByteArray received;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000) {
        const bool closed = closedWithin(socket, 10, &received);
        if (auto reply = textReply(received, id))
            return reply;
        if (closed)
            break;
    }
    return std::nullopt;
}

// Asks for the editing lock until it is granted: clock's reading then, or -1 once
// clock reads untilMs or the asking session is gone.
qint64 lockGranted(QTcpSocket& socket, const QElapsedTimer& clock, qint64 untilMs)
{
    for (std::uint32_t id = 1000; clock.elapsed() < untilMs; ++id) {
        const auto reply = askText(socket, id, "sa:lock");
        if (reply == "Access granted")
            return clock.elapsed();
        if (!reply)
            return -1;
        QThread::msleep(20);
    }
    return -1;
}

// Pings from a peer that reads none of the Pongs, until the link takes no more of
// them for a while: the server is then stuck sending and reads no more either.
// False when the server dropped the peer first. lastTakenMs: clock's reading when
// the link last took a byte.
bool pingUntilStalled(QTcpSocket& socket, const QElapsedTimer& clock, qint64* lastTakenMs)
{
    socket.setReadBufferSize(64); // Qt stops taking replies off the link, so they pile up at the server
    std::string pings;
    for (std::uint32_t i = 0; i < 10000; ++i)
        pings += wire::Writer().u32(i).frame(wire::FrameType::Ping).value();
    *lastTakenMs = clock.elapsed();
    const auto noted = QObject::connect(&socket, &QTcpSocket::bytesWritten, [&] { *lastTakenMs = clock.elapsed(); });
    bool stalled = false;
    while (!stalled && socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 30000) {
        if (socket.bytesToWrite() < 1024 * 1024)
            socket.write(pings.data(), static_cast<qint64>(pings.size()));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        stalled = clock.elapsed() - *lastTakenMs > 300;
    }
    QObject::disconnect(noted);
    return stalled && socket.state() == QAbstractSocket::ConnectedState;
}

TEST(LoggedIn, APeerThatStopsReadingGivesTheLockBackOneTimeOutAfterItsRepliesStopGoingOut)
{
    constexpr int IdleMs = 2000;
    ServerConfig config;
    config.idleTimeoutMs = IdleMs;
    LocalServer local(config);
    auto holder = local.open();
    ASSERT_TRUE(local.logIn(*holder));
    ASSERT_EQ(askText(*holder, 1, "sa:lock"), "Access granted");
    QElapsedTimer clock;
    clock.start();
    qint64 stalledAt = 0;
    ASSERT_TRUE(pingUntilStalled(*holder, clock, &stalledAt));

    auto other = local.open();
    ASSERT_TRUE(local.logIn(*other, "bea", "bea-secret-2"));
    EXPECT_NE(askText(*other, 2, "sa:lock"), "Access granted") << "the holder's session has not ended yet";
    const qint64 granted = lockGranted(*other, clock, stalledAt + 4 * IdleMs);
    ASSERT_GE(granted, 0) << "the lock never came back";
    // A time-out that starts again with every partial send makes it two time-outs or more.
    EXPECT_LT(granted - stalledAt, IdleMs * 7 / 4) << "after the link stopped taking replies";
}

// A peer on a bare descriptor: it keeps its end open until it is destroyed, whatever
// the server does with its own.
struct RawPeer
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QByteArray received;

    explicit RawPeer(quint16 port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    }
    ~RawPeer() { ::close(fd); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    void send(const std::string& bytes)
    {
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Runs the server's event loop and reads until pred holds on what came, or for 3 s.
    bool readUntil(const std::function<bool(const QByteArray&)>& pred)
    {
        QElapsedTimer t;
        t.start();
        std::array<char, 4096> chunk;
        while (!pred(received) && t.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n > 0)
                received.append(chunk.data(), n);
            else
                QThread::msleep(5);
        }
        return pred(received);
    }
    bool sawFrame(wire::FrameType type)
    {
        return readUntil([type](const QByteArray& bytes) {
            const auto types = frameTypes(bytes);
            return std::find(types.begin(), types.end(), type) != types.end();
        });
    }
};

TEST(LoggedIn, ASessionTheServerEndsGivesTheLockBackAtOnceThoughThePeerKeepsItsEndOpen)
{
    using T = wire::FrameType;
    const struct
    {
        const char* what;
        std::function<void(LocalServer&, RawPeer&)> end;
    } cases[] = {
        {"an unknown frame type",
         [](LocalServer&, RawPeer& p) { p.send(wire::Writer().u32(8).frame(static_cast<T>(0x7f)).value()); }},
        {"a malformed body", [](LocalServer&, RawPeer& p) { p.send(wire::Writer().u16(8).frame(T::Ping).value()); }},
        {"a second Hello",
         [](LocalServer&, RawPeer& p) {
             p.send(wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion).frame(T::Hello).value());
         }},
        {"a removed account",
         [](LocalServer& l, RawPeer& p) {
             ASSERT_TRUE(l.accounts.remove("ann"));
             p.send(wire::Writer().u32(9).bytes("sa:getuser").frame(T::ReadText).value());
         }},
    };
    LocalServer local(ServerConfig{});
    ASSERT_TRUE(local.accounts.add("ann", hashPassword("ann-secret-1", HashCost::Minimum).value()));
    auto other = local.open();
    ASSERT_TRUE(local.logIn(*other, "bea", "bea-secret-2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!local.accounts.hashOf("ann")) {
            ASSERT_TRUE(local.accounts.add("ann", hashPassword("ann-secret-1", HashCost::Minimum).value()));
        }
        RawPeer holder(local.server.port());
        holder.send(helloAndLogin() + wire::Writer().u32(1).bytes("sa:lock").frame(T::ReadText).value());
        ASSERT_TRUE(holder.readUntil([](const QByteArray& b) { return textReply(b, 1).has_value(); }));
        ASSERT_EQ(textReply(holder.received, 1), "Access granted");
        c.end(local, holder);
        ASSERT_TRUE(holder.sawFrame(T::Error));
        // The server waits a while for the peer's end before it closes its own; the
        // lock is not part of that wait.
        QElapsedTimer clock;
        clock.start();
        const qint64 granted = lockGranted(*other, clock, 10000);
        ASSERT_GE(granted, 0) << "the lock never came back";
        EXPECT_LT(granted, 1000) << "the lock waited for the end of the close";
        EXPECT_EQ(askText(*other, 2, "sa:unlock"), "Access released");
    }
}

} // namespace

TEST(LoggedIn, ADownloadNotContinuedInTimeIsGivenUpThoughPingsKeepTheSession)
{
    ServerConfig config;
    config.downloadTimeoutMs = TimeoutMs;
    LocalServer local(config);
    // A tree file of three parts.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(local.db.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39999) "
                           "INSERT INTO pages(view, name, flags, record) "
                           "SELECT 'C', printf('L%010d', i), 0, zeroblob(265) FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto socket = local.open();
    ASSERT_TRUE(local.logIn(*socket));
    QByteArray received;
    const auto exchange = [&](wire::FrameType type, const wire::Writer& body) {
        received.clear();
        sendFrame(*socket, type, body);
        for (int i = 0; i < 100 && frameTypes(received).empty(); ++i)
            if (closedWithin(*socket, 20, &received))
                break;
        const auto types = frameTypes(received);
        return types.empty() ? wire::FrameType::Error : types.front();
    };
    EXPECT_EQ(exchange(wire::FrameType::FetchFile, wire::Writer().u32(1).bytes("saf:buildtree C")),
              wire::FrameType::FileReply);
    EXPECT_EQ(exchange(wire::FrameType::FilePart, wire::Writer().u32(1).i64(wire::MaxPartBytes)),
              wire::FrameType::FilePartReply)
        << "continued in time";
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(exchange(wire::FrameType::Ping, wire::Writer().u32(i)), wire::FrameType::Pong);
        QThread::msleep(TimeoutMs / 4);
    }
    EXPECT_EQ(exchange(wire::FrameType::FilePart, wire::Writer().u32(1).i64(2 * wire::MaxPartBytes)),
              wire::FrameType::Error)
        << "the download was given up";
}
