#include "ui/WindowUtil.h"

#include "ui/Twips.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>

QWidget* PlacedWindow(QWidget* form)
{
    if (!form)
        return nullptr;
    // An MDI child form sits inside a QMdiSubWindow, and it is that frame which carries position
    // and window state.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget()))
        return sub;
    return form;
}

QWidget* FormOf(const QObject* control)
{
    for (const QObject* o = control; o; o = o->parent()) {
        auto* w = qobject_cast<QWidget*>(const_cast<QObject*>(o));
        // Menus are windows themselves and subwindows are frames, so neither counts as a form. An
        // action owned by a menu thus leads on through the menu's parents to the form.
        if (!w || qobject_cast<QMenu*>(w) || qobject_cast<QMdiSubWindow*>(w))
            continue;
        if (w->isWindow() || qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            return w;
    }
    return nullptr;
}

QRect ScreenAreaOf(const QWidget* placed)
{
    // An MDI child's geometry is relative to its parent, so the area starts at (0, 0). A top-level
    // window gets the full screen, task bars included, or an empty rectangle when there is no
    // screen.
    if (!placed->isWindow() && placed->parentWidget())
        return QRect(QPoint(0, 0), placed->parentWidget()->size());
    const QScreen* screen = placed->screen() ? placed->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

namespace {

bool isMinimised(const QWidget* w)
{
    return w->windowState() & Qt::WindowMinimized;
}

// reference's rectangle in the coordinates of placed's geometry.
QRect rectIn(const QWidget* placed, const QWidget* reference)
{
    QPoint topLeft = reference->mapToGlobal(QPoint(0, 0));
    // A top-level window's geometry is in global coordinates, a child's in those of its parent.
    if (!placed->isWindow() && placed->parentWidget())
        topLeft = placed->parentWidget()->mapFromGlobal(topLeft);
    return QRect(topLeft, reference->size());
}

} // namespace

// Centres window over reference, or on its screen when reference is null or minimised, and keeps
// it on the screen. A minimised, maximised or full-screen window is left alone, since its geometry
// is not its normal one.
void CenterWindow(QWidget* window, QWidget* reference)
{
    QWidget* w = PlacedWindow(window);
    if (!w || (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect screen = ScreenAreaOf(w);
    QRect g = w->geometry();
    if (g.width() > screen.width())
        g.setWidth(screen.width());
    if (g.height() > screen.height())
        g.setHeight(screen.height());

    // Work relative to the screen's own origin, as if it were at (0, 0).
    QRect area(QPoint(0, 0), screen.size());
    QWidget* r = PlacedWindow(reference);
    if (r && !isMinimised(r))
        area = rectIn(w, r).translated(-screen.topLeft());

    // A window 400 wide over a reference at 100 that is 800 wide goes to 100 + 200 = 300.
    const int x = area.left() + (area.width() - g.width()) / 2;
    int left = x > 0 ? x : 0;
    // d is how far the window would stick out on the right: at 1700 with width 400 on a screen of
    // 1920 it is 180, and the window moves back to 1520.
    int d = left + g.width() - screen.width();
    if (d > 0 && left - d > 0)
        left -= d;
    const int y = area.top() + (area.height() - g.height()) / 2;
    int top = y >= 0 ? y : 0;
    d = top + g.height() - screen.height();
    if (d > 0 && top - d > 0)
        top -= d;
    w->setGeometry(QRect(screen.topLeft() + QPoint(left, top), g.size()));
}

namespace {

// The frame around a top-level window. Until the window system has told us
// (before the first show), a title bar and a thin border are assumed.
QMargins frameMarginsOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins known(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
    // All margins zero means the frame is not known yet, unless the window asked for none.
    if (!known.isNull() || (window->windowFlags() & Qt::FramelessWindowHint))
        return known;
    const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return QMargins(border, title + border, border, border);
}

// The start of a range of length that lies within [low, low + room), or at low
// when it is longer than that.
int clampInto(int start, int length, int low, int room)
{
    // With low 0 and room 1920, a start of 1800 and length 400 gives 1520. A length of 2500 gives
    // a negative inner result, and low wins, so the beginning stays in view.
    return std::max(low, std::min(start, low + room - length));
}

} // namespace

// Shifts the window, frame included, by the least distance that brings it into view; its size is
// untouched. Unlike CenterWindow it keeps clear of task bars by using the available geometry.
void MoveIntoView(QWidget* window)
{
    QWidget* w = PlacedWindow(window);
    if (!w || (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    QRect view;
    QMargins frame;
    if (w->isWindow()) {
        const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        view = screen->availableGeometry();
        frame = frameMarginsOf(w);
    } else if (w->parentWidget()) {
        // A QMdiSubWindow draws its title bar inside its own geometry, so the frame margins stay
        // zero.
        view = QRect(QPoint(0, 0), w->parentWidget()->size());
    } else {
        return;
    }
    const QRect outer = w->geometry().marginsAdded(frame);
    const QPoint at(clampInto(outer.left(), outer.width(), view.left(), view.width()),
                    clampInto(outer.top(), outer.height(), view.top(), view.height()));
    // Moving by the difference works for both kinds of window, whether or not pos() includes a
    // frame.
    if (at != outer.topLeft())
        w->move(w->pos() + (at - outer.topLeft()));
}

// Sizes and centres a top-level window, counting its frame. The window must not be null.
void CenterOnScreen(QWidget* window, const QSize& wanted)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameMarginsOf(window);
    const QSize room = area.size().shrunkBy(frame);
    // The order gives the minimum size the last word, even where it exceeds the room on the
    // screen.
    const QSize size = wanted.boundedTo(room).expandedTo(window->minimumSize());
    const QSize outer = size.grownBy(frame);
    const QPoint frameAt(area.left() + (area.width() - outer.width()) / 2,
                         area.top() + (area.height() - outer.height()) / 2);
    // setGeometry takes the rectangle inside the frame, so the left and top margins are added to
    // the frame's position.
    window->setGeometry(QRect(frameAt + QPoint(frame.left(), frame.top()), size));
}

Qt::WindowFlags FixedDialogFlags(bool controlBox)
{
    // CustomizeWindowHint drops the default buttons; without a control box no close button is
    // requested either.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (controlBox)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return flags;
}

int TitleBarWidth(const QString& title, const QWidget* window)
{
    // Title bars draw their text bold, beside the window icon and three
    // buttons, each about as wide as the bar is high: some window managers draw
    // all three whatever the window asks for.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int bar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    // With a bar 20 pixels high, 100 pixels are added to the text's width.
    return QFontMetrics(font).horizontalAdvance(title) + 5 * bar;
}

void FitTitle(QWidget* dialog)
{
    if (!dialog || dialog->windowTitle().isEmpty())
        return;
    // A title needing 360 pixels on a dialog of 300 gives 60: the children move right by 30 and
    // the dialog becomes 360 wide. A second call with the same title then finds nothing to add.
    const int extra = TitleBarWidth(dialog->windowTitle(), dialog) - dialog->width();
    if (extra <= 0)
        return;
    const auto children = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // A child that is a window of its own has screen coordinates and stays where it is.
        if (!child->isWindow())
            child->move(child->x() + extra / 2, child->y());
    }
    dialog->setFixedSize(dialog->width() + extra, dialog->height());
}

// Clicks the button when keyCode is the character after the first "&" of its caption, ignoring
// case. Offered to several buttons in turn, one key clicks at most the first match, because
// keyCode is cleared after it.
void PressAccelerator(std::int16_t& keyCode, QAbstractButton* button)
{
    if (!button)
        return;
    const QString caption = button->text();
    const auto p = caption.indexOf(QLatin1Char('&'));
    // isVisibleTo asks whether the button would show with its window, so a button on a window not
    // yet shown still qualifies.
    if (p < 0 || p + 1 >= caption.size() || !button->isEnabled() || !button->isVisibleTo(button->window()))
        return;
    const QChar key = QChar::fromLatin1(static_cast<char>(keyCode & 0xFF));
    // Codes outside one byte are refused; masked alone, 0x141 would pass for "A".
    if (keyCode < 0 || keyCode > 0xFF || caption.at(p + 1).toUpper() != key.toUpper())
        return;
    button->click();
    keyCode = 0;
}

bool IsWindowLoaded(const QWidget* window)
{
    if (!window)
        return false;
    // Compared by address only: a window that has gone must not be touched.
    const auto all = QApplication::allWidgets();
    return std::any_of(all.begin(), all.end(), [window](const QWidget* w) { return w == window; });
}

namespace {

// Top, left, height and width in twips.
struct TwipsRect
{
    double top, left, height, width;
};

TwipsRect twipsOf(const QRect& r)
{
    return {twips::fromPixels(r.top()), twips::fromPixels(r.left()), twips::fromPixels(r.height()),
            twips::fromPixels(r.width())};
}

// The reference as PlaceControl and ControlEdge need it: its rectangle, and the origin its edges
// are counted from in the control's coordinates.
struct Frame
{
    TwipsRect rect;
    double originTop, originLeft;
    std::int16_t flags; // without Inside
};

Frame frameFor(QWidget* control, QWidget* reference, std::int16_t flags)
{
    Frame f{};
    if (reference) {
        f.rect = twipsOf(reference->geometry());
    } else {
        // Without a reference the form holding the control serves, with its contents area starting
        // at 0. The search begins at the parent, so that the control is not taken for its own
        // form.
        const QWidget* form = FormOf(control->parentWidget() ? control->parentWidget() : control);
        const QSize inner = form ? form->contentsRect().size() : QSize();
        f.rect = {0, 0, twips::fromPixels(inner.height()), twips::fromPixels(inner.width())};
    }
    if (flags & place::Inside) {
        // The bit is removed so that both switches compare plain values. Inside means the control
        // is a child of the reference, whose corner is then its origin; otherwise the two are
        // taken as siblings and the reference's own position counts.
        f.flags = static_cast<std::int16_t>(flags & ~place::Inside);
        f.originTop = f.originLeft = 0;
    } else {
        f.flags = flags;
        f.originTop = f.rect.top;
        f.originLeft = f.rect.left;
    }
    return f;
}

} // namespace

void PlaceControl(QWidget* control, QWidget* reference, std::int16_t flags, double gap)
{
    if (!control)
        return;
    const Frame f = frameFor(control, reference, flags);
    TwipsRect c = twipsOf(control->geometry());
    const TwipsRect r = f.rect;
    // Each case changes one value and leaves the control's other three as they are. Below a
    // reference at top 1500 and height 300 with gap 60, the top becomes 1860 twips, which is pixel
    // 124.
    switch (f.flags) {
    case place::Top:
        c.top = f.originTop + gap;
        break;
    case place::Below:
        c.top = f.originTop + r.height + gap;
        break;
    case place::RightOf:
        c.left = f.originLeft + r.width + gap;
        break;
    case place::Left:
        c.left = f.originLeft + gap;
        break;
    case place::HeightToTop:
        // The control's top stays and its bottom moves: reference top 3000, control top 600 and
        // gap 120 give a height of 2280. A control already past the edge gets 0, not a negative
        // height.
        c.height = std::max(0.0, f.originTop - c.top - gap);
        break;
    case place::HeightToBottom:
        c.height = std::max(0.0, f.originTop + r.height - c.top - gap);
        break;
    case place::WidthToLeft:
        c.width = std::max(0.0, f.originLeft - c.left - gap);
        break;
    case place::WidthToRight:
        c.width = std::max(0.0, f.originLeft + r.width - c.left - gap);
        break;
    case place::CentreVertically:
        // Centring ignores gap: 1200 within 3000 leaves 900 above.
        c.top = f.originTop + (r.height - c.height) / 2;
        break;
    case place::CentreHorizontally:
        c.left = f.originLeft + (r.width - c.width) / 2;
        break;
    default:
        return;
    }
    twips::place(control, c.left, c.top, c.width, c.height);
}

// Returns the reference's edge minus the control's matching edge, in twips, or 0 for a null
// control or another flag. After PlaceControl, the height and width flags give back the gap, if no
// extent was cut to 0 and the gap is whole pixels; Below and RightOf give it negated, so a gap of
// 60 reads -60.
double ControlEdge(QWidget* control, QWidget* reference, std::int16_t flags)
{
    if (!control)
        return 0;
    const Frame f = frameFor(control, reference, flags);
    const TwipsRect c = twipsOf(control->geometry());
    const TwipsRect r = f.rect;
    const bool inside = flags & place::Inside;
    switch (f.flags) {
    // Measured inside, the top and left edges give the control's own offset.
    case place::Top:
        return inside ? c.top : f.originTop - c.top;
    case place::Below:
        return f.originTop + r.height - c.top;
    case place::RightOf:
        return f.originLeft + r.width - c.left;
    case place::Left:
        return inside ? c.left : f.originLeft - c.left;
    case place::HeightToTop:
        return f.originTop - (c.top + c.height);
    case place::HeightToBottom:
        return f.originTop + r.height - (c.top + c.height);
    case place::WidthToLeft:
        return f.originLeft - (c.left + c.width);
    case place::WidthToRight:
        return f.originLeft + r.width - (c.left + c.width);
    default:
        return 0;
    }
}

QString PlainToolTip(const QString& text)
{
    constexpr qsizetype MaxToolTipChars = 1000;
    const QString shown = text.size() > MaxToolTipChars ? text.left(MaxToolTipChars) + QChar(0x2026) : text;
    if (!Qt::mightBeRichText(shown))
        return shown;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}
