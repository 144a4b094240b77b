/*
 * Paints each tree row from one string: leading glyph characters become lines, the last character
 * picks the colour, and what lies between is the text. The delegate takes the string, shade and
 * selection from the index and the option and hands them to DrawTreeRow, which keeps nothing from
 * one row to the next. sizeHint gives a height that depends on the font alone.
 */
#include "tree/TreeRowDelegate.h"

#include "tree/TreeListModel.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace {

const QColor DarkBlue(0, 0, 128);
const QColor BrightWhite(255, 255, 255);
const QColor LineBlack(0, 0, 0);

bool isGlyph(QChar c)
{
    return c == QLatin1Char('|') || c == QLatin1Char('+') || c == QLatin1Char('\\') || c == QLatin1Char(' ');
}

} // namespace

QColor TreeKindColour(int kind)
{
    switch (kind) {
    case 1:
        return QColor(0, 128, 0);
    case 2:
        return QColor(128, 0, 128);
    case 3:
        return QColor(128, 128, 0);
    case 4:
        return QColor(0, 0, 0);
    default:
        return QColor(0, 128, 128);
    }
}

int MeasureTreeRow(const QFont& font)
{
    return QFontMetrics(font).height() + 1;
}

void DrawTreeRow(QPainter& painter, const QRect& rect, const QString& text, bool selected, const QColor& background,
                 const QFont& font)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, selected ? DarkBlue : background);

    // Lines in window-system terms: the rectangle's bottom and right are outside
    // it, and a line's end point is not painted, so each line is a run of whole
    // pixels filled directly.
    int left = rect.left();
    const int top = rect.top();
    const int h = rect.height();
    const int bottom = top + h;
    // With rows 17 high, the row at 0 has its branch at 8 (from 8.5) and the row at 17 has it at
    // 26 (from 25.5).
    const int m = static_cast<int>(std::nearbyint(top + h / 2.0)); // halves go to the even pixel
    qsizetype i = 0;
    for (; i < text.size() && isGlyph(text.at(i)); ++i) {
        const QChar c = text.at(i);
        const int x = left + TreeGlyphWidth / 2;
        const int right = left + TreeGlyphWidth;
        if (c == QLatin1Char('|')) {
            painter.fillRect(QRect(x, top, 1, bottom - top), LineBlack);
        } else if (c == QLatin1Char('+')) {
            painter.fillRect(QRect(x, top, 1, bottom - top), LineBlack);
            painter.fillRect(QRect(x, m, right - x, 1), LineBlack);
        } else if (c == QLatin1Char('\\')) {
            // The upright stops just short of m; the branch starts at the same x and fills that
            // corner pixel.
            painter.fillRect(QRect(x, top, 1, m - top), LineBlack);
            painter.fillRect(QRect(x, m, right - x, 1), LineBlack);
        }
        left = right;
    }

    // For "| +PAGE3" three cells, 36 pixels, are used up by now, and rest is "PAGE3", which gives
    // kind 3 and the text "PAGE". A last character that is no digit gives -1 and so the default
    // colour.
    QString rest = text.mid(i);
    int kind = 0;
    if (!rest.isEmpty()) {
        kind = rest.back().digitValue();
        rest.chop(1);
    }
    QRect textRect = rect;
    textRect.setLeft(left);
    painter.setFont(font);
    painter.setPen(selected ? BrightWhite : TreeKindColour(kind));
    // Deep rows in a narrow list can use up the width before the text begins.
    if (textRect.width() > 0)
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, rest);
    painter.restore();
}

void TreeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // A page the shading caller cannot reach sits on grey.
    const QColor background =
        index.data(TreeListModel::ShadeRole).toBool() ? TreeShadeColour : option.palette.color(QPalette::Base);
    DrawTreeRow(*painter, option.rect, index.data(Qt::DisplayRole).toString(), selected, background, option.font);
}

QSize TreeRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    int width = option.rect.width();
    // Where there is a view its viewport sets the width, as option.rect need not be filled in when
    // only a size is asked for.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        width = view->viewport()->width();
    return QSize(width, MeasureTreeRow(option.font));
}
