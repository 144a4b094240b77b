#pragma once

#include <string>

class QWidget;
struct AppContext;

// Shows the file dialog modally, in its upload mode, with the parameters in
// context.state.FileDialog, and leaves the result there. key names the purpose
// ("iconup"), under which the host remembers the last directory; an empty key
// remembers none. Cancel leaves FileName as it was.
void ShowFileDialog(AppContext& context, const std::string& key, QWidget* parent = nullptr);
