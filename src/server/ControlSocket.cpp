/*
 * Lets the user who runs the server list and end sessions, release the editing lock and clear
 * failed logins over a local socket beside the database. listen claims the path only after making
 * sure that no other server answers there. accept lets in just the server's own uid, read takes
 * one line from a connection, and answer carries it out and words the reply. The socket is closed
 * after that one reply, and each request is logged with the uid it came from.
 */
#include "ControlSocket.h"

#include "HostServer.h"
#include "ServerLog.h"
#include "Session.h"

#include "agent/Agent.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <filesystem>

namespace {

// Seconds since 1970 as UTC text: 0 gives 1970-01-01T00:00:00Z, whose 20 characters fit the
// buffer.
std::string utcTime(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return {text, n};
}

// Whether a server answers at path: connecting is the only sure sign.
bool answered(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminating zero; the address starts zeroed, and the last byte is left alone to
    // end the path. A longer path would be cut, so listen checks the length first.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // A socket file that nobody listens on any more refuses the connection, which tells it from
    // one in use.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

ControlSocket::ControlSocket(HostServer& server, QObject* parent) : QObject(parent), m_server(server) {}

ControlSocket::~ControlSocket()
{
    if (m_listener && m_listener->isListening())
        m_listener->close(); // removes the socket file
}

std::string ControlSocket::pathFor(const std::string& databasePath)
{
    // Absolute: a bare name would be taken for one in the temporary folder.
    std::error_code ec;
    // For example, menu.db in /srv gives /srv/menu.db.control. If the absolute path cannot be
    // made, the given one is used as it is.
    const std::filesystem::path absolute = std::filesystem::absolute(databasePath, ec);
    return (ec ? databasePath : absolute.string()) + ".control";
}

bool ControlSocket::listen(const std::string& path)
{
    // A path as long as the field is refused too, since its terminating zero needs a place: with
    // 108 bytes, 107 characters is the longest.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        serverLog("WARNING: no control socket: its path " + logText(path) + " is too long for a local socket");
        return false;
    }
    // Has to come before removeServer below, which would take the socket file away from a running
    // server.
    if (answered(path)) {
        serverLog("WARNING: no control socket: another server answers at " + logText(path));
        return false;
    }
    // Nobody answers: left by a server that did not stop cleanly.
    QLocalServer::removeServer(QString::fromStdString(path));
    m_listener = new QLocalServer(this);
    // Gives the socket file to its owner alone; Qt applies the option only when set before listen.
    // accept checks the uid in addition.
    m_listener->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_listener->listen(QString::fromStdString(path))) {
        serverLog("WARNING: no control socket at " + logText(path) + ": " + m_listener->errorString().toStdString());
        return false;
    }
    m_path = path;
    connect(m_listener, &QLocalServer::newConnection, this, &ControlSocket::accept);
    serverLog("control socket at " + logText(path));
    return true;
}

void ControlSocket::accept()
{
    // One signal may stand for several waiting connections, so all of them are taken.
    while (QLocalSocket* socket = m_listener->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool known =
            ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        // The kernel supplies the peer's uid, so the client cannot choose it. The match is exact:
        // even root is refused unless the server runs as root.
        if (!known || peer.uid != ::geteuid()) {
            serverLog("control: refused a connection of uid " + (known ? std::to_string(peer.uid) : "unknown") +
                      "; only uid " + std::to_string(::geteuid()) + ", the server's own, may use it");
            socket->write("refused: only the user that runs the server may use its control socket\n");
            socket->disconnectFromServer();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // A client that never finishes its line holds nothing for long.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        // Bytes that came in before readyRead was connected may not raise it again, so they are
        // read by hand.
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void ControlSocket::read(QLocalSocket* socket)
{
    // Half a line is no error: the method returns and runs again when more arrives, unless the
    // limit is already passed without an LF.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MaxRequest) {
            socket->write("refused: the request is too long\n");
            socket->disconnectFromServer();
        }
        return;
    }
    // canReadLine only promises an LF somewhere. A line over the limit comes back without it and
    // is refused below.
    QByteArray line = socket->readLine(MaxRequest + 2); // the line and its LF
    if (!line.endsWith('\n')) {
        // Cut short, it could name some other address or session.
        socket->write("refused: the request is too long\n");
        socket->disconnectFromServer();
        return;
    }
    // Drops the LF, and a CR or blanks at either end: "end 12\r\n" becomes "end 12".
    line = line.trimmed();
    ucred peer{};
    socklen_t size = sizeof peer;
    ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size);
    const std::string reply = answer(line.toStdString(), peer.uid);
    socket->write(reply.data(), static_cast<qint64>(reply.size()));
    // Qt sends what is still waiting to be written before it closes, so the reply is not lost.
    socket->disconnectFromServer();
}

