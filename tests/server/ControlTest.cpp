#include "server/ServerProcess.h"

#include "agent/CommandArguments.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class Control : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.addAccount("ann", "ann-secret-1"));
        ASSERT_TRUE(server.addAccount("bob", "bob-secret-2"));
        ASSERT_TRUE(server.start({QStringLiteral("--max-login-failures"), QStringLiteral("2")}))
            << server.log().toStdString();
        QObject::connect(&receiver, &HostEventReceiver::hostEvent,
                         [this](const QString& text, int) { events << text; });
    }
    int verb(QStringList args)
    {
        args.insert(1, QStringLiteral("--db"));
        args.insert(2, server.databasePath());
        return server.run(args, {}, &out);
    }
    QString socketPath() const { return server.databasePath() + QStringLiteral(".control"); }

    ServerProcess server;
    HostEventReceiver receiver;
    QStringList events;
    QByteArray out;
};

// What the server answers a connection from uid, or "" when it cannot connect.
std::string askAs(uid_t uid, const std::string& path, const std::string& request)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(1);
        [[maybe_unused]] auto sent = ::write(fd, (request + "\n").data(), request.size() + 1);
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            sent = ::write(pipeFds[1], buffer, static_cast<std::size_t>(n));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string got;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got;
}

} // namespace

TEST_F(Control, ListsEndsSessionsReleasesTheLockAndLiftsALockOutAndLogsEach)
{
    auto ann = server.connect("ann", "ann-secret-1", &receiver);
    ASSERT_TRUE(ann);
    ASSERT_EQ(SendCommand(*ann, "sa:lock"), "Access granted");

    ASSERT_EQ(verb({QStringLiteral("sessions")}), 0) << out.toStdString();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << out.toStdString();
    EXPECT_TRUE(lines[0].contains("  ann  127.0.0.1:")) << out.toStdString();
    EXPECT_TRUE(lines[0].endsWith("holds the editing lock")) << out.toStdString();
    const QString id = QString::fromLatin1(lines[0].left(lines[0].indexOf(' ')));

    // A lock held by an editor that no longer edits: taken back, and its next change refused.
    ASSERT_EQ(verb({QStringLiteral("lock"), QStringLiteral("release")}), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Released the editing lock of session " + id.toLatin1() + " user=ann"));
    PageRecord top;
    ASSERT_TRUE(RequestRecord(*ann, "sa:getpage " + page('C', "TOP"), top));
    EXPECT_EQ(SendRecord(*ann, "sa:setpage " + page('C', "TOP"), top), "You do not hold the menu-editing lock");
    EXPECT_EQ(verb({QStringLiteral("lock"), QStringLiteral("release")}), 1);
    EXPECT_TRUE(out.contains("no session holds the editing lock")) << out.toStdString();

    // Two failures lock bob out even with the right password, until the address is unlocked.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(server.connect("bob", "wrong", &receiver));
    EXPECT_FALSE(server.connect("bob", "bob-secret-2", &receiver)) << "locked out";
    ASSERT_EQ(verb({QStringLiteral("login"), QStringLiteral("unlock"), QStringLiteral("127.0.0.1")}), 0)
        << out.toStdString();
    EXPECT_TRUE(server.connect("bob", "bob-secret-2", &receiver));

    ASSERT_EQ(verb({QStringLiteral("sessions"), QStringLiteral("end"), id}), 0) << out.toStdString();
    EXPECT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("Session shutdown")); }))
        << events.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(verb({QStringLiteral("sessions"), QStringLiteral("end"), id}), 1);
    EXPECT_TRUE(out.contains("no session " + id.toLatin1() + " is open")) << out.toStdString();

    const std::string log = server.waitForLog(QStringLiteral("control: no session"));
    for (const char* line : {"control: listed 1 session(s)", "control: released the editing lock of session",
                             "control: cleared the failed logins of 127.0.0.1", "control: ended session"})
        EXPECT_NE(log.find(line), std::string::npos) << line << '\n' << log;
}

// What the control socket at path answers one request; "" when it cannot connect.
std::string ask(const QString& path, const std::string& request)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.toStdString().copy(address.sun_path, sizeof address.sun_path - 1);
    std::string got;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
}

