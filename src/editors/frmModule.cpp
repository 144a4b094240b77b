/*
 * Edits one module page: its access settings, the module or agent it starts, the command string
 * and one view-dependent option. The constructor connects the boxes before load() fills them from
 * m_page, and fillPage() later writes them back. Both check boxes exist on every page, but load()
 * hides the one that does not belong to the page's mode. pick() fills in the module name from a
 * chooser, and the box's own change signal then marks the page as changed.
 */
#include "editors/frmModule.h"

#include "editors/EditorControls.h"
#include "host/HostText.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/SetPageFlag.h"
#include "tree/PageOperations.h"
#include "ui/AppContext.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <string>

using editor::hostText;
using editor::hostTextBox;
using editor::placed;
using editor::showField;

namespace {

// The values are given by position, so they must follow the order in which Design declares its
// members. Members after the rename caption keep their defaults.
const PageEditor::Design ModuleDesign = {"frmModule",
                                         6045,
                                         4695,
                                         QStringLiteral("View &Tree..."),
                                         QStringLiteral("&Delete"),
                                         QStringLiteral("&Rename page...")};

} // namespace

frmModule::frmModule(AppContext& context, QWidget* parent)
    : PageEditor(context, context.state.OpenModule, ModuleDesign, parent)
{
    lblGoKey = goKeyLabel();

    Frame3D1 = placed(new QGroupBox(QStringLiteral("Module options"), this), "Frame3D1", {120, 2040, 5775, 2535});
    chkPageHeader = placed(new QCheckBox(QStringLiteral("Display module page header"), Frame3D1), "chkPageHeader",
                           {240, 360, 2775, 255}, 18);
    chkCSModule = placed(new QCheckBox(QStringLiteral("Client/server mode module"), Frame3D1), "chkCSModule",
                         {240, 720, 2775, 255}, 19);
    Label2 = placed(new QLabel(QStringLiteral("Module name:"), Frame3D1), "Label2", {240, 1080, 1935, 255});
    txtModuleName = placed(hostTextBox(Frame3D1, "txtModuleName", 24), "txtModuleName", {240, 1320, 4215, 285}, 20);
    cmdPick = placed(new QPushButton(QStringLiteral("Pick..."), Frame3D1), "cmdPick", {4560, 1280, 975, 375}, 20);
    cmdPick->setAutoDefault(true);
    Label3 = placed(new QLabel(QStringLiteral("Command string:"), Frame3D1), "Label3", {240, 1800, 2055, 255});
    txtCommandString =
        placed(hostTextBox(Frame3D1, "txtCommandString", 60), "txtCommandString", {240, 2040, 5295, 285}, 21);

    for (QCheckBox* box : {chkPageHeader, chkCSModule})
        connect(box, &QCheckBox::toggled, this, &frmModule::markChanged);
    for (QLineEdit* box : {txtModuleName, txtCommandString})
        connect(box, &QLineEdit::textChanged, this, &frmModule::markChanged);
    connect(cmdPick, &QPushButton::clicked, this, &frmModule::pick);

    // Comes last, as it needs the boxes and ends by undoing the change marks that filling them set
    // off.
    load();
}

void frmModule::load()
{
    PageRecord& page = m_page;
    loadAccess(QStringLiteral("module page: "));
    showField(txtModuleName, page.modname);
    showField(txtCommandString, page.cmdstr);
    // The box a view does not show stays clear, and saving stores it so.
    if (page.mode == 'A') {
        chkCSModule->setVisible(false);
        // The flag says "no header", so the box is its opposite: flag clear, box checked.
        chkPageHeader->setChecked((page.flags & FLAG_NOMODHDR) == 0);
    } else {
        chkPageHeader->setVisible(false);
        chkCSModule->setChecked((page.flags & FLAG_CSMODULE) != 0);
    }
    cmdOk->setEnabled(false);
    markLoaded();
}

// Both flags are written whatever the mode. On a page not in mode 'A' the hidden header box is
// clear, so FLAG_NOMODHDR is set; on a mode 'A' page the hidden client/server box clears
// FLAG_CSMODULE.
void frmModule::fillPage()
{
    PageRecord& page = m_page;
    saveAccess();
    SetPageFlag(page, FLAG_CSMODULE, chkCSModule->isChecked());
    SetPageFlag(page, FLAG_NOMODHDR, !chkPageHeader->isChecked());
    WriteField(page.modname, hostText(txtModuleName));
    WriteField(page.cmdstr, hostText(txtCommandString));
}

void frmModule::pick()
{
    // A host event can end the session, and with it this window, while the chooser is open.
    const QPointer<frmModule> alive(this);
    // The client/server box decides which names are offered, as it stands now and not as last
    // saved. On a mode 'A' page it is hidden and clear, so modules are offered.
    const std::string name = chkCSModule->isChecked() ? PickAgent(m_context) : PickModule(m_context);
    // The pointer is tested before any member is used again. An empty name means nothing was
    // chosen, and the box keeps its text.
    if (!alive || name.empty())
        return;
    txtModuleName->setText(fromHost(name));
    txtCommandString->setFocus();
}
