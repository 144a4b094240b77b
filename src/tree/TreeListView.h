#pragma once

#include <QAbstractItemView>
#include <QElapsedTimer>

// lstTree: a list of fixed-height rows drawn by its delegate. All rows have the
// height of the first, so every position is arithmetic: nothing is laid out per
// row, and a tree of millions of rows shows at once and scrolls a row at a time.
// Typing moves to the next row whose page name (without the tree characters)
// starts with what was typed, as list users expect.
class TreeListView : public QAbstractItemView
{
    Q_OBJECT

public:
    explicit TreeListView(QWidget* parent = nullptr);

    void keyboardSearch(const QString& search) override;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;
    void doItemsLayout() override;

    // The row at the top of the list.
    int topRow() const;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    int rows() const;
    int rowHeight() const;
    // Rows wholly inside the viewport, at least 1.
    int fullRows() const;
    int rowAt(int y) const; // may be past the last row

    mutable int m_rowHeight = 0; // 0: measure again
    QString m_typed;
    QElapsedTimer m_lastKey;
};
