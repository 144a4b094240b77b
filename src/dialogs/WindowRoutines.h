#pragma once

class QAbstractButton;
class QWidget;

// Window routines the dialogs need: centring on the screen or a reference window,
// the system-menu model and access-key presses. Kept here until the shell offers
// its own.
namespace dialogwin {

// Clamps the window to the screen and centres it over the reference window, or
// over the screen when there is none. Minimised or maximised windows are left alone.
void centerWindow(QWidget* window, QWidget* reference);

// Removes system-menu entries as modes 0..3 do (0 leaves Move; 1 Move, Close;
// 2 Restore, Move, Minimize; 3 Restore, Move, Minimize, Close); other modes do
// nothing. What remains sets the title-bar buttons and whether Close is honoured.
void trimSystemMenu(QWidget* window, int mode);

// Whether the window's system menu still holds Close (so Alt+F4 and the title-bar
// button close it). True for a window whose menu was never trimmed.
bool systemMenuHasClose(const QWidget* window);

// Presses the button when its caption has an access key equal to the typed
// character (letter case ignored) and the button is enabled and not hidden; the
// key is then set to 0 (consumed).
void pressAccelerator(int& key, QAbstractButton* button);

} // namespace dialogwin
