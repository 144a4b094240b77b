/*
 * Renders the page type, rename and create dialogs. Each picture gets its own DialogScene, builds
 * the dialog on its context and then sets any text the picture should show.
 */
#include "Gallery.h"

#include "host/EmbeddedHost.h"
#include "tree/frmCreate.h"
#include "tree/frmPageType.h"
#include "tree/frmRename.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

namespace {

// The page dialogs ask the host nothing until a button is pressed.
struct DialogScene
{
    // Declared before host, so the folder exists when the host is built and is removed after the
    // host has gone.
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host};
};

} // namespace

GALLERY_PICTURE(frmPageType_new_destination)
{
    return std::make_unique<frmPageType>(scene.own<DialogScene>().context);
}

GALLERY_PICTURE(frmPageType_change_type)
{
    auto dialog = std::make_unique<frmPageType>(scene.own<DialogScene>().context);
    // Set after construction, so it replaces the label's initial text and the same dialog class
    // gives a second picture.
    dialog->Label1->setText(QStringLiteral("What type of page should this now be?"));
    return dialog;
}

GALLERY_PICTURE(frmRename)
{
    auto dialog = std::make_unique<frmRename>(scene.own<DialogScene>().context);
    dialog->txtPagename->setText(QStringLiteral("LOUNGE"));
    return dialog;
}

GALLERY_PICTURE(frmCreate)
{
    auto dialog = std::make_unique<frmCreate>(scene.own<DialogScene>().context);
    dialog->txtPagename->setText(QStringLiteral("NEWS"));
    return dialog;
}
