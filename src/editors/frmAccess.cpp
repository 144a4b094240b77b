/*
 * Shows who can reach one page, filling the window while the host's answer arrives. The
 * constructor builds the controls, sends one request and returns; each packet then goes through
 * m_reader, and show() redraws everything from what has been gathered so far. m_broken ends this
 * for good: once set, later packets are ignored and the failure text stays.
 */
#include "editors/frmAccess.h"

#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"
#include "host/HostText.h"
#include "records/FieldText.h"
#include "ui/AppContext.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

frmAccess::frmAccess(AppContext& context, char view, const std::string& page, QWidget* parent)
    : QDialog(parent, FixedDialogFlags()), m_context(context)
{
    setObjectName(QStringLiteral("frmAccess"));
    const std::string name(TrimRight(FieldTextOf(std::span<const char>(page.data(), page.size()))));
    setWindowTitle(QStringLiteral("Access"));
    setFont(designFont(8.25));
    SetHelpContext(this, 43);

    lblPage = named(new QLabel(this), "lblPage");
    lblPage->setFont(designFont(9.75, true));
    lblPage->setText((view == 'A' ? QStringLiteral("A/A ") : QStringLiteral("C/S ")) + fromHost(name));
    twips::place(lblPage, 120, 120, 5775, 285);
    Label1 = named(new QLabel(QStringLiteral("Path from TOP, with the key each step needs:"), this), "Label1");
    twips::place(Label1, 120, 480, 5775, 255);
    lblPath = named(new QLabel(this), "lblPath");
    lblPath->setWordWrap(true);
    lblPath->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    twips::place(lblPath, 240, 720, 5655, 495);
    lblState = named(new QLabel(this), "lblState");
    lblState->setWordWrap(true);
    twips::place(lblState, 120, 1260, 5775, 255);
    lblGo = named(new QLabel(this), "lblGo");
    twips::place(lblGo, 120, 1560, 5775, 255);
    Label2 = named(new QLabel(QStringLiteral("Key sets that reach it, smallest first:"), this), "Label2");
    twips::place(Label2, 120, 1920, 5775, 255);
    lstKeySets = named(new QListWidget(this), "lstKeySets");
    twips::place(lstKeySets, 120, 2160, 5775, 1215);
    cmdClose = named(new QPushButton(QStringLiteral("&Close"), this), "cmdClose");
    cmdClose->setDefault(true);
    twips::place(cmdClose, 4560, 3480, 1335, 375);
    setFixedSize(twips::toPixels(6015), twips::toPixels(3975));
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);

    lblPath->setText(QStringLiteral("Asking the host..."));
    cbkAccess = named(new HostEventReceiver(this), "cbkAccess");
    // Connected before the request goes out, so no packet can arrive without a listener. The
    // receiver is a child of the dialog and is destroyed with it.
    connect(cbkAccess, &HostEventReceiver::hostEvent, this, [this](const QString& event, int) {
        if (event != QLatin1String("Packet received") || m_broken)
            return;
        // A refused entry is fatal only before the summary. Afterwards it is skipped, and what was
        // already read stays on show.
        if (!m_reader.add(m_context.host.cbkrspv()))
            m_broken = !m_reader.started();
        show();
    });
    HostLibrary& host = context.host;
    // The view letter and the padded name follow the command directly: for view "A" and TOP that
    // is "sa:access ATOP" and 13 blanks. A return of 0 counts as failure, which the show() below
    // reports at once.
    if (host.rgtdpk("sa:access " + std::string(1, view) + PadField(name, 16), host.wtspace("access "), 0, cbkAccess) ==
        0)
        m_broken = true;
    show();
}

// Fills the labels and the list; it does not make the window visible, which exec() does. Until the
// summary arrives it leaves "Asking the host..." in place.
void frmAccess::show()
{
    if (m_broken) {
        lblPath->setText(QStringLiteral("The host could not tell who can reach this page."));
        return;
    }
    if (!m_reader.started())
        return;
    const preview::AccessInfo& a = m_reader.info();
    lblPath->setText(fromHost(preview::pathText(a)));
    bool shut = false;
    for (const preview::AccessStep& s : a.path)
        shut = shut || s.disabled;
    // The first matching reason wins: the page's own disabling is reported before its being an
    // orphan, and both before a disabled page on the path.
    if (a.disabled)
        lblState->setText(QStringLiteral("The page is disabled: nobody can enter it."));
    else if (a.orphan)
        lblState->setText(QStringLiteral("An orphan: no chain of selections from TOP leads to it."));
    else if (shut)
        lblState->setText(QStringLiteral("A disabled page on the path shuts it off from TOP."));
    else
        lblState->setText(QStringLiteral("TOP leads to it through the selections above."));
    lblGo->setText(fromHost(preview::goText(a)));
    // Rebuilt from nothing, since this runs again after each packet and would otherwise repeat the
    // rows.
    lstKeySets->clear();
    for (const auto& set : a.keySets)
        lstKeySets->addItem(fromHost(preview::keySetText(set)));
    // The "more" row waits until the reader is full, because a shorter list may still be growing.
    // With 250 sets counted and 200 held it reads "... and 50 more".
    if (a.keySetCount == 0)
        lstKeySets->addItem(QStringLiteral("Nobody can reach it."));
    else if (a.keySets.size() < a.keySetCount && a.keySets.size() == preview::AccessReader::MaxKeySets)
        lstKeySets->addItem(QStringLiteral("... and %1 more").arg(a.keySetCount - a.keySets.size()));
}

void frmAccess::ask(AppContext& context, char view, const std::string& page)
{
    frmAccess dialog(context, view, page, context.mainWindow);
    CenterWindow(&dialog, context.mainWindow);
    dialog.exec();
}
