#pragma once

#include <QRect>
#include <QString>
#include <Qt>

#include <cstdint>

class QAbstractButton;
class QObject;
class QString;
class QWidget;

// Window routines shared by the forms. A form shown as an MDI child lives in a
// QMdiSubWindow: the routines that move, size or trim a window act on that
// sub-window, and its positions are relative to the MDI area, which then also
// plays the part of the screen.

// The widget with its objectName, the name its form gives it (and tests find it by).
template <typename T> T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The window that is moved and sized for form: its QMdiSubWindow when it has
// one, else the form itself.
QWidget* PlacedWindow(QWidget* form);

// The form that holds a control (or a menu action): the nearest enclosing top-level
// window or MDI child form.
QWidget* FormOf(const QObject* control);

// The rectangle that plays the screen for a placed window, in the coordinates of
// its geometry: the screen for a top-level window, the MDI area for a sub-window.
QRect ScreenAreaOf(const QWidget* placed);

// Centres window over reference (unless that is minimised) or over the screen,
// narrowing it to the screen first and keeping it on the screen. A minimised or
// maximised window is left alone.
void CenterWindow(QWidget* window, QWidget* reference = nullptr);

// Moves a window into view: a child window into the visible part of its MDI
// area, a top-level window into the screen's available area (its frame
// included). A window larger than the view keeps its top-left corner in it.
// Minimised and maximised windows are left alone.
void MoveIntoView(QWidget* window);

// Gives a top-level window the size wanted, or as much of it as the screen's
// available area holds with the window's frame, and centres it there.
void CenterOnScreen(QWidget* window, const QSize& wanted);

// The flags of a dialog with a fixed border: a title bar with, when it has a
// control box, the system menu and the close button; never a minimise or
// maximise button.
Qt::WindowFlags FixedDialogFlags(bool controlBox = true);

// The width a title bar needs to show title whole, with its icon, buttons and
// margins (an estimate: the window manager draws it).
int TitleBarWidth(const QString& title, const QWidget* window);

// Widens a fixed-size dialog whose title would not fit its title bar, moving
// its contents along so that they stay centred. Call once the title and the
// design size are set.
void FitTitle(QWidget* dialog);

// When the button's caption marks an access key ("&Yes") equal to keyCode's
// character, ignoring case, and the button is enabled and visible, clicks it
// and sets keyCode to 0 (the key is consumed).
void PressAccelerator(std::int16_t& keyCode, QAbstractButton* button);

// True when window is one of the program's windows that still exist.
bool IsWindowLoaded(const QWidget* window);

// A tool tip that shows text as it is, never as markup (a tool tip that looks
// like markup is drawn as rich text), cut to what a tool tip can show.
QString PlainToolTip(const QString& text);

// Position flags of PlaceControl and ControlEdge.
namespace place {
inline constexpr std::int16_t Top = 0x001;
inline constexpr std::int16_t Below = 0x002;
inline constexpr std::int16_t RightOf = 0x004;
inline constexpr std::int16_t Left = 0x008;
inline constexpr std::int16_t HeightToTop = 0x010;
inline constexpr std::int16_t HeightToBottom = 0x020;
inline constexpr std::int16_t WidthToLeft = 0x040;
inline constexpr std::int16_t WidthToRight = 0x080;
inline constexpr std::int16_t CentreVertically = 0x100;
inline constexpr std::int16_t CentreHorizontally = 0x200;
inline constexpr std::int16_t Inside = 0x400; // measure inside the reference: origin (0, 0)
} // namespace place

// Moves or stretches one edge of control against reference (or, with none, the
// inside of the form holding it); gap in twips. Exactly one action per call; a
// flags value that is not one action does nothing. Sizes never go below 0.
void PlaceControl(QWidget* control, QWidget* reference, std::int16_t flags, double gap);

// The distance, in twips, between an edge of control and the matching edge of
// the reference, as the file dialog measures a margin before PlaceControl
// restores it (Inside | HeightToBottom); 0 for a flags value that is not one action.
double ControlEdge(QWidget* control, QWidget* reference, std::int16_t flags);
