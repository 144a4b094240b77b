/*
 * Tests the host program from outside, over real sockets and as a separate process. Most server
 * tests start with two accounts and a low limit on failed logins, then talk to the server through
 * RemoteHost or, where the bytes matter, through hand-built frames on a raw connection. Results
 * are checked in the replies, in the events a client receives, in the server's log and at times in
 * the SQLite file itself. Other tests run the administrator's verbs and check exit codes and
 * output. Replies and log lines reach the test separately, so the log is mostly waited for before
 * it is searched.
 */
#include "server/ServerProcess.h"

#include "agent/Agent.h"
#include "agent/CommandArguments.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "wire/Wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Puts the length and type in front of a body. The result can be joined to other frames, which is
// how the tests send several requests in one write.
std::string frame(wire::FrameType type, const wire::Writer& body)
{
    return body.frame(type).value();
}

// The opening frame of a connection, the magic bytes followed by the protocol version. The server
// answers it with Welcome, which the helpers below have to skip before they reach the reply they
// want.
std::string hello()
{
    return frame(wire::FrameType::Hello, wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion));
}

std::string loginFrame()
{
    return frame(wire::FrameType::Login, wire::Writer().bytes("bob").bytes("bob-secret-2"));
}

// Records the texts of the events a client raises, in order, so that a test can check both what
// came and that nothing else did. The connection captures this; as the receiver is a QObject, an
// Events cannot be copied away from under it. Tests declare it ahead of the host that uses it, so
// the host is destroyed first.
struct Events
{
    HostEventReceiver receiver;
    QStringList seen;
    Events()
    {
        QObject::connect(&receiver, &HostEventReceiver::hostEvent, [this](const QString& text, int) { seen << text; });
    }
};

// Gives a test its own server, database and port, so that lockouts and locks do not carry over to
// the next one. A fatal failure in SetUp keeps the test body from running.
class Server : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.addAccount("ann", "ann-secret-1"));
        ASSERT_TRUE(server.addAccount("bob", "bob-secret-2"));
        // With a limit of 3 a test reaches the lockout in a few guesses. Tests that need more
        // wrong passwords than that restart the server with another limit.
        ASSERT_TRUE(server.start({QStringLiteral("--max-login-failures"), QStringLiteral("3")}))
            << server.log().toStdString();
    }
    RemoteHost::Login login(RemoteHost& host, const std::string& user, const std::string& password)
    {
        QString message;
        return host.logIn(user, password, &message);
    }
    ServerProcess server;
};

TEST_F(Server, LoginRightWrongUnknownAndTooManyFailures)
{
    RemoteHost host(server.endpoint());
    EXPECT_EQ(login(host, "ann", "wrong"), RemoteHost::Login::WrongPassword);
    EXPECT_EQ(host.connected(), 0);
    QString unknownMessage;
    // The password is ann's real one, so the refusal rests on the name alone. The message must
    // match the one for a wrong password, or a client could find out which names exist.
    EXPECT_EQ(host.logIn("nobody", "ann-secret-1", &unknownMessage), RemoteHost::Login::WrongPassword);
    EXPECT_EQ(unknownMessage, QStringLiteral("Wrong user name or password.")) << "unknown names are not told apart";
    EXPECT_EQ(login(host, "ann", "ann-secret-1"), RemoteHost::Login::Ok) << "the same link may try again";
    EXPECT_EQ(host.connected(), 1);

    // Three failures in a row lock this address out, even for the right password
    // and on a fresh connection.
    RemoteHost other(server.endpoint());
    // The first guess is 5000 characters long and must count as an ordinary wrong password, not
    // break the connection. The others are "guess1" and "guess2", which makes three failures and
    // reaches the limit.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(login(other, "bob", i == 0 ? std::string(5000, 'x') : "guess" + std::to_string(i)),
                  RemoteHost::Login::WrongPassword);
    RemoteHost fresh(server.endpoint());
    EXPECT_EQ(login(fresh, "bob", "bob-secret-2"), RemoteHost::Login::LockedOut);

    const std::string log = server.waitForLog(QStringLiteral("(too many failures)"));
    EXPECT_NE(log.find("session opened user=ann peer=127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("login refused user=nobody"), std::string::npos) << log;
    EXPECT_NE(log.find("(too many failures)"), std::string::npos) << log;
    // Passwords must stay out of the log whether right or wrong: "guess1" and the run of x come
    // from the refused guesses above, and "$argon2id$" is how an encoded password hash begins.
    for (const char* secret : {"ann-secret-1", "bob-secret-2", "guess1", "xxxxxxxx", "$argon2id$"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
}

// Raw connections that each send bytes at once, and the first reply frame of each.
std::vector<std::optional<wire::Frame>> firstReplies(quint16 port, const std::vector<std::string>& sends,
                                                     wire::FrameType skip = wire::FrameType::Welcome)
{
    // All the connections are opened and written to before any reply is read, so that their logins
    // overlap on the server. The results keep the order of the sends.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (const std::string& bytes : sends) {
        auto raw = std::make_unique<QTcpSocket>();
        raw->connectToHost(QStringLiteral("127.0.0.1"), port);
        EXPECT_TRUE(raw->waitForConnected(3000));
        raw->write(bytes.data(), static_cast<qint64>(bytes.size()));
        raw->flush();
        sockets.push_back(std::move(raw));
    }
    std::vector<wire::FrameSplitter> splitters(sends.size());
    std::vector<std::optional<wire::Frame>> replies(sends.size());
    waitUntil(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                splitters[i].feed(sockets[i]->readAll().toStdString());
                wire::Frame f;
                // Reading stops at the first frame that is not of the skipped type, so later
                // frames do not replace it.
                while (!replies[i] && splitters[i].next(f) == wire::FrameSplitter::Result::Frame)
                    if (f.type != static_cast<std::uint8_t>(skip))
                        replies[i] = f;
                // A connection is done when it has its reply or has been closed, so one that is
                // closed without an answer leaves an empty entry and does not use up the 10 s.
                all = all && (replies[i] || sockets[i]->state() == QAbstractSocket::UnconnectedState);
            }
            return all;
        },
        10000);
    return replies;
}

std::optional<wire::RefusalReason> refusal(const std::optional<wire::Frame>& f)
{
    if (!f || f->type != static_cast<std::uint8_t>(wire::FrameType::LoginRefused))
        return std::nullopt;
    wire::Reader in(f->body);
    // The message text stands before the reason in the body and has to be read past first; the
    // reader moves on with each call.
    in.bytes();
    return static_cast<wire::RefusalReason>(in.u8());
}

// Six logins are under way at once, and the failures have to be counted as if they had come one by
// one. A server that looked at the count only before checking a password could let all six
// through.
TEST_F(Server, ParallelGuessesFromOneAddressStopAtTheLimit)
{
    const std::string guess = hello() + frame(wire::FrameType::Login, wire::Writer().bytes("bob").bytes("guess"));
    const auto replies = firstReplies(server.port(), std::vector<std::string>(6, guess));
    int checked = 0;
    int lockedOut = 0;
    for (const auto& r : replies) {
        // Comparing an empty optional with a reason gives false, so a connection closed without a
        // refusal adds to neither count, and the sums below would show it.
        checked += refusal(r) == wire::RefusalReason::WrongCredentials;
        lockedOut += refusal(r) == wire::RefusalReason::TooManyFailures;
    }
    EXPECT_EQ(checked, 3) << "the limit";
    EXPECT_EQ(lockedOut, 3);
}

// Failures are counted for the name as well as the address: after bob's three, ann still gets in
// from the same link, and her success must not reset his count.
TEST_F(Server, OnePeersSuccessKeepsAnotherNamesFailures)
{
    RemoteHost host(server.endpoint());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(login(host, "bob", "guess" + std::to_string(i)), RemoteHost::Login::WrongPassword);
    EXPECT_EQ(login(host, "ann", "ann-secret-1"), RemoteHost::Login::Ok) << "ann is not locked out by bob's guesses";
    RemoteHost fresh(server.endpoint());
    EXPECT_EQ(login(fresh, "bob", "bob-secret-2"), RemoteHost::Login::LockedOut);
}

// Once locked out, a peer must not be able to make the server work or fill its log by sending more
// logins. The three failures come first, so that the pipelined guesses meet a lockout already in
// force.
TEST_F(Server, ALockedOutPeerIsAnsweredOnceAndLoggedOnce)
{
    RemoteHost host(server.endpoint());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(login(host, "bob", "guess" + std::to_string(i)), RemoteHost::Login::WrongPassword);
    // One Hello and 200 logins go out in a single write, so many of them are already on their way
    // when the first is refused.
    std::string pipelined = hello();
    for (int i = 0; i < 200; ++i)
        pipelined += frame(wire::FrameType::Login, wire::Writer().bytes("bob").bytes("guess"));
    QTcpSocket raw;
    raw.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(raw.waitForConnected(3000));
    raw.write(pipelined.data(), static_cast<qint64>(pipelined.size()));
    QByteArray received;
    EXPECT_TRUE(waitUntil(
        [&] {
            received += raw.readAll();
            return raw.state() == QAbstractSocket::UnconnectedState;
        },
        5000))
        << "closed after the refusal";
    // The whole expected frame is built, length and type included, so the count below finds
    // complete refusals and not just pieces of their text.
    const std::string refused = frame(wire::FrameType::LoginRefused,
                                      wire::Writer()
                                          .bytes("Too many failed logins from this address. Try again in 5 minutes.")
                                          .u8(static_cast<std::uint8_t>(wire::RefusalReason::TooManyFailures)));
    EXPECT_EQ(received.count(QByteArray::fromStdString(refused)), 1);
    RemoteHost again(server.endpoint());
    EXPECT_EQ(login(again, "bob", "bob-secret-2"), RemoteHost::Login::LockedOut);
    const QString log = server.log();
    // Two connections have been refused by now, the raw one and the one after it, yet the lockout
    // is logged a single time.
    EXPECT_EQ(log.count(QStringLiteral("(too many failures)")), 1) << log.toStdString();
}

