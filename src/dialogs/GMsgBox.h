#pragma once

#include <QString>

#include <cstdint>

// The program's own message box: lays out and shows gmsgbx modally and returns
// the code of the button pressed (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore,
// 6 Yes, 7 No; 2 when closed without a button). Flags are the standard
// message-box style bits. An empty title shows the application title. A long
// text is shortened in place.
std::int16_t GMsgBox(QString& text, std::int16_t flags, const QString& title);
std::int16_t GMsgBox(const QString& text, std::int16_t flags, const QString& title);
