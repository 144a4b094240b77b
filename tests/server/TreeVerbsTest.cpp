/*
 * Runs the check, export, import and reach verbs on database files in a scratch directory and
 * judges them by exit status, printed text and the files left behind. The ServerProcess is never
 * started as a server here; it lends its directory and its way of running the program. Most tests
 * first create a demo database with init, then feed one verb's result to the next, as when an
 * export becomes the input of an import. The output buffer is shared and holds only the latest
 * run, so it has to be examined before the next verb.
 */
#include "server/ServerProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <sqlite3.h>

// check, export and import as an operator runs them.
class TreeVerbs : public ::testing::Test
{
protected:
    QString path(const char* name) const { return server.dir() + QLatin1Char('/') + QLatin1String(name); }
    // Passing --no-account lets init run with empty input. A test that needs an account has to
    // call init itself and supply the name and password on standard input.
    int make(const QString& db, bool demo)
    {
        QStringList args{QStringLiteral("init"), QStringLiteral("--db"), db, QStringLiteral("--no-account")};
        if (demo)
            args << QStringLiteral("--demo");
        return server.run(args, {}, &out);
    }
    int verb(const QStringList& args, const QByteArray& input = {}) { return server.run(args, input, &out); }

    ServerProcess server;
    QByteArray out;
};

