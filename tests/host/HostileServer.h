#pragma once

// Hosts that misbehave on purpose, over loopback, for the tests of the editor's
// side of the wire: the connector's own and those of the windows above it.

#include "host/RemoteEndpoint.h"
#include "wire/Wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A hostile host on a thread of its own: it logs anyone in and answers every
// request as answer says, with whole frames of its choosing, sent in pieces
// gapMs apart when asked to.
class HostileServer
{
public:
    using Answer = std::function<std::string(const wire::Frame& request)>;
    // Ends an answer that closes the link once sent.
    static inline const std::string Hangup = "\xff hang up";

    explicit HostileServer(Answer answer, int pieces = 1, int gapMs = 0, std::uint16_t version = wire::ProtocolVersion,
                           bool answersLogin = false)
        : m_answer(std::move(answer)), m_pieces(pieces), m_gapMs(gapMs), m_version(version),
          m_answersLogin(answersLogin)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&a), length), 0);
        EXPECT_EQ(::listen(m_listener, 1), 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HostileServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    RemoteEndpoint endpoint(const QString& home, int replyTimeoutMs) const
    {
        RemoteEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = m_port;
        e.home = home;
        e.replyTimeoutMs = replyTimeoutMs;
        return e;
    }

private:
    void serve()
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        wire::FrameSplitter splitter;
        std::array<char, 4096> chunk;
        for (int reads = 0; reads < 1000; ++reads) {
            pollfd c{fd, POLLIN, 0};
            if (::poll(&c, 1, 10000) != 1)
                break;
            const auto got = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (got <= 0)
                break;
            splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
            wire::Frame f;
            while (splitter.next(f) == wire::FrameSplitter::Result::Frame) {
                std::string out;
                int pieces = 1;
                if (f.type == static_cast<std::uint8_t>(wire::FrameType::Hello))
                    out = wire::Writer()
                              .u16(m_version)
                              .bytes("HOSTILE")
                              .bytes("A hostile host")
                              .frame(wire::FrameType::Welcome)
                              .value();
                else if (f.type == static_cast<std::uint8_t>(wire::FrameType::Login) && !m_answersLogin)
                    out = wire::Writer().frame(wire::FrameType::LoginOk).value();
                else if (f.type != static_cast<std::uint8_t>(wire::FrameType::Ping)) {
                    out = m_answer(f);
                    pieces = m_pieces;
                }
                if (out.ends_with(Hangup)) {
                    out.resize(out.size() - Hangup.size());
                    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                    ::close(fd);
                    return;
                }
                const std::size_t step = (out.size() + pieces - 1) / static_cast<std::size_t>(pieces);
                for (std::size_t at = 0; at < out.size(); at += step) {
                    if (at > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(m_gapMs));
                    const std::size_t n = std::min(step, out.size() - at);
                    if (::send(fd, out.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                        break;
                }
            }
        }
        ::close(fd);
    }

    Answer m_answer;
    int m_pieces;
    int m_gapMs;
    std::uint16_t m_version;
    bool m_answersLogin;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

inline std::uint32_t requestId(const wire::Frame& f)
{
    wire::Reader in(f.body);
    return in.u32();
}

// A host that serves one file in parts: what the editor asked for and what of the
// file lay on its disk at each ask.
struct PartServer
{
    std::string content;
    std::int64_t announced = -1; // the size the reply gives, when not the content's
    int partDelayMs = 0;
    int fetchDelayMs = 0; // before the first part
    std::atomic<int> fetches = 0;
    bool hangUp = false;            // after the delay, in place of the first later part
    std::filesystem::path partFile; // where the editor writes the parts
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> onDisk;

    std::string operator()(const wire::Frame& f)
    {
        wire::Reader in(f.body);
        const std::uint32_t id = in.u32();
        if (f.type == static_cast<std::uint8_t>(wire::FrameType::FetchFile)) {
            ++fetches;
            std::this_thread::sleep_for(std::chrono::milliseconds(fetchDelayMs));
            return wire::Writer()
                .u32(id)
                .u8(1)
                .i64(1700000000)
                .i64(announced >= 0 ? announced : std::int64_t(content.size()))
                .bytes(wire::filePart(content, 0))
                .frame(wire::FrameType::FileReply)
                .value();
        }
        const std::int64_t offset = in.i64();
        offsets.push_back(offset);
        std::error_code ec;
        const auto size = std::filesystem::file_size(partFile, ec);
        onDisk.push_back(ec ? -1 : std::int64_t(size));
        std::this_thread::sleep_for(std::chrono::milliseconds(partDelayMs));
        if (hangUp)
            return HostileServer::Hangup;
        return wire::Writer()
            .u32(id)
            .bytes(wire::filePart(content, std::uint64_t(offset)))
            .frame(wire::FrameType::FilePartReply)
            .value();
    }
};

inline std::string patterned(std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>('a' + i % 23);
    return out;
}
