#pragma once

#include "SessionRequests.h"
#include "SessionThread.h"

#include "wire/Wire.h"

#include <functional>
#include <memory>
#include <string>

class QTcpSocket;

// Takes a logged-in plain connection off the event loop and starts the thread that
// serves it from now on, LoginOk its first reply. What Qt has still to send goes
// first; the bytes it read ahead join splitter. The Qt socket is closed either way
// and deleted later. Nothing when no thread can serve it: the session has then ended.
std::unique_ptr<SessionThread> handOverToThread(QTcpSocket& socket, wire::FrameSplitter splitter,
                                                std::unique_ptr<SessionRequests> requests,
                                                SessionThread::Settings settings, std::function<void()> finished,
                                                const std::string& who);
