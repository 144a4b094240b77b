/*
 * Tests the embedded host through the calls the program uses: commands, record requests, file
 * transfers, list replies and per-user settings. The fixture gives each test a fresh home folder,
 * a registered host and home/ZORVA as the current directory, which relative transfer names are
 * resolved against. The tests named EmbeddedHostOpen build their hosts themselves, since they look
 * at how a database is opened, refused or shared. Only one host can have a database open at a
 * time, so tests that use several on one home close each before opening the next, unless the
 * refusal is the point.
 */
#include "host/EmbeddedHost.h"

#include "agent/Agent.h"
#include "agent/CommandArguments.h"
#include "agent/demo/DemoIcons.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "records/OleDate.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// File times are converted to the system clock and rounded down to whole seconds since 1970, the
// unit that OleDateFromUnixSeconds takes.
std::int64_t mtimeSeconds(const fs::path& path)
{
    const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
}

// A fresh host in a temporary home, registered as the program registers, with
// home/ZORVA the current directory (restored afterwards).
class EmbeddedHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = fs::path(m_dir.path().toStdString());
        // The old directory is saved before anything changes it, so that TearDown can go back to
        // it.
        m_previous = fs::current_path();
        m_host = std::make_unique<EmbeddedHost>(EmbeddedHostOptions{m_home.string(), false, "tester"});
        ASSERT_EQ(m_host->lastError(), "");
        ASSERT_EQ(m_host->homedir(), m_home.string());
        ASSERT_NE(m_host->regapp("ZORVA", &m_receiver), 0);
        // This comes after regapp because nothing in the fixture creates the ZORVA folder;
        // registration has to have made it.
        fs::current_path(m_home / "ZORVA");
    }
    // Leaving the temporary folder here, before the members are destroyed, means it is no longer
    // the current directory when m_dir removes it.
    void TearDown() override { fs::current_path(m_previous); }

    EmbeddedHost& host() { return *m_host; }

    // An icon uploaded from a local file, as the icon library does it.
    void uploadIcon(const std::string& fileName)
    {
        // The local copy lies directly in home, outside the current directory, so a transfer into
        // ZORVA cannot be confused with it.
        const fs::path local = m_home / fileName;
        writeFile(local, demo::DrawDemoIcons().front().bytes);
        ASSERT_EQ(SendRecord(host(), "saf:uploadicon", local.string(), -1), "Icon uploaded");
    }

    // Members are destroyed in reverse order: the host closes first, then the receiver it was
    // given goes, and the folder is removed last.
    QTemporaryDir m_dir;
    fs::path m_home;
    fs::path m_previous;
    HostEventReceiver m_receiver;
    std::unique_ptr<EmbeddedHost> m_host;
};

TEST_F(EmbeddedHostTest, UploadReadsTheLocalFileAndListsItUnderItsUpperCaseName)
{
    uploadIcon("globe.ico");
    const std::string batch = RequestText(host(), "sa:starticon");
    EXPECT_NE(batch.find("GLOBE.ICO"), std::string::npos) << batch;

    // A missing file or a path that is not a file is refused with its reason, never acknowledged.
    const struct
    {
        std::string path;
        std::string reply;
    } refused[] = {
        {(m_home / "missing.ico").string(), "Unable to read the icon file"},
        {m_home.string(), "Unable to read the icon file"},
        {"", "No icon file was named"},
    };
    // Each case must return its own reason; the path is printed on failure to tell the cases
    // apart.
    for (const auto& c : refused)
        EXPECT_EQ(SendRecord(host(), "saf:uploadicon", c.path, -1), c.reply) << c.path;
}

TEST_F(EmbeddedHostTest, FileTransferWritesTheIconWithTheHostsTimeStamp)
{
    uploadIcon("globe.ico");
    // The name climbs from home/ZORVA to home, so the icon lands in home/DEMO/ICONS. The reply is
    // the name actually written, with backslashes turned into slashes.
    const std::string written = RequestFile(host(), "..\\DEMO\\ICONS\\GLOBE.ICO", "geticon", "GLOBE.ICO");
    ASSERT_EQ(written, "../DEMO/ICONS/GLOBE.ICO");
    const fs::path local = m_home / "DEMO" / "ICONS" / "GLOBE.ICO";
    EXPECT_EQ(readFile(local), demo::DrawDemoIcons().front().bytes);

    IconTimeRecord stamp;
    ASSERT_TRUE(RequestRecord(host(), "sa:icontime GLOBE.ICO", stamp));
    // The local file's time must equal the date the host reports for the icon, not the moment of
    // the transfer.
    EXPECT_EQ(OleDateFromUnixSeconds(mtimeSeconds(local)), stamp.date);
}

