/*
 * Remembers window positions between runs by moving records between the host, the table in
 * ProgramState and the live window. Restoring finds or registers the key's entry, requests its
 * record and applies position, size and window state in that order; saving measures the window's
 * normal rectangle, fills the same entry and sends it. A key must therefore have been through a
 * restore, or AddPlacementEntry, before a save has any effect. Stored values are twips relative to
 * the screen or MDI area, converted to pixels at the window.
 */
#include "ui/Placement.h"

#include "host/Exchange.h"
#include "records/FieldText.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr Qt::WindowStates MinMax = Qt::WindowMinimized | Qt::WindowMaximized;

std::string commandFor(const std::string& key)
{
    // Requests and sends share this text, so a record is read back from where it was written.
    return "saul:HOSTCLI.R;" + key;
}

// The last entry whose key, without trailing blanks, equals key; -1 when none.
int findEntry(const PlacementTable& table, const std::string& key)
{
    for (int i = static_cast<int>(table.entries.size()) - 1; i >= 0; --i) {
        if (FieldTextOf(table.entries[i].key) == key)
            return i;
    }
    return -1;
}

bool isMdiFrameOrChild(const QWidget* placed)
{
    if (qobject_cast<const QMdiSubWindow*>(placed))
        return true;
    // A main window counts as an MDI frame when its central widget is a QMdiArea; other top-level
    // windows are not maximised on restore.
    const auto* frame = qobject_cast<const QMainWindow*>(placed);
    return frame && qobject_cast<QMdiArea*>(frame->centralWidget());
}

// Stored values come from the host: anything not finite counts as 0, and
// positions stay within what a window system can take.
double sane(float value)
{
    // 32000 pixels are 480000 twips.
    constexpr double Limit = 32000 * twips::PerPixel;
    return std::isfinite(value) ? std::clamp(static_cast<double>(value), -Limit, Limit) : 0.0;
}

// The placed window's rectangle relative to its screen (or MDI area), in pixels.
QRect relativeGeometry(const QWidget* placed, const QRect& geometry)
{
    // A window at x = 2000 on a screen that starts at 1920 is stored as 80. An MDI area starts at
    // 0, so a child's position is unchanged.
    return geometry.translated(-ScreenAreaOf(placed).topLeft());
}

// The normal-state rectangle of a minimised or maximised window.
QRect normalGeometryOf(QWidget* placed)
{
    if (placed->isWindow()) {
        const QRect normal = placed->normalGeometry();
        return normal.isValid() ? normal : placed->geometry();
    }
    // A child window keeps its normal rectangle to itself; it comes back with
    // the normal state.
    const Qt::WindowStates state = placed->windowState();
    // The geometry has to be read between the two state changes; before the first it is still the
    // minimised or maximised rectangle.
    placed->setWindowState(state & ~MinMax);
    const QRect normal = placed->geometry();
    placed->setWindowState(state);
    return normal;
}

} // namespace

void AddPlacementEntry(ProgramState& state, QWidget* window, const std::string& key)
{
    PlacementTable& table = state.Placement;
    int i = -1;
    for (int k = 0; k < static_cast<int>(table.entries.size()); ++k) {
        if (FieldTextOf(table.entries[k].key) == key) {
            i = k;
            break;
        }
    }
    // A new key gets a fresh entry at the end, and count is kept equal to the table's size. An
    // existing entry keeps its size and maximised mark; its position alone is refreshed below.
    if (i < 0) {
        i = static_cast<int>(table.entries.size());
        table.entries.emplace_back();
        table.count = static_cast<std::int16_t>(table.entries.size());
        WriteField(table.entries[i].key, key);
    }
    if (QWidget* placed = PlacedWindow(window)) {
        const QRect g = relativeGeometry(placed, placed->geometry());
        table.entries[i].top = static_cast<float>(twips::fromPixels(g.top()));
        table.entries[i].left = static_cast<float>(twips::fromPixels(g.left()));
    }
    // RestoreWindowPlacement reads this index straight after the call to find the entry it has
    // just registered.
    table.lastIndex = static_cast<std::int16_t>(i);
}

