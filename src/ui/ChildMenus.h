#pragma once

#include <QList>

class QMenu;

// A child window with menus of its own: while it is the active child, the main
// window's menu bar shows these instead of the main window's.
class ChildMenus
{
public:
    virtual ~ChildMenus() = default;
    virtual QList<QMenu*> childMenus() const = 0;
};
