#include "Session.h"

#include "HostServer.h"
#include "ServerLog.h"
#include "SessionHandover.h"
#include "SessionThread.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <sodium.h>
#include <sys/socket.h>

#include <array>
#include <string_view>

using wire::FrameType;

namespace {

constexpr qint64 MaxUnsentBytes = 64ll * 1024 * 1024;
// Past this the session reads no further requests until its replies drain; the
// peer's own data waits in the kernel meanwhile.
constexpr qint64 PauseAboveBytes = 4ll * 1024 * 1024;
// What a TLS socket decrypts ahead of the session's reading.
constexpr qint64 TlsReadBufferBytes = 1024 * 1024;
constexpr int CloseGraceMs = 2000;
// Hello and Login are tiny: before login, a peer may not make the server hold much.
constexpr std::uint32_t MaxFrameBeforeLogin = 8 * 1024;
constexpr std::size_t MaxBufferedBeforeLogin = 64 * 1024;
// A peer that pipelines requests gets this many per turn of the event loop, so
// the other sessions are served in between.
constexpr int MaxFramesPerTurn = 64;

std::string peerText(const QTcpSocket* socket)
{
    const QHostAddress a = socket->peerAddress();
    const QString host =
        a.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(a.toString()) : a.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket->peerPort()).toStdString();
}

// Shared by every session: they all run on the server's one thread, and a read is
// handed to the session's splitter before anything else happens.
std::array<char, 64 * 1024> g_readChunk;

} // namespace

Session::Session(HostServer& server, QTcpSocket* socket, QObject* parent)
    : QObject(parent), m_server(server), m_socket(socket), m_peer(peerText(socket)),
      m_peerAddress(socket->peerAddress().toString().toStdString()),
      m_login(server, *this, m_peer, socket->peerAddress())
{
    m_socket->setParent(this);
    m_tls = qobject_cast<QSslSocket*>(m_socket) != nullptr;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &Session::readFrames);
    connect(m_socket, &QTcpSocket::disconnected, this, &Session::onDisconnected);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        // Frames only note the time; the timer catches up with them when it fires.
        const qint64 left = m_idleLimitMs - m_sinceFrame.elapsed();
        if (left > 0) {
            m_idle.start(static_cast<int>(left));
            return;
        }
        if (auto* tls = qobject_cast<QSslSocket*>(m_socket); tls && !tls->isEncrypted()) {
            serverLog("TLS handshake timed out peer=" + m_peer);
            drop();
            return;
        }
        serverLog("closing idle connection " + who());
        protocolError("idle for too long");
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Session::repliesWritten);
    m_splitter.setMaxFrame(MaxFrameBeforeLogin);
    m_splitter.limitRequests();
    // The login deadline is set once: no frame before LoginOk moves it.
    restartIdle(m_server.config().loginTimeoutMs);
    if (auto* tls = qobject_cast<QSslSocket*>(m_socket)) {
        tls->setReadBufferSize(TlsReadBufferBytes);
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &Session::repliesWritten);
        connect(tls, &QSslSocket::encrypted, this, &Session::handshakeDone);
        connect(tls, &QSslSocket::errorOccurred, this, &Session::handshakeFailed);
        m_handshake.setSingleShot(true);
        connect(&m_handshake, &QTimer::timeout, this, [this] {
            serverLog("TLS handshake timed out peer=" + m_peer);
            drop();
        });
        m_handshake.start(m_server.config().handshakeTimeoutMs);
        tls->startServerEncryption();
        return;
    }
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &Session::readFrames, Qt::QueuedConnection);
}

void Session::readArrived()
{
    if (m_tls || !m_socket)
        return;
    // Qt reads the socket on its next turn; what the kernel holds already is taken now.
    if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(0))
        return;
    readFrames();
}

void Session::handshakeDone()
{
    m_handshake.stop();
    if (m_socket && m_socket->bytesAvailable() > 0)
        postReadFrames();
}

void Session::handshakeFailed(QAbstractSocket::SocketError error)
{
    auto* tls = qobject_cast<QSslSocket*>(m_socket);
    if (!tls || tls->isEncrypted() || m_state == State::Closing)
        return;
    // A peer that hangs up in its handshake is logged as any connection closed before login.
    if (error != QAbstractSocket::RemoteHostClosedError)
        serverLog("TLS handshake failed peer=" + m_peer + ": " + tls->errorString().toStdString());
    drop();
}

void Session::drop()
{
    m_state = State::Closing;
    m_handshake.stop();
    if (m_socket)
        m_socket->abort();
    onDisconnected();
}

