// Attacks from outside that must neither stop the server nor make it hold memory:
// stalled TLS handshakes, pipelining over TLS, downloads left unfinished, login
// floods from many addresses and replies too long for one frame. Against a real
// server on loopback.
#include "server/RawPeer.h"
#include "server/ServerProcess.h"

#include "wire/Wire.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <sqlite3.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A sanitizer keeps freed memory aside and doubles what a process holds, so the
// memory bounds below are judged only in a build without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MemoryIsMeasurable = false;
#else
constexpr bool MemoryIsMeasurable = true;
#endif

std::string readRecord(std::uint32_t id, const std::string& command, std::int16_t length)
{
    return frame(FrameType::ReadRecord, wire::Writer().u32(id).bytes(command).i16(length));
}

std::string readText(std::uint32_t id, const std::string& command)
{
    return frame(FrameType::ReadText, wire::Writer().u32(id).bytes(command));
}

// Runs SQL straight on the database, as a bulk load would; false with the reason on failure.
bool execSql(const QString& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK;
    char* error = nullptr;
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok)
        ADD_FAILURE() << "sql failed: " << (error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

std::string pageName(char view, const std::string& name)
{
    return std::string(1, view) + name + std::string(16 - name.size(), ' ');
}

class Attack : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.addAccount("ann", "ann-secret-1")); }
    void startTls()
    {
        ASSERT_TRUE(makeCertificate(server.dir(), QStringLiteral("host")));
        ASSERT_TRUE(server.start({QStringLiteral("--tls-cert"), file(QStringLiteral("host.pem")),
                                  QStringLiteral("--tls-key"), file(QStringLiteral("host.key"))}))
            << server.log().toStdString();
    }
    QString file(const QString& name) const { return server.dir() + QLatin1Char('/') + name; }
    // Logged in over TLS within 3 s.
    bool tlsLogsIn()
    {
        RemoteEndpoint endpoint = server.endpoint(3000);
        endpoint.tls = true;
        endpoint.caFile = file(QStringLiteral("host.pem"));
        RemoteHost host(endpoint);
        QString message;
        const auto start = Clock::now();
        return host.logIn("ann", "ann-secret-1", &message) == RemoteHost::Login::Ok &&
               Clock::now() - start < std::chrono::seconds(3);
    }
    std::unique_ptr<Peer> loggedIn(const std::string& from = "127.0.0.1")
    {
        auto p = std::make_unique<Peer>(server.port(), from);
        if (!p->open() || !p->send(hello() + login("ann", "ann-secret-1")) || !p->expect(FrameType::Welcome) ||
            !p->expect(FrameType::LoginOk))
            return nullptr;
        return p;
    }
    ServerProcess server;
};

TEST_F(Attack, StalledTlsHandshakesNeitherHoldTheAcceptingNorEscapeTheLimits)
{
    startTls();
    // The start of a ClientHello that never goes on.
    const std::string halfHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    for (const bool fromOneAddress : {false, true}) {
        std::vector<std::unique_ptr<Peer>> stalled;
        for (int i = 0; i < 30; ++i) {
            stalled.push_back(std::make_unique<Peer>(server.port(), loopback(fromOneAddress ? 2 : 10 + i)));
            ASSERT_TRUE(stalled.back()->open());
            if (i % 2) {
                ASSERT_TRUE(stalled.back()->send(halfHello));
            }
        }
        EXPECT_TRUE(tlsLogsIn()) << "while they stall\n" << server.log().toStdString();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stalled.clear();
        EXPECT_TRUE(tlsLogsIn()) << "after they hung up\n" << server.log().toStdString();
    }

    // Connections in their handshake count against the per-address limit.
    std::vector<std::unique_ptr<Peer>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<Peer>(server.port(), loopback(50)));
        ASSERT_TRUE(held.back()->open());
    }
    Peer ninth(server.port(), loopback(50));
    ASSERT_TRUE(ninth.open());
    EXPECT_TRUE(ninth.closedByServer(5000)) << "a ninth from one address";
    for (auto& p : held)
        EXPECT_TRUE(p->stillOpen());

    // A handshake not done in time closes its connection, and the log names the peer.
    EXPECT_NE(server.waitForLog(QStringLiteral("TLS handshake timed out peer=127.0.0.50:"), 15000)
                  .find("timed out peer=127.0.0.50:"),
              std::string::npos)
        << server.log().toStdString();
    for (auto& p : held)
        EXPECT_TRUE(p->closedByServer(5000));

    // A handshake that fails names its peer.
    Peer plain(server.port(), loopback(60));
    ASSERT_TRUE(plain.open() && plain.send(hello()));
    EXPECT_TRUE(plain.closedByServer(5000));
    EXPECT_NE(server.waitForLog(QStringLiteral("TLS handshake failed peer=127.0.0.60:")).find("peer=127.0.0.60:"),
              std::string::npos)
        << server.log().toStdString();
}

