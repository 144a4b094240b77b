// What a new administrator runs into: two serves on one database, verbs that
// read given a file that is no menu database, a full disk, an init cut short.
#include "server/ServerProcess.h"

#include "agent/Agent.h"
#include "host/EmbeddedHost.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QString pathIn(const ServerProcess& server, const QString& name)
{
    return server.dir() + QLatin1Char('/') + name;
}

// A demo database with one change in its history.
QString demoWithAChange(ServerProcess& server)
{
    const QString demo = pathIn(server, QStringLiteral("demo.db"));
    // EXPECT, because gtest's ASSERT returns without a value and so cannot stand in a function
    // that returns one.
    EXPECT_EQ(server.run({QStringLiteral("init"), QStringLiteral("--db"), demo, QStringLiteral("--demo"),
                          QStringLiteral("--no-account")}),
              0);
    agent::Agent a(demo.toStdString());
    const agent::SessionId session = a.openSession("sysop");
    const auto text = [&](const std::string& command, const std::string& payload, int length) {
        return a.handle(session, {agent::Channel::Text, command, payload, length, {}}).text;
    };
    // The lock is taken before the edit, in the same session.
    EXPECT_EQ(text("sa:lock", {}, 0), "Access granted");
    // The length is given explicitly because the payload holds a zero byte, at which a plain
    // literal would be cut off.
    EXPECT_EQ(text("sa:createpage CNEWS2", std::string("\x01\x00", 2), 2), "Created page");
    // The agent itself goes when the function returns, so the caller's processes find the file
    // closed.
    a.closeSession(session);
    return demo;
}

