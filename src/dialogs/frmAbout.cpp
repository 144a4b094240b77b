/*
 * Builds a small fixed-size modal box that shows two pictures, six lines of text and one button.
 * The constructor makes the widgets as children, so Qt frees them with the box, and places them
 * from design coordinates in twips. showOver creates the box, runs it until it is closed and
 * deletes it, while showEvent centres it once it has a frame.
 */
#include "dialogs/frmAbout.h"

#include "dialogs/ProgramIcon.h"
#include "ui/DesignFont.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#ifndef TREEWRIGHT_VERSION
// Used when the build defines no version of its own; Label3 then reads "Version 0.0.0".
#define TREEWRIGHT_VERSION "0.0.0"
#endif

frmAbout::frmAbout(QWidget* parent) : QDialog(parent, FixedDialogFlags(false)) // the button closes it
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Treewright"));
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(4290), twips::toPixels(2655));

    Frame3D1 = new QFrame(this);
    Frame3D1->setObjectName(QStringLiteral("Frame3D1"));
    Frame3D1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    twips::place(Frame3D1, 240, 120, 3975, 1815);

    Image1 = new QLabel(Frame3D1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(TreewrightPixmap(32));
    twips::place(Image1, 240, 360, 480, 480);

    Image2 = new QLabel(Frame3D1);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setPixmap(TreewrightEditPixmap(32));
    twips::place(Image2, 3240, 360, 480, 480);

    // Each row ties a public member to its text and place, so the loop below sets all six
    // pointers. Positions count from the corner of Frame3D1, not of the dialog.
    const struct
    {
        QLabel** member;
        const char* name;
        QString text;
        int left, top, width;
    } lines[] = {
        {&Label1, "Label1", QStringLiteral("Treewright"), 960, 360, 2160},
        {&Label2, "Label2", QStringLiteral("Edits a host's menu tree"), 960, 600, 2160},
        {&Label3, "Label3", QStringLiteral("Version %1").arg(QLatin1String(TREEWRIGHT_VERSION)), 960, 840, 2160},
        {&Label4, "Label4", QStringLiteral("Built with Qt %1").arg(QLatin1String(qVersion())), 120, 1200, 1980},
        {&Label5, "Label5", QStringLiteral("Support: Help menu"), 2160, 1200, 1695},
        {&Label6, "Label6", QStringLiteral("Hosts: embedded, or --host HOST:PORT"), 120, 1440, 3735},
    };
    for (const auto& line : lines) {
        auto* label = new QLabel(line.text, Frame3D1);
        label->setObjectName(QString::fromLatin1(line.name));
        // Rows 240 twips apart hold labels 255 high, so neighbours overlap by 15; a filled
        // background could cover the edge of the line above.
        label->setAttribute(Qt::WA_TranslucentBackground);
        twips::place(label, line.left, line.top, line.width, 255);
        *line.member = label;
    }

    cmdOk = new QPushButton(QStringLiteral("Excellent!"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    twips::place(cmdOk, 1440, 2160, 1455, 375);
    cmdOk->setDefault(true);
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    FitTitle(this);
}

void frmAbout::showEvent(QShowEvent* event)
{
    // Centred once the frame is known, over the window that opened it.
    QDialog::showEvent(event);
    CenterWindow(this, parentWidget());
}

void frmAbout::showOver(QWidget* mainWindow)
{
    // exec() runs a nested event loop. If the parent window is destroyed meanwhile, it takes the
    // box with it and the pointer turns null, which makes the delete below harmless.
    QPointer<frmAbout> box = new frmAbout(mainWindow);
    box->exec(); // Esc rejects, which closes it just the same
    delete box;
}
