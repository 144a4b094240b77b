/*
 * Runs a series of tree edits from a second session and checks after each one that the first
 * session's open tree window reaches the rows of a fresh download. Each test builds its host,
 * opens the window on it and wraps the second session in two functions, one to send commands and
 * one to fetch the tree, so the same series runs against an embedded agent and a server. Each test
 * then adds steps of its own at the end.
 */
#include "agent/Agent.h"
#include "host/EmbeddedHost.h"
#include "host/HostEventReceiver.h"
#include "host/RemoteHost.h"
#include "records/FieldText.h"
#include "records/Records.h"
#include "server/ServerProcess.h"
#include "tree/MenuTree.h"
#include "tree/TreeListModel.h"
#include "tree/TreeListView.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A second session changes the tree; the first session's Menu Tree follows without
// Refresh and shows what a fresh download shows.
namespace {

// Low byte first: 23 becomes 0x17 0x00. Only the lower 16 bits are kept.
std::string twoBytes(int value)
{
    return std::string{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
}

// Pads with blanks to 16 characters, or cuts there: "TOP" gets 13 blanks, so whatever follows the
// name starts at a fixed place.
std::string field(const std::string& name)
{
    std::string f = name;
    f.resize(16, ' ');
    return f;
}

// The other operator: writes, and downloads the tree afresh to compare.
struct Operator
{
    std::function<std::string(const std::string& command, const std::string& payload, int length)> write;
    std::function<std::string()> tree;
};

std::vector<std::string> rowsOfFile(const std::string& text, const QString& dir)
{
    const std::string path = QDir(dir).filePath(QStringLiteral("fresh.txt")).toStdString();
    // The stream is a temporary, closed at the end of this statement, so the file is fully written
    // before ParseTreeFile opens it. Binary mode keeps the downloaded bytes as they came.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    MenuTree tree;
    tree.ParseTreeFile(path);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < tree.rowCount(); ++i)
        rows.push_back(tree.rowText(i));
    return rows;
}

std::vector<std::string> rowsOf(frmView* v)
{
    std::vector<std::string> rows;
    for (int i = 0; i < v->rows()->rowCount(); ++i)
        rows.push_back(v->rows()->rowText(i));
    return rows;
}

std::string selectedName(frmView* v)
{
    const QModelIndex i = v->lstTree->currentIndex();
    return i.isValid() ? std::string(PageNameOfRow(v->rows()->rowText(i.row()))) : std::string();
}

// One step of the series. With inPlace set, the step also fails if the window's model was reset;
// otherwise only rows and selection are checked.
struct Change
{
    const char* name;
    std::function<void(Operator&)> make;
    bool inPlace; // applied without a download
};

std::string spawn(Operator& op, const std::string& owner, int number, const std::string& name, int kind)
{
    SpawnRequest r;
    r.selchr = 'S';
    r.mode = 'C';
    WriteField(r.newpage, name);
    WriteField(r.ownerpage, owner);
    r.number = static_cast<std::int16_t>(number);
    r.pagekind = static_cast<std::int16_t>(kind);
    return op.write("sa:spawnpage", r.toBytes(), static_cast<int>(SpawnRequest::Size));
}

std::string link(Operator& op, const std::string& owner, int number, const std::string& dest)
{
    SelectionRecord r;
    r.number = static_cast<std::int16_t>(number);
    r.selchr = 'L';
    WriteField(r.destpage, dest);
    return op.write("sa:setselection C" + field(owner), r.toBytes(), static_cast<int>(SelectionRecord::Size));
}

// Takes the text before the first tab of the history listing, which the undo steps pass on as the
// change to undo. Without a tab the whole reply is returned, since find() gives npos.
std::string lastChange(Operator& op)
{
    const std::string listing = op.write("sa:history 1", {}, 0);
    return listing.substr(0, listing.find('\t'));
}

// The steps build on one another and must stay in this order. The C before a name is the mode, so
// CLOOSE creates page LOOSE. It is linked at TOP 24, given the child KID and renamed HELD, while
// SPAWNED sits at TOP 23. The swap is undone, so the last step, on TOP 23, takes off SPAWNED; the
// delete is undone because the step after it retypes HELD. Each undo looks up the newest change,
// so it must directly follow the step it reverts.
std::vector<Change> changes()
{
    return {
        {"create", [](Operator& op) { EXPECT_EQ(op.write("sa:createpage CLOOSE", twoBytes(1), 2), "Created page"); },
         true},
        {"spawn", [](Operator& op) { EXPECT_EQ(spawn(op, "TOP", 23, "SPAWNED", 1), "Spawned page"); }, true},
        {"adopt", [](Operator& op) { EXPECT_EQ(link(op, "TOP", 24, "LOOSE"), "Updated ok"); }, true},
        {"spawn below the adopted", [](Operator& op) { EXPECT_EQ(spawn(op, "LOOSE", 0, "KID", 3), "Spawned page"); },
         true},
        {"rename",
         [](Operator& op) { EXPECT_EQ(op.write("sa:renamepage C" + field("LOOSE"), "HELD", -1), "Renamed page"); },
         true},
        {"retype",
         [](Operator& op) {
             EXPECT_EQ(op.write("sa:changetype C" + field("SPAWNED"), twoBytes(2), 2), "Changed type");
         },
         true},
        {"swap",
         [](Operator& op) {
             EXPECT_EQ(op.write("sa:swapsel C" + field("TOP") + " 24", twoBytes(23), 2), "Swapped ok");
         },
         true},
        {"undo the swap",
         [](Operator& op) { EXPECT_EQ(op.write("sa:undo " + lastChange(op), {}, 0).rfind("Undone change", 0), 0u); },
         false},
        {"delete with children",
         [](Operator& op) { EXPECT_EQ(op.write("sa:deletepage C" + field("HELD"), {}, 0), "Deleted page"); }, true},
        {"undo the delete",
         [](Operator& op) { EXPECT_EQ(op.write("sa:undo " + lastChange(op), {}, 0).rfind("Undone change", 0), 0u); },
         false},
        {"retype a menu with children",
         [](Operator& op) { EXPECT_EQ(op.write("sa:changetype C" + field("HELD"), twoBytes(3), 2), "Changed type"); },
         true},
        {"unlink", [](Operator& op) { EXPECT_EQ(link(op, "TOP", 23, ""), "Updated ok"); }, true},
    };
}

class LiveTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        // From here on relative paths resolve inside the temporary directory, so files named
        // without a path land there and vanish with it.
        QDir::setCurrent(m_dir.path());
        area.resize(900, 700);
        area.show();
    }
    void TearDown() override
    {
        area.closeAllSubWindows();
        // Deferred deletions wait for an event loop, and none runs here; sending them by hand
        // destroys the closed windows while context, state and receiver still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(m_previousDir);
    }

    // Registers the fixture's receiver with the host and completes the context before the window
    // is shown. Returns nullptr when no frmView turns up among the subwindows, which follow()
    // checks first.
    frmView* open(HostLibrary& host)
    {
        EXPECT_NE(host.regapp("ZORVA", &receiver), 0);
        context = std::make_unique<AppContext>(AppContext{state, host, &area, &area});
        context->hostEvents = &receiver;
        ShowTreeWindow(*context);
        for (QMdiSubWindow* sub : area.subWindowList()) {
            if (auto* v = qobject_cast<frmView*>(sub->widget()))
                return v;
        }
        return nullptr;
    }

    // Every change in turn: the rows follow, in place where the notice allows,
    // and the selection stays on its page.
    void follow(frmView* v, Operator& op, const std::vector<Change>& list)
    {
        ASSERT_NE(v, nullptr);
        // No step edits FORUMS itself, so its row may move but the selection must stay with it.
        const auto forums = v->tree().findEntry("FORUMS");
        ASSERT_TRUE(forums);
        v->lstTree->setCurrentIndex(v->rows()->index(static_cast<int>(*forums)));
        for (const Change& c : list) {
            // A new spy for each step counts that step's resets alone.
            QSignalSpy resets(v->rows(), &QAbstractItemModel::modelReset);
            c.make(op);
            // Fetched once, after the change, as the target; the window then has up to 5000 ms to
            // catch up. The EXPECT_EQ after the wait prints the differing rows when it fails.
            const std::vector<std::string> fresh = rowsOfFile(op.tree(), m_dir.path());
            EXPECT_TRUE(waitUntil([&] { return rowsOf(v) == fresh; }, 5000)) << c.name;
            EXPECT_EQ(rowsOf(v), fresh) << c.name;
            if (c.inPlace) {
                EXPECT_EQ(resets.count(), 0) << c.name << ": fetched the whole tree";
            }
            EXPECT_EQ(selectedName(v), "FORUMS") << c.name;
        }
        // Before the host goes.
        area.closeAllSubWindows();
        // The host is a local of the test body and is gone before TearDown runs, so the windows
        // that use it must be destroyed here, not just closed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir m_dir;
    QString m_previousDir;
    QMdiArea area;
    ProgramState state;
    HostEventReceiver receiver;
    std::unique_ptr<AppContext> context;
};