// The account is removed by a second process working on the same database while the server runs,
// so the server has to notice a change it did not make itself.
TEST_F(Server, RemovingAnAccountEndsItsSessionsAndGivesTheLockBack)
{
    Events e;
    auto ann = server.connect("ann", "ann-secret-1", &e.receiver);
    ASSERT_TRUE(ann);
    // The removed account must be holding the lock, so that bob's request at the end shows it was
    // released.
    ASSERT_EQ(SendCommand(*ann, "sa:lock"), "Access granted");
    ASSERT_EQ(server.run({QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("--db"),
                          server.databasePath(), QStringLiteral("ann")}),
              0);
    // An empty answer means that no reply came. The event follows later through the event loop,
    // which is why it is waited for separately.
    EXPECT_EQ(SendCommand(*ann, "sa:lock"), "") << "the next request is not served";
    EXPECT_TRUE(waitUntil([&] { return e.seen.contains(QStringLiteral("Connection down")); }));
    auto bob = server.connect("bob", "bob-secret-2", nullptr);
    ASSERT_TRUE(bob);
    EXPECT_EQ(SendCommand(*bob, "sa:lock"), "Access granted");
}

// One peer sends 50000 requests without waiting for answers, while ann asks for a single page. Her
// answer has to arrive before the burst is finished, which shows that sessions are served side by
// side and not one after the other.
TEST_F(Server, APipeliningPeerDoesNotHoldUpAnotherSession)
{
    Events e;
    auto ann = server.connect("ann", "ann-secret-1", &e.receiver);
    ASSERT_TRUE(ann);
    constexpr int Requests = 50000;
    std::string burst;
    for (int i = 0; i < Requests; ++i)
        burst += frame(
            wire::FrameType::ReadRecord,
            wire::Writer().u32(static_cast<std::uint32_t>(i + 1)).bytes("sa:getpage " + page('C', "TOP")).i16(265));
    // The pipelining peer reads its replies on a thread of its own, so the server is
    // never held back by an unread socket.
    std::atomic<bool> burstSent{false};
    // Shared between the two threads, hence atomic: the peer's thread counts the replies it has
    // read while the main thread watches the number.
    std::atomic<int> replies{0};
    const quint16 port = server.port();
    std::thread peer([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            // Set on failure too, so that the wait below does not depend on a flag nobody will
            // set; the reply count still stays at 0 and fails the test.
            burstSent = true;
            ::close(fd);
            return;
        }
        const std::string login = hello() + loginFrame();
        ::send(fd, login.data(), login.size(), MSG_NOSIGNAL);
        wire::FrameSplitter splitter;
        std::array<char, 65536> chunk;
        bool loggedIn = false;
        // The bound on reads and the 10 s limit on poll make the thread end even if replies stop
        // coming, so that join() returns.
        for (int reads = 0; reads < 100000 && replies < Requests; ++reads) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                break;
            const auto got = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (got <= 0)
                break;
            splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
            wire::Frame f;
            while (splitter.next(f) == wire::FrameSplitter::Result::Frame) {
                // The burst goes out only after LoginOk, and once. Welcome and LoginOk are not
                // counted, since only RecordReply frames add to replies.
                if (f.type == static_cast<std::uint8_t>(wire::FrameType::LoginOk) && !loggedIn) {
                    loggedIn = true;
                    ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
                    burstSent = true;
                }
                replies += f.type == static_cast<std::uint8_t>(wire::FrameType::RecordReply);
            }
        }
        burstSent = true;
        ::close(fd);
    });
    // Ask while the server is well into the burst, with much of it read at once.
    ASSERT_TRUE(waitUntil([&] { return burstSent.load() && replies > Requests / 4; }));
    // Kept for the failure message, to show how far the burst had come when ann asked.
    const int atRequest = replies;
    PageRecord top;
    EXPECT_TRUE(RequestRecord(*ann, "sa:getpage " + page('C', "TOP"), top));
    // Read straight after ann's answer and before the join, as waiting for the peer would let the
    // count run up to 50000 whatever the server did.
    const int before = replies;
    peer.join();
    // How many of the burst are answered meanwhile is the scheduler's affair; that
    // some are still waiting is not.
    EXPECT_LT(before, Requests) << "ann was served in between, asked after " << atRequest;
    EXPECT_EQ(replies, Requests) << "and every pipelined request was answered";
}

// Wrong passwords are answered with a growing delay. The test shows that the delay belongs to the
// connection that guessed: a session already open and a new login both get their answers while it
// runs.
TEST_F(Server, ASlowedDownLoginHoldsUpNoOtherSession)
{
    // Wrong passwords back to back: their answers wait 200, 400, 800 and then 1600 ms.
    server.kill();
    ASSERT_TRUE(server.waitForExit());
    // The higher limit lets a fourth wrong password be delayed instead of locked out. start() also
    // clears the collected log and picks a new port, so the count of refusals below begins at
    // zero.
    ASSERT_TRUE(server.start({QStringLiteral("--max-login-failures"), QStringLiteral("10")}))
        << server.log().toStdString();
    Events e;
    auto host = server.connect("ann", "ann-secret-1", &e.receiver);
    ASSERT_TRUE(host);
    std::string guesses = hello();
    for (int i = 0; i < 4; ++i)
        guesses += frame(wire::FrameType::Login, wire::Writer().bytes("bob").bytes("guess-" + std::to_string(i)));
    QTcpSocket raw;
    raw.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(raw.waitForConnected(3000));
    raw.write(guesses.data(), static_cast<qint64>(guesses.size()));
    raw.flush();
    // The fourth refusal is logged as its 1600 ms wait begins.
    ASSERT_TRUE(waitUntil([&] { return server.log().count(QStringLiteral("login refused user=bob")) == 4; }, 10000))
        << server.log().toStdString();
    // Everything from here to the count of refusals has to fit into the 1600 ms of the fourth
    // delay. Slower steps added in between would let the last refusal arrive and make the count 4.
    PageRecord top;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(RequestRecord(*host, "sa:getpage " + page('C', "TOP"), top));
    // A login now is not made to wait for bob's answer either.
    auto later = server.connect("ann", "ann-secret-1", nullptr);
    ASSERT_TRUE(later);
    EXPECT_TRUE(RequestRecord(*later, "sa:getpage " + page('C', "TOP"), top));
    // All of it while bob's answer still waits: his fourth refusal has not been sent yet.
    while (raw.waitForReadyRead(20)) {
    }
    // The loop above has taken in bytes until 20 ms passed with nothing new. Welcome is among
    // them, so the frames are sorted by type; three refusals mean that the fourth is still being
    // held back.
    wire::FrameSplitter splitter;
    splitter.feed(raw.readAll().toStdString());
    int refusals = 0;
    wire::Frame f;
    while (splitter.next(f) == wire::FrameSplitter::Result::Frame)
        refusals += f.type == static_cast<std::uint8_t>(wire::FrameType::LoginRefused);
    EXPECT_EQ(refusals, 3);
}

// Two sessions compete for the one editing lock. The test follows it from ann to bob and checks
// that writes without the lock are refused, that settings are kept per account, and that the log
// tells who did what.
TEST_F(Server, OneEditorHoldsTheLockUntilItsLinkIsCut)
{
    Events a, b;
    auto annHost = server.connect("ann", "ann-secret-1", &a.receiver);
    auto bobHost = server.connect("bob", "bob-secret-2", &b.receiver);
    ASSERT_TRUE(annHost && bobHost);

    EXPECT_EQ(SendCommand(*annHost, "sa:lock"), "Access granted");
    EXPECT_EQ(SendCommand(*bobHost, "sa:lock"), "Menu editing is locked by ann");
    // Asking for the lock and writing without it give different texts, so both are checked. The
    // refused page is looked for in the log further down.
    EXPECT_EQ(SendRecord(*bobHost, "sa:createpage " + page('C', "BOBS"), int16(1), 2),
              "The menu is being edited by ann");
    EXPECT_EQ(SendRecord(*annHost, "sa:createpage " + page('C', "ANNS"), int16(1), 2), "Created page");

    // Settings belong to the account that logged in.
    SendRecord(*annHost, "(h=n)saul:FILEDLG.I;iconup", "/home/ann", -1);
    EXPECT_EQ(RequestText(*annHost, "(h=n)saul:FILEDLG.I;iconup"), "/home/ann");
    EXPECT_EQ(RequestText(*bobHost, "(h=n)saul:FILEDLG.I;iconup"), "");

    annHost.reset(); // the link drops without an unlock
    // The server learns of the dropped link in its own time. Without this wait bob could ask
    // before the lock is free and be refused.
    server.waitForLog(QStringLiteral("lock given back user=ann"));
    EXPECT_EQ(SendCommand(*bobHost, "sa:lock"), "Access granted");

    const std::string log = server.waitForLog(QStringLiteral("session closed user=ann"));
    EXPECT_NE(log.find("lock given back user=ann"), std::string::npos) << log;
    EXPECT_NE(log.find("lock taken user=ann"), std::string::npos);
    EXPECT_NE(log.find("change user=ann peer=127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("sa:createpage page=\"" + page('C', "ANNS") + "\" done"), std::string::npos) << log;
    EXPECT_NE(log.find("user=bob peer=127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("sa:createpage page=\"" + page('C', "BOBS") + "\" refused"), std::string::npos) << log;
    EXPECT_NE(log.find("session closed user=ann"), std::string::npos);
}

