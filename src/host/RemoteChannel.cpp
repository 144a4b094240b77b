#include "host/RemoteChannel.h"

#include "host/HostText.h"

#include <utility>

using wire::FrameType;

namespace {

constexpr int KeepAliveMs = 20000;

} // namespace

RemoteChannel::RemoteChannel(RemoteEndpoint endpoint, HostEventQueue& events)
    : m_endpoint(std::move(endpoint)), m_events(events)
{
    // The timer looks every 5000 ms, so a ping goes out roughly 20 to 25 seconds after the last
    // frame from sendFrame.
    m_keepAlive.setInterval(KeepAliveMs / 4);
    connect(&m_keepAlive, &QTimer::timeout, this, &RemoteChannel::sendKeepAlive);
    m_pingWatch.setSingleShot(true);
    connect(&m_pingWatch, &QTimer::timeout, this, [this] { linkDown("no answer to keep-alive"); });
}

RemoteChannel::~RemoteChannel()
{
    m_receiver = nullptr;
    close();
}

bool RemoteChannel::openLink(QString* message)
{
    if (m_linkUp)
        return true;
    close();
    m_downReported = false;
    m_shutdownReceived = false;
    m_splitter = wire::FrameSplitter();
    m_reply.reset();

    // The handshake of a TLS link runs in the event loop: nothing else may start meanwhile.
    m_waiting = true;
    if (m_endpoint.tls)
        m_link = connectTlsLink(m_endpoint, *this, this, message);
    else
        m_link = connectPlainLink(m_endpoint, *this, this, message);
    m_waiting = false;
    if (!m_link)
        return false;
    m_linkUp = true;

    sendFrame(FrameType::Hello, wire::Writer().bytes(wire::Magic).u16(wire::ProtocolVersion));
    const auto welcome = waitReply(FrameType::Welcome, FrameType::Welcome, std::nullopt);
    if (!welcome) {
        if (message)
            *message = QStringLiteral("The host %1:%2 did not answer as a Treewright host.")
                           .arg(m_endpoint.host)
                           .arg(m_endpoint.port);
        close();
        return false;
    }
    wire::Reader in(welcome->body);
    const std::uint16_t version = in.u16();
    m_systemName = in.bytes();
    m_systemTitle = in.bytes();
    if (!in.finish() || version != wire::ProtocolVersion) {
        if (message)
            *message = QStringLiteral("The host speaks another protocol version.");
        close();
        return false;
    }
    m_keepAlive.start();
    return true;
}

void RemoteChannel::close()
{
    m_keepAlive.stop();
    m_pingWatch.stop();
    m_linkUp = false;
    m_loggedIn = false;
    m_lists.clear();
    m_abandoned.clear();
    // Deleted later: this may run inside one of the link's handlers.
    if (m_link) {
        RemoteLink* link = std::exchange(m_link, nullptr);
        link->shut();
        link->deleteLater();
    }
}

void RemoteChannel::linkDown(const std::string& /*why*/)
{
    // Read before close() clears it; a second call for the same link finds it false and posts
    // nothing.
    const bool wasUp = m_linkUp;
    close();
    // One event per lost link, and none after the host said it is shutting down.
    if (wasUp && !m_downReported && !m_shutdownReceived && m_receiver) {
        m_downReported = true;
        m_events.post(m_receiver, "Connection down");
    }
}

RemoteChannel::Login RemoteChannel::logIn(const std::string& user, const std::string& password, QString* message)
{
    if (m_waiting) {
        if (message)
            *message = QStringLiteral("Another request to the host is still waiting for its reply.");
        return Login::Failed;
    }
    // One login per link: the host would take a second one as a protocol error.
    if (m_loggedIn && m_linkUp) {
        if (user == m_user)
            return Login::Ok;
        close();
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
    // It may be printed on a terminal as well as shown.
    if (message)
        *message = printableFromHost(text);
    return reason == wire::RefusalReason::TooManyFailures ? Login::LockedOut : Login::WrongPassword;
}

bool RemoteChannel::sendFrame(FrameType type, const wire::Writer& body)
{
    if (!m_linkUp)
        return false;
    m_sendBuffer.clear(); // keeps its room: no allocation per request
    // A body that cannot be framed returns false with the link still up; a failed send has already
    // taken it down.
    if (!body.appendFrame(m_sendBuffer, type) || !sendBytes(m_sendBuffer))
        return false;
    if (m_sendBuffer.capacity() > 64 * 1024)
        std::string().swap(m_sendBuffer); // an upload's room is not kept
    m_sinceSent.start();                  // not a timer restart per frame: that wakes the event loop every call
    return true;
}

bool RemoteChannel::post(FrameType type, const wire::Writer& body)
{
    return m_loggedIn && !m_waiting && sendFrame(type, body);
}

bool RemoteChannel::sendBytes(const std::string& frame)
{
    if (!m_linkUp)
        return false;
    if (m_link->send(frame, m_endpoint.replyTimeoutMs))
        return true;
    linkDown("the link broke");
    return false;
}

void RemoteChannel::sendKeepAlive()
{
    // A call that waits has a reply time-out of its own.
    if (!m_linkUp || m_waiting || m_pingWatch.isActive() || m_sinceSent.elapsed() < KeepAliveMs)
        return;
    sendFrame(FrameType::Ping, wire::Writer().u32(++m_pingToken));
    m_pingWatch.start(m_endpoint.replyTimeoutMs);
}
