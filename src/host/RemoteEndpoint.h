#pragma once

#include "wire/Wire.h"

#include <QString>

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