TEST_F(EmbeddedHostTest, FailedTransferLeavesAnEarlierFileAlone)
{
    writeFile("KEEP.ICO", "old bytes");
    // An empty reply means the transfer failed. The icon does not exist, so the file already there
    // must keep its bytes.
    EXPECT_EQ(RequestFile(host(), "KEEP.ICO", "geticon", "NOSUCH.ICO"), "");
    EXPECT_EQ(readFile("KEEP.ICO"), "old bytes");
    // The file option lacks its closing quote, so the request fails and no file of that name may
    // appear.
    EXPECT_EQ(RequestText(host(), "(f=\"UNCLOSED.TRE)saf:buildtree A"), "");
    EXPECT_FALSE(fs::exists("UNCLOSED.TRE"));
}

// The tree file goes to its local file as it is made: one that cannot be
// written fails the transfer, the file from before stays, and a later try works.
TEST_F(EmbeddedHostTest, ATreeFileThatCannotBeWrittenLeavesTheEarlierOne)
{
    writeFile("KEPT.A_T", "old tree");
    // A directory that occupies the .part name blocks the transfer. Once it is removed, the same
    // request succeeds and replaces the old tree.
    fs::create_directory("KEPT.A_T.part");
    EXPECT_EQ(RequestText(host(), "(f=\"KEPT.A_T\")saf:buildtree A"), "");
    EXPECT_EQ(readFile("KEPT.A_T"), "old tree");
    fs::remove("KEPT.A_T.part");
    EXPECT_EQ(RequestText(host(), "(f=\"KEPT.A_T\")saf:buildtree A"), "KEPT.A_T");
    // Ten characters cover the whole first line: eight visible ones plus \r\n.
    EXPECT_EQ(readFile("KEPT.A_T").substr(0, 10), "TOP,00 1\r\n");
}

