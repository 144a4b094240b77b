#pragma once

#include <functional>
#include <string>

class HostLibrary;
class QMdiArea;
class QWidget;
struct ProgramState;

// What every window of a session is handed: the program-wide state, the host
// library, the main window, and the launchers through which a window opens one of
// a layer it cannot link to (the Menu Tree opening an editor, say). The shell installs
// them (InstallLaunchers); an empty one opens nothing.
struct AppContext
{
    ProgramState& state;
    HostLibrary& host;
    QWidget* mainWindow = nullptr; // mdiMain, once it exists
    QMdiArea* mdiArea = nullptr;   // where child windows go

    std::function<void()> showTreeWindow{};       // "Menu &Tree..." and start-up
    std::function<void()> showCreatePageDialog{}; // "&Create orphan page..."
    std::function<void()> showAboutBox{};         // "&About Treewright..."
    // The application chooser, modal: its request and its answer in state.DialogReturn.
    std::function<void()> showApplicationChooser{};
    // The selection editor, for EditSelection of the menu editor in slot EditOwnerSlot.
    std::function<void()> showSelectionEditor{};
    std::function<void()> closeSelectionEditor{};
    // The icon library, modal: the icon name in and out through state.DialogReturn.
    std::function<void()> showIconLibrary{};

    // The editor of each page type, for the page in state.CurrentPage.
    std::function<void()> editMenuPage{};
    std::function<void()> editModulePage{};
    std::function<void()> editFilePage{};

    // The preview of a page of a view as a caller sees it.
    std::function<void(char view, const std::string& page)> showPreview{};
};
