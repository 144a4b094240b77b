#pragma once

#include <QTemporaryDir>

#include <memory>

// Qt warns at every start when the session has no runtime directory (a login
// without a desktop session, a container, a build machine). When
// XDG_RUNTIME_DIR is unset or empty this makes a private one (mode 0700) and
// points the variable at it; the directory goes when the returned object does.
// Null when the session has one already, or none could be made (Qt then warns
// as before). Call before the application object exists.
std::unique_ptr<QTemporaryDir> ProvideRuntimeDir();
