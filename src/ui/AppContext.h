#pragma once

#include <functional>
#include <string>

class HostEventReceiver;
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
    QWidget* mainWindow = nullptr;           // mdiMain, once it exists
    QMdiArea* mdiArea = nullptr;             // where child windows go
    HostEventReceiver* hostEvents = nullptr; // the session's events ("Tree changed"), once registered
    // The session ended under the windows (the connection was lost, or the host
    // shut it down): nothing can be saved any more, so nothing asks before closing.
    bool hostGone = false;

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

    // A page of the view was deleted or renamed: the open menu page editors that
    // show a line leading to it read their selections again.
    std::function<void(char view, const std::string& name)> pageGone{};

    // The editor of each page type, for the page in state.CurrentPage.
    std::function<void()> editMenuPage{};
    std::function<void()> editModulePage{};
    std::function<void()> editFilePage{};

    // The preview of a page of a view as a caller sees it.
    std::function<void(char view, const std::string& page)> showPreview{};
};
