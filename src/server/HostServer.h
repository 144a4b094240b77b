#pragma once

#include "AccountStore.h"
#include "LoginThrottle.h"
#include "PasswordHash.h"
#include "PendingTable.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class Session;
class SessionLogin;

namespace agent {
class Agent;
}

struct ServerConfig
{
    std::optional<QSslConfiguration> tls; // set: every connection speaks TLS
    HashCost hashCost = HashCost::Interactive;
    LoginThrottle::Policy throttle;
    // Short, so that connections that never log in hold their slot briefly.
    int loginTimeoutMs = 10000;
    // A TLS handshake not done by then closes its connection.
    int handshakeTimeoutMs = 10000;
    // A download whose next part is not asked for by then is given up.
    int downloadTimeoutMs = 60000;
    int idleTimeoutMs = 120000;
    // Connections not yet logged in, per address and in all. When all are taken, a
    // newcomer takes the slot of one from the network that holds the most, so a
    // flood from some networks keeps no other address out.
    int maxPendingPerAddress = 8;
    int maxPending = 64;
    // An address's only connection gives way after its equals for this long, if no
    // Login has come: its time to send one.
    int pendingGraceMs = 3000;
};

// Accepts editor connections and runs one Session per connection over the one
// agent. Everything happens on the thread's event loop; only password checks run
// on a worker so a slow hash never holds up the other sessions.
class HostServer : public QObject
{
    Q_OBJECT
public:
    HostServer(agent::Agent& agent, AccountStore& accounts, ServerConfig config, QObject* parent = nullptr);
    ~HostServer() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;
    // The TLS settings for connections accepted from now on; the open ones keep theirs.
    void setTlsConfiguration(const QSslConfiguration& tls);

    // Tells every session "Session shutdown", lets the frames go out, closes
    // every connection and then emits stopped().
    void shutdown();

    agent::Agent& agent() { return m_agent; }
    AccountStore& accounts() { return m_accounts; }
    LoginThrottle& throttle() { return m_throttle; }
    LoginQueue& loginQueue() { return m_loginQueue; }
    // Whether a lock-out refusal of address is worth a log line: one per minute.
    bool noteRefusal(const std::string& address);
    const ServerConfig& config() const { return m_config; }
    // Every connection, logged in or not, that has not closed yet.
    QList<QPointer<Session>> sessions() const { return m_sessions; }
    // The connections not logged in yet, oldest first: a login is in the table
    // from its start until it succeeds or its connection goes.
    void loginStarted(SessionLogin* login);
    void loginEnded(SessionLogin* login);
    // A hash to check unknown names against, so they take as long as known ones.
    const std::string& decoyHash() const { return m_decoyHash; }

signals:
    void stopped();

private slots:
    // Sends the change notices that came to every logged-in session, in order.
    void tellChanges();

private:
    void acceptPending();
    // Closes a not-logged-in connection for a newcomer from key, from the holders
    // that hold the most; false when the newcomer is to be closed instead.
    bool makeRoom(const PeerKey& key);
    void sessionGone(Session* session);

    agent::Agent& m_agent;
    AccountStore& m_accounts;
    ServerConfig m_config;
    LoginThrottle m_throttle;
    LoginQueue m_loginQueue;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> m_refusalsLogged;
    std::string m_decoyHash;
    QTcpServer* m_listener = nullptr;
    QList<QPointer<Session>> m_sessions;
    std::vector<SessionLogin*> m_logins;
    bool m_stopping = false;
    QTimer* m_changeWatch = nullptr; // commits by other processes to the file
    std::mutex m_noticesMutex;
    std::vector<std::string> m_notices;
};
