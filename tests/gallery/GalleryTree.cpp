/*
 * Shows the tree window in several states, and the jump dialog. Each picture puts a TreeScene into
 * the gallery's scene, so that the host and context outlive the window, and most then open a view
 * on it and adjust that view. The deep picture writes its own tree files before opening, while the
 * live picture lets a second session change the host after opening.
 */
#include "Gallery.h"

#include "agent/Agent.h"
#include "host/EmbeddedHost.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "records/Records.h"
#include "tree/TreeListModel.h"
#include "tree/TreeListView.h"
#include "tree/frmJump.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>

#include <fstream>

namespace {

// A session on a fresh embedded host seeded with the demo tree, working in a
// temporary folder where the tree files go.
struct TreeScene
{
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host, nullptr, nullptr, {}, {}, {}, {}};

    TreeScene()
    {
        host.regapp("ZORVA", nullptr);
        QDir::setCurrent(home.path());
    }

    void writeTreeFile(const std::string& name, const std::string& contents)
    {
        // Binary mode keeps the \r\n line ends exactly as the caller wrote them on every platform.
        std::ofstream(home.filePath(QString::fromLatin1(name)).toStdString(), std::ios::binary) << contents;
    }

    std::unique_ptr<frmView> openView()
    {
        auto view = std::make_unique<frmView>(context);
        view->open();
        return view;
    }
};

} // namespace

GALLERY_PICTURE(frmView_client)
{
    return scene.own<TreeScene>().openView();
}

GALLERY_PICTURE(frmView_terminal)
{
    auto view = scene.own<TreeScene>().openView();
    view->optTerminal->setChecked(true);
    return view;
}

GALLERY_PICTURE(frmView_selected)
{
    auto view = scene.own<TreeScene>().openView();
    // The row is clamped to the last one, so a tree with fewer than four rows still gets a
    // selection.
    view->lstTree->setCurrentIndex(view->rows()->index(std::min(3, view->rows()->rowCount() - 1)));
    return view;
}

GALLERY_PICTURE(frmView_placeholder)
{
    auto view = scene.own<TreeScene>().openView();
    view->rows()->showPlaceholder();
    return view;
}

GALLERY_PICTURE(frmView_deep)
{
    auto& tree = scene.own<TreeScene>();
    std::string file = "TOP,00 1\r\n";
    const char* names[] = {"FORUMS", "CHAT", "LOUNGE", "ARCHIVE", "YEAR1996", "SPRING", "APRIL", "WEEK14"};
    for (int level = 1; level <= 8; ++level) {
        // Every third level gets a star, and the last digit is the level modulo 5. Level 3 gives
        // "*LOUNGE,03 3" and level 6 gives "*SPRING,06 1". The zero keeps the level two digits
        // wide.
        file += std::string(level % 3 == 0 ? "*" : "") + names[level - 1] + "," + (level < 10 ? "0" : "") +
                std::to_string(level) + " " + std::to_string(level % 5) + "\r\n";
        file += "NOTE" + std::to_string(level) + "," + (level < 10 ? "0" : "") + std::to_string(level) + " 3\r\n";
    }
    // These lines step back from level 8 to levels 1 and 2, so the list also shows a return from
    // the deepest branch.
    file += "*HELP,01 3\r\n*TOPICS,02 4\r\n";
    // Kept files are shown only while their change number is the host's.
    const std::string number = std::to_string(tree.host.agent()->changeNumber()) + "\n";
    // The files are written under the literal name DEMO and under the host's own short name, each
    // with its number file beside it.
    for (const std::string& name : {std::string("DEMO"), tree.host.sysrno("")}) {
        tree.writeTreeFile(name + ".C_T", file);
        tree.writeTreeFile(name + ".C_T.number", number);
    }
    // The view is opened only now, because the files and their numbers must be in place when it
    // looks for them.
    auto view = tree.openView();
    view->resize(view->width() + 120, view->height());
    return view;
}

// Another session has just spawned a page below TOP and renamed CHAT: the rows
// followed in place, the selection stayed on FORUMS.
GALLERY_PICTURE(frmView_live)
{
    auto& tree = scene.own<TreeScene>();
    auto& events = scene.own<HostEventReceiver>();
    // TreeScene registered without a receiver. This second call supplies one, and the context gets
    // it before the view is built from that context.
    tree.host.regapp("ZORVA", &events);
    tree.context.hostEvents = &events;
    auto view = tree.openView();
    if (const auto forums = view->tree().findEntry("FORUMS"))
        view->lstTree->setCurrentIndex(view->rows()->index(static_cast<int>(*forums)));
    agent::Agent& agent = *tree.host.agent();
    // The second session talks to the agent directly, so its edits reach the view only as host
    // events. It takes the lock first; TreeScene itself never asks for it.
    const agent::SessionId other = agent.openSession("bob");
    agent::Request r;
    r.command = "sa:lock";
    agent.handle(other, r);
    SpawnRequest spawn;
    spawn.selchr = 'N';
    spawn.mode = 'C';
    WriteField(spawn.newpage, "NEWS");
    WriteField(spawn.ownerpage, "TOP");
    spawn.number = 24;
    spawn.pagekind = 1;
    r.command = "sa:spawnpage";
    r.payload = spawn.toBytes();
    r.length = static_cast<int>(SpawnRequest::Size);
    agent.handle(other, r);
    // The page name is padded by hand to the 16 characters of a name field: 4 letters and 12
    // spaces.
    r.command = "sa:renamepage C" + std::string("CHAT") + std::string(12, ' ');
    r.payload = "CHATROOMS";
    // The request object is reused, so the record size left from the spawn must be replaced; text
    // goes with length -1.
    r.length = -1;
    agent.handle(other, r);
    // Queued host events are delivered here, so the rows have changed before the view is handed
    // over to be rendered.
    QCoreApplication::processEvents();
    return view;
}

GALLERY_PICTURE(frmJump)
{
    auto& tree = scene.own<TreeScene>();
    auto dialog = std::make_unique<::frmJump>(tree.context);
    dialog->txtJump->setText(QStringLiteral("FORUMS"));
    return dialog;
}
