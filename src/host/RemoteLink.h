#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <string>
#include <string_view>

class QDeadlineTimer;
struct RemoteEndpoint;

// What a link reports to: the frames above it.
class RemoteLinkOwner
{
public:
    // Bytes came in: a sign of life, to be split into frames.
    virtual void linkReceived(std::string_view bytes) = 0;
    // What came in so far is to be handled now.
    virtual void linkDrained() = 0;
    // The link broke or closed; the owner shuts it.
    virtual void linkLost(const std::string& why) = 0;
    // A call still waits for its reply on a link that is up.
    virtual bool linkAwaited() const = 0;

protected:
    ~RemoteLinkOwner() = default;
};

// The byte stream under the frames to a remote host: plain or TLS. Its owner
// shuts it and deletes it later, since a shut may come from inside its handlers.
class RemoteLink : public QObject
{
public:
    // False: the link broke; the owner is not told.
    virtual bool send(const std::string& bytes, int replyTimeoutMs) = 0;
    // Blocks until the owner awaits nothing more, the link is lost or until passed,
    // which is no loss: a reply that takes longer comes through the event loop.
    virtual void waitBriefly(const QDeadlineTimer& until) = 0;
    // Reports nothing more and drops the connection.
    virtual void shut() = 0;

protected:
    RemoteLink(RemoteLinkOwner& owner, QObject* parent) : QObject(parent), m_owner(owner) {}

    RemoteLinkOwner& m_owner;
    std::array<char, 64 * 1024> m_chunk{};
};

// Connect as the endpoint says; null, with message saying why, when the host
// cannot be reached. Between calls and while a slow reply comes, the event loop
// reads either link; the first moments of a wait block in the socket, which
// wakes sooner than the event loop. The TLS link verifies the host's certificate.
RemoteLink* connectPlainLink(const RemoteEndpoint& endpoint, RemoteLinkOwner& owner, QObject* parent, QString* message);
RemoteLink* connectTlsLink(const RemoteEndpoint& endpoint, RemoteLinkOwner& owner, QObject* parent, QString* message);
