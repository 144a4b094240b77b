#include "ui/TreewrightStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

void ApplyTreewrightStyle(QApplication& application)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
    // Built from the button colour: windows and buttons grey, text boxes white.
    application.setPalette(QPalette(QColor(0xC0, 0xC0, 0xC0)));
}
