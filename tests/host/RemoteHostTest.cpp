/*
 * Tests the connector to a host over the network. One table of steps runs against an embedded host
 * and then against a server process, and the two lists of results must agree. Most other tests
 * open a HostileSession, whose server thread answers requests with frames built by the test, and
 * check what the call returned, whether the link is up, which events were raised and which files
 * were left. Events that come in during a call are queued, so the event loop is turned before they
 * are compared. Transfers write relative to the working directory, which is switched around them
 * and put back.
 */
#include "server/ServerProcess.h"

#include "HostileServer.h"
#include "agent/CommandArguments.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "host/LocalFiles.h"
#include "host/RemoteHost.h"
#include "host/RemoteLink.h"
#include "records/FieldText.h"
#include "records/OleDate.h"
#include "support/DemoApplications.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "wire/Wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// A file that cannot be opened gives a marker with its path, so a failed comparison tells it from
// an empty file. Copying an empty file sets the fail bit on out and not on in, so that case still
// returns an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : "<no file " + path + ">";
}

// Puts the outcome and the buffer into one string. The buffer starts out filled with '#', so a
// refused request that leaves it alone shows as false: followed by as many '#' as were asked for.
// The length must not be negative, since it is also the size of the buffer.
std::string record(HostLibrary& host, const std::string& command, std::int16_t length)
{
    std::string buffer(static_cast<std::size_t>(length), '#');
    const bool ok = RequestRecord(host, command, length, buffer.data());
    return ok ? "true:" + buffer : "false:" + buffer;
}

// One step stores this record and compares it byte for byte with what is read back. The expected
// value comes from a second call, so the function must return equal records each time.
WindowPlacementRecord placement()
{
    WindowPlacementRecord w;
    WriteField(w.key, "mainform");
    w.top = 120;
    w.width = 7680;
    return w;
}

// Sorted beforehand because the list step compares the joined names in the order of their arrival.
// Its size is also the number of events that step waits for.
const QStringList DemoAgents = SortedDemoApplications(demo::DemoApps().agents);

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

struct Step
{
    // Printed when a comparison fails; it plays no part in the run.
    const char* name;
    // Returns the outcome as text, so that the results of two hosts can be compared directly. The
    // events list is filled by the handler in runSteps whenever the event loop turns.
    std::function<std::string(HostLibrary&, HostEventReceiver&, QStringList& events)> run;
    ::testing::Matcher<const std::string&> expected;
};

// What an editor does in a session on the demo database, in order; each step's
// result is what the program would see. The parts of a result are taken one
// after the other, in the order the editor would ask.
const std::vector<Step>& steps()
{
    // Built once, on the first call, and shared by both runs. The rows depend on their order: the
    // first must run before the lock is taken, and NEWONE is created, changed, renamed, checked
    // and deleted in turn. The tree file further down must show neither EARLY, whose creation was
    // refused, nor RENAMED, which was deleted.
    static const std::vector<Step> table = {
        {"change before lock",
         [](HostLibrary& h, auto&, auto&) { return SendRecord(h, "sa:createpage " + page('C', "EARLY"), int16(1), 2); },
         "You do not hold the menu-editing lock"},
        {"lock", [](HostLibrary& h, auto&, auto&) { return SendCommand(h, "sa:lock"); }, "Access granted"},
        {"getpage TOP", [](HostLibrary& h, auto&, auto&) { return record(h, "sa:getpage " + page('C', "TOP"), 265); },
         AllOf(SizeIs(5 + 265), StartsWith("true:" + page('C', "TOP")),
               HasSubstr("Welcome to the Lantern Online Service"))},
        {"getpage missing",
         [](HostLibrary& h, auto&, auto&) { return record(h, "sa:getpage " + page('C', "NOSUCH"), 265); },
         "false:" + std::string(265, '#')}, // the buffer is left alone
        {"getlinks TOP",
         [](HostLibrary& h, auto&, auto&) { return record(h, "sa:getlinks " + page('A', "TOP"), 3150); },
         AllOf(SizeIs(5 + 3150), StartsWith(std::string("true:\0\0F", 8)), HasSubstr("FORUMS"),
               HasSubstr("Message forums"))},
        {"createpage",
         [](HostLibrary& h, auto&, auto&) {
             // The payload is a 16-bit number, so its length is stated as 2 bytes.
             return SendRecord(h, "sa:createpage " + page('C', "NEWONE"), int16(1), 2);
         },
         "Created page"},
        {"setpage",
         [](HostLibrary& h, auto&, auto&) {
             // Reads the page, changes only the title and sends the whole record back, so the
             // other fields keep the values the host gave. The second read shows what the host
             // stored and not merely what was sent.
             PageRecord p;
             if (!RequestRecord(h, "sa:getpage " + page('C', "NEWONE"), p))
                 return std::string("no page");
             WriteField(p.title, "A new title");
             const std::string set = SendRecord(h, "sa:setpage " + page('C', "NEWONE"), p);
             return set + "|" + record(h, "sa:getpage " + page('C', "NEWONE"), 265);
         },
         AllOf(StartsWith("Update successful|true:" + page('C', "NEWONE")), HasSubstr("A new title"))},
        {"renamepage (text payload)",
         [](HostLibrary& h, auto&, auto&) {
             // Length -1 marks the payload as text, so the new name goes without the padding of a
             // field. From here on the page answers to RENAMED, which the next two steps use.
             return SendRecord(h, "sa:renamepage " + page('C', "NEWONE"), "RENAMED", -1);
         },
         "Renamed page"},
        {"checkpage", [](HostLibrary& h, auto&, auto&) { return RequestText(h, "sa:checkpage CRENAMED"); },
         "Orphan page"},
        {"deletepage",
         [](HostLibrary& h, auto&, auto&) { return SendCommand(h, "sa:deletepage " + page('C', "RENAMED")); },
         "Deleted page"},
        {"placement store and read",
         [](HostLibrary& h, auto&, auto&) {
             // The read asks for the record's 33 bytes, and the expected text is built from the
             // same placement, so key, position and width must come back unchanged.
             const std::string stored = SendRecord(h, "saul:HOSTCLI.R;mainform", placement());
             return stored + "|" + record(h, "saul:HOSTCLI.R;mainform", 33);
         },
         "Stored|true:" + placement().toBytes()},
        {"file dialog directory",
         [](HostLibrary& h, auto&, auto&) {
             const std::string stored = SendRecord(h, "(h=n)saul:FILEDLG.I;iconup", "/home/ann/icons", -1);
             return stored + "|" + RequestText(h, "(h=n)saul:FILEDLG.I;iconup");
         },
         "Stored|/home/ann/icons"},
        {"tree file",
         [](HostLibrary& h, auto&, auto&) {
             // The name is relative, so the file lands in the working directory that runSteps has
             // set. An empty name in the result would mean that the transfer failed.
             const std::string name = RequestFile(h, "tree.c", "buildtree", "C");
             return name + "|" + readFile(name);
         },
         AllOf(StartsWith("tree.c|TOP,00 1\r\nFORUMS,01 1\r\n"), Not(HasSubstr("EARLY")), Not(HasSubstr("RENAMED")))},
        {"tree file, name outside",
         [](HostLibrary& h, auto&, auto&) { return RequestFile(h, "../../x", "buildtree", "C"); }, ""},
        {"icon names",
         [](HostLibrary& h, auto&, auto&) {
             // The first reply already holds the full list of names, so the follow-up request is
             // answered with an empty text and nothing comes after the bar.
             const std::string first = RequestText(h, "sa:starticon");
             return first + "|" + RequestText(h, "sa:nexticon");
         },
         "ACCOUNT.ICO\tCHAT.ICO\tDOWNLOAD.ICO\tFILES.ICO\tFORUM.ICO\tGAMES.ICO\tHELP.ICO\tHOME.ICO\tMAIL.ICO\tNEWS."
         "ICO\tSETTINGS.ICO\tWEATHER.ICO!|"},
        {"icon time", [](HostLibrary& h, auto&, auto&) { return record(h, "sa:icontime FORUM.ICO", 8).substr(0, 5); },
         "true:"},
        {"icon file with its time stamp",
         [](HostLibrary& h, auto&, auto&) {
             // The target directory lies beside the working directory and is accepted, unlike the
             // name in the earlier step that climbs two levels up.
             const std::string name = RequestFile(h, "../icons/FORUM.ICO", "geticon", "FORUM.ICO");
             std::error_code ec;
             const auto mtime = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(name, ec));
             IconTimeRecord stamp;
             const bool known = RequestRecord(h, "sa:icontime FORUM.ICO", stamp);
             const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count();
             // The icon times of the two hosts can differ, so the step reports only whether file
             // and stamp agree. The file's time is first turned into the date form of the stamp.
             // known is tested first, because stamp holds nothing from the host after a failed
             // request.
             const bool same = known && OleDateFromUnixSeconds(seconds) == stamp.date;
             return name + "|" + std::to_string(readFile(name).size()) + (same ? "|host's time" : "|other time");
         },
         MatchesRegex("\\.\\./icons/FORUM\\.ICO\\|[1-9][0-9]+\\|host's time")},
        {"upload",
         [](HostLibrary& h, auto&, auto&) {
             const std::string local = QDir::current().filePath(QStringLiteral("NEWICON.ICO")).toStdString();
             // Uses the icon fetched by the step before. The unnamed stream closes at the end of
             // this statement, so the file is complete before the upload reads it.
             std::ofstream(local, std::ios::binary) << readFile("../icons/FORUM.ICO");
             const std::string uploaded = SendRecord(h, "saf:uploadicon", local, -1);
             // Five characters are enough to tell true from false, and they leave out the time
             // itself, which varies from run to run.
             return uploaded + "|" + record(h, "sa:icontime NEWICON.ICO", 8).substr(0, 5);
         },
         "Icon uploaded|true:"},
        {"upload, missing file",
         [](HostLibrary& h, auto&, auto&) { return SendRecord(h, "saf:uploadicon", "/no/such/file.ico", -1); },
         "Unable to read the icon file"},
        {"list replies as events after the call",
         [](HostLibrary& h, HostEventReceiver& r, QStringList& events) {
             // Events left over from earlier steps would spoil the joined list.
             events.clear();
             StartListRequest(h, "sa:agent 000", "agent ", &r);
             // Looked at before the event loop is turned again: the call may queue entries but
             // must not raise them.
             const bool noneDuringCall = events.isEmpty();
             waitUntil([&] { return events.size() >= DemoAgents.size(); });
             // Whatever the host sent before its next reply has arrived once that reply is in.
             RequestText(h, "sa:checkpage CTOP");
             QCoreApplication::processEvents();
             return std::string(noneDuringCall ? "after|" : "during|") + events.join(QLatin1Char(',')).toStdString();
         },
         "after|" + DemoAgents.join(QLatin1Char(',')).toStdString()},
        {"payload shorter than its length",
         [](HostLibrary& h, auto&, auto&) { return h.swrtdpkv("sa:setpage CTOP", 265, "short"); },
         "The data sent is shorter than its length"},
        {"command ends at its first NUL",
         [](HostLibrary& h, auto&, auto&) { return SendCommand(h, std::string("sa:lock\0garbage", 15)); },
         "Access granted"},
        {"unknown command", [](HostLibrary& h, auto&, auto&) { return SendCommand(h, "sa:frobnicate"); },
         "Unknown command"},
        {"status",
         [](HostLibrary& h, auto&, auto&) {
             // The session still holds the lock, which is why lockHeld is expected as -1 and the
             // unlock comes after this row. An empty argument to sysrno and the system's own name
             // must both give DEMO.
             HostStatusRecord s;
             h.systat(s);
             const std::string name = h.sysrno({});
             return name + "|" + h.sysrno(std::string(s.sysname.begin(), s.sysname.end())) + "|" + FieldText(s.title) +
                    "|" + std::to_string(s.sessions) + "|" + std::to_string(s.lockHeld);
         },
         "DEMO|DEMO|Treewright demo host|1|-1"},
        {"unlock", [](HostLibrary& h, auto&, auto&) { return SendCommand(h, "sa:unlock"); }, "Access released"},
        {"wtspace", [](HostLibrary& h, auto&, auto&) { return h.wtspace("module "); }, "module "},
    };
    return table;
}

