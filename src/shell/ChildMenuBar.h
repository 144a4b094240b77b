#pragma once

#include <QList>
#include <QMenuBar>
#include <QObject>
#include <QPointer>

class QMdiArea;
class QMdiSubWindow;
class QMenu;

// Puts the menus of the active MDI child into the main window's menu bar while
// that child has menus of its own (ChildMenus), and the main window's own menus
// back when no such child is active.
class ChildMenuBar : public QObject
{
    Q_OBJECT

public:
    ChildMenuBar(QMenuBar* bar, QList<QMenu*> ownMenus, QMdiArea* area, QObject* parent = nullptr);

    // The menus the bar shows for the sub-window (null: none active).
    void showMenusOf(QMdiSubWindow* window);

private:
    QPointer<QMenuBar> m_bar; // the main window may take its bar down before its MDI area
    QList<QMenu*> m_ownMenus;
    QMdiArea* m_area;
};
