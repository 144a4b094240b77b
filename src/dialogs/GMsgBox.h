#pragma once

#include "dialogs/MsgBoxFlags.h"

#include <QString>

#include <cstdint>

// The program's own message box: lays out and shows gmsgbx modally and returns
// the code of the button pressed (IDOK to IDNO; IDCANCEL when closed without a
// button). Flags are those of MsgBoxFlags.h. An empty title shows the
// application title. A long text is shortened in place.
std::int16_t GMsgBox(QString& text, std::int16_t flags, const QString& title);
std::int16_t GMsgBox(const QString& text, std::int16_t flags, const QString& title);
