/*
 * Builds pictures of the file dialog over a temporary folder of empty files. The helper creates
 * the scene, stores the flags in its state, then constructs and prepares the window. Selections
 * are made afterwards, on the prepared window.
 */
#include "Gallery.h"

#include "dialogs/FileDialog.h"
#include "dialogs/fdlgupld.h"
#include "host/EmbeddedHost.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

namespace {

// A folder of icon files with a few subfolders, as an operator keeps them.
struct FileDialogScene
{
    // Declared before the host, which takes its path; reverse destruction removes the folder only
    // after the host is gone.
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host};
    QString start = QDir::currentPath();

    FileDialogScene()
    {
        host.regapp("ZORVA", nullptr);
        QDir dir(home.path());
        dir.mkpath(QStringLiteral("icons/archive"));
        dir.mkpath(QStringLiteral("icons/new"));
        for (const char* name : {"chat.ico", "forums.ico", "games.ico", "mail.ico", "news.ico", "weather.ico",
                                 "files.ico", "help.ico", "readme.txt"}) {
            QFile file(dir.filePath(QStringLiteral("icons/") + QLatin1String(name)));
            // Opening for writing is enough to create an empty file.
            file.open(QIODevice::WriteOnly);
        }
        state.FileDialog.Filter = "Icons (*.ICO)|*.ICO|All files (*.*)|*.*";
        state.FileDialog.InitDir = dir.filePath(QStringLiteral("icons")).toStdString();
    }
    // Runs before the members are destroyed, so the process has left the temporary folder when it
    // is deleted.
    ~FileDialogScene() { QDir::setCurrent(start); }
};

std::unique_ptr<fdlgupld> dialog(gallery::Scene& scene, std::int32_t flags)
{
    FileDialogScene& s = scene.own<FileDialogScene>();
    // The constructor and prepare take no flags; the state behind the context carries them.
    s.state.FileDialog.Flags = flags;
    auto window = std::make_unique<fdlgupld>(s.context);
    window->prepare();
    return window;
}

} // namespace

GALLERY_PICTURE(fdlgupld_upload)
{
    auto window = dialog(scene, 0);
    window->filelist->setCurrentRow(2);
    return window;
}

GALLERY_PICTURE(fdlgupld_notypelist)
{
    return dialog(scene, filedialog::NoTypeList);
}

GALLERY_PICTURE(fdlgupld_multiselect)
{
    auto window = dialog(scene, filedialog::AllowMultiSelect | filedialog::ShowHelpButton);
    window->filelistm->item(0)->setSelected(true);
    // Rows count from zero, and item returns null past the end, so at least four entries must be
    // listed.
    window->filelistm->item(3)->setSelected(true);
    return window;
}