TEST_F(EmbeddedHostTest, FileTransferNamesStayBelowTheWorkingDirectoryOrOneLevelAbove)
{
    struct Case
    {
        std::string name;
        std::string written; // empty: refused
    };
    // The path is judged after its dots are resolved, not by how it starts. From home/ZORVA,
    // "x/../../SIDE2.A_T" comes to one level up and is written, while "x/../../../OUT.A_T" comes
    // to two levels up and is refused.
    const Case cases[] = {
        {"DEMO.A_T", "DEMO.A_T"},
        {"sub\\dir/TREE.A_T", "sub/dir/TREE.A_T"},
        {"..\\SIDE.A_T", "../SIDE.A_T"},
        {"./x/../Y.A_T", "Y.A_T"},
        {"x/../../SIDE2.A_T", "../SIDE2.A_T"},
        {"../../OUT.A_T", ""},
        {"x/../../../OUT.A_T", ""},
        // Absolute, even where the relative name would be let through.
        {(m_home / "ABS.A_T").string(), ""},
        {(m_home / "ZORVA" / "ABS.A_T").string(), ""},
        {"\\ABS.A_T", ""},
        {"C:\\ABS.A_T", ""},
        {"..", ""},
        {"DIR/", ""},
        {"A\tB.A_T", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string reply = RequestFile(host(), c.name, "buildtree", "A");
        EXPECT_EQ(reply, c.written) << c.name;
        if (!c.written.empty()) {
            EXPECT_NE(readFile(c.written).find("TOP"), std::string::npos) << c.name;
        }
    }
    // Two levels above home/ZORVA is the parent of home, which is where the refused OUT.A_T names
    // would have landed.
    EXPECT_FALSE(fs::exists(m_home.parent_path() / "OUT.A_T"));
    EXPECT_FALSE(fs::exists(m_home / "ABS.A_T"));
    EXPECT_FALSE(fs::exists(m_home / "ZORVA" / "ABS.A_T"));
}

TEST_F(EmbeddedHostTest, ListRepliesArriveAsEventsAfterTheCallReturns)
{
    for (const char* name : {"Trivia", "Chess", "Mail Client"})
        host().agent()->addApplication(agent::ApplicationKind::Module, name);
    std::vector<std::string> received;
    // The event only announces a packet; the handler fetches one reply from the host with cbkrspv
    // for each announcement.
    QObject::connect(&m_receiver, &HostEventReceiver::hostEvent, [&](const QString& text, int) {
        if (text == QStringLiteral("Packet received"))
            received.push_back(host().cbkrspv());
    });
    StartListRequest(host(), "sa:module 000", "module ", &m_receiver);
    // Nothing may arrive during the call itself. The event loop first runs inside QTRY_COMPARE,
    // which keeps polling until all three replies are in.
    EXPECT_TRUE(received.empty());
    QTRY_COMPARE(received.size(), std::size_t(3));
    // Sorting keeps the test from depending on the order in which the modules are listed.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"Chess", "Mail Client", "Trivia"}));
    // After three fetches the queue is empty, and a further call returns an empty string.
    EXPECT_EQ(host().cbkrspv(), "");
}

TEST_F(EmbeddedHostTest, RecordRequestsWriteTheBufferOnlyOnSuccess)
{
    // The buffer is filled with a marker so that even a partial write shows. The first request
    // names a missing page, the second gives a length of 100 that does not fit the record; both
    // return 0 and leave every x in place.
    std::string buffer(PageRecord::Size, 'x');
    EXPECT_EQ(host().sreadpk("sa:getpage " + page('A', "NOSUCH"), PageRecord::Size, buffer.data()), 0);
    EXPECT_EQ(host().sreadpk("sa:getpage " + page('A', "TOP"), 100, buffer.data()), 0);
    EXPECT_EQ(buffer, std::string(PageRecord::Size, 'x'));

    PageRecord top;
    ASSERT_TRUE(RequestRecord(host(), "sa:getpage " + page('A', "TOP"), top));
    EXPECT_EQ(FieldText(top.name), "TOP");
    EXPECT_EQ(top.mode, 'A');
}

TEST_F(EmbeddedHostTest, CommandsEndAtTheirFirstNul)
{
    // The explicit length of 17 keeps the NUL and the words after it in the string: 7 characters,
    // the NUL and 9 more. The host must act on "sa:lock" alone.
    EXPECT_EQ(SendCommand(host(), std::string("sa:lock\0 and more", 17)), "Access granted");
    // A payload shorter than its stated length is refused, not read past its end.
    EXPECT_EQ(host().swrtdpkv("sa:setpage " + page('A', "TOP"), PageRecord::Size, "short"),
              "The data sent is shorter than its length");
}

TEST_F(EmbeddedHostTest, SystemNameIsAShortFileNameAndTheStatusCarriesIt)
{
    const std::string name = host().sysrno("");
    ASSERT_FALSE(name.empty());
    // Eight characters is the limit for the base of a short file name.
    EXPECT_LE(name.size(), 8u);
    EXPECT_EQ(name, host().agent()->systemName());
    HostStatusRecord status;
    host().systat(status);
    // Passing the name from the status record back through sysrno must leave it unchanged.
    EXPECT_EQ(host().sysrno(FieldText(status.sysname)), name);
    EXPECT_EQ(status.lockHeld, 0);
    SendCommand(host(), "sa:lock");
    host().systat(status);
    // The record's flag uses -1 for true and 0 for false, so a test against 1 would miss it.
    EXPECT_EQ(status.lockHeld, -1);
    EXPECT_EQ(status.sessions, 1);
    // A field that is no file name falls back to the host's own name.
    EXPECT_EQ(host().sysrno("../etc"), name);
}

TEST_F(EmbeddedHostTest, PerUserSettingsSurviveAndStayWithTheirUser)
{
    WindowPlacementRecord placement;
    WriteField(placement.key, "mainform");
    placement.top = 120;
    placement.left = 240;
    placement.height = 4560;
    placement.width = 7680;
    placement.maximised = -1;
    SendRecord(host(), "saul:HOSTCLI.R;mainform", placement);
    SendRecord(host(), "(h=n)saul:FILEDLG.I;iconup", "/home/tester/icons", -1);
    // The first host must be gone before another can open the same database; what is read back
    // below therefore comes from disk.
    m_host.reset();

    WindowPlacementRecord back;
    {
        // The inner scope closes this host at its end, which frees the database for the other
        // user's host.
        EmbeddedHost again(EmbeddedHostOptions{m_home.string(), false, "tester"});
        ASSERT_NE(again.regapp("ZORVA", &m_receiver), 0);
        ASSERT_TRUE(RequestRecord(again, "saul:HOSTCLI.R;mainform", back));
        EXPECT_EQ(back.toBytes(), placement.toBytes());
        EXPECT_EQ(RequestText(again, "(h=n)saul:FILEDLG.I;iconup"), "/home/tester/icons");
    }

    // The home is the same and only the user name differs, so both settings must come back as
    // absent.
    EmbeddedHost other(EmbeddedHostOptions{m_home.string(), false, "someone"});
    ASSERT_NE(other.regapp("ZORVA", &m_receiver), 0);
    EXPECT_FALSE(RequestRecord(other, "saul:HOSTCLI.R;mainform", back));
    EXPECT_EQ(RequestText(other, "(h=n)saul:FILEDLG.I;iconup"), "");
}

TEST_F(EmbeddedHostTest, EndingTheSessionGivesTheLockBack)
{
    for (const bool viaFreeup : {false, true}) {
        // The previous pass ended the session, so each pass registers again. On the first pass
        // this repeats the registration from SetUp.
        ASSERT_NE(host().regapp("ZORVA", &m_receiver), 0);
        ASSERT_EQ(SendCommand(host(), "sa:lock"), "Access granted");
        agent::Agent& agent = *host().agent();
        const auto other = agent.openSession("other");
        agent::Request lock;
        lock.command = "sa:lock";
        // The refusal proves that the lock is really held before the session ends; otherwise the
        // grant further down would show nothing.
        EXPECT_EQ(agent.handle(other, lock).text, "Menu editing is locked by tester");
        if (viaFreeup)
            host().freeup();
        else
            host().unrapp();
        EXPECT_FALSE(agent.lockHeld());
        EXPECT_EQ(agent.handle(other, lock).text, "Access granted");
        // The second session was just granted the lock. Closing it gives the lock back, so the
        // next pass can take it again.
        agent.closeSession(other);
        // Unregistered, the library refuses rather than acting without a session.
        EXPECT_EQ(SendCommand(host(), "sa:lock"), "Not registered with the host");
        EXPECT_EQ(host().sreadpk("sa:getpage " + page('A', "TOP"), PageRecord::Size, std::string(265, 0).data()), 0);
    }
}

TEST(EmbeddedHostOpen, ADatabaseThatCannotBeOpenedLeavesTheHostDisconnectedWithAReason)
{
    QTemporaryDir dir;
    const fs::path home(dir.path().toStdString());
    // A text file under the database's name makes opening fail. The host object is still built,
    // but stays disconnected, and the file must survive unchanged even though a demo was asked
    // for.
    writeFile(home / "treewright-host.db", "this is no menu database, just some words in a file.");
    EmbeddedHost host(EmbeddedHostOptions{home.string(), true, "tester"});
    EXPECT_EQ(host.connected(), 0);
    EXPECT_EQ(host.homedir(), "");
    EXPECT_FALSE(host.lastError().empty());
    EXPECT_EQ(host.regapp("ZORVA", nullptr), 0);
    EXPECT_EQ(SendCommand(host, "sa:lock"), "Not registered with the host");
    EXPECT_EQ(readFile(home / "treewright-host.db"), "this is no menu database, just some words in a file.");
}

TEST(EmbeddedHostOpen, OneDatabaseServesOneHostAtATime)
{
    QTemporaryDir dir;
    // None of these nested folders exists yet; the first host has to create them.
    const std::string home = dir.path().toStdString() + "/made/on/demand";
    {
        EmbeddedHost first(EmbeddedHostOptions{home, false, "tester"});
        ASSERT_EQ(first.connected(), 1);
        EXPECT_EQ(first.homedir(), home);
        EmbeddedHost second(EmbeddedHostOptions{home, false, "tester"});
        EXPECT_EQ(second.connected(), 0);
        EXPECT_NE(second.lastError().find("in use"), std::string::npos) << second.lastError();
    }
    // Both earlier hosts are gone with the scope, so the same home can be opened again.
    EmbeddedHost later(EmbeddedHostOptions{home, false, "tester"});
    EXPECT_EQ(later.connected(), 1);
}

} // namespace

