#pragma once

#include <QIcon>
#include <QPixmap>

// The program's own icon: a small menu tree, a root with branches to three leaves.
QPixmap TreewrightPixmap(int size = 32);
QIcon TreewrightIcon();

// The About box's second picture: a page of a menu with a pencil.
QPixmap TreewrightEditPixmap(int size = 32);
