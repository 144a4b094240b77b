/*
 * Builds the menu items and text boxes that editors share, and carries text between host fields
 * and those boxes. showField() converts from the host's character set and hands over to
 * showText(); hostText() converts back.
 */
#include "editors/EditorControls.h"

#include "host/HostText.h"
#include "records/FieldText.h"
#include "ui/Help.h"
#include "ui/HostTextValidator.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

namespace editor {

QAction* addItem(QMenu* menu, const char* name, const QString& caption, int helpContext)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    if (helpContext != 0)
        SetHelpContext(action, helpContext);
    return action;
}

QLineEdit* hostTextBox(QWidget* parent, const char* name, int maxLength)
{
    auto* box = named(new QLineEdit(parent), name);
    box->setMaxLength(maxLength);
    box->setValidator(new HostTextValidator(box));
    return box;
}

void showText(QLineEdit* box, const QString& text)
{
    // setText cuts at maxLength, so the limit is raised first: 16 characters in a box for 15 raise
    // it to 16.
    if (text.size() > box->maxLength())
        box->setMaxLength(static_cast<int>(text.size()));
    box->setText(text);
    // A text longer than its box shows its beginning.
    box->setCursorPosition(0);
}

void showField(QLineEdit* box, std::span<char> field)
{
    showText(box, fromHost(FieldText(field)));
}

std::string hostText(const QLineEdit* box)
{
    // Text that can't be converted comes back as an empty string.
    return toHost(box->text()).value_or(std::string());
}

} // namespace editor
