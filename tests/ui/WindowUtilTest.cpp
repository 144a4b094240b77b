/*
 * Exercises the window helpers on real Qt widgets: centring, access keys, the check for live
 * windows, and placing controls by flags. The centring tests derive their expected rectangles from
 * the screen area at hand, so they do not depend on a resolution. The placing tests work in twips
 * on a fixture whose layout is rebuilt for each case; there ControlEdge measures a distance and
 * PlaceControl applies one, and the last test feeds the first into the second.
 */
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

QRect screenOf(QWidget* w)
{
    return ScreenAreaOf(w);
}

TEST(CenterWindow, CentresOnTheScreenWithoutReference)
{
    QWidget w;
    w.setGeometry(10, 10, 200, 100);
    CenterWindow(&w);
    const QRect s = screenOf(&w);
    EXPECT_EQ(w.geometry(), QRect(s.left() + (s.width() - 200) / 2, s.top() + (s.height() - 100) / 2, 200, 100));
}

TEST(CenterWindow, CentresOverTheReferenceButKeepsToTheScreen)
{
    // The temporary widget lives to the end of this statement, long enough to ask for its screen.
    const QRect s = screenOf(std::make_unique<QWidget>().get());
    QWidget reference;
    reference.setGeometry(s.left() + 100, s.top() + 100, 300, 200);
    QWidget w;
    w.resize(100, 50);
    CenterWindow(&w, &reference);
    // The reference is centred at 250, 200 from the screen corner; half of 100 x 50 taken off
    // gives 200, 175.
    EXPECT_EQ(w.geometry(), QRect(s.left() + 200, s.top() + 175, 100, 50));

    // A reference near the right edge would push the window off: it is pulled back.
    reference.setGeometry(s.right() - 60, s.top() + 100, 80, 200);
    // Plain centring would put the left edge at s.right() - 70 and so the right edge 29 pixels
    // past the screen, as QRect::right() is left + width - 1.
    CenterWindow(&w, &reference);
    EXPECT_EQ(w.geometry().right(), s.right());

    // A reference left of the screen: the window stops at the left edge.
    reference.setGeometry(s.left() - 500, s.top() + 100, 80, 200);
    CenterWindow(&w, &reference);
    EXPECT_EQ(w.geometry().left(), s.left());
}

TEST(CenterWindow, IgnoresAMinimisedReference)
{
    QWidget reference;
    reference.setGeometry(0, 0, 100, 100);
    // Had this reference counted, the window would be centred on its 100 x 100 square; instead the
    // result is the same as with no reference.
    reference.setWindowState(Qt::WindowMinimized);
    QWidget w;
    w.resize(100, 50);
    CenterWindow(&w, &reference);
    const QRect s = screenOf(&w);
    EXPECT_EQ(w.geometry().topLeft(), s.topLeft() + QPoint((s.width() - 100) / 2, (s.height() - 50) / 2));
}

TEST(CenterWindow, NarrowsAWindowWiderThanTheScreen)
{
    QWidget w;
    const QRect s = screenOf(&w);
    // Too large in both directions, so the width and the height must both shrink to the screen
    // area.
    w.resize(s.width() + 300, s.height() + 200);
    CenterWindow(&w);
    EXPECT_EQ(w.geometry(), s);
}

TEST(CenterWindow, LeavesAMaximisedWindowAlone)
{
    QWidget w;
    w.setGeometry(10, 20, 200, 100);
    w.setWindowState(Qt::WindowMaximized);
    const QRect before = w.geometry();
    CenterWindow(&w);
    EXPECT_EQ(w.geometry(), before);
}

