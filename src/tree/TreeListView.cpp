/*
 * Shows a one-column list whose rows all have the same height, so positions come from arithmetic
 * on the top row and nothing is stored per row; painting touches only the rows in the exposed
 * area. The height is measured when first needed and kept in m_rowHeight, where 0 means unknown.
 * Scrolling, hit tests, selection and painting all rest on that height and on the scroll bar's
 * value. After a change of row count or height updateGeometries must run, or the bar's range no
 * longer fits the rows.
 */
#include "tree/TreeListView.h"

#include "tree/TreeListModel.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

// The vertical scroll bar counts rows, not pixels: its value is the top row.

TreeListView::TreeListView(QWidget* parent) : QAbstractItemView(parent)
{
    setVerticalScrollMode(ScrollPerItem);
    setAutoScroll(true);
}

int TreeListView::rows() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int TreeListView::rowHeight() const
{
    if (m_rowHeight <= 0) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QModelIndex first = model() ? model()->index(0, 0, rootIndex()) : QModelIndex();
        // The first row speaks for all of them; an empty list falls back on the font's height.
        m_rowHeight = first.isValid() && itemDelegate() ? itemDelegate()->sizeHint(option, first).height()
                                                        : option.fontMetrics.height();
        // Other methods divide by this height, so it may never be 0.
        m_rowHeight = std::max(1, m_rowHeight);
    }
    return m_rowHeight;
}

int TreeListView::fullRows() const
{
    // A row cut off at the bottom does not count: 105 pixels at 20 per row make 5. The minimum of
    // 1 keeps paging moving in a very low window.
    return std::max(1, viewport()->height() / rowHeight());
}

int TreeListView::topRow() const
{
    return verticalScrollBar()->value();
}

int TreeListView::rowAt(int y) const
{
    // Integer division rounds toward zero, so -5 / 20 would give 0 and name the top row; points
    // above the viewport are put one row higher instead.
    return topRow() + (y < 0 ? -1 : y / rowHeight());
}

QRect TreeListView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.parent() != rootIndex() || index.column() != 0)
        return {};
    // Multiplied in 64 bits, since the distance in rows times the height can exceed an int in a
    // very long list. Rows more than 2^30 pixels away get an empty rectangle.
    const long long y = static_cast<long long>(index.row() - topRow()) * rowHeight();
    if (y < -(1 << 30) || y > (1 << 30))
        return {};
    return QRect(0, static_cast<int>(y), viewport()->width(), rowHeight());
}

void TreeListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.parent() != rootIndex())
        return;
    const int row = index.row();
    const int top = topRow();
    const int visible = fullRows();
    int newTop = top;
    switch (hint) {
    case PositionAtTop:
        newTop = row;
        break;
    case PositionAtBottom:
        // Makes the row the last full one: with 10 visible, row 25 needs top row 16.
        newTop = row - visible + 1;
        break;
    case PositionAtCenter:
        newTop = row - visible / 2;
        break;
    case EnsureVisible:
        if (row < top)
            newTop = row;
        else if (row >= top + visible)
            newTop = row - visible + 1;
        break;
    }
    // The bar clamps the value to its range, so a negative top or one past the last page needs no
    // check above.
    verticalScrollBar()->setValue(newTop);
}

QModelIndex TreeListView::indexAt(const QPoint& point) const
{
    const int row = rowAt(point.y());
    if (!model() || point.x() < 0 || point.x() >= viewport()->width() || row < 0 || row >= rows())
        return {};
    return model()->index(row, 0, rootIndex());
}

void TreeListView::reset()
{
    QAbstractItemView::reset();
    // Must come before updateGeometries, which divides by the height and so measures the new rows.
    m_rowHeight = 0;
    verticalScrollBar()->setValue(0);
    updateGeometries();
    viewport()->update();
}

void TreeListView::doItemsLayout()
{
    m_rowHeight = 0;
    QAbstractItemView::doItemsLayout();
}

QModelIndex TreeListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int n = rows();
    if (n == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model()->index(0, 0, rootIndex());
    int row = current.row();
    const int page = fullRows();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = n - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    // Steps beyond either end stop at the first or last row: in 12 rows, a page of 10 down from
    // row 8 gives 18, which becomes 11.
    return model()->index(std::clamp(row, 0, n - 1), 0, rootIndex());
}

int TreeListView::horizontalOffset() const
{
    return 0;
}

int TreeListView::verticalOffset() const
{
    // In pixels, unlike the scroll bar's own value.
    return topRow() * rowHeight();
}

bool TreeListView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

void TreeListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const int n = rows();
    if (!selectionModel() || n == 0)
        return;
    const QRect r = rect.normalized();
    const int first = std::max(0, rowAt(r.top()));
    const int last = std::min(n - 1, rowAt(r.bottom()));
    if (first > last || r.right() < 0 || r.left() >= viewport()->width()) {
        // An empty selection is still passed on, so that a command that clears takes effect when
        // the rectangle meets no row.
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    selectionModel()->select(
        QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())), command);
}

