#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>
#include <string>

// The callback control placed on a window: the host library raises its events
// here, on the UI thread.
class HostEventReceiver : public QObject
{
    Q_OBJECT
public:
    explicit HostEventReceiver(QObject* parent = nullptr);

    // Raises the event now; libraries call this from their queued delivery.
    void raise(const QString& eventText, int argument = 0);

signals:
    // eventText names the event: "Connection down", "Session shutdown",
    // "Packet received", "Tree changed" (cbkrspv: the change notice); argument is
    // not used.
    void hostEvent(const QString& eventText, int argument);
};

// Delivers a library's events one at a time, after the call that caused them has
// returned, on the receiver's thread. While an event is being raised, current()
// is the reply that raised it (what cbkrspv returns). A call that runs the event
// loop while it waits holds the queue: events, those queued before included, are
// kept and raised in order once the last hold ends, never inside the call.
//
// What waits is bounded: past MaxNotices or MaxNoticeBytes a receiver's waiting
// "Tree changed" notices become one with no text, which asks for the whole tree
// again; any other event past MaxWaiting or MaxWaitingBytes is refused.
class HostEventQueue
{
public:
    static constexpr std::size_t MaxNotices = 256;
    static constexpr std::size_t MaxNoticeBytes = (16u << 20) + (64u << 10); // one notice of the most a reply has
    static constexpr std::size_t MaxWaiting = 65536;
    static constexpr std::size_t MaxWaitingBytes = 64u << 20;

    HostEventQueue();

    // Safe to call from any thread; an event for a receiver that is gone is dropped.
    // False when the event was refused: the host sent more than may wait.
    bool post(HostEventReceiver* receiver, const std::string& eventText, const std::string& reply = {});
    std::string current() const;

    // What waits to be raised: events and the bytes of their replies.
    std::size_t waitingCount() const;
    std::size_t waitingBytes() const;

    class Hold
    {
    public:
        explicit Hold(HostEventQueue& queue);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::shared_ptr<struct HostEventState> m_state;
    };

private:
    std::shared_ptr<struct HostEventState> m_state;
};
