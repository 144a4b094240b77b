/*
 * Tests both places for the help file against the program's directory, and returns the name as it
 * was built, not the full path it tested.
 */
#include "app/HelpLocation.h"

#include <QDir>
#include <QFileInfo>

QString LocateHelpFile(const QString& programDir, const QString& helpFileName, const QString& dataFromProgram)
{
    const QDir program(programDir);
    if (QFileInfo::exists(program.filePath(helpFileName)) || dataFromProgram.isEmpty())
        return helpFileName;
    const QString installed = QDir::cleanPath(dataFromProgram) + QLatin1Char('/') + helpFileName;
    return QFileInfo::exists(program.filePath(installed)) ? installed : helpFileName;
}