TEST(EmbeddedHostOpen, ANewDemoIsNotMixedWithTheLogOfADeletedDatabase)
{
    QTemporaryDir dir;
    const fs::path home(dir.path().toStdString());
    const fs::path db = home / "treewright-host.db";
    const fs::path wal = home / "treewright-host.db-wal";
    {
        EmbeddedHost first(EmbeddedHostOptions{home.string(), false, "tester"});
        ASSERT_EQ(first.regapp("ZORVA", nullptr), 1);
        // This setting marks the old database: if it turns up later, the old log was replayed.
        SendRecord(first, "(h=n)saul:FILEDLG.I;iconup", "/old/icons", -1);
        ASSERT_TRUE(fs::exists(wal));
        // The log is copied while the host is still open, because an orderly close may fold it
        // into the database and delete it.
        fs::copy_file(wal, home / "kept-wal"); // the log as a crash leaves it
    }
    // The user starts over by deleting the database; its log is still there.
    fs::remove(db);
    // The saved log is put back beside the missing database, overwriting one that is still there.
    fs::copy_file(home / "kept-wal", wal, fs::copy_options::overwrite_existing);

    EmbeddedHost fresh(EmbeddedHostOptions{home.string(), true, "tester"});
    ASSERT_EQ(fresh.connected(), 1) << fresh.lastError();
    ASSERT_EQ(fresh.regapp("ZORVA", nullptr), 1);
    // An empty reply shows that the new database did not take over the old setting from the
    // leftover log.
    EXPECT_EQ(RequestText(fresh, "(h=n)saul:FILEDLG.I;iconup"), "");
}
