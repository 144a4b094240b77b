#pragma once

#include <functional>
#include <string>

class HostLibrary;
class QMdiArea;
class QWidget;
struct ProgramState;

// What every window of a session is handed: the program-wide state, the host
// library, the main window, and the launchers that the layers above the shell
// install (app/main.cpp), so the shell opens the Menu Tree or a dialog without
// linking to it.
struct AppContext
{
    ProgramState& state;
    HostLibrary& host;
    QWidget* mainWindow = nullptr; // mdiMain, once it exists
    QMdiArea* mdiArea = nullptr;   // where child windows go

    std::function<void()> showTreeWindow{};       // "Menu &Tree..." and start-up
    std::function<void()> showCreatePageDialog{}; // "&Create orphan page..."
    std::function<void()> showAboutBox{};         // "&About Treewright..."
    std::function<void(char view, const std::string& name)> openPage{};
};
