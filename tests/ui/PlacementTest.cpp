/*
 * Restores and saves window placements through the scripted host and compares geometry and
 * records. RestoreWindowPlacement reads the record and enters its key in the state's table;
 * SaveWindowPlacement stores only for a key it finds there, so a restore has to come first.
 * Records hold twips relative to the screen area, or to the MDI area for a child window. The tests
 * therefore take their expected values from the actual screen and convert pixels with px.
 */
#include "ui/Placement.h"

#include "records/FieldText.h"
#include "support/ScriptedHost.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

namespace {

// Sizes and positions are given in twips and narrowed to float, as the record holds them. Expected
// records pass through the same narrowing, so they can be compared exactly.
WindowPlacementRecord placement(const std::string& key, double top, double left, double height, double width,
                                std::int16_t maximised = 0)
{
    WindowPlacementRecord r;
    WriteField(r.key, key);
    r.top = static_cast<float>(top);
    r.left = static_cast<float>(left);
    r.height = static_cast<float>(height);
    r.width = static_cast<float>(width);
    r.maximised = maximised;
    return r;
}

// The fields of a record, for comparison and readable failures.
auto fields(const WindowPlacementRecord& r)
{
    // The key is taken with its filling, so a wrongly filled key also counts as a difference.
    return std::make_tuple(std::string(r.key.begin(), r.key.end()), r.top, r.left, r.height, r.width, r.maximised);
}

double px(int pixels)
{
    return twips::fromPixels(pixels);
}

class PlacementTest : public ::testing::Test
{
protected:
    // The records sent with "saul:HOSTCLI.R;" + key.
    std::vector<WindowPlacementRecord> stored(const std::string& key) const
    {
        std::vector<WindowPlacementRecord> out;
        for (const auto& call : host.calls) {
            if (call.operation == "swrtdpkv" && call.command == "saul:HOSTCLI.R;" + key) {
                // An EXPECT, because ASSERT needs a function that returns nothing.
                EXPECT_EQ(call.length, 33);
                out.push_back(*WindowPlacementRecord::fromBytes(call.payload));
            }
        }
        return out;
    }
    ProgramState state;
    ScriptedHost host;
};

TEST_F(PlacementTest, NothingStoredCentresAndRegistersTheKey)
{
    QWidget w;
    w.resize(200, 100);
    // The host has no record under this key, so the window is centred in its own size.
    host.refuseRecord("saul:HOSTCLI.R;menuview");
    RestoreWindowPlacement(state, host, &w, "menuview");
    const QRect s = ScreenAreaOf(&w);
    EXPECT_EQ(w.geometry().topLeft(), s.topLeft() + QPoint((s.width() - 200) / 2, (s.height() - 100) / 2));
    ASSERT_EQ(state.Placement.count, 1);
    EXPECT_EQ(FieldTextOf(state.Placement.entries[0].key), "menuview");
    // The index counts from 0, so it names the first entry.
    EXPECT_EQ(state.Placement.lastIndex, 0);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].operation, "sreadpk");
    EXPECT_EQ(host.calls[0].length, 33);

    // Restoring again finds the entry instead of adding one.
    RestoreWindowPlacement(state, host, &w, "menuview");
    EXPECT_EQ(state.Placement.count, 1);
}

TEST_F(PlacementTest, RestoresPositionAndSizeOrPositionOnly)
{
    // The size is used only if height and width are both above zero. A zero or negative value in
    // either leaves the window at 200 by 100 and applies the position alone.
    struct Case
    {
        double height, width;
        QSize expected;
    } const cases[] = {
        {px(150), px(250), {250, 150}},
        {0, px(250), {200, 100}},
        {px(150), 0, {200, 100}},
        {-px(150), px(250), {200, 100}},
    };
    for (const auto& c : cases) {
        // A new state and host for each case, so no entry or answer is left over from the one
        // before.
        ProgramState fresh;
        ScriptedHost scripted;
        QWidget w;
        w.resize(200, 100);
        const QRect s = ScreenAreaOf(&w);
        scripted.answerRecord("saul:HOSTCLI.R;menuview",
                              placement("menuview", px(30), px(40), c.height, c.width).toBytes());
        RestoreWindowPlacement(fresh, scripted, &w, "menuview");
        EXPECT_EQ(w.geometry(), QRect(s.topLeft() + QPoint(40, 30), c.expected)) << c.height << " x " << c.width;
        // The table keeps the record as it was received, even where its size was not used.
        EXPECT_EQ(fields(fresh.Placement.entries.at(0)),
                  fields(placement("menuview", px(30), px(40), c.height, c.width)));
    }
}

