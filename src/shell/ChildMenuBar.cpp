/*
 * Reacts to the MDI area's subWindowActivated signal by emptying the menu bar and refilling it,
 * from the activated child's list or from the main window's own.
 */
#include "shell/ChildMenuBar.h"

#include "ui/ChildMenus.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

ChildMenuBar::ChildMenuBar(QMenuBar* bar, QList<QMenu*> ownMenus, QMdiArea* area, QObject* parent)
    : QObject(parent), m_bar(bar), m_ownMenus(std::move(ownMenus)), m_area(area)
{
    connect(m_area, &QMdiArea::subWindowActivated, this, &ChildMenuBar::showMenusOf);
}

void ChildMenuBar::showMenusOf(QMdiSubWindow* window)
{
    if (!m_bar)
        return;
    QList<QMenu*> menus = m_ownMenus;
    // With no window, a hidden one, or a form that does not implement ChildMenus, the own menus
    // chosen above stay selected.
    if (window && !window->isHidden()) {
        if (const auto* child = dynamic_cast<const ChildMenus*>(window->widget()))
            menus = child->childMenus();
    }
    // Removed, not cleared: every menu belongs to its window and is shown again later.
    for (QAction* action : m_bar->actions())
        m_bar->removeAction(action);
    for (QMenu* menu : menus) {
        if (menu)
            m_bar->addMenu(menu);
    }
}
