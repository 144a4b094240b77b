#pragma once

#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"
#include "wire/StreamSocket.h"
#include "wire/Wire.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class QSocketNotifier;
class QSslSocket;

// Where a remote host is and how to reach it.
struct RemoteEndpoint
{
    QString host; // a name or address
    quint16 port = wire::DefaultPort;
    bool tls = false; // verify the host's certificate against caFile or the system store
    QString caFile;   // PEM; empty: the system store
    QString home;     // base of the per-user data directory; empty: the platform's
    int connectTimeoutMs = 10000;
    int replyTimeoutMs = 30000;
};

// The host client library over the network to treewright-host (docs/protocol.md).
// Lives on the UI thread: calls block on the socket until their reply or the
// reply time-out; between calls the event loop reads what the host pushes, so
// "Session shutdown" and list replies arrive while the UI is idle.
class RemoteHost : public QObject, public HostLibrary
{
    Q_OBJECT
public:
    enum class Login
    {
        Ok,
        WrongPassword, // the host said so; ask again
        LockedOut,     // too many failures from here; message says when to retry
        Failed,        // no link, TLS refused, protocol trouble; message says why
    };

    explicit RemoteHost(RemoteEndpoint endpoint, QObject* parent = nullptr);
    ~RemoteHost() override;

    // Connects when needed and logs in. The caller wipes the password afterwards.
    Login logIn(const std::string& user, const std::string& password, QString* message);
    void setReplyTimeout(int milliseconds) { m_endpoint.replyTimeoutMs = milliseconds; }

    std::int16_t regapp(const std::string& applicationName, HostEventReceiver* receiver) override;
    std::string homedir() override;
    std::int16_t connected() override;
    void freeup() override;
    void unrapp() override;
    std::string swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload) override;
    std::int16_t sreadpk(const std::string& command, std::int16_t length, char* buffer) override;
    std::string sreadpkv(const std::string& command) override;
    std::int16_t rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                        HostEventReceiver* receiver) override;
    std::string wtspace(const std::string& keyword) override;
    std::string cbkrspv() override;
    std::string sysrno(const std::string& field) override;
    void systat(HostStatusRecord& record) override;
    void rterr(std::int16_t number, const std::string& message) override;

    // The last error given to rterr, for the caller of the file dialog.
    std::int16_t lastErrorNumber() const { return m_errorNumber; }
    std::string lastErrorMessage() const { return m_errorMessage; }

private:
    bool openLink(QString* message);
    void closeLink();
    void linkDown(const std::string& why);
    bool sendFrame(wire::FrameType type, const wire::Writer& body);
    bool sendBytes(const std::string& frame); // takes the link down when it fails
    // Sends a request and waits for its reply; nothing when the link fails.
    // A request answered by one text; empty when the link failed or the reply was malformed.
    std::string callForText(wire::FrameType type, wire::Writer& body, std::uint32_t id);
    std::optional<wire::Frame> call(wire::FrameType type, wire::Writer& body, wire::FrameType replyType,
                                    std::uint32_t id);
    std::optional<wire::Frame> waitReply(wire::FrameType a, wire::FrameType b, std::optional<std::uint32_t> id);
    void waitPlain(const QDeadlineTimer& deadline);
    void waitTls(const QDeadlineTimer& deadline);
    void readPlain(); // from the event loop: never waits
    void readTls();
    void dispatchBuffered();
    void dispatch(wire::Frame& frame); // takes the frame when it is the awaited reply
    void sendKeepAlive();
    std::string fetchFile(const std::string& localName, const std::string& command);
    std::string upload(const std::string& command, std::string_view path);

    RemoteEndpoint m_endpoint;
    // A plain link is driven by blocking calls, which wake sooner than Qt's
    // poll-then-read; between calls the notifier hands its pushes to the event loop.
    wire::StreamSocket m_plain;
    QSocketNotifier* m_notifier = nullptr;
    QSslSocket* m_tls = nullptr;
    wire::FrameSplitter m_splitter;
    std::string m_sendBuffer;
    std::array<char, 64 * 1024> m_readChunk{};
    bool m_registered = false;
    bool m_linkUp = false;
    bool m_loggedIn = false;
    bool m_downReported = false;
    bool m_shutdownReceived = false;
    std::optional<wire::Frame> m_reply;
    bool m_waiting = false; // a call waits for its reply
    std::uint32_t m_nextId = 1;
    std::string m_user;
    std::string m_systemName;
    std::string m_systemTitle;

    QPointer<HostEventReceiver> m_receiver;
    struct PendingList
    {
        QPointer<HostEventReceiver> receiver;
        std::optional<std::uint32_t> remaining; // known once the ListReply is in
        std::uint32_t limit = 0;                // the request's number, when positive
    };
    std::map<std::uint32_t, PendingList> m_lists;
    HostEventQueue m_events;

    QTimer m_keepAlive;
    QElapsedTimer m_sinceSent;
    QTimer m_pingWatch;
    std::uint32_t m_pingToken = 0;

    std::int16_t m_errorNumber = 0;
    std::string m_errorMessage;
};
