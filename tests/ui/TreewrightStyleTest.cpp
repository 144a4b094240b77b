/*
 * Applies the style to the running application and checks that Fusion is active with grey windows
 * and buttons.
 */
#include "ui/TreewrightStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

namespace {

TEST(TreewrightStyle, FusionOverLightGrey)
{
    // Style and palette belong to the whole process, so they are kept here and put back for later
    // tests.
    const QString previousStyle = QApplication::style()->name();
    const QPalette previousPalette = QApplication::palette();
    ApplyTreewrightStyle(*qApp);
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(palette.color(QPalette::Button), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(palette.color(QPalette::Base), QColor(Qt::white)); // text boxes stay white
    // The palette goes back last, as a change of style can alter it.
    QApplication::setStyle(QStyleFactory::create(previousStyle));
    QApplication::setPalette(previousPalette);
}

} // namespace
