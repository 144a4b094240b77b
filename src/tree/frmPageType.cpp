/*
 * Offers four buttons in a modal dialog and turns the one pressed into a number. Each button calls
 * choose(), which stores its number in PageTypeChoice and ends the dialog; ask() zeroes that field
 * beforehand and returns it afterwards. Closing the window by its frame therefore gives 0, the
 * same answer as the Cancel button.
 */
#include "tree/frmPageType.h"

#include "dialogs/MessageIcons.h"
#include "ui/AppContext.h"
#include "ui/DesignFont.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

const QString frmPageType::DesignPrompt =
    QStringLiteral("What type of page should be created for this menu selection?");

frmPageType::frmPageType(AppContext& context, QWidget* parent)
    : QDialog(parent, FixedDialogFlags() | Qt::MSWindowsFixedSizeDialogHint), m_context(context)
{
    setObjectName(QStringLiteral("frmPageType"));
    setWindowTitle(QStringLiteral("New page type"));
    SetHelpContext(this, 31);
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(5280), twips::toPixels(1410));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(messageIcon(2));
    twips::place(Image1, 240, 240, 480, 480);

    Label1 = new QLabel(DesignPrompt, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    twips::place(Label1, 960, 240, 4215, 495);

    // One row per button: the member to fill, object name, caption, left edge in twips and answer.
    // These answers are not the type numbers of frmCreate's list: File is 3 here but 0 there.
    const struct
    {
        QPushButton** button;
        const char* name;
        const char* caption;
        double left;
        std::int16_t choice;
    } buttons[] = {{&cmdMenu, "cmdMenu", "&Menu", 480, 1},
                   {&cmdModule, "cmdModule", "Modu&le", 1560, 2},
                   {&cmdFile, "cmdFile", "&File", 2640, 3},
                   {&Command1, "Command1", "&Cancel", 3960, 0}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.caption), this);
        button->setObjectName(QLatin1String(b.name));
        button->setAutoDefault(false);
        twips::place(button, b.left, 840, 975, 375);
        // The slot runs long after the table has gone out of scope, so the lambda captures a copy
        // of the number.
        const std::int16_t choice = b.choice;
        connect(button, &QPushButton::clicked, this, [this, choice] { choose(choice); });
        *b.button = button;
    }
    // The button members are filled by the loop above, so they can be used only from here on.
    cmdMenu->setDefault(true);
    cmdMenu->setFocus();
    FitTitle(this);
}

void frmPageType::choose(std::int16_t choice)
{
    // Cancel also arrives here and ends in accept(), so the dialog's result code does not tell it
    // from the others; only the stored number does.
    m_context.state.PageTypeChoice = choice;
    accept();
}

// Cancel does not answer Esc; only a button or the window's Close ends the dialog.
void frmPageType::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::int16_t frmPageType::ask(AppContext& context, const QString& prompt, int helpContext)
{
    // The window's Close does not pass through choose(), so without this reset it would return the
    // answer of an earlier call.
    context.state.PageTypeChoice = 0;
    frmPageType dialog(context, context.mainWindow);
    dialog.Label1->setText(prompt);
    SetHelpContext(&dialog, helpContext);
    CenterWindow(&dialog, context.mainWindow);
    dialog.exec();
    return context.state.PageTypeChoice;
}
