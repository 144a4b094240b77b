/*
 * Paints the message-box icons from shapes and letters at the size asked for. Coordinates are
 * fractions of that size, so the proportions hold at any scale. The badge or triangle goes down
 * first and its mark is drawn over it.
 */
#include "dialogs/MessageIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The scale is the font's share of the box height, cut to whole pixels: at size 32 the question
// mark's box is 31.36 high, and 0.7 of that gives a 21 pixel font.
void drawSymbol(QPainter& p, const QRectF& box, const QString& symbol, const QColor& colour, double scale)
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(static_cast<int>(box.height() * scale));
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, symbol);
}

void drawRoundBadge(QPainter& p, double s, const QColor& fill, const QColor& edge)
{
    // The edge is 1.5 pixels wide at size 32 and 3 at size 64. The inset of 0.06 keeps its outer
    // half inside the pixmap.
    p.setPen(QPen(edge, s / 32.0 * 1.5));
    p.setBrush(fill);
    p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
}

} // namespace

QPixmap messageIcon(int index, int size)
{
    if (index < 1 || index > 4)
        return {};
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content, and the corners around the shape must stay clear.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double s = size;
    const QRectF box(0, 0, s, s);

    switch (index) {
    case 1: { // stop: a red disc with a white cross
        drawRoundBadge(p, s, QColor(0xd0, 0x20, 0x20), QColor(0x70, 0x00, 0x00));
        QPen cross(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap);
        p.setPen(cross);
        p.drawLine(QPointF(s * 0.33, s * 0.33), QPointF(s * 0.67, s * 0.67));
        p.drawLine(QPointF(s * 0.67, s * 0.33), QPointF(s * 0.33, s * 0.67));
        break;
    }
    case 2: // question: a white disc with a blue question mark
        drawRoundBadge(p, s, Qt::white, QColor(0x20, 0x40, 0xa0));
        drawSymbol(p, box.adjusted(0, s * 0.02, 0, 0), QStringLiteral("?"), QColor(0x20, 0x40, 0xc0), 0.7);
        break;
    case 3: { // exclamation: a yellow triangle with a black mark
        QPainterPath triangle;
        triangle.moveTo(s * 0.5, s * 0.06);
        triangle.lineTo(s * 0.96, s * 0.92);
        triangle.lineTo(s * 0.04, s * 0.92);
        triangle.closeSubpath();
        p.setPen(QPen(QColor(0x60, 0x50, 0x00), s / 32.0 * 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(0xff, 0xd8, 0x20));
        p.drawPath(triangle);
        // The box starts lower than the triangle, so the mark centres at 0.59 of the height, where
        // the shape is wide enough for it.
        drawSymbol(p, QRectF(0, s * 0.26, s, s * 0.66), QStringLiteral("!"), Qt::black, 0.85);
        break;
    }
    case 4: // information: a white disc with a blue letter i
        drawRoundBadge(p, s, Qt::white, QColor(0x20, 0x40, 0xa0));
        drawSymbol(p, box, QStringLiteral("i"), QColor(0x20, 0x40, 0xc0), 0.7);
        break;
    }
    return pixmap;
}
