#include "host/HostEventReceiver.h"

#include "host/HostText.h"

#include <QMetaObject>
#include <QPointer>

HostEventReceiver::HostEventReceiver(QObject* parent) : QObject(parent) {}

void HostEventReceiver::raise(const QString& eventText, int argument)
{
    emit hostEvent(eventText, argument);
}

HostEventQueue::HostEventQueue() : m_current(std::make_shared<std::string>()) {}

void HostEventQueue::post(HostEventReceiver* receiver, const std::string& eventText, const std::string& reply)
{
    if (!receiver)
        return;
    QPointer<HostEventReceiver> target(receiver);
    auto current = m_current; // outlives the library if the event is still queued
    QMetaObject::invokeMethod(
        receiver,
        [target, current, text = fromHost(eventText), reply] {
            if (!target)
                return;
            // A handler may run a modal loop that raises the next event; keep each one's reply.
            std::string outer = std::exchange(*current, reply);
            target->raise(text);
            *current = std::move(outer);
        },
        Qt::QueuedConnection);
}

std::string HostEventQueue::current() const
{
    return *m_current;
}
