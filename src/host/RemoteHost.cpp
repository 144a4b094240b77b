#include "host/RemoteHost.h"

#include "host/LocalFiles.h"

#include "host/Exchange.h"
#include "host/HostText.h"
#include "records/FieldText.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace hostfiles;
using wire::FrameType;

namespace {

const std::string NotRegistered = "Not registered with the host";
constexpr int KeepAliveMs = 20000;

// A socket time-out standing for a reply time-out; a socket's 0 means none at all,
// as a negative reply time-out does.
int socketTimeout(int replyTimeoutMs)
{
    return replyTimeoutMs < 0 ? 0 : std::max(1, replyTimeoutMs);
}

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

RemoteHost::RemoteHost(RemoteEndpoint endpoint, QObject* parent) : QObject(parent), m_endpoint(std::move(endpoint))
{
    m_keepAlive.setInterval(KeepAliveMs / 4);
    connect(&m_keepAlive, &QTimer::timeout, this, &RemoteHost::sendKeepAlive);
    m_pingWatch.setSingleShot(true);
    connect(&m_pingWatch, &QTimer::timeout, this, [this] { linkDown("no answer to keep-alive"); });
}

RemoteHost::~RemoteHost()
{
    m_receiver = nullptr;
    closeLink();
}

bool RemoteHost::openLink(QString* message)
{
    if (m_linkUp)
        return true;
    closeLink();
    m_downReported = false;
    m_shutdownReceived = false;
    m_splitter = wire::FrameSplitter();
    m_reply.reset();

    if (m_endpoint.tls) {
        auto* ssl = new QSslSocket(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(QSsl::TlsV1_2OrLater);
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_endpoint.caFile.isEmpty()) {
            const QList<QSslCertificate> cas = QSslCertificate::fromPath(m_endpoint.caFile, QSsl::Pem);
            if (cas.isEmpty()) {
                delete ssl;
                if (message)
                    *message = QStringLiteral("Cannot read a CA certificate from %1.").arg(m_endpoint.caFile);
                return false;
            }
            config.setCaCertificates(cas);
        }
        ssl->setSslConfiguration(config);
        m_tls = ssl;
        ssl->connectToHostEncrypted(m_endpoint.host, m_endpoint.port);
        if (!ssl->waitForEncrypted(m_endpoint.connectTimeoutMs)) {
            QString why = ssl->errorString();
            const auto errors = ssl->sslHandshakeErrors();
            if (!errors.isEmpty()) {
                QStringList texts;
                for (const QSslError& e : errors)
                    texts << e.errorString();
                why = QStringLiteral("the host's certificate could not be verified (%1)")
                          .arg(texts.join(QStringLiteral("; ")));
            }
            if (message)
                *message = QStringLiteral("Cannot open a secure link to %1:%2: %3.")
                               .arg(m_endpoint.host)
                               .arg(m_endpoint.port)
                               .arg(why);
            closeLink();
            return false;
        }
        ssl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ssl->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        connect(ssl, &QSslSocket::readyRead, this, &RemoteHost::readTls);
        connect(ssl, &QSslSocket::disconnected, this, [this] { linkDown("the host closed the link"); });
    } else {
        std::string why;
        m_plain = wire::StreamSocket::connectTo(m_endpoint.host.toStdString(), m_endpoint.port,
                                                m_endpoint.connectTimeoutMs, &why);
        if (!m_plain.valid()) {
            if (message)
                *message = QStringLiteral("Cannot reach the host %1:%2: %3.")
                               .arg(m_endpoint.host)
                               .arg(m_endpoint.port)
                               .arg(QString::fromStdString(why));
            closeLink();
            return false;
        }
        m_notifier = new QSocketNotifier(m_plain.fd(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &RemoteHost::readPlain);
    }
    m_linkUp = true;

    sendFrame(FrameType::Hello, wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion));
    const auto welcome = waitReply(FrameType::Welcome, FrameType::Welcome, std::nullopt);
    if (!welcome) {
        if (message)
            *message = QStringLiteral("The host %1:%2 did not answer as a Treewright host.")
                           .arg(m_endpoint.host)
                           .arg(m_endpoint.port);
        closeLink();
        return false;
    }
    wire::Reader in(welcome->body);
    const std::uint16_t version = in.u16();
    m_systemName = in.bytes();
    m_systemTitle = in.bytes();
    if (!in.finish() || version != wire::ProtocolVersion) {
        if (message)
            *message = QStringLiteral("The host speaks another protocol version.");
        closeLink();
        return false;
    }
    m_keepAlive.start();
    return true;
}

void RemoteHost::closeLink()
{
    m_keepAlive.stop();
    m_pingWatch.stop();
    m_linkUp = false;
    m_loggedIn = false;
    m_lists.clear();
    // Off before the descriptor closes, and deleted later: this may run inside its handler.
    if (m_notifier) {
        QSocketNotifier* n = std::exchange(m_notifier, nullptr);
        n->setEnabled(false);
        n->disconnect(this);
        n->deleteLater();
    }
    m_plain.close();
    if (m_tls) {
        QSslSocket* s = std::exchange(m_tls, nullptr);
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

void RemoteHost::linkDown(const std::string& /*why*/)
{
    const bool wasUp = m_linkUp;
    closeLink();
    // One event per lost link, and none after the host said it is shutting down.
    if (wasUp && !m_downReported && !m_shutdownReceived && m_receiver) {
        m_downReported = true;
        m_events.post(m_receiver, "Connection down");
    }
}

RemoteHost::Login RemoteHost::logIn(const std::string& user, const std::string& password, QString* message)
{
    // One login per link: the host would take a second one as a protocol error.
    if (m_loggedIn && m_linkUp) {
        if (user == m_user)
            return Login::Ok;
        closeLink();
    }
    if (!openLink(message))
        return Login::Failed;
    wire::Writer body;
    body.bytes(user).bytes(password);
    auto frame = body.frame(FrameType::Login);
    body.wipe();
    if (!frame) {
        if (message)
            *message = QStringLiteral("The user name or password is too long.");
        return Login::Failed;
    }
    sendBytes(*frame); // a failure shows as no reply below
    wire::wipe(*frame);
    const auto reply = waitReply(FrameType::LoginOk, FrameType::LoginRefused, std::nullopt);
    if (!reply) {
        if (message)
            *message = QStringLiteral("The link to the host was lost while logging in.");
        return Login::Failed;
    }
    if (reply->type == static_cast<std::uint8_t>(FrameType::LoginOk)) {
        m_loggedIn = true;
        m_user = user;
        return Login::Ok;
    }
    wire::Reader in(reply->body);
    const std::string text = in.bytes();
    const auto reason = static_cast<wire::RefusalReason>(in.u8());
    if (message)
        *message = fromHost(text);
    return reason == wire::RefusalReason::TooManyFailures ? Login::LockedOut : Login::WrongPassword;
}

bool RemoteHost::sendFrame(FrameType type, const wire::Writer& body)
{
    if (!m_linkUp)
        return false;
    m_sendBuffer.clear(); // keeps its room: no allocation per request
    if (!body.appendFrame(m_sendBuffer, type) || !sendBytes(m_sendBuffer))
        return false;
    if (m_sendBuffer.capacity() > 64 * 1024)
        std::string().swap(m_sendBuffer); // an upload's room is not kept
    m_sinceSent.start(); // not a timer restart per frame: that wakes the event loop every call
    return true;
}

bool RemoteHost::sendBytes(const std::string& frame)
{
    if (!m_linkUp)
        return false;
    if (m_tls) {
        m_tls->write(frame.data(), static_cast<qint64>(frame.size()));
        m_tls->flush();
        return true;
    }
    // A host that stops reading must not hold the UI for ever once the socket buffer is full.
    m_plain.setSendTimeout(socketTimeout(m_endpoint.replyTimeoutMs));
    if (m_plain.sendAll(frame.data(), frame.size()))
        return true;
    linkDown("the link broke");
    return false;
}

void RemoteHost::sendKeepAlive()
{
    if (!m_linkUp || m_pingWatch.isActive() || m_sinceSent.elapsed() < KeepAliveMs)
        return;
    sendFrame(FrameType::Ping, wire::Writer().u32(++m_pingToken));
    m_pingWatch.start(m_endpoint.replyTimeoutMs);
}

void RemoteHost::readPlain()
{
    if (!m_linkUp)
        return;
    bool gotData = false;
    bool closed = false;
    for (;;) {
        const long got = m_plain.receiveNow(m_readChunk.data(), m_readChunk.size());
        if (got == wire::StreamSocket::WouldBlock)
            break; // a call read it first
        if (got == wire::StreamSocket::Closed || got == wire::StreamSocket::Broken) {
            closed = true;
            break;
        }
        gotData = true;
        m_splitter.feed(std::string_view(m_readChunk.data(), static_cast<std::size_t>(got)));
        if (got < static_cast<long>(m_readChunk.size()))
            break;
    }
    if (gotData)
        m_pingWatch.stop(); // any frame is a sign of life
    // What came before the close counts: it may be the host's "Session shutdown".
    dispatchBuffered();
    if (closed)
        linkDown("the host closed the link");
}

void RemoteHost::readTls()
{
    if (!m_tls)
        return;
    bool gotData = false;
    for (;;) {
        const qint64 got = m_tls->read(m_readChunk.data(), static_cast<qint64>(m_readChunk.size()));
        if (got < 0) {
            linkDown("the host closed the link");
            return;
        }
        if (got == 0)
            break;
        gotData = true;
        m_splitter.feed(std::string_view(m_readChunk.data(), static_cast<std::size_t>(got)));
        if (got < static_cast<qint64>(m_readChunk.size()))
            break;
    }
    if (gotData)
        m_pingWatch.stop(); // any frame is a sign of life
    dispatchBuffered();
}

void RemoteHost::dispatchBuffered()
{
    wire::Frame frame;
    while (m_linkUp) {
        const auto r = m_splitter.next(frame);
        if (r == wire::FrameSplitter::Result::NeedMore)
            return;
        if (r == wire::FrameSplitter::Result::Error) {
            linkDown("frame length out of range");
            return;
        }
        dispatch(frame);
    }
}

void RemoteHost::dispatch(wire::Frame& frame)
{
    const auto type = static_cast<FrameType>(frame.type);
    if (type == FrameType::Pong)
        return;
    if (type == FrameType::Error) {
        linkDown("the host reported a protocol error");
        return;
    }
    if (type == FrameType::Event) {
        wire::Reader in(frame.body);
        const std::string text = in.bytes();
        const std::uint32_t id = in.u32();
        const std::string reply = in.bytes();
        if (!in.finish()) {
            linkDown("malformed event");
            return;
        }
        if (text == "Session shutdown") {
            if (m_shutdownReceived)
                return;
            m_shutdownReceived = true;
            if (m_receiver)
                m_events.post(m_receiver, text);
            return;
        }
        if (text == "Packet received") {
            const auto it = m_lists.find(id);
            if (it == m_lists.end()) {
                linkDown("list entry for no list request");
                return;
            }
            if (!it->second.remaining) {
                linkDown("list entry before its reply");
                return;
            }
            m_events.post(it->second.receiver, text, reply);
            if (it->second.remaining && --*it->second.remaining == 0)
                m_lists.erase(it);
            return;
        }
        return; // an event this editor does not know is ignored, as a receiver would
    }
    if (m_reply || !m_waiting) {
        linkDown("a reply nobody asked for");
        return;
    }
    // The entries may follow in this same read: their count must be known first.
    if (type == FrameType::ListReply) {
        wire::Reader in(frame.body);
        const std::uint32_t id = in.u32();
        const std::uint32_t count = in.u32();
        const auto it = m_lists.find(id);
        if (in.finish() && it != m_lists.end()) {
            if (count > it->second.limit) {
                linkDown("more list entries than asked for");
                return;
            }
            if (count == 0)
                m_lists.erase(it);
            else
                it->second.remaining = count;
        }
    }
    m_reply = std::move(frame);
}

std::optional<wire::Frame> RemoteHost::waitReply(FrameType a, FrameType b, std::optional<std::uint32_t> id)
{
    const QDeadlineTimer deadline(m_endpoint.replyTimeoutMs);
    m_reply.reset();
    m_waiting = true;
    if (m_endpoint.tls)
        waitTls(deadline);
    else
        waitPlain(deadline);
    m_waiting = false;
    if (!m_linkUp || !m_reply)
        return std::nullopt;
    wire::Frame frame = std::move(*m_reply);
    m_reply.reset();
    const auto type = static_cast<FrameType>(frame.type);
    bool matches = type == a || type == b;
    if (matches && id) {
        wire::Reader in(frame.body);
        matches = in.u32() == *id && !in.failed();
    }
    if (!matches) {
        linkDown("an unexpected reply");
        return std::nullopt;
    }
    return frame;
}

void RemoteHost::waitPlain(const QDeadlineTimer& deadline)
{
    int timeout = socketTimeout(m_endpoint.replyTimeoutMs);
    m_plain.setReceiveTimeout(timeout); // costs nothing while the reply time-out stays
    while (m_linkUp && !m_reply) {
        const long got = m_plain.receive(m_readChunk.data(), m_readChunk.size());
        if (got == wire::StreamSocket::Closed || got == wire::StreamSocket::Broken) {
            linkDown("the link broke");
            return;
        }
        if (got > 0) {
            m_pingWatch.stop();
            m_splitter.feed(std::string_view(m_readChunk.data(), static_cast<std::size_t>(got)));
            dispatchBuffered();
            if (m_reply || !m_linkUp)
                return;
        }
        // The socket's time-out ran out, or the reply comes in pieces: the call's
        // deadline bounds the whole wait, not each piece.
        if (deadline.hasExpired()) {
            linkDown("no reply in time");
            return;
        }
        if (!deadline.isForever()) {
            const qint64 left = std::max<qint64>(1, deadline.remainingTime());
            if (left < timeout) {
                timeout = static_cast<int>(left);
                m_plain.setReceiveTimeout(timeout);
            }
        }
    }
}

void RemoteHost::waitTls(const QDeadlineTimer& deadline)
{
    // Frames the TLS layer decrypted while nobody was reading.
    readTls();
    while (m_linkUp && !m_reply) {
        if (deadline.hasExpired()) {
            linkDown("no reply in time");
            return;
        }
        if (!m_tls->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            if (m_tls && m_tls->state() != QAbstractSocket::ConnectedState)
                linkDown("the link broke");
        }
    }
}

std::optional<wire::Frame> RemoteHost::call(FrameType type, wire::Writer& body, FrameType replyType, std::uint32_t id)
{
    if (!m_loggedIn || !sendFrame(type, body))
        return std::nullopt;
    auto frame = waitReply(replyType, replyType, id);
    if (frame)
        frame->body.erase(0, 4); // the id, checked
    return frame;
}

std::string RemoteHost::callForText(FrameType type, wire::Writer& body, std::uint32_t id)
{
    const auto reply = call(type, body, FrameType::TextReply, id);
    if (!reply)
        return {};
    wire::Reader in(reply->body);
    std::string out = in.bytes();
    if (!in.finish()) {
        linkDown("malformed reply");
        return {};
    }
    return out;
}

std::int16_t RemoteHost::regapp(const std::string& applicationName, HostEventReceiver* receiver)
{
    m_receiver = receiver;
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
    QString base = m_endpoint.home;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return {};
    // One directory per host, so two hosts never share tree files or icons.
    const QString dir = base + QStringLiteral("/remote-%1-%2").arg(directoryPart(m_endpoint.host)).arg(m_endpoint.port);
    const QByteArray encoded = QFile::encodeName(dir);
    std::error_code ec;
    fs::create_directories(fs::path(encoded.toStdString()), ec);
    if (ec)
        return {};
    return encoded.toStdString();
}

std::int16_t RemoteHost::connected()
{
    return m_linkUp && m_loggedIn ? 1 : 0;
}

void RemoteHost::freeup()
{
    closeLink();
}

void RemoteHost::unrapp()
{
    closeLink();
    m_receiver = nullptr;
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
    const std::uint32_t id = m_nextId++;
    w.u32(id).bytes(text).i16(length).bytes(body);
    return callForText(FrameType::Write, w, id);
}

std::string RemoteHost::upload(const std::string& command, std::string_view path)
{
    const hostfiles::UploadFile file = readUploadFile(path);
    if (!file.error.empty())
        return file.error;

    wire::Writer w;
    const std::uint32_t id = m_nextId++;
    w.u32(id).bytes(std::string(TrimRight(command))).bytes(file.name).bytes(file.bytes);
    return callForText(FrameType::UploadFile, w, id);
}

std::int16_t RemoteHost::sreadpk(const std::string& command, std::int16_t length, char* buffer)
{
    if (!m_registered || length <= 0 || !buffer)
        return 0;
    wire::Writer w;
    const std::uint32_t id = m_nextId++;
    w.u32(id).bytes(std::string_view(command).substr(0, command.find('\0'))).i16(length);
    const auto reply = call(FrameType::ReadRecord, w, FrameType::RecordReply, id);
    if (!reply)
        return 0;
    wire::Reader in(reply->body);
    const bool ok = in.u8() == 1;
    const std::string_view record = in.bytesView();
    if (!in.finish() || (ok && record.size() != static_cast<std::size_t>(length))) {
        linkDown("malformed record reply");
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
    const std::uint32_t id = m_nextId++;
    w.u32(id).bytes(text);
    return callForText(FrameType::ReadText, w, id);
}

std::string RemoteHost::fetchFile(const std::string& localName, const std::string& command)
{
    // The name is checked before anything is asked, and never leaves this side.
    const auto name = cleanLocalName(localName);
    if (!name)
        return {};
    wire::Writer w;
    const std::uint32_t id = m_nextId++;
    w.u32(id).bytes(command);
    const auto reply = call(FrameType::FetchFile, w, FrameType::FileReply, id);
    if (!reply)
        return {};
    wire::Reader in(reply->body);
    const bool ok = in.u8() == 1;
    const std::int64_t time = in.i64();
    const std::string content = in.bytes();
    if (!in.finish() || (ok && !stampInRange(time))) {
        linkDown("malformed file reply");
        return {};
    }
    if (!ok || !writeStamped(localPath(*name), content, time))
        return {};
    return *name;
}

std::int16_t RemoteHost::rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                                HostEventReceiver* receiver)
{
    if (!m_registered || !receiver || !m_loggedIn)
        return 0;
    const std::uint32_t id = m_nextId++;
    // Entries may follow the reply in the same read: the receiver is known first.
    m_lists[id] =
        PendingList{receiver, std::nullopt,
                    number > 0 ? static_cast<std::uint32_t>(number) : std::numeric_limits<std::uint32_t>::max()};
    wire::Writer w;
    w.u32(id).bytes(upToNul(command)).bytes(prefix).i16(number);
    const auto reply = call(FrameType::List, w, FrameType::ListReply, id);
    if (!reply) {
        m_lists.erase(id);
        return 0;
    }
    wire::Reader in(reply->body);
    in.u32();
    if (!in.finish()) {
        linkDown("malformed list reply");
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
    if (isShortFileName(m_systemName))
        return m_systemName;
    return "HOST";
}

void RemoteHost::systat(HostStatusRecord& record)
{
    record = HostStatusRecord{};
    wire::Writer w;
    const std::uint32_t id = m_nextId++;
    w.u32(id);
    const auto reply = call(FrameType::Status, w, FrameType::StatusReply, id);
    if (!reply)
        return;
    wire::Reader in(reply->body);
    in.bytes(); // the name: sysrno vets it
    const std::string title = in.bytes();
    const std::uint16_t sessions = in.u16();
    const bool lockHeld = in.u8() != 0;
    if (!in.finish()) {
        linkDown("malformed status reply");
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