// Carries out one trimmed request. A reply starts with "ok" and an LF when it was done, or with
// "refused: " and the reason.
std::string ControlSocket::answer(const std::string& request, unsigned uid)
{
    const std::string by = " (control, uid " + std::to_string(uid) + ")";
    agent::Agent& agent = m_server.agent();
    // Read once at the start, because after a release the agent could no longer say who held the
    // lock.
    const auto holder = agent.lockHolder();
    if (request == "sessions") {
        std::string body;
        int count = 0;
        for (const QPointer<Session>& s : m_server.sessions()) {
            // The pointer turns null when its session is deleted, and a connection that has not
            // logged in is not listed.
            if (!s || !s->loggedIn())
                continue;
            ++count;
            // Five fields split by TABs; the last stays empty for a session without the lock, so
            // each line has the same number of fields.
            body += std::to_string(s->agentSession()) + '\t' + s->user() + '\t' + s->peer() + '\t' +
                    utcTime(s->loggedInAt()) + '\t' +
                    (holder && *holder == s->agentSession() ? "holds the editing lock" : "") + '\n';
        }
        serverLog("control: listed " + std::to_string(count) + " session(s)" + by);
        return "ok\n" + body;
    }
    if (request.starts_with("end ")) {
        const std::string idText = request.substr(4);
        std::uint64_t id = 0;
        // The whole text must be a number: "12x" stops early, while an empty text or one too large
        // sets ec. Each case skips every session and ends in the refusal below.
        const auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        for (const QPointer<Session>& s : m_server.sessions()) {
            if (ec != std::errc() || end != idText.data() + idText.size() || !s || !s->loggedIn() ||
                s->agentSession() != id)
                continue;
            // Put together before shutdown, while the session can still be asked. The return right
            // after it leaves the loop before the list is used again.
            const std::string who = "session " + idText + " user=" + s->user() + " peer=" + s->peer();
            serverLog("control: ended " + who + by);
            s->shutdown();
            return "ok\nEnded " + who + " (told \"Session shutdown\").\n";
        }
        serverLog("control: no session " + logText(idText) + " to end" + by);
        return "refused: no session " + logText(idText) + " is open (see: treewright-host sessions)\n";
    }
    if (request == "lock release") {
        // This wording stays when no listed session has the holder's number, though the lock may
        // still be held.
        std::string who = "a session that has gone";
        for (const QPointer<Session>& s : m_server.sessions()) {
            if (s && holder && s->agentSession() == *holder)
                who = "session " + std::to_string(*holder) + " user=" + s->user() + " peer=" + s->peer();
        }
        // The agent's answer decides, not the holder read earlier, so a lock that nobody holds is
        // refused.
        if (!agent.releaseLock()) {
            serverLog("control: lock release, but no session held the editing lock" + by);
            return "refused: no session holds the editing lock\n";
        }
        serverLog("control: released the editing lock of " + who + by);
        return "ok\nReleased the editing lock of " + who + ".\n";
    }
    if (request.starts_with("unlock ")) {
        // Everything after "unlock " is taken as one name, inner blanks included.
        const std::string whom = request.substr(7);
        const int cleared = m_server.throttle().clear(whom);
        serverLog("control: cleared the failed logins of " + logText(whom) + " (" + std::to_string(cleared) +
                  " entries)" + by);
        // Nothing to clear still counts as "ok"; only the wording differs.
        if (cleared == 0)
            return "ok\nNo failed logins of " + logText(whom) + " were counted.\n";
        return "ok\nCleared the failed logins of " + logText(whom) + "; it may log in again at once.\n";
    }
    // A bare "end" lands here too, since trimming removes the blank that the test for "end "
    // needs.
    serverLog("control: unknown request " + logText(request) + by);
    return "refused: unknown request " + logText(request) + "\n";
}