// Runs the table once in a directory of its own and returns one result for each step, in table
// order. The host must already be connected. Registration comes before the first step, because the
// list step waits for events.
std::vector<std::string> runSteps(HostLibrary& host, const QString& workDir)
{
    // The receiver and the list below are locals that the host's events reach through the
    // registration, so unrapp is called before they go out of scope.
    HostEventReceiver receiver;
    QStringList events;
    // A list entry is noted by its reply text, which can be read only inside the handler. Other
    // events are noted by name, so an unexpected one such as Connection down shows up in the
    // joined list.
    QObject::connect(&receiver, &HostEventReceiver::hostEvent, [&](const QString& text, int) {
        // Change notices have tests of their own; the steps' writes raise them on both.
        if (text != QStringLiteral("Tree changed"))
            events << (text == QStringLiteral("Packet received") ? fromHost(host.cbkrspv()) : text);
    });
    EXPECT_NE(host.regapp("ZORVA", &receiver), 0);
    // The directory has to exist before setCurrent can enter it.
    QDir().mkpath(workDir);
    const QString before = QDir::currentPath();
    QDir::setCurrent(workDir);
    std::vector<std::string> results;
    for (const Step& s : steps())
        results.push_back(s.run(host, receiver, events));
    QDir::setCurrent(before);
    host.unrapp();
    return results;
}

TEST(RemoteHost, EveryOperationGivesWhatTheEmbeddedHostGives)
{
    QTemporaryDir dir;
    EmbeddedHostOptions options;
    options.home = dir.filePath(QStringLiteral("embedded")).toStdString();
    options.user = "ann";
    std::vector<std::string> embedded;
    {
        // The embedded host is destroyed at the end of this block, so the two runs do not overlap.
        EmbeddedHost host(options);
        ASSERT_EQ(host.connected(), 1) << host.lastError();
        embedded = runSteps(host, dir.filePath(QStringLiteral("embedded-work")));
    }

    ServerProcess server;
    ASSERT_TRUE(server.startDemo("ann", "pw"));
    auto remote = std::make_unique<RemoteHost>(server.endpoint());
    QString message;
    ASSERT_EQ(remote->logIn("ann", "pw", &message), RemoteHost::Login::Ok) << message.toStdString();
    const std::vector<std::string> overTheWire = runSteps(*remote, dir.filePath(QStringLiteral("remote-work")));

    // Asserted rather than expected, because the loop below indexes both lists by the size of the
    // table.
    ASSERT_EQ(embedded.size(), steps().size());
    ASSERT_EQ(overTheWire.size(), steps().size());
    // Some matchers ask only for a substring or a pattern, so each side is checked alone and the
    // two are then compared exactly. A mistake that both sides share is caught by the first two
    // checks, and a difference that a matcher lets through by the third.
    for (std::size_t i = 0; i < steps().size(); ++i) {
        EXPECT_THAT(embedded[i], steps()[i].expected) << "embedded: " << steps()[i].name;
        EXPECT_THAT(overTheWire[i], steps()[i].expected) << "over the wire: " << steps()[i].name;
        EXPECT_EQ(overTheWire[i], embedded[i]) << steps()[i].name;
    }
}

TEST(RemoteHost, HomeIsOneDirectoryPerHost)
{
    QTemporaryDir dir;
    RemoteEndpoint a;
    a.host = QStringLiteral("127.0.0.1");
    a.port = 7170;
    a.home = dir.path();
    RemoteEndpoint b = a;
    b.port = 7171;
    RemoteEndpoint v6 = a;
    // The colons of an IPv6 address become underscores in the directory name, so ::1 turns into
    // __1.
    v6.host = QStringLiteral("::1");
    // No login takes place: constructing the host and asking for the name is enough, and the
    // directory exists afterwards.
    const std::string homeA = RemoteHost(a).homedir();
    EXPECT_EQ(homeA, dir.filePath(QStringLiteral("remote-127.0.0.1-7170")).toStdString());
    EXPECT_NE(RemoteHost(b).homedir(), homeA);
    EXPECT_EQ(RemoteHost(v6).homedir(), dir.filePath(QStringLiteral("remote-__1-7170")).toStdString());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(homeA)).isDir());

    // Without --home: below the cache directory, which XDG_CACHE_HOME moves.
    QTemporaryDir cache;
    // A null array means that the variable was not set, an empty one that it was set to nothing.
    // The restore below needs that difference, since the environment is shared by the whole
    // process.
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    RemoteEndpoint plain = a;
    plain.home.clear();
    const std::string home = RemoteHost(plain).homedir();
    saved.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", saved);
    // Start and end are checked separately, because the directories between them are not fixed
    // here.
    EXPECT_TRUE(home.starts_with(cache.path().toStdString() + "/")) << home;
    EXPECT_TRUE(home.ends_with("/remote-127.0.0.1-7170")) << home;
}

