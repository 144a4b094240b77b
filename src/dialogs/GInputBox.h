#pragma once

#include <QString>

#include <limits>

// Pass as x to centre the input box on the screen instead of placing it.
inline constexpr int InputBoxCentred = std::numeric_limits<int>::min();

// Shows ginpbx modally with the prompt, the caption title and the default text
// selected. x and y are its Left and Top in twips, or x is InputBoxCentred.
// Returns the text typed on OK, an empty text on Cancel or Close.
QString GInputBox(const QString& prompt, const QString& title, const QString& defaultText, int x = InputBoxCentred,
                  int y = 0);
