#pragma once

// Raw connections to a real server, from a chosen loopback address, and the
// frames they send: for tests that play a hostile or careless peer.
#include "wire/Wire.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

namespace {

using wire::FrameType;
using Clock = std::chrono::steady_clock;

inline std::string frame(FrameType type, const wire::Writer& body)
{
    return body.frame(type).value();
}

inline std::string hello()
{
    return frame(FrameType::Hello, wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion));
}

inline std::string login(const std::string& user, const std::string& password)
{
    return frame(FrameType::Login, wire::Writer().bytes(user).bytes(password));
}

inline std::string header(std::uint32_t length, std::uint8_t type)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length), static_cast<char>(type)};
}

inline std::string loopback(int n)
{
    return "127.0.0." + std::to_string(n);
}

// A raw blocking connection from a chosen loopback address.
class Peer
{
public:
    Peer(quint16 port, const std::string& from)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        m_open = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Peer() { ::close(m_fd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool open() const { return m_open; }
    // False once the server has stopped taking bytes.
    bool send(const std::string& bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const auto n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The next frame; nothing when the link closes or ms pass first.
    std::optional<wire::Frame> next(int ms = 10000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        wire::Frame f;
        for (int reads = 0; reads < 100000; ++reads) {
            if (m_splitter.next(f) == wire::FrameSplitter::Result::Frame)
                return f;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) != 1)
                return std::nullopt;
            char chunk[4096];
            const auto got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return std::nullopt;
            m_splitter.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
        }
        return std::nullopt;
    }
    // The next frame is of this type.
    bool expect(FrameType type, int ms = 10000)
    {
        const auto f = next(ms);
        return f && f->type == static_cast<std::uint8_t>(type);
    }
    // The server has closed the link: no frame but an Error arrives before the end.
    bool closedByServer(int ms = 10000)
    {
        for (int frames = 0; frames < 100; ++frames) {
            const auto f = next(ms);
            if (!f)
                return !stillOpen();
            if (f->type != static_cast<std::uint8_t>(FrameType::Error))
                return false;
        }
        return false;
    }
    // Nothing from the server yet, and no end.
    bool stillOpen()
    {
        char c;
        const auto n = ::recv(m_fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

private:
    int m_fd = -1;
    bool m_open = false;
    wire::FrameSplitter m_splitter;
};

// The server's memory, in KiB: now and at its peak.
struct Memory
{
    long rss = 0;
    long peak = 0;
};

inline Memory memoryOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    Memory m;
    if (!f.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            m.rss = line.mid(6).trimmed().split(' ').value(0).toLong();
        if (line.startsWith("VmHWM:"))
            m.peak = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return m;
}

} // namespace
