/*
 * Renders frmOneChild for entry 1 of the FORUMS page, once in view A and once in view C.
 * SelectionScene fetches the page and its selections from a demo host, then fills the shared
 * ProgramState as if a menu editor had opened the dialog. All of this must be in place before the
 * dialog is built on the context.
 */
#include "Gallery.h"

#include "editors/SelectionLine.h"
#include "editors/frmOneChild.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <string>

namespace {

// A selection of a demo menu handed over by a stand-in for its menu page
// editor: a list of its 25 lines and the hidden hand-back box.
struct SelectionScene
{
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{home.path().toStdString(), true, "gallery"}};
    ProgramState state;
    AppContext context{state, host, nullptr, nullptr, {}, {}, {}, {}};
    QWidget owner;

    SelectionScene(char view, const std::string& page, int position)
    {
        host.regapp("ZORVA", nullptr);
        // One view letter and the name padded to 16 characters, so 'A' with FORUMS gives a
        // 17-character argument, used by both requests.
        const std::string argument = std::string(1, view) + PadField(page, 16);
        PageRecord record;
        RequestRecord(host, "sa:getpage " + argument, record);
        // Sized for the whole table and zeroed, so the slices below stay in range even if the
        // request leaves the buffer unwritten.
        std::string links(SelectionTableSize, '\0');
        RequestRecord(host, "sa:getlinks " + argument, static_cast<std::int16_t>(SelectionTableSize), links.data());
        auto* list = new QListWidget(&owner);
        list->setObjectName(QStringLiteral("lstKids"));
        for (int i = 0; i < static_cast<int>(SelectionsPerPage); ++i) {
            // Record i starts at i times the record size: entry 1 begins one full record into the
            // table.
            const auto selection = SelectionRecord::fromBytes(std::string_view(links).substr(
                static_cast<std::size_t>(i) * SelectionRecord::Size, SelectionRecord::Size));
            list->addItem(SelectionLine(view, i, *selection));
            if (i == position)
                state.EditSelection = *selection;
        }
        auto* hack = new QLineEdit(&owner);
        hack->setObjectName(QStringLiteral("txtHack"));
        hack->hide();
        // The page and its editor widget both go in as the first element, so EditOwnerSlot 0
        // refers to the same menu in both lists.
        state.OpenMenu.pages.push_back(record);
        state.OpenMenu.editors.emplace_back(&owner);
        state.OpenMenu.count = 1;
        state.EditOwnerSlot = 0;
        state.EditSelectionIndex = static_cast<std::int16_t>(position);
    }
};

} // namespace

GALLERY_PICTURE(frmOneChild_terminal)
{
    auto& selection = scene.own<SelectionScene>('A', "FORUMS", 1);
    return std::make_unique<frmOneChild>(selection.context);
}

GALLERY_PICTURE(frmOneChild_client)
{
    auto& selection = scene.own<SelectionScene>('C', "FORUMS", 1);
    return std::make_unique<frmOneChild>(selection.context);
}