TEST(RemoteHost, UnreachableHostIsAClearFailure)
{
    // A port held by a socket that never listens: connecting there is refused.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    // The zeroed port makes the system pick a free one on binding, and getsockname reads back
    // which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), length), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&a), &length), 0);
    QTemporaryDir home;
    RemoteEndpoint e;
    e.host = QStringLiteral("127.0.0.1");
    e.port = ntohs(a.sin_port);
    e.home = home.path();
    e.connectTimeoutMs = 2000;
    RemoteHost host(e);
    QString message;
    EXPECT_EQ(host.logIn("ann", "pw", &message), RemoteHost::Login::Failed);
    // Only the beginning is compared; what follows the address and port is left open.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot reach the host 127.0.0.1:%1").arg(e.port)))
        << message.toStdString();
    EXPECT_EQ(host.connected(), 0);
    HostEventReceiver r;
    host.regapp("ZORVA", &r);
    // A command sent without a link gives an empty reply, the same result a caller gets when the
    // link is lost during a call.
    EXPECT_EQ(SendCommand(host, "sa:lock"), "");
    ::close(held);
}

// One entry of a list: the id ties it to the request it answers, and the text is what cbkrspv
// returns while the event is raised.
std::string entry(std::uint32_t id, const std::string& text)
{
    return wire::Writer().bytes("Packet received").u32(id).bytes(text).frame(wire::FrameType::Event).value();
}

// An editor's session with a hostile host: a home of its own, the link, and the
// events the editor has seen.
struct HostileSession
{
    // The initialisers rely on the order in which the members are declared: the endpoint needs the
    // path of home and the port of a server that already listens. The answer function runs on the
    // server's thread, so whatever it shares with a test must live as long as the session.
    explicit HostileSession(HostileServer::Answer answer, int pieces = 1, int gapMs = 0, int replyTimeoutMs = 3000)
        : server(std::move(answer), pieces, gapMs), host(server.endpoint(home.path(), replyTimeoutMs))
    {
        QObject::connect(&receiver, &HostEventReceiver::hostEvent, [this](const QString& text, int) { seen << text; });
    }
    // Runs before the members are destroyed, while the receiver is still alive. The members then
    // go in reverse order, host before server, whose destructor joins a thread that reads until
    // the link closes or ten seconds pass without data.
    ~HostileSession() { host.unrapp(); }
    // Logs in and registers as the program does; false when the login failed.
    bool open()
    {
        QString message;
        if (host.logIn("ann", "pw", &message) != RemoteHost::Login::Ok)
            return false;
        // A 0 from regapp counts as failure too, so a test needs a single assertion for login and
        // registration.
        return host.regapp("ZORVA", &receiver) != 0;
    }

    QTemporaryDir home;
    HostileServer server;
    RemoteHost host;
    HostEventReceiver receiver;
    QStringList seen;
};

// A reply must carry the id of its request, which is read back from the start of the request's
// body.
std::string textReply(const wire::Frame& request, const std::string& text = "ok")
{
    return wire::Writer().u32(requestId(request)).bytes(text).frame(wire::FrameType::TextReply).value();
}

TEST(HostileHost, AFileTimeStampOutOfRangeIsAMalformedReply)
{
    // In range: now, past where nanoseconds since the file clock's epoch overflow (kept as sent), and the
    // last second of 9999 (which a file system may cut to its own last second).
    const std::vector<std::int64_t> inRange = {1700000000, 15000000000, 253402300799};
    // The first three stamps are accepted and the last three are not: one below zero, one a second
    // past the limit and the largest 64-bit value.
    for (const std::int64_t stamp :
         {std::int64_t{1700000000}, std::int64_t{15000000000}, std::int64_t{253402300799}, std::int64_t{-1},
          std::int64_t{253402300800}, std::numeric_limits<std::int64_t>::max()}) {
        // The announced size of 4 matches the four bytes sent, so the stamp is the one thing that
        // can make this reply malformed.
        HostileSession s([stamp](const wire::Frame& f) {
            return wire::Writer()
                .u32(requestId(f))
                .u8(1)
                .i64(stamp)
                .i64(4)
                .bytes("icon")
                .frame(wire::FrameType::FileReply)
                .value();
        });
        ASSERT_TRUE(s.open()) << stamp;
        const QString before = QDir::currentPath();
        QDir::setCurrent(s.home.path());
        const std::string written = RequestFile(s.host, "X.ICO", "geticon", "X.ICO");
        QDir::setCurrent(before);
        // A stamp in range yields the file and keeps the link up; one outside yields an empty name
        // and closes the link.
        const bool good = std::find(inRange.begin(), inRange.end(), stamp) != inRange.end();
        EXPECT_EQ(written, good ? "X.ICO" : "") << stamp;
        EXPECT_EQ(s.host.connected(), good ? 1 : 0) << stamp;
        if (good && stamp < 253402300799) {
            EXPECT_EQ(QFileInfo(s.home.filePath(QStringLiteral("X.ICO"))).lastModified().toSecsSinceEpoch(), stamp);
        }
    }
}

// The id is 0 because a change notice belongs to no request.
std::string notice(const std::string& text)
{
    return wire::Writer().bytes("Tree changed").u32(0).bytes(text).frame(wire::FrameType::Event).value();
}

// 1,100 notices of 64 KiB (about 69 MiB) while a reply is held: what waits stays
// within the notices' bound, and past it one empty notice asks for the tree again.
TEST(HostileHost, NoticesPushedWhileAReplyIsHeldWaitWithinTheirBound)
{
    constexpr int Sent = 1100;
    // The notices go out ahead of the reply, so they arrive while the call is still waiting. Each
    // begins with its number, change 1 to change 1100, which lets the test tell later that the
    // last one was kept.
    HostileSession s([](const wire::Frame& f) {
        std::string out;
        for (int i = 0; i < Sent; ++i)
            out += notice("change " + std::to_string(i + 1) + "\nwhole\n" + std::string(64u << 10, 'x') + "\n");
        return out + textReply(f, "7");
    });
    std::vector<std::string> replies;
    // The reply is copied inside the handler, since cbkrspv gives it only while the event is
    // raised.
    QObject::connect(&s.receiver, &HostEventReceiver::hostEvent, [&](const QString& text, int) {
        if (text == QStringLiteral("Tree changed"))
            replies.push_back(s.host.cbkrspv());
    });
    ASSERT_TRUE(s.open());
    EXPECT_EQ(RequestText(s.host, "sa:changenumber"), "7");
    const HostEventQueue& waiting = s.host.waitingEvents();
    // The call is over but the event loop has not turned since, so the notices are still queued.
    // The one allowed beyond MaxNotices is the empty notice that stands for the rest.
    EXPECT_GT(waiting.waitingCount(), 0u);
    EXPECT_LE(waiting.waitingCount(), HostEventQueue::MaxNotices + 1);
    EXPECT_LE(waiting.waitingBytes(), HostEventQueue::MaxNoticeBytes);
    // This raises what waited. Count and bytes must both fall to 0, or later notices would meet a
    // bound that is already partly used up.
    QCoreApplication::processEvents();
    EXPECT_EQ(waiting.waitingCount(), 0u);
    EXPECT_EQ(waiting.waitingBytes(), 0u);
    ASSERT_FALSE(replies.empty());
    EXPECT_LE(replies.size(), HostEventQueue::MaxNotices + 1);
    // The notices past the bound are one that says nothing; the last sent come after it whole.
    EXPECT_EQ(std::count(replies.begin(), replies.end(), std::string()), 1);
    EXPECT_TRUE(replies.back().starts_with("change " + std::to_string(Sent) + "\n"));
    EXPECT_EQ(s.host.connected(), 1);
}

