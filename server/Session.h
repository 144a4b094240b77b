#pragma once

#include "SessionRequests.h"

#include "wire/Wire.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class HostServer;
class QTcpSocket;
class SessionThread;

// One editor connection: handshake, login, then the requests of the logged-in
// user's agent session. A frame it does not understand closes this connection
// only. After login a plain connection is served by a SessionThread; a TLS one
// stays on the event loop.
class Session : public QObject, public FrameSink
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
    void serveOnThread(std::unique_ptr<SessionRequests> requests);
    void threadFinished();
    void send(wire::FrameType type, const wire::Writer& body) override;
    void protocolError(const std::string& reason);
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
    std::string m_pendingUser;                                // the Login waiting in the server's queue
    std::string m_pendingPassword;
    std::string m_checkedHash; // of the account being checked
    std::unique_ptr<SessionRequests> m_requests; // logged in, on the event loop
    std::unique_ptr<SessionThread> m_thread;     // logged in, on a thread of its own
    bool m_closedReported = false;
    bool m_resumePosted = false; // frames left for the next turn of the event loop
    QTimer m_idle;
    QElapsedTimer m_sinceFrame;
    int m_idleLimitMs = 0;
};
