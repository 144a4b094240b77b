/*
 * Shows the check window with its findings filled in. A scene sets up an embedded demo host and
 * edits it through the host's own commands, then the factory runs the check and waits for the
 * replies before it returns the window.
 */
#include "Gallery.h"

#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "records/Records.h"
#include "tree/frmCheck.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

// The demo host with a few more things to find than its three orphans.
struct CheckScene
{
    // Declaration order matters: host is built from home's path, and context refers to state and
    // host. Destruction runs in reverse, so the folder goes last.
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host, nullptr, nullptr, {}, {}, {}, {}};

    CheckScene()
    {
        host.regapp("ZORVA", nullptr);
        QDir::setCurrent(home.path());
        // The edits are made between sa:lock and sa:unlock, so the lock is free again before the
        // check runs.
        SendCommand(host, "sa:lock");
        SelectionRecord s;
        s.number = 9;
        WriteField(s.iconame, "NOTES");
        WriteField(s.destpage, "BETA-NOTES");
        WriteField(s.shortd, "Beta notes");
        SendRecord(host, "sa:setselection C" + PadField("TOP", 16), s);
        PageRecord poll;
        // The page is read first so that only its modname changes and the other fields go back as
        // they were.
        if (RequestRecord(host, "sa:getpage A" + PadField("OLD-POLL", 16), poll)) {
            WriteField(poll.modname, "Straw Poll");
            SendRecord(host, "sa:setpage A" + PadField("OLD-POLL", 16), poll);
        }
        SendCommand(host, "sa:unlock");
    }
};

} // namespace

GALLERY_PICTURE(frmCheck)
{
    auto& s = scene.own<CheckScene>();
    auto window = std::make_unique<::frmCheck>(s.context);
    window->RunCheck();
    // The replies arrive as events, after the request has returned.
    [[maybe_unused]] const bool arrived =
        QTest::qWaitFor([&] { return window->lstFindings->topLevelItemCount() > 0; }, 2000);
    QCoreApplication::processEvents();
    return window;
}
