/*
 * Renders frmModule and frmFile, each for a page in view A and in view C. PageScene loads the page
 * into CurrentPage, and pageEditor builds the chosen editor on that scene's context.
 */
#include "Gallery.h"

#include "editors/frmFile.h"
#include "editors/frmModule.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QTemporaryDir>

namespace {

// A demo host of its own, with the page the editor shows in CurrentPage.
struct PageScene
{
    // The body can use host and state although they are declared below, since members are
    // initialised before it runs. Declaration order matters: home must exist before host takes its
    // path.
    PageScene(char view, const char* name)
    {
        host.regapp("ZORVA", nullptr);
        RequestRecord(host, "sa:getpage " + std::string(1, view) + PadField(name, 16), state.CurrentPage);
    }

    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host};
};

template <class Editor> std::unique_ptr<QWidget> pageEditor(gallery::Scene& scene, char view, const char* name)
{
    return std::make_unique<Editor>(scene.own<PageScene>(view, name).context);
}

} // namespace

GALLERY_PICTURE(frmModule_terminal)
{
    return pageEditor<frmModule>(scene, 'A', "FORUM-GENERAL");
}

GALLERY_PICTURE(frmModule_client)
{
    return pageEditor<frmModule>(scene, 'C', "FORUM-GENERAL");
}

GALLERY_PICTURE(frmFile_terminal)
{
    return pageEditor<frmFile>(scene, 'A', "FORUM-RULES");
}

GALLERY_PICTURE(frmFile_client)
{
    return pageEditor<frmFile>(scene, 'C', "FORUM-RULES");
}
