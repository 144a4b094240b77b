#pragma once

#include "SessionLogin.h"
#include "SessionRequests.h"

#include "wire/Wire.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <string>

class HostServer;
class QTcpSocket;
class SessionThread;

// One editor connection on the event loop: it reads and splits the frames, sends
// the replies, keeps the deadlines and closes. Before login the frames go to its
// SessionLogin. After login a plain connection is handed to a SessionThread; a TLS
// one stays here and its requests are answered on the event loop. A frame it does
// not understand closes this connection only.
class Session : public QObject, private LoginLink
{
    Q_OBJECT
public:
    Session(HostServer& server, QTcpSocket* socket, QObject* parent = nullptr);
    ~Session() override;

    // The server is stopping: send "Session shutdown" and close.
    void shutdown();
    // Logged in: sends the event frame now.
    void pushEvent(const wire::Writer& body);
    // Handles what came with the connection at once, so that a Login already sent
    // counts as one (for which connection gives way) from the start.
    void readArrived();
    bool loggedIn() const { return m_state == State::Ready; }
    const std::string& peerAddress() const { return m_peerAddress; }
    // Logged in: the account, the address and port, when, and the agent's session.
    const std::string& user() const { return m_user; }
    const std::string& peer() const { return m_peer; }
    std::int64_t loggedInAt() const { return m_loggedInAt; }
    std::uint64_t agentSession() const { return m_agentSession; }

signals:
    void closed(Session* session);

private:
    enum class State
    {
        LoggingIn,
        Ready,
        Closing,
    };

    void readFrames();
    void readFramesNow();
    void postReadFrames();
    // Replies not yet taken by the kernel, TLS records included.
    qint64 unsent() const;
    void repliesWritten();
    void handshakeDone();
    void handshakeFailed(QAbstractSocket::SocketError error);
    // Closes at once: a connection in its handshake has no one to tell why.
    void drop();
    bool handleFrame(const wire::Frame& frame);
    void serveOnThread(std::unique_ptr<SessionRequests> requests);
    void threadFinished();
    void onDisconnected();
    void restartIdle(int limitMs);
    std::string who() const;

    // LoginLink, and the sink of a TLS session's replies
    void send(wire::FrameType type, const wire::Writer& body) override;
    bool closing() const override { return m_state == State::Closing; }
    void protocolError(const std::string& reason) override;
    void closeAfterReplies() override;
    void serve(const std::string& user, std::string loginHash) override;
    void resumeReading() override { readFrames(); }

    HostServer& m_server;
    QTcpSocket* m_socket;
    wire::FrameSplitter m_splitter;
    bool m_tls = false;
    State m_state = State::LoggingIn;
    std::string m_peer;        // address and port, for the log
    std::string m_peerAddress; // what failed logins are counted by
    std::string m_user;
    SessionLogin m_login;
    std::unique_ptr<SessionRequests> m_requests; // logged in, on the event loop
    std::unique_ptr<SessionThread> m_thread;     // logged in, on a thread of its own
    bool m_closedReported = false;
    bool m_resumePosted = false; // frames left for the next turn of the event loop
    bool m_reading = false;      // inside readFrames: a flush may emit readyRead again
    bool m_paused = false;       // replies backed up: no frame is read until they drain
    QTimer m_handshake;
    QTimer m_idle;
    QElapsedTimer m_sinceFrame;
    int m_idleLimitMs = 0;
    std::int64_t m_loggedInAt = 0; // Unix seconds
    std::uint64_t m_agentSession = 0;
};