// Any other event waits within a count and bytes; past them it is refused (the
// link closes), while the link's end is always told and notices only merge.
TEST(HostEventQueueTest, WhatWaitsIsBoundedByCountAndBytes)
{
    HostEventReceiver receiver;
    int raised = 0;
    QObject::connect(&receiver, &HostEventReceiver::hostEvent, [&](const QString&, int) { ++raised; });
    HostEventQueue queue;
    {
        // Nothing is raised while this hold lasts, so the posts pile up until the queue refuses
        // one.
        const HostEventQueue::Hold held(queue);
        const std::string entry(1024, 'e');
        std::size_t taken = 0;
        // A refused post returns false and ends the loop. With entries of 1024 bytes, the number
        // taken is the byte bound divided by 1024.
        while (queue.post(&receiver, "Packet received", entry))
            ++taken;
        EXPECT_EQ(taken, HostEventQueue::MaxWaitingBytes / entry.size());
        EXPECT_LE(queue.waitingBytes(), HostEventQueue::MaxWaitingBytes);
        EXPECT_FALSE(queue.post(&receiver, "Packet received", "x"));
        // The byte bound for entries is used up at this point, yet notices are still taken,
        // because they have a bound of their own and merge beyond it.
        for (int i = 0; i < 1000; ++i)
            EXPECT_TRUE(queue.post(&receiver, "Tree changed", "change 1\n"));
        EXPECT_TRUE(queue.post(&receiver, "Connection down"));
        // The 2 stands for the one merged notice and for Connection down.
        EXPECT_LE(queue.waitingCount(), taken + HostEventQueue::MaxNotices + 2);
        QCoreApplication::processEvents();
        EXPECT_EQ(raised, 0) << "raised while held";
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(queue.waitingCount(), 0u);
    EXPECT_GT(raised, 0);

    // Counted too: many small entries.
    HostEventQueue small;
    // With one byte each, the entries reach the bound on their number before the bound on their
    // bytes.
    const HostEventQueue::Hold held(small);
    std::size_t taken = 0;
    // The second condition stops the loop at MaxWaiting + 1 if nothing is refused, so the
    // comparison below fails instead of the loop running on.
    while (small.post(&receiver, "Packet received", "e") && taken <= HostEventQueue::MaxWaiting)
        ++taken;
    EXPECT_EQ(taken, HostEventQueue::MaxWaiting);
}

TEST(HostileHost, ARefusalsControlCharactersReachTheMessageEscaped)
{
    // The last argument hands the login frame to the answer function. Without it the server would
    // accept the login itself, and no refusal could be sent.
    HostileServer server(
        [](const wire::Frame&) {
            return wire::Writer()
                .bytes("\x1b[31mYOUR HOST IS HACKED\x1b[0m\r\n\x9b")
                .u8(static_cast<std::uint8_t>(wire::RefusalReason::WrongCredentials))
                .frame(wire::FrameType::LoginRefused)
                .value();
        },
        1, 0, wire::ProtocolVersion, true);
    QTemporaryDir home;
    RemoteHost host(server.endpoint(home.path(), 3000));
    QString message;
    // The outcome follows the reason byte of the frame and not its text. In the text, ESC, CR, LF
    // and 0x9b come out as visible escapes, while the printable characters around them stay as
    // they are.
    EXPECT_EQ(host.logIn("ann", "pw", &message), RemoteHost::Login::WrongPassword);
    EXPECT_EQ(message, QStringLiteral("\\x1b[31mYOUR HOST IS HACKED\\x1b[0m\\x0d\\x0a\\x9b"));
}

// Stands above a plain link: counts what comes between two hand-ons.
struct CountingOwner : RemoteLinkOwner
{
    // Bytes received since the last hand-on, the largest such amount so far, and the sum over the
    // life of the link.
    std::size_t sinceHandedOn = 0, mostBeforeHandOn = 0, total = 0;
    bool lost = false;
    void linkReceived(std::string_view bytes) override
    {
        sinceHandedOn += bytes.size();
        total += bytes.size();
    }
    // Closes one batch: the maximum is taken before the counter is cleared for the next.
    void linkDrained() override
    {
        mostBeforeHandOn = std::max(mostBeforeHandOn, sinceHandedOn);
        sinceHandedOn = 0;
    }
    void linkLost(const std::string&) override { lost = true; }
    // Nobody waits for a reply here, so the link is tested in its idle state, where the event loop
    // drives the reading.
    bool linkAwaited() const override { return false; }
};

// A host that pushes far more than one read takes while the editor is idle: the
// link hands on what each read brought and gives the event loop back between.
TEST(HostileHost, AFloodOfPushedBytesIsHandedOnAsItComesAndYieldsTheEventLoop)
{
    // This is 8 MiB, eight times what one turn of the event loop may take below, so the flood
    // cannot pass in a single turn.
    constexpr std::size_t Flood = 8u << 20;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    // The sender needs a thread of its own, because send blocks once the socket buffers are full
    // and goes on only as fast as the event loop below reads.
    std::thread flood([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const std::string block(1u << 20, 'x');
        for (std::size_t sent = 0; fd >= 0 && sent < Flood; sent += block.size()) {
            if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(block.size()))
                break;
        }
        // Keeps the connection open for a moment after the last block, so that the end of the link
        // does not follow the data at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::close(fd);
    });
    RemoteEndpoint e;
    e.host = QStringLiteral("127.0.0.1");
    e.port = ntohs(a.sin_port);
    // Declared before the link that reports to it, so the link is destroyed first.
    CountingOwner owner;
    QString message;
    std::unique_ptr<RemoteLink> link(connectPlainLink(e, owner, nullptr, &message));
    ASSERT_TRUE(link) << message.toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the socket's buffers fill
    QCoreApplication::processEvents();
    EXPECT_GT(owner.total, 0u);
    // Sixteen times 64 KiB, 1 MiB in total, is the most that one turn may take.
    EXPECT_LE(owner.total, std::size_t{16} * 64 * 1024) << "one turn of the event loop took it all";
    QElapsedTimer clock;
    clock.start();
    // Limited to ten seconds, so a flood that stalls fails on the total instead of hanging the
    // test.
    while (owner.total < Flood && clock.elapsed() < 10000)
        QCoreApplication::processEvents();
    EXPECT_EQ(owner.total, Flood);
    // At most 64 KiB may come between two hand-ons, which keeps what the owner has to hold small
    // however much is pushed.
    EXPECT_LE(owner.mostBeforeHandOn, std::size_t{64} * 1024);
    link->shut();
    // The thread uses the listener, so it is joined before the listener is closed.
    flood.join();
    ::close(listener);
}

