/*
 * Carries the channel's bytes over a certificate-checked TLS connection. connectTlsLink makes the
 * link and open runs the handshake in a nested event loop, handing back a link only once it is
 * encrypted. From then on readNow passes the bytes up, run by the readyRead signal or by
 * waitBriefly. A call into the owner may end in shut, which nulls m_socket, so the pointer is
 * tested again before its next use.
 */
#include "host/RemoteEndpoint.h"
#include "host/RemoteLink.h"
#include "host/WaitInput.h"

#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Qt's socket reads between calls and while a call waits.
class TlsLink final : public RemoteLink
{
public:
    TlsLink(RemoteLinkOwner& owner, QObject* parent);
    // The handshake, the host's certificate verified; false with message saying why.
    bool open(const RemoteEndpoint& endpoint, QString* message);

    bool send(const std::string& bytes, int replyTimeoutMs) override;
    void waitBriefly(const QDeadlineTimer& until) override;
    void shut() override;

private:
    void readNow();
    // The handshake runs in the event loop, the windows answering but taking no input.
    bool awaitEncrypted(int timeoutMs);

    QSslSocket* m_socket = nullptr;
};

} // namespace

RemoteLink* connectTlsLink(const RemoteEndpoint& endpoint, RemoteLinkOwner& owner, QObject* parent, QString* message)
{
    auto* link = new TlsLink(owner, parent);
    if (link->open(endpoint, message))
        return link;
    link->shut();
    link->deleteLater();
    return nullptr;
}

TlsLink::TlsLink(RemoteLinkOwner& owner, QObject* parent) : RemoteLink(owner, parent), m_socket(new QSslSocket(this)) {}

bool TlsLink::open(const RemoteEndpoint& endpoint, QString* message)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // A configured CA file replaces Qt's default authorities instead of adding to them. If no
    // certificate can be read from it, open fails before connecting and does not fall back to the
    // defaults.
    if (!endpoint.caFile.isEmpty()) {
        const QList<QSslCertificate> cas = QSslCertificate::fromPath(endpoint.caFile, QSsl::Pem);
        if (cas.isEmpty()) {
            if (message)
                *message = QStringLiteral("Cannot read a CA certificate from %1.").arg(endpoint.caFile);
            return false;
        }
        config.setCaCertificates(cas);
    }
    m_socket->setSslConfiguration(config);
    m_socket->connectToHostEncrypted(endpoint.host, endpoint.port);
    if (!awaitEncrypted(endpoint.connectTimeoutMs)) {
        QString why = m_socket->errorString();
        const auto errors = m_socket->sslHandshakeErrors();
        // Verification errors say more than the socket's general error text, so they replace it
        // when there are any.
        if (!errors.isEmpty()) {
            QStringList texts;
            for (const QSslError& e : errors)
                texts << e.errorString();
            why = QStringLiteral("the host's certificate could not be verified (%1)")
                      .arg(texts.join(QStringLiteral("; ")));
        }
        if (message)
            *message = QStringLiteral("Cannot open a secure link to %1:%2: %3.")
                           .arg(endpoint.host)
                           .arg(endpoint.port)
                           .arg(why);
        return false;
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // A host that floods the link waits in its own buffers, not in this process.
    m_socket->setReadBufferSize(1 << 20);
    // Connected only after the handshake, so a failed open is told through message and never
    // through linkLost.
    connect(m_socket, &QSslSocket::readyRead, this, &TlsLink::readNow);
    connect(m_socket, &QSslSocket::disconnected, this, [this] { m_owner.linkLost("the host closed the link"); });
    return true;
}

bool TlsLink::awaitEncrypted(int timeoutMs)
{
    const QDeadlineTimer until(timeoutMs);
    bool failed = false;
    const auto failure = connect(m_socket, &QSslSocket::errorOccurred, this, [&failed] { failed = true; });
    const InputHold input;
    QTimer wake; // at the deadline
    wake.setSingleShot(true);
    wake.start(std::max(0, timeoutMs));
    while (!m_socket->isEncrypted() && !failed && !until.hasExpired()) {
        // Qt's coarse timers may fire slightly early. Without a new start, the next
        // WaitForMoreEvents could then block past the deadline if the host stays silent.
        if (!wake.isActive())
            wake.start(static_cast<int>(std::max<qint64>(1, until.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
    // The handler refers to the local variable failed, so it must not outlive this call.
    disconnect(failure);
    return m_socket->isEncrypted();
}

bool TlsLink::send(const std::string& bytes, int /*replyTimeoutMs*/)
{
    // Qt buffers what the system does not take at once, so nothing waits here. A closed connection
    // is reported later, through linkLost.
    m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    m_socket->flush();
    return true;
}

void TlsLink::shut()
{
    if (m_socket) {
        // The member is cleared and the signals are cut before abort, whose disconnected signal
        // would otherwise report a loss to the owner. Deletion is deferred because this may run
        // inside one of the socket's own signals.
        QSslSocket* s = std::exchange(m_socket, nullptr);
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

void TlsLink::readNow()
{
    if (!m_socket)
        return;
    for (;;) {
        const qint64 got = m_socket->read(m_chunk.data(), static_cast<qint64>(m_chunk.size()));
        if (got < 0) {
            m_owner.linkLost("the host closed the link");
            return;
        }
        if (got == 0)
            break;
        // Frames go on as each chunk completes them: only a frame still coming waits here.
        m_owner.linkReceived(std::string_view(m_chunk.data(), static_cast<std::size_t>(got)));
        m_owner.linkDrained();
        // A chunk that is not full ends the loop: with 100 KiB ready, reads of 65536 and 36864
        // bytes finish it.
        if (!m_socket || got < static_cast<qint64>(m_chunk.size()))
            return;
    }
    m_owner.linkDrained();
}

void TlsLink::waitBriefly(const QDeadlineTimer& until)
{
    // Frames the TLS layer decrypted while nobody was reading.
    readNow();
    while (m_socket && m_owner.linkAwaited()) {
        const qint64 left = until.remainingTime();
        if (left == 0)
            return;
        // Arriving data emits readyRead inside this call, so readNow has already run when it
        // returns true, and the loop then asks whether the reply is complete.
        if (!m_socket->waitForReadyRead(static_cast<int>(std::clamp<qint64>(left, 1, 1000)))) {
            if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
                m_owner.linkLost("the link broke");
            return;
        }
    }
}