TEST(DatabaseLock, ASecondServeOrAnEmbeddedEditorOnTheSameFileIsRefusedNamingTheHolder)
{
    ServerProcess server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    QByteArray out;
    // Port 0 lets the system pick a free one, so the two cannot collide over a port and the
    // refusal is about the database alone.
    EXPECT_EQ(server.run({QStringLiteral("serve"), QStringLiteral("--db"), server.databasePath(),
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")},
                         {}, &out),
              1);
    EXPECT_TRUE(out.contains("is in use by treewright-host serve (process " + QByteArray::number(server.pid())))
        << out.toStdString();

    // Killed, it holds nothing: the system dropped the lock with the process.
    server.kill();
    ASSERT_TRUE(server.waitForExit());
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    server.terminate();
    ASSERT_TRUE(server.waitForExit());

    // An editor's own host and a serve on its file exclude each other, either way round.
    const QString embedded = pathIn(server, QStringLiteral("treewright-host.db"));
    {
        EmbeddedHost editor(EmbeddedHostOptions{server.dir().toStdString(), true, "ann"});
        ASSERT_TRUE(editor.connected()) << editor.lastError();
        EXPECT_EQ(QFile::permissions(embedded) & (QFile::ReadGroup | QFile::ReadOther), 0)
            << "the editor's new database is its user's alone";
        EXPECT_EQ(server.run({QStringLiteral("serve"), QStringLiteral("--db"), embedded, QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.1:0")},
                             {}, &out),
                  1);
        // The embedded host runs inside the test, so the holder named is the test's own process.
        EXPECT_TRUE(out.contains("in use by the editor (process " + QByteArray::number(::getpid())))
            << out.toStdString();
    }
    // The editor above went with its block and gave up the file. Now serve holds it first, and the
    // editor is the one refused.
    ASSERT_TRUE(server.start({QStringLiteral("--db"), embedded})) << server.log().toStdString();
    EmbeddedHost editor(EmbeddedHostOptions{server.dir().toStdString(), true, "ann"});
    // A refusal does not throw: the host is constructed, stays unconnected and keeps the reason in
    // lastError().
    EXPECT_FALSE(editor.connected());
    EXPECT_NE(editor.lastError().find("in use by treewright-host serve"), std::string::npos) << editor.lastError();
}

TEST(ReadingVerbs, AFileThatIsNoMenuDatabaseIsRefusedAndLeftAsItWas)
{
    ServerProcess server;
    const QString empty = pathIn(server, QStringLiteral("empty.db"));
    const QString foreign = pathIn(server, QStringLiteral("foreign.db"));
    // SQLite itself takes a file of zero bytes for a valid empty database, so the refusal has to
    // come from the verb's own check.
    QFile(empty).open(QIODevice::WriteOnly);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Read after the close, so that nothing of the table is still to be written when the bytes are
    // taken.
    const QByteArray foreignBefore = [&] {
        QFile f(foreign);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    const QStringList verbs[] = {
        {QStringLiteral("check")},
        {QStringLiteral("export")},
        {QStringLiteral("history")},
        {QStringLiteral("user"), QStringLiteral("list")},
        {QStringLiteral("undo"), QStringLiteral("1")},
        {QStringLiteral("serve")},
        {QStringLiteral("backup"), pathIn(server, QStringLiteral("copy.db"))},
        {QStringLiteral("reach")},
    };
    for (const QString& file : {empty, foreign}) {
        // A copy for each round, since the file is appended to the arguments and must not pile up
        // in the list.
        for (QStringList args : verbs) {
            args << QStringLiteral("--db") << file;
            QByteArray out;
            // Exit code 2 tells a wrong kind of file from a database in use, which gives 1. serve
            // is expected to end as well, instead of starting to listen.
            EXPECT_EQ(server.run(args, {}, &out), 2) << args.join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(out.contains("not a menu database: ")) << out.toStdString();
        }
    }
    EXPECT_EQ(QFileInfo(empty).size(), 0);
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), foreignBefore) << "no table was added";
    EXPECT_FALSE(QFile::exists(foreign + QStringLiteral("-wal")));
}

// A file that cannot be opened gives empty bytes and no failure of its own.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs whatever statement it is given; the test below also uses it to set the schema version. A
// failed ASSERT leaves only this helper, not the test that called it.
void setJournalMode(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Three copies go through the same verbs: the demo as init left it, one switched to a rollback
// journal, and one in a folder that cannot be written. After each verb both the bytes and the list
// of files beside them must be unchanged.
TEST(ReadingVerbs, AMenuDatabaseIsReadAsItIsAndLeftByteForByte)
{
    ServerProcess server;
    const QString demo = demoWithAChange(server);
    const QString rollback = pathIn(server, QStringLiteral("rollback.db"));
    ASSERT_TRUE(QFile::copy(demo, rollback));
    setJournalMode(rollback, "PRAGMA journal_mode = DELETE");
    const QString folder = pathIn(server, QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString inReadOnlyFolder = folder + QStringLiteral("/demo.db");
    ASSERT_TRUE(QFile::copy(demo, inReadOnlyFolder));
    // Without write permission on the folder, SQLite cannot put a journal, -wal or -shm file
    // beside the database, so reading has to work without them.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    struct Case
    {
        QStringList args;
        int exitCode;
        QByteArray answer;
    };
    // check exits with 1 because the demo has findings; that is its answer and not a failure to
    // read.
    const Case cases[] = {
        {{QStringLiteral("check")}, 1, "findings in"},
        {{QStringLiteral("export")}, 0, "\"schemaVersion\""},
        {{QStringLiteral("history")}, 0, "NEWS2"},
        {{QStringLiteral("reach"), QStringLiteral("--keys"), QStringLiteral("A")}, 0, "TOP"},
        {{QStringLiteral("user"), QStringLiteral("list")}, 0, ""},
        {{QStringLiteral("backup"), QStringLiteral("--force"), pathIn(server, QStringLiteral("copy.db"))}, 0, ""},
    };
    for (const QString& file : {demo, rollback, inReadOnlyFolder}) {
        const QDir dir = QFileInfo(file).dir();
        const auto files = [&] {
            QStringList names = dir.entryList(QDir::Files);
            // backup writes copy.db into the server's directory, where two of the three databases
            // also lie. It is the one new file allowed.
            names.removeAll(QStringLiteral("copy.db"));
            return names.join(QLatin1Char(' ')).toStdString();
        };
        const std::string filesBefore = files();
        const QByteArray before = bytesOf(file);
        for (const Case& c : cases) {
            QStringList args = c.args;
            args << QStringLiteral("--db") << file;
            const std::string what = (args.join(QLatin1Char(' '))).toStdString();
            QByteArray out;
            EXPECT_EQ(server.run(args, {}, &out), c.exitCode) << what << '\n' << out.toStdString();
            EXPECT_TRUE(out.contains(c.answer)) << what << '\n' << out.toStdString();
            // Compared after each verb and not once at the end, so a failure names the verb that
            // changed the file.
            EXPECT_EQ(bytesOf(file), before) << what;
            EXPECT_EQ(files(), filesBefore) << what;
        }
    }
    // Files in a folder without write permission cannot be deleted, so it is given back before
    // anything clears up.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // An older schema is not lifted by a verb that reads; it names what lifts it.
    setJournalMode(rollback, "PRAGMA user_version = 1");
    // Taken after the version was lowered, so the last comparison sees only what export did.
    const QByteArray old = bytesOf(rollback);
    QByteArray out;
    EXPECT_NE(server.run({QStringLiteral("export"), QStringLiteral("--db"), rollback}, {}, &out), 0);
    EXPECT_TRUE(out.contains("older schema")) << out.toStdString();
    EXPECT_TRUE(out.contains("serve")) << out.toStdString();
    EXPECT_EQ(bytesOf(rollback), old);
}

TEST(Verbs, OutputThatCannotBeWrittenFailsTheVerb)
{
    ServerProcess server;
    const QString demo = demoWithAChange(server); // a history to list
    for (const QString& verb : {QStringLiteral("export"), QStringLiteral("history"), QStringLiteral("check")}) {
        QByteArray err;
        // /dev/full is a Linux device that refuses each write with "no space left". Standard
        // output goes there, so the captured text is what the verb says about the failure. Exiting
        // with 0 would let a script take a cut-off export for a whole one.
        EXPECT_NE(server.run({verb, QStringLiteral("--db"), demo}, {}, &err, QStringLiteral("/dev/full")), 0)
            << verb.toStdString();
        EXPECT_TRUE(err.contains("cannot write the output: No space left on device")) << err.toStdString();
    }
}

TEST(Init, AnAccountStepThatFailsLeavesNoDatabase)
{
    ServerProcess server;
    const QString db = pathIn(server, QStringLiteral("new.db"));
    QByteArray out;
    // A name, then the end of input where the password should be.
    EXPECT_NE(server.run({QStringLiteral("init"), QStringLiteral("--db"), db}, "ann\n", &out), 0);
    EXPECT_FALSE(QFile::exists(db)) << out.toStdString();
    // The pattern also catches files SQLite may leave beside a database, such as new.db-journal or
    // new.db-wal.
    EXPECT_EQ(QDir(server.dir()).entryList({QStringLiteral("new.db*")}, QDir::Files), QStringList());
    // The same path again, now with both answers on standard input: the failed attempt must not
    // stand in the way of a new one. The minimum hash cost keeps this quick.
    EXPECT_EQ(server.run({QStringLiteral("init"), QStringLiteral("--db"), db, QStringLiteral("--hash-cost"),
                          QStringLiteral("minimum")},
                         "ann\nann-secret-1\n", &out),
              0)
        << out.toStdString();
    EXPECT_EQ(server.run({QStringLiteral("user"), QStringLiteral("list"), QStringLiteral("--db"), db}, {}, &out), 0);
    EXPECT_TRUE(out.contains("ann")) << out.toStdString();
}

} // namespace

namespace {

TEST(Undo, TheHistoryRecordsTheAccountNamedByUser)
{
    ServerProcess server;
    const QString demo = demoWithAChange(server);
    QByteArray out;
    ASSERT_EQ(server.run({QStringLiteral("history"), QStringLiteral("--db"), demo}, {}, &out), 0);
    // The history starts with its newest entry, and the entry's number runs up to the first space.
    const QByteArray newest = out.left(out.indexOf(' '));
    ASSERT_FALSE(newest.isEmpty()) << out.toStdString();
    ASSERT_EQ(server.run({QStringLiteral("undo"), QStringLiteral("--db"), demo, QStringLiteral("--user"),
                          QStringLiteral("carol"), QString::fromLatin1(newest)},
                         {}, &out),
              0)
        << out.toStdString();
    ASSERT_EQ(server.run({QStringLiteral("history"), QStringLiteral("--db"), demo, QStringLiteral("--limit"),
                          QStringLiteral("1")},
                         {}, &out),
              0);
    // An undo is itself an entry at the top of the history. It carries the name given with --user
    // and the number of the entry it took back.
    EXPECT_TRUE(out.contains(" carol ") && out.contains("undo " + newest)) << out.toStdString();
}

// Saves whose entries still wait in their page rows, in a host that stays open:
// the verbs of another process list them and undo the newest, and the host
// then sees the same history.
TEST(Undo, AnotherProcessSeesAndUndoesTheEntriesAnOpenHostKeepsWaiting)
{
    ServerProcess server;
    const QString demo = demoWithAChange(server);
    // This agent stays open to the end, while the verbs below run in processes of their own on the
    // same file.
    agent::Agent a(demo.toStdString());
    const agent::SessionId session = a.openSession("sysop");
    const auto ask = [&](const std::string& command, const std::string& payload, int length) {
        return a.handle(session, {agent::Channel::Text, command, payload, length, {}});
    };
    ASSERT_EQ(ask("sa:lock", std::string(2, '\0'), 0).text, "Access granted");
    // The name is padded with spaces to 16 characters: six of its own and ten blanks.
    const std::string page = "CNEWS2" + std::string(10, ' ');
    const std::string first = a.handle(session, {agent::Channel::Record, "sa:getpage " + page, {}, 265, {}}).record;
    // Has to hold before the next line, which uses the parsed record without asking whether
    // parsing succeeded.
    ASSERT_EQ(first.size(), 265u);
    PageRecord record = *PageRecord::fromBytes(first);
    // The same record is sent each time with only its title changed, so each save differs from the
    // one before in that field alone.
    for (const char* title : {"One", "Two", "Three"}) {
        WriteField(record.title, title);
        ASSERT_EQ(ask("sa:setpage " + page, record.toBytes(), 265).text, "Update successful");
    }
    // The agent separates columns with tabs and the verb prints two spaces for each. With that
    // evened out, the two listings must match character for character.
    const auto columns = [](std::string text) {
        std::string out;
        for (const char c : text)
            out += c == '\t' ? std::string("  ") : std::string(1, c);
        return out;
    };
    const std::string listing = ask("sa:history 50", std::string(2, '\0'), 0).text;
    QByteArray out;
    ASSERT_EQ(server.run({QStringLiteral("history"), QStringLiteral("--db"), demo}, {}, &out), 0);
    EXPECT_EQ(out.toStdString(), columns(listing));

    // In the agent's listing the number of the newest entry ends at the first tab.
    const std::string newest = listing.substr(0, listing.find('\t'));
    ASSERT_EQ(
        server.run({QStringLiteral("undo"), QStringLiteral("--db"), demo, QString::fromStdString(newest)}, {}, &out), 0)
        << out.toStdString();
    const std::string after = ask("sa:history 50", std::string(2, '\0'), 0).text;
    // Past its first line, the new listing is the old one unchanged: undo adds an entry and
    // removes or rewrites none.
    EXPECT_EQ(after.substr(after.find('\n') + 1), listing);
    EXPECT_NE(after.find("\tundo " + newest + "\t"), std::string::npos) << after;
    // The newest save had set "Three", so taking it back must bring "Two" again. Comparing the
    // whole record shows that no other field moved.
    WriteField(record.title, "Two");
    // Asked of the agent that was open all along, so it must not answer from a state older than
    // the other process's undo.
    EXPECT_EQ(a.handle(session, {agent::Channel::Record, "sa:getpage " + page, {}, 265, {}}).record, record.toBytes());
    a.closeSession(session);
}

} // namespace

namespace {

TEST(Import, ADocumentThatIsNoJsonIsToldInPlainWords)
{
    ServerProcess server;
    QByteArray out;
    // The document comes from standard input. Its list is opened by the 31st byte and the brace
    // that does not fit is the 32nd, which is the position the message has to name, counted from
    // one.
    EXPECT_EQ(server.run({QStringLiteral("import"), QStringLiteral("--db"), pathIn(server, QStringLiteral("n.db"))},
                         R"({"formatVersion": 1, "pages": [})", &out),
              1);
    EXPECT_TRUE(out.contains("not a valid JSON document (at byte 32): unexpected '}'")) << out.toStdString();
    // The JSON library's own wording must not show through; the user gets the position and the
    // unexpected character only.
    EXPECT_FALSE(out.contains("json.exception") || out.contains("parse error at")) << out.toStdString();
}

} // namespace
