#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wire {

// A connected TCP socket driven by blocking calls, for plain (non-TLS) links.
// A thread that waits in recv() is woken by the kernel as soon as a reply lands;
// waiting in poll() first costs several microseconds per round trip on loopback.
// Time-outs are the socket's own (SO_RCVTIMEO, SO_SNDTIMEO). POSIX only.
class StreamSocket
{
public:
    StreamSocket() = default;
    // Takes over an open, connected descriptor and makes it blocking.
    explicit StreamSocket(int fd);
    ~StreamSocket();
    StreamSocket(StreamSocket&& other) noexcept;
    StreamSocket& operator=(StreamSocket&& other) noexcept;
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Resolves host and connects to the first address that answers within
    // timeoutMs (in all). Not valid on failure, with the reason in error.
    static StreamSocket connectTo(const std::string& host, std::uint16_t port, int timeoutMs, std::string* error);

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // 0: no time-out.
    void setReceiveTimeout(int ms);
    void setSendTimeout(int ms);

    // Everything or nothing useful: false when the link broke or the send time-out ran out.
    bool sendAll(const char* data, std::size_t size);
    // The last sendAll failed because the peer took nothing for the send time-out.
    bool sendTimedOut() const { return m_sendTimedOut; }

    enum : long
    {
        Closed = 0,      // the peer closed its side (or this side was shut for reading)
        Broken = -1,     // an error on the link
        WouldBlock = -2, // the time-out ran out, or nothing was there for a read that does not wait
    };
    // Some bytes, waiting up to the receive time-out for the first one; or one of the above.
    long receive(char* buffer, std::size_t size);
    // What is there now, without waiting.
    long receiveNow(char* buffer, std::size_t size);

    // Wakes a thread blocked in receive() (which then returns Closed); sends nothing.
    void shutdownRead();
    // Sends the end of the stream after what was sent.
    void shutdownWrite();
    void close();

private:
    int m_fd = -1;
    int m_receiveTimeoutMs = 0;
    int m_sendTimeoutMs = 0;
    bool m_sendTimedOut = false;
};

} // namespace wire
