/*
 * Edits a file page: which host file it shows and, in the terminal view, whether a header appears
 * above it. PageEditor supplies the Access frame, Save and the menus; this class adds its own two
 * boxes, fills them from m_page in load(), and writes them back in fillPage() when a page is to be
 * sent.
 */
#include "editors/frmFile.h"

#include "editors/EditorControls.h"
#include "host/HostText.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/SetPageFlag.h"
#include "ui/AppContext.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using editor::hostText;
using editor::hostTextBox;
using editor::placed;

namespace {

// The members left out keep Design's defaults, so Enter presses Save. The Access frame then ends
// at 1815 twips, above the file options that start at 2040.
const PageEditor::Design FileDesign = {"frmFile",
                                       6120,
                                       3750,
                                       QStringLiteral("Menu &Tree..."),
                                       QStringLiteral("&Delete page"),
                                       QStringLiteral("&Rename page...")};

} // namespace

frmFile::frmFile(AppContext& context, QWidget* parent) : PageEditor(context, context.state.OpenFile, FileDesign, parent)
{
    lblGoKey = goKeyLabel();

    Frame3D1 = placed(new QGroupBox(QStringLiteral("File options"), this), "Frame3D1", {120, 2040, 5775, 1575});
    chkPageHeader = placed(new QCheckBox(QStringLiteral("Display file page header"), Frame3D1), "chkPageHeader",
                           {240, 360, 2415, 255}, 12);
    Label1 = placed(new QLabel(QStringLiteral("File to display:"), Frame3D1), "Label1", {240, 840, 2055, 255});
    txtFile = placed(hostTextBox(Frame3D1, "txtFile", 80), "txtFile", {240, 1080, 5295, 285}, 13);

    connect(chkPageHeader, &QCheckBox::toggled, this, &frmFile::markChanged);
    connect(txtFile, &QLineEdit::textChanged, this, &frmFile::markChanged);

    // Runs last, since it needs all the boxes to exist.
    load();
}

void frmFile::load()
{
    const PageRecord& page = m_page;
    loadAccess(QStringLiteral("file page: "));
    editor::showField(txtFile, m_page.dispfile);
    // Only the terminal view shows the header; saving a client/server page stores none.
    if (page.mode == 'A')
        chkPageHeader->setChecked((page.flags & FLAG_NOFILEHDR) == 0);
    else
        chkPageHeader->setVisible(false);
    // Filling the boxes above can fire the signals tied to markChanged, so Save is disabled only
    // after them.
    cmdOk->setEnabled(false);
    markLoaded();
}

void frmFile::fillPage()
{
    PageRecord& page = m_page;
    saveAccess();
    // The flag means "no header", hence the negation. On a client/server page the hidden box was
    // never checked, so the flag is set.
    SetPageFlag(page, FLAG_NOFILEHDR, !chkPageHeader->isChecked());
    WriteField(page.dispfile, hostText(txtFile));
}