qint64 Session::unsent() const
{
    if (!m_socket)
        return 0;
    const auto* tls = qobject_cast<const QSslSocket*>(m_socket);
    return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void Session::repliesWritten()
{
    if (m_paused && unsent() <= PauseAboveBytes / 2) {
        m_paused = false;
        postReadFrames();
    }
}

void Session::postReadFrames()
{
    if (m_resumePosted)
        return;
    m_resumePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_resumePosted = false;
            readFrames();
        },
        Qt::QueuedConnection);
}

Session::~Session()
{
    m_thread.reset(); // cuts its link and waits for it before the agent can go
}

void Session::restartIdle(int limitMs)
{
    m_sinceFrame.start();
    // Re-arming a timer per frame costs more than the frame; an earlier expiry only
    // looks again.
    if (!m_idle.isActive() || limitMs < m_idleLimitMs)
        m_idle.start(limitMs);
    m_idleLimitMs = limitMs;
}

std::string Session::who() const
{
    return (m_user.empty() ? std::string() : "user=" + m_user + " ") + "peer=" + m_peer;
}

void Session::readFrames()
{
    // A flush inside may decrypt more and emit readyRead: that turn comes later, not
    // deeper in the stack.
    if (m_reading) {
        postReadFrames();
        return;
    }
    m_reading = true;
    readFramesNow();
    m_reading = false;
}

void Session::readFramesNow()
{
    // A call queued before the session moved to its thread finds no socket here.
    if (m_state == State::Closing || !m_socket || m_paused)
        return;
    const std::size_t maxBuffered =
        m_state == State::Ready ? 2 * static_cast<std::size_t>(wire::MaxFrameSize) : MaxBufferedBeforeLogin;
    wire::Frame frame;
    // The frames already read first, then a chunk more when they run out: what the
    // peer sends ahead waits in the socket, not in the session.
    for (int handled = 0;; ++handled) {
        if (m_state == State::Closing)
            return;
        if (m_login.busy()) {
            // Nothing is handled while the password is checked, but what comes in is
            // taken in, within the bound before login.
            for (;;) {
                const qint64 got = m_socket->read(g_readChunk.data(), static_cast<qint64>(g_readChunk.size()));
                if (got <= 0)
                    return;
                m_splitter.feed(std::string_view(g_readChunk.data(), static_cast<std::size_t>(got)));
                if (m_splitter.buffered() > maxBuffered) {
                    protocolError("too much data ahead of its replies");
                    return;
                }
            }
        }
        if (unsent() > PauseAboveBytes) {
            m_socket->flush();
            m_paused = unsent() > PauseAboveBytes;
            if (!m_paused)
                postReadFrames();
            return;
        }
        if (handled == MaxFramesPerTurn) {
            m_socket->flush();
            postReadFrames();
            return;
        }
        const auto r = m_splitter.next(frame);
        if (r == wire::FrameSplitter::Result::NeedMore) {
            const qint64 got = m_socket->read(g_readChunk.data(), static_cast<qint64>(g_readChunk.size()));
            if (got <= 0) {
                // Replies go out now rather than on the next turn of the event loop.
                m_socket->flush();
                return;
            }
            m_splitter.feed(std::string_view(g_readChunk.data(), static_cast<std::size_t>(got)));
            if (m_splitter.buffered() > maxBuffered) {
                protocolError("too much data ahead of its replies");
                return;
            }
            --handled; // reading is no frame
            continue;
        }
        if (r == wire::FrameSplitter::Result::Error) {
            protocolError("frame length out of range");
            return;
        }
        const bool login = frame.type == static_cast<std::uint8_t>(FrameType::Login);
        const bool goOn = handleFrame(frame);
        if (login) {
            // No copy of the password outlives its check.
            wire::wipe(frame.body);
            m_splitter.wipeConsumed();
            sodium_memzero(g_readChunk.data(), g_readChunk.size());
        }
        if (!goOn)
            return;
    }
}

bool Session::handleFrame(const wire::Frame& frame)
{
    if (m_state == State::LoggingIn)
        return m_login.handleFrame(frame);
    // Frames are read here after login only on TLS: a plain session has gone to its thread.
    restartIdle(m_server.config().idleTimeoutMs);
    if (const auto reason = m_requests->handle(frame, *this)) {
        protocolError(*reason);
        return false;
    }
    return m_state != State::Closing;
}

