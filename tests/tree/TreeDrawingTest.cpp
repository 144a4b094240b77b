/*
 * Paints single tree rows into an image in memory and reads the pixels back, to fix where lines,
 * text and colours go. Each test builds a DrawnRow, which does its painting in the constructor,
 * and then probes the finished image. A row's text consists of glyph characters, one per cell of
 * 12 pixels, then the caption, then a last character that selects the text colour and isn't drawn
 * itself.
 */
#include "tree/TreeRowDelegate.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Pixels are compared for exact equality, so a blended shade at the edge of a letter counts as
// none of these.
const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);
const QColor DarkBlue(0, 0, 128);

// One row drawn at (0, top) with the given height into a white image a little
// larger than the row, so pixels just outside it can be checked too.
struct DrawnRow
{
    QImage image;
    int top;
    int bottom; // first pixel below the row

    DrawnRow(const QString& text, int top, int height, bool selected = false) : top(top), bottom(top + height)
    {
        // Four spare lines below keep `bottom` inside the image. There is a line above the row
        // only when `top` is greater than 0.
        image = QImage(300, top + height + 4, QImage::Format_RGB32);
        image.fill(White);
        // The painter ends with the constructor, so the image is complete before a test reads it.
        QPainter painter(&image);
        DrawTreeRow(painter, QRect(0, top, 300, height), text, selected, White, font());
    }

    // Static, so that a test can measure text with the very font the row is drawn in.
    static QFont font()
    {
        QFont f;
        f.setPointSizeF(8.25);
        return f;
    }

    QColor at(int x, int y) const { return image.pixelColor(x, y); }
    bool black(int x, int y) const { return at(x, y) == Black; }

    // The leftmost column, from x on, holding a pixel other than the background.
    std::optional<int> firstInk(int from, const QColor& background) const
    {
        // Goes column by column, so the first hit has the smallest x. Lines outside the row are
        // not searched.
        for (int x = from; x < image.width(); ++x) {
            for (int y = top; y < bottom; ++y) {
                if (at(x, y) != background)
                    return x;
            }
        }
        return std::nullopt;
    }

    // Needs at least one pixel of the pure colour; blended edges don't match.
    bool hasColourIn(const QColor& colour, int fromX) const
    {
        for (int x = fromX; x < image.width(); ++x) {
            for (int y = top; y < bottom; ++y) {
                if (at(x, y) == colour)
                    return true;
            }
        }
        return false;
    }
};

TEST(TreeDrawing, MiddleOfTheCellRoundsHalvesToEven)
{
    // top + h/2: 8 -> 8; 7.5 -> 8; 8.5 -> 8; 9.5 -> 10.
    struct Case
    {
        int top, height, middle;
    };
    // The third case tells the rounding rules apart: 1 + 7.5 is 8.5, which goes to the even 8,
    // where rounding halves up would give 9.
    for (const Case c : {Case{0, 16, 8}, Case{0, 15, 8}, Case{1, 15, 8}, Case{2, 15, 10}}) {
        const DrawnRow row(QStringLiteral("+ 1"), c.top, c.height);
        // Column 7 lies just right of the vertical line at 6, so only the horizontal line can
        // blacken it.
        EXPECT_TRUE(row.black(7, c.middle)) << c.top << "/" << c.height;
        EXPECT_FALSE(row.black(7, c.middle - 1)) << c.top << "/" << c.height;
        EXPECT_FALSE(row.black(7, c.middle + 1)) << c.top << "/" << c.height;
    }
}

TEST(TreeDrawing, EachGlyphDrawsItsLinesWithoutTheirEndPoints)
{
    // The middle is 2 + 16 / 2 = 10, and x is the centre of the first 12-pixel cell.
    const int top = 2, height = 16, m = 10, x = 6;
    {
        const DrawnRow row(QStringLiteral("| 1"), top, height);
        for (int y = top; y < row.bottom; ++y)
            EXPECT_TRUE(row.black(x, y)) << y;
        EXPECT_FALSE(row.black(x, top - 1));
        EXPECT_FALSE(row.black(x, row.bottom)) << "the end point is not painted";
        EXPECT_FALSE(row.black(x + 1, m));
        EXPECT_FALSE(row.black(x - 1, m));
    }
    {
        const DrawnRow row(QStringLiteral("+ 1"), top, height);
        for (int y = top; y < row.bottom; ++y)
            EXPECT_TRUE(row.black(x, y)) << y;
        EXPECT_FALSE(row.black(x, row.bottom));
        // The horizontal line runs from the centre to the cell's last pixel, 11, and leaves column
        // 12 to the next cell.
        for (int px = x; px < 12; ++px)
            EXPECT_TRUE(row.black(px, m)) << px;
        EXPECT_FALSE(row.black(12, m)) << "the end point is not painted";
        EXPECT_FALSE(row.black(x - 1, m));
    }
    {
        const DrawnRow row(QStringLiteral("\\ 1"), top, height);
        // Row m is included because the horizontal line starts at that very pixel.
        for (int y = top; y <= m; ++y)
            EXPECT_TRUE(row.black(x, y)) << y;
        EXPECT_FALSE(row.black(x, m + 1)) << "a corner stops at the middle";
        for (int px = x; px < 12; ++px)
            EXPECT_TRUE(row.black(px, m)) << px;
        EXPECT_FALSE(row.black(12, m));
    }
    {
        const DrawnRow row(QStringLiteral("  1"), top, height);
        EXPECT_EQ(row.firstInk(0, White), std::nullopt) << "blanks draw nothing";
    }
}

