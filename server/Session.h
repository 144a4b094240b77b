#pragma once

#include "host/Wire.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>

class HostServer;
class QTcpSocket;

// One editor connection: handshake, login, then the requests of the logged-in
// user's agent session. A frame it does not understand closes this connection
// only.
class Session : public QObject
{
    Q_OBJECT
public:
    Session(HostServer& server, QTcpSocket* socket, QObject* parent = nullptr);
    ~Session() override;

    // The server is stopping: send "Session shutdown" and close.
    void shutdown();
    bool loggedIn() const { return m_state == State::Ready; }
    const std::string& peerAddress() const { return m_peerAddress; }

signals:
    void closed(Session* session);

private:
    enum class State
    {
        Hello,
        Login,
        Ready,
        Closing,
    };

    void readFrames();
    bool handleFrame(const wire::Frame& frame);
    bool handleHello(wire::Reader& in);
    bool handleLogin(wire::Reader& in);
    void startCheck();
    void refuseLockedOut(const std::string& user);
    void finishLogin(const std::string& user, bool ok, std::chrono::milliseconds delay);
    bool handleRequest(const wire::Frame& frame);
    void send(wire::FrameType type, const wire::Writer& body);
    void protocolError(const std::string& reason);
    // The account still exists with the hash it logged in with.
    bool accountUnchanged(bool now);
    void logChange(const std::string& command, const std::string& reply);
    void onDisconnected();
    void restartIdle(int limitMs);
    std::string who() const;

    HostServer& m_server;
    QTcpSocket* m_socket;
    wire::FrameSplitter m_splitter;
    bool m_tls = false;
    State m_state = State::Hello;
    bool m_busy = false;       // a login is being checked; frames wait in the splitter
    std::string m_peer;        // address and port, for the log
    std::string m_peerAddress; // what failed logins are counted by
    std::string m_user;
    std::chrono::steady_clock::time_point m_accountCheckedAt; // when the account was last looked up
    std::string m_pendingUser;                                // the Login waiting in the server's queue
    std::string m_pendingPassword;
    std::string m_checkedHash; // of the account being checked
    std::string m_loginHash;   // of the logged-in account, to notice a change
    std::uint64_t m_agentSession = 0;
    bool m_hasAgentSession = false;
    bool m_holdsLock = false;
    bool m_closedReported = false;
    bool m_resumePosted = false; // frames left for the next turn of the event loop
    QTimer m_idle;
    QElapsedTimer m_sinceFrame;
    int m_idleLimitMs = 0;
};