void Session::serve(const std::string& user, std::string loginHash)
{
    m_user = user;
    auto requests =
        std::make_unique<SessionRequests>(m_server.agent(), m_server.accounts(), user, std::move(loginHash), m_peer);
    requests->setDownloadTimeout(std::chrono::milliseconds(m_server.config().downloadTimeoutMs));
    m_state = State::Ready;
    m_loggedInAt = static_cast<std::int64_t>(std::time(nullptr));
    m_agentSession = requests->agentSession();
    m_splitter.setMaxFrame(wire::MaxFrameSize);
    serverLog("session opened " + who());
    if (!m_tls) {
        serveOnThread(std::move(requests));
        return;
    }
    m_requests = std::move(requests);
    restartIdle(m_server.config().idleTimeoutMs);
    send(FrameType::LoginOk, wire::Writer());
    QMetaObject::invokeMethod(this, &Session::readFrames, Qt::QueuedConnection);
}

void Session::serveOnThread(std::unique_ptr<SessionRequests> requests)
{
    m_idle.stop();
    // No slot of this session runs during the move.
    m_socket->disconnect(this);
    SessionThread::Settings settings;
    settings.idleTimeoutMs = m_server.config().idleTimeoutMs;
    settings.sendTimeoutMs = m_server.config().idleTimeoutMs;
    settings.closeGraceMs = CloseGraceMs;
    // ~Session waits for the thread, so this outlives the call.
    m_thread = handOverToThread(
        *m_socket, std::move(m_splitter), std::move(requests), settings,
        [this] { QMetaObject::invokeMethod(this, &Session::threadFinished, Qt::QueuedConnection); }, who());
    m_socket = nullptr;
    m_splitter = wire::FrameSplitter();
    if (!m_thread) {
        m_state = State::Closing;
        m_closedReported = true;
        QMetaObject::invokeMethod(
            this, [this] { emit closed(this); }, Qt::QueuedConnection);
    }
}

void Session::threadFinished()
{
    if (m_closedReported)
        return;
    m_closedReported = true;
    m_state = State::Closing;
    emit closed(this);
}

void Session::send(FrameType type, const wire::Writer& body)
{
    if (!m_socket || (m_state == State::Closing && type != FrameType::Error && type != FrameType::Event))
        return;
    const auto frame = body.frame(type);
    if (!frame) {
        serverLog("reply too long to send " + who());
        return;
    }
    std::size_t sent = 0;
    // Plain TCP with nothing queued: straight to the socket. Qt's buffered path would
    // arm and disarm a write notifier around every reply.
    if (!m_tls && m_socket->bytesToWrite() == 0 && m_socket->state() == QAbstractSocket::ConnectedState) {
        const auto n = ::send(static_cast<int>(m_socket->socketDescriptor()), frame->data(), frame->size(),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = static_cast<std::size_t>(n); // a failure is left to the read side to notice
    }
    if (sent < frame->size())
        m_socket->write(frame->data() + sent, static_cast<qint64>(frame->size() - sent));
    if (unsent() > MaxUnsentBytes) {
        serverLog("peer does not read its replies " + who());
        m_state = State::Closing;
        m_socket->abort();
    }
}

void Session::closeAfterReplies()
{
    m_state = State::Closing;
    // The session ends now: the lock waits for neither the peer's reading nor its end.
    if (m_requests)
        m_requests->end();
    m_socket->disconnectFromHost();
    QTimer::singleShot(CloseGraceMs, m_socket, &QTcpSocket::abort);
}

void Session::protocolError(const std::string& reason)
{
    if (m_state == State::Closing || !m_socket)
        return;
    if (auto* tls = qobject_cast<QSslSocket*>(m_socket); tls && !tls->isEncrypted()) {
        serverLog("closing connection in its TLS handshake peer=" + m_peer + ": " + reason);
        drop();
        return;
    }
    serverLog("protocol error " + who() + ": " + reason);
    send(FrameType::Error, wire::Writer().bytes(reason));
    closeAfterReplies();
}

void Session::pushEvent(const wire::Writer& body)
{
    if (m_thread)
        m_thread->pushEvent(body);
    else if (m_state == State::Ready)
        send(FrameType::Event, body);
}

void Session::shutdown()
{
    if (m_thread) {
        m_thread->stop();
        return;
    }
    if (m_state == State::Closing)
        return;
    const bool tell = m_state == State::Ready;
    m_state = State::Closing;
    if (tell)
        send(FrameType::Event, wire::Writer().bytes("Session shutdown").u32(0).bytes(""));
    closeAfterReplies();
}

void Session::onDisconnected()
{
    if (m_closedReported)
        return;
    m_closedReported = true;
    m_state = State::Closing;
    m_idle.stop();
    if (m_requests) {
        m_requests->end();
    } else {
        serverLog("connection closed before login peer=" + m_peer);
    }
    emit closed(this);
}
