#include "SessionRequests.h"

#include "AccountStore.h"
#include "ServerLog.h"

#include "agent/Agent.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <vector>

using wire::FrameType;

namespace {

// The change commands and their acknowledgements: the log says done or refused,
// never the reply itself, which may quote the payload (a new name, say).
struct ChangeVerb
{
    std::string_view verb;
    std::string_view acknowledgement;
};
constexpr std::array<ChangeVerb, 10> ChangeVerbs = {{
    {"sa:setpage", "Update successful"},
    {"sa:changetype", "Changed type"},
    {"sa:deletepage", "Deleted page"},
    {"sa:renamepage", "Renamed page"},
    {"sa:createpage", "Created page"},
    {"sa:swapsel", "Swapped ok"},
    {"sa:spawnpage", "Spawned page"},
    {"sa:setselection", "Updated ok"},
    {"saf:uploadicon", "Icon uploaded"},
    {"sa:undo", "Undone change "}, // and the change's number
}};

// The largest text a TextReply carries: its frame holds the type, the id and the length too.
constexpr std::size_t MaxReplyText = wire::MaxFrameSize - 1 - 4 - 4;

// The files being downloaded, so that every session fetching the same one holds
// the same copy. Plain sessions run on threads of their own, hence the lock.
std::shared_ptr<const std::string> sharedFile(std::string&& bytes)
{
    static std::mutex mutex;
    static std::vector<std::weak_ptr<const std::string>> files;
    std::lock_guard guard(mutex);
    std::erase_if(files, [](const auto& f) { return f.expired(); });
    for (const auto& f : files)
        if (auto file = f.lock(); file && *file == bytes)
            return file;
    bytes.shrink_to_fit(); // built part by part: its room may be twice its size
    auto file = std::make_shared<const std::string>(std::move(bytes));
    files.push_back(file);
    return file;
}

// A history listing too long for one reply: how many of its entries (one a line) fit.
std::string tooLongReply(const std::string& command, const std::string& text)
{
    const std::string limit = "too long for one reply (" + std::to_string(wire::MaxFrameSize >> 20) + " MiB)";
    if (!command.starts_with("sa:history"))
        return "The reply is " + limit;
    std::size_t entries = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos && end < MaxReplyText;
         end = text.find('\n', end + 1))
        ++entries;
    return "The listing is " + limit + "; ask for at most " + std::to_string(entries) + " changes";
}

} // namespace

SessionRequests::SessionRequests(agent::Agent& agent, AccountStore& accounts, std::string user, std::string loginHash,
                                 std::string peer)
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
    m_open = false;
    // Gives the editing lock back at once when this session held it (an
    // administrator may have taken it back meanwhile).
    const bool held = m_holdsLock && m_agent.lockHolder() == m_agentSession;
    m_agent.closeSession(m_agentSession);
    serverLog("session closed " + who());
    if (held)
        serverLog("lock given back " + who());
}

std::string SessionRequests::who() const
{
    return "user=" + m_user + " peer=" + m_peer;
}

std::optional<std::string> SessionRequests::handle(const wire::Frame& frame, FrameSink& sink)
{
    auto type = static_cast<FrameType>(frame.type);
    wire::Reader in(frame.body);
    // A Ping keeps the session, not a download nobody continues.
    if (m_download && std::chrono::steady_clock::now() - m_download->asked > m_downloadTimeout) {
        serverLog("download given up " + who() + " (no part asked for in " +
                  std::to_string(m_downloadTimeout.count() / 1000) + " s)");
        m_download.reset();
    }
    if (type == FrameType::Ping) {
        const std::uint32_t token = in.u32();
        if (!in.finish())
            return "malformed Ping";
        sink.send(FrameType::Pong, wire::Writer().u32(token));
        return std::nullopt;
    }
    const std::uint32_t id = in.u32();
    // An upload's parts follow each other with nothing in between.
    if (m_upload && type != FrameType::UploadPart)
        return "a request in the middle of an upload";
    if (type == FrameType::UploadPart)
        return takeUploadPart(id, in, sink);
    if (type == FrameType::FilePart)
        return sendFilePart(id, in, sink);
    // Any other request ends a download under way: the client has given it up.
    m_download.reset();

    agent::Request& request = m_request;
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
        if (request.length < -1 || (request.length > 0 && request.payload.size() != std::size_t(request.length)))
            return "payload does not match its length";
        break;
    case FrameType::ReadRecord:
        request.channel = agent::Channel::Record;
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
    case FrameType::UploadFile: {
        request.channel = agent::Channel::Upload;
        request.command = in.bytes();
        request.uploadName = in.bytes();
        const std::int64_t size = in.i64();
        const std::string_view part = in.bytesView();
        request.length = -1;
        if (!in.finish())
            return "malformed request";
        if (size < 0 || size > std::int64_t(wire::MaxUploadBytes))
            return "upload size out of range";
        if (part.size() != std::min<std::uint64_t>(std::uint64_t(size), wire::MaxPartBytes))
            return "upload part of the wrong size";
        request.payload.reserve(static_cast<std::size_t>(size));
        request.payload.assign(part);
        if (request.payload.size() < std::size_t(size)) {
            m_upload = Upload{id, static_cast<std::size_t>(size)};
            return std::nullopt; // answered after its last part
        }
        break;
    }
    case FrameType::List:
        request.channel = agent::Channel::List;
        request.command = in.bytes();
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
    return answer(type, id, listLimit, sink);
}

