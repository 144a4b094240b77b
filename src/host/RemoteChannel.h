#pragma once

#include "host/HostEventReceiver.h"
#include "host/RemoteEndpoint.h"
#include "host/RemoteLink.h"
#include "wire/Wire.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

// The frames of one editor session with treewright-host (docs/protocol.md): the
// hello and the login, requests that wait for their reply or the reply time-out,
// and between calls what the host pushes ("Session shutdown", list entries) and
// the keep-alive. A link that fails or breaks the protocol is closed and
// reported once, as "Connection down".
//
// A call that waits runs the event loop, so the windows keep painting and
// answering the window system, but without user input (real input waits in the
// window system's queue, a made-up one is dropped) and with the host's events
// held until the call returns: nothing the user or the host does starts or ends
// anything inside a call. A request asked for while one waits is refused.
class RemoteChannel : public QObject, private RemoteLinkOwner
{
public:
    // The longest finding a tree check's list carries; a longer one is a protocol error.
    static constexpr std::size_t MaxFindingBytes = 1024;

    enum class Login
    {
        Ok,
        WrongPassword, // the host said so; ask again
        LockedOut,     // too many failures from here; message says when to retry
        Failed,        // no link, TLS refused, protocol trouble; message says why
    };

    // Events go to the receiver through events.
    RemoteChannel(RemoteEndpoint endpoint, HostEventQueue& events);
    ~RemoteChannel() override;

    const RemoteEndpoint& endpoint() const { return m_endpoint; }
    void setReceiver(HostEventReceiver* receiver) { m_receiver = receiver; }

    // Connects when needed and logs in.
    Login logIn(const std::string& user, const std::string& password, QString* message);
    bool loggedIn() const { return m_linkUp && m_loggedIn; }
    // The host's name as its welcome gave it, not vetted.
    const std::string& systemName() const { return m_systemName; }
    void close();
    // Closes the link, reported as lost; for a reply that makes no sense.
    void linkDown(const std::string& why);

    // Requests carry an id first, which their reply repeats.
    std::uint32_t nextId() { return m_nextId++; }
    // Sends a request and waits for its reply, the id taken off; nothing when not
    // logged in, the link failed or another call waits. While it waits, goOn is asked
    // now and then with user input let through: false gives the reply up, which is
    // dropped when it comes, and the link stays.
    std::optional<wire::Frame> call(wire::FrameType type, wire::Writer& body, wire::FrameType replyType,
                                    std::uint32_t id, const std::function<bool()>& goOn = {});
    // A call waits for its reply: no other request may start.
    bool waiting() const { return m_waiting; }
    // Sends a request that has no reply of its own (an upload's parts before the last).
    bool post(wire::FrameType type, const wire::Writer& body);
    // A request answered by one text; empty when the link failed or the reply was malformed.
    std::string callForText(wire::FrameType type, wire::Writer& body, std::uint32_t id);
    // A list request whose entries, limit at the most and each of maxEntry bytes at the
    // most, go to receiver as "Packet received" events.
    std::optional<wire::Frame> callForList(wire::Writer& body, std::uint32_t id, HostEventReceiver* receiver,
                                           std::uint32_t limit, std::size_t maxEntry);

private:
    bool openLink(QString* message);
    bool sendFrame(wire::FrameType type, const wire::Writer& body);
    bool sendBytes(const std::string& frame); // takes the link down when it fails
    void sendKeepAlive();

    // What comes back, vetted (RemoteReplies.cpp).
    std::optional<wire::Frame> waitReply(wire::FrameType a, wire::FrameType b, std::optional<std::uint32_t> id,
                                         const std::function<bool()>& goOn = {});
    // The event loop until the reply, the loss of the link, the deadline or goOn's
    // false; false for the last.
    bool waitAnswering(const QDeadlineTimer& deadline, const std::function<bool()>& goOn);
    void dispatchBuffered();
    void dispatch(wire::Frame& frame); // takes the frame when it is the awaited reply
    void dispatchEvent(const wire::Frame& frame);

    void linkReceived(std::string_view bytes) override;
    void linkDrained() override;
    void linkLost(const std::string& why) override;
    bool linkAwaited() const override;

    RemoteEndpoint m_endpoint;
    HostEventQueue& m_events;
    RemoteLink* m_link = nullptr;
    wire::FrameSplitter m_splitter;
    std::string m_sendBuffer;
    bool m_linkUp = false;
    bool m_loggedIn = false;
    bool m_downReported = false;
    bool m_shutdownReceived = false;
    std::optional<wire::Frame> m_reply;
    bool m_waiting = false;              // a call waits for its reply
    std::set<std::uint32_t> m_abandoned; // ids of replies given up on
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
        std::size_t maxEntry = 0;
    };
    std::map<std::uint32_t, PendingList> m_lists;

    QTimer m_keepAlive;
    QElapsedTimer m_sinceSent;
    QTimer m_pingWatch;
    std::uint32_t m_pingToken = 0;
};
