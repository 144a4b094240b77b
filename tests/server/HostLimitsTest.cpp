// Limits that keep hostile peers from shutting others out or making the host hold
// memory: the table of connections not logged in, the queue of password checks,
// and the length of each frame type. Against a real server on loopback; the
// addresses 127.0.0.2 and up give distinct peers.
#include "server/RawPeer.h"
#include "server/ServerProcess.h"

#include "wire/Wire.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class HostLimits : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.addAccount("ann", "ann-secret-1")); }
    void start(QStringList extra = {}) { ASSERT_TRUE(server.start(extra)) << server.log().toStdString(); }
    bool annLogsIn(int replyTimeoutMs = 5000)
    {
        RemoteHost host(server.endpoint(replyTimeoutMs));
        QString message;
        return host.logIn("ann", "ann-secret-1", &message) == RemoteHost::Login::Ok;
    }
    std::unique_ptr<Peer> welcomed(const std::string& from)
    {
        auto p = std::make_unique<Peer>(server.port(), from);
        if (!p->open() || !p->send(hello()) || !p->expect(FrameType::Welcome))
            return nullptr;
        return p;
    }
    std::unique_ptr<Peer> loggedIn()
    {
        auto p = welcomed("127.0.0.1");
        if (!p || !p->send(login("ann", "ann-secret-1")) || !p->expect(FrameType::LoginOk))
            return nullptr;
        return p;
    }
    ServerProcess server;
};

TEST_F(HostLimits, AFreshAddressGetsInWhileIdleConnectionsFillTheTable)
{
    start();
    // As many idle connections as the table holds, one per address.
    constexpr int Table = 64;
    std::vector<std::unique_ptr<Peer>> flood;
    for (int i = 0; i < Table; ++i) {
        flood.push_back(welcomed(loopback(2 + i)));
        ASSERT_TRUE(flood.back()) << "flood connection " << i;
    }
    Peer again(server.port(), loopback(2));
    ASSERT_TRUE(again.open());
    EXPECT_TRUE(again.closedByServer()) << "an address that holds a slot gets no second one while the table is full";

    // Each round the flood fills its slots again; a login from elsewhere still gets in.
    std::deque<std::size_t> oldestFirst;
    for (std::size_t i = 0; i < flood.size(); ++i)
        oldestFirst.push_back(i);
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(annLogsIn()) << "round " << round << "\n" << server.log().toStdString();
        std::vector<std::size_t> closed;
        for (std::size_t i = 0; i < flood.size(); ++i)
            if (!flood[i]->stillOpen())
                closed.push_back(i);
        ASSERT_EQ(closed, std::vector<std::size_t>{oldestFirst.front()})
            << "round " << round << ": the oldest idle connection gives up its slot";
        const std::size_t i = closed.front();
        EXPECT_TRUE(flood[i]->closedByServer());
        flood[i] = welcomed(loopback(2 + static_cast<int>(i)));
        ASSERT_TRUE(flood[i]);
        oldestFirst.pop_front();
        oldestFirst.push_back(i);
    }
}

