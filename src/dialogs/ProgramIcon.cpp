/*
 * Paints the program's pictures in code, without image files. Both pixmap functions draw on a grid
 * of 32 by 32 units and scale the painter to the wanted size, and TreewrightIcon gathers five
 * sizes of the first picture into one icon. Later shapes cover earlier ones, so the order of the
 * drawing calls matters.
 */
#include "dialogs/ProgramIcon.h"

#include <QPainter>

QPixmap TreewrightPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Dividing by 32.0 keeps the fraction: size 24 gives 0.75, where whole-number division would
    // give 0.
    p.scale(size / 32.0, size / 32.0);

    // Branches first, so the nodes sit on top of them.
    p.setPen(QPen(QColor(0x6b, 0x45, 0x1f), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF root(16, 6);
    const QPointF leaves[] = {{5, 26}, {16, 26}, {27, 26}};
    for (const QPointF& leaf : leaves) {
        p.drawLine(root, QPointF(root.x(), 15));
        p.drawLine(QPointF(root.x(), 15), QPointF(leaf.x(), 15));
        p.drawLine(QPointF(leaf.x(), 15), leaf);
    }
    p.setPen(QPen(QColor(0x1d, 0x4d, 0x1d), 1.2));
    p.setBrush(QColor(0x3c, 0xa0, 0x3c));
    for (const QPointF& leaf : leaves)
        p.drawEllipse(leaf, 4.2, 4.2);
    p.setBrush(QColor(0xe0, 0xa0, 0x30));
    p.setPen(QPen(QColor(0x70, 0x48, 0x10), 1.2));
    // The box spans x 10 to 22 and y 1.5 to 10.5, so its centre is the root point (16, 6).
    p.drawRoundedRect(QRectF(10, 1.5, 12, 9), 2, 2);
    return pixmap;
}

QIcon TreewrightIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(TreewrightPixmap(size));
    return icon;
}

QPixmap TreewrightEditPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 3, 19, 25));
    p.setPen(QPen(QColor(0x30, 0x60, 0xb0), 1.6));
    for (int row = 0; row < 5; ++row)
        p.drawLine(QPointF(8, 8 + row * 4), QPointF(row % 2 ? 15 : 19, 8 + row * 4));

    // A pencil across the page's corner.
    p.translate(22, 20);
    // Turned about (22, 20), the pencil's point at (0, 9) lands near (28.4, 26.4), towards the
    // lower right.
    p.rotate(-45);
    p.setPen(QPen(QColor(0x50, 0x30, 0x00), 1.0));
    p.setBrush(QColor(0xf0, 0xc0, 0x30));
    p.drawRect(QRectF(-2.5, -10, 5, 14));
    p.setBrush(QColor(0xf0, 0xd8, 0xb0));
    QPolygonF tip;
    tip << QPointF(-2.5, 4) << QPointF(2.5, 4) << QPointF(0, 9);
    p.drawPolygon(tip);
    return pixmap;
}
