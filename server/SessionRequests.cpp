/*
 * Answers the frames of a logged-in user: Ping and Status directly, the rest through the agent.
 * handle() parses the body into m_request, has accountUnchanged() confirm that the login still
 * stands, calls the agent, encodes its reply for the sink and lets logChange() record what was
 * altered. Replies carry the id of their request, except Pong, which returns the token. A returned
 * string tells the caller to end the session. m_open sees to it that the agent session opened in
 * the constructor is closed once, by end() or by the destructor.
 */
#include "SessionRequests.h"

#include "AccountStore.h"
#include "ServerLog.h"

#include "agent/Agent.h"

#include <algorithm>
#include <array>
#include <string_view>

using wire::FrameType;

namespace {

// The change commands and their acknowledgements: the log says done or refused,
// never the reply itself, which may quote the payload (a new name, say).
struct ChangeVerb
{
    std::string_view verb;
    std::string_view acknowledgement;
};
// The acknowledgement has to equal the whole reply. Any other text, the empty one after an agent
// error included, is logged as refused, so a reworded agent reply must be changed here too.
constexpr std::array<ChangeVerb, 9> ChangeVerbs = {{
    {"sa:setpage", "Update successful"},
    {"sa:changetype", "Changed type"},
    {"sa:deletepage", "Deleted page"},
    {"sa:renamepage", "Renamed page"},
    {"sa:createpage", "Created page"},
    {"sa:swapsel", "Swapped ok"},
    {"sa:spawnpage", "Spawned page"},
    {"sa:setselection", "Updated ok"},
    {"saf:uploadicon", "Icon uploaded"},
}};

} // namespace

SessionRequests::SessionRequests(agent::Agent& agent, AccountStore& accounts, std::string user,
                                 std::string loginHash, std::string peer)
    : m_agent(agent), m_accounts(accounts), m_user(std::move(user)), m_loginHash(std::move(loginHash)),
      m_peer(std::move(peer))
{
    m_agentSession = m_agent.openSession(m_user);
}

SessionRequests::~SessionRequests()
{
    // The agent session ends with the connection, even when the server is torn down.
    if (m_open)
        m_agent.closeSession(m_agentSession);
}

void SessionRequests::end()
{
    if (!m_open)
        return;
    // Cleared before the close, so that a second end() or the destructor does not close the agent
    // session again.
    m_open = false;
    // Gives the editing lock back at once when this session held it.
    m_agent.closeSession(m_agentSession);
    serverLog("session closed " + who());
    if (m_holdsLock)
        serverLog("lock given back " + who());
}

std::string SessionRequests::who() const
{
    return "user=" + m_user + " peer=" + m_peer;
}

