#pragma once

#include <QFileInfo>
#include <QString>

// The pieces of a path that the file dialog's lists and its name checks both take apart.
namespace filedialog {

inline bool hasWildcard(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

inline QString filePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The directory of an absolute path, without a final "/" unless it is a root.
inline QString directoryPart(const QString& path)
{
    return QFileInfo(path).path();
}

inline QString withSlash(const QString& directory)
{
    return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

} // namespace filedialog
