/*
 * Takes a connection from its first frame to a checked password: Hello, then Login, with Ping
 * answered at any point. A Login waits in the server's queue, startCheck sends its hash check to a
 * pool worker, and the result is posted back to the application's thread, where finishLogin serves
 * or refuses. The connection may go away at any of these steps, so the callbacks hold QPointers
 * and the worker reads a shared m_gone flag. Each check the queue starts must be matched by one
 * done() for its address, whatever the outcome.
 */
#include "SessionLogin.h"

#include "HostServer.h"
#include "ServerLog.h"

#include "agent/Agent.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

using wire::FrameType;

namespace {
// Lower than the 8192-byte frame limit the session sets before login, so a longer password can
// still arrive and has to be handled in startCheck.
constexpr std::size_t MaxPasswordBytes = 4096;
}

SessionLogin::SessionLogin(HostServer& server, LoginLink& link, std::string peer, const QHostAddress& peerAddress)
    : m_server(server), m_link(link), m_peer(std::move(peer)), m_key(::peerKey(peerAddress))
{
    m_server.loginStarted(this);
}

SessionLogin::~SessionLogin()
{
    *m_gone = true;
    // Only a login still waiting is withdrawn. Once its check has started, the early exit or the
    // completion callback calls done() instead.
    if (m_queued)
        m_server.loginQueue().withdraw(m_key.address, this);
    m_server.loginEnded(this);
    wire::wipe(m_pendingPassword);
}

// The check may be at any stage when this closes the link. If still queued, startCheck finds the
// link closing and frees the queue; if with a worker, finishLogin finds the same and sends
// nothing.
void SessionLogin::evict()
{
    // Its check, if still waiting for a worker, costs no hash: a flood's connections
    // give way just when theirs come up, and the checks behind them wait.
    *m_gone = true;
    m_link.protocolError("Too many connections are waiting to log in");
}

// False tells the read loop to stop, because the connection is closing. True is also returned for
// a Login whose check is pending; the loop then only buffers input.
bool SessionLogin::handleFrame(const wire::Frame& frame)
{
    const auto type = static_cast<FrameType>(frame.type);
    wire::Reader in(frame.body);
    if (type == FrameType::Ping) {
        const std::uint32_t token = in.u32();
        if (!in.finish()) {
            m_link.protocolError("malformed Ping");
            return false;
        }
        m_link.send(FrameType::Pong, wire::Writer().u32(token));
        return true;
    }
    // A second Hello, or a Login before Welcome, falls through to the error at the end. Login may
    // be repeated after a wrong password.
    if (!m_welcomed && type == FrameType::Hello)
        return handleHello(in);
    if (m_welcomed && type == FrameType::Login) {
        // Set before parsing, so a malformed or refused Login counts as sent as well.
        m_loginSent = true;
        return handleLogin(in);
    }
    m_link.protocolError("unexpected frame type " + std::to_string(frame.type));
    return false;
}

bool SessionLogin::handleHello(wire::Reader& in)
{
    const std::string magic = in.bytes();
    const std::uint16_t version = in.u16();
    // The fields are read first and checked once here; none of them may be used before finish()
    // has succeeded.
    if (!in.finish()) {
        m_link.protocolError("malformed Hello");
        return false;
    }
    // An editor of version 1 is welcomed with this version all the same, so that it
    // says the host speaks another one; it cannot read the files of this one.
    if (magic != wire::Magic || version < 1) {
        m_link.protocolError("Unsupported protocol version");
        return false;
    }
    m_link.send(FrameType::Welcome, wire::Writer()
                                        .u16(wire::ProtocolVersion)
                                        .bytes(m_server.agent().systemName())
                                        .bytes(m_server.agent().systemTitle()));
    m_welcomed = true;
    return true;
}

bool SessionLogin::handleLogin(wire::Reader& in)
{
    const std::string user = in.bytes();
    std::string password = in.bytes();
    if (!in.finish()) {
        wire::wipe(password);
        m_link.protocolError("malformed Login");
        return false;
    }
    // Tested before queueing, so a locked-out address takes up no place in the queue. startCheck
    // tests again when the turn comes.
    if (m_server.throttle().lockedOut(m_key.address, user, LoginThrottle::Clock::now())) {
        wire::wipe(password);
        refuseLockedOut(user);
        return false;
    }
    m_pendingUser = user;
    wire::wipe(m_pendingPassword);
    m_pendingPassword = std::move(password);
    wire::wipe(password); // a short string's move is a copy
    m_busy = true;
    m_inCheck = true;
    QPointer<SessionLogin> self(this);
    QPointer<HostServer> server(&m_server);
    const std::string address = m_key.address;
    m_queued = true; // cleared at once when the check starts now
    // The callback may run inside enqueue or much later. If this login has gone by then, the
    // callback still has to call done(), or the address would keep its turn.
    const bool queued = m_server.loginQueue().enqueue(address, this, [self, server, address] {
        if (self)
            self->startCheck();
        else if (server)
            server->loginQueue().done(address);
    });
    // Undoes the state set above, so the destructor does not withdraw an entry that was never
    // queued.
    if (!queued) {
        m_queued = false;
        wire::wipe(m_pendingPassword);
        m_busy = false;
        m_inCheck = false;
        m_link.protocolError("Too many logins waiting. Try again later.");
        return false;
    }
    // enqueue may already have run startCheck, which can refuse the login and close the link.
    return !m_link.closing();
}