// A killed server's socket is closed by the system, and the client must react to that at once
// instead of waiting for its reply time-out, both for the event and for the next request.
TEST_F(Server, AKilledServerRaisesConnectionDownWithinTheTimeOut)
{
    constexpr int ReplyTimeoutMs = 5000;
    Events e;
    auto host = server.connect("ann", "ann-secret-1", &e.receiver, ReplyTimeoutMs);
    ASSERT_TRUE(host);
    server.kill();
    ASSERT_TRUE(server.waitForExit());
    QElapsedTimer noticed;
    noticed.start();
    // The wait allows twice the time-out so that a client which only waited it out still raises
    // the event here, and the next check then fails with a clear reason.
    EXPECT_TRUE(waitUntil([&] { return e.seen.contains(QStringLiteral("Connection down")); }, 2 * ReplyTimeoutMs));
    EXPECT_LT(noticed.elapsed(), ReplyTimeoutMs) << "the closed link is noticed, not waited out";
    EXPECT_EQ(host->connected(), 0);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(SendCommand(*host, "sa:lock"), "");
    EXPECT_LT(t.elapsed(), ReplyTimeoutMs) << "a dead link fails without waiting for a reply";
    // The link is closed: all that can still come is already queued.
    QCoreApplication::processEvents();
    // A whole-list comparison, so a second Connection down, for example from the failed request
    // above, would fail the test.
    EXPECT_EQ(e.seen, QStringList{QStringLiteral("Connection down")});
}

// The counterpart to a closed link: the process is stopped, so the connection stays open and
// silent, and only the time-out can end the call.
TEST_F(Server, AHostThatStopsAnsweringRunsIntoTheReplyTimeOut)
{
    // Short, to keep the test quick. The call must then take at least 700 * 95 / 100 = 665 ms and
    // less than 7000 ms.
    constexpr int ReplyTimeoutMs = 700;
    Events e;
    auto host = server.connect("ann", "ann-secret-1", &e.receiver, ReplyTimeoutMs);
    ASSERT_TRUE(host);
    ASSERT_TRUE(server.pause());
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(SendCommand(*host, "sa:lock"), "");
    // Not before the time-out (less a coarse timer's 5 %), and not long after it.
    EXPECT_GE(t.elapsed(), ReplyTimeoutMs * 95 / 100);
    EXPECT_LT(t.elapsed(), 10 * ReplyTimeoutMs);
    // The event must not be raised from within the request, where the caller may not be ready for
    // it. It comes only when the event loop runs, as the next line does.
    EXPECT_TRUE(e.seen.isEmpty()) << "never inside the call";
    EXPECT_TRUE(waitUntil([&] { return e.seen == QStringList{QStringLiteral("Connection down")}; }, 5000));
    EXPECT_EQ(host->connected(), 0);
    server.resume();
}

// An orderly stop has to reach both editors as Session shutdown, with no Connection down after it
// when their links close, and leave an intact database and exit code 0 behind.
TEST_F(Server, SigtermTellsEverySessionAndExitsCleanly)
{
    // Ahead of the editors: a connection that never logged in closes at once when told.
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(silent.waitForConnected(3000));
    Events a, b;
    auto annHost = server.connect("ann", "ann-secret-1", &a.receiver);
    auto bobHost = server.connect("bob", "bob-secret-2", &b.receiver);
    ASSERT_TRUE(annHost && bobHost);
    EXPECT_EQ(SendCommand(*annHost, "sa:lock"), "Access granted");
    server.terminate();
    // Waits for any first event on each side; which one it was is settled by the exact lists
    // further down.
    EXPECT_TRUE(waitUntil([&] { return a.seen.size() >= 1 && b.seen.size() >= 1; }));
    ASSERT_TRUE(server.waitForExit());
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    // Once both have seen their link close, any Connection down would be queued.
    EXPECT_TRUE(waitUntil([&] { return annHost->connected() == 0 && bobHost->connected() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(a.seen, QStringList{QStringLiteral("Session shutdown")}) << "and no Connection down after it";
    EXPECT_EQ(b.seen, QStringList{QStringLiteral("Session shutdown")});
    EXPECT_TRUE(server.log().contains(QStringLiteral("database closed")));

    sqlite3* db = nullptr;
    // The server has exited, so this process can open the file on its own. The check looks for
    // damage left behind by the shutdown.
    ASSERT_EQ(sqlite3_open(server.databasePath().toUtf8().constData(), &db), SQLITE_OK);
    char** rows = nullptr;
    int n = 0, m = 0;
    sqlite3_get_table(db, "PRAGMA integrity_check", &rows, &n, &m, nullptr);
    // sqlite3_get_table puts the column name in rows[0], so the first result is rows[1]; an intact
    // database gives the single row "ok".
    EXPECT_STREQ(rows[1], "ok");
    sqlite3_free_table(rows);
    sqlite3_close(db);
}

// The server's address space, from /proc; 0 when it cannot be read.
rlim_t addressSpaceOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return static_cast<rlim_t>(line.mid(7).trimmed().split(' ').front().toULongLong()) * 1024;
    return 0;
}

TEST_F(Server, ASessionWithNoThreadToBeHadEndsAloneAndSaysSo)
{
    // A thread is refused when its stack does not fit under the address-space
    // limit; the password check's worker is already running, so logins go on.
    pthread_attr_t attr;
    // This process's default stack size stands in for the server's, which was started from here
    // and inherits the same limits.
    std::size_t stack = 0;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // The limit set below leaves half a stack free. With small stacks that half would be too
    // little for the server's ordinary allocations, which could then fail instead of the thread.
    if (stack < 1024 * 1024)
        GTEST_SKIP() << "a thread's stack of " << stack << " bytes leaves too little room to tell it apart";
    Events e;
    // ann logs in before the limit is set: her session must already have what it needs, and her
    // login gets the password worker started.
    auto ann = server.connect("ann", "ann-secret-1", &e.receiver);
    ASSERT_TRUE(ann);
    const auto pid = static_cast<pid_t>(server.pid());
    const rlim_t used = addressSpaceOf(server.pid());
    ASSERT_GT(used, 0u);
    rlimit before{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &before), 0);
    // With a stack of 8 MiB this leaves 4 MiB above what is in use: room for small allocations,
    // not for another stack. The hard limit is kept, so the soft one can be raised again later
    // without special rights.
    const rlimit tight{used + stack / 2, before.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &tight, nullptr), 0) << std::strerror(errno);

    QString message;
    RemoteHost bob(server.endpoint());
    const auto login = bob.logIn("bob", "bob-secret-2", &message);
    const std::string log = server.waitForLog(QStringLiteral("no thread to be had"));
    // The old limit is put back before the results are judged, so that the requests below run
    // under normal conditions. The call also fails if the process no longer exists.
    EXPECT_EQ(::prlimit(pid, RLIMIT_AS, &before, nullptr), 0) << "the server is gone";
    EXPECT_EQ(login, RemoteHost::Login::Failed) << message.toStdString();
    EXPECT_NE(log.find("cannot serve user=bob peer=127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("no thread to be had"), std::string::npos) << log;

    // Only bob's session ended.
    PageRecord top;
    EXPECT_TRUE(RequestRecord(*ann, "sa:getpage " + page('C', "TOP"), top));
    EXPECT_TRUE(e.seen.isEmpty());
    EXPECT_TRUE(server.connect("bob", "bob-secret-2", nullptr)) << "and with room again bob gets in";
}

// Sends one kind of broken input per connection while ann stays logged in. After each, her session
// must still be served, so an error on one link neither stops the server nor reaches another
// session.
TEST_F(Server, BadFramesCloseOnlyTheirOwnConnection)
{
    Events e;
    auto host = server.connect("ann", "ann-secret-1", &e.receiver);
    ASSERT_TRUE(host);
    // The length field says 0x01000001, or 16777217 bytes, and just one byte follows. The server
    // has to close on the length alone, without waiting for the rest.
    const std::string oversized = std::string("\x01\x00\x00\x01", 4) + "\x10";
    // A frame is a 4-byte length, high byte first, that counts the type byte and the body. In the
    // case whose count runs past the body, the length 9 covers 1 byte of type, 4 of id and a
    // 4-byte count of 0xffffffff with nothing behind it. The truncated one promises 64 bytes and
    // sends 2. Explicit string lengths are needed, as a literal would otherwise end at its first
    // NUL.
    const struct
    {
        const char* name;
        std::string bytes;
        bool serverCloses; // false: the client leaves mid-frame
    } cases[] = {
        {"unknown type", hello() + std::string("\x00\x00\x00\x01\x7f", 5), true},
        {"request before login", hello() + frame(wire::FrameType::ReadText, wire::Writer().u32(1).bytes("sa:x")), true},
        {"wrong magic", frame(wire::FrameType::Hello, wire::Writer().bytes("OTHER").u16(1)), true},
        {"malformed Hello", std::string("\x00\x00\x00\x03\x01\x00\x00", 7), true},
        {"zero length", std::string(4, '\0'), true},
        {"oversized", oversized, true},
        {"bytes count past the body",
         hello() + loginFrame() + std::string("\x00\x00\x00\x09\x12\x00\x00\x00\x01\xff\xff\xff\xff", 13), true},
        {"record length 0",
         hello() + loginFrame() + frame(wire::FrameType::ReadRecord, wire::Writer().u32(1).bytes("sa:getpage").i16(0)),
         true},
        {"truncated", hello() + std::string("\x00\x00\x00\x40\x02\x00", 6), false},
    };
    for (const auto& c : cases) {
        QTcpSocket raw;
        raw.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        ASSERT_TRUE(raw.waitForConnected(3000)) << c.name;
        raw.write(c.bytes.data(), static_cast<qint64>(c.bytes.size()));
        raw.flush();
        if (c.serverCloses) {
            EXPECT_TRUE(waitUntil(
                [&] {
                    // Reading keeps the socket's buffer empty; what the server says before it
                    // closes does not matter here.
                    raw.readAll();
                    return raw.state() == QAbstractSocket::UnconnectedState;
                },
                5000))
                << c.name;
        } else {
            // The bytes have to leave before abort(), which drops unsent data; otherwise the
            // server would see an empty connection and not a half-sent frame.
            raw.waitForBytesWritten(1000);
            raw.abort();
        }
        // The logged-in session goes on being served.
        PageRecord top;
        EXPECT_TRUE(RequestRecord(*host, "sa:getpage " + page('C', "TOP"), top)) << c.name;
    }
    EXPECT_TRUE(e.seen.isEmpty());
    EXPECT_TRUE(server.connect("bob", "bob-secret-2", nullptr) != nullptr) << "and new sessions are accepted";
    EXPECT_NE(server.waitForLog(QStringLiteral("protocol error peer=127.0.0.1:")).find("protocol error"),
              std::string::npos);
}

// Feeds the server frames with a known type and random content. It does not matter how each one is
// answered, as long as the server survives and ann's session is undisturbed.
TEST_F(Server, RandomBodiesForEveryFrameTypeNeverTakeTheServerDown)
{
    Events e;
    auto host = server.connect("ann", "ann-secret-1", &e.receiver);
    ASSERT_TRUE(host);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(20261222);
    std::vector<QTcpSocket*> sockets;
    std::vector<int> repliesBeforeTheRandomFrame;
    for (int round = 0; round < 60; ++round) {
        // 60 rounds over 12 types send each type five times. As 12 is even, the types at even
        // positions in the list are sent as the first frame of a connection and those at odd
        // positions after Hello and Login; adding or removing a type shifts this.
        const auto type =
            static_cast<char>(std::array<int, 12>{0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                  0x18}[static_cast<std::size_t>(round % 12)]);
        std::string body(static_cast<std::size_t>(random() % 40), '\0');
        for (char& c : body)
            c = static_cast<char>(random());
        std::string bytes = round % 2 ? hello() + loginFrame() : std::string();
        // The length counts the type byte as well: a body of 5 bytes gives 6, sent as 00 00 00 06.
        // The frame is well-formed on the outside, so the content is what gets tested.
        const auto n = static_cast<std::uint32_t>(body.size() + 1);
        bytes += std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                             static_cast<char>(n)} +
                 type + body;
        auto* raw = new QTcpSocket;
        raw->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        ASSERT_TRUE(raw->waitForConnected(3000));
        raw->write(bytes.data(), static_cast<qint64>(bytes.size()));
        raw->flush();
        sockets.push_back(raw);
        // A logged-in connection is sent two frames that are not answers to the random one, so a
        // third is needed to count as an answer. Without Hello and Login the first frame already
        // counts.
        repliesBeforeTheRandomFrame.push_back(round % 2 ? 2 : 0); // Welcome and LoginOk
    }
    // Each random frame has been dealt with once its connection is closed or has an answer to it.
    std::vector<wire::FrameSplitter> splitters(sockets.size());
    std::vector<int> frames(sockets.size(), 0);
    // The result is not checked: a frame that gets neither an answer nor a close costs the 10 s,
    // and the test is then decided by whether ann is still served.
    waitUntil(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                splitters[i].feed(sockets[i]->readAll().toStdString());
                wire::Frame f;
                while (splitters[i].next(f) == wire::FrameSplitter::Result::Frame)
                    ++frames[i];
                all = all && (sockets[i]->state() == QAbstractSocket::UnconnectedState ||
                              frames[i] > repliesBeforeTheRandomFrame[i]);
            }
            return all;
        },
        10000);
    PageRecord top;
    EXPECT_TRUE(RequestRecord(*host, "sa:getpage " + page('C', "TOP"), top));
    EXPECT_TRUE(e.seen.isEmpty());
    qDeleteAll(sockets);
}

