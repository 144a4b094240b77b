/*
 * Moves a connected socket out of Qt's hands into a SessionThread without losing bytes in either
 * direction. Qt's pending output is flushed and its read-ahead goes to the splitter. The
 * descriptor is then duplicated, Qt's own is closed and the thread gets the duplicate. The order
 * matters, since abort throws away whatever Qt still buffers.
 */
#include "SessionHandover.h"

#include "ServerLog.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <fcntl.h>

#include <algorithm>
#include <string_view>

std::unique_ptr<SessionThread> handOverToThread(QTcpSocket& socket, wire::FrameSplitter splitter,
                                                std::unique_ptr<SessionRequests> requests,
                                                SessionThread::Settings settings, std::function<void()> finished,
                                                const std::string& who)
{
    QDeadlineTimer deadline(settings.closeGraceMs);
    // Blocks the calling thread for about closeGraceMs at most. The time left can reach 0 after
    // hasExpired was tested, hence the floor of 1 ms.
    while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    const QByteArray ahead = socket.readAll();
    splitter.feed(std::string_view(ahead.constData(), static_cast<std::size_t>(ahead.size())));
    // With output still unsent or the peer gone, no duplicate is made, and the fd < 0 branch below
    // ends the session.
    const bool intact = socket.bytesToWrite() == 0 && socket.state() == QAbstractSocket::ConnectedState;
    const int fd = intact ? ::fcntl(static_cast<int>(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0) : -1;
    // Closes Qt's descriptor only: the connection lives on in the duplicate.
    socket.abort();
    socket.deleteLater();
    if (fd < 0) {
        // Only a failed fcntl is logged here; a peer that left or did not read is no shortage of
        // descriptors.
        if (intact)
            serverLog("cannot serve " + who + ": out of descriptors");
        // No thread will own these requests, so they are ended here; the null result makes the
        // session report itself closed.
        requests->end();
        return nullptr;
    }
    auto thread = std::make_unique<SessionThread>(wire::StreamSocket(fd), std::move(splitter), std::move(requests),
                                                  settings, std::move(finished));
    // Given before the thread starts, so no reply of the thread can come ahead of LoginOk.
    thread->send(wire::FrameType::LoginOk, wire::Writer());
    if (!thread->start()) {
        serverLog("cannot serve " + who + ": no thread to be had");
        thread.reset(); // ends the agent session and closes the link
        return nullptr;
    }
    return thread;
}
