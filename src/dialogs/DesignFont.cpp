/*
 * Converts points to whole pixels at 96 to 72, rounded: 8.25 points give 11 pixels.
 */
#include "dialogs/DesignFont.h"

#include <cmath>

QFont designFont(double points, bool bold)
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(static_cast<int>(std::lround(points * 96.0 / 72.0)));
    font.setBold(bold);
    return font;
}
