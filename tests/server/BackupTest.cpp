#include "server/ServerProcess.h"

#include "agent/CommandArguments.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <functional>

#include <sqlite3.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The number in TOP's client/server title, which each write below counts up.
class TitleWriter
{
public:
    explicit TitleWriter(RemoteHost& host) : m_host(host) {}
    bool write(int n)
    {
        PageRecord top;
        if (!RequestRecord(m_host, "sa:getpage " + page('C', "TOP"), top))
            return false;
        WriteField(top.title, "N" + std::to_string(n));
        return SendRecord(m_host, "sa:setpage " + page('C', "TOP"), top) == "Update successful";
    }

private:
    RemoteHost& m_host;
};

struct CopyContent
{
    int title = -1;
    int changes = -1;
    int accounts = -1;
};

CopyContent readCopy(const QString& path)
{
    CopyContent c;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return c;
    }
    const auto one = [&](const char* sql) {
        sqlite3_stmt* s = nullptr;
        int value = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            value = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        return value;
    };
    c.changes = one("SELECT count(*) FROM history");
    c.accounts = one("SELECT count(*) FROM host_accounts");
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT record FROM pages WHERE view = 'C' AND name = 'TOP'", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        const std::string bytes(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                                static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
        if (auto record = PageRecord::fromBytes(bytes)) {
            const std::string title = FieldText(record->title);
            if (title.starts_with("N"))
                c.title = std::stoi(title.substr(1));
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return c;
}

class Backup : public ::testing::Test
{
protected:
    QString path(const char* name) const { return server.dir() + QLatin1Char('/') + QLatin1String(name); }
    int verb(const QStringList& args) { return server.run(args, {}, &out); }

    ServerProcess server;
    QByteArray out;
};

} // namespace

TEST_F(Backup, TakenDuringAStreamOfWritesHoldsEveryAcknowledgedOneAndRestoresALoginableHost)
{
    ASSERT_TRUE(server.addAccount("ann", "ann-secret-1"));
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    HostEventReceiver receiver;
    auto host = server.connect("ann", "ann-secret-1", &receiver);
    ASSERT_TRUE(host);
    ASSERT_EQ(SendCommand(*host, "sa:lock"), "Access granted");
    TitleWriter writer(*host);
    int acknowledged = 0;
    for (; acknowledged < 40; ++acknowledged)
        ASSERT_TRUE(writer.write(acknowledged + 1));

    // Written on while the backup runs: its copy starts at some moment after the 40th.
    const QString copy = path("copy.db");
    QProcess backup;
    backup.start(QStringLiteral(TREEWRIGHT_HOST_BIN),
                 {QStringLiteral("backup"), QStringLiteral("--db"), server.databasePath(), copy});
    ASSERT_TRUE(backup.waitForStarted(10000));
    int written = acknowledged;
    while (backup.state() != QProcess::NotRunning && written < 5000) {
        ASSERT_TRUE(writer.write(written + 1));
        ++written;
        backup.waitForFinished(0);
    }
    ASSERT_TRUE(backup.state() == QProcess::NotRunning || backup.waitForFinished(30000));
    ASSERT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().toStdString();
    EXPECT_GT(written, acknowledged) << "no write ran beside the backup";
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral("-wal"))) << "a copy is one file";

    EXPECT_EQ(verb({QStringLiteral("check"), QStringLiteral("--db"), copy}), 0) << out.toStdString();
    const CopyContent c = readCopy(copy);
    EXPECT_GE(c.title, acknowledged);
    EXPECT_LE(c.title, written);
    EXPECT_EQ(c.changes, c.title) << "every change the copy's pages show is in its history";
    EXPECT_EQ(c.accounts, 1);
    EXPECT_EQ(QFile::permissions(copy) & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Restore waits for the server to stop; then the copy is the host, logins and all.
    EXPECT_EQ(verb({QStringLiteral("restore"), QStringLiteral("--db"), server.databasePath(), copy}), 1);
    EXPECT_TRUE(out.contains("stop it first")) << out.toStdString();
    host.reset();
    server.terminate();
    ASSERT_TRUE(server.waitForExit());
    EXPECT_EQ(verb({QStringLiteral("restore"), QStringLiteral("--db"), server.databasePath(), copy}), 0)
        << out.toStdString();
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    host = server.connect("ann", "ann-secret-1", &receiver);
    ASSERT_TRUE(host);
    PageRecord top;
    ASSERT_TRUE(RequestRecord(*host, "sa:getpage " + page('C', "TOP"), top));
    EXPECT_EQ(FieldText(top.title), "N" + std::to_string(c.title));
}