// A page the server has reported as created must still be there after SIGKILL, when no code of its
// own can run to save anything. Writes without an answer may or may not have been kept and are not
// checked.
TEST_F(Server, EveryAcknowledgedWriteSurvivesKillNine)
{
    Events e;
    auto host = server.connect("ann", "ann-secret-1", &e.receiver);
    ASSERT_TRUE(host);
    ASSERT_EQ(SendCommand(*host, "sa:lock"), "Access granted");
    std::vector<std::string> acknowledged;
    bool killed = false;
    for (int i = 0; i < 400; ++i) {
        std::string name = "P";
        name += std::to_string(i); // GCC 12 at -O3 warns falsely on "P" + ...
        // The first missing or different answer ends the loop. That is the usual way out after the
        // kill, and the name tried last is not recorded.
        if (SendRecord(*host, "sa:createpage " + page('A', name), int16(1), 2) != "Created page")
            break;
        acknowledged.push_back(name);
        if (i == 40) {
            server.kill(); // the next writes race the kill
            killed = true;
        }
    }
    ASSERT_TRUE(killed);
    ASSERT_TRUE(server.waitForExit());
    // The kill comes after the answer for number 40, so the names P0 to P40, 41 of them, have been
    // acknowledged by then; a few more may have got through before the signal took effect.
    ASSERT_GE(acknowledged.size(), 41u);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(server.databasePath().toUtf8().constData(), &db), SQLITE_OK);
    char** rows = nullptr;
    int n = 0, m = 0;
    sqlite3_get_table(db, "PRAGMA integrity_check", &rows, &n, &m, nullptr);
    // Opening the file lets SQLite recover from any journal the killed process left. The check
    // makes sure that the result is whole and not merely readable.
    EXPECT_STREQ(rows[1], "ok");
    sqlite3_free_table(rows);
    sqlite3_close(db);

    ASSERT_TRUE(server.start());
    Events again;
    // A fresh server and the other account read the pages, so nothing can come from the memory of
    // the session that wrote them.
    auto reader = server.connect("bob", "bob-secret-2", &again.receiver);
    ASSERT_TRUE(reader);
    for (const std::string& name : acknowledged) {
        PageRecord p;
        EXPECT_TRUE(RequestRecord(*reader, "sa:getpage " + page('A', name), p)) << name;
    }
}

// Two ways serve must refuse to start. run() waits for the verb to end, so a server that did start
// would show up as a time-out with -1 and not as one of these codes.
TEST(ServeOptions, ANonLoopbackAddressNeedsTls)
{
    ServerProcess server;
    QByteArray out;
    EXPECT_EQ(server.run({QStringLiteral("serve"), QStringLiteral("--db"), server.databasePath(),
                          QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")},
                         {}, &out),
              2);
    // Exit code 2 stands for a command line that cannot be run, here one that would listen on all
    // addresses without a certificate. Code 1, used below, stands for a failure such as a missing
    // database.
    EXPECT_TRUE(out.contains("needs TLS")) << out.toStdString();
    EXPECT_EQ(server.run({QStringLiteral("serve"), QStringLiteral("--db"), server.dir() + QStringLiteral("/none.db")},
                         {}, &out),
              1);
    EXPECT_FALSE(QFile::exists(server.dir() + QStringLiteral("/none.db"))) << "serve never creates a database";
}

} // namespace

namespace {

// A self-signed certificate for 127.0.0.1, made fresh for the test.
bool makeCertificate(const QString& dir)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                   dir + QStringLiteral("/cert.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    return openssl.waitForFinished(20000) && openssl.exitCode() == 0;
}

// Three clients meet one TLS server: one that is given the certificate, one that is not, and one
// that speaks plain TCP. Only the first may log in.
TEST(Tls, TheCertificateIsVerifiedAndAnUnknownOneRefused)
{
    ServerProcess server;
    ASSERT_TRUE(makeCertificate(server.dir()));
    ASSERT_TRUE(server.addAccount("ann", "ann-secret-1"));
    ASSERT_TRUE(server.start({QStringLiteral("--tls-cert"), server.dir() + QStringLiteral("/cert.pem"),
                              QStringLiteral("--tls-key"), server.dir() + QStringLiteral("/key.pem")}))
        << server.log().toStdString();

    RemoteEndpoint trusted = server.endpoint();
    trusted.tls = true;
    // A self-signed certificate is its own issuer, so the same file serves as the CA the client
    // checks against.
    trusted.caFile = server.dir() + QStringLiteral("/cert.pem");
    RemoteHost good(trusted);
    QString message;
    ASSERT_EQ(good.logIn("ann", "ann-secret-1", &message), RemoteHost::Login::Ok) << message.toStdString();
    HostEventReceiver receiver;
    good.regapp("ZORVA", &receiver);
    PageRecord top;
    EXPECT_TRUE(RequestRecord(good, "sa:getpage " + page('A', "TOP"), top));

    RemoteEndpoint systemStore = trusted;
    // The copy differs from the working endpoint in this field alone, so the failure below comes
    // from the missing CA file and from nothing else.
    systemStore.caFile.clear();
    RemoteHost refused(systemStore);
    EXPECT_EQ(refused.logIn("ann", "ann-secret-1", &message), RemoteHost::Login::Failed);
    EXPECT_TRUE(message.contains(QStringLiteral("certificate could not be verified"))) << message.toStdString();

    RemoteEndpoint plain = server.endpoint();
    RemoteHost mismatched(plain);
    EXPECT_EQ(mismatched.logIn("ann", "ann-secret-1", &message), RemoteHost::Login::Failed)
        << "plain TCP to a TLS host gets no Welcome";
}

// A certificate or key that cannot be used must stop serve with code 1 and a text that tells the
// administrator how to make a pair.
TEST(Tls, APairThatDoesNotLoadSaysHowToMakeOne)
{
    ServerProcess server;
    ASSERT_TRUE(makeCertificate(server.dir()));
    const QString junk = server.dir() + QStringLiteral("/junk.pem");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("not a certificate\n") > 0);
    // Closing writes out the buffered text, so that the server process finds it in the file.
    f.close();
    const QString cert = server.dir() + QStringLiteral("/cert.pem");
    const QString key = server.dir() + QStringLiteral("/key.pem");
    // Each pair spoils one thing: the certificate is missing, the certificate is junk, or the key
    // is junk beside a real certificate.
    const std::pair<QString, QString> pairs[] = {
        {server.dir() + QStringLiteral("/missing.pem"), key}, {junk, key}, {cert, junk}};
    for (const auto& [certFile, keyFile] : pairs) {
        QByteArray out;
        EXPECT_EQ(server.run({QStringLiteral("serve"), QStringLiteral("--db"), server.databasePath(),
                              QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--tls-cert"),
                              certFile, QStringLiteral("--tls-key"), keyFile},
                             {}, &out),
                  1)
            << out.toStdString();
        EXPECT_TRUE(out.contains("openssl req -x509") && out.contains("EXAMPLES in man treewright-host"))
            << out.toStdString();
    }
}

} // namespace