TEST_F(Attack, PipeliningOverTlsWithoutReadingKeepsTheServerUpAndSmall)
{
    startTls();
    QSslSocket tls;
    QSslConfiguration config = tls.sslConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(file(QStringLiteral("host.pem"))));
    tls.setSslConfiguration(config);
    tls.setReadBufferSize(4096); // reads nothing beyond its login
    tls.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(tls.waitForEncrypted(5000)) << tls.errorString().toStdString();
    const std::string start = hello() + login("ann", "ann-secret-1");
    tls.write(start.data(), static_cast<qint64>(start.size()));
    const std::string loginOk = wire::Writer().frame(FrameType::LoginOk).value();
    QByteArray got;
    for (int i = 0; i < 100 && !got.contains(QByteArray::fromStdString(loginOk)); ++i)
        if (tls.waitForReadyRead(100))
            got += tls.readAll();
    ASSERT_TRUE(got.contains(QByteArray::fromStdString(loginOk)));

    const Memory before = memoryOf(server.pid());
    const std::string request = readRecord(7, "sa:getpage " + pageName('C', "TOP"), 265);
    std::string flood;
    for (int i = 0; i < 1'000'000; ++i)
        flood += request;
    tls.write(flood.data(), static_cast<qint64>(flood.size()));
    const auto deadline = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < deadline && tls.bytesToWrite() + tls.encryptedBytesToWrite() > 0 &&
           tls.state() == QAbstractSocket::ConnectedState)
        tls.waitForBytesWritten(100);
    const Memory after = memoryOf(server.pid());
    std::cout << "server memory in KiB: rss " << before.rss << " -> " << after.rss << ", peak " << before.peak << " -> "
              << after.peak << '\n';
    tls.abort();
    EXPECT_GT(after.rss, 0) << "the server is running";
    if (MemoryIsMeasurable) {
        EXPECT_LT(after.peak - before.peak, 48 * 1024) << "requests ahead and replies nobody reads are bounded";
    }
    EXPECT_TRUE(tlsLogsIn()) << server.log().toStdString();
}

TEST_F(Attack, UnfinishedDownloadsShareOneCopyOfTheFile)
{
    // About 2.2 MB of tree file.
    ASSERT_TRUE(execSql(server.databasePath(),
                        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 124999) "
                        "INSERT INTO pages(view, name, flags, record) "
                        "SELECT 'C', printf('L%010d', i), 0, zeroblob(265) FROM n"));
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    constexpr int Sessions = 30;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < Sessions; ++i) {
        peers.push_back(loggedIn());
        ASSERT_TRUE(peers.back());
    }
    std::int64_t size = 0;
    const auto startDownload = [&](Peer& p) {
        ASSERT_TRUE(p.send(frame(FrameType::FetchFile, wire::Writer().u32(1).bytes("saf:buildtree C"))));
        const auto reply = p.next();
        ASSERT_TRUE(reply && reply->type == static_cast<std::uint8_t>(FrameType::FileReply));
        wire::Reader in(reply->body);
        in.u32();
        ASSERT_EQ(in.u8(), 1);
        in.i64();
        size = in.i64();
        // A Ping is answered; the download waits for its next part.
        ASSERT_TRUE(p.send(frame(FrameType::Ping, wire::Writer().u32(9))) && p.expect(FrameType::Pong));
    };
    // The first warms the database's cache; the others only add their sessions' share.
    startDownload(*peers[0]);
    ASSERT_GT(size, 2'000'000);
    const Memory before = memoryOf(server.pid());
    for (int i = 1; i < Sessions; ++i)
        startDownload(*peers[static_cast<std::size_t>(i)]);
    const Memory after = memoryOf(server.pid());
    std::cout << "tree file " << size << " bytes; server rss in KiB " << before.rss << " -> " << after.rss << '\n';
    if (MemoryIsMeasurable) {
        EXPECT_LT((after.rss - before.rss) * 1024, (Sessions - 1) * std::int64_t(wire::MaxPartBytes))
            << "each further session holds no more than a part beside the one shared file";
    }

    // The download goes on where it stopped.
    ASSERT_TRUE(peers[0]->send(frame(FrameType::FilePart, wire::Writer().u32(1).i64(wire::MaxPartBytes))));
    EXPECT_TRUE(peers[0]->expect(FrameType::FilePartReply));
}

