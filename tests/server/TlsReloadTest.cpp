/*
 * Checks how a running server swaps its TLS certificate on SIGHUP, seen from real client logins.
 * The fixture keeps two certificate pairs beside the server and copies one of them over the fixed
 * paths given at start. A test then changes those files, sends the signal, waits for the log line
 * that reports the outcome, and logs in trusting one pair or the other. Which login succeeds shows
 * which certificate is being presented.
 */
#include "server/ServerProcess.h"

#include "agent/CommandArguments.h"
#include "host/Exchange.h"

#include <QFile>

#include <csignal>

#include <gtest/gtest.h>

namespace {

bool copyOver(const QString& from, const QString& to)
{
    // QFile::copy refuses to overwrite, so the target must go first. The result is ignored because
    // the first install has no target yet.
    QFile::remove(to);
    return QFile::copy(from, to);
}

// The server reads cert.pem and key.pem; "old" and "new" are two pairs to put there.
class TlsReload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(makeCertificate(server.dir(), QStringLiteral("old")));
        ASSERT_TRUE(makeCertificate(server.dir(), QStringLiteral("new")));
        ASSERT_TRUE(install(QStringLiteral("old")));
        ASSERT_TRUE(server.addAccount("ann", "ann-secret-1"));
        ASSERT_TRUE(server.start({QStringLiteral("--tls-cert"), file(QStringLiteral("cert.pem")),
                                  QStringLiteral("--tls-key"), file(QStringLiteral("key.pem"))}))
            << server.log().toStdString();
    }
    QString file(const QString& name) const { return server.dir() + QLatin1Char('/') + name; }
    // Copies the certificate, then the key. Between the two copies the files on disk do not match,
    // so signal only after this returns true.
    bool install(const QString& pair)
    {
        return copyOver(file(pair + QStringLiteral(".pem")), file(QStringLiteral("cert.pem"))) &&
               copyOver(file(pair + QStringLiteral(".key")), file(QStringLiteral("key.pem")));
    }
    // A session that trusts only the pair's certificate; null when the login failed.
    std::unique_ptr<RemoteHost> connect(const QString& trusting)
    {
        RemoteEndpoint endpoint = server.endpoint();
        endpoint.tls = true;
        // The pair's own certificate is the only trust anchor, so a login works only while the
        // server presents that pair.
        endpoint.caFile = file(trusting + QStringLiteral(".pem"));
        auto host = std::make_unique<RemoteHost>(endpoint);
        QString message;
        if (host->logIn("ann", "ann-secret-1", &message) != RemoteHost::Login::Ok)
            return nullptr;
        host->regapp("ZORVA", &receiver);
        return host;
    }
    static bool works(HostLibrary& host)
    {
        PageRecord top;
        // Fetches a page over the already open connection, which proves the session itself still
        // answers without a new handshake.
        return RequestRecord(host, "sa:getpage " + page('A', "TOP"), top);
    }

    ServerProcess server;
    HostEventReceiver receiver;
};

TEST_F(TlsReload, SighupServesTheNewCertificateAndKeepsOpenSessions)
{
    auto before = connect(QStringLiteral("old"));
    ASSERT_TRUE(before);
    // The baseline: the new pair is refused before the swap, so its later success can only come
    // from the reload.
    EXPECT_FALSE(connect(QStringLiteral("new")));

    ASSERT_TRUE(install(QStringLiteral("new")));
    server.signal(SIGHUP);
    // The signal is handled in another process. Waiting for this line keeps the logins below from
    // racing the reload.
    EXPECT_NE(server.waitForLog(QStringLiteral("reloaded the TLS certificate")).find("reloaded"), std::string::npos)
        << server.log().toStdString();

    EXPECT_TRUE(connect(QStringLiteral("new")));
    EXPECT_FALSE(connect(QStringLiteral("old"))) << "new handshakes no longer present the old certificate";
    EXPECT_TRUE(works(*before)) << "the session opened under the old certificate goes on";
}

TEST_F(TlsReload, AFileThatDoesNotLoadKeepsTheCertificateInUse)
{
    // A half-written renewal: the certificate is there, the key is not PEM.
    ASSERT_TRUE(copyOver(file(QStringLiteral("new.pem")), file(QStringLiteral("cert.pem"))));
    QFile key(file(QStringLiteral("key.pem")));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write("not a key\n");
    // Closing flushes QFile's buffer, so the server finds the bad key on disk when the signal
    // arrives.
    key.close();
    server.signal(SIGHUP);
    EXPECT_NE(server.waitForLog(QStringLiteral("keeping the certificate in use")).find("keeping"), std::string::npos)
        << server.log().toStdString();

    // cert.pem on disk is now the new one, so success with the old one shows the server kept what
    // it had loaded.
    auto after = connect(QStringLiteral("old"));
    ASSERT_TRUE(after) << "still serving with the old pair";
    EXPECT_TRUE(works(*after));

    server.terminate();
    ASSERT_TRUE(server.waitForExit());
    EXPECT_EQ(server.exitCode(), 0) << "SIGHUP never stops the server";
}

} // namespace

namespace {

TEST_F(TlsReload, AKeyThatIsNotTheCertificatesIsRefusedAtStartAndOnReload)
{
    // Only the certificate is replaced. Both files are well formed, but key.pem is still the old
    // pair's key, and the first start case below relies on this mismatch.
    ASSERT_TRUE(copyOver(file(QStringLiteral("new.pem")), file(QStringLiteral("cert.pem"))));
    server.signal(SIGHUP);
    const std::string log = server.waitForLog(QStringLiteral("keeping the certificate in use"));
    EXPECT_NE(log.find("does not belong to the certificate in " + file(QStringLiteral("cert.pem")).toStdString()),
              std::string::npos)
        << log;
    auto after = connect(QStringLiteral("old"));
    ASSERT_TRUE(after) << "still serving with the old pair";
    EXPECT_TRUE(works(*after));

    struct Case
    {
        QString cert, key;
        std::string says;
    };
    const Case cases[] = {
        {file(QStringLiteral("cert.pem")), file(QStringLiteral("key.pem")), "does not belong to the certificate"},
        {file(QStringLiteral("cert.pem")), file(QStringLiteral("missing.key")), "cannot read the TLS key file"},
        {file(QStringLiteral("missing.pem")), file(QStringLiteral("key.pem")), "cannot read the TLS certificate file"},
    };
    for (const Case& c : cases) {
        QByteArray out;
        // Port 0 lets the system pick a free port, so a clash with the server still running cannot
        // be the cause of status 1.
        EXPECT_EQ(server.run({QStringLiteral("serve"), QStringLiteral("--db"), server.databasePath(),
                              QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--tls-cert"),
                              c.cert, QStringLiteral("--tls-key"), c.key},
                             {}, &out),
                  1)
            << out.toStdString();
        EXPECT_NE(out.toStdString().find(c.says), std::string::npos) << out.toStdString();
        // Picks the path the message must name: "cannot read the TLS key file" expects
        // missing.key, while the mismatch text has no "key file" in it and so expects cert.pem.
        const QString named = c.says.find("key file") != std::string::npos ? c.key : c.cert;
        EXPECT_TRUE(out.contains(named.toUtf8())) << "names the file: " << out.toStdString();
    }
}

} // namespace
