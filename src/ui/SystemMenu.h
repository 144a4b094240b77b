#pragma once

#include <QStringList>

#include <cstdint>

class QWidget;

// Our model of a window's system menu: the nine standard entries ("Restore",
// "Move", "Size", "Minimize", "Maximize", "-", "Close", "-", "Switch To"). What
// remains after trimming decides the title-bar buttons (minimise, maximise,
// close) and whether the system's close (the title-bar button, Alt+F4) is
// honoured; the program's own close() always is.

// Deletes entries by position for modes 0 to 3 (0: Move alone; 1: Move, Close;
// 2: Restore, Move, Minimize; 3: Restore, Move, Minimize, Close); any other mode
// does nothing. Acts on the form's placed window (its QMdiSubWindow, if any).
void TrimSystemMenu(QWidget* window, std::int16_t mode);

// The entries left on the window's system menu; all nine when never trimmed.
QStringList SystemMenuEntries(QWidget* window);
