// What comes back on a remote channel: frames split from the link's bytes and
// vetted, each handed to the call that awaits it, to the event queue or to the
// list request it belongs to.
#include "host/RemoteChannel.h"
#include "host/WaitInput.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>

using wire::FrameType;

namespace {

// A reply this quick is taken in the socket, which wakes sooner than the event loop;
// the window is not held for longer than a frame or two.
constexpr int QuickReplyMs = 20;
// How often a waiting call asks whether to go on.
constexpr int AskMs = 100;

} // namespace

// Only buffers: no frame is handled until linkDrained, so a link can pass on several chunks
// without the owner reacting in between.
void RemoteChannel::linkReceived(std::string_view bytes)
{
    m_pingWatch.stop(); // any frame is a sign of life
    m_splitter.feed(bytes);
}

void RemoteChannel::linkDrained()
{
    dispatchBuffered();
}

void RemoteChannel::linkLost(const std::string& why)
{
    linkDown(why);
}

// The condition of the link's wait loop: it turns false as soon as dispatch stores a reply or the
// link goes down, which ends the wait.
bool RemoteChannel::linkAwaited() const
{
    return m_linkUp && !m_reply;
}

void RemoteChannel::dispatchBuffered()
{
    wire::Frame frame;
    // The link state is tested again before each frame, because dispatching one may take the link
    // down; the frames buffered behind it are then left alone.
    while (m_linkUp) {
        const auto r = m_splitter.next(frame);
        if (r == wire::FrameSplitter::Result::NeedMore)
            return;
        if (r == wire::FrameSplitter::Result::Error) {
            linkDown("frame length out of range");
            return;
        }
        dispatch(frame);
    }
}

void RemoteChannel::dispatch(wire::Frame& frame)
{
    const auto type = static_cast<FrameType>(frame.type);
    if (type == FrameType::Pong)
        return;
    if (type == FrameType::Error) {
        linkDown("the host reported a protocol error");
        return;
    }
    if (type == FrameType::Event) {
        dispatchEvent(frame);
        return;
    }
    // A reply the call gave up on (a cancelled transfer's part) is dropped when it comes.
    if (!m_abandoned.empty()) {
        wire::Reader in(frame.body);
        const std::uint32_t id = in.u32();
        if (!in.failed() && m_abandoned.erase(id) > 0)
            return;
    }
    if (m_reply || !m_waiting) {
        linkDown("a reply nobody asked for");
        return;
    }
    // The entries may follow in this same read: their count must be known first.
    if (type == FrameType::ListReply) {
        wire::Reader in(frame.body);
        const std::uint32_t id = in.u32();
        const std::uint32_t count = in.u32();
        const auto it = m_lists.find(id);
        if (in.finish() && it != m_lists.end()) {
            if (count > it->second.limit) {
                linkDown("more list entries than asked for");
                return;
            }
            if (count == 0)
                m_lists.erase(it);
            else
                it->second.remaining = count;
        }
    }
    m_reply = std::move(frame);
}

void RemoteChannel::dispatchEvent(const wire::Frame& frame)
{
    wire::Reader in(frame.body);
    const std::string text = in.bytes();
    const std::uint32_t id = in.u32();
    const std::string reply = in.bytes();
    if (!in.finish()) {
        linkDown("malformed event");
        return;
    }
    if (text == "Session shutdown") {
        if (m_shutdownReceived)
            return;
        m_shutdownReceived = true;
        if (m_receiver)
            m_events.post(m_receiver, text);
        return;
    }
    if (text == "Packet received") {
        const auto it = m_lists.find(id);
        if (it == m_lists.end()) {
            linkDown("list entry for no list request");
            return;
        }
        if (!it->second.remaining) {
            linkDown("list entry before its reply");
            return;
        }
        if (reply.size() > it->second.maxEntry) {
            linkDown("a list entry longer than its list has");
            return;
        }
        if (!m_events.post(it->second.receiver, text, reply)) {
            linkDown("more host events waiting than the editor keeps");
            return;
        }
        if (it->second.remaining && --*it->second.remaining == 0)
            m_lists.erase(it);
        return;
    }
    if (text == "Tree changed") {
        if (m_receiver)
            m_events.post(m_receiver, text, reply);
        return;
    }
    // An event this editor does not know is ignored, as a receiver would.
}

