#pragma once

#include <QString>

#include <string>

class QAction;
class QLineEdit;
class QMenu;
class QWidget;

// Small builders and readers of the controls the page editors share.
namespace editor {

template <typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A menu item with its object name and, when given, its help context.
QAction* addItem(QMenu* menu, const char* name, const QString& caption, int helpContext = 0);

// A text box that takes host text only, at most maxLength characters.
QLineEdit* hostTextBox(QWidget* parent, const char* name, int maxLength);

// The box's text in the host's character set.
std::string hostText(const QLineEdit* box);

} // namespace editor