std::optional<std::string> SessionRequests::takeUploadPart(std::uint32_t id, wire::Reader& in, FrameSink& sink)
{
    const std::string_view part = in.bytesView();
    if (!in.finish())
        return "malformed request";
    if (!m_upload || id != m_upload->id)
        return "an upload part for no upload";
    std::string& bytes = m_request.payload;
    if (part.size() != std::min<std::size_t>(m_upload->size - bytes.size(), wire::MaxPartBytes))
        return "upload part of the wrong size";
    bytes.append(part);
    if (bytes.size() < m_upload->size)
        return std::nullopt;
    m_upload.reset();
    return answer(FrameType::UploadFile, id, 0, sink);
}

std::optional<std::string> SessionRequests::sendFilePart(std::uint32_t id, wire::Reader& in, FrameSink& sink)
{
    const std::int64_t offset = in.i64();
    if (!in.finish())
        return "malformed request";
    if (!m_download)
        return "a file part for no file transfer";
    if (offset != std::int64_t(m_download->sent))
        return "file part out of order";
    // Like a record read: the parts of a large file come as fast as the link allows.
    if (!accountUnchanged(false)) {
        serverLog("account removed or its password changed; closing " + who());
        return "The account was removed or its password changed.";
    }
    const std::string_view part = wire::filePart(*m_download->bytes, m_download->sent);
    sink.send(FrameType::FilePartReply, wire::Writer(16 + part.size()).u32(id).bytes(part));
    m_download->sent += part.size();
    m_download->asked = std::chrono::steady_clock::now();
    if (m_download->sent == m_download->bytes->size())
        m_download.reset(); // the file's room goes with its last part
    return std::nullopt;
}

std::optional<std::string> SessionRequests::answer(FrameType type, std::uint32_t id, std::int16_t listLimit,
                                                   FrameSink& sink)
{
    const agent::Request& request = m_request;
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
        if (reply.text.size() > MaxReplyText) {
            serverLog("reply too long " + who() + " bytes=" + std::to_string(reply.text.size()) + " command=\"" +
                      logText(request.command) + "\"");
            reply.text = tooLongReply(request.command, reply.text);
        }
        sink.send(FrameType::TextReply, wire::Writer().u32(id).bytes(reply.text));
        break;
    case FrameType::ReadRecord: {
        const bool ok = reply.ok && reply.record.size() == std::size_t(request.length);
        sink.send(FrameType::RecordReply, wire::Writer(16 + reply.record.size())
                                              .u32(id)
                                              .u8(ok ? 1 : 0)
                                              .bytes(ok ? std::string_view(reply.record) : std::string_view()));
        break;
    }
    case FrameType::FetchFile: {
        // The first part comes with the size; the client asks for the rest part by part.
        const std::string_view first = reply.ok ? wire::filePart(reply.fileBytes, 0) : std::string_view();
        sink.send(FrameType::FileReply, wire::Writer(32 + first.size())
                                            .u32(id)
                                            .u8(reply.ok ? 1 : 0)
                                            .i64(reply.ok ? reply.fileTime : 0)
                                            .i64(reply.ok ? std::int64_t(reply.fileBytes.size()) : 0)
                                            .bytes(first));
        if (first.size() < reply.fileBytes.size())
            m_download =
                Download{sharedFile(std::move(reply.fileBytes)), first.size(), std::chrono::steady_clock::now()};
        break;
    }
    case FrameType::List: {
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
    logChange(request.command, reply.text);
    if (m_request.payload.capacity() > 64 * 1024)
        std::string().swap(m_request.payload); // an upload's room is not kept
    return std::nullopt;
}

bool SessionRequests::accountUnchanged(bool now)
{
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - m_accountCheckedAt < std::chrono::seconds(1))
        return true;
    try {
        const auto hash = m_accounts.hashOf(m_user);
        if (!hash || *hash != m_loginHash)
            return false;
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
    const std::string_view verb = std::string_view(command).substr(0, blank);
    if (verb == "sa:lock") {
        if (reply == "Access granted" && !m_holdsLock) {
            m_holdsLock = true;
            serverLog("lock taken " + who());
        }
        return;
    }
    if (verb == "sa:unlock") {
        if (m_holdsLock && !m_agent.lockHeld()) {
            m_holdsLock = false;
            serverLog("lock given back " + who());
        }
        return;
    }
    for (const ChangeVerb& change : ChangeVerbs) {
        if (verb == change.verb) {
            const std::string page = blank == std::string::npos ? std::string() : command.substr(blank + 1);
            serverLog("change " + who() + " " + std::string(verb) + " page=\"" + logText(page) + "\" " +
                      (reply.starts_with(change.acknowledgement) ? "done" : "refused"));
            return;
        }
    }
}
