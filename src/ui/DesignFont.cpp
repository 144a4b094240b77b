/*
 * Gives forms a pixel-sized font and a grey palette, so their look does not depend on the screen's
 * reported resolution.
 */
#include "ui/DesignFont.h"

#include <QPalette>
#include <QWidget>

#include <cmath>

QFont designFont(double points, bool bold)
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    // 8.25 points give 11 pixels, 10 points give 13.
    font.setPixelSize(static_cast<int>(std::lround(points * 96.0 / 72.0)));
    font.setBold(bold);
    return font;
}

void setFormGrey(QWidget* form)
{
    const QColor grey(0xc0, 0xc0, 0xc0);
    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, grey);
    palette.setColor(QPalette::Button, grey);
    form->setPalette(palette);
    form->setAutoFillBackground(true);
}
