/*
 * Turns a control and a command into a help request for WinHelp.
 */
#include "dialogs/ShowHelp.h"

#include "dialogs/HelpViewer.h"

void ShowHelp(const ProgramState& state, QObject* control, std::int16_t command)
{
    const HelpRequest request = HelpRequestFor(control, command);
    WinHelp(request.window, HelpFilePath(state), request.command, request.data);
}
