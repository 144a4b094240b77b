/*
 * Turns host commands into wire frames and the host's answers back into records, texts and files.
 * A request takes an id from the channel, packs it first and then its arguments, and waits in the
 * channel, which checks the answer's type and id and strips the id. What remains is decoded here
 * and must be consumed exactly, or the link is taken down. Login, the receiver and pending lists
 * are state of the channel; regapp and unrapp set and clear the receiver, and homedir supplies the
 * local directory regapp builds in.
 */
#include "host/RemoteHost.h"

#include "host/LocalFiles.h"

#include <QFile>
#include <QStandardPaths>

#include <filesystem>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;
using namespace hostfiles;
using wire::FrameType;

namespace {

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
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // No platform location either: the empty result says that there is no directory, and nothing
    // is created.
    if (base.isEmpty())
        return {};
    // One directory per host, so two hosts never share tree files or icons.
    const QString dir = base + QStringLiteral("/remote-%1-%2").arg(directoryPart(endpoint.host)).arg(endpoint.port);
    // The path continues as bytes in the encoding Qt uses for file names, since std::filesystem
    // and the callers work with byte strings.
    const QByteArray encoded = QFile::encodeName(dir);
    std::error_code ec;
    // A directory that already exists is no error here, so calling this again is harmless; only a
    // real failure gives the empty string.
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

std::string RemoteHost::write(const std::string& command, std::int16_t length, std::string data)
{
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    // The id must be the first field: the reply repeats it in its first four bytes, where
    // waitReply compares it.
    w.u32(id).bytes(command).i16(length).bytes(data);
    return m_channel.callForText(FrameType::Write, w, id);
}

std::optional<std::string> RemoteHost::readRecord(const std::string& command, std::int16_t length)
{
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(command).i16(length);
    // The body that comes back starts at the success byte, because call has cut off the id.
    const auto reply = m_channel.call(FrameType::ReadRecord, w, FrameType::RecordReply, id);
    if (!reply)
        return std::nullopt;
    wire::Reader in(reply->body);
    const bool ok = in.u8() == 1;
    const std::string_view record = in.bytesView();
    // A successful record must have exactly the length asked for: with length 126, a record of 125
    // bytes takes the link down. A refusal may carry a record of another size, but its fields must
    // still parse.
    if (!in.finish() || (ok && record.size() != static_cast<std::size_t>(length))) {
        m_channel.linkDown("malformed record reply");
        return std::nullopt;
    }
    // Tested after the format, so an orderly refusal gives nothing and leaves the link up.
    if (!ok)
        return std::nullopt;
    return std::string(record);
}

std::string RemoteHost::readText(const std::string& command)
{
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(command);
    return m_channel.callForText(FrameType::ReadText, w, id);
}

std::optional<HostConnector::HostFile> RemoteHost::fetchFile(const std::string& command)
{
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(command);
    const auto reply = m_channel.call(FrameType::FetchFile, w, FrameType::FileReply, id);
    if (!reply)
        return std::nullopt;
    wire::Reader in(reply->body);
    const bool ok = in.u8() == 1;
    HostFile file;
    file.time = in.i64();
    file.bytes = in.bytes();
    // The time stamp is vetted only on success; in a refusal its value does not matter, though the
    // field must be present.
    if (!in.finish() || (ok && !stampInRange(file.time))) {
        m_channel.linkDown("malformed file reply");
        return std::nullopt;
    }
    if (!ok)
        return std::nullopt;
    return file;
}

std::string RemoteHost::upload(UploadFile file)
{
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    // The command is fixed; name and contents follow as separate counted fields, so the contents
    // may hold arbitrary bytes.
    w.u32(id).bytes("saf:uploadicon").bytes(file.name).bytes(file.bytes);
    return m_channel.callForText(FrameType::UploadFile, w, id);
}

bool RemoteHost::startList(const std::string& command, const std::string& prefix, std::int16_t number,
                           HostEventReceiver* receiver)
{
    if (!m_channel.loggedIn())
        return false;
    const std::uint32_t id = m_channel.nextId();
    wire::Writer w;
    w.u32(id).bytes(command).bytes(prefix).i16(number);
    // A positive number caps the entries the host may announce: with 25, a reply announcing 26
    // takes the link down. Zero or a negative number sets the cap to the largest 32-bit count.
    const auto reply = m_channel.callForList(
        w, id, receiver, number > 0 ? static_cast<std::uint32_t>(number) : std::numeric_limits<std::uint32_t>::max());
    if (!reply)
        return false;
    wire::Reader in(reply->body);
    // The entry count was already taken by RemoteChannel::dispatch when the reply arrived; it is
    // read here only so that finish can tell whether the body holds exactly that field.
    in.u32();
    if (!in.finish()) {
        m_channel.linkDown("malformed list reply");
        return false;
    }
    return true;
}

std::optional<HostConnector::HostStatus> RemoteHost::status()
{
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id);
    const auto reply = m_channel.call(FrameType::Status, w, FrameType::StatusReply, id);
    if (!reply)
        return std::nullopt;
    wire::Reader in(reply->body);
    // Skipped, but it must still be read to reach the title behind it.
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
