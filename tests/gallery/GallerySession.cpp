#include "Gallery.h"

#include "dialogs/gmsgbx.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "shell/Launchers.h"
#include "shell/mdiMain.h"
#include "tree/PageOperations.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A session on a fresh embedded demo host, holding the lock.
struct SessionScene
{
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host};

    SessionScene()
    {
        host.regapp("ZORVA", nullptr);
        QDir::setCurrent(home.path());
        SendCommand(host, "sa:lock");
        InstallLaunchers(context);
    }
};

} // namespace

// A client/server menu page editor just opened: active, with the focus on its
// first enabled control ("Allow /GO", as "Disabled" is greyed in this view).
GALLERY_PICTURE(mdiMain_clientEditorFocus)
{
    auto& s = scene.own<SessionScene>();
    auto window = std::make_unique<mdiMain>(s.context);
    window->resize(560, 520);
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
    OpenPage(s.context, 'C', PadField("FORUMS", 16));
    QCoreApplication::processEvents();
    // The style draws the focus once the keyboard is in use, as after the user's first key.
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    window->update();
    return window;
}

// What closing an editor with changes that are not saved asks.
GALLERY_PICTURE(gmsgbx_save_changes)
{
    auto box = std::make_unique<gmsgbx>();
    QString text = QStringLiteral("Save changes to FORUMS?");
    box->prepare(text, 3 + 48 + 512, QStringLiteral("Treewright"));
    return box;
}
