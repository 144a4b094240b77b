#include "Gallery.h"

#include "dialogs/gmsgbx.h"
#include "editors/frmMenu.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "shell/Launchers.h"
#include "shell/mdiMain.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A session on a fresh embedded demo host, holding the lock, with one page
// fetched into CurrentPage.
struct EditorScene
{
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host, nullptr, nullptr, {}, {}, {}, {}};

    EditorScene()
    {
        host.regapp("ZORVA", nullptr);
        QDir::setCurrent(home.path());
        SendCommand(host, "sa:lock");
    }

    void fetch(char view, const std::string& name)
    {
        RequestRecord(host, "sa:getpage " + std::string(1, view) + PadField(name, 16), state.CurrentPage);
    }
};

std::unique_ptr<frmMenu> menuEditor(gallery::Scene& scene, char view, const std::string& name)
{
    auto& s = scene.own<EditorScene>();
    s.fetch(view, name);
    return std::make_unique<frmMenu>(s.context);
}

void clickLine(QListWidget* list, int row)
{
    const QRect line = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line.center());
}

} // namespace

GALLERY_PICTURE(frmMenu_terminal)
{
    return menuEditor(scene, 'A', "TOP");
}

GALLERY_PICTURE(frmMenu_client)
{
    return menuEditor(scene, 'C', "FORUMS");
}

GALLERY_PICTURE(frmMenu_swap)
{
    auto editor = menuEditor(scene, 'A', "TOP");
    editor->show();
    clickLine(editor->lstKids, 2);
    // The hint comes once; OK it as the user would.
    QTimer::singleShot(50, [] {
        if (auto* box = qobject_cast<gmsgbx*>(QApplication::activeModalWidget()))
            box->okbut->click();
    });
    editor->cmdSwap->click();
    return editor;
}

// The main window while a menu page editor is the active child: its menus are in the bar.
GALLERY_PICTURE(mdiMain_menuEditor)
{
    auto& s = scene.own<EditorScene>();
    InstallLaunchers(s.context);
    auto window = std::make_unique<mdiMain>(s.context);
    window->resize(560, 520);
    window->show();
    s.fetch('C', "CHAT");
    s.context.editMenuPage();
    return window;
}
