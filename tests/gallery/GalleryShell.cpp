#include "Gallery.h"

#include "host/EmbeddedHost.h"
#include "shell/mdiMain.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

// The main window as a user first sees it: started on a fresh embedded demo
// host, holding the lock, with the Menu Tree open inside it.
struct MainScene
{
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host, nullptr, nullptr, {}, {}, {}, {}};
};

} // namespace

GALLERY_PICTURE(mdiMain)
{
    auto& s = scene.own<MainScene>();
    s.context.showTreeWindow = [&s] { ShowTreeWindow(s.context); };
    auto window = std::make_unique<mdiMain>(s.context);
    window->startUp();
    return window;
}