TEST(HostileHost, ListEntriesOutsideTheRequestOrItsReplyCloseTheLink)
{
    const struct
    {
        const char* name;
        // How many entries the caller asks for. With 0 the request sets no limit of its own: in
        // the third case one entry is announced against a 0, and it is raised.
        std::int16_t number;
        // Runs on the server's thread and receives the id that the reply and its entries have to
        // carry.
        std::function<std::string(std::uint32_t id)> answer;
        // The exact events the editor may see, in order. A Connection down means that the link was
        // closed at that point.
        QStringList events;
        const char* command = "sa:agent 000";
    } cases[] = {
        {"as announced",
         2,
         [](std::uint32_t id) {
             // The reply and its entries go out together, and the 2 it announces equals the 2
             // asked for, so both entries are raised.
             return wire::Writer().u32(id).u32(2).frame(wire::FrameType::ListReply).value() + entry(id, "a") +
                    entry(id, "b");
         },
         {QStringLiteral("Packet received"), QStringLiteral("Packet received")}},
        {"before the reply",
         0,
         [](std::uint32_t id) {
             // The entry carries the right id but comes before the count is known, so it closes
             // the link without being raised.
             return entry(id, "early") + wire::Writer().u32(id).u32(1).frame(wire::FrameType::ListReply).value();
         },
         {QStringLiteral("Connection down")}},
        {"beyond the announced count",
         0,
         [](std::uint32_t id) {
             // One entry is announced and two are sent: the first is raised, the second closes the
             // link.
             return wire::Writer().u32(id).u32(1).frame(wire::FrameType::ListReply).value() + entry(id, "a") +
                    entry(id, "b");
         },
         {QStringLiteral("Packet received"), QStringLiteral("Connection down")}},
        {"a finding as long as one may be",
         1,
         [](std::uint32_t id) {
             // Exactly MaxFindingBytes is still accepted. The next case adds one byte and loses
             // the link at that entry, after a short one has been raised.
             return wire::Writer().u32(id).u32(1).frame(wire::FrameType::ListReply).value() +
                    entry(id, std::string(RemoteChannel::MaxFindingBytes, 'x'));
         },
         {QStringLiteral("Packet received")},
         "sa:checktree"},
        {"a finding longer than any",
         2,
         [](std::uint32_t id) {
             return wire::Writer().u32(id).u32(2).frame(wire::FrameType::ListReply).value() + entry(id, "a") +
                    entry(id, std::string(RemoteChannel::MaxFindingBytes + 1, 'x'));
         },
         {QStringLiteral("Packet received"), QStringLiteral("Connection down")},
         "sa:checktree"},
        {"a long entry of another list",
         1,
         [](std::uint32_t id) {
             // This list runs under the default command and not under sa:checktree, and its entry
             // of 64 KiB is raised.
             return wire::Writer().u32(id).u32(1).frame(wire::FrameType::ListReply).value() +
                    entry(id, std::string(64 * 1024, 'k'));
         },
         {QStringLiteral("Packet received")}},
        {"more than asked for",
         1,
         [](std::uint32_t id) {
             // Two announced where one was asked for is refused at the reply itself, so not even
             // the first entry is raised.
             return wire::Writer().u32(id).u32(2).frame(wire::FrameType::ListReply).value() + entry(id, "a") +
                    entry(id, "b");
         },
         {QStringLiteral("Connection down")}},
    };
    for (const auto& c : cases) {
        HostileSession s([&c](const wire::Frame& f) {
            if (f.type == static_cast<std::uint8_t>(wire::FrameType::List))
                return c.answer(requestId(f));
            // Other requests get a plain reply, which the test uses below as a mark that earlier
            // frames have been read.
            return textReply(f);
        });
        ASSERT_TRUE(s.open()) << c.name;
        // Called directly, so that each case can state its own number of entries.
        s.host.rgtdpk(c.command, "agent ", c.number, &s.receiver);
        // This ends as soon as enough events have come; surplus ones are looked for after the next
        // reply.
        waitUntil([&] { return s.seen.size() >= c.events.size(); });
        // Whatever came before the next reply has been read once that reply is in.
        if (s.host.connected()) {
            EXPECT_EQ(RequestText(s.host, "sa:anything"), "ok") << c.name;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(s.seen, c.events) << c.name;
    }
}

TEST(HostileHost, AReplyInPiecesMustBeWholeWithinOneReplyTimeOut)
{
    constexpr int ReplyTimeoutMs = 1000;
    // Five pieces 60 ms apart take about 240 ms, well within the time-out of 1000. Eight pieces
    // 400 ms apart take about 2800 ms, although no single gap comes near 1000. The second case
    // would wrongly succeed if each piece started the time-out anew.
    const struct
    {
        const char* name;
        int pieces;
        int gapMs;
        bool inTime;
    } cases[] = {
        {"whole in time", 5, 60, true},
        // Each piece well inside the time-out, the whole reply not.
        {"whole too late", 8, 400, false},
    };
    for (const auto& c : cases) {
        HostileSession s([](const wire::Frame& f) { return textReply(f); }, c.pieces, c.gapMs, ReplyTimeoutMs);
        // The server sends its welcome and its login reply in one piece, so the gaps do not slow
        // this down.
        ASSERT_TRUE(s.open()) << c.name;
        QElapsedTimer t;
        t.start();
        const std::string text = RequestText(s.host, "sa:anything");
        const qint64 took = t.elapsed();
        // The reply is whole or the link is closed: any event is queued by now.
        QCoreApplication::processEvents();
        if (c.inTime) {
            EXPECT_EQ(text, "ok") << c.name;
            EXPECT_EQ(s.host.connected(), 1) << c.name;
            EXPECT_TRUE(s.seen.isEmpty()) << c.name;
        } else {
            EXPECT_EQ(text, "") << c.name;
            // Not before the time-out (less a coarse timer's 5 %), and not after the last piece.
            EXPECT_GE(took, ReplyTimeoutMs * 95 / 100) << c.name;
            // The upper bound is 7 gaps of 400 ms, so a call that returns before 2800 ms gave up
            // while the reply was still incomplete.
            EXPECT_LT(took, (c.pieces - 1) * c.gapMs) << c.name;
            EXPECT_EQ(s.host.connected(), 0) << c.name;
            EXPECT_EQ(s.seen, QStringList{QStringLiteral("Connection down")}) << c.name;
        }
    }
}

TEST(HostileHost, AFileInPartsIsWrittenAsItComesEachPartWithinItsOwnTimeOut)
{
    constexpr int ReplyTimeoutMs = 1000;
    constexpr std::int64_t P = wire::MaxPartBytes;
    // The first part comes with the reply to the fetch, and the later ones are asked for one by
    // one. A size of 3 * P + 5 needs three more asks of 450 ms each, 1350 ms together against a
    // time-out of 1000, so it passes only if each part has a time-out of its own.
    const struct
    {
        const char* name;
        std::size_t size;
        int partDelayMs;
    } cases[] = {
        {"empty", 0, 0},
        {"one whole part", P, 0},
        {"a byte more than a part", P + 1, 0},
        // Each part well inside the time-out, the whole transfer not.
        {"four slow parts", 3 * P + 5, 450},
    };
    for (const auto& c : cases) {
        // Held through a shared pointer because the server keeps the answer function while the
        // test reads the records, and because the atomic counter makes a PartServer impossible to
        // copy.
        auto parts = std::make_shared<PartServer>();
        parts->content = patterned(c.size);
        parts->partDelayMs = c.partDelayMs;
        HostileSession s([parts](const wire::Frame& f) { return (*parts)(f); }, 1, 0, ReplyTimeoutMs);
        // Tells the server where to look on disk. It is set before the session is opened, so no
        // file request can have come yet.
        parts->partFile = std::filesystem::path(s.home.path().toStdString()) / "X.TRE.part";
        ASSERT_TRUE(s.open()) << c.name;
        const QString before = QDir::currentPath();
        QDir::setCurrent(s.home.path());
        const std::string written = RequestFile(s.host, "X.TRE", "buildtree", "C");
        QDir::setCurrent(before);
        EXPECT_EQ(written, "X.TRE") << c.name;
        const std::string local = s.home.filePath(QStringLiteral("X.TRE")).toStdString();
        // Compared inside EXPECT_TRUE, so a mismatch does not print the whole content.
        EXPECT_TRUE(readFile(local) == parts->content) << c.name;
        std::error_code ec;
        const auto mtime = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(local, ec));
        // The file takes the modification time that the host sent with it, not the time of the
        // download.
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count(), 1700000000)
            << c.name;
        std::vector<std::int64_t> expected;
        // The offsets start at P because the part at 0 arrives with the fetch reply. P + 1 bytes
        // give one ask at P, 3 * P + 5 bytes give asks at P, 2 * P and 3 * P, and sizes up to P
        // give none.
        for (std::int64_t at = P; at < std::int64_t(c.size); at += P)
            expected.push_back(at);
        EXPECT_EQ(parts->offsets, expected) << c.name;
        // The server notes the size of the part file at each ask. When it equals the offset, the
        // earlier parts have been written out and are not being gathered in memory.
        EXPECT_EQ(parts->onDisk, expected) << c.name << ": each part on disk before the next is asked for";
        EXPECT_EQ(s.host.connected(), 1) << c.name;
    }
}

// What a hostile host makes the editor download is bounded: by what the file can
// be, by a deadline for the whole, and by the user, who can cancel between parts.
// Whatever ends a transfer early leaves neither the file nor its part file.
TEST(HostileHost, AFileTransferIsBoundedInSizeAndTimeAndCanBeCancelled)
{
    constexpr std::size_t P = wire::MaxPartBytes;
    const struct
    {
        const char* name;
        const char* verb;
        std::size_t content;
        // With -1 the reply states the true size of the content. Any other number is sent in its
        // place, which lets a case claim a huge tree without sending one.
        std::int64_t announced;
        int partDelayMs;
        // Makes the progress callback return false, which asks for the transfer to stop.
        bool cancel;
        // Whether the file exists afterwards, and whether the link survives. A cancel leaves no
        // file but keeps the link, while a crossed bound costs both.
        bool written, connected;
        // At 400 ms, parts of 300 ms each are in time, yet the five later parts of the 6 * P tree
        // need 1500 ms. The case with 1000 ms has three later parts of 800 ms, so its deadline of
        // 1750 ms falls between the second, at 1600, and the third, at 2400.
        int replyTimeoutMs = 400;
    } cases[] = {
        {"an icon at the icon limit", "geticon X.ICO", 64 * 1024, -1, 0, false, true, true},
        {"an icon a byte above it", "geticon X.ICO", 64 * 1024 + 1, -1, 0, false, false, false},
        {"a tree larger than the most rows can take", "buildtree C", P, std::int64_t(hostfiles::MaxTreeFileBytes + 1),
         0, false, false, false},
        {"a tree whose parts each come in time, the whole too late", "buildtree C", 6 * P, -1, 300, false, false,
         false},
        // The last part would be in time for itself, not for the whole (a second and
        // three parts of a quarter second each).
        {"a tree whose deadline passes while its last part is awaited", "buildtree C", 4 * P, -1, 800, false, false,
         false, 1000},
        {"a tree cancelled after its first part", "buildtree C", 3 * P, -1, 0, true, false, true},
    };
    for (const auto& c : cases) {
        auto parts = std::make_shared<PartServer>();
        parts->content = patterned(c.content);
        parts->announced = c.announced;
        parts->partDelayMs = c.partDelayMs;
        HostileSession s([parts](const wire::Frame& f) { return (*parts)(f); }, 1, 0, c.replyTimeoutMs);
        ASSERT_TRUE(s.open()) << c.name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
        // Called with the bytes done and the total size; its result decides whether the transfer
        // goes on.
        s.host.setTransferProgress([&](std::uint64_t done, std::uint64_t size) {
            progress.emplace_back(done, size);
            return !c.cancel;
        });
        const QString before = QDir::currentPath();
        QDir::setCurrent(s.home.path());
        // Split at the first blank below, so geticon X.ICO becomes the verb geticon and the
        // argument X.ICO.
        const std::string verb = c.verb;
        const std::string written =
            RequestFile(s.host, "X.F", verb.substr(0, verb.find(' ')), verb.substr(verb.find(' ') + 1));
        QDir::setCurrent(before);
        EXPECT_EQ(written, c.written ? "X.F" : "") << c.name;
        EXPECT_EQ(s.host.connected(), c.connected ? 1 : 0) << c.name;
        EXPECT_EQ(QFile::exists(s.home.filePath(QStringLiteral("X.F"))), c.written) << c.name;
        EXPECT_FALSE(QFile::exists(s.home.filePath(QStringLiteral("X.F.part")))) << c.name;
        if (c.cancel) {
            // There is exactly one report, after the first part: P bytes of 3 * P.
            EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{P, 3 * P}})) << c.name;
            EXPECT_TRUE(parts->offsets.empty()) << c.name << ": a part asked for after the cancel";
        }
        if (c.partDelayMs) {
            // A tree of six parts needs five later asks in full, so fewer than five shows that the
            // editor stopped asking when its deadline passed.
            EXPECT_LT(parts->offsets.size(), 5u) << c.name << ": parts asked for after the deadline";
        }
    }
}