TEST(TreeDrawing, GlyphCellsAreTwelvePixelsWide)
{
    // The cells start at 0, 12, 24 and 36, so their centres are 6, 18, 30 and 42. The branch in
    // the last cell covers 42 to 47.
    const DrawnRow row(QStringLiteral("| |+ 1"), 0, 16);
    EXPECT_TRUE(row.black(6, 0));
    EXPECT_FALSE(row.black(18, 0)) << "the blank cell";
    EXPECT_TRUE(row.black(30, 0));
    EXPECT_TRUE(row.black(42, 15));
    EXPECT_TRUE(row.black(47, 8));
    EXPECT_FALSE(row.black(48, 8));
}

TEST(TreeDrawing, TextTakesTheColourOfItsKind)
{
    // 1 to 4 have colours of their own; 0, 7 and x stand for everything else and share one.
    const std::vector<std::pair<QChar, QColor>> kinds = {
        {QLatin1Char('1'), QColor(0, 128, 0)},   {QLatin1Char('2'), QColor(128, 0, 128)},
        {QLatin1Char('3'), QColor(128, 128, 0)}, {QLatin1Char('4'), QColor(0, 0, 0)},
        {QLatin1Char('0'), QColor(0, 128, 128)}, {QLatin1Char('7'), QColor(0, 128, 128)},
        {QLatin1Char('x'), QColor(0, 128, 128)}};
    for (const auto& [digit, colour] : kinds) {
        const DrawnRow row(QStringLiteral("+MWM ") + digit, 0, 16);
        // Searches from 12 on, past the glyph cell, so the lines can't pass for text.
        EXPECT_TRUE(row.hasColourIn(colour, 12)) << digit.toLatin1();
        for (const auto& [otherDigit, other] : kinds) {
            // Kinds that share the expected colour are skipped, and so is black.
            if (other != colour && other != Black) {
                EXPECT_FALSE(row.hasColourIn(other, 12)) << digit.toLatin1() << " has " << otherDigit.toLatin1();
            }
        }
    }
}

TEST(TreeDrawing, SelectedRowIsWhiteOnDarkBlueWithBlackLines)
{
    const DrawnRow row(QStringLiteral("|+MWM 2"), 0, 16, true);
    // Two opposite corners, to show that the selection fills the whole row and not just the text.
    EXPECT_EQ(row.at(0, 0), DarkBlue);
    EXPECT_EQ(row.at(299, 15), DarkBlue);
    EXPECT_TRUE(row.black(6, 0));
    EXPECT_TRUE(row.black(20, 8));
    // Two glyph cells come first, so the text starts at 24. White replaces the purple that kind 2
    // would otherwise have.
    EXPECT_TRUE(row.hasColourIn(White, 24));
    EXPECT_FALSE(row.hasColourIn(QColor(128, 0, 128), 24));
}

TEST(TreeDrawing, RootTextStartsAtTheLeftEdgeAndChildTextAfterItsGlyph)
{
    const DrawnRow root(QStringLiteral("MWM 1"), 0, 16);
    const auto rootInk = root.firstInk(0, White);
    ASSERT_TRUE(rootInk);
    EXPECT_LE(*rootInk, 2);

    const DrawnRow child(QStringLiteral("|MWM 1"), 0, 16);
    // Starting at 7 skips the vertical line at 6. If no text was drawn at all, value_or(0) makes
    // the check fail.
    EXPECT_GE(child.firstInk(7, White).value_or(0), 12);
}

TEST(TreeDrawing, PlaceholderIsBlackTextWithoutLinesOrDigit)
{
    const QString text = QStringLiteral("(Building menu tree, please wait)");
    // Kind 4 selects black, and the opening bracket must not be taken for a glyph.
    const DrawnRow row(text + QLatin1Char('4'), 0, 16);
    ASSERT_TRUE(row.firstInk(0, White));
    EXPECT_LE(*row.firstInk(0, White), 3);
    EXPECT_TRUE(row.hasColourIn(Black, 0));
    // Anything painted beyond the measured width could only be the digit.
    const int textEnd = QFontMetrics(DrawnRow::font()).horizontalAdvance(text);
    EXPECT_EQ(row.firstInk(textEnd + 1, White), std::nullopt) << "the kind digit is not drawn";
    for (int x = 0; x < textEnd; ++x) {
        for (int y = 0; y < 16; ++y) {
            const QColor c = row.at(x, y);
            // Black text smoothed on white yields greys, whose three components are equal; a
            // tinted pixel would betray another colour. ASSERT stops at the first bad pixel
            // instead of reporting thousands.
            ASSERT_TRUE(c.red() == c.green() && c.green() == c.blue()) << "only black text, at " << x << "," << y;
        }
    }
}

} // namespace