TEST_F(Attack, ALoginFloodFromManyAddressesKeepsNoFreshAddressOut)
{
    // The flood guesses at an account hashed at the default cost, so that its checks
    // queue up for the workers as on a real host. A sanitizer slows each check's 64 MiB
    // so much that the flood hardly gets going: there it guesses at a name that does
    // not exist, checked against the test server's cheap decoy.
    const std::string guessed = MemoryIsMeasurable ? "bea" : "nobody";
    ASSERT_EQ(server.run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"), server.databasePath(),
                          QStringLiteral("--hash-cost"), QStringLiteral("interactive"), QStringLiteral("bea")},
                         "bea-secret-1\n"),
              0);
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const quint16 port = server.port();
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0};
    // Each thread keeps a dozen connections guessing, every one from a new address.
    std::vector<std::thread> flood;
    for (int t = 0; t < 8; ++t) {
        flood.emplace_back([&, t] {
            std::vector<std::unique_ptr<Peer>> peers(12);
            const auto end = Clock::now() + std::chrono::seconds(60);
            for (int n = 0; !stop && Clock::now() < end; ++n) {
                auto& p = peers[static_cast<std::size_t>(n) % peers.size()];
                p = std::make_unique<Peer>(port, "127.99." + std::to_string(t * 20 + n / 250 % 20) + "." +
                                                     std::to_string(1 + n % 250));
                if (p->open() && p->send(hello() + login(guessed, "wrong")))
                    ++attempts;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    const bool flooding = waitUntil([&] { return attempts > 2000; }, 20000);
    std::atomic<int> in{0};
    std::atomic<int> tried{0};
    // Four users at a time, each from an address of its own; the login deadline bounds the wait.
    std::vector<std::thread> fresh;
    for (int u = 0; u < 4; ++u) {
        fresh.emplace_back([&, u] {
            for (int i = 0; i < 5; ++i) {
                Peer p(port, loopback(2 + u * 5 + i));
                in += p.open() && p.send(hello() + login("ann", "ann-secret-1")) &&
                      p.expect(FrameType::Welcome, 10000) && p.expect(FrameType::LoginOk, 10000);
            }
            ++tried;
        });
    }
    // The event loop reads the server's log meanwhile, so that it never blocks on it.
    waitUntil([&] { return tried == 4; }, 200000);
    for (auto& t : fresh)
        t.join();
    stop = true;
    for (auto& t : flood)
        t.join();
    ASSERT_TRUE(flooding);
    // The flood's network holds the table, so none of them gives way, however slow the
    // machine: each gets in.
    std::cout << "fresh addresses that got in during " << attempts << " flood attempts: " << in << " of 20\n";
    EXPECT_EQ(in, 20) << server.waitForLog(QStringLiteral("peer=127.0.0.2")).substr(0, 3000);
}

TEST_F(Attack, AHistoryListingTooLongForOneReplyIsRefusedWithTheCountThatFits)
{
    QByteArray out;
    ASSERT_EQ(server.run({QStringLiteral("history"), QStringLiteral("--db"), server.databasePath(),
                          QStringLiteral("--keep"), QStringLiteral("1000000")},
                         {}, &out),
              0)
        << out.toStdString();
    // About 19 MB of listing.
    ASSERT_TRUE(execSql(server.databasePath(),
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                        "INSERT INTO history(time, user, command, pages, undoes, rows) "
                        "SELECT 1767225600, 'ann', printf('rename %0150d', i), 'C:TOP', NULL, x'' FROM n"));
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    auto peer = loggedIn();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->send(readText(3, "sa:history 1000000")));
    const auto refused = peer->next(30000);
    ASSERT_TRUE(refused && refused->type == static_cast<std::uint8_t>(FrameType::TextReply))
        << server.log().toStdString();
    wire::Reader in(refused->body);
    EXPECT_EQ(in.u32(), 3u);
    const std::string text = in.bytes();
    const std::string ask = "; ask for at most ";
    const auto at = text.find(ask);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("The listing is too long for one reply (16 MiB)")) << text;
    const std::string count = text.substr(at + ask.size(), text.find(' ', at + ask.size()) - at - ask.size());

    // As many as it says do come, in one reply.
    ASSERT_TRUE(peer->send(readText(4, "sa:history " + count)));
    const auto listing = peer->next(30000);
    ASSERT_TRUE(listing && listing->type == static_cast<std::uint8_t>(FrameType::TextReply));
    wire::Reader list(listing->body);
    EXPECT_EQ(list.u32(), 4u);
    const std::string lines = list.bytes();
    EXPECT_EQ(std::to_string(std::count(lines.begin(), lines.end(), '\n')), count);
}

} // namespace
