#pragma once

#include "host/HostScope.h"

#include <QMainWindow>
#include <QStringList>

class HostEventReceiver;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
struct AppContext;

// The main window: the MDI frame that holds every other window of a session.
// startUp() registers with the host, takes the menu-editing lock and opens the
// Menu Tree; closing the window ends the session (children first, then the
// placement, "sa:unlock" and the unregistration).
class mdiMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit mdiMain(AppContext& context, QWidget* parent = nullptr);

    // Runs the start-up; false when the program is not to go on: registration
    // failed (the window stays unused and closes without its closing steps), or
    // the window closed itself (on-deck, lock refused).
    bool startUp();

    // What the program ends with: 1 once the connection to the host was lost
    // under the session, 0 otherwise.
    int exitCode() const { return m_exitCode; }

signals:
    // The session is over (the window closed, by the user or by the host): the
    // program ends with code, whatever other windows are still open.
    void sessionEnded(int code);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Phase
    {
        Starting,
        Running,
        Closed
    };

    void buildMenus();
    void updateFileMenu();
    void fillWindowList();
    void cascade();
    void tile();
    // Restores, moves into view and activates a child window.
    void bringForward(QMdiSubWindow* window);
    // Room for the Menu Tree and the largest editor side by side.
    QSize roomForTreeAndEditor();
    void onHostEvent(const QString& eventText, int argument);
    // The captions of the editors whose changes are not on the host.
    QStringList unsavedEditors() const;
    void runClosingSteps();

    AppContext& m_context;
    HostScope m_scope;
    Phase m_phase = Phase::Starting;
    bool m_registered = false;
    bool m_forcedClose = false; // by the host: children cannot hold the window open
    int m_exitCode = 0;

    QMdiArea* m_mdiArea = nullptr;
    QWidget* panStupid = nullptr;
    HostEventReceiver* CallBack1 = nullptr;

    QMenu* mnuMenu = nullptr;
    QAction* cmdView = nullptr;
    QAction* mnuCreate = nullptr;
    QAction* mnuCheck = nullptr;
    QAction* mnuHistory = nullptr;
    QAction* cmdStub = nullptr;
    QAction* cmdExit = nullptr;
    QMenu* cmdWindowList = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuContents = nullptr;
    QAction* mnuHelpSearch = nullptr;
    QAction* mnuStub = nullptr;
    QAction* mnuAbout = nullptr;
};