namespace {

// The administrator's verbs on a database made with --no-account.
class AdminVerbs : public ::testing::Test
{
protected:
    // Builds a user verb on the fixture's database and leaves what it printed in out, replacing
    // the output of the verb before. The name is left off when empty, as for list; the input is
    // where add and passwd read the password from.
    int user(const QString& action, const QString& name = {}, const QByteArray& input = {})
    {
        QStringList args{QStringLiteral("user"),        action,
                         QStringLiteral("--db"),        server.databasePath(),
                         QStringLiteral("--hash-cost"), QStringLiteral("minimum")};
        if (!name.isEmpty())
            args << name;
        return server.run(args, input, &out);
    }
    // init with the first account given on standard input.
    int initWithAccount(const QString& db, const QByteArray& input)
    {
        // The input holds two lines, the name and then the password, as in "carol\nc-pw\n".
        return server.run({QStringLiteral("init"), QStringLiteral("--db"), db, QStringLiteral("--hash-cost"),
                           QStringLiteral("minimum")},
                          input, &out);
    }
    int list(const QString& db)
    {
        return server.run({QStringLiteral("user"), QStringLiteral("list"), QStringLiteral("--db"), db}, {}, &out);
    }

    ServerProcess server;
    QByteArray out;
};

// Walks one database through a series of verbs. The exit codes tell a rejected command line (2),
// such as a name with a space, from a valid one that could not be carried out (1), such as a name
// already taken.
TEST_F(AdminVerbs, UserAddPasswdAndListKeepNamesUniqueAndPasswordsOut)
{
    EXPECT_EQ(user(QStringLiteral("add"), QStringLiteral("ann"), "first\n"), 0);
    EXPECT_EQ(user(QStringLiteral("add"), QStringLiteral("ann"), "again\n"), 1) << "names are unique";
    EXPECT_EQ(user(QStringLiteral("add"), QStringLiteral("bad name"), "pw\n"), 2) << "a bad command line";
    EXPECT_EQ(user(QStringLiteral("add"), QStringLiteral("bob"), ""), 1) << "no password, no account";
    EXPECT_EQ(user(QStringLiteral("passwd"), QStringLiteral("ann"), "second\n"), 0);
    EXPECT_EQ(user(QStringLiteral("passwd"), QStringLiteral("nobody"), "x\n"), 1);
    EXPECT_EQ(user(QStringLiteral("list")), 0);
    // One line, so neither the second ann nor the bob without a password was stored. The columns
    // are separated by tabs.
    EXPECT_EQ(out.trimmed(), "ann\twhole tree\ticons");
    EXPECT_FALSE(out.contains("first") || out.contains("second"));
}

// Each change is made by a separate process while the server keeps running, and the next login
// must already go by it. A null result from connect() means that the login was refused.
TEST_F(AdminVerbs, AccountsChangedWhileServingCountAtOnce)
{
    ASSERT_EQ(user(QStringLiteral("add"), QStringLiteral("ann"), "first\n"), 0);
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    HostEventReceiver r;
    EXPECT_TRUE(server.connect("ann", "first", &r));
    ASSERT_EQ(user(QStringLiteral("passwd"), QStringLiteral("ann"), "second\n"), 0);
    EXPECT_FALSE(server.connect("ann", "first", &r)) << "the old password is gone";
    EXPECT_TRUE(server.connect("ann", "second", &r));
    ASSERT_EQ(user(QStringLiteral("remove"), QStringLiteral("ann")), 0);
    EXPECT_FALSE(server.connect("ann", "second", &r));
}

// The second init names the same file and must fail without touching it, which the final listing
// of carol's account confirms.
TEST_F(AdminVerbs, InitAsksForTheFirstAccountAndRefusesToOverwrite)
{
    const QString fresh = server.dir() + QStringLiteral("/fresh.db");
    EXPECT_EQ(initWithAccount(fresh, "carol\nc-pw\n"), 0) << out.toStdString();
    EXPECT_EQ(list(fresh), 0);
    EXPECT_EQ(out.trimmed(), "carol\twhole tree\ticons");
    EXPECT_EQ(
        server.run({QStringLiteral("init"), QStringLiteral("--db"), fresh, QStringLiteral("--no-account")}, {}, &out),
        1);
    EXPECT_TRUE(out.contains("already exists")) << out.toStdString();
    EXPECT_EQ(list(fresh), 0);
    EXPECT_EQ(out.trimmed(), "carol\twhole tree\ticons") << "and the accounts are still there";
}

TEST_F(AdminVerbs, OnlyTheOwnerMayReadTheDatabaseOrTheVerbsSaySo)
{
    // The file holds the password hashes.
    const QString fresh = server.dir() + QStringLiteral("/fresh.db");
    ASSERT_EQ(initWithAccount(fresh, "carol\nc-pw\n"), 0) << out.toStdString();
    // Covers reading and writing by the group and by others, leaving the owner's own bits out of
    // the comparison.
    constexpr auto others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    for (const QString& file : {server.databasePath(), fresh})
        EXPECT_FALSE(QFile::permissions(file) & others) << file.toStdString();
    EXPECT_EQ(list(fresh), 0);
    EXPECT_FALSE(out.contains("WARNING")) << out.toStdString();
    // Opening the file to others must bring up the warning, yet list still succeeds with 0: the
    // verb reports the permissions, it does not refuse to work.
    ASSERT_TRUE(QFile::setPermissions(fresh, QFile::permissions(fresh) | QFileDevice::ReadOther));
    EXPECT_EQ(list(fresh), 0);
    EXPECT_TRUE(out.contains("WARNING") && out.contains("chmod 600")) << out.toStdString();
}

// An account is created first, so that there is a name and a hash which could turn up in the
// export at all.
TEST_F(AdminVerbs, ExportHoldsTheMenuAndNoAccounts)
{
    const QString fresh = server.dir() + QStringLiteral("/fresh.db");
    ASSERT_EQ(initWithAccount(fresh, "carol\nc-pw\n"), 0) << out.toStdString();
    EXPECT_EQ(server.run({QStringLiteral("export"), QStringLiteral("--db"), fresh}, {}, &out), 0);
    EXPECT_TRUE(out.contains("\"pages\"")) << out.left(200).toStdString();
    EXPECT_FALSE(out.contains("argon2")) << "accounts are not part of the menu export";
    EXPECT_FALSE(out.contains("carol"));
}

// Reading the history needs no lock, but undoing does, even for a change made by the lock's
// holder: bob can see change 1, while only ann can undo it.
TEST_F(Server, EditorsReadTheHistoryByAccountAndUndoUnderTheLock)
{
    Events a, b;
    auto annHost = server.connect("ann", "ann-secret-1", &a.receiver);
    auto bobHost = server.connect("bob", "bob-secret-2", &b.receiver);
    ASSERT_TRUE(annHost && bobHost);
    ASSERT_EQ(SendCommand(*annHost, "sa:lock"), "Access granted");
    ASSERT_EQ(SendRecord(*annHost, "sa:createpage " + page('C', "ANNS"), int16(1), 2), "Created page");

    const std::string line = RequestText(*bobHost, "sa:history 1");
    EXPECT_TRUE(line.starts_with("1\t")) << line;
    // The fields are separated by tabs: after the number comes the time-independent part checked
    // here, with the account, the command and the page, marked as new.
    EXPECT_NE(line.find("\tann\tcreatepage CANNS\tC:ANNS (new)\n"), std::string::npos) << line;
    EXPECT_EQ(SendCommand(*bobHost, "sa:undo 1"), "The menu is being edited by ann");
    EXPECT_EQ(SendCommand(*annHost, "sa:undo 1"), "Undone change 1");
    PageRecord gone;
    EXPECT_FALSE(RequestRecord(*bobHost, "sa:getpage " + page('C', "ANNS"), gone));
    // The undo of change 1 has become change 2 at the top of the list, so undoing adds to the
    // history and does not remove from it.
    EXPECT_TRUE(RequestText(*annHost, "sa:history").starts_with("2\t")) << "the undo is a change of its own";
    EXPECT_EQ(SendCommand(*bobHost, "sa:undo 2"), "The menu is being edited by ann");
    const std::string log = server.waitForLog(QStringLiteral("sa:undo page=\"1\" done"));
    // For an undo, the log's page field carries the number of the change, which is how the done
    // and the refused one are told apart.
    EXPECT_NE(log.find("sa:undo page=\"2\" refused"), std::string::npos) << log;
}

// Pages a session has read are served from memory: a change through another
// session, or straight into the file from another process, is read at once.
TEST_F(Server, AReaderGetsEveryChangeAtOnceWhoeverMadeIt)
{
    Events a, b;
    auto annHost = server.connect("ann", "ann-secret-1", &a.receiver);
    auto bobHost = server.connect("bob", "bob-secret-2", &b.receiver);
    ASSERT_TRUE(annHost && bobHost);
    ASSERT_EQ(SendCommand(*annHost, "sa:lock"), "Access granted");
    ASSERT_EQ(SendRecord(*annHost, "sa:createpage " + page('C', "NEWS"), int16(1), 2), "Created page");
    const auto bobReads = [&] {
        PageRecord p;
        EXPECT_TRUE(RequestRecord(*bobHost, "sa:getpage " + page('C', "NEWS"), p));
        return p;
    };
    // Several reads first, so that the page is being served from memory by the time it is changed.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(FieldTextOf(bobReads().title), "");

    // Starts from the record as it was read and alters the title alone, so that the other fields
    // are sent back as they were.
    PageRecord r = bobReads();
    WriteField(r.title, "Second edition");
    ASSERT_EQ(SendRecord(*annHost, "sa:setpage " + page('C', "NEWS"), r), "Update successful");
    EXPECT_EQ(FieldTextOf(bobReads().title), "Second edition");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(server.databasePath().toUtf8().constData(), &db), SQLITE_OK);
    // The server has the same file open, so a short lock on its side must lead to a wait of up to
    // 5 s and not to an immediate error.
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE pages SET flags = flags | 8 WHERE view = 'C' AND name = 'NEWS'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(bobReads().flags & 8, 8);
    // The statement touched only the flags column; the title that ann stored must come through
    // together with the new flag.
    EXPECT_EQ(FieldTextOf(bobReads().title), "Second edition");
}

