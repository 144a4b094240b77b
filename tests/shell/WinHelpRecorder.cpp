/*
 * Replaces the help call with a recorder: each call is appended to one shared list.
 */
#include "dialogs/HelpViewer.h"

#include "WinHelpRecorder.h"

std::vector<WinHelpCall>& winHelpCalls()
{
    static std::vector<WinHelpCall> calls;
    return calls;
}

void WinHelp(QWidget* window, const QString& helpFile, int command, const QVariant& data)
{
    winHelpCalls().push_back({window, helpFile, command, data});
}
