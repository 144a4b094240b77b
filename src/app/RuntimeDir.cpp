/*
 * Provides a private XDG_RUNTIME_DIR where none is set. The variable is set once the permissions
 * hold; on failure the directory is removed again as dir goes out of scope.
 */
#include "app/RuntimeDir.h"

#include <QDir>
#include <QFile>

std::unique_ptr<QTemporaryDir> ProvideRuntimeDir()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return nullptr;
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/treewright-runtime-XXXXXX"));
    // Qt refuses a runtime directory that others may read.
    if (!dir->isValid() || !QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return nullptr;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir->path()));
    return dir;
}
