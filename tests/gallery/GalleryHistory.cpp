/*
 * Shows the history dialog with entries in it. The factory registers with an embedded demo host,
 * makes a few edits under the lock, and only then creates and loads the dialog, so the edits are
 * already there to be listed.
 */
#include "Gallery.h"

#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "records/Records.h"
#include "tree/frmHistory.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QTemporaryDir>

namespace {

// The demo host after a few edits of its user (its seeding leaves no history).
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
    const std::string top = std::string("C") + PadField("TOP", 16);
    SendCommand(s.host, "sa:lock");
    // Each pass fetches the page again and writes it back with another title, giving three
    // successive edits of one page.
    for (const char* title : {"Welcome", "Welcome to the demo host", "Welcome to DEMO"}) {
        PageRecord page;
        if (!RequestRecord(s.host, "sa:getpage " + top, page))
            break;
        WriteField(page.title, title);
        SendRecord(s.host, "sa:setpage " + top, page);
    }
    // The payload holds a NUL, so its length of 2 is given explicitly; a plain C string would end
    // after the first byte.
    SendRecord(s.host, "sa:createpage CNEWS-DRAFT", std::string("\x01\x00", 2), 2);
    SendCommand(s.host, "sa:unlock");
    auto dialog = std::make_unique<frmHistory>(s.context);
    dialog->load();
    return dialog;
}
