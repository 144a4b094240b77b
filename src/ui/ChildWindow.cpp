/*
 * Adding a form leaves it hidden until it is brought forward; without an area, adding does nothing
 * and bringing forward skips only the activation.
 */
#include "ui/ChildWindow.h"

#include "ui/WindowUtil.h"

void AddChildForm(QMdiArea* area, QWidget* form, Qt::WindowFlags flags, bool sized)
{
    if (!area)
        return;
    QMdiSubWindow* sub = area->addSubWindow(form, flags);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    if (sized) {
        // The frame's size comes from the form inside it.
        sub->ensurePolished();
        // Margins count on both sides: a 400x300 form with margins 4, 30, 4, 4 gets a 408x334
        // frame.
        sub->resize(form->size().grownBy(sub->contentsMargins()));
    }
}

void BringFormForward(QMdiArea* area, QWidget* form)
{
    QWidget* window = PlacedWindow(form);
    if (window->isMinimized())
        window->showNormal();
    window->show();
    MoveIntoView(window);
    if (area) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(window))
            area->setActiveSubWindow(sub);
    }
}