void SessionLogin::refuseLockedOut(const std::string& user)
{
    if (m_server.noteRefusal(m_key.address))
        serverLog("login refused user=" + logText(user, 32) + " peer=" + m_peer + " (too many failures)");
    const auto wait = m_server.throttle().lockedOutFor(m_key.address, user, LoginThrottle::Clock::now());
    // The lockout may run out between the test and this second look at the clock; a wait of 0 is
    // then told as 1 second.
    const std::string text = "Too many failed logins from this address. Try again in " +
                             waitInWords(std::max(wait, std::chrono::seconds(1))) + ".";
    m_link.send(FrameType::LoginRefused,
                wire::Writer().bytes(text).u8(static_cast<std::uint8_t>(wire::RefusalReason::TooManyFailures)));
    // Once is enough: a locked-out peer gets no more answers to pipeline.
    m_link.closeAfterReplies();
}

void SessionLogin::startCheck()
{
    m_queued = false;
    const std::string user = std::move(m_pendingUser);
    std::string password = m_pendingPassword;
    wire::wipe(m_pendingPassword);
    // Logins queued earlier may have failed since handleLogin looked, so the throttle is asked
    // again. A closing link is tested first, and begin() is then not called.
    if (m_link.closing() || !m_server.throttle().begin(m_key.address, user, LoginThrottle::Clock::now())) {
        wire::wipe(password);
        if (!m_link.closing())
            refuseLockedOut(user);
        m_server.loginQueue().done(m_key.address);
        return;
    }
    std::optional<std::string> hash;
    // An oversized password is refused like a wrong one, without hashing megabytes.
    if (isValidAccountName(user) && password.size() <= MaxPasswordBytes) {
        try {
            hash = m_server.accounts().hashOf(user);
        } catch (const AccountError& e) {
            // With no hash read, the login goes on like one for an unknown name: decoy check, then
            // the ordinary refusal.
            serverLog("cannot read accounts: " + e.message);
        }
    }
    const bool known = hash.has_value();
    // Unknown names are checked against a decoy so that timing does not tell them apart.
    std::string checkAgainst = known ? *hash : m_server.decoyHash();
    // Kept so that the session is served with the very hash the password was checked against, even
    // if the account changes meanwhile.
    m_checkedHash = known ? *hash : std::string();
    // Such a password never had its hash looked up, so known is false and the login fails whatever
    // the decoy check returns.
    if (password.size() > MaxPasswordBytes)
        wire::wipe(password);
    QPointer<SessionLogin> self(this);
    QPointer<HostServer> server(&m_server);
    const std::string address = m_key.address;
    // A connection that went while the check waited for a worker costs no hash.
    QThreadPool::globalInstance()->start(
        [self, server, address, user, known, checkAgainst, password, gone = m_gone, hashing = m_hashing]() mutable {
            bool ok = false;
            if (!*gone) {
                *hashing = true;
                // verifyPassword must stay on the left of &&. With known first, an unknown name
                // would skip the hash and answer faster.
                ok = verifyPassword(checkAgainst, password) && known;
                *hashing = false;
            }
            wire::wipe(password);
            // The worker only carries the QPointers along. They are tested and followed on the
            // application's thread, where the throttle and the queue are used too.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, server, address, user, ok] {
                    if (!server)
                        return;
                    // Counted even when the peer has gone, or closing would skip the count.
                    std::chrono::milliseconds delay{0};
                    if (ok)
                        server->throttle().recordSuccess(address, user);
                    else
                        delay = server->throttle().recordFailure(address, user, LoginThrottle::Clock::now());
                    if (self)
                        self->finishLogin(user, ok, delay);
                    // Comes last, so the result is already counted when the queue moves on for
                    // this address.
                    server->loginQueue().done(address);
                },
                Qt::QueuedConnection);
        });
    wire::wipe(password);
}

void SessionLogin::finishLogin(const std::string& user, bool ok, std::chrono::milliseconds delay)
{
    m_inCheck = false;
    if (m_link.closing())
        return;
    if (ok) {
        // Cleared before serve(), which leads to reading frames again; a login still busy would
        // only buffer them.
        m_busy = false;
        m_ended = true;
        m_server.loginEnded(this);
        m_link.serve(user, std::move(m_checkedHash));
        return;
    }
    serverLog("login refused user=" + logText(user, 32) + " peer=" + m_peer + " (wrong name or password)");
    // The login stays busy during the delay, so further guesses sent ahead wait as well. With this
    // as context, the timer does not fire once the login is destroyed.
    QTimer::singleShot(delay, this, [this] {
        m_busy = false;
        if (m_link.closing())
            return;
        m_link.send(FrameType::LoginRefused, wire::Writer()
                                                 .bytes("Wrong user name or password.")
                                                 .u8(static_cast<std::uint8_t>(wire::RefusalReason::WrongCredentials)));
        // Frames buffered during the check raise no new readyRead, so reading has to be started
        // again by hand.
        m_link.resumeReading();
    });
}
