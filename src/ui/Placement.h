#pragma once

#include <string>

class HostLibrary;
class QWidget;
struct AppContext;
struct ProgramState;

// Window positions kept on the host per user, under "saul:HOSTCLI.R;" + key, in
// twips. The window passed is a form: a top-level window, positioned on the
// screen, or an MDI child already added to its QMdiArea, whose QMdiSubWindow is
// positioned within the MDI area. Window keys in use: "mainform", "menuview".

// Looks the key up in state.Placement (registering it when absent), asks the host
// for its record and applies it: position kept on the screen, size when stored,
// maximised when stored so (the MDI frame and its children only). With nothing
// stored the window is centred on the screen, and the result is false.
bool RestoreWindowPlacement(ProgramState& state, HostLibrary& host, QWidget* window, const std::string& key);
bool RestoreWindowPlacement(AppContext& context, QWidget* window, const std::string& key);

// Stores the window's normal position (and its size when saveSize) and whether it
// is maximised on the host; nothing for a key that RestoreWindowPlacement has
// not registered in this run.
void SaveWindowPlacement(ProgramState& state, HostLibrary& host, QWidget* window, const std::string& key,
                         bool saveSize);
void SaveWindowPlacement(AppContext& context, QWidget* window, const std::string& key, bool saveSize);

// Adds an entry for key (cut to 15 characters) unless one matches, and stores the
// window's current position in it; the entry becomes state.Placement.lastIndex.
void AddPlacementEntry(ProgramState& state, QWidget* window, const std::string& key);

// Moves the window to top, left (twips) so that at least half of it stays on the
// screen at the right edge and its top edge at least 24 pixels above the bottom.
void MoveWindowOnScreen(QWidget* window, float top, float left);