TEST_F(LiveTreeTest, TheEmbeddedHostsTreeFollowsAnotherSessionAndAnotherProcess)
{
    EmbeddedHostOptions options;
    options.home = m_dir.filePath(QStringLiteral("home")).toStdString();
    options.user = "ann";
    EmbeddedHost host(options);
    ASSERT_EQ(host.connected(), 1) << host.lastError();
    frmView* v = open(host);

    agent::Agent& a = *host.agent();
    const agent::SessionId bob = a.openSession("bob");
    Operator op;
    op.write = [&](const std::string& command, const std::string& payload, int length) {
        agent::Request r;
        r.command = command;
        r.payload = payload;
        r.length = length;
        return a.handle(bob, r).text;
    };
    op.tree = [&] {
        agent::Request r;
        r.channel = agent::Channel::File;
        r.command = "saf:buildtree C";
        return a.handle(bob, r).fileBytes;
    };
    ASSERT_EQ(op.write("sa:lock", {}, 0), "Access granted");
    std::vector<Change> list = changes();
    list.push_back({"another process's change",
                    [&](Operator&) {
                        // This Agent shares only the database path with the window's host, as
                        // another process would.
                        agent::Agent other(host.databasePath());
                        const agent::SessionId s = other.openSession("cy");
                        agent::Request r;
                        r.command = "sa:lock";
                        other.handle(s, r);
                        r.command = "sa:createpage CELSEWHERE";
                        r.payload = twoBytes(1);
                        r.length = 2;
                        EXPECT_EQ(other.handle(s, r).text, "Created page");
                    },
                    false});
    follow(v, op, list);
}

