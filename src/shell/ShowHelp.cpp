#include "shell/Help.h"

#include "dialogs/HelpViewer.h"

// Kept apart from Help.cpp so that the help helpers link without the help viewer.
void ShowHelp(const ProgramState& state, QObject* control, std::int16_t command)
{
    const HelpRequest request = HelpRequestFor(control, command);
    WinHelp(request.window, HelpFilePath(state), request.command, request.data);
}
