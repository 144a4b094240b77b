#include "Gallery.h"

#include "editors/frmAccess.h"
#include "editors/frmPreview.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "tree/TreeShade.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The demo host, whose sysop corner and members' forum need keys; the deep
// library of games needs one more, to show an access with two ways in.
struct PreviewScene
{
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host, nullptr, nullptr, {}, {}, {}, {}};

    PreviewScene()
    {
        host.regapp("ZORVA", nullptr);
        // The icon cache goes beside the working directory: keep it in the scene's folder.
        QDir(home.path()).mkpath(QStringLiteral("ZORVA"));
        QDir::setCurrent(home.filePath(QStringLiteral("ZORVA")));
        SendCommand(host, "sa:lock");
        std::string links(SelectionTableSize, '\0');
        if (RequestRecord(host, "sa:getlinks C" + PadField("FILES", 16), static_cast<std::int16_t>(SelectionTableSize),
                          links.data())) {
            SelectionRecord libs = SelectionRecord::decode(links.data() + 3 * SelectionRecord::Size);
            WriteField(libs.keyreq, "MEMBER");
            SendRecord(host, "sa:setselection C" + PadField("FILES", 16), libs);
        }
        PageRecord libraries;
        if (RequestRecord(host, "sa:getpage C" + PadField("FILES-LIBS", 16), libraries)) {
            WriteField(libraries.gokey, "MEMBER");
            SendRecord(host, "sa:setpage C" + PadField("FILES-LIBS", 16), libraries);
        }
        PageRecord games;
        if (RequestRecord(host, "sa:getpage C" + PadField("LIB-GAMES", 16), games)) {
            WriteField(games.gokey, "GAMER");
            SendRecord(host, "sa:setpage C" + PadField("LIB-GAMES", 16), games);
        }
        SendCommand(host, "sa:unlock");
    }

    std::unique_ptr<frmPreview> preview(char view, const std::string& page, const QString& keys = {})
    {
        auto window = std::make_unique<frmPreview>(context);
        window->ShowPage(view, page);
        // The keys of the tree and the path arrive as events.
        [[maybe_unused]] const bool keysIn = QTest::qWaitFor([&] { return window->cmbKeys->count() > 2; }, 2000);
        QCoreApplication::processEvents();
        window->cmbKeys->setEditText(keys);
        return window;
    }
};

} // namespace

GALLERY_PICTURE(frmPreview_terminal)
{
    // The sysop corner is dimmed for a caller without its key.
    return scene.own<PreviewScene>().preview('A', "TOP");
}

GALLERY_PICTURE(frmPreview_client)
{
    // The members' picture forum is hidden from a caller without MEMBER.
    auto window = scene.own<PreviewScene>().preview('C', "FORUMS");
    [[maybe_unused]] const bool pathIn = QTest::qWaitFor([&] { return window->path().size() == 2; }, 2000);
    return window;
}

GALLERY_PICTURE(frmPreview_member)
{
    auto window = scene.own<PreviewScene>().preview('C', "FORUMS", QStringLiteral("MEMBER"));
    [[maybe_unused]] const bool pathIn = QTest::qWaitFor([&] { return window->path().size() == 2; }, 2000);
    return window;
}

GALLERY_PICTURE(frmAccess_deep)
{
    auto& s = scene.own<PreviewScene>();
    auto window = std::make_unique<frmAccess>(s.context, 'C', "LIB-GAMES");
    [[maybe_unused]] const bool in = QTest::qWaitFor([&] { return window->lstKeySets->count() > 1; }, 2000);
    QCoreApplication::processEvents();
    return window;
}

GALLERY_PICTURE(frmView_shaded)
{
    auto& s = scene.own<PreviewScene>();
    auto view = std::make_unique<frmView>(s.context);
    view->open();
    view->resize(twips::toPixels(4455), twips::toPixels(7200));
    view->shade()->start('C', "", 100000);
    [[maybe_unused]] const bool in = QTest::qWaitFor([&] { return view->shade()->active(); }, 2000);
    QCoreApplication::processEvents();
    return view;
}
