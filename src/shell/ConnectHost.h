#pragma once

#include "host/HostConnection.h"

class QWidget;

// connectHost with the login dialog, over dialogParent, as the password prompt.
std::unique_ptr<HostLibrary> openHostConnection(const HostConnectionOptions& options, QWidget* dialogParent,
                                                QString* error);
