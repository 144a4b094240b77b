#pragma once

#include <QMdiArea>
#include <QMdiSubWindow>
#include <Qt>

class QWidget;

// The windows the program keeps one of (the Menu Tree, the check, the preview):
// found again in the MDI area, or added to it, then brought forward.

// The MDI area's child window whose form is a Form (the last such); nothing
// when it has none or there is no area.
template <typename Form> Form* FindChildForm(QMdiArea* area)
{
    Form* form = nullptr;
    if (area) {
        for (QMdiSubWindow* sub : area->subWindowList()) {
            if (auto* found = qobject_cast<Form*>(sub->widget()))
                form = found;
        }
    }
    return form;
}

// Puts form into the area (when there is one) as a child window that is
// deleted when it closes; sized sets the frame to fit the form inside it.
void AddChildForm(QMdiArea* area, QWidget* form, Qt::WindowFlags flags, bool sized);

// The frame a resizable child form gets: title, system menu, the three buttons.
constexpr Qt::WindowFlags ResizableChildFlags = Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                                Qt::WindowCloseButtonHint;

// Shows the form's window restored, moved into view and, in the area, active.
void BringFormForward(QMdiArea* area, QWidget* form);