std::optional<std::string> SessionRequests::handle(const wire::Frame& frame, FrameSink& sink)
{
    const auto type = static_cast<FrameType>(frame.type);
    wire::Reader in(frame.body);
    if (type == FrameType::Ping) {
        const std::uint32_t token = in.u32();
        if (!in.finish())
            return "malformed Ping";
        sink.send(FrameType::Pong, wire::Writer().u32(token));
        return std::nullopt;
    }
    // Every request but Ping starts with its id. A body too short for its fields is caught by the
    // finish() below, before the agent sees anything.
    const std::uint32_t id = in.u32();
    agent::Request& request = m_request;
    // m_request still holds the previous request. clear() empties the strings but leaves their
    // room, and length is reset because ReadText, FetchFile and List do not set it.
    request.command.clear();
    request.payload.clear();
    request.uploadName.clear();
    request.length = 0;
    std::int16_t listLimit = 0; // rgtdpk's number caps the entries when positive
    switch (type) {
    case FrameType::Write:
        request.channel = agent::Channel::Text;
        request.command = in.bytes();
        request.length = in.i16();
        request.payload = in.bytes();
        // Only a positive length is compared with the payload: 5 with four bytes ends the session,
        // while -1 and 0 make no claim about its size.
        if (request.length < -1 || (request.length > 0 && request.payload.size() != std::size_t(request.length)))
            return "payload does not match its length";
        break;
    case FrameType::ReadRecord:
        request.channel = agent::Channel::Record;
        // Copies straight into the room the string already has, with no temporary string, which
        // matters for the record reads that come in quick succession.
        request.command.assign(in.bytesView());
        request.length = in.i16();
        if (request.length < 1)
            return "record length out of range";
        break;
    case FrameType::ReadText:
        request.channel = agent::Channel::Text;
        request.command = in.bytes();
        break;
    case FrameType::FetchFile:
        request.channel = agent::Channel::File;
        request.command = in.bytes();
        break;
    case FrameType::UploadFile:
        request.channel = agent::Channel::Upload;
        request.command = in.bytes();
        request.uploadName = in.bytes();
        request.payload = in.bytes();
        request.length = -1;
        break;
    case FrameType::List:
        request.channel = agent::Channel::List;
        request.command = in.bytes();
        // Has to be read even though it is dropped: the limit stands behind it, and finish()
        // expects the body to be used up.
        in.bytes(); // the prefix from wtspace: the agent answers by command alone
        listLimit = in.i16();
        break;
    case FrameType::Status:
        break;
    default:
        return "unexpected frame type " + std::to_string(frame.type);
    }
    if (!in.finish())
        return "malformed request";

    // Reads recheck the account once a second, everything else at once: a removed
    // account changes nothing, and reading stays as fast as the link allows.
    if (!accountUnchanged(type != FrameType::ReadRecord)) {
        serverLog("account removed or its password changed; closing " + who());
        return "The account was removed or its password changed.";
    }

    if (type == FrameType::Status) {
        sink.send(FrameType::StatusReply, wire::Writer()
                                              .u32(id)
                                              .bytes(m_agent.systemName())
                                              .bytes(m_agent.systemTitle())
                                              .u16(static_cast<std::uint16_t>(m_agent.sessionCount()))
                                              .u8(m_agent.lockHeld() ? 1 : 0));
        return std::nullopt;
    }

    agent::Reply reply;
    // An agent error costs the peer this one answer, not the session: an empty reply goes out
    // under the same id.
    try {
        reply = m_agent.handle(m_agentSession, request);
    } catch (const agent::AgentError& e) {
        serverLog("agent error " + who() + ": " + e.message);
        reply = agent::Reply{};
    }

    switch (type) {
    case FrameType::Write:
    case FrameType::ReadText:
    case FrameType::UploadFile:
        sink.send(FrameType::TextReply, wire::Writer().u32(id).bytes(reply.text));
        break;
    case FrameType::ReadRecord: {
        // A record counts only at exactly the size asked for: 100 bytes for a request of 128 go
        // out as flag 0 with no data.
        const bool ok = reply.ok && reply.record.size() == std::size_t(request.length);
        sink.send(FrameType::RecordReply, wire::Writer(16 + reply.record.size())
                                              .u32(id)
                                              .u8(ok ? 1 : 0)
                                              .bytes(ok ? std::string_view(reply.record) : std::string_view()));
        break;
    }
    case FrameType::FetchFile: {
        // The 64 bytes leave room for what travels with the file, such as the id, flag and time at
        // 4 + 1 + 8 = 13 bytes. A larger file is answered with flag 0 and no data.
        const bool ok = reply.ok && reply.fileBytes.size() < wire::MaxFrameSize - 64;
        if (reply.ok && !ok)
            serverLog("file too large to send " + who() + " " + logText(request.command));
        sink.send(FrameType::FileReply, wire::Writer()
                                            .u32(id)
                                            .u8(ok ? 1 : 0)
                                            .i64(ok ? reply.fileTime : 0)
                                            .bytes(ok ? reply.fileBytes : std::string()));
        break;
    }
    case FrameType::List: {
        // With ten entries, a limit of 3 sends three; 0 or a negative limit sends all ten. The
        // count goes out first, so the peer knows how many events to expect.
        std::size_t count = reply.list.size();
        if (listLimit > 0)
            count = std::min(count, static_cast<std::size_t>(listLimit));
        sink.send(FrameType::ListReply, wire::Writer().u32(id).u32(static_cast<std::uint32_t>(count)));
        for (std::size_t i = 0; i < count; ++i)
            sink.send(FrameType::Event, wire::Writer().bytes("Packet received").u32(id).bytes(reply.list[i]));
        break;
    }
    default:
        break;
    }
    // Reached by whatever the agent was asked; commands that are neither lock commands nor in
    // ChangeVerbs leave no line.
    logChange(request.command, reply.text);
    // clear() would keep the room: after a payload of 1 MB it is released, while that of small
    // writes is kept for the next request.
    if (request.payload.capacity() > 64 * 1024)
        std::string().swap(request.payload); // an upload's room is not kept
    return std::nullopt;
}

bool SessionRequests::accountUnchanged(bool now)
{
    const auto time = std::chrono::steady_clock::now();
    // With now false, a lookup less than a second old is good enough. With now true the store is
    // asked in any case.
    if (!now && time - m_accountCheckedAt < std::chrono::seconds(1))
        return true;
    try {
        const auto hash = m_accounts.hashOf(m_user);
        // A missing account and a changed hash count alike, so a new password ends the sessions
        // opened with the old one.
        if (!hash || *hash != m_loginHash)
            return false;
        // Set only after a lookup that matched. When the store fails the time stays old, so the
        // next read tries again.
        m_accountCheckedAt = time;
        return true;
    } catch (const AccountError& e) {
        serverLog("cannot read accounts: " + e.message);
        return true; // a database hiccup does not end every session
    }
}

void SessionRequests::logChange(const std::string& command, const std::string& reply)
{
    const auto blank = command.find(' ');
    // Without a blank, find() gives npos and the whole command is the verb.
    const std::string_view verb = std::string_view(command).substr(0, blank);
    if (verb == "sa:lock") {
        // A repeated lock that is granted again is not logged twice.
        if (reply == "Access granted" && !m_holdsLock) {
            m_holdsLock = true;
            serverLog("lock taken " + who());
        }
        return;
    }
    if (verb == "sa:unlock") {
        // The reply text is not consulted: the lock counts as given back once the agent says
        // nobody holds it.
        if (m_holdsLock && !m_agent.lockHeld()) {
            m_holdsLock = false;
            serverLog("lock given back " + who());
        }
        return;
    }
    for (const ChangeVerb& change : ChangeVerbs) {
        if (verb == change.verb) {
            // All that follows the first blank is logged as the page: "sa:setpage 12 x" gives "12
            // x". The payload is left out.
            const std::string page = blank == std::string::npos ? std::string() : command.substr(blank + 1);
            serverLog("change " + who() + " " + std::string(verb) + " page=\"" + logText(page) + "\" " +
                      (reply == change.acknowledgement ? "done" : "refused"));
            return;
        }
    }
}
