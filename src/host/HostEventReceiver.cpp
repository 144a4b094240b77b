#include "host/HostEventReceiver.h"

#include "host/HostText.h"

#include <QMetaObject>
#include <QPointer>

#include <deque>
#include <utility>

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
    };

    std::string current;
    int holds = 0;
    std::deque<Kept> kept; // in the order they were posted
    bool flushPosted = false;

    void raise(const Kept& event)
    {
        if (!event.target)
            return;
        // A handler may run a modal loop that raises the next event; keep each one's reply.
        std::string outer = std::exchange(current, event.reply);
        event.target->raise(event.text);
        current = std::move(outer);
    }

    // Once nothing holds: the kept events go out in order, each from the event loop.
    static void flush(const std::shared_ptr<HostEventState>& state)
    {
        state->flushPosted = false;
        while (state->holds == 0 && !state->kept.empty()) {
            const Kept event = std::move(state->kept.front());
            state->kept.pop_front();
            state->raise(event);
        }
    }

    static void postFlush(const std::shared_ptr<HostEventState>& state)
    {
        if (state->flushPosted || state->kept.empty())
            return;
        state->flushPosted = true;
        QMetaObject::invokeMethod(
            &state->context, [state] { flush(state); }, Qt::QueuedConnection);
    }

    QObject context; // of the queue's thread, where its receivers are
};

HostEventQueue::HostEventQueue() : m_state(std::make_shared<HostEventState>()) {}

void HostEventQueue::post(HostEventReceiver* receiver, const std::string& eventText, const std::string& reply)
{
    if (!receiver)
        return;
    auto state = m_state; // outlives the library if the event is still queued
    QMetaObject::invokeMethod(
        receiver,
        [state, event = HostEventState::Kept{receiver, fromHost(eventText), reply}] {
            // Behind kept ones, or while a call waits: kept, so the order stays.
            if (state->holds > 0 || !state->kept.empty()) {
                state->kept.push_back(event);
                if (state->holds == 0)
                    HostEventState::postFlush(state);
                return;
            }
            state->raise(event);
        },
        Qt::QueuedConnection);
}

std::string HostEventQueue::current() const
{
    return m_state->current;
}

HostEventQueue::Hold::Hold(HostEventQueue& queue) : m_state(queue.m_state)
{
    ++m_state->holds;
}

HostEventQueue::Hold::~Hold()
{
    if (--m_state->holds == 0)
        HostEventState::postFlush(m_state);
}
