#include "ui/WindowUtil.h"
#include "ui/Twips.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace {

// A rectangle in area, given from its top left.
QRect at(const QRect& area, int left, int top, int width, int height)
{
    return QRect(area.topLeft() + QPoint(left, top), QSize(width, height));
}

QRect centredIn(const QRect& area, QSize size)
{
    return at(area, (area.width() - size.width()) / 2, (area.height() - size.height()) / 2, size.width(),
              size.height());
}

// Rectangles are worked out from the area the window is centred in: the
// screen, or the MDI area's viewport for an MDI child.
using Place = std::function<QRect(const QRect& area)>;

struct Centring
{
    const char* name;
    Place window;
    Place expected;    // empty: where it was
    Place reference{}; // empty: centred without one
    bool minimisedReference = false;
    bool maximised = false;
    bool inMdiArea = false;
    friend void PrintTo(const Centring& c, std::ostream* os) { *os << c.name; }
};

const Centring Centrings[] = {
    {"OnTheScreenWithoutReference", [](const QRect& s) { return at(s, 10, 10, 200, 100); },
     [](const QRect& s) {
         return centredIn(s, {200, 100});
     }},
    {"OverTheReference", [](const QRect& s) { return at(s, 0, 0, 100, 50); },
     [](const QRect& s) { return at(s, 200, 175, 100, 50); }, [](const QRect& s) { return at(s, 100, 100, 300, 200); }},
    // A reference near an edge would push the window off: it is pulled back.
    {"PulledBackFromTheRightEdge", [](const QRect& s) { return at(s, 0, 0, 100, 50); },
     [](const QRect& s) { return at(s, s.width() - 100, 175, 100, 50); },
     [](const QRect& s) { return at(s, s.width() - 61, 100, 80, 200); }},
    {"StopsAtTheLeftEdge", [](const QRect& s) { return at(s, 0, 0, 100, 50); },
     [](const QRect& s) { return at(s, 0, 175, 100, 50); }, [](const QRect& s) { return at(s, -500, 100, 80, 200); }},
    {"IgnoresAMinimisedReference", [](const QRect& s) { return at(s, 0, 0, 100, 50); },
     [](const QRect& s) {
         return centredIn(s, {100, 50});
     },
     [](const QRect& s) { return at(s, 0, 0, 100, 100); }, true},
    {"NarrowsAWindowWiderThanTheScreen", [](const QRect& s) { return at(s, 0, 0, s.width() + 300, s.height() + 200); },
     [](const QRect& s) { return s; }},
    {"LeavesAMaximisedWindowAlone", [](const QRect& s) { return at(s, 10, 20, 200, 100); }, {}, {}, false, true},
    {"InTheMdiArea",
     [](const QRect& s) { return at(s, 0, 0, 200, 100); },
     [](const QRect& s) {
         return centredIn(s, {200, 100});
     },
     {},
     false,
     false,
     true},
};

class CenterWindowTest : public ::testing::TestWithParam<Centring>
{
};

TEST_P(CenterWindowTest, PlacesTheWindow)
{
    const Centring& c = GetParam();
    QWidget top;
    QMdiArea mdi;
    QWidget* window = &top; // what CenterWindow is given
    QWidget* placed = &top; // what moves
    QRect area = ScreenAreaOf(&top);
    if (c.inMdiArea) {
        mdi.resize(600, 400);
        mdi.show();
        window = new QWidget;
        placed = mdi.addSubWindow(window);
        area = QRect(QPoint(0, 0), mdi.viewport()->size());
    }
    placed->setGeometry(c.window(area));
    if (c.maximised)
        placed->setWindowState(Qt::WindowMaximized);
    const QRect before = placed->geometry();
    QWidget reference;
    if (c.reference) {
        reference.setGeometry(c.reference(area));
        if (c.minimisedReference)
            reference.setWindowState(Qt::WindowMinimized);
    }
    CenterWindow(window, c.reference ? &reference : nullptr);
    EXPECT_EQ(placed->geometry(), c.expected ? c.expected(area) : before);
}

INSTANTIATE_TEST_SUITE_P(, CenterWindowTest, ::testing::ValuesIn(Centrings),
                         [](const ::testing::TestParamInfo<Centring>& info) { return std::string(info.param.name); });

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