// Makes two changes to one page, then undoes them through the command line. They must be undone
// newest first, and each undo is itself recorded.
TEST_F(AdminVerbs, HistoryListsAndUndoPutsBackOrSaysWhatIsInTheWay)
{
    const QString db = server.dir() + QStringLiteral("/demo.db");
    ASSERT_EQ(server.run({QStringLiteral("init"), QStringLiteral("--db"), db, QStringLiteral("--demo"),
                          QStringLiteral("--no-account")},
                         {}, &out),
              0)
        << out.toStdString();
    const auto history = [&](QStringList extra) {
        QStringList args{QStringLiteral("history"), QStringLiteral("--db"), db};
        args += extra;
        return server.run(args, {}, &out);
    };
    const auto undo = [&](const QString& id) {
        return server.run({QStringLiteral("undo"), QStringLiteral("--db"), db, id}, {}, &out);
    };
    // A fresh demo's history is empty, so the numbers a user sees are the user's own changes.
    ASSERT_EQ(history({}), 0) << out.toStdString();
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    {
        // The changes are made by an Agent inside the test, with no server running. The block ends
        // its life before the next verb opens the database from another process.
        agent::Agent a(db.toStdString());
        const agent::SessionId session = a.openSession("sysop");
        const auto text = [&](const std::string& command, const std::string& payload, int length) {
            return a.handle(session, {agent::Channel::Text, command, payload, length, {}}).text;
        };
        ASSERT_EQ(text("sa:lock", {}, 0), "Access granted");
        ASSERT_EQ(text("sa:createpage CNEWS2", int16(1), 2), "Created page");
        const agent::Reply got = a.handle(
            session, {agent::Channel::Record, "sa:getpage " + page('C', "NEWS2"), {}, int(PageRecord::Size), {}});
        ASSERT_TRUE(got.ok);
        PageRecord r = *PageRecord::fromBytes(got.record);
        WriteField(r.title, "News, second edition");
        ASSERT_EQ(text("sa:setpage " + page('C', "NEWS2"), r.toBytes(), int(PageRecord::Size)), "Update successful");
        a.closeSession(session);
    }
    ASSERT_EQ(history({QStringLiteral("--limit"), QStringLiteral("2")}), 0) << out.toStdString();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    // The number is the text before the first space of a line. The two changes follow each other,
    // so the numbers must differ by one.
    const QByteArray newest = lines[0].left(lines[0].indexOf(' '));
    const QByteArray before = lines[1].left(lines[1].indexOf(' '));
    EXPECT_EQ(newest.toInt(), before.toInt() + 1) << "newest first";
    EXPECT_TRUE(lines[0].contains("  sysop  setpage C")) << lines[0].toStdString();

    // The newest change's page was made by the one before it.
    EXPECT_EQ(undo(QString::fromLatin1(before)), 1);
    EXPECT_TRUE(out.contains("Change " + newest + " came later")) << out.toStdString();
    EXPECT_EQ(undo(QString::fromLatin1(newest)), 0) << out.toStdString();
    EXPECT_EQ(undo(QString::fromLatin1(before)), 0) << out.toStdString();
    EXPECT_EQ(undo(QString::fromLatin1(before)), 1);
    EXPECT_TRUE(out.contains("already undone")) << out.toStdString();

    const QByteArray pageName = lines[0].mid(lines[0].lastIndexOf(' ') + 1);
    ASSERT_EQ(history({QStringLiteral("--page"), QString::fromLatin1(pageName)}), 0);
    // The page name is the last word of the newest line. Its four entries are the creation, the
    // edit and the two undos; the two failed attempts have left none.
    EXPECT_EQ(out.trimmed().split('\n').size(), 4) << out.toStdString();

    EXPECT_EQ(history({QStringLiteral("--keep"), QStringLiteral("1")}), 0) << out.toStdString();
    ASSERT_EQ(history({}), 0);
    // --keep 1 has thrown away all but one entry, and the listing without options shows what is
    // left.
    EXPECT_EQ(out.trimmed().split('\n').size(), 1) << out.toStdString();
    EXPECT_EQ(history({QStringLiteral("--page"), QStringLiteral("CTOP")}), 2);
    EXPECT_EQ(undo(QStringLiteral("x")), 2);
    EXPECT_EQ(server.run({QStringLiteral("undo"), QStringLiteral("--db"), server.dir() + QStringLiteral("/none.db"),
                          QStringLiteral("1")},
                         {}, &out),
              1);
    EXPECT_FALSE(QFile::exists(server.dir() + QStringLiteral("/none.db")));
}

// Checks the command line as a user meets it: help for each verb named here, a usage error for an
// unknown verb or for none, and one exit code for arguments that cannot be run.
TEST_F(AdminVerbs, EveryVerbHasHelpAndAnUnknownVerbFails)
{
    for (const char* verb : {"init", "export", "import", "check", "history", "undo", "serve", "user"}) {
        EXPECT_EQ(server.run({QString::fromLatin1(verb), QStringLiteral("--help")}, {}, &out), 0) << verb;
        EXPECT_TRUE(out.startsWith("Usage: treewright-host " + QByteArray(verb))) << verb;
    }
    EXPECT_EQ(server.run({QStringLiteral("frobnicate")}, {}, &out), 2);
    EXPECT_EQ(server.run({}, {}, &out), 2);
    EXPECT_EQ(server.run({QStringLiteral("help"), QStringLiteral("undo")}, {}, &out), 0);
    EXPECT_TRUE(out.startsWith("Usage: treewright-host undo")) << out.toStdString();
    EXPECT_EQ(server.run({QStringLiteral("--version")}, {}, &out), 0);
    EXPECT_TRUE(out.startsWith("treewright-host ")) << out.toStdString();
    // A command line the verb cannot run is 2, whatever the verb.
    const QStringList bad[] = {
        {QStringLiteral("export")},
        {QStringLiteral("serve"), QStringLiteral("--db"), server.databasePath(), QStringLiteral("--listen"),
         QStringLiteral("127.0.0.1:99999")},
        {QStringLiteral("serve"), QStringLiteral("--db"), server.databasePath(), QStringLiteral("--listen"),
         QStringLiteral("7306")},
        {QStringLiteral("init"), QStringLiteral("--db"), server.dir() + QStringLiteral("/n.db"),
         QStringLiteral("--hash-cost"), QStringLiteral("huge")},
        {QStringLiteral("user"), QStringLiteral("list"), QStringLiteral("--db"), server.databasePath(),
         QStringLiteral("--frob")},
    };
    for (const QStringList& args : bad) {
        EXPECT_EQ(server.run(args, {}, &out), 2) << args.join(QLatin1Char(' ')).toStdString();
        // A listen address that cannot be read must be reported as such, and not run into the
        // later check that asks for TLS.
        EXPECT_FALSE(out.contains("numeric") || out.contains("needs TLS")) << out.toStdString();
    }
}