void MoveWindowOnScreen(QWidget* window, float top, float left)
{
    QWidget* placed = PlacedWindow(window);
    if (!placed)
        return;
    const QRect screen = ScreenAreaOf(placed);
    const double screenWidth = twips::fromPixels(screen.width());
    const double screenHeight = twips::fromPixels(screen.height());
    const double width = twips::fromPixels(placed->width());
    double x = sane(left);
    double y = sane(top);
    // On a screen 28800 twips wide (1920 pixels), a window of 12000 at left 26000 would show 2800,
    // less than half, so it moves to 28800 - 6000 = 22800. A window over twice the screen's width
    // would get a negative position here and keeps its own instead.
    if (screenWidth - x < width / 2) {
        const double t = screenWidth - width / 2;
        if (t >= 0)
            x = t;
    }
    // On a screen 1080 pixels high the top edge goes no lower than pixel 1056.
    const double m = screenHeight - 24 * twips::PerPixel;
    if (y > m)
        y = m;
    // The position is relative to the screen, so the screen's origin is added back; the size
    // stays.
    placed->setGeometry(QRect(screen.topLeft() + QPoint(twips::toPixels(x), twips::toPixels(y)), placed->size()));
}

bool RestoreWindowPlacement(ProgramState& state, HostLibrary& host, QWidget* window, const std::string& key)
{
    QWidget* placed = PlacedWindow(window);
    if (!placed)
        return false;
    PlacementTable& table = state.Placement;
    int i = findEntry(table, key);
    if (i < 0) {
        // Registered even if the host turns out to have no record, so that SaveWindowPlacement can
        // store the first one later.
        AddPlacementEntry(state, window, key);
        i = table.lastIndex;
    }
    WindowPlacementRecord record;
    if (!RequestRecord(host, commandFor(key), record)) {
        CenterWindow(window, nullptr);
        return false;
    }
    // The record replaces the whole entry, key included, and SaveWindowPlacement looks the entry
    // up by that key.
    table.entries[i] = record;

    Qt::WindowStates remembered = placed->windowState();
    // Position and size are applied in the normal state, so that they become the rectangle the
    // window returns to; the state follows at the end.
    placed->setWindowState(remembered & ~MinMax);
    MoveWindowOnScreen(window, record.top, record.left);
    const double height = sane(record.height);
    const double width = sane(record.width);
    // A zero size is what a save without saveSize stores: the window keeps the size it has.
    if (height > 0 && width > 0) {
        // Never larger than the screen (or MDI area), whatever the host stored.
        const QSize limit = ScreenAreaOf(placed).size();
        placed->resize(std::min(twips::toPixels(width), limit.width()),
                       std::min(twips::toPixels(height), limit.height()));
    }
    if (isMdiFrameOrChild(placed) && record.maximised != 0)
        remembered = (remembered & ~MinMax) | Qt::WindowMaximized;
    placed->setWindowState(remembered);
    return true;
}

void SaveWindowPlacement(ProgramState& state, HostLibrary& host, QWidget* window, const std::string& key, bool saveSize)
{
    QWidget* placed = PlacedWindow(window);
    const int i = findEntry(state.Placement, key);
    if (!placed || i < 0)
        return;
    WindowPlacementRecord& entry = state.Placement.entries[i];
    entry.maximised = 0;
    const Qt::WindowStates windowState = placed->windowState();
    const bool normal = !(windowState & MinMax);
    // A minimised or maximised window is stored with its normal rectangle, so a later restore does
    // not take the maximised size for the normal one.
    const QRect g = relativeGeometry(placed, normal ? placed->geometry() : normalGeometryOf(placed));
    entry.top = static_cast<float>(twips::fromPixels(g.top()));
    entry.left = static_cast<float>(twips::fromPixels(g.left()));
    entry.height = static_cast<float>(twips::fromPixels(g.height()));
    entry.width = static_cast<float>(twips::fromPixels(g.width()));
    // -1 stands for true; the restore accepts any non-zero value.
    if (windowState & Qt::WindowMaximized)
        entry.maximised = -1;
    if (!saveSize)
        entry.height = entry.width = 0;
    SendRecord(host, commandFor(key), entry);
}

bool RestoreWindowPlacement(AppContext& context, QWidget* window, const std::string& key)
{
    return RestoreWindowPlacement(context.state, context.host, window, key);
}

void SaveWindowPlacement(AppContext& context, QWidget* window, const std::string& key, bool saveSize)
{
    SaveWindowPlacement(context.state, context.host, window, key, saveSize);
}
