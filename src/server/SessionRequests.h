#pragma once

#include "agent/Agent.h"
#include "wire/Wire.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class AccountStore;

// Where a session's replies go: the Qt socket of a TLS session, or the plain
// socket of a session served on a thread of its own.
class FrameSink
{
public:
    virtual void send(wire::FrameType type, const wire::Writer& body) = 0;

protected:
    ~FrameSink() = default;
};

// The requests of one logged-in session, answered the same whichever way its
// bytes travel. Used by one thread at a time.
class SessionRequests
{
public:
    SessionRequests(agent::Agent& agent, AccountStore& accounts, std::string user, std::string loginHash,
                    std::string peer);
    ~SessionRequests();
    SessionRequests(const SessionRequests&) = delete;
    SessionRequests& operator=(const SessionRequests&) = delete;

    // Answers one frame through sink. Nothing when the session goes on; otherwise
    // the reason to end it with a protocol error.
    std::optional<std::string> handle(const wire::Frame& frame, FrameSink& sink);
    // The link is gone: the agent session ends and gives back the editing lock.
    void end();

    std::string who() const;
    // A download whose next part is not asked for within this is given up.
    void setDownloadTimeout(std::chrono::milliseconds timeout) { m_downloadTimeout = timeout; }
    // The agent's session of this one, as Agent::lockHolder names it.
    std::uint64_t agentSession() const { return m_agentSession; }

private:
    // The request in m_request, parsed: runs it and sends its reply.
    std::optional<std::string> answer(wire::FrameType type, std::uint32_t id, std::int16_t listLimit, FrameSink& sink);
    std::optional<std::string> takeUploadPart(std::uint32_t id, wire::Reader& in, FrameSink& sink);
    std::optional<std::string> sendFilePart(std::uint32_t id, wire::Reader& in, FrameSink& sink);
    bool accountUnchanged(bool now);
    void logChange(const std::string& command, const std::string& reply);

    agent::Agent& m_agent;
    AccountStore& m_accounts;
    std::string m_user;
    std::string m_loginHash; // of the logged-in account, to notice a change
    std::string m_peer;      // address and port, for the log
    std::uint64_t m_agentSession = 0;
    bool m_open = true;
    bool m_holdsLock = false;
    std::chrono::steady_clock::time_point m_accountCheckedAt; // when the account was last looked up
    // Kept from request to request so its strings keep their room.
    agent::Request m_request;
    // A file being fetched: its parts go out as the client asks for them, and it is
    // dropped after the last one or at any other request.
    // Sessions fetching the same file share one copy of it.
    struct Download
    {
        std::shared_ptr<const std::string> bytes;
        std::size_t sent = 0;
        std::chrono::steady_clock::time_point asked; // when the last part was asked for
    };
    std::optional<Download> m_download;
    std::chrono::milliseconds m_downloadTimeout{60000};
    // An upload whose parts are still coming, gathered in m_request.
    struct Upload
    {
        std::uint32_t id = 0;
        std::size_t size = 0;
    };
    std::optional<Upload> m_upload;
};