TEST(CenterWindow, CentresAnMdiChildInTheMdiArea)
{
    QMdiArea area;
    area.resize(600, 400);
    area.show();
    auto* form = new QWidget;
    // The area wraps the form in a subwindow. CenterWindow is given the form, but it is the
    // subwindow that has to move.
    QMdiSubWindow* sub = area.addSubWindow(form);
    sub->resize(200, 100);
    CenterWindow(form);
    // Subwindow positions are relative to the viewport, which can be smaller than the area by its
    // frame.
    const QSize inner = area.viewport()->size();
    EXPECT_EQ(sub->geometry(), QRect((inner.width() - 200) / 2, (inner.height() - 100) / 2, 200, 100));
}

TEST(PressAccelerator, PressesOnlyAnEnabledVisibleButtonWithThatAccessKey)
{
    // The access key is the letter after the ampersand, in either case: Sa&ve answers to V, while
    // Yes& has no letter there and answers to none.
    struct Case
    {
        const char* caption;
        char key;
        bool enabled;
        bool visible;
        bool pressed;
    } const cases[] = {
        {"&Yes", 'y', true, true, true},  {"&Yes", 'Y', true, true, true},   {"&No", 'y', true, true, false},
        {"Yes", 'Y', true, true, false},  {"&Yes", 'y', false, true, false}, {"&Yes", 'y', true, false, false},
        {"Yes&", 'Y', true, true, false}, {"Sa&ve", 'V', true, true, true},
    };
    for (const auto& c : cases) {
        QWidget form;
        auto* button = new QPushButton(QString::fromLatin1(c.caption), &form);
        button->setEnabled(c.enabled);
        // The form is never shown, so isVisible() is false for the button in every case. The
        // expected presses therefore depend on whether the button itself was hidden.
        button->setVisible(c.visible);
        QSignalSpy clicked(button, &QPushButton::clicked);
        std::int16_t key = c.key;
        PressAccelerator(key, button);
        EXPECT_EQ(clicked.count(), c.pressed ? 1 : 0) << c.caption << " " << c.key;
        // The key is passed by reference: a press sets it to 0, which tells the caller it was used
        // up, and otherwise it keeps its value.
        EXPECT_EQ(key, c.pressed ? 0 : c.key) << c.caption << " " << c.key;
    }
}

TEST(IsWindowLoaded, KnowsWindowsThatStillExist)
{
    EXPECT_FALSE(IsWindowLoaded(nullptr));
    auto* w = new QWidget;
    EXPECT_TRUE(IsWindowLoaded(w));
    const QWidget* gone = w;
    delete w;
    // The pointer dangles now, so it may be compared with live windows but must not be followed.
    EXPECT_FALSE(IsWindowLoaded(gone));
}

// A form 3000 x 1950 twips with a reference control and a control to place.
class PlaceControlTest : public ::testing::Test
{
protected:
    // The reference spans 300 to 1800 across and 450 to 1050 down, the control 150 to 750 and 1200
    // to 1500. The expected values below are worked out from these edges.
    void SetUp() override
    {
        form.resize(twips::toPixels(3000), twips::toPixels(1950));
        twips::place(reference, 300, 450, 1500, 600);
        twips::place(control, 150, 1200, 600, 300);
    }
    static QRect twipsRect(const QWidget* w)
    {
        const QRect g = w->geometry();
        return QRect(static_cast<int>(twips::fromPixels(g.left())), static_cast<int>(twips::fromPixels(g.top())),
                     static_cast<int>(twips::fromPixels(g.width())), static_cast<int>(twips::fromPixels(g.height())));
    }
    QWidget form;
    // Both controls are children of the form, which deletes them; it must be declared first, as
    // they are built with its address.
    QWidget* reference = new QWidget(&form);
    QWidget* control = new QWidget(&form);
};