// The requests in the table of the control socket's section of docs/host.md, a
// request that takes an argument given "99999".
std::vector<std::string> documentedRequests()
{
    QFile doc(QStringLiteral(TREEWRIGHT_HOST_DOC));
    if (!doc.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = doc.readAll();
    const qsizetype start = text.indexOf("\n## The control socket\n");
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf("\n## ", start + 1);
    std::vector<std::string> requests;
    for (const QByteArray& line : text.mid(start, end < 0 ? -1 : end - start).split('\n')) {
        if (!line.startsWith("| \""))
            continue;
        std::string request = line.mid(3, line.indexOf('"', 3) - 3).toStdString();
        if (request.ends_with(' '))
            request += "99999";
        requests.push_back(request);
    }
    return requests;
}

TEST_F(Control, AnswersEveryRequestTheDocumentListsInItsShape)
{
    auto ann = server.connect("ann", "ann-secret-1", &receiver);
    ASSERT_TRUE(ann);
    const std::string listed = ask(socketPath(), "  sessions \n");
    ASSERT_TRUE(listed.starts_with("ok\n")) << listed;
    const QStringList lines = QString::fromStdString(listed.substr(3)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << listed;
    const QStringList fields = lines[0].split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 5) << listed;
    bool numbered = false;
    fields[0].toULongLong(&numbered);
    EXPECT_TRUE(numbered) << listed;
    EXPECT_EQ(fields[1], QStringLiteral("ann"));
    EXPECT_TRUE(fields[2].startsWith(QStringLiteral("127.0.0.1:"))) << listed;
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(fields[3]).hasMatch())
        << listed;
    EXPECT_EQ(fields[4], QString()) << "no lock held";

    const std::vector<std::string> requests = documentedRequests();
    EXPECT_GE(requests.size(), 4u) << "the table of requests in " TREEWRIGHT_HOST_DOC;
    for (const std::string& request : requests) {
        const std::string reply = ask(socketPath(), request + "\n");
        EXPECT_TRUE(reply.starts_with("ok\n") || reply.starts_with("refused: ")) << request << ": " << reply;
        EXPECT_FALSE(reply.starts_with("refused: unknown request")) << request << ": " << reply;
    }

    // A line past the bound is refused whole, never acted on cut short.
    for (const std::size_t length : {506, 600})
        EXPECT_EQ(ask(socketPath(), "unlock " + std::string(length, 'x') + "\n"), "refused: the request is too long\n")
            << length;
    EXPECT_EQ(ask(socketPath(), "unlock " + std::string(505, 'x') + "\n").substr(0, 3), "ok\n") << "512 bytes";
}

TEST_F(Control, RefusesAnotherUserAndNeverListensOnTheNetwork)
{
    EXPECT_EQ(QFile::permissions(socketPath()) &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              0);
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const uid_t nobody = 65534;
    // The file's mode keeps another user out; past a looser mode the peer's uid still does.
    ASSERT_EQ(::chmod(server.dir().toUtf8().constData(), 0755), 0);
    EXPECT_EQ(askAs(nobody, socketPath().toStdString(), "sessions"), "");
    ASSERT_EQ(::chmod(socketPath().toUtf8().constData(), 0666), 0);
    EXPECT_EQ(askAs(nobody, socketPath().toStdString(), "lock release"),
              "refused: only the user that runs the server may use its control socket\n");
    EXPECT_NE(server.waitForLog(QStringLiteral("control: refused")).find("of uid 65534"), std::string::npos);
    EXPECT_EQ(askAs(::geteuid(), socketPath().toStdString(), "frobnicate"), "refused: unknown request frobnicate\n");

    // The verbs say plainly when nothing serves the database.
    server.terminate();
    ASSERT_TRUE(server.waitForExit());
    EXPECT_FALSE(QFile::exists(socketPath())) << "a clean stop removes the socket";
    EXPECT_EQ(verb({QStringLiteral("sessions")}), 1);
    EXPECT_TRUE(out.contains("no server is serving")) << out.toStdString();
}
