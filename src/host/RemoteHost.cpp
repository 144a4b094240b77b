#include "host/RemoteHost.h"

#include "host/LocalFiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;
using namespace hostfiles;
using wire::FrameType;

namespace {

// The slowest a file may come, on the whole: a part a second, or four parts per
// reply time-out when that is shorter.
constexpr int MaxMsPerPart = 1000;

const std::string BusyText = "Another request to the host is still waiting for its reply";

// A host name safe as one directory name component.
QString directoryPart(const QString& host)
{
    // Anything but ASCII letters, digits, dots and hyphens becomes an underscore, so the colons of
    // an IPv6 address cannot upset a path: "fe80::1" gives "fe80__1".
    QString out;
    for (const QChar c : host)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.') || c == QLatin1Char('-')
                   ? c
                   : QLatin1Char('_');
    return out;
}

} // namespace

// Base classes are constructed before members, so events() can already be called while m_channel
// is being built.
RemoteHost::RemoteHost(RemoteEndpoint endpoint, QObject* parent)
    : QObject(parent), m_channel(std::move(endpoint), events())
{
}

RemoteHost::~RemoteHost() = default;

RemoteHost::Login RemoteHost::logIn(const std::string& user, const std::string& password, QString* message)
{
    const Login result = m_channel.logIn(user, password, message);
    // Copied over whatever the login result was, so the name held here follows the channel's.
    setSystemName(m_channel.systemName());
    return result;
}

std::int16_t RemoteHost::regapp(const std::string& applicationName, HostEventReceiver* receiver)
{
    // The receiver is in place before this object counts as registered.
    m_channel.setReceiver(receiver);
    setRegistered(true);
    makeProgramDirectory(homedir(), applicationName);
    return 1;
}

std::string RemoteHost::homedir()
{
    const RemoteEndpoint& endpoint = m_channel.endpoint();
    QString base = endpoint.home;
    // What comes from a remote host (tree files, icons) is a cache: the host keeps
    // the real thing, so it goes where caches go ($XDG_CACHE_HOME), not with data.
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        return {};
    // One directory per host, so two hosts never share tree files or icons.
    const QString dir = base + QStringLiteral("/remote-%1-%2").arg(directoryPart(endpoint.host)).arg(endpoint.port);
    const QByteArray encoded = QFile::encodeName(dir);
    std::error_code ec;
    fs::create_directories(fs::path(encoded.toStdString()), ec);
    if (ec)
        return {};
    return encoded.toStdString();
}

std::int16_t RemoteHost::connected()
{
    return m_channel.loggedIn() ? 1 : 0;
}

void RemoteHost::freeup()
{
    m_channel.close();
}

void RemoteHost::unrapp()
{
    // The link is closed while the receiver is still set; only then is the receiver forgotten, and
    // no later shutdown event can be posted to it.
    m_channel.close();
    m_channel.setReceiver(nullptr);
    setRegistered(false);
}

bool RemoteHost::refusedWhileWaiting()
{
    if (!m_channel.waiting())
        return false;
    setLastError(BusyText);
    return true;
}

std::string RemoteHost::write(const std::string& command, std::int16_t length, std::string data)
{
    if (refusedWhileWaiting())
        return BusyText;
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(command).i16(length).bytes(data);
    return m_channel.callForText(FrameType::Write, w, id);
}

std::optional<std::string> RemoteHost::readRecord(const std::string& command, std::int16_t length)
{
    if (refusedWhileWaiting())
        return std::nullopt;
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(command).i16(length);
    const auto reply = m_channel.call(FrameType::ReadRecord, w, FrameType::RecordReply, id);
    if (!reply)
        return std::nullopt;
    wire::Reader in(reply->body);
    const bool ok = in.u8() == 1;
    const std::string_view record = in.bytesView();
    if (!in.finish() || (ok && record.size() != static_cast<std::size_t>(length))) {
        m_channel.linkDown("malformed record reply");
        return std::nullopt;
    }
    if (!ok)
        return std::nullopt;
    return std::string(record);
}

std::string RemoteHost::readText(const std::string& command)
{
    if (refusedWhileWaiting())
        return {};
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(command);
    return m_channel.callForText(FrameType::ReadText, w, id);
}

