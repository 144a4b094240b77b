#pragma once

// The raw baseline of the remote getpage benchmarks: one "sa:getpage" exchange's
// frame sizes over a plain loopback socket.

#include <cstddef>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// ReadRecord out (a 28-byte command), RecordReply back.
constexpr std::size_t RequestBytes = 4 + 1 + 4 + 4 + 28 + 2;
constexpr std::size_t ReplyBytes = 4 + 1 + 4 + 1 + 4 + 265;

inline bool readFully(int fd, char* p, std::size_t n)
{
    while (n > 0) {
        const auto got = ::read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The baseline: the same request and reply sizes over a plain loopback socket,
// answered by a child process that does nothing but copy bytes (a process of
// its own, as the host is).
class RawEcho
{
public:
    RawEcho()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_child = ::fork();
        if (m_child == 0) {
            const int fd = ::accept(listener, nullptr, nullptr);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char request[RequestBytes];
            char reply[ReplyBytes];
            std::memset(reply, 'r', sizeof reply);
            while (readFully(fd, request, sizeof request))
                if (::write(fd, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply))
                    break;
            ::_exit(0);
        }
        ::close(listener);
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawEcho()
    {
        ::close(m_fd); // the child sees the end and exits
        ::waitpid(m_child, nullptr, 0);
    }
    pid_t pid() const { return m_child; }
    bool roundTrip()
    {
        return ::write(m_fd, m_request.data(), m_request.size()) == static_cast<ssize_t>(m_request.size()) &&
               readFully(m_fd, m_reply, sizeof m_reply);
    }

private:
    pid_t m_child = -1;
    int m_fd = -1;
    const std::string m_request = std::string(RequestBytes, 'q');
    char m_reply[ReplyBytes];
};