TEST_F(PlacementTest, KeepsHalfTheWindowOnTheRightAndTheTopAboveTheBottom)
{
    QWidget w;
    w.resize(200, 100);
    const QRect s = ScreenAreaOf(&w);
    // The left edge may go no further than the screen width less half the window, the top no
    // further than the height less 24. On an area of 800 by 600 the record asks for 1700 and 1100
    // and the window lands at 700 and 576.
    host.answerRecord("saul:HOSTCLI.R;k", placement("k", px(s.height() + 500), px(s.width() + 900), 0, 0).toBytes());
    RestoreWindowPlacement(state, host, &w, "k");
    EXPECT_EQ(w.geometry().topLeft(), s.topLeft() + QPoint(s.width() - 100, s.height() - 24));

    // Just inside both limits: left alone.
    ScriptedHost inside;
    // Exactly on both limits, which still counts as inside.
    inside.answerRecord("saul:HOSTCLI.R;k", placement("k", px(s.height() - 24), px(s.width() - 100), 0, 0).toBytes());
    RestoreWindowPlacement(state, inside, &w, "k");
    EXPECT_EQ(w.geometry().topLeft(), s.topLeft() + QPoint(s.width() - 100, s.height() - 24));
}

TEST_F(PlacementTest, HostilePlacementValuesDoNotBreakTheWindow)
{
    QWidget w;
    w.resize(200, 100);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = std::numeric_limits<float>::max();
    // Top and width are not numbers, left is far negative and height far too large. One unusable
    // side is enough to keep the old size, and the top falls back to the edge of the screen.
    host.answerRecord("saul:HOSTCLI.R;k", placement("k", nan, -huge, huge, nan).toBytes());
    RestoreWindowPlacement(state, host, &w, "k");
    const QRect s = ScreenAreaOf(&w);
    EXPECT_EQ(w.size(), QSize(200, 100));
    EXPECT_EQ(w.geometry().top(), s.top());
    // A negative left is not moved back onto the screen, only kept within a range that window
    // coordinates can hold.
    EXPECT_GE(w.geometry().left(), s.left() - 32000);

    // A size beyond the screen is cut to it, so every edge stays reachable.
    host.answerRecord("saul:HOSTCLI.R;big", placement("big", 0, 0, huge, huge).toBytes());
    RestoreWindowPlacement(state, host, &w, "big");
    EXPECT_LE(w.width(), s.width());
    EXPECT_LE(w.height(), s.height());
}

TEST_F(PlacementTest, MaximisedRecordMaximisesTheMdiFrameOverItsNormalGeometry)
{
    // The MDI area as central widget is what sets this window apart from the plain one below,
    // which ignores the flag.
    QMainWindow frame;
    frame.setCentralWidget(new QMdiArea);
    frame.resize(300, 200);
    // The flag is -1 when set. The size differs from the 300 by 200 above, so the normal geometry
    // must come from the record.
    host.answerRecord("saul:HOSTCLI.R;mainform", placement("mainform", px(20), px(30), px(220), px(330), -1).toBytes());
    RestoreWindowPlacement(state, host, &frame, "mainform");
    EXPECT_TRUE(frame.windowState() & Qt::WindowMaximized);
    const QRect s = ScreenAreaOf(&frame);
    EXPECT_EQ(frame.normalGeometry(), QRect(s.left() + 30, s.top() + 20, 330, 220));

    // Any other window keeps its normal state.
    QWidget plain;
    ScriptedHost other;
    other.answerRecord("saul:HOSTCLI.R;plain", placement("plain", 0, 0, 0, 0, -1).toBytes());
    RestoreWindowPlacement(state, other, &plain, "plain");
    EXPECT_FALSE(plain.windowState() & Qt::WindowMaximized);
}

TEST_F(PlacementTest, LongKeysAreCutAndNeverFoundAgain)
{
    const std::string key = "averyveryverylongkey"; // 20 characters
    QWidget w;
    // The table holds fifteen characters of a key, but the search compares all twenty. The entry
    // just added is not found, and the second restore adds another.
    RestoreWindowPlacement(state, host, &w, key);
    RestoreWindowPlacement(state, host, &w, key);
    ASSERT_EQ(state.Placement.count, 2);
    EXPECT_EQ(std::string(state.Placement.entries[0].key.begin(), state.Placement.entries[0].key.end()),
              key.substr(0, 15));
    EXPECT_EQ(state.Placement.lastIndex, 1);
    // The host still gets the uncut key.
    EXPECT_EQ(host.calls.back().command, "saul:HOSTCLI.R;" + key);
    // The same mismatch makes the save find no entry, so nothing is stored.
    SaveWindowPlacement(state, host, &w, key, true);
    EXPECT_TRUE(stored(key).empty());

    // Fifteen characters still match.
    const std::string fifteen = key.substr(0, 15);
    RestoreWindowPlacement(state, host, &w, fifteen);
    EXPECT_EQ(state.Placement.count, 2);
    EXPECT_EQ(state.Placement.lastIndex, 1);
}

