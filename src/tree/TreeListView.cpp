#include "tree/TreeListView.h"

#include "tree/TreeListModel.h"

#include <QApplication>

TreeListView::TreeListView(QWidget* parent) : QListView(parent) {}

void TreeListView::keyboardSearch(const QString& search)
{
    const auto* rows = qobject_cast<const TreeListModel*>(model());
    if (!rows || rows->rowCount() == 0)
        return;

    // Letters typed within the keyboard interval make one prefix; a pause starts anew.
    const bool timedOut = !m_lastKey.isValid() || m_lastKey.elapsed() > QApplication::keyboardInputInterval();
    m_lastKey.start();
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    bool next = false;
    if (search.isEmpty() || timedOut) {
        m_typed = search;
        next = current >= 0;
    } else {
        m_typed += search;
    }
    // The same letter again and again steps through the names that start with it.
    QString prefix = m_typed;
    if (m_typed.size() > 1 && m_typed.count(m_typed.back()) == m_typed.size()) {
        prefix = m_typed.left(1);
        next = true;
    }
    int start = current < 0 ? 0 : current;
    if (next && current >= 0)
        start = current + 1 < rows->rowCount() ? current + 1 : 0;

    const int row = rows->findPageName(prefix, start);
    if (row < 0)
        return;
    const QModelIndex index = rows->index(row);
    setCurrentIndex(index);
    scrollTo(index);
}