TEST(HostileHost, AFileThatCannotBeWrittenStopsTheTransferAndTheSessionGoesOn)
{
    auto parts = std::make_shared<PartServer>();
    // Three parts, so that two more would be asked for if the failed write went unnoticed.
    parts->content = patterned(3 * wire::MaxPartBytes);
    HostileSession s([parts](const wire::Frame& f) {
        // Plain text requests are answered apart from the file, since the session is used again
        // after the failed transfer.
        if (f.type == static_cast<std::uint8_t>(wire::FrameType::ReadText))
            return textReply(f);
        return (*parts)(f);
    });
    ASSERT_TRUE(s.open());
    // A directory where the parts would go: the first write fails.
    ASSERT_TRUE(QDir(s.home.path()).mkdir(QStringLiteral("X.TRE.part")));
    const QString before = QDir::currentPath();
    QDir::setCurrent(s.home.path());
    const std::string written = RequestFile(s.host, "X.TRE", "buildtree", "C");
    QDir::setCurrent(before);
    EXPECT_EQ(written, "");
    EXPECT_TRUE(parts->offsets.empty()) << "no part is asked for after one that could not be written";
    EXPECT_FALSE(QFile::exists(s.home.filePath(QStringLiteral("X.TRE"))));
    EXPECT_TRUE(QFileInfo(s.home.filePath(QStringLiteral("X.TRE.part"))).isDir()) << "what was there stays";
    // The reply to a new request shows that nothing of the abandoned transfer stands in its way on
    // the link.
    EXPECT_EQ(RequestText(s.host, "sa:anything"), "ok");
    EXPECT_EQ(s.host.connected(), 1);
}

TEST(HostileHost, AFilePartOutOfItsTransferClosesTheLinkAndLeavesNoFile)
{
    constexpr std::size_t P = wire::MaxPartBytes;
    using Reply = std::function<std::string(std::uint32_t id, std::int64_t offset)>;
    // Builds the answer to a fetch. The inner function copies ok, size and part, because it is
    // called after this one has returned. A refusal gets the time 0, so that the extra size or the
    // extra bytes are the one thing wrong with it.
    const auto first = [](std::uint8_t ok, std::int64_t size, std::size_t part) {
        return [=](std::uint32_t id, std::int64_t) {
            return wire::Writer()
                .u32(id)
                .u8(ok)
                .i64(ok ? 1700000000 : 0)
                .i64(size)
                .bytes(std::string(part, 'x'))
                .frame(wire::FrameType::FileReply)
                .value();
        };
    };
    // Builds the answer to a later ask. The offset is ignored, because only the length of the part
    // is being tested.
    const auto later = [](std::size_t part) {
        return [=](std::uint32_t id, std::int64_t) {
            return wire::Writer().u32(id).bytes(std::string(part, 'x')).frame(wire::FrameType::FilePartReply).value();
        };
    };
    // partsAsked: the editor stops at the bad reply, asking for nothing after it.
    const struct
    {
        const char* name;
        Reply fetch;
        Reply part;
        // In the cases with 0 the fetch reply itself is bad, for example 11 bytes for a size of
        // 10. In those with 1 it is good and the first later part is not: of P + 10 bytes 10
        // remain, so 11 are too many and 0 too few.
        int partsAsked;
    } cases[] = {
        {"a first part short of a whole one", first(1, 2 * P, P - 1), later(P), 0},
        {"a first part beyond the size", first(1, 10, 11), later(0), 0},
        {"a size below zero", first(1, -1, 0), later(0), 0},
        {"a refusal with a size", first(0, 5, 0), later(0), 0},
        {"a refusal with bytes", first(0, 0, 5), later(0), 0},
        {"a later part too short", first(1, 2 * P, P), later(P - 1), 1},
        {"a later part too long", first(1, P + 10, P), later(11), 1},
        {"an empty later part", first(1, P + 10, P), later(0), 1},
        {"a later part that never comes", first(1, P + 10, P),
         [](std::uint32_t, std::int64_t) { return std::string(); }, 1},
    };
    for (const auto& c : cases) {
        // Counted on the server's thread and read on this one, hence the atomic.
        auto partsAsked = std::make_shared<std::atomic<int>>(0);
        HostileSession s(
            [&c, partsAsked](const wire::Frame& f) {
                wire::Reader in(f.body);
                const std::uint32_t id = in.u32();
                if (f.type == static_cast<std::uint8_t>(wire::FrameType::FetchFile))
                    return c.fetch(id, 0);
                // Any frame other than a fetch is counted here, so a request of another kind would
                // raise the number too.
                ++*partsAsked;
                return c.part(id, in.i64());
            },
            1, 0, 500);
        // The reply time-out of 500 ms matters for the last case, where the empty answer sends
        // nothing and the wait has to end by itself.
        ASSERT_TRUE(s.open()) << c.name;
        const QString before = QDir::currentPath();
        QDir::setCurrent(s.home.path());
        const std::string written = RequestFile(s.host, "X.TRE", "buildtree", "C");
        QDir::setCurrent(before);
        EXPECT_EQ(written, "") << c.name;
        // The end of the link was queued during the call and is raised here.
        QCoreApplication::processEvents();
        EXPECT_EQ(s.host.connected(), 0) << c.name;
        EXPECT_EQ(s.seen, QStringList{QStringLiteral("Connection down")}) << c.name;
        EXPECT_FALSE(QFile::exists(s.home.filePath(QStringLiteral("X.TRE")))) << c.name;
        EXPECT_FALSE(QFile::exists(s.home.filePath(QStringLiteral("X.TRE.part")))) << c.name;
        EXPECT_EQ(partsAsked->load(), c.partsAsked) << c.name;
    }
}