TEST_F(LiveTreeTest, AServedTreeFollowsAnotherEditorAndTheAdminVerbs)
{
    ServerProcess server;
    ASSERT_TRUE(server.startDemo("ann", "pw"));
    RemoteHost mine(server.endpoint());
    RemoteHost theirs(server.endpoint());
    QString message;
    ASSERT_EQ(mine.logIn("ann", "pw", &message), RemoteHost::Login::Ok) << message.toStdString();
    ASSERT_EQ(theirs.logIn("ann", "pw", &message), RemoteHost::Login::Ok) << message.toStdString();
    frmView* v = open(mine);
    HostEventReceiver theirEvents;
    ASSERT_NE(theirs.regapp("ZORVA", &theirEvents), 0);
    Operator op;
    op.write = [&](const std::string& command, const std::string& payload, int length) {
        // The history listing is read with sreadpkv. Other commands of length 0, such as
        // sa:deletepage and sa:undo, still go through swrtdpkv, so the length alone does not
        // decide.
        return length == 0 && command.rfind("sa:history", 0) == 0
                   ? theirs.sreadpkv(command)
                   : theirs.swrtdpkv(command, static_cast<std::int16_t>(length), payload);
    };
    op.tree = [&] {
        // The reply is the name of the local file that took the download; the tree itself has to
        // be read from there.
        const std::string name = theirs.sreadpkv("(f=\"fresh.C_T\")saf:buildtree C");
        std::ifstream in(name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_EQ(op.write("sa:lock", {}, 0), "Access granted");
    std::vector<Change> list = changes();
    const QString db = server.databasePath();
    const QString exported = m_dir.filePath(QStringLiteral("export.json"));
    list.push_back(
        {"undo from the command line",
         [&](Operator& o) {
             // The newest change here is the unlink of TOP 23, the last of the shared steps. The
             // session gives up its lock before the command-line undo works on the same database.
             const std::string number = lastChange(o);
             theirs.swrtdpkv("sa:unlock", 0, {});
             EXPECT_EQ(server.run({QStringLiteral("undo"), QStringLiteral("--db"), db, QString::fromStdString(number)}),
                       0);
         },
         false});
    list.push_back(
        {"import --replace",
         [&](Operator&) {
             QByteArray out;
             EXPECT_EQ(server.run({QStringLiteral("export"), QStringLiteral("--db"), db, QStringLiteral("--quiet")}, {},
                                  &out),
                       0);
             std::string doc = out.toStdString();
             // One page more than the file holds now.
             const auto at = doc.find("{\"mode\":\"C\",\"name\":\"TOP\"");
             ASSERT_NE(at, std::string::npos);
             // Copies TOP's object up to the first closing brace, which needs an object without
             // nested ones. The name with its quotes is 5 characters, hence the 5 in replace. The
             // copy goes in front of the original with a comma between them, which keeps the list
             // valid JSON.
             std::string page = doc.substr(at, doc.find('}', at) - at + 1);
             page.replace(page.find("\"TOP\""), 5, "\"IMPORTED\"");
             doc.insert(at, page + ",\n    ");
             std::ofstream(exported.toStdString(), std::ios::trunc) << doc;
             EXPECT_EQ(server.run({QStringLiteral("import"), QStringLiteral("--db"), db, QStringLiteral("--replace"),
                                   exported}),
                       0);
         },
         false});
    follow(v, op, list);
}

} // namespace
