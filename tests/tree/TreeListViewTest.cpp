/*
 * Exercises the list view with real painting, keys and clicks over trees of up to 300,000 rows.
 * The fixture parses a generated file, shows the view and only then hands the tree to the model; a
 * delegate notes which rows are painted and which of them are selected. Tests clear those notes
 * and repaint at once, then compare them with row numbers worked out from the viewport and row
 * heights. Scrolling is counted in rows, not pixels.
 */
#include "TreeFiles.h"

#include "tree/TreeListModel.h"
#include "tree/TreeListView.h"
#include "tree/TreeRowDelegate.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace {

// Remembers the rows it was asked to draw.
class RecordingDelegate : public TreeRowDelegate
{
public:
    using TreeRowDelegate::TreeRowDelegate;
    // The rows are noted and then drawn as usual, so the painting under test stays the real one.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        drawn.insert(index.row());
        if (option.state.testFlag(QStyle::State_Selected))
            selected.insert(index.row());
        TreeRowDelegate::paint(painter, option, index);
    }
    // Mutable because paint is const. As sets they hold a row once, however often it is painted,
    // and give the first and last row directly.
    mutable std::set<int> drawn;
    mutable std::set<int> selected;
};

// A list over a tree of `rows` pages, at the Menu Tree window's list size.
class TreeListViewTest : public ::testing::Test
{
protected:
    void load(int rows)
    {
        // TOP is row 0 and page Pn is row n, so a tree of 1000 rows ends with P999 in row 999.
        std::string file = "TOP,00 1\n";
        for (int i = 1; i < rows; ++i)
            file += "P" + std::to_string(i) + ",01 2\n";
        tree.ParseTreeFile(files.write(file));
        view.setModel(&model);
        view.setItemDelegate(delegate);
        view.resize(281, 188);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The tree is set after the window is exposed, so the rows reach a view already on screen.
        model.setTree(&tree);
        view.setCurrentIndex(model.index(0));
    }

    void paintNow()
    {
        delegate->drawn.clear();
        delegate->selected.clear();
        // repaint draws before it returns, whereas update would wait for the event loop.
        view.viewport()->repaint();
    }

    int rowHeight() const { return MeasureTreeRow(view.font()); }
    // Whole rows only: the division drops a row cut off at the bottom.
    int fullRows() const { return view.viewport()->height() / rowHeight(); }

    // Order matters at the end: members go in reverse, so the view is destroyed before the model
    // it shows, and the model before its tree. The view is the delegate's parent and deletes it.
    TreeFiles files;
    MenuTree tree;
    TreeListModel model;
    TreeListView view;
    RecordingDelegate* delegate = new RecordingDelegate(&view);
};

TEST_F(TreeListViewTest, FirstPaintOfAHugeTreeDrawsJustTheRowsInSight)
{
    load(300'000);
    // No event has run since the rows came: the first frame must already show them.
    paintNow();
    // Rounded up, because a row partly in sight is drawn too. A viewport 100 high with rows of 16
    // would give 115 / 16 = 7, against 6 full rows.
    const int expected = (view.viewport()->height() + rowHeight() - 1) / rowHeight();
    EXPECT_EQ(delegate->drawn.size(), static_cast<std::size_t>(expected));
    EXPECT_EQ(*delegate->drawn.begin(), 0);
    EXPECT_EQ(delegate->selected, std::set<int>{0});
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 300'000 - fullRows());
}

TEST_F(TreeListViewTest, KeysMoveTheCurrentRowAndKeepItInSight)
{
    load(1000);
    const int page = fullRows();
    struct Step
    {
        Qt::Key key;
        int row;
    };
    // Each step starts from the row the one before it reached. Up on row 0 and Down on row 999
    // stay where they are.
    for (const Step step : {Step{Qt::Key_End, 999}, Step{Qt::Key_Up, 998}, Step{Qt::Key_PageUp, 998 - page},
                            Step{Qt::Key_Home, 0}, Step{Qt::Key_Up, 0}, Step{Qt::Key_PageDown, page},
                            Step{Qt::Key_Down, page + 1}, Step{Qt::Key_End, 999}, Step{Qt::Key_Down, 999}}) {
        QTest::keyClick(&view, step.key);
        // ASSERT, since after one wrong row the later steps would mean nothing.
        ASSERT_EQ(view.currentIndex().row(), step.row) << QTest::toString(step.key);
        const QRect rect = view.visualRect(view.currentIndex());
        EXPECT_TRUE(view.viewport()->rect().contains(rect)) << step.row << " is wholly in sight";
        EXPECT_EQ(view.selectionModel()->selectedIndexes(), QModelIndexList{view.currentIndex()});
    }
    paintNow();
    EXPECT_EQ(*delegate->drawn.rbegin(), 999) << "the last row is drawn at the bottom";
}

TEST_F(TreeListViewTest, ClickAfterScrollingPicksTheRowUnderThePointer)
{
    load(50'000);
    view.scrollTo(model.index(30'000), QAbstractItemView::PositionAtTop);
    EXPECT_EQ(view.topRow(), 30'000);
    // Halfway down the third row in sight, which is row 30,002 when 30,000 is at the top.
    const QPoint third(10, 2 * rowHeight() + rowHeight() / 2);
    EXPECT_EQ(view.indexAt(third).row(), 30'002);
    EXPECT_EQ(view.visualRect(model.index(30'002)).center().y(), third.y());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(view.currentIndex().row(), 30'002);
    paintNow();
    EXPECT_EQ(delegate->selected, std::set<int>{30'002});
    // The first row drawn is still 30,000: the click selected a row without scrolling.
    EXPECT_EQ(*delegate->drawn.begin(), 30'000);

    // Without a position hint the view scrolls only as far as needed, which puts the row in the
    // last full place.
    view.scrollTo(model.index(49'999));
    EXPECT_EQ(view.indexAt(QPoint(10, (fullRows() - 1) * rowHeight())).row(), 49'999)
        << "the last row is at the bottom";
    EXPECT_FALSE(view.indexAt(QPoint(-1, 5)).isValid());
}

TEST_F(TreeListViewTest, ANewTreeStartsAtTheTopAndAShorterOneNeedsNoScrolling)
{
    load(5000);
    QTest::keyClick(&view, Qt::Key_End);
    // If the list had not scrolled, finding it at the top later would prove nothing.
    ASSERT_GT(view.topRow(), 0);
    MenuTree small;
    small.ParseTreeFile(files.write("TOP,00 1\nA,01 1\n", "SMALL.C_T"));
    model.setTree(&small);
    EXPECT_EQ(view.topRow(), 0);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
    paintNow();
    EXPECT_EQ(delegate->drawn, (std::set<int>{0, 1}));
    // With the model empty, a repaint must not ask for a row of the tree shown before.
    model.clear();
    paintNow();
    EXPECT_TRUE(delegate->drawn.empty());
}

} // namespace