// A logged-in session spoken frame by frame, so that bytes the client library
// never sends (a NUL inside a command, an upload as a plain write) reach the server.
class RawSession
{
public:
    explicit RawSession(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(3000))
            return;
        send(hello() + loginFrame());
        // Welcome is passed over on the way to LoginOk. If the link ends or stays silent, next()
        // gives nothing and the session stays marked as not logged in, which the tests check
        // first.
        while (const auto f = next()) {
            if (f->type == static_cast<std::uint8_t>(wire::FrameType::LoginOk)) {
                m_loggedIn = true;
                break;
            }
        }
    }
    bool loggedIn() const { return m_loggedIn; }

    // The reply text, or nothing when the server ended the link instead.
    std::optional<std::string> write(const std::string& command, std::int16_t length, const std::string& payload)
    {
        auto in = call(wire::FrameType::Write, wire::Writer().u32(++m_id).bytes(command).i16(length).bytes(payload),
                       wire::FrameType::TextReply);
        return in ? std::optional(in->bytes()) : std::nullopt;
    }
    // An upload in its parts, sent at once.
    std::optional<std::string> upload(const std::string& command, const std::string& name, const std::string& content)
    {
        const std::uint32_t id = ++m_id;
        // The first frame carries the command, the name, the total size and as much content as
        // fits into one part; the rest follows under the same id. A content of two full parts and
        // one byte takes three frames, and an empty one takes just the first.
        std::string bytes = frame(wire::FrameType::UploadFile, wire::Writer()
                                                                   .u32(id)
                                                                   .bytes(command)
                                                                   .bytes(name)
                                                                   .i64(std::int64_t(content.size()))
                                                                   .bytes(wire::filePart(content, 0)));
        for (std::size_t at = wire::MaxPartBytes; at < content.size(); at += wire::MaxPartBytes)
            bytes += frame(wire::FrameType::UploadPart, wire::Writer().u32(id).bytes(wire::filePart(content, at)));
        auto in = exchange(bytes, wire::FrameType::TextReply);
        return in ? std::optional(in->bytes()) : std::nullopt;
    }
    // The record, or nothing when refused.
    std::optional<std::string> record(const std::string& command, std::int16_t length)
    {
        auto in = call(wire::FrameType::ReadRecord, wire::Writer().u32(++m_id).bytes(command).i16(length),
                       wire::FrameType::RecordReply);
        if (!in || in->u8() != 1)
            return std::nullopt;
        return in->bytes();
    }
    // The file's content, part by part, or nothing when refused.
    std::optional<std::string> file(const std::string& command)
    {
        auto in =
            call(wire::FrameType::FetchFile, wire::Writer().u32(++m_id).bytes(command), wire::FrameType::FileReply);
        if (!in || in->u8() != 1)
            return std::nullopt;
        // The first number is not needed here; the second is the size of the whole file, which
        // tells how many more bytes to ask for.
        in->i64();
        const auto size = static_cast<std::size_t>(in->i64());
        std::string content = in->bytes();
        while (content.size() < size) {
            // The offset asked for is the number of bytes received so far, so the parts follow
            // each other without gaps. An empty part would never fill the rest and therefore ends
            // the loop.
            auto part = call(wire::FrameType::FilePart, wire::Writer().u32(++m_id).i64(std::int64_t(content.size())),
                             wire::FrameType::FilePartReply);
            if (!part)
                return std::nullopt;
            const std::string_view bytes = part->bytesView();
            if (bytes.empty())
                return std::nullopt;
            content += bytes;
        }
        return content;
    }
    // A request's reply, or nothing when the server sent Error (or nothing) instead.
    std::optional<wire::Reader> call(wire::FrameType type, const wire::Writer& body, wire::FrameType replyType)
    {
        return exchange(frame(type, body), replyType);
    }
    // Bytes of frames built by the caller, and the reply they lead to.
    std::optional<wire::Reader> exchangeRaw(const std::string& bytes, wire::FrameType replyType)
    {
        return exchange(bytes, replyType);
    }
    std::uint32_t nextId() { return ++m_id; }
    // The server ended the session with Error.
    bool sawError() const { return m_error; }

private:
    // A reader past the id of the reply to the request just sent.
    std::optional<wire::Reader> exchange(const std::string& bytes, wire::FrameType replyType)
    {
        send(bytes);
        while (const auto f = next()) {
            // Frames of other types are passed over, so the reply to an earlier request sent in
            // the same bytes does not end the wait. An Error frame does end it and is remembered
            // for sawError().
            if (f->type == static_cast<std::uint8_t>(replyType)) {
                // The body is kept in a member because f ends with this loop while the reader is
                // returned. The next exchange replaces it, so a reply must be read completely
                // before another request is made.
                m_reply = f->body;
                wire::Reader in(m_reply);
                // Each reply repeats the id of its request, and m_id holds the one handed out
                // last. Callers that build their own body must therefore take the id from
                // nextId().
                EXPECT_EQ(in.u32(), m_id);
                return in;
            }
            if (f->type == static_cast<std::uint8_t>(wire::FrameType::Error)) {
                m_error = true;
                break;
            }
        }
        return std::nullopt;
    }
    void send(const std::string& bytes)
    {
        m_socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        m_socket.flush();
    }
    std::optional<wire::Frame> next()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            wire::Frame f;
            // The splitter is asked before the socket, since one read may bring several frames and
            // the later ones would otherwise wait for new bytes that never come.
            const auto result = m_splitter.next(f);
            if (result == wire::FrameSplitter::Result::Frame)
                return f;
            if (result == wire::FrameSplitter::Result::Error)
                break;
            m_socket.waitForReadyRead(50);
            const QByteArray data = m_socket.readAll();
            // A closed connection ends the wait only when nothing was left to read, so a last
            // frame sent just before the close is still delivered.
            if (data.isEmpty() && m_socket.state() != QAbstractSocket::ConnectedState)
                break;
            m_splitter.feed(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        }
        return std::nullopt;
    }

    QTcpSocket m_socket;
    wire::FrameSplitter m_splitter;
    std::string m_reply;
    std::uint32_t m_id = 0;
    bool m_loggedIn = false;
    bool m_error = false;
};

// Builds the bytes of a selection that leads to another page. The field is taken as a std::string,
// so a test can put a NUL into the middle of it.
std::string destination(int number, const std::string& field)
{
    SelectionRecord s;
    s.number = static_cast<std::int16_t>(number);
    WriteField(s.destpage, field);
    return s.toBytes();
}

// A NUL in the middle could make one layer see "A" and another "A\0B". Such input must be refused
// in commands, texts and name fields alike, and the tree file is compared before and after to show
// that nothing was stored.
TEST_F(Server, ANulInsideACommandATextOrANameFieldChangesNothing)
{
    RawSession raw(server.port());
    ASSERT_TRUE(raw.loggedIn());
    ASSERT_EQ(raw.write("sa:lock", 0, {}), "Access granted");
    ASSERT_EQ(raw.write("sa:createpage CFORUMS", 2, int16(1)), "Created page");
    const std::string before = *raw.file("saf:buildtree C");

    // The length 18 is 14 for the command and its space, 2 for "CA", and 2 for the NUL and the B.
    // Without it the string would stop at "CA" and ask for a valid page.
    EXPECT_EQ(raw.write(std::string("sa:createpage CA\0B", 18), 2, int16(1)), "Malformed command");
    EXPECT_EQ(raw.write("sa:renamepage " + page('C', "FORUMS"), -1, std::string("A\0B", 3)), "Malformed data");
    EXPECT_EQ(raw.write("sa:setselection " + page('C', "TOP"), 126, destination(0, std::string("FORUMS\0B", 8))),
              "Malformed data");
    EXPECT_FALSE(raw.record(std::string("sa:getpage CTOP\0X", 17), 265));
    EXPECT_EQ(raw.file("saf:buildtree C"), before) << "nothing changed";
    EXPECT_FALSE(raw.record("sa:getpage " + page('C', "A"), 265));

    // A text that merely ends in NUL fill is the text before it.
    EXPECT_EQ(raw.write("sa:setselection " + page('C', "TOP"), 126, destination(0, std::string("FORUMS\0\0", 8))),
              "Updated ok");
    EXPECT_EQ(raw.write("sa:renamepage " + page('C', "FORUMS"), -1, std::string("BOARDS\0", 7)), "Renamed page");
    // The renamed page is listed one level below TOP, so the selection that pointed to FORUMS now
    // leads to BOARDS.
    EXPECT_EQ(raw.file("saf:buildtree C"), "TOP,00 1\r\n*BOARDS,01 1\r\n");
}

// A command is tied to the kind of frame it may come in. The file commands are tried here as plain
// writes and a plain command as an upload; both get a text reply, not the Error that ends a
// session.
TEST_F(Server, ACommandOnTheWrongChannelIsRefusedAndTheSessionGoesOn)
{
    RawSession raw(server.port());
    ASSERT_TRUE(raw.loggedIn());
    const std::string refusal = "Command not available this way";
    EXPECT_EQ(raw.write("saf:uploadicon", -1, "X.ICO"), refusal);
    EXPECT_EQ(raw.write("saf:uploadicon", 0, {}), refusal);
    EXPECT_EQ(raw.write("saf:buildtree C", 0, {}), refusal);
    EXPECT_EQ(raw.upload("sa:lock", "X.ICO", "content"), refusal);
    EXPECT_EQ(raw.write("sa:lock", 0, {}), "Access granted") << "the session goes on";
}

// A small view letter is accepted in commands, but stored and listed as the capital one. The name
// is folded as well: cxyz is found again as page XYZ of view C.
TEST_F(Server, LowerCaseViewLettersNameTheSameViews)
{
    RawSession raw(server.port());
    ASSERT_TRUE(raw.loggedIn());
    ASSERT_EQ(raw.write("sa:lock", 0, {}), "Access granted");
    EXPECT_TRUE(raw.record("sa:getpage cTOP", 265));
    EXPECT_EQ(raw.write("sa:createpage cxyz", 2, int16(1)), "Created page");
    const auto created = raw.record("sa:getpage " + page('C', "XYZ"), 265);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->front(), 'C') << "stored under its view's own letter";
    EXPECT_EQ(raw.write("sa:checkpage cxyz", 0, {}), "Orphan page");
    // Both pages stand at level 00, as nothing leads to XYZ; that agrees with the orphan answer
    // above.
    EXPECT_EQ(raw.file("saf:buildtree c"), "TOP,00 1\r\nXYZ,00 1\r\n");
}

} // namespace