std::optional<std::int64_t> RemoteHost::fetchFile(const std::string& command, const FileSink& sink)
{
    if (refusedWhileWaiting())
        return std::nullopt;
    // The host's events come once the whole file came, not between its parts.
    const HostEventQueue::Hold held(events());
    wire::Writer w;
    std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(command);
    auto reply = m_channel.call(FrameType::FetchFile, w, FrameType::FileReply, id);
    if (!reply)
        return std::nullopt;
    wire::Reader in(reply->body);
    const bool ok = in.u8() == 1;
    const std::int64_t time = in.i64();
    const std::int64_t size = in.i64();
    std::string_view part = in.bytesView();
    const auto expected = [&size](std::uint64_t offset) {
        return std::min<std::uint64_t>(std::uint64_t(size) - offset, wire::MaxPartBytes);
    };
    if (!in.finish() || size < 0 || (ok && (!stampInRange(time) || part.size() != expected(0))) ||
        (!ok && (size != 0 || !part.empty()))) {
        m_channel.linkDown("malformed file reply");
        return std::nullopt;
    }
    if (!ok)
        return std::nullopt;
    if (std::uint64_t(size) > transferLimit(command)) {
        m_channel.linkDown("a file larger than it can be");
        return std::nullopt;
    }
    // Each part has the reply time-out, and the whole a deadline of its own: a host
    // that sends each part just in time would hold the editor for ever.
    const int timeout = m_channel.endpoint().replyTimeoutMs;
    const std::int64_t parts = (size + wire::MaxPartBytes - 1) / wire::MaxPartBytes;
    const QDeadlineTimer whole = timeout < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                             : QDeadlineTimer(timeout + parts * std::min(MaxMsPerPart, timeout / 4));
    std::uint64_t offset = 0;
    for (;;) {
        // A part the sink refuses ends the transfer; the host drops the file at the next request.
        if (!sink(part))
            return std::nullopt;
        offset += part.size();
        if (offset == std::uint64_t(size))
            return time;
        if (!transferGoesOn(offset, std::uint64_t(size)))
            return std::nullopt;
        if (whole.hasExpired()) {
            m_channel.linkDown("the file took too long");
            return std::nullopt;
        }
        id = m_channel.nextId();
        wire::Writer next;
        next.u32(id).i64(std::int64_t(offset));
        reply.reset(); // one part held at a time
        // Each part has the reply time-out, within the whole's deadline; the program is
        // asked now and then meanwhile, so a Cancel need not wait for a slow part.
        const std::uint64_t done = offset;
        bool late = false;
        reply = m_channel.call(FrameType::FilePart, next, FrameType::FilePartReply, id, [&] {
            late = whole.hasExpired();
            return !late && transferGoesOn(done, std::uint64_t(size));
        });
        if (!reply) {
            if (late)
                m_channel.linkDown("the file took too long");
            return std::nullopt;
        }
        wire::Reader partIn(reply->body);
        part = partIn.bytesView();
        if (!partIn.finish() || part.size() != expected(offset)) {
            m_channel.linkDown("malformed file part");
            return std::nullopt;
        }
    }
}

std::string RemoteHost::upload(UploadFile file)
{
    if (refusedWhileWaiting())
        return BusyText;
    const std::uint32_t id = m_channel.nextId();
    const std::string_view bytes = file.bytes;
    std::string_view part = wire::filePart(bytes, 0);
    wire::Writer w(64 + file.name.size() + part.size());
    w.u32(id).bytes("saf:uploadicon").bytes(file.name).i64(std::int64_t(bytes.size())).bytes(part);
    // The host answers after the last part; the parts before it go out unanswered.
    if (part.size() == bytes.size())
        return m_channel.callForText(FrameType::UploadFile, w, id);
    if (!m_channel.post(FrameType::UploadFile, w))
        return {};
    for (std::size_t offset = part.size();;) {
        part = wire::filePart(bytes, offset);
        offset += part.size();
        wire::Writer next(16 + part.size());
        next.u32(id).bytes(part);
        if (offset == bytes.size())
            return m_channel.callForText(FrameType::UploadPart, next, id);
        if (!m_channel.post(FrameType::UploadPart, next))
            return {};
    }
}

bool RemoteHost::startList(const std::string& command, const std::string& prefix, std::int16_t number,
                           HostEventReceiver* receiver)
{
    if (!m_channel.loggedIn() || refusedWhileWaiting())
        return false;
    const std::uint32_t id = m_channel.nextId();
    wire::Writer w;
    w.u32(id).bytes(command).bytes(prefix).i16(number);
    // A tree check can list thousands of findings, each of them a line; other lists
    // (a deep page's key sets, say) may carry longer entries, but no more of them.
    const std::size_t maxEntry =
        command.starts_with("sa:checktree") ? RemoteChannel::MaxFindingBytes : std::size_t{wire::MaxFrameSize};
    const auto reply = m_channel.callForList(
        w, id, receiver, number > 0 ? static_cast<std::uint32_t>(number) : std::numeric_limits<std::uint32_t>::max(),
        maxEntry);
    if (!reply)
        return false;
    wire::Reader in(reply->body);
    in.u32();
    if (!in.finish()) {
        m_channel.linkDown("malformed list reply");
        return false;
    }
    return true;
}

std::optional<HostConnector::HostStatus> RemoteHost::status()
{
    if (refusedWhileWaiting())
        return std::nullopt;
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id);
    const auto reply = m_channel.call(FrameType::Status, w, FrameType::StatusReply, id);
    if (!reply)
        return std::nullopt;
    wire::Reader in(reply->body);
    in.bytes(); // the name: sysrno vets the one the welcome gave
    HostStatus host;
    host.title = in.bytes();
    host.sessions = in.u16();
    host.lockHeld = in.u8() != 0;
    if (!in.finish()) {
        m_channel.linkDown("malformed status reply");
        return std::nullopt;
    }
    return host;
}
