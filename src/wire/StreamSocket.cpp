/*
 * Opens, times and drives one TCP connection through a descriptor that its object alone owns.
 * connectTo() resolves the host, tries each address without blocking against one shared deadline,
 * then hands the connected descriptor to the constructor, which makes it blocking. From then on
 * waits are bounded by the kernel's socket time-outs, and result() turns a recv() outcome into a
 * byte count or status. A negative descriptor means no connection, and the methods check for it
 * before touching the socket.
 */
#include "wire/StreamSocket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wire {

namespace {

timeval toTimeval(int ms)
{
    // Whole seconds and the remainder go in separately: 2500 ms becomes 2 s and 500000 us. 0 ms
    // gives a zero timeval, which the socket options take as no time-out.
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return tv;
}

void setBlocking(int fd, bool blocking)
{
    // The current flags are read first so that only O_NONBLOCK changes; if they can't be read, the
    // descriptor is left as it was.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Must run straight after recv(), before another call can overwrite errno. EAGAIN means an expired
// time-out in receive() and an empty queue in receiveNow().
long result(ssize_t n)
{
    if (n > 0)
        return static_cast<long>(n);
    if (n == 0)
        return StreamSocket::Closed;
    return errno == EAGAIN || errno == EWOULDBLOCK ? StreamSocket::WouldBlock : StreamSocket::Broken;
}

// A non-blocking connect bounded by the time left; the descriptor stays open on success.
int connectOne(const addrinfo& a, std::chrono::steady_clock::time_point deadline, std::string* error)
{
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    setBlocking(fd, false);
    // EINPROGRESS is the normal answer of a non-blocking connect: the attempt goes on and poll()
    // waits for its end.
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) {
        *error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    for (;;) {
        // Recomputed on each pass, so a signal that interrupts poll() can't extend the wait. Less
        // than a whole millisecond left rounds to 0 and counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            *error = "Connection timed out";
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno != EINTR) {
            *error = std::strerror(errno);
            ::close(fd);
            return -1;
        }
        if (n <= 0)
            continue; // the deadline check above ends it
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            *error = std::strerror(soError);
            ::close(fd);
            return -1;
        }
        return fd;
    }
}

} // namespace

StreamSocket::StreamSocket(int fd) : m_fd(fd)
{
    if (m_fd < 0)
        return;
    setBlocking(m_fd, true);
    // TCP_NODELAY sends small writes at once instead of holding them back for an acknowledgement.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

StreamSocket::~StreamSocket()
{
    close();
}

// The source is left with -1, so its destructor closes nothing. The time-outs travel along because
// they describe options already set on that descriptor.
StreamSocket::StreamSocket(StreamSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_receiveTimeoutMs(other.m_receiveTimeoutMs),
      m_sendTimeoutMs(other.m_sendTimeoutMs)
{
}

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_receiveTimeoutMs = other.m_receiveTimeoutMs;
        m_sendTimeoutMs = other.m_sendTimeoutMs;
    }
    return *this;
}

StreamSocket StreamSocket::connectTo(const std::string& host, std::uint16_t port, int timeoutMs, std::string* error)
{
    // Set before the lookup, so time spent resolving leaves less for connecting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: it ignores loopback, so on a machine whose only other address
    // is IPv6 it would refuse 127.0.0.1 itself.
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        *error = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return StreamSocket();
    }
    // Survives only when the address list is empty; otherwise the last address that failed
    // supplies the reason.
    std::string why = "Host not found";
    int fd = -1;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next)
        fd = connectOne(*a, deadline, &why);
    ::freeaddrinfo(found);
    if (fd < 0) {
        *error = why;
        return StreamSocket();
    }
    return StreamSocket(fd);
}

void StreamSocket::setReceiveTimeout(int ms)
{
    // The field mirrors the kernel's setting, which spares a system call when the same time-out is
    // asked for before every read.
    if (m_fd < 0 || ms == m_receiveTimeoutMs)
        return;
    const timeval tv = toTimeval(ms);
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    m_receiveTimeoutMs = ms;
}

void StreamSocket::setSendTimeout(int ms)
{
    if (m_fd < 0 || ms == m_sendTimeoutMs)
        return;
    const timeval tv = toTimeval(ms);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    m_sendTimeoutMs = ms;
}

// After false, part of the data may already have gone out, so sending it again on the same
// connection would corrupt the stream.
bool StreamSocket::sendAll(const char* data, std::size_t size)
{
    m_sendTimedOut = false;
    while (size > 0) {
        if (m_fd < 0)
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_sendTimedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return false;
        }
        // send() may take less than offered: if 4096 of 10000 bytes go, the next pass offers the
        // remaining 5904.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long StreamSocket::receive(char* buffer, std::size_t size)
{
    if (m_fd < 0)
        return Broken;
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return result(n);
    }
}

long StreamSocket::receiveNow(char* buffer, std::size_t size)
{
    if (m_fd < 0)
        return Broken;
    for (;;) {
        // MSG_DONTWAIT affects this call alone, so the descriptor stays blocking for receive() and
        // sendAll().
        const ssize_t n = ::recv(m_fd, buffer, size, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        return result(n);
    }
}

void StreamSocket::shutdownRead()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RD);
}

void StreamSocket::shutdownWrite()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

void StreamSocket::close()
{
    // The field becomes -1 before the descriptor is closed, so a second close(), or the destructor
    // after it, does nothing.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

} // namespace wire
