/*
 * Keeps events posted from any thread and raises them from the event loop of the thread that made
 * the queue. post appends under the mutex and schedules a drain unless one is already pending;
 * drain takes out one event at a time and raises it with the mutex released. While a Hold exists
 * drain stops, and the end of the last Hold schedules it again. Queue, Holds and scheduled drains
 * share the state through shared_ptr, so it stays valid when the queue goes first.
 */
#include "host/HostEventReceiver.h"

#include "host/HostText.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

HostEventReceiver::HostEventReceiver(QObject* parent) : QObject(parent) {}

void HostEventReceiver::raise(const QString& eventText, int argument)
{
    emit hostEvent(eventText, argument);
}

struct HostEventState
{
    struct Kept
    {
        QPointer<HostEventReceiver> target;
        QString text;
        std::string reply;
        bool notice = false;
    };

    std::string current; // of the queue's thread, as holds
    int holds = 0;

    mutable std::mutex mutex; // what follows: posts come from any thread
    std::deque<Kept> kept;    // in the order they were posted
    std::size_t notices = 0, noticeBytes = 0, bytes = 0;
    bool drainPosted = false;

    void raise(const Kept& event)
    {
        // QPointer turns null when its receiver is destroyed, so an event that outlived its
        // receiver ends here.
        if (!event.target)
            return;
        // A handler may run a modal loop that raises the next event; keep each one's reply.
        std::string outer = std::exchange(current, event.reply);
        event.target->raise(event.text);
        // If A's handler let B be raised, current was B's reply meanwhile and is A's again for the
        // rest of A's handler.
        current = std::move(outer);
    }

    // Past the bound the waiting notices say only "changed": one each receiver, last.
    void coalesceNotices()
    {
        // Needs the mutex held. With ten notices for one receiver and two for another, all twelve
        // go and two with empty replies join the end, so notices becomes 2. Other events keep
        // their order, and bytes does not change.
        std::vector<Kept> markers;
        std::erase_if(kept, [&](const Kept& k) {
            if (!k.notice)
                return false;
            if (std::none_of(markers.begin(), markers.end(), [&](const Kept& m) { return m.target == k.target; }))
                markers.push_back(Kept{k.target, k.text, {}, true});
            return true;
        });
        notices = markers.size();
        noticeBytes = 0;
        for (Kept& m : markers)
            kept.push_back(std::move(m));
    }

    // Once nothing holds: the kept events go out in order, each from the event loop.
    static void drain(const std::shared_ptr<HostEventState>& state)
    {
        {
            const std::lock_guard lock(state->mutex);
            // Cleared before any event is taken: a post made while a handler runs a modal loop can
            // then schedule a drain that this loop delivers. If a Hold stops the drain, its end
            // can schedule a new one for the same reason.
            state->drainPosted = false;
        }
        while (state->holds == 0) {
            Kept event;
            {
                const std::lock_guard lock(state->mutex);
                if (state->kept.empty())
                    return;
                event = std::move(state->kept.front());
                state->kept.pop_front();
                if (event.notice) {
                    --state->notices;
                    state->noticeBytes -= event.reply.size();
                } else {
                    state->bytes -= event.reply.size();
                }
            }
            // Outside the lock, because a handler may post, and locking this mutex twice on one
            // thread would deadlock.
            state->raise(event);
        }
    }

    // Called with the mutex held.
    static void postDrain(const std::shared_ptr<HostEventState>& state)
    {
        if (state->drainPosted || state->kept.empty())
            return;
        state->drainPosted = true;
        // Queued even when called on the queue's own thread, so no event is raised inside the call
        // that posted it.
        QMetaObject::invokeMethod(
            &state->context, [state] { drain(state); }, Qt::QueuedConnection);
    }

    QObject context; // of the queue's thread, where its receivers are
};

HostEventQueue::HostEventQueue() : m_state(std::make_shared<HostEventState>()) {}

bool HostEventQueue::post(HostEventReceiver* receiver, const std::string& eventText, const std::string& reply)
{
    // With no receiver there is nothing to deliver, which does not count as a refusal.
    if (!receiver)
        return true;
    auto& state = *m_state;
    const bool notice = eventText == "Tree changed";
    // The link's end is always told.
    const bool always = eventText == "Connection down" || eventText == "Session shutdown";
    const std::lock_guard lock(state.mutex);
    if (notice) {
        state.kept.push_back(HostEventState::Kept{receiver, fromHost(eventText), reply, true});
        ++state.notices;
        state.noticeBytes += reply.size();
        // The new notice is already in the list, so the 257th sets off the merging and is itself
        // merged, never refused.
        if (state.notices > MaxNotices || state.noticeBytes > MaxNoticeBytes)
            state.coalesceNotices();
    } else {
        const std::size_t others = state.kept.size() - state.notices;
        // With 65536 other events waiting, a further "Packet received" is refused while
        // "Connection down" still goes in. The bytes of such an event count all the same.
        if (!always && (others >= MaxWaiting || state.bytes + reply.size() > MaxWaitingBytes))
            return false;
        state.kept.push_back(HostEventState::Kept{receiver, fromHost(eventText), reply, false});
        state.bytes += reply.size();
    }
    HostEventState::postDrain(m_state);
    return true;
}

std::string HostEventQueue::current() const
{
    return m_state->current;
}

std::size_t HostEventQueue::waitingCount() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->kept.size();
}

std::size_t HostEventQueue::waitingBytes() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->bytes + m_state->noticeBytes;
}

HostEventQueue::Hold::Hold(HostEventQueue& queue) : m_state(queue.m_state)
{
    ++m_state->holds;
}

HostEventQueue::Hold::~Hold()
{
    // Holds nest, and only the last to end schedules the drain. The count is not under the mutex,
    // so a Hold must begin and end on the queue's thread.
    if (--m_state->holds == 0) {
        const std::lock_guard lock(m_state->mutex);
        HostEventState::postDrain(m_state);
    }
}
