#include "host/RemoteEndpoint.h"
#include "host/RemoteLink.h"
#include "wire/StreamSocket.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <algorithm>
#include <utility>

namespace {

// A socket time-out standing for a reply time-out; a socket's 0 means none at all,
// as a negative reply time-out does.
int socketTimeout(int replyTimeoutMs)
{
    return replyTimeoutMs < 0 ? 0 : std::max(1, replyTimeoutMs);
}

// A call waits in recv() for a moment; after that, and between calls, a notifier
// hands what comes to the event loop.
class PlainLink final : public RemoteLink
{
public:
    PlainLink(wire::StreamSocket socket, RemoteLinkOwner& owner, QObject* parent);

    bool send(const std::string& bytes, int replyTimeoutMs) override;
    void waitBriefly(const QDeadlineTimer& until) override;
    void shut() override;

private:
    void readNow(); // from the event loop: never waits

    wire::StreamSocket m_socket;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace

RemoteLink* connectPlainLink(const RemoteEndpoint& endpoint, RemoteLinkOwner& owner, QObject* parent, QString* message)
{
    std::string why;
    wire::StreamSocket socket =
        wire::StreamSocket::connectTo(endpoint.host.toStdString(), endpoint.port, endpoint.connectTimeoutMs, &why);
    if (!socket.valid()) {
        if (message)
            *message = QStringLiteral("Cannot reach the host %1:%2: %3.")
                           .arg(endpoint.host)
                           .arg(endpoint.port)
                           .arg(QString::fromStdString(why));
        return nullptr;
    }
    return new PlainLink(std::move(socket), owner, parent);
}

PlainLink::PlainLink(wire::StreamSocket socket, RemoteLinkOwner& owner, QObject* parent)
    : RemoteLink(owner, parent), m_socket(std::move(socket))
{
    m_notifier = new QSocketNotifier(m_socket.fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PlainLink::readNow);
}

bool PlainLink::send(const std::string& bytes, int replyTimeoutMs)
{
    // A host that stops reading must not hold the UI for ever once the socket buffer is full.
    m_socket.setSendTimeout(socketTimeout(replyTimeoutMs));
    return m_socket.sendAll(bytes.data(), bytes.size());
}

void PlainLink::shut()
{
    // Off before the descriptor closes, and deleted later: this may run inside its handler.
    if (m_notifier) {
        QSocketNotifier* n = std::exchange(m_notifier, nullptr);
        n->setEnabled(false);
        n->disconnect(this);
        n->deleteLater();
    }
    m_socket.close();
}

void PlainLink::readNow()
{
    // Frames go on as each chunk completes them, so only a frame still coming waits
    // here; and a host that never stops sending gets a share of the event loop, not
    // all of it: the notifier fires again for what is left.
    constexpr int ChunksPerTurn = 16;
    for (int chunk = 0; chunk < ChunksPerTurn && m_socket.valid(); ++chunk) {
        const long got = m_socket.receiveNow(m_chunk.data(), m_chunk.size());
        if (got == wire::StreamSocket::WouldBlock)
            return; // a call read it first
        if (got == wire::StreamSocket::Closed || got == wire::StreamSocket::Broken) {
            // What came before the close counts: it may be the host's "Session shutdown".
            m_owner.linkDrained();
            if (m_socket.valid())
                m_owner.linkLost("the host closed the link");
            return;
        }
        m_owner.linkReceived(std::string_view(m_chunk.data(), static_cast<std::size_t>(got)));
        m_owner.linkDrained();
        if (got < static_cast<long>(m_chunk.size()))
            return;
    }
}

void PlainLink::waitBriefly(const QDeadlineTimer& until)
{
    while (m_owner.linkAwaited() && m_socket.valid()) {
        const qint64 left = until.remainingTime();
        if (left == 0)
            return;
        m_socket.setReceiveTimeout(static_cast<int>(std::clamp<qint64>(left, 1, 1000)));
        const long got = m_socket.receive(m_chunk.data(), m_chunk.size());
        if (got == wire::StreamSocket::Closed || got == wire::StreamSocket::Broken) {
            m_owner.linkDrained();
            if (m_socket.valid())
                m_owner.linkLost("the link broke");
            return;
        }
        if (got > 0) {
            m_owner.linkReceived(std::string_view(m_chunk.data(), static_cast<std::size_t>(got)));
            m_owner.linkDrained();
        }
    }
}
