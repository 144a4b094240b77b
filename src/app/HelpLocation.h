#pragma once

#include <QString>

// The help file name to give the program's state, which reads it relative to the
// program's directory. In the build tree the file lies beside the program; an
// installed program keeps it with its other data, at dataFromProgram (a path
// relative to the program's directory), under the same name. The name stays as
// it is when the file is beside the program, or in neither place.
QString LocateHelpFile(const QString& programDir, const QString& helpFileName, const QString& dataFromProgram);
