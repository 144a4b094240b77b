#pragma once

#include "SessionRequests.h"

#include "wire/StreamSocket.h"
#include "wire/Wire.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// A logged-in session over plain TCP, served on a thread of its own that blocks
// in recv(): the kernel wakes it the moment a request lands, which is what keeps
// a round trip close to the bare link's. TLS sessions stay on the event loop.
class SessionThread final : public FrameSink
{
public:
    struct Settings
    {
        int idleTimeoutMs = 120000; // no frame for this long closes the session
        int sendTimeoutMs = 120000; // replies backed up this long without a break drop the peer
        int closeGraceMs = 2000;    // how long a closing link waits for the peer's end
    };

    // finished runs on this thread once the link is closed and the agent session
    // has ended; it must only hand the news to the owner's thread.
    SessionThread(wire::StreamSocket socket, wire::FrameSplitter splitter, std::unique_ptr<SessionRequests> requests,
                  Settings settings, std::function<void()> finished);
    // Cuts the link if it is still open, and waits for the thread.
    ~SessionThread();

    // Replies queued before start() go out first (the LoginOk).
    void send(wire::FrameType type, const wire::Writer& body) override;
    // False when no thread could be started (the system's limit).
    bool start();
    // From the owner's thread: "Session shutdown", then close.
    void stop();
    // From the owner's thread: an event frame that goes out now, between replies
    // if need be, whether or not this thread is waiting for a request.
    void pushEvent(const wire::Writer& body);

private:
    void run();
    bool serveBuffered(bool& took);     // false: the session ends; took: a frame was served
    bool flush(int timeoutMs = -1);     // -1: the send time-out
    bool sendOut(int timeoutMs);        // false when the link broke or the replies backed up for timeoutMs
    std::size_t unacknowledged() const; // sent, and not yet taken by the peer
    void closeWithError(const std::string& reason);
    void shut(int how);
    void closeSocket();

    wire::StreamSocket m_socket;
    wire::FrameSplitter m_splitter;
    std::unique_ptr<SessionRequests> m_requests;
    Settings m_settings;
    std::function<void()> m_finished;
    std::string m_out; // replies not yet sent
    bool m_sendFailed = false;
    bool m_sendTimedOut = false;
    std::optional<std::chrono::steady_clock::time_point> m_backedUpSince; // replies waiting on the peer
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_socketMutex; // the owner shuts the descriptor while this thread may close it
    // Events pushed by the owner wait here; whoever holds m_sendMutex writes to the
    // socket, so frames never interleave.
    std::mutex m_pushMutex;
    std::string m_pushed;
    std::mutex m_sendMutex;
    std::atomic<bool> m_pushWaiting{false};
    std::thread m_thread;
};
