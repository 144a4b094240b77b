#pragma once

#include "records/Records.h"

#include <QString>

// The line of a menu page editor's selection list for the selection at
// position (0..24) of a page in view mode: " " + position + 1, a tab, on pages
// not of view "C" the selection character and a tab, then the whole short
// description as stored (up to a NUL byte).
QString SelectionLine(char mode, int position, const SelectionRecord& selection);

class QListWidgetItem;

// The line's tooltip: its text whole, blanks for its tabs and trailing fill dropped.
void SetSelectionLineTip(QListWidgetItem* line);
