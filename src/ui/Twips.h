#pragma once

#include <QRect>
#include <QWidget>

#include <cmath>

// Design positions and sizes are in twips: 1440 per logical inch, 15 per pixel at
// 96 dpi. This is the one conversion between them and pixels.
namespace twips {

inline constexpr double PerPixel = 15.0;

inline int toPixels(double twips) { return static_cast<int>(std::lround(twips / PerPixel)); }
inline double fromPixels(int pixels) { return pixels * PerPixel; }

inline QRect rect(double left, double top, double width, double height)
{
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

// Puts a control at its design position inside its parent.
inline void place(QWidget* widget, double left, double top, double width, double height)
{
    widget->setGeometry(rect(left, top, width, height));
}

} // namespace twips
