#pragma once

#include "host/HostConnection.h"

class QWidget;

// connectHost with the login dialog, over dialogParent, as the password prompt.
std::unique_ptr<HostLibrary> openHostConnection(const HostConnectionOptions& options, QWidget* dialogParent,
                                                QString* error);

// "user@host:port" of a remote host that openHostConnection logged in to; empty
// for any other host, the embedded one among them.
QString ConnectionName(const HostLibrary& host);