std::optional<wire::Frame> RemoteChannel::waitReply(FrameType a, FrameType b, std::optional<std::uint32_t> id,
                                                    const std::function<bool()>& goOn)
{
    const QDeadlineTimer deadline(m_endpoint.replyTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                                : QDeadlineTimer(m_endpoint.replyTimeoutMs));
    m_reply.reset();
    m_waiting = true;
    bool given = false;
    {
        // Whatever the host says meanwhile reaches the program after the call.
        const HostEventQueue::Hold held(m_events);
        if (m_linkUp) {
            QDeadlineTimer quick(QuickReplyMs);
            if (!deadline.isForever() && deadline.deadlineNSecs() < quick.deadlineNSecs())
                quick = deadline;
            m_link->waitBriefly(quick);
        }
        if (linkAwaited())
            given = !waitAnswering(deadline, goOn);
    }
    m_waiting = false;
    if (given && id)
        m_abandoned.insert(*id);
    if (!m_linkUp || !m_reply)
        return std::nullopt;
    wire::Frame frame = std::move(*m_reply);
    m_reply.reset();
    const auto type = static_cast<FrameType>(frame.type);
    bool matches = type == a || type == b;
    if (matches && id) {
        wire::Reader in(frame.body);
        matches = in.u32() == *id && !in.failed();
    }
    if (!matches) {
        linkDown("an unexpected reply");
        return std::nullopt;
    }
    return frame;
}

bool RemoteChannel::waitAnswering(const QDeadlineTimer& deadline, const std::function<bool()>& goOn)
{
    InputHold input;
    bool goesOn = true;
    // Wakes the loop at the deadline, and now and then to ask goOn.
    QTimer atDeadline;
    atDeadline.setSingleShot(true);
    atDeadline.setTimerType(Qt::PreciseTimer);
    QTimer ask;
    ask.setInterval(AskMs);
    connect(&ask, &QTimer::timeout, this, [&] {
        if (!goOn || !goesOn || !linkAwaited())
            return;
        input.let(true);
        goesOn = goOn();
        input.let(false);
    });
    ask.start();
    while (linkAwaited() && goesOn) {
        if (deadline.hasExpired()) {
            linkLost("no reply in time");
            break;
        }
        if (!deadline.isForever() && !atDeadline.isActive())
            atDeadline.start(static_cast<int>(std::min<qint64>(deadline.remainingTime() + 1, 1 << 30)));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
    return goesOn || !linkAwaited();
}

std::optional<wire::Frame> RemoteChannel::call(FrameType type, wire::Writer& body, FrameType replyType,
                                               std::uint32_t id, const std::function<bool()>& goOn)
{
    // One request at a time: one asked for from inside a wait (a timer's, say) is refused.
    if (!m_loggedIn || m_waiting || !sendFrame(type, body))
        return std::nullopt;
    auto frame = waitReply(replyType, replyType, id, goOn);
    if (frame)
        frame->body.erase(0, 4); // the id, checked
    return frame;
}

std::string RemoteChannel::callForText(FrameType type, wire::Writer& body, std::uint32_t id)
{
    const auto reply = call(type, body, FrameType::TextReply, id);
    // An empty string stands for failure as well as for an empty text; callers cannot tell the two
    // apart from the result.
    if (!reply)
        return {};
    wire::Reader in(reply->body);
    std::string out = in.bytes();
    if (!in.finish()) {
        linkDown("malformed reply");
        return {};
    }
    return out;
}

std::optional<wire::Frame> RemoteChannel::callForList(wire::Writer& body, std::uint32_t id, HostEventReceiver* receiver,
                                                      std::uint32_t limit, std::size_t maxEntry)
{
    // Entries may follow the reply in the same read: the receiver is known first.
    m_lists[id] = PendingList{receiver, std::nullopt, limit, maxEntry};
    auto reply = call(FrameType::List, body, FrameType::ListReply, id);
    if (!reply)
        m_lists.erase(id);
    return reply;
}