TEST_F(TreeVerbs, CheckListsTheDemoHostsOrphansAndSaysSoInItsExitStatus)
{
    const QString demo = path("demo.db");
    ASSERT_EQ(make(demo, true), 0) << out.toStdString();
    EXPECT_EQ(verb({QStringLiteral("check"), QStringLiteral("--db"), demo}), 1);
    // The whole text is compared, so the order counts too: view A before C, and names sorted
    // within each view. Three orphans in each of two views make the six findings.
    EXPECT_EQ(out.toStdString(), "A BETA-NOTES: no selection leads to it\n"
                                 "A DRAFT-SPRING: no selection leads to it\n"
                                 "A OLD-POLL: no selection leads to it\n"
                                 "C BETA-NOTES: no selection leads to it\n"
                                 "C DRAFT-SPRING: no selection leads to it\n"
                                 "C OLD-POLL: no selection leads to it\n"
                                 "6 findings in 90 pages.\n");

    EXPECT_EQ(verb({QStringLiteral("check"), QStringLiteral("--db"), demo, QStringLiteral("--json")}), 1);
    const QJsonObject doc = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(doc.value(QStringLiteral("pages")).toInt(), 90);
    const QJsonArray findings = doc.value(QStringLiteral("findings")).toArray();
    // Has to be an ASSERT, since the lines below index element 0.
    ASSERT_EQ(findings.size(), 6);
    const QJsonObject first = findings.at(0).toObject();
    EXPECT_EQ(first.value(QStringLiteral("view")).toString(), QStringLiteral("A"));
    EXPECT_EQ(first.value(QStringLiteral("page")).toString(), QStringLiteral("BETA-NOTES"));
    EXPECT_EQ(first.value(QStringLiteral("kind")).toString(), QStringLiteral("orphan"));
    // An orphan is a finding about a page, not about one of its selections, so this field is null.
    EXPECT_TRUE(first.value(QStringLiteral("selection")).isNull());
    // The demo's seeding leaves no history, so nothing tells since when.
    EXPECT_TRUE(first.value(QStringLiteral("orphanSince")).isNull());

    const QString fresh = path("fresh.db");
    ASSERT_EQ(make(fresh, false), 0);
    EXPECT_EQ(verb({QStringLiteral("check"), QStringLiteral("--db"), fresh}), 0);
    EXPECT_EQ(out.toStdString(), "No findings in 2 pages.\n");

    // Whatever keeps the check from being made is status 2, and never creates a file.
    EXPECT_EQ(verb({QStringLiteral("check"), QStringLiteral("--db"), path("missing.db")}), 2);
    EXPECT_FALSE(QFile::exists(path("missing.db")));
    EXPECT_EQ(verb({QStringLiteral("check"), QStringLiteral("--db"), demo, QStringLiteral("--colour")}), 2);
    EXPECT_EQ(verb({QStringLiteral("check")}), 2);
    QFile foreign(path("foreign.db"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("not a database at all, just some text that is long enough to read");
    foreign.close();
    EXPECT_EQ(verb({QStringLiteral("check"), QStringLiteral("--db"), path("foreign.db")}), 2);
}

TEST_F(TreeVerbs, CheckReadsTheWholeFileForDamage)
{
    const QString demo = path("demo.db");
    ASSERT_EQ(make(demo, true), 0) << out.toStdString();
    // Garbage over the icons table, which opening itself never reads.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(demo.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // The schema table tells where the icons table's b-tree starts, so the damage lands there
    // whatever the file's layout.
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'icons'", -1, &s, nullptr);
    // Also catches a failed prepare: the statement would then be null and the step could not
    // return SQLITE_ROW.
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const int root = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    // SQLite must let go of the file before its bytes are changed directly below.
    sqlite3_close(db);
    QFile file(demo);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // SQLite numbers pages from 1, so root page 7 would start at byte 6 * 4096 = 24576. This
    // counts on the database using 4096-byte pages; with another size the garbage would land
    // elsewhere.
    ASSERT_TRUE(file.seek(static_cast<qint64>(root - 1) * 4096));
    // The 200 bytes cover the page's header, and 0x77 is no valid b-tree page type, so reading the
    // page as a table fails.
    file.write(QByteArray(200, '\x77'));
    file.close();

    EXPECT_EQ(verb({QStringLiteral("check"), QStringLiteral("--db"), demo}), 2);
    EXPECT_NE(out.indexOf("the database is damaged"), -1) << out.toStdString();
    EXPECT_EQ(out.indexOf("findings in"), -1) << "no findings are reported from a damaged file";
}

TEST_F(TreeVerbs, ExportThenImportIntoAFreshFileGivesTheSameBytes)
{
    const QString demo = path("demo.db");
    ASSERT_EQ(make(demo, true), 0);
    // Kept apart from the shared buffer, which the import below overwrites while this document is
    // still needed for the comparison.
    QByteArray first;
    ASSERT_EQ(server.run({QStringLiteral("export"), QStringLiteral("--db"), demo}, {}, &first), 0);

    const QString copy = path("copy.db");
    // With no file named, the document comes from standard input, and copy.db is created by the
    // import.
    EXPECT_EQ(verb({QStringLiteral("import"), QStringLiteral("--db"), copy}, first), 0) << out.toStdString();
    // Export carries no accounts; the import says so, and how to add one.
    EXPECT_TRUE(
        out.contains("It has no login accounts (an import carries none): add one with: treewright-host user add"))
        << out.toStdString();
    // "-" is standard input, as for any Unix tool.
    EXPECT_EQ(verb({QStringLiteral("import"), QStringLiteral("--db"), path("dash.db"), QStringLiteral("-")}, first), 0)
        << out.toStdString();
    QByteArray second;
    ASSERT_EQ(server.run({QStringLiteral("export"), QStringLiteral("--db"), copy}, {}, &second), 0);
    // A byte comparison needs export to write the same tree in the same order each time, not
    // merely equivalent JSON.
    EXPECT_TRUE(first == second) << "the round trip changed the document";

    // From a file too, and a database that holds a tree takes it only with --replace.
    QFile file(path("doc.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(first);
    file.close();
    // copy.db already holds the tree imported above, so this is refused with status 1 and the
    // message points to the option that allows it.
    EXPECT_EQ(verb({QStringLiteral("import"), QStringLiteral("--db"), copy, path("doc.json")}), 1);
    EXPECT_TRUE(out.contains("--replace")) << out.toStdString();
    EXPECT_EQ(
        verb({QStringLiteral("import"), QStringLiteral("--db"), copy, QStringLiteral("--replace"), path("doc.json")}),
        0)
        << out.toStdString();
}

TEST_F(TreeVerbs, ImportRefusesABrokenDocumentAndKeepsTheAccounts)
{
    const QString demo = path("demo.db");
    // Leaves out --no-account and gives carol's name and password on standard input, so there is
    // an account whose survival can be checked at the end.
    ASSERT_EQ(server.run({QStringLiteral("init"), QStringLiteral("--db"), demo, QStringLiteral("--demo"),
                          QStringLiteral("--hash-cost"), QStringLiteral("minimum")},
                         "carol\nc-pw\n", &out),
              0)
        << out.toStdString();
    QByteArray doc;
    ASSERT_EQ(server.run({QStringLiteral("export"), QStringLiteral("--db"), demo}, {}, &doc), 0);
    // FILES leads to FILES-LIBS; made to lead back to FILES, the two form a loop.
    QByteArray broken = doc;
    broken.replace(R"({"view":"A","page":"TOP","number":2,)", R"({"view":"A","page":"FILES-LIBS","number":5,)");
    // If export's formatting or the demo tree changed, the text above would match nothing and a
    // good document would be imported. This stops the test there.
    ASSERT_NE(broken, doc);
    EXPECT_EQ(verb({QStringLiteral("import"), QStringLiteral("--db"), path("new.db")}, broken), 1);
    EXPECT_TRUE(out.contains("page A FILES: the selections that lead to it form a loop; nothing written"))
        << out.toStdString();
    EXPECT_FALSE(QFile::exists(path("new.db")));

    EXPECT_EQ(verb({QStringLiteral("import"), QStringLiteral("--db"), demo, QStringLiteral("--replace")}, broken), 1);
    QByteArray after;
    ASSERT_EQ(server.run({QStringLiteral("export"), QStringLiteral("--db"), demo}, {}, &after), 0);
    // A refused --replace must leave the old tree whole: the new export equals the one taken
    // before the attempt.
    EXPECT_TRUE(after == doc);

    // A good document replaces the menu and leaves the accounts be.
    EXPECT_EQ(verb({QStringLiteral("import"), QStringLiteral("--db"), demo, QStringLiteral("--replace")}, doc), 0);
    EXPECT_EQ(server.run({QStringLiteral("user"), QStringLiteral("list"), QStringLiteral("--db"), demo}, {}, &out), 0);
    EXPECT_TRUE(out.contains("carol")) << out.toStdString();
}

TEST_F(TreeVerbs, ReachTellsWhatAKeySetReachesAndWhoReachesAPage)
{
    const QString demo = path("demo.db");
    ASSERT_EQ(make(demo, true), 0) << out.toStdString();
    // Prepending runs backwards, so the pieces are added last to first: {--page, NOSUCH} becomes
    // reach --db demo.db --page NOSUCH.
    const auto reach = [&](QStringList extra) {
        extra.prepend(demo);
        extra.prepend(QStringLiteral("--db"));
        extra.prepend(QStringLiteral("reach"));
        return verb(extra);
    };
    // The members' forum and the sysop corner stay shut to a caller with no keys.
    ASSERT_EQ(reach({}), 0);
    EXPECT_FALSE(out.contains("FORUM-PICTURES"));
    // The newline and the space pin the match to SYSOP's own row; the bare word also stands in the
    // summary's list of keys.
    EXPECT_FALSE(out.contains("\nSYSOP "));
    // The six pages left out are the three orphans, FORUM-PICTURES, SYSOP and SYSOP-USERS. With
    // the MEMBER key below, FORUM-PICTURES joins and the count becomes 40.
    EXPECT_TRUE(out.endsWith("39 of 45 pages reached: 39 by selections from TOP, 39 by /GO. Keys the tree uses: "
                             "MEMBER, SYSOP.\n"))
        << out.toStdString();
    ASSERT_EQ(reach({QStringLiteral("--keys"), QStringLiteral("member"), QStringLiteral("--json")}), 0);
    const QJsonObject doc = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(doc.value(QStringLiteral("bySelections")).toInt(), 40);
    EXPECT_TRUE(out.contains("\"FORUM-PICTURES\",\n      \"how\": \"selections+go\"")) << out.toStdString();

    // The page name is given in lower case and still found. Status 0 means the question was
    // answered, even when the answer is "not reached".
    ASSERT_EQ(
        reach({QStringLiteral("--view"), QStringLiteral("A"), QStringLiteral("--page"), QStringLiteral("sysop-users")}),
        0);
    EXPECT_EQ(out.toStdString(), "SYSOP-USERS: not reached with these keys\n"
                                 "Path: TOP > SYSOP [SYSOP] > SYSOP-USERS [SYSOP]\n"
                                 "/GO: allowed with the key SYSOP\n"
                                 "Reached with: SYSOP\n");
    ASSERT_EQ(reach({QStringLiteral("--page"), QStringLiteral("BETA-NOTES"), QStringLiteral("--json")}), 0);
    const QJsonObject orphan = QJsonDocument::fromJson(out).object();
    EXPECT_TRUE(orphan.value(QStringLiteral("orphan")).toBool());
    // No set of keys helps with an orphan, so the list is empty.
    EXPECT_TRUE(orphan.value(QStringLiteral("keySets")).toArray().isEmpty());

    EXPECT_EQ(reach({QStringLiteral("--page"), QStringLiteral("NOSUCH")}), 1);
    EXPECT_EQ(reach({QStringLiteral("--view"), QStringLiteral("B")}), 2);
    // The key has 17 characters, one more than the 16 that a selection's key field holds.
    EXPECT_EQ(reach({QStringLiteral("--keys"), QStringLiteral("FARTOOLONGFORAKEY")}), 2);
    // Unlike check, which gives 2 for a missing database, reach gives 1, the same as for an
    // unknown page.
    EXPECT_EQ(verb({QStringLiteral("reach"), QStringLiteral("--db"), path("missing.db")}), 1);
    EXPECT_FALSE(QFile::exists(path("missing.db")));
}
