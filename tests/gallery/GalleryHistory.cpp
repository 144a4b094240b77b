#include "Gallery.h"

#include "host/EmbeddedHost.h"
#include "tree/frmHistory.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QTemporaryDir>

namespace {

// The demo host's own history: the changes that seeded it.
struct HistoryScene
{
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host};
};

} // namespace

GALLERY_PICTURE(frmHistory)
{
    auto& s = scene.own<HistoryScene>();
    s.host.regapp("ZORVA", nullptr);
    auto dialog = std::make_unique<frmHistory>(s.context);
    dialog->load();
    return dialog;
}