TEST_F(Backup, RefusalsLeaveEveryFileAsItWas)
{
    const QString db = server.databasePath();
    const QString copy = path("copy.db");
    ASSERT_EQ(verb({QStringLiteral("backup"), QStringLiteral("--db"), db, copy}), 0) << out.toStdString();
    QFile junk(path("junk.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(8192, 'x'));
    junk.close();

    struct Case
    {
        QStringList args;
        const char* says;
        int status = 1;
    };
    const Case cases[] = {
        {{QStringLiteral("backup"), QStringLiteral("--db"), db, copy}, "give --force"},
        {{QStringLiteral("backup"), QStringLiteral("--db"), db, db}, "the database itself"},
        {{QStringLiteral("backup"), QStringLiteral("--db"), path("missing.db"), path("x.db")}, "no menu database"},
        {{QStringLiteral("backup"), QStringLiteral("--db"), db}, "give the file", 2},
        {{QStringLiteral("restore"), QStringLiteral("--db"), db, path("junk.db")}, "does not read as a database"},
        {{QStringLiteral("restore"), QStringLiteral("--db"), db, path("missing.db")}, "no copy at"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verb(c.args), c.status) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("x.db")));
    EXPECT_FALSE(QFile::exists(path("missing.db")));
    EXPECT_EQ(verb({QStringLiteral("check"), QStringLiteral("--db"), db}), 0) << out.toStdString();
    // No part-made file is left beside either.
    const QStringList left = QDir(server.dir()).entryList(QDir::Files);
    for (const QString& name : left)
        EXPECT_FALSE(name.contains(QStringLiteral(".part-"))) << name.toStdString();

    EXPECT_EQ(verb({QStringLiteral("backup"), QStringLiteral("--db"), db, copy, QStringLiteral("--force")}), 0)
        << out.toStdString();
}

namespace {

// Runs treewright-host with its standard error on a pseudo-terminal; what it wrote there.
std::string onTerminal(const std::vector<std::string>& args)
{
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        std::vector<char*> argv;
        static std::string program = TREEWRIGHT_HOST_BIN;
        argv.push_back(program.data());
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the child has gone
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

} // namespace

TEST_F(Backup, LongVerbsShowAProgressLineOnATerminalOnlyAndNotWithQuiet)
{
    const std::string db = server.databasePath().toStdString();
    QByteArray document;
    ASSERT_EQ(server.run({QStringLiteral("export"), QStringLiteral("--db"), server.databasePath()}, {}, &document), 0);
    QFile file(path("doc.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(document);
    file.close();
    int n = 0;
    // Each run writes a file of its own.
    const auto fresh = [&] { return path("out").toStdString() + std::to_string(++n) + ".db"; };
    struct Case
    {
        std::string verb;
        std::function<std::vector<std::string>()> args; // after the verb
        const char* unit;
    };
    const Case cases[] = {
        {"backup",
         [&] {
             return std::vector<std::string>{"--db", db, fresh()};
         },
         " database pages"},
        {"export",
         [&] {
             return std::vector<std::string>{"--db", db};
         },
         " rows"},
        {"check",
         [&] {
             return std::vector<std::string>{"--db", db};
         },
         " pages"},
        {"import",
         [&] {
             return std::vector<std::string>{"--db", fresh(), path("doc.json").toStdString()};
         },
         " pages"},
    };
    for (const Case& c : cases) {
        const std::string line = "\rtreewright-host " + c.verb + ": ";
        std::vector<std::string> args{c.verb};
        for (const std::string& a : c.args())
            args.push_back(a);
        const std::string shown = onTerminal(args);
        EXPECT_NE(shown.find(line), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.unit), std::string::npos) << shown;
        std::vector<std::string> quietArgs{c.verb, "--quiet"};
        for (const std::string& a : c.args())
            quietArgs.push_back(a);
        const std::string quiet = onTerminal(quietArgs);
        EXPECT_EQ(quiet.find(line), std::string::npos) << quiet;
    }
    // Not a terminal: the plain result only; --verbose adds the phases.
    EXPECT_EQ(verb({QStringLiteral("backup"), QStringLiteral("--db"), server.databasePath(), path("pipe.db")}), 0);
    EXPECT_FALSE(out.contains("database pages")) << out.toStdString();
    EXPECT_EQ(verb({QStringLiteral("backup"), QStringLiteral("--db"), server.databasePath(), path("loud.db"),
                    QStringLiteral("--verbose")}),
              0);
    EXPECT_TRUE(out.contains("checking the copy")) << out.toStdString();
    EXPECT_EQ(
        verb({QStringLiteral("check"), QStringLiteral("--db"), server.databasePath(), QStringLiteral("--verbose")}), 0);
    EXPECT_TRUE(out.contains("treewright-host check: reading the whole file for damage")) << out.toStdString();
}
