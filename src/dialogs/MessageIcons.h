#pragma once

#include <QPixmap>

// The four message-box icons, drawn by us: 1 stop, 2 question, 3 exclamation,
// 4 information. Any other index gives a null pixmap.
QPixmap messageIcon(int index, int size = 32);