TEST_F(PlacementTest, SaveStoresNothingForAKeyNotRestored)
{
    QWidget w;
    // No restore came before, so the key is not in the table and the host is not called at all.
    SaveWindowPlacement(state, host, &w, "mainform", true);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(PlacementTest, SaveStoresTheNormalGeometryAndTheMaximisedFlag)
{
    QMainWindow frame;
    frame.setCentralWidget(new QMdiArea);
    host.refuseRecord("saul:HOSTCLI.R;mainform");
    frame.resize(300, 200);
    RestoreWindowPlacement(state, host, &frame, "mainform");
    frame.show();
    // The window system may still move or resize the window until it is shown, so the geometry is
    // read only after that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    const QRect s = ScreenAreaOf(&frame);
    // Made relative to the screen area, as the record holds it.
    const QRect normal = frame.geometry().translated(-s.topLeft());
    // Without the size, height and width are stored as 0, which a later restore takes as position
    // only.
    const auto expect = [&](std::int16_t flag, bool withSize) {
        return placement("mainform", px(normal.top()), px(normal.left()), withSize ? px(normal.height()) : 0,
                         withSize ? px(normal.width()) : 0, flag);
    };

    SaveWindowPlacement(state, host, &frame, "mainform", true);
    SaveWindowPlacement(state, host, &frame, "mainform", false);
    // The window system answers a change of state later, with the new geometry.
    const QRect normalOnScreen = frame.geometry();
    frame.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.geometry() != normalOnScreen; }));
    SaveWindowPlacement(state, host, &frame, "mainform", true);
    frame.showNormal();
    frame.showMinimized();
    // Waits for the normal geometry to return, since a save made earlier could still see the
    // maximised one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.geometry() == normalOnScreen; }));
    SaveWindowPlacement(state, host, &frame, "mainform", true);

    const auto records = stored("mainform");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(fields(records[0]), fields(expect(0, true)));
    EXPECT_EQ(fields(records[1]), fields(expect(0, false)));
    // Maximised, the record still has the normal geometry and only the flag changes. A minimised
    // window, checked next, is stored like a normal one.
    EXPECT_EQ(fields(records[2]), fields(expect(-1, true)));
    EXPECT_EQ(fields(records[3]), fields(expect(0, true)));
}

TEST_F(PlacementTest, AnMdiChildIsPlacedWithinTheMdiArea)
{
    QMainWindow frame;
    auto* area = new QMdiArea;
    frame.setCentralWidget(area);
    frame.resize(640, 480);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    auto* form = new QWidget;
    // The form is what gets passed in, but the subwindow around it is what is placed, measured and
    // maximised.
    QMdiSubWindow* sub = area->addSubWindow(form);
    sub->resize(200, 150);
    sub->show();

    host.answerRecord("saul:HOSTCLI.R;menuview", placement("menuview", px(10), px(20), px(120), px(180), -1).toBytes());
    RestoreWindowPlacement(state, host, form, "menuview");
    EXPECT_TRUE(sub->isMaximized());

    SaveWindowPlacement(state, host, form, "menuview", true);
    const auto records = stored("menuview");
    ASSERT_EQ(records.size(), 1u);
    // The values equal the restored record, so the size of the maximised child has not slipped in.
    EXPECT_EQ(fields(records[0]), fields(placement("menuview", px(10), px(20), px(120), px(180), -1)));
    EXPECT_TRUE(sub->isMaximized());

    // Beyond the MDI area's right edge: half of the child stays inside it.
    ScriptedHost far;
    far.answerRecord("saul:HOSTCLI.R;menuview", placement("menuview", 0, px(5000), 0, 0).toBytes());
    // The child is still maximised from the first part and needs a normal geometry before it can
    // be moved.
    sub->showNormal();
    RestoreWindowPlacement(state, far, form, "menuview");
    // The record has no size, so the child keeps its own. At 180 pixels wide, its left edge stops
    // 90 pixels before the right edge of the area.
    EXPECT_EQ(sub->geometry().left(), area->viewport()->width() - sub->width() / 2);
}

} // namespace
