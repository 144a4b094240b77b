#pragma once

#include <QColor>
#include <QStyledItemDelegate>

class QFont;
class QPainter;
class QRect;

// The glyph cells are 12 pixels wide; the lines run through the cell's centre.
inline constexpr int TreeGlyphWidth = 12;

// The background of a row whose page the shading caller cannot reach.
inline const QColor TreeShadeColour{208, 208, 208};

// The text colour of a row of the given kind digit (not selected).
QColor TreeKindColour(int kind);

// The fixed row height of lstTree in pixels: the height of "M" in the list's font, plus 1.
int MeasureTreeRow(const QFont& font);

// Draws one row: its background, the tree lines of its leading glyph characters,
// then its text in the colour of its kind digit (white when selected).
void DrawTreeRow(QPainter& painter, const QRect& rect, const QString& text, bool selected, const QColor& background,
                 const QFont& font);

// Draws every row of lstTree with DrawTreeRow, at the height of MeasureTreeRow.
class TreeRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