QRegion TreeListView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const int top = topRow();
    // One row beyond the full ones, to take in a row cut off at the bottom.
    const int bottom = top + viewport()->height() / rowHeight() + 1;
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex() || range.left() > 0)
            continue;
        // Clipping to what shows keeps the rectangle small and its coordinates within an int, even
        // when millions of rows are selected.
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        if (first > last)
            continue;
        region += QRect(0, (first - top) * rowHeight(), viewport()->width(), (last - first + 1) * rowHeight());
    }
    return region;
}

void TreeListView::scrollContentsBy(int dx, int dy)
{
    // dy counts rows.
    QAbstractItemView::scrollContentsBy(dx, dy * rowHeight());
}

void TreeListView::updateGeometries()
{
    QScrollBar* bar = verticalScrollBar();
    const int visible = fullRows();
    bar->setSingleStep(1);
    bar->setPageStep(visible);
    // The largest value is the top row of the last full page: 100 rows with 10 visible give 0 to
    // 90. When everything fits the range is 0 to 0.
    bar->setRange(0, std::max(0, rows() - visible));
    QAbstractItemView::updateGeometries();
}

void TreeListView::paintEvent(QPaintEvent* event)
{
    const int n = rows();
    if (n == 0 || !itemDelegate())
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int h = rowHeight();
    const int width = viewport()->width();
    const QRect area = event->rect();
    const int top = topRow();
    // An exposed area that begins above the viewport would give the row before the top one, hence
    // the max.
    const int first = std::max(top, rowAt(area.top()));
    const int last = std::min(n - 1, rowAt(area.bottom()));
    const QModelIndex current = currentIndex();
    const bool focus = hasFocus() && current.isValid();
    const QStyle::State enabled = isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        // A fresh copy for each row, so that one row's selected or focus state does not carry over
        // to the next.
        QStyleOptionViewItem rowOption = option;
        rowOption.rect = QRect(0, (row - top) * h, width, h);
        rowOption.state |= enabled;
        if (selectionModel() && selectionModel()->isSelected(index))
            rowOption.state |= QStyle::State_Selected;
        if (focus && index == current)
            rowOption.state |= QStyle::State_HasFocus;
        itemDelegate()->paint(&painter, rowOption, index);
    }
}

void TreeListView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Both changes can alter the delegate's size hint, so the height is forgotten before the
        // range is worked out from it.
        m_rowHeight = 0;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

void TreeListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    viewport()->update();
}

void TreeListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The rows are still counted here: the layout follows once they are gone.
    scheduleDelayedItemsLayout();
}

void TreeListView::keyboardSearch(const QString& search)
{
    // The search needs findPageName, so with any other model typing does nothing.
    const auto* rows = qobject_cast<const TreeListModel*>(model());
    if (!rows || rows->rowCount() == 0)
        return;

    // Letters typed within the keyboard interval make one prefix; a pause starts anew.
    const bool timedOut = !m_lastKey.isValid() || m_lastKey.elapsed() > QApplication::keyboardInputInterval();
    // Restarted only after elapsed was read above; the other way round no pause would ever be
    // seen.
    m_lastKey.start();
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    bool next = false;
    if (search.isEmpty() || timedOut) {
        m_typed = search;
        // A new search starts below the current row, while a longer prefix is tried on the current
        // row first. From row 4, F looks from row 5 on; if that finds row 7, a quick O then tests
        // row 7 for FO before moving on.
        next = current >= 0;
    } else {
        m_typed += search;
    }
    // The same letter again and again steps through the names that start with it.
    QString prefix = m_typed;
    // m_typed itself keeps all the letters, so AA steps through the names in A, but a B typed next
    // searches for AAB.
    if (m_typed.size() > 1 && m_typed.count(m_typed.back()) == m_typed.size()) {
        prefix = m_typed.left(1);
        next = true;
    }
    int start = current < 0 ? 0 : current;
    // From the last row the search goes on at row 0. The current row is then tried last, so a sole
    // match stays selected.
    if (next && current >= 0)
        start = current + 1 < rows->rowCount() ? current + 1 : 0;

    const int row = rows->findPageName(prefix, start);
    if (row < 0)
        return;
    const QModelIndex index = rows->index(row);
    setCurrentIndex(index);
    scrollTo(index);
}

void TreeListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // The base class sums a rectangle per changed row; for more rows than show
    // (the shading of a whole tree) repainting what shows is the same, at once.
    if (topLeft.isValid() && bottomRight.isValid() && bottomRight.row() - topLeft.row() > fullRows()) {
        // With 10 full rows, a change of rows 0 to 10 still goes to the base class, and one of
        // rows 0 to 11 ends here.
        viewport()->update();
        return;
    }
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}
