#pragma once

class QApplication;

// The program's look: the Fusion style over a light grey (&H00C0C0C0) palette.
// main and the gallery apply it before any window is made.
void ApplyTreewrightStyle(QApplication& application);
