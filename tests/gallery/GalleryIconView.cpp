#include "Gallery.h"

#include "editors/frmIconView.h"
#include "host/EmbeddedHost.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>

namespace {

// The icon cache goes beside a working directory of the scene's own.
struct IconScene
{
    QString start = QDir::currentPath();
    QTemporaryDir home;
    ProgramState state;

    IconScene()
    {
        QDir(home.path()).mkpath(QStringLiteral("ZORVA"));
        QDir::setCurrent(home.filePath(QStringLiteral("ZORVA")));
    }
    ~IconScene() { QDir::setCurrent(start); }
};

// A fresh host, with the demo's icons or with none.
template <bool Demo> struct HostScene : IconScene
{
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), Demo, "gallery"}};
    AppContext context{state, host};

    HostScene() { host.regapp("ZORVA", nullptr); }
};

} // namespace

// The demo host's icons, one of them chosen before and previewed.
GALLERY_PICTURE(frmIconView_demo)
{
    auto& s = scene.own<HostScene<true>>();
    s.state.DialogReturn = "HELP";
    return std::make_unique<frmIconView>(s.context);
}

GALLERY_PICTURE(frmIconView_none)
{
    auto& s = scene.own<HostScene<false>>();
    return std::make_unique<frmIconView>(s.context);
}