TEST(HostileHost, AnUploadGoesInPartsAndIsAnsweredOnceAfterTheLast)
{
    constexpr std::size_t P = wire::MaxPartBytes;
    // The sizes are a fraction of one part, exactly one part, one byte into a second part, and the
    // upper limit MaxUploadBytes.
    for (const std::size_t size : {std::size_t{10}, P, P + 1, std::size_t{wire::MaxUploadBytes}}) {
        // What the server took in, held through a shared pointer so that the test can compare it
        // after the call.
        struct Seen
        {
            std::uint32_t id = 0;
            std::int64_t size = -1;
            std::string bytes;
            std::vector<std::size_t> parts;
            int answers = 0;
        };
        auto seen = std::make_shared<Seen>();
        HostileSession s([seen](const wire::Frame& f) {
            wire::Reader in(f.body);
            const std::uint32_t id = in.u32();
            if (f.type == static_cast<std::uint8_t>(wire::FrameType::UploadFile)) {
                // Later parts must carry this id to be counted as belonging to the upload.
                seen->id = id;
                // Two strings stand before the size and have to be read to get past them.
                in.bytes();
                in.bytes();
                seen->size = in.i64();
            } else if (f.type != static_cast<std::uint8_t>(wire::FrameType::UploadPart) || id != seen->id) {
                return std::string(); // no answer: the call runs into its time-out
            }
            // Both kinds of frame end in the bytes of a part: the first part travels with the
            // upload request itself.
            const std::string part = in.bytes();
            seen->parts.push_back(part.size());
            seen->bytes += part;
            // The server stays silent until the bytes reach the announced size. An editor that
            // waited for a reply after each part would run into its time-out here.
            if (seen->bytes.size() < std::size_t(seen->size))
                return std::string();
            ++seen->answers;
            return textReply(f, "Icon uploaded");
        });
        ASSERT_TRUE(s.open()) << size;
        const std::string content = patterned(size);
        const std::string local = s.home.filePath(QStringLiteral("UP.ICO")).toStdString();
        // The unnamed stream closes at the end of this statement, before the upload reads the
        // file.
        std::ofstream(local, std::ios::binary) << content;
        EXPECT_EQ(SendRecord(s.host, "saf:uploadicon", local, -1), "Icon uploaded") << size;
        EXPECT_EQ(seen->size, std::int64_t(size));
        EXPECT_TRUE(seen->bytes == content) << size;
        std::vector<std::size_t> parts;
        // The expected cut: a size of P + 1 gives one part of P bytes and one of 1 byte.
        for (std::size_t at = 0; at < size; at += P)
            parts.push_back(std::min(P, size - at));
        EXPECT_EQ(seen->parts, parts) << size;
        EXPECT_EQ(seen->answers, 1);
    }
}

TEST(HostileHost, AHostOfAnotherProtocolVersionIsRefusedAtOnce)
{
    // A host of version 1 would send a file in one frame of its own layout.
    for (const std::uint16_t version : {std::uint16_t{1}, std::uint16_t{wire::ProtocolVersion + 1}}) {
        QTemporaryDir home;
        // The version goes into the server's welcome, which comes before the login is accepted.
        // The failure therefore rests on the version and not on the name or password.
        HostileServer server([](const wire::Frame& f) { return textReply(f); }, 1, 0, version);
        RemoteHost host(server.endpoint(home.path(), 3000));
        QString message;
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(host.logIn("ann", "pw", &message), RemoteHost::Login::Failed) << version;
        EXPECT_EQ(message, QStringLiteral("The host speaks another protocol version.")) << version;
        // Far below the reply time-out of 3000 ms, so the refusal cannot have come from waiting.
        EXPECT_LT(t.elapsed(), 1000) << "no wait for a time-out";
        EXPECT_EQ(host.connected(), 0);
    }
}

TEST(HostileHost, SessionShutdownIsPostedOnce)
{
    HostileSession s([](const wire::Frame& f) {
        std::string out;
        // Fifty copies are taken in during one call, and they must collapse into a single event.
        for (int i = 0; i < 50; ++i)
            out += wire::Writer().bytes("Session shutdown").u32(0).bytes("").frame(wire::FrameType::Event).value();
        return out + textReply(f);
    });
    ASSERT_TRUE(s.open());
    EXPECT_EQ(RequestText(s.host, "sa:anything"), "ok");
    // The events came ahead of the reply, so all of them are queued by now.
    QCoreApplication::processEvents();
    EXPECT_EQ(s.seen, QStringList{QStringLiteral("Session shutdown")});
}

// What an editor's event loop does while a call waits: a timer of the program's
// ticks on. The largest gap between its ticks while the call ran, and how many.
struct Ticks
{
    QTimer timer;
    // Restarted at each tick, so it measures the gap that is open now.
    QElapsedTimer sinceLast;
    qint64 largestGap = 0;
    int count = 0;
    // Keeps ticks outside the measured call from being counted.
    bool inCall = false;

    Ticks()
    {
        timer.setInterval(50);
        // A coarse timer may be off by 5 %, while a precise one aims at the millisecond, and the
        // gaps are judged by its ticks.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (!inCall)
                return;
            ++count;
            // restart returns the time since the last tick and begins the next gap in one step.
            largestGap = std::max(largestGap, sinceLast.restart());
        });
    }
    // Runs the call with the timer on and hands back its result, so the call must return a value.
    // The timer can fire only while the call itself turns the event loop, and that is what is
    // measured.
    template <class Call> auto during(Call&& call)
    {
        timer.start();
        sinceLast.start();
        inCall = true;
        auto result = call();
        // The stretch from the last tick to the return counts as well. A call that blocks without
        // a single tick therefore shows its full duration as the largest gap.
        largestGap = std::max(largestGap, sinceLast.elapsed());
        inCall = false;
        timer.stop();
        return result;
    }
};

// A host that keeps each reply or part back for seconds: the window's event loop
// runs all the while, and the call still gets what the host sent.
TEST(HostileHost, TheEventLoopRunsWhileACallWaitsForALateReplyOrPart)
{
    constexpr std::size_t P = wire::MaxPartBytes;
    const struct
    {
        const char* name;
        std::function<std::string(HostLibrary&)> call;
        std::string expected;
        // The least time the call takes if it really waited: one reply held for 2000 ms, or two
        // later parts held for 1000 ms each.
        int atLeastMs;
    } cases[] = {
        {"a text two seconds late", [](HostLibrary& h) { return RequestText(h, "sa:late"); }, "ok", 2000},
        {"a file whose two later parts are a second late each",
         [](HostLibrary& h) {
             const std::string name = RequestFile(h, "X.TRE", "buildtree", "C");
             return name + "|" + std::to_string(readFile(name).size());
         },
         "X.TRE|" + std::to_string(2 * P + 3), 2000},
    };
    for (const auto& c : cases) {
        auto parts = std::make_shared<PartServer>();
        parts->content = patterned(2 * P + 3);
        parts->partDelayMs = 1000;
        HostileSession s(
            [parts](const wire::Frame& f) {
                // File requests go to the PartServer, which holds each later part for one second;
                // other requests are held here for two.
                const auto type = static_cast<wire::FrameType>(f.type);
                if (type == wire::FrameType::FetchFile || type == wire::FrameType::FilePart)
                    return (*parts)(f);
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                return textReply(f);
            },
            1, 0, 5000);
        parts->partFile = std::filesystem::path(s.home.path().toStdString()) / "X.TRE.part";
        ASSERT_TRUE(s.open()) << c.name;
        const QString before = QDir::currentPath();
        QDir::setCurrent(s.home.path());
        Ticks ticks;
        QElapsedTimer took;
        took.start();
        const std::string result = ticks.during([&] { return c.call(s.host); });
        QDir::setCurrent(before);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_GE(took.elapsed(), c.atLeastMs) << c.name;
        // Ticks are due every 50 ms, so 250 leaves room for a busy machine and still finds a wait
        // that blocks.
        EXPECT_LE(ticks.largestGap, 250) << c.name << ": the event loop stood still";
        // Half of the ticks that fit are enough: 2000 / 50 / 2 makes 20.
        EXPECT_GE(ticks.count, c.atLeastMs / 50 / 2) << c.name;
        EXPECT_EQ(s.host.connected(), 1) << c.name;
    }
}

// A host that takes the connection and then says nothing: the login waits in the
// event loop, for the welcome over plain TCP and for the handshake over TLS.
TEST(HostileHost, TheEventLoopRunsWhileALoginWaitsForAHostThatSaysNothing)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0); // the system takes the connections; nobody answers
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    for (const bool tls : {false, true}) {
        QTemporaryDir home;
        RemoteEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = ntohs(a.sin_port);
        e.home = home.path();
        e.tls = tls;
        // Both time-outs are 1500 ms, so whichever of them ends the login, the wait has room for
        // about 30 ticks, of which 15 are required below.
        e.connectTimeoutMs = 1500;
        e.replyTimeoutMs = 1500;
        RemoteHost host(e);
        QString message;
        Ticks ticks;
        const RemoteHost::Login result = ticks.during([&] { return host.logIn("ann", "pw", &message); });
        EXPECT_EQ(result, RemoteHost::Login::Failed) << tls;
        EXPECT_THAT(message.toStdString(), HasSubstr(tls ? "Cannot open a secure link" : "did not answer")) << tls;
        EXPECT_LE(ticks.largestGap, 250) << tls << ": the event loop stood still";
        EXPECT_GE(ticks.count, 1500 / 50 / 2) << tls;
    }
    ::close(listener);
}

