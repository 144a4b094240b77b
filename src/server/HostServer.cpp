/*
 * Accepts connections, wraps each in a Session and keeps the limits on those not yet logged in.
 * Sessions, logins and the listener are handled on this object's thread; only change notices
 * arrive from other threads, through a list under a mutex that a queued call empties. A timer has
 * the agent look for what other processes wrote, which reaches editors the same way. A new
 * connection is counted against the waiting logins and may push one of them out. Shutdown closes
 * the listener first, then the sessions, and emits stopped when the last has gone or the grace
 * time is over.
 */
#include "HostServer.h"

#include "ServerLog.h"
#include "Session.h"
#include "SessionLogin.h"
#include "agent/Agent.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>

#include <stdexcept>

#include <unistd.h>

namespace {
constexpr int ShutdownGraceMs = 3000;
// How often the file is looked at for what other processes (an undo, an import) wrote.
constexpr int ChangeWatchMs = 500;

// Hands every connection on before its handshake, so that a handshake never holds
// the accepting path and counts against the limits on connections not logged in;
// the Session runs the handshake under a deadline of its own.
class TlsListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    // Counts for connections that come in later; a socket already made keeps the configuration it
    // was given.
    void setConfiguration(const QSslConfiguration& tls) { m_tls = tls; }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        // A socket that failed to take the descriptor does not own it, so it has to be closed by
        // hand or it would leak.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(static_cast<int>(descriptor));
            return;
        }
        socket->setSslConfiguration(m_tls);
        addPendingConnection(socket);
    }

private:
    QSslConfiguration m_tls;
};
} // namespace

HostServer::HostServer(agent::Agent& agent, AccountStore& accounts, ServerConfig config, QObject* parent)
    : QObject(parent), m_agent(agent), m_accounts(accounts), m_config(std::move(config)), m_throttle(m_config.throttle)
{
    // Made once, at the configured cost; it stays empty when hashing fails.
    m_decoyHash = hashPassword("decoy password, never an account's", m_config.hashCost).value_or(std::string());
    // Argon2id takes tens of MiB per check: a few at a time is plenty.
    QThreadPool::globalInstance()->setMaxThreadCount(4);
    // The lambda holds accounts by reference, so the store has to outlive every use the agent
    // makes of it.
    m_agent.setAllBranches([&accounts] {
        try {
            std::vector<agent::Branch> out;
            for (const AccountBranch& b : accounts.allBranches())
                out.push_back(agent::Branch{b.view, b.page});
            return out;
        } catch (const AccountError& e) {
            // Unknown branches: the adoption that asked is refused.
            throw std::runtime_error(e.message);
        }
    });
    // The agent tells of a change on the thread that made it; the sessions live here.
    // The notices wait under a mutex of ours, so nothing of them crosses threads
    // inside the event queue.
    m_agent.setChangeListener([this](const std::string& notice) {
        bool first = false;
        {
            const std::lock_guard guard(m_noticesMutex);
            // Only the notice that finds the list empty queues a call. Three changes before the
            // event loop gets round to it make one tellChanges(), which sends all three in order.
            first = m_notices.empty();
            m_notices.push_back(notice);
        }
        if (first)
            QMetaObject::invokeMethod(this, "tellChanges", Qt::QueuedConnection);
    });
    // A first look at once, after the listener is set so that what it finds can be told; the timer
    // then repeats it.
    m_agent.followOtherProcesses();
    m_changeWatch = new QTimer(this);
    connect(m_changeWatch, &QTimer::timeout, this, [this] { m_agent.followOtherProcesses(); });
    m_changeWatch->start(ChangeWatchMs);
}

void HostServer::tellChanges()
{
    std::vector<std::string> notices;
    {
        const std::lock_guard guard(m_noticesMutex);
        // Swapped out under the mutex and sent without it, so a thread making a change never waits
        // for the sending. The list is empty again from here, so the next notice queues a call of
        // its own.
        notices.swap(m_notices);
    }
    for (const std::string& notice : notices) {
        const wire::Writer body = wire::Writer().bytes("Tree changed").u32(0).bytes(notice);
        for (const QPointer<Session>& s : std::as_const(m_sessions)) {
            // The pointer is null for a session already destroyed; one still logging in is told
            // nothing.
            if (s && s->loggedIn())
                s->pushEvent(body);
        }
    }
}

HostServer::~HostServer()
{
    // The order matters: first no new notice may call into this object, then the pool's running
    // jobs finish while the sessions still exist, and only then do the sessions go. Left to
    // QObject's destructor as children, they would be deleted after this object's members are
    // gone.
    m_agent.setChangeListener({});
    QThreadPool::globalInstance()->waitForDone();
    for (const QPointer<Session>& s : std::as_const(m_sessions))
        delete s.data();
}

bool HostServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (m_config.tls) {
        auto* tls = new TlsListener(this);
        tls->setConfiguration(*m_config.tls);
        m_listener = tls;
    } else {
        m_listener = new QTcpServer(this);
    }
    // Connected before listening starts, so that no connection arrives unannounced.
    connect(m_listener, &QTcpServer::pendingConnectionAvailable, this, &HostServer::acceptPending);
    if (!m_listener->listen(address, port)) {
        if (error)
            *error = m_listener->errorString();
        return false;
    }
    return true;
}

