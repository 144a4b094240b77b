/*
 * Renders frmLink for two requests, an empty one and AGENT. Both pictures go through chooser,
 * which builds the host, state and context in the scene, sets DialogReturn before the dialog is
 * constructed, and then runs the event loop, because the host delivers list replies as events
 * after the request returns.
 */
#include "Gallery.h"

#include "editors/frmLink.h"
#include "host/EmbeddedHost.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QTemporaryDir>

namespace {

struct LinkScene
{
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host};

    LinkScene() { host.regapp("ZORVA", nullptr); }
};

// The demo host's list, as it stands once its names have all arrived.
std::unique_ptr<frmLink> chooser(gallery::Scene& scene, const std::string& request)
{
    LinkScene& s = scene.own<LinkScene>();
    s.state.DialogReturn = request;
    auto dialog = std::make_unique<frmLink>(s.context);
    QCoreApplication::processEvents();
    return dialog;
}

} // namespace

GALLERY_PICTURE(frmLink_modules)
{
    return chooser(scene, "");
}

// A line clicked: OK enabled.
GALLERY_PICTURE(frmLink_agents)
{
    auto dialog = chooser(scene, "AGENT");
    const auto found = dialog->lstModules->findItems(QStringLiteral("Chat Client"), Qt::MatchExactly);
    // If the entry is not in the list the picture is still made, just without this selection.
    if (!found.isEmpty())
        dialog->lstModules->setCurrentItem(found.front());
    return dialog;
}