// Moves add the gap to the reference edge: 0x001 gives 450 + 90 = 540. Stretches keep the near
// edge and stop the gap short of the target: 0x080 gives 1800 - 90 - 150 = 1560. A size that would
// turn negative becomes 0, as with 0x010. Centring by 0x100 and 0x200 leaves the gap out.
TEST_F(PlaceControlTest, EachFlagMovesOrStretchesOneEdge)
{
    // Expected Left, Top, Width, Height in twips after PlaceControl with gap 90.
    struct Case
    {
        // Adding 0x400 measures from inside the reference, whose top and left then count as 0:
        // 0x402 gives 600 + 90 = 690.
        int flags;
        // Without a reference the form's own size is used: 0x020 gives 1950 - 90 - 1200 = 660.
        bool withReference;
        QRect expected;
    } const cases[] = {
        {0x001, true, {150, 540, 600, 300}},   {0x002, true, {150, 1140, 600, 300}},
        {0x004, true, {1890, 1200, 600, 300}}, {0x008, true, {390, 1200, 600, 300}},
        {0x010, true, {150, 1200, 600, 0}},    {0x020, true, {150, 1200, 600, 0}},
        {0x040, true, {150, 1200, 60, 300}},   {0x080, true, {150, 1200, 1560, 300}},
        {0x100, true, {150, 600, 600, 300}},   {0x200, true, {750, 1200, 600, 300}},
        {0x401, true, {150, 90, 600, 300}},    {0x420, true, {150, 1200, 600, 0}},
        {0x402, true, {150, 690, 600, 300}},   {0x002, false, {150, 2040, 600, 300}},
        {0x020, false, {150, 1200, 600, 660}}, {0x003, true, {150, 1200, 600, 300}}, // not one action
        {0x000, true, {150, 1200, 600, 300}},
    };
    for (const auto& c : cases) {
        // Each case has to start from the original layout, since the one before has moved or
        // resized the control.
        SetUp();
        PlaceControl(control, c.withReference ? reference : nullptr, static_cast<std::int16_t>(c.flags), 90);
        EXPECT_EQ(twipsRect(control), c.expected) << std::hex << c.flags << " reference " << c.withReference;
    }
}

TEST_F(PlaceControlTest, ControlEdgeMeasuresAgainstTheReference)
{
    struct Case
    {
        int flags;
        bool withReference;
        // Reference edge minus control edge, where the stretching flags take the control's bottom
        // (1500) or right (750). The sign turns for 0x401 and 0x408, which give the control's own
        // offset inside the reference.
        double edge;
    } const cases[] = {
        {0x001, true, 450 - 1200},
        {0x002, true, 450 + 600 - 1200},
        {0x004, true, 300 + 1500 - 150},
        {0x008, true, 300 - 150},
        {0x010, true, 450 - 1500},
        {0x020, true, 1050 - 1500},
        {0x040, true, 300 - 750},
        {0x080, true, 1800 - 750},
        {0x401, true, 1200},
        {0x408, true, 150},
        {0x410, true, -1500},
        {0x420, true, 600 - 1500},
        {0x440, true, -750},
        {0x480, true, 1500 - 750},
        {0x402, true, 600 - 1200},
        {0x404, true, 1500 - 150},
        {0x100, true, 0},
        {0x020, false, 1950 - 1500},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(
            ControlEdge(control, c.withReference ? reference : nullptr, static_cast<std::int16_t>(c.flags)), c.edge)
            << std::hex << c.flags << " reference " << c.withReference;
}

TEST_F(PlaceControlTest, MeasuredMarginIsRestoredByThePair)
{
    // The file dialog's use: measure the margin below one control inside the
    // frame, then stretch another down to the same margin.
    QWidget frame(&form);
    twips::place(&frame, 0, 0, 3000, 2000);
    auto* list = new QWidget(&frame);
    twips::place(list, 150, 150, 900, 1500);
    auto* typeList = new QWidget(&frame);
    twips::place(typeList, 150, 1200, 900, 450);
    // The margin comes out negative, about 1650 - 2000 reversed in sign from the space below:
    // ControlEdge gives 2000 - 1650 = 350.
    const double margin = ControlEdge(typeList, &frame, 0x420);
    PlaceControl(list, &frame, 0x420, margin);
    EXPECT_EQ(list->geometry().bottom(), typeList->geometry().bottom());
}

} // namespace
