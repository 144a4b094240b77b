#pragma once

#include "ui/Help.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QRect>
#include <QString>

#include <span>
#include <string>

class QAction;
class QLineEdit;
class QMenu;
class QWidget;

// Small builders and readers of the controls the page editors share.
namespace editor {

using ::named;

// The control named, at its design rectangle in twips, with its help context
// when it has one.
template <typename T> T* placed(T* widget, const char* name, const QRect& design, int helpContext = 0)
{
    named(widget, name);
    twips::place(widget, design.x(), design.y(), design.width(), design.height());
    if (helpContext != 0)
        SetHelpContext(widget, helpContext);
    return widget;
}

// A menu item with its object name and, when given, its help context.
QAction* addItem(QMenu* menu, const char* name, const QString& caption, int helpContext = 0);

// A text box that takes host text only, at most maxLength characters.
QLineEdit* hostTextBox(QWidget* parent, const char* name, int maxLength);

// The text in the box, its beginning in view. The box's limit is for typing: a
// longer stored value (one that fills its whole field) is shown, and saved, whole.
void showText(QLineEdit* box, const QString& text);

// The field's text (FieldText) in the box, as showText does.
void showField(QLineEdit* box, std::span<char> field);

// The box's text in the host's character set.
std::string hostText(const QLineEdit* box);

} // namespace editor