void HostServer::setTlsConfiguration(const QSslConfiguration& tls)
{
    m_config.tls = tls;
    // The cast gives null for a plain listener, or before listen(); a plain listener stays plain,
    // and only the stored configuration changes.
    if (auto* server = dynamic_cast<TlsListener*>(m_listener))
        server->setConfiguration(tls);
}

// Tells whether a refusal should be logged: at most once a minute for each key. Refusals at 0, 20
// and 61 seconds give true, false, true. The time is renewed only when the answer is true, so a
// steady stream still leaves a line a minute.
bool HostServer::noteRefusal(const std::string& address)
{
    const auto now = std::chrono::steady_clock::now();
    constexpr auto window = std::chrono::minutes(1);
    // An entry past the window answers just as a missing one would, so dropping these changes no
    // answer and only frees memory.
    if (m_refusalsLogged.size() >= 4096)
        std::erase_if(m_refusalsLogged, [&](const auto& kv) { return now - kv.second >= window; });
    const auto it = m_refusalsLogged.find(address);
    if (it != m_refusalsLogged.end() && now - it->second < window)
        return false;
    m_refusalsLogged[address] = now;
    return true;
}

quint16 HostServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

void HostServer::acceptPending()
{
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        if (m_stopping) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const PeerKey key = peerKey(socket->peerAddress());
        int pending = 0;
        int fromAddress = 0;
        // Counts the logins still waiting, in all and from this address; the comparison adds 1 or
        // 0.
        for (const SessionLogin* login : m_logins) {
            if (login->waiting()) {
                ++pending;
                fromAddress += login->peerAddress() == key.address;
            }
        }
        // The address's own limit is tested first, and no room is made for it: an address at its
        // limit is refused even when the total has space. makeRoom() runs only when the total is
        // full, because it evicts somebody when it succeeds.
        if (fromAddress >= m_config.maxPendingPerAddress || (pending >= m_config.maxPending && !makeRoom(key))) {
            if (noteRefusal("connect " + key.address))
                serverLog("connection refused peer=" + key.address + " (too many connections not logged in)");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* session = new Session(*this, socket, this);
        // Connected and listed before readArrived(), so that a session that closes during that
        // call is still removed and deleted.
        connect(session, &Session::closed, this, &HostServer::sessionGone);
        m_sessions.append(session);
        session->readArrived();
    }
}

bool HostServer::makeRoom(const PeerKey& key)
{
    const auto now = std::chrono::steady_clock::now();
    const auto grace = std::chrono::milliseconds(m_config.pendingGraceMs);
    // The two lists are filled in step, so an index into table names the same login in logins. The
    // entries point at the logins' own keys and are good only for this call.
    std::vector<SessionLogin*> logins;
    std::vector<PendingEntry> table;
    for (SessionLogin* login : m_logins) {
        if (!login->waiting())
            continue;
        logins.push_back(login);
        table.push_back(PendingEntry{.key = &login->peerKey(),
                                     .hashing = login->checking(),
                                     .loginWaiting = login->inCheck(),
                                     .loginSent = login->loginSent(),
                                     .young = now - login->accepted() < grace,
                                     .failures = m_throttle.failures(login->peerAddress())});
    }
    // Without a choice nobody is evicted, and the caller refuses the newcomer.
    const std::optional<std::size_t> victim = chooseToGiveWay(table, key);
    if (!victim)
        return false;
    logins[*victim]->evict();
    return true;
}

void HostServer::loginStarted(SessionLogin* login)
{
    m_logins.push_back(login);
}

void HostServer::loginEnded(SessionLogin* login)
{
    std::erase(m_logins, login);
}

void HostServer::sessionGone(Session* session)
{
    m_sessions.removeAll(session);
    // Deleted later, as the session is still inside the signal that led here.
    session->deleteLater();
    if (m_stopping && m_sessions.isEmpty())
        QTimer::singleShot(0, this, &HostServer::stopped);
}

void HostServer::shutdown()
{
    if (m_stopping)
        return;
    // Set before anything closes, so that acceptPending() drops late connections and sessionGone()
    // knows to emit stopped after the last session.
    m_stopping = true;
    if (m_listener)
        m_listener->close();
    serverLog("shutting down: " + std::to_string(m_sessions.size()) + " session(s)");
    if (m_sessions.isEmpty()) {
        // Emitted from the event loop, so the caller of shutdown() has returned before stopped
        // arrives, just as when there are sessions to wait for.
        QTimer::singleShot(0, this, &HostServer::stopped);
        return;
    }
    // A copy: a session whose socket closes at once leaves m_sessions inside shutdown().
    const QList<QPointer<Session>> sessions = m_sessions;
    for (const QPointer<Session>& s : sessions)
        if (s)
            s->shutdown();
    // A peer that never acknowledges the close does not keep the host from stopping.
    QTimer::singleShot(ShutdownGraceMs, this, &HostServer::stopped);
}
