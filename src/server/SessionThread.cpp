#include "SessionThread.h"

#include "ServerLog.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using wire::FrameType;
using Clock = std::chrono::steady_clock;

namespace {

// Replies are gathered per batch of requests and sent together; past this they go at once.
constexpr std::size_t MaxQueuedReply = 256 * 1024;
constexpr std::size_t MaxBuffered = 2 * static_cast<std::size_t>(wire::MaxFrameSize);

int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

SessionThread::SessionThread(wire::StreamSocket socket, wire::FrameSplitter splitter,
                             std::unique_ptr<SessionRequests> requests, Settings settings,
                             std::function<void()> finished)
    : m_socket(std::move(socket)), m_splitter(std::move(splitter)), m_requests(std::move(requests)),
      m_settings(settings), m_finished(std::move(finished))
{
}

SessionThread::~SessionThread()
{
    m_stopRequested = true;
    shut(SHUT_RDWR); // wakes a blocked recv() and a blocked send()
    if (m_thread.joinable())
        m_thread.join();
    else if (m_requests)
        m_requests->end(); // never started: the session ends here
}

bool SessionThread::start()
{
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SessionThread::stop()
{
    m_stopRequested = true;
    shut(SHUT_RD);
}

void SessionThread::shut(int how)
{
    std::lock_guard guard(m_socketMutex);
    if (m_socket.valid())
        ::shutdown(m_socket.fd(), how);
}

void SessionThread::closeSocket()
{
    std::lock_guard guard(m_socketMutex);
    m_socket.close();
}

void SessionThread::send(FrameType type, const wire::Writer& body)
{
    if (m_sendFailed)
        return;
    if (!body.appendFrame(m_out, type)) {
        serverLog("reply too long to send " + m_requests->who());
        return;
    }
    if (m_out.size() > MaxQueuedReply)
        flush();
}

void SessionThread::pushEvent(const wire::Writer& body)
{
    {
        std::lock_guard guard(m_pushMutex);
        // A peer that reads nothing gets no more than a reply's worth of notices.
        if (m_pushed.size() > MaxQueuedReply || !body.appendFrame(m_pushed, FrameType::Event))
            return;
    }
    m_pushWaiting = true;
    std::unique_lock sending(m_sendMutex, std::try_to_lock);
    if (!sending.owns_lock())
        return; // the thread is sending: it sends this after what it has
    m_pushWaiting = false;
    std::lock_guard socket(m_socketMutex);
    std::lock_guard guard(m_pushMutex);
    if (!m_socket.valid())
        return;
    // Never waits: what the link does not take now goes with the next replies.
    std::size_t sent = 0;
    while (sent < m_pushed.size()) {
        const ssize_t n =
            ::send(m_socket.fd(), m_pushed.data() + sent, m_pushed.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    m_pushed.erase(0, sent);
}

bool SessionThread::flush(int timeoutMs)
{
    if (m_sendFailed)
        return false;
    {
        std::unique_lock sending(m_sendMutex);
        do {
            m_pushWaiting = false;
            {
                std::lock_guard guard(m_pushMutex);
                m_out.insert(0, m_pushed);
                m_pushed.clear();
            }
            if (!m_out.empty() && !sendOut(timeoutMs < 0 ? m_settings.sendTimeoutMs : timeoutMs))
                m_sendFailed = true;
            m_out.clear();
        } while (m_pushWaiting && !m_sendFailed);
    }
    if (m_out.capacity() > MaxQueuedReply)
        std::string().swap(m_out); // a large file's room is not kept for the session's life
    return !m_sendFailed;
}

std::size_t SessionThread::unacknowledged() const
{
    int bytes = 0;
    return ::ioctl(m_socket.fd(), SIOCOUTQ, &bytes) == 0 && bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

bool SessionThread::sendOut(int timeoutMs)
{
    // The socket's own send time-out starts again with every send() that takes a part,
    // and the kernel takes a part now and then even from a peer that reads nothing.
    // So the clock runs from when the replies first backed up until the peer has
    // taken all that was sent, however many parts go out in between.
    if (m_backedUpSince && unacknowledged() == 0)
        m_backedUpSince.reset();
    const char* data = m_out.data();
    std::size_t left = m_out.size();
    while (left > 0) {
        const ssize_t n = ::send(m_socket.fd(), data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        if (!m_backedUpSince)
            m_backedUpSince = Clock::now();
        const int wait = millisecondsLeft(*m_backedUpSince + std::chrono::milliseconds(timeoutMs));
        if (wait == 0) {
            m_sendTimedOut = true;
            return false;
        }
        pollfd p{m_socket.fd(), POLLOUT, 0};
        ::poll(&p, 1, wait); // an error or a hang-up shows in the next send()
    }
    if (m_backedUpSince && unacknowledged() == 0)
        m_backedUpSince.reset();
    return true;
}

void SessionThread::run()
{
    m_socket.setReceiveTimeout(m_settings.idleTimeoutMs);
    auto lastFrame = Clock::now();
    static thread_local std::array<char, 64 * 1024> chunk;
    // Requests that came in behind the login are answered first.
    bool took = false;
    bool goOn = serveBuffered(took);
    while (goOn) {
        const long got = m_socket.receive(chunk.data(), chunk.size());
        took = false;
        if (got > 0) {
            m_splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
            goOn = serveBuffered(took);
        }
        if (!goOn)
            break;
        if (m_stopRequested) {
            // The server is stopping.
            send(FrameType::Event, wire::Writer().bytes("Session shutdown").u32(0).bytes(""));
            flush();
            m_socket.shutdownWrite();
            break;
        }
        if (got == wire::StreamSocket::Closed || got == wire::StreamSocket::Broken)
            break;
        if (took) {
            lastFrame = Clock::now();
            m_socket.setReceiveTimeout(m_settings.idleTimeoutMs); // unchanged, so no system call
            continue;
        }
        // Time since the last whole frame, not since the last byte, is what counts.
        const int left = millisecondsLeft(lastFrame + std::chrono::milliseconds(m_settings.idleTimeoutMs));
        if (left == 0) {
            serverLog("closing idle connection " + m_requests->who());
            closeWithError("idle for too long");
            break;
        }
        m_socket.setReceiveTimeout(left);
    }
    m_requests->end();
    closeSocket();
    if (m_finished)
        m_finished();
}

bool SessionThread::serveBuffered(bool& took)
{
    if (m_splitter.buffered() > MaxBuffered) {
        closeWithError("too much data ahead of its replies");
        return false;
    }
    wire::Frame frame;
    for (;;) {
        const auto r = m_splitter.next(frame);
        if (r == wire::FrameSplitter::Result::NeedMore)
            break;
        if (r == wire::FrameSplitter::Result::Error) {
            closeWithError("frame length out of range");
            return false;
        }
        took = true;
        if (const auto reason = m_requests->handle(frame, *this)) {
            closeWithError(*reason);
            return false;
        }
        if (m_sendFailed)
            break;
    }
    if (!flush()) {
        serverLog((m_sendTimedOut ? "peer does not read its replies " : "link broke while sending ") +
                  m_requests->who());
        return false;
    }
    return true;
}

void SessionThread::closeWithError(const std::string& reason)
{
    serverLog("protocol error " + m_requests->who() + ": " + reason);
    // The session is over now: the lock waits neither for the peer to read nor for
    // its end of the link.
    m_requests->end();
    // The replies to the requests before the bad one go out first, in order.
    send(FrameType::Error, wire::Writer().bytes(reason));
    flush(m_settings.closeGraceMs);
    m_socket.shutdownWrite();
    // Lets the peer read the error before the descriptor closes; whatever it still
    // sends is dropped.
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_settings.closeGraceMs);
    static thread_local std::array<char, 16 * 1024> sink;
    while (!m_stopRequested) {
        const int left = millisecondsLeft(deadline);
        if (left == 0)
            break;
        m_socket.setReceiveTimeout(left);
        if (m_socket.receive(sink.data(), sink.size()) <= 0)
            break;
    }
}
