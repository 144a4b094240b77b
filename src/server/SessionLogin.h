#pragma once

#include "PendingTable.h"
#include "SessionRequests.h"

#include "wire/Wire.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

class HostServer;

// What the login phase asks of the connection it runs on.
class LoginLink : public FrameSink
{
public:
    virtual bool closing() const = 0;
    virtual void protocolError(const std::string& reason) = 0;
    // A refusal that ends the connection is out: close once the peer has had it.
    virtual void closeAfterReplies() = 0;
    // The password was right: from now on the user's requests are served.
    virtual void serve(const std::string& user, std::string loginHash) = 0;
    // A refusal is out: the frames that waited behind the Login may be read.
    virtual void resumeReading() = 0;

protected:
    ~LoginLink() = default;
};

// The login phase of one connection: Hello, then Login through the server's login
// queue and throttle, the password checked on a worker so that no other session
// waits for the hash. Pings are answered meanwhile.
class SessionLogin : public QObject
{
    Q_OBJECT
public:
    SessionLogin(HostServer& server, LoginLink& link, std::string peer, const QHostAddress& peerAddress);
    ~SessionLogin() override;

    // Answers one frame before login. False: read no further frames now.
    bool handleFrame(const wire::Frame& frame);
    // A login is being checked; frames wait in the splitter.
    bool busy() const { return m_busy; }
    // Its password is being hashed now; a login still waiting in the queue is not.
    bool checking() const { return *m_hashing; }
    // Its Login waits for a check or for the check's result.
    bool inCheck() const { return m_inCheck; }
    // Holds a slot in the server's table of connections not logged in.
    bool waiting() const { return !m_ended && !m_link.closing(); }
    // A Login of it has arrived, answered or not.
    bool loginSent() const { return m_loginSent; }
    std::chrono::steady_clock::time_point accepted() const { return m_accepted; }
    const std::string& peerAddress() const { return m_key.address; }
    const PeerKey& peerKey() const { return m_key; }
    // Gives up the slot for a newcomer: the connection is closed.
    void evict();

private:
    bool handleHello(wire::Reader& in);
    bool handleLogin(wire::Reader& in);
    void startCheck();
    void refuseLockedOut(const std::string& user);
    void finishLogin(const std::string& user, bool ok, std::chrono::milliseconds delay);

    HostServer& m_server;
    LoginLink& m_link;
    std::string m_peer; // address and port, for the log
    PeerKey m_key;      // its address, what failed logins are counted by, and networks
    std::chrono::steady_clock::time_point m_accepted = std::chrono::steady_clock::now();
    bool m_loginSent = false;
    bool m_welcomed = false; // Hello is answered; Login comes next
    bool m_busy = false;
    bool m_inCheck = false;
    bool m_ended = false;  // logged in: out of the server's table
    bool m_queued = false; // waiting in the server's login queue, not yet started
    // Set when this connection goes, so that a check not yet begun is skipped.
    std::shared_ptr<std::atomic<bool>> m_gone = std::make_shared<std::atomic<bool>>(false);
    // Set by the worker while it hashes.
    std::shared_ptr<std::atomic<bool>> m_hashing = std::make_shared<std::atomic<bool>>(false);
    std::string m_pendingUser; // the Login waiting in the server's queue
    std::string m_pendingPassword;
    std::string m_checkedHash; // of the account being checked
};