// A Cancel while a part is awaited ends the transfer then, not when the part comes:
// no file and no part file are left, the part that comes later is dropped and the
// session goes on.
TEST(HostileHost, ACancelWhileAPartIsAwaitedEndsTheTransferAtOnce)
{
    constexpr std::size_t P = wire::MaxPartBytes;
    auto parts = std::make_shared<PartServer>();
    parts->content = patterned(3 * P);
    // The part takes three seconds and the reply time-out is five, so neither can end the transfer
    // within the first second. A quick return must come from the cancel.
    parts->partDelayMs = 3000;
    HostileSession s(
        [parts](const wire::Frame& f) {
            if (f.type == static_cast<std::uint8_t>(wire::FrameType::ReadText))
                return textReply(f);
            return (*parts)(f);
        },
        1, 0, 5000);
    parts->partFile = std::filesystem::path(s.home.path().toStdString()) / "X.TRE.part";
    ASSERT_TRUE(s.open());
    bool cancelled = false;
    std::vector<std::uint64_t> told;
    // The callback has to be asked again during the wait and not only after a part, or the cancel
    // would go unnoticed until the part came. The amount done stays at P meanwhile.
    s.host.setTransferProgress([&](std::uint64_t done, std::uint64_t) {
        told.push_back(done);
        return !cancelled;
    });
    // The user's Cancel, a moment into the wait for the second part.
    QTimer::singleShot(300, [&] { cancelled = true; });
    const QString before = QDir::currentPath();
    QDir::setCurrent(s.home.path());
    QElapsedTimer took;
    took.start();
    const std::string written = RequestFile(s.host, "X.TRE", "buildtree", "C");
    const qint64 ms = took.elapsed();
    QDir::setCurrent(before);
    // The callback refers to locals that are destroyed before the session, so it is taken off
    // here.
    s.host.setTransferProgress({});
    EXPECT_EQ(written, "");
    EXPECT_LT(ms, 1000) << "the cancel waited for the part";
    EXPECT_FALSE(QFile::exists(s.home.filePath(QStringLiteral("X.TRE"))));
    EXPECT_FALSE(QFile::exists(s.home.filePath(QStringLiteral("X.TRE.part"))));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), P) << "asked while the second part was awaited";
    // The part given up on comes first, and is no reply to this.
    EXPECT_EQ(RequestText(s.host, "sa:anything"), "ok");
    // The server handles one frame at a time, so the late part went out before the reply just
    // received. That the link is still up shows that the part was dropped and not treated as a
    // malformed reply.
    EXPECT_EQ(s.host.connected(), 1);
    // Only the second part was asked for; the cancel kept the third from being requested.
    EXPECT_EQ(parts->offsets, (std::vector<std::int64_t>{std::int64_t(P)}));
}

// Whoever waits for a call stays until it returns: a host that goes away inside
// the wait is reported after the call, so a handler that ends the waiting window
// (as the main window's does) cannot pull it from under the call.
TEST(HostileHost, AHostThatGoesAwayInsideAWaitIsReportedOnlyAfterTheCall)
{
    // The host either announces its shutdown before it closes the link or simply closes it. In
    // both cases a single event is expected.
    for (const bool shutdownFirst : {false, true}) {
        HostileSession s([shutdownFirst](const wire::Frame& f) {
            if (f.type == static_cast<std::uint8_t>(wire::FrameType::ReadText))
                return textReply(f);
            // Gives the call time to enter its wait before the link ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string shutdown =
                wire::Writer().bytes("Session shutdown").u32(0).bytes("").frame(wire::FrameType::Event).value();
            // The marker at the end makes the server send what stands before it and then close the
            // connection.
            return (shutdownFirst ? shutdown : std::string()) + HostileServer::Hangup;
        });
        ASSERT_TRUE(s.open());
        // The window that asks; it writes what came once the call returned.
        struct Asker : QObject
        {
            HostLibrary* host = nullptr;
            bool* inCall = nullptr;
            std::string result = "unset";
            void ask()
            {
                *inCall = true;
                std::string buffer(8, '#');
                const bool ok = RequestRecord(*host, "sa:getpage CTOP", 8, buffer.data());
                *inCall = false;
                // Writes to the object after the call has returned. If the event were raised
                // during the wait, the handler below would have deleted the asker by now.
                result = ok ? buffer : "failed";
            }
        };
        // Lives outside the asker, so the handler can read it whatever has become of that object.
        bool inCall = false;
        auto* asker = new Asker;
        asker->host = &s.host;
        asker->inCall = &inCall;
        // Becomes null when the asker is deleted, so the later delete finds nothing left to do.
        QPointer<Asker> alive(asker);
        QStringList duringCall;
        QObject::connect(&s.receiver, &HostEventReceiver::hostEvent, [&](const QString& text, int) {
            if (inCall)
                duringCall << text;
            delete alive.data(); // the session ends, and its windows with it
        });
        // Starts the request from the event loop, as a window's own request would be. With the
        // asker as context, the call is dropped if the object goes first.
        QTimer::singleShot(0, asker, &Asker::ask);
        // The session's own handler fills seen and was connected before the one above. Both run
        // for the same signal, so the asker is already deleted when this wait ends.
        waitUntil([&] { return !s.seen.isEmpty(); });
        EXPECT_TRUE(duringCall.isEmpty()) << duringCall.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(s.seen,
                  QStringList{shutdownFirst ? QStringLiteral("Session shutdown") : QStringLiteral("Connection down")});
        EXPECT_TRUE(alive.isNull());
        delete alive.data();
    }
}

// Nothing the user does while a call waits starts a request: input does not reach
// the windows, and a request asked for from inside the wait (a timer's) is refused
// and never reaches the host.
TEST(HostileHost, NoSecondRequestStartsWhileACallWaits)
{
    // Written on the server's thread and read by the test: the mutex guards the vector, the shared
    // pointer its lifetime.
    auto asked = std::make_shared<std::vector<std::string>>();
    auto lock = std::make_shared<std::mutex>();
    HostileSession s(
        [asked, lock](const wire::Frame& f) {
            wire::Reader in(f.body);
            // The id stands first and has to be read to reach the command.
            in.u32();
            {
                const std::lock_guard<std::mutex> hold(*lock);
                asked->push_back(in.bytes());
            }
            // Long enough for the attempts at 200 and 300 ms to fall inside the wait. The lock has
            // been released by now, so the sleep does not hold up a reader.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            return textReply(f);
        },
        1, 0, 5000);
    ASSERT_TRUE(s.open());
    QWidget window;
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), &window);
    // With the shortcut there are three ways to trigger the button: the mouse, F5 in the window
    // and the space key on the button itself.
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    int clicked = 0;
    QObject::connect(refresh, &QPushButton::clicked, [&] {
        ++clicked;
        // A click that came through would ask for this command, which has a name of its own to be
        // told apart in the host's list.
        RequestText(s.host, "sa:fromclick");
    });
    window.show();
    bool inCall = false;
    int triedDuringCall = 0;
    std::string nested = "unset", nestedError;
    // Timers still fire while the call waits, which is how this code gets to run inside it.
    QTimer::singleShot(200, &window, [&] {
        // Adds 1 when the call is still running.
        triedDuringCall += inCall;
        QTest::mouseClick(refresh, Qt::LeftButton);
        QTest::keyClick(&window, Qt::Key_F5);
        QTest::keyClick(refresh, Qt::Key_Space);
    });
    QTimer::singleShot(300, &window, [&] {
        triedDuringCall += inCall;
        nested = RequestText(s.host, "sa:fromtimer");
        // Read straight after the refused request, before another one can replace the message.
        nestedError = s.host.lastErrorMessage();
    });
    inCall = true;
    const std::string first = RequestText(s.host, "sa:first");
    inCall = false;
    EXPECT_EQ(first, "ok");
    // Without both attempts inside the wait, the checks that follow would prove nothing.
    EXPECT_EQ(triedDuringCall, 2) << "the attempts came inside the wait";
    EXPECT_EQ(clicked, 0) << "input reached the window during the wait";
    EXPECT_EQ(nested, "");
    EXPECT_EQ(nestedError, "Another request to the host is still waiting for its reply");
    {
        const std::lock_guard<std::mutex> hold(*lock);
        // The list holds the first command alone, so the refusal took place on the editor's side
        // and nothing was sent for the host to turn down.
        EXPECT_EQ(*asked, std::vector<std::string>{"sa:first"});
    }
    // Once the call returned the host takes requests again.
    EXPECT_EQ(RequestText(s.host, "sa:after"), "ok");
}

} // namespace