namespace {

// Orphan pages with 15-character names, written straight into view C of a database
// no server has open: a tree file of many parts without thousands of durable commits.
void addPages(const QString& database, int count)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    // One transaction around all the inserts, so there is a single commit to disk instead of one
    // per page.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO pages(view, name, flags, record) VALUES ('C', ?1, 0, ?2)", -1,
                                 &insert, nullptr),
              SQLITE_OK);
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        // The number is filled up to ten digits, so 42 becomes LARGE0000000042. Equal lengths keep
        // the size of the tree file easy to work out, and up to ten digits the count of zeros
        // cannot go negative.
        const std::string name = "LARGE" + std::string(10 - number.size(), '0') + number;
        PageRecord r;
        r.mode = 'C';
        WriteField(r.name, name);
        const std::string blob = r.toBytes();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bindings do not depend on strings
        // that end with each pass of the loop.
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A line such as "LARGE0000000000,00 1" with its line end has 22 bytes, and 40000 of them make
// 880000.
constexpr int LargePages = 40000; // a tree file of about 880 KB: four parts

TEST(LargeFiles, ATreeFileOfManyPartsArrivesWholeAndStampedOverPlainAndTls)
{
    for (const bool tls : {false, true}) {
        ServerProcess server;
        ASSERT_TRUE(server.addAccount("ann", "ann-secret-1"));
        // The pages go in before serve is started, as addPages needs the database to itself.
        addPages(server.databasePath(), LargePages);
        QStringList options;
        if (tls) {
            ASSERT_TRUE(makeCertificate(server.dir()));
            options = {QStringLiteral("--tls-cert"), server.dir() + QStringLiteral("/cert.pem"),
                       QStringLiteral("--tls-key"), server.dir() + QStringLiteral("/key.pem")};
        }
        ASSERT_TRUE(server.start(options)) << server.log().toStdString();
        RemoteEndpoint endpoint = server.endpoint();
        endpoint.tls = tls;
        endpoint.caFile = tls ? server.dir() + QStringLiteral("/cert.pem") : QString();
        RemoteHost host(endpoint);
        QString message;
        ASSERT_EQ(host.logIn("ann", "ann-secret-1", &message), RemoteHost::Login::Ok) << message.toStdString();
        HostEventReceiver receiver;
        host.regapp("ZORVA", &receiver);

        const QString before = QDir::currentPath();
        // The fetched file is written to the current directory, so that is moved into the
        // temporary one for the call. It is put back before the result is checked, so a failure
        // does not leave later tests in a directory that is about to be deleted.
        ASSERT_TRUE(QDir::setCurrent(server.dir()));
        const auto asked = std::chrono::system_clock::now();
        const std::string name = RequestFile(host, "big.c", "buildtree", "C");
        QDir::setCurrent(before);
        ASSERT_EQ(name, "big.c") << "tls " << tls;
        QFile written(server.dir() + QStringLiteral("/big.c"));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray content = written.readAll();
        // More than three full parts means that the file cannot have come in the first reply
        // alone.
        EXPECT_GT(content.size(), 3 * qsizetype(wire::MaxPartBytes));
        EXPECT_TRUE(content.startsWith("TOP,00 1\r\n")) << "tls " << tls;
        // One line for each added page and one for TOP; a lost or repeated part would be likely to
        // change the number.
        EXPECT_EQ(content.count("\r\n"), LargePages + 1);
        EXPECT_TRUE(content.contains("LARGE0000000000,00") && content.endsWith("\r\n"));
        const auto stamp = written.fileTime(QFileDevice::FileModificationTime).toSecsSinceEpoch();
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(asked.time_since_epoch()).count();
        EXPECT_LE(std::abs(stamp - now), 60) << "the host's time stamp";
        // The name with .part must not be left behind once the transfer is complete.
        EXPECT_FALSE(QFile::exists(server.dir() + QStringLiteral("/big.c.part")));
        // The session goes on after the transfer.
        PageRecord top;
        EXPECT_TRUE(RequestRecord(host, "sa:getpage " + page('C', "TOP"), top));
        EXPECT_FALSE(server.log().contains(QStringLiteral("protocol error"))) << server.log().toStdString();
    }
}

// Parts that do not follow the transfer they belong to end the session; a transfer
// given up for another request costs nothing.
TEST(LargeFiles, PartsOutOfTheirTransferAreProtocolErrors)
{
    ServerProcess server;
    ASSERT_TRUE(server.addAccount("bob", "bob-secret-2"));
    addPages(server.databasePath(), LargePages);
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    using T = wire::FrameType;
    // These helpers build frames without sending them. Each takes its id from the session at the
    // time it is called, so the order of the calls decides the order of the ids.
    const auto fetch = [](RawSession& raw) {
        return frame(T::FetchFile, wire::Writer().u32(raw.nextId()).bytes("saf:buildtree C"));
    };
    const auto part = [](RawSession& raw, std::int64_t offset) {
        return frame(T::FilePart, wire::Writer().u32(raw.nextId()).i64(offset));
    };
    const auto upload = [](RawSession& raw, std::int64_t size, std::size_t first) {
        return frame(T::UploadFile, wire::Writer()
                                        .u32(raw.nextId())
                                        .bytes("saf:uploadicon")
                                        .bytes("BIG.ICO")
                                        .i64(size)
                                        .bytes(std::string(first, 'i')));
    };
    const auto uploadPart = [](std::uint32_t id, std::size_t size) {
        return frame(T::UploadPart, wire::Writer().u32(id).bytes(std::string(size, 'i')));
    };
    const auto text = [](RawSession& raw) {
        return frame(T::ReadText, wire::Writer().u32(raw.nextId()).bytes("sa:checkpage CTOP"));
    };
    constexpr std::size_t P = wire::MaxPartBytes;
    // Each case breaks one rule and leaves the rest valid. The reply to a fetch already carries
    // the first part, so the next offset must be P: P + 1 skips a byte and 0 asks again. An upload
    // of P + 100 bytes with a first part of P needs exactly 100 more, so 99 is wrong.
    const struct
    {
        const char* name;
        std::function<std::string(RawSession&)> bytes;
    } cases[] = {
        {"a file part with no transfer", [&](RawSession& r) { return part(r, 0); }},
        {"a file part out of order",
         [&](RawSession& r) {
             // The first frame is built in a statement of its own because the operands of + may be
             // evaluated in either order, and the fetch has to get the lower id.
             std::string out = fetch(r);
             return out + part(r, P + 1);
         }},
        {"a file part asked again",
         [&](RawSession& r) {
             std::string out = fetch(r);
             return out + part(r, 0);
         }},
        {"a file part after another request",
         [&](RawSession& r) {
             std::string out = fetch(r);
             out += text(r);
             return out + part(r, P);
         }},
        {"an upload above the limit", [&](RawSession& r) { return upload(r, wire::MaxUploadBytes + 1, P); }},
        {"a first upload part short of what it can be", [&](RawSession& r) { return upload(r, 100, 50); }},
        {"an upload part of the wrong size",
         [&](RawSession& r) {
             std::string out = upload(r, P + 100, P);
             // nextId() moves on by one, so taking 1 off gives the id the upload was sent with.
             // Here the id is right and only the size is wrong; in the next case it is the other
             // way round.
             return out + uploadPart(r.nextId() - 1, 99);
         }},
        {"an upload part of another id",
         [&](RawSession& r) {
             std::string out = upload(r, P + 100, P);
             return out + uploadPart(r.nextId(), 100);
         }},
        {"a request in the middle of an upload",
         [&](RawSession& r) {
             std::string out = upload(r, P + 100, P);
             return out + text(r);
         }},
        {"an upload part with no upload", [&](RawSession& r) { return uploadPart(r.nextId(), 100); }},
    };
    for (const auto& c : cases) {
        RawSession raw(server.port());
        ASSERT_TRUE(raw.loggedIn()) << c.name;
        // The frames of a case go out in one write, and replies to its valid frames are passed
        // over. No result alone could also mean silence or a dropped link, so sawError() confirms
        // that the server answered with Error.
        EXPECT_FALSE(raw.exchangeRaw(c.bytes(raw), T::FilePartReply)) << c.name;
        EXPECT_TRUE(raw.sawError()) << c.name;
    }

    RawSession raw(server.port());
    ASSERT_TRUE(raw.loggedIn());
    const auto first = raw.call(T::FetchFile, wire::Writer().u32(raw.nextId()).bytes("saf:buildtree C"), T::FileReply);
    ASSERT_TRUE(first);
    // A new request while parts of a file are still to be fetched simply ends that transfer. The
    // complete fetch that follows shows that the session has not been harmed by it.
    EXPECT_EQ(raw.write("sa:lock", 0, {}), "Access granted") << "a transfer given up for another request";
    const auto tree = raw.file("saf:buildtree C");
    ASSERT_TRUE(tree);
    EXPECT_GT(tree->size(), 3 * P);
    // An upload of many parts is answered once, after its last part.
    EXPECT_EQ(raw.upload("saf:uploadicon", "BIG.ICO", std::string(wire::MaxUploadBytes, 'i')),
              "Icon file is larger than 64 KB");
    EXPECT_EQ(raw.upload("saf:uploadicon", "EMPTY.ICO", {}), "Not an icon file") << "an empty upload is carried";
}

} // namespace