TEST_F(HostLimits, AFreshAddressIsCheckedWhileOthersQueueWrongPasswords)
{
    // Unknown names are checked against a decoy of the server's cost: full cost,
    // so that checks queue up.
    start({QStringLiteral("--hash-cost"), QStringLiteral("interactive"), QStringLiteral("--max-login-failures"),
           QStringLiteral("1000")});
    // Fewer connections than the table holds, so that the queue is what they fill.
    constexpr int Addresses = 15;
    constexpr int PerAddress = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> refusedForTheQueue{0};
    std::atomic<int> guesses{0};
    const quint16 port = server.port();
    // Each connection sends a wrong password again as soon as it is answered, and
    // comes back when it is closed, until told to stop (or after a bounded count).
    std::thread attacker([&] {
        std::vector<std::unique_ptr<Peer>> peers(Addresses * PerAddress);
        const auto guess = [&](std::unique_ptr<Peer>& p, int i) {
            if (!p) {
                p = std::make_unique<Peer>(port, loopback(100 + i / PerAddress));
                if (!p->open() || !p->send(hello())) {
                    p.reset();
                    return;
                }
            }
            if (!p->send(login("nobody" + std::to_string(guesses++ % 1000), "wrong")))
                p.reset();
        };
        for (std::size_t i = 0; i < peers.size(); ++i)
            guess(peers[i], static_cast<int>(i));
        for (int turns = 0; turns < 100000 && !stop; ++turns) {
            for (std::size_t i = 0; i < peers.size() && !stop; ++i) {
                if (!peers[i]) {
                    guess(peers[i], static_cast<int>(i));
                    continue;
                }
                const auto f = peers[i]->next(0);
                if (!f) {
                    if (!peers[i]->stillOpen())
                        peers[i].reset();
                    continue;
                }
                if (f->type == static_cast<std::uint8_t>(FrameType::Error)) {
                    wire::Reader in(f->body);
                    refusedForTheQueue += in.bytes() == "Too many logins waiting. Try again later.";
                    peers[i].reset();
                } else if (f->type == static_cast<std::uint8_t>(FrameType::LoginRefused)) {
                    guess(peers[i], static_cast<int>(i));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The queue is full once the flood's own checks are turned away.
    const bool full = waitUntil([&] { return refusedForTheQueue > 0; }, 20000);
    std::atomic<int> ok{0};
    std::atomic<bool> tried{false};
    std::thread ann([&] {
        for (int i = 0; i < 3; ++i) {
            Peer p(port, "127.0.0.1");
            ok += p.open() && p.send(hello() + login("ann", "ann-secret-1")) && p.expect(FrameType::Welcome) &&
                  p.expect(FrameType::LoginOk, 30000);
        }
        tried = true;
    });
    // The event loop reads the server's log meanwhile, so that it never blocks on it.
    waitUntil([&] { return tried.load(); }, 100000);
    ann.join();
    stop = true;
    attacker.join();
    ASSERT_TRUE(full) << "the flood never filled the queue";
    EXPECT_EQ(ok, 3) << server.log().toStdString();
}

TEST_F(HostLimits, AFrameLongerThanItsTypeCarriesIsRefusedFromItsHeader)
{
    start();
    struct Case
    {
        FrameType type;
        std::uint32_t length;
    };
    const Case cases[] = {
        {FrameType::ReadText, wire::MaxFrameSize},
        {FrameType::ReadText, 1 + 4 + 4 + wire::MaxCommandBytes + 1},
        {FrameType::Ping, 6},
        {FrameType::Write, wire::maxRequestLength(0x10) + 1},
        {FrameType::ReadRecord, wire::maxRequestLength(0x11) + 1},
        {FrameType::UploadFile, wire::maxRequestLength(0x14) + 1},
        {FrameType::List, wire::maxRequestLength(0x15) + 1},
        {FrameType::FilePart, 1 + 4 + 8 + 1},
        {FrameType::UploadPart, 1 + 4 + 4 + wire::MaxPartBytes + 1},
        {FrameType::Welcome, 100}, // a server-only type
    };
    for (const Case& c : cases) {
        auto peer = loggedIn();
        ASSERT_TRUE(peer);
        // Only the length and the type: the server does not wait for the body.
        ASSERT_TRUE(peer->send(header(c.length, static_cast<std::uint8_t>(c.type))));
        EXPECT_TRUE(peer->expect(FrameType::Error)) << "type " << int(c.type) << " length " << c.length;
    }

    // What a request can carry is still answered.
    auto peer = loggedIn();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(
        peer->send(frame(FrameType::ReadText, wire::Writer().u32(1).bytes(std::string(wire::MaxCommandBytes, 'x')))));
    EXPECT_TRUE(peer->expect(FrameType::TextReply));
    // The largest upload, in its largest parts.
    const std::string part(wire::MaxPartBytes, '\0');
    std::string upload = frame(FrameType::UploadFile, wire::Writer(part.size() + 64)
                                                          .u32(2)
                                                          .bytes("saf:uploadicon")
                                                          .bytes("BIG.ICO")
                                                          .i64(wire::MaxUploadBytes)
                                                          .bytes(part));
    for (std::uint32_t sent = wire::MaxPartBytes; sent < wire::MaxUploadBytes; sent += wire::MaxPartBytes)
        upload += frame(FrameType::UploadPart, wire::Writer(part.size() + 16).u32(2).bytes(part));
    ASSERT_TRUE(peer->send(upload));
    const auto reply = peer->next();
    ASSERT_TRUE(reply && reply->type == static_cast<std::uint8_t>(FrameType::TextReply));
    wire::Reader in(reply->body);
    EXPECT_EQ(in.u32(), 2u);
    EXPECT_EQ(in.bytes(), "Icon file is larger than 64 KB");
}

TEST_F(HostLimits, BigFramesCostTheServerNoMemory)
{
    start();
    constexpr int Sessions = 8;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < Sessions; ++i) {
        peers.push_back(loggedIn());
        ASSERT_TRUE(peers.back());
    }
    const Memory before = memoryOf(server.pid());
    ASSERT_GT(before.rss, 0);
    // A "read text" of the largest frame from each at once.
    const std::string body = wire::Writer(wire::MaxFrameSize)
                                 .u32(1)
                                 .bytes(std::string(wire::MaxFrameSize - 1 - 4 - 4, 'x'))
                                 .frame(FrameType::ReadText)
                                 .value();
    std::vector<std::thread> senders;
    for (auto& p : peers)
        senders.emplace_back([&body, peer = p.get()] { peer->send(body); });
    for (auto& t : senders)
        t.join();
    // Answered ("Malformed command") or refused; either way the frame is done with.
    for (auto& p : peers)
        p->next();
    const Memory after = memoryOf(server.pid());
    std::cout << "server memory in KiB: before rss " << before.rss << " peak " << before.peak << "; after rss "
              << after.rss << " peak " << after.peak << '\n';
    // Each such frame used to cost four times its 16 MiB.
    EXPECT_LT(after.peak - before.peak, 8 * 1024) << "peak grew";
    EXPECT_LT(after.rss - before.rss, 8 * 1024) << "memory kept";
}

} // namespace
