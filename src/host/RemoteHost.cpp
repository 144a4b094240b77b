#include "host/RemoteHost.h"

#include "host/LocalFiles.h"

#include "host/Exchange.h"
#include "records/FieldText.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;
using namespace hostfiles;
using wire::FrameType;

namespace {

const std::string NotRegistered = "Not registered with the host";

// A host name safe as one directory name component.
QString directoryPart(const QString& host)
{
    QString out;
    for (const QChar c : host)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.') || c == QLatin1Char('-')
                   ? c
                   : QLatin1Char('_');
    return out;
}

} // namespace

RemoteHost::RemoteHost(RemoteEndpoint endpoint, QObject* parent)
    : QObject(parent), m_channel(std::move(endpoint), m_events)
{
}

RemoteHost::~RemoteHost() = default;

RemoteHost::Login RemoteHost::logIn(const std::string& user, const std::string& password, QString* message)
{
    return m_channel.logIn(user, password, message);
}

std::int16_t RemoteHost::regapp(const std::string& applicationName, HostEventReceiver* receiver)
{
    m_channel.setReceiver(receiver);
    m_registered = true;
    const std::string home = homedir();
    const std::string name = upToNul(applicationName);
    if (!home.empty() && !name.empty() && cleanLocalName(name) == name && name.find('/') == std::string::npos) {
        std::error_code ec;
        fs::create_directories(fs::path(home) / localPath(name), ec);
    }
    return 1;
}

std::string RemoteHost::homedir()
{
    const RemoteEndpoint& endpoint = m_channel.endpoint();
    QString base = endpoint.home;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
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
    m_channel.close();
    m_channel.setReceiver(nullptr);
    m_registered = false;
}

std::string RemoteHost::swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload)
{
    if (!m_registered)
        return NotRegistered;
    const std::string text = upToNul(command);
    std::string body;
    if (length == -1) {
        body = upToNul(payload);
    } else if (length > 0) {
        if (payload.size() < static_cast<std::size_t>(length))
            return "The data sent is shorter than its length";
        body.assign(payload.substr(0, static_cast<std::size_t>(length)));
    } else if (length < -1) {
        return "The data sent has an invalid length";
    }
    if (TrimRight(text) == "saf:uploadicon") {
        if (length != -1)
            return "The icon file must be named as text";
        return upload(text, body);
    }
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(text).i16(length).bytes(body);
    return m_channel.callForText(FrameType::Write, w, id);
}

std::string RemoteHost::upload(const std::string& command, std::string_view path)
{
    const hostfiles::UploadFile file = readUploadFile(path);
    if (!file.error.empty())
        return file.error;

    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(std::string(TrimRight(command))).bytes(file.name).bytes(file.bytes);
    return m_channel.callForText(FrameType::UploadFile, w, id);
}

std::int16_t RemoteHost::sreadpk(const std::string& command, std::int16_t length, char* buffer)
{
    if (!m_registered || length <= 0 || !buffer)
        return 0;
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(std::string_view(command).substr(0, command.find('\0'))).i16(length);
    const auto reply = m_channel.call(FrameType::ReadRecord, w, FrameType::RecordReply, id);
    if (!reply)
        return 0;
    wire::Reader in(reply->body);
    const bool ok = in.u8() == 1;
    const std::string_view record = in.bytesView();
    if (!in.finish() || (ok && record.size() != static_cast<std::size_t>(length))) {
        m_channel.linkDown("malformed record reply");
        return 0;
    }
    if (!ok)
        return 0;
    std::memcpy(buffer, record.data(), record.size());
    return 1;
}

std::string RemoteHost::sreadpkv(const std::string& command)
{
    if (!m_registered)
        return {};
    const std::string text = upToNul(command);
    if (text.starts_with("(f=")) {
        const auto transfer = ParseFileTransfer(text);
        return transfer ? fetchFile(transfer->localName, transfer->command) : std::string();
    }
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(text);
    return m_channel.callForText(FrameType::ReadText, w, id);
}

std::string RemoteHost::fetchFile(const std::string& localName, const std::string& command)
{
    // The name is checked before anything is asked, and never leaves this side.
    const auto name = cleanLocalName(localName);
    if (!name)
        return {};
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id).bytes(command);
    const auto reply = m_channel.call(FrameType::FetchFile, w, FrameType::FileReply, id);
    if (!reply)
        return {};
    wire::Reader in(reply->body);
    const bool ok = in.u8() == 1;
    const std::int64_t time = in.i64();
    const std::string content = in.bytes();
    if (!in.finish() || (ok && !stampInRange(time))) {
        m_channel.linkDown("malformed file reply");
        return {};
    }
    if (!ok || !writeStamped(localPath(*name), content, time))
        return {};
    return *name;
}

std::int16_t RemoteHost::rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                                HostEventReceiver* receiver)
{
    if (!m_registered || !receiver || !m_channel.loggedIn())
        return 0;
    const std::uint32_t id = m_channel.nextId();
    wire::Writer w;
    w.u32(id).bytes(upToNul(command)).bytes(prefix).i16(number);
    const auto reply = m_channel.callForList(
        w, id, receiver, number > 0 ? static_cast<std::uint32_t>(number) : std::numeric_limits<std::uint32_t>::max());
    if (!reply)
        return 0;
    wire::Reader in(reply->body);
    in.u32();
    if (!in.finish()) {
        m_channel.linkDown("malformed list reply");
        return 0;
    }
    return 1;
}

std::string RemoteHost::wtspace(const std::string& keyword)
{
    return keyword;
}

std::string RemoteHost::cbkrspv()
{
    return m_events.current();
}

std::string RemoteHost::sysrno(const std::string& field)
{
    const std::string given(TrimRight(upToNul(field)));
    if (isShortFileName(given))
        return given;
    // The host's own name reaches local paths: only a short plain name is taken.
    if (isShortFileName(m_channel.systemName()))
        return m_channel.systemName();
    return "HOST";
}

void RemoteHost::systat(HostStatusRecord& record)
{
    record = HostStatusRecord{};
    wire::Writer w;
    const std::uint32_t id = m_channel.nextId();
    w.u32(id);
    const auto reply = m_channel.call(FrameType::Status, w, FrameType::StatusReply, id);
    if (!reply)
        return;
    wire::Reader in(reply->body);
    in.bytes(); // the name: sysrno vets it
    const std::string title = in.bytes();
    const std::uint16_t sessions = in.u16();
    const bool lockHeld = in.u8() != 0;
    if (!in.finish()) {
        m_channel.linkDown("malformed status reply");
        return;
    }
    WriteField(record.sysname, sysrno({}));
    WriteField(record.title, title);
    record.sessions = static_cast<std::int16_t>(std::min<int>(sessions, 32767));
    record.lockHeld = lockHeld ? -1 : 0;
}

void RemoteHost::rterr(std::int16_t number, const std::string& message)
{
    m_errorNumber = number;
    m_errorMessage = message;
}
