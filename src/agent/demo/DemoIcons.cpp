/*
 * Draws twelve small pictures in code and returns them as named icon files. Each drawing function
 * starts with a canvas of its own, lays down shapes from back to front and ends with toIco, so the
 * order of the calls decides what covers what. Outlines and shadows mostly come from drawing a
 * shape in a dark colour and then a smaller or shifted one over it.
 */
#include "agent/demo/DemoIcons.h"

#include "agent/demo/IconCanvas.h"

#include <cmath>
#include <numbers>

namespace demo {

namespace {

// Written as 0xRRGGBB. These are fourteen of the sixteen classic VGA colours; the drawings that
// use nothing else stay within that palette.
constexpr Rgb Black = 0x000000, Maroon = 0x800000, Green = 0x008000, Olive = 0x808000, Navy = 0x000080, Teal = 0x008080,
              Grey = 0x808080, Silver = 0xC0C0C0, Red = 0xFF0000, Lime = 0x00FF00, Yellow = 0xFFFF00, Blue = 0x0000FF,
              Aqua = 0x00FFFF, White = 0xFFFFFF;

// Tests pixel centres, hence the 0.5. Around (16, 16) with radius 4, pixel (12, 16) is 3.54 away
// and is cleared, while (11, 16) is 4.53 away and stays.
void clearDisc(IconCanvas& c, double cx, double cy, double r)
{
    for (int y = 0; y < IconCanvas::Size; ++y)
        for (int x = 0; x < IconCanvas::Size; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r)
                c.clear(x, y);
}

// A rectangle with rounded corners, for bubbles and dice.
void roundRect(IconCanvas& c, int x0, int y0, int x1, int y1, double r, Rgb colour)
{
    // Two crossing bars leave the four corners open for the discs. The inset is r cut to a whole
    // number, so 3.5 insets by 3; r should not exceed half the shorter side.
    c.rect(x0 + static_cast<int>(r), y0, x1 - static_cast<int>(r), y1, colour);
    c.rect(x0, y0 + static_cast<int>(r), x1, y1 - static_cast<int>(r), colour);
    c.disc(x0 + r, y0 + r, r, colour);
    // x1 is the last pixel inside, so the right edge is at x1 + 1. From 1 to 21 with r = 4 the
    // centres are at 5 and 18, equally far from the middle, 11.5.
    c.disc(x1 + 1 - r, y0 + r, r, colour);
    c.disc(x0 + r, y1 + 1 - r, r, colour);
    c.disc(x1 + 1 - r, y1 + 1 - r, r, colour);
}

std::string forum()
{
    IconCanvas c;
    c.rect(2, 4, 29, 27, Maroon);
    c.rect(4, 6, 27, 25, Olive);
    c.rect(6, 8, 14, 15, White);
    c.rect(17, 9, 25, 14, Yellow);
    c.rect(8, 17, 18, 23, Aqua);
    for (int y : {10, 12, 14})
        c.line(7, y, 13, y, Grey);
    for (int y : {11, 13})
        c.line(18, y, 24, y, Grey);
    for (int y : {19, 21})
        c.line(9, y, 17, y, Grey);
    // The pins go on after the notes, each centred on a note's top row: a note from 6 to 14 has
    // its middle at 10.5.
    c.disc(10.5, 8.5, 1.5, Red);
    c.disc(21.5, 9.5, 1.5, Red);
    c.disc(13.5, 17.5, 1.5, Red);
    c.rect(21, 18, 25, 22, Silver);
    return c.toIco();
}

std::string chat()
{
    IconCanvas c;
    roundRect(c, 1, 3, 21, 17, 4, Navy);
    // One pixel smaller on each side than the navy shape, which stays visible as an outline.
    roundRect(c, 2, 4, 20, 16, 3.5, Blue);
    c.polygon({{5, 15}, {10, 15}, {4, 22}}, Blue);
    for (double x : {6.5, 11.5, 16.5})
        c.disc(x, 10.5, 1.6, White);
    roundRect(c, 11, 13, 30, 26, 4, Olive);
    roundRect(c, 12, 14, 29, 25, 3.5, Yellow);
    c.polygon({{23, 24}, {28, 24}, {29, 30}}, Yellow);
    for (int y : {17, 20})
        c.line(15, y, 26, y, Olive);
    c.line(15, 23, 21, 23, Olive);
    return c.toIco();
}

std::string files()
{
    IconCanvas c;
    c.polygon({{2, 8}, {11, 8}, {13, 10}, {29, 10}, {29, 27}, {2, 27}}, Olive);
    c.rect(7, 5, 25, 14, White);
    c.frame(7, 5, 25, 14, Grey);
    for (int y : {7, 9, 11})
        c.line(9, y, 23, y, Silver);
    // The folder's front comes after the sheet and hides its lowest rows, so the paper seems to
    // stand inside.
    c.polygon({{2, 13}, {30, 13}, {28, 27}, {3, 27}}, Yellow);
    c.line(2, 13, 30, 13, Olive);
    c.line(3, 27, 28, 27, Olive);
    c.line(2, 13, 3, 27, Olive);
    c.line(30, 13, 28, 27, Olive);
    return c.toIco();
}

std::string games()
{
    IconCanvas c;
    roundRect(c, 4, 6, 24, 26, 3, Grey);
    roundRect(c, 2, 4, 22, 24, 3, White);
    // The half moves each pip to a pixel's centre; the white die covers 2 to 22, so its middle is
    // 12.5.
    for (auto [x, y] : {std::pair{7.0, 9.0}, {17.0, 9.0}, {12.0, 14.0}, {7.0, 19.0}, {17.0, 19.0}})
        c.disc(x + 0.5, y + 0.5, 2, Black);
    roundRect(c, 19, 17, 30, 28, 2, Maroon);
    roundRect(c, 18, 16, 29, 27, 2, Red);
    c.disc(21.5, 19.5, 1.3, White);
    c.disc(25.5, 23.5, 1.3, White);
    return c.toIco();
}

std::string mail()
{
    IconCanvas c;
    c.rect(2, 8, 29, 25, White);
    c.frame(2, 8, 29, 25, Black);
    // The envelope covers columns 2 to 29 and has no single middle column, so the flap's two lines
    // end side by side at 15 and 16.
    c.line(2, 8, 15, 18, Black);
    c.line(29, 8, 16, 18, Black);
    c.line(2, 25, 12, 16, Grey);
    c.line(29, 25, 19, 16, Grey);
    c.rect(23, 10, 27, 14, Red);
    c.frame(23, 10, 27, 14, Maroon);
    return c.toIco();
}

std::string help()
{
    IconCanvas c;
    c.disc(16, 16, 15, Navy);
    c.disc(16, 16, 13.5, Blue);
    c.ring(16, 12, 7, 3, White);
    c.rect(6, 12, 16, 20, Blue); // opens the ring into a hook
    // Three parallel strokes, one pixel apart, make one thick stroke from the hook to the stem.
    c.line(20, 16, 16, 19, White);
    c.line(21, 16, 17, 19, White);
    c.line(19, 16, 15, 19, White);
    c.rect(15, 18, 17, 21, White);
    c.disc(16, 25.5, 1.8, White);
    return c.toIco();
}

std::string settings()
{
    IconCanvas c;
    for (int k = 0; k < 8; ++k) {
        const double a = k * std::numbers::pi / 4, ca = std::cos(a), sa = std::sin(a);
        // Maps a distance r along the spoke and w across it to canvas coordinates. For k = 0,
        // at(8, -2.8) is (24, 13.2); for k = 2 the spoke points down and it is (18.8, 24).
        auto at = [&](double r, double w) { return std::pair{16 + r * ca - w * sa, 16 + r * sa + w * ca}; };
        // The teeth start at radius 8, under the disc of radius 11, so no gap shows at their
        // roots.
        c.polygon({at(8, -2.8), at(14.5, -2.2), at(14.5, 2.2), at(8, 2.8)}, Grey);
    }
    c.disc(16, 16, 11, Grey);
    c.disc(16, 16, 9.5, Silver);
    c.disc(16, 16, 6, Grey);
    clearDisc(c, 16, 16, 4);
    return c.toIco();
}

std::string news()
{
    IconCanvas c;
    c.rect(5, 4, 28, 29, Grey);
    c.rect(3, 2, 26, 27, White);
    c.frame(3, 2, 26, 27, Black);
    c.rect(5, 4, 24, 7, Black);
    c.rect(5, 10, 13, 17, Teal);
    c.disc(9.5, 13.5, 2, Yellow);
    // Short lines fill the space beside the picture; the longer ones below start at the left
    // margin.
    for (int y : {10, 12, 14, 16})
        c.line(15, y, 24, y, Grey);
    for (int y : {19, 21, 23, 25})
        c.line(5, y, 24, y, Grey);
    return c.toIco();
}

std::string account()
{
    IconCanvas c;
    c.disc(16, 10, 6.5, Black);
    c.disc(16, 10, 5.5, Yellow);
    c.disc(16, 30, 12.5, Black);
    c.disc(16, 30, 11.5, Teal);
    c.rect(0, 30, 31, 31, Teal);
    // The shoulders are discs centred at y = 30 that run past the bottom edge. Emptying rows 30
    // and 31 makes the figure end at row 29, so this must follow the discs.
    for (int x = 0; x < 32; ++x)
        for (int y = 30; y < 32; ++y)
            c.clear(x, y);
    c.polygon({{14, 18}, {18, 18}, {16, 23}}, White);
    return c.toIco();
}

std::string home()
{
    IconCanvas c;
    c.rect(6, 14, 26, 29, White);
    c.frame(6, 14, 26, 29, Black);
    c.polygon({{2, 15}, {16, 3}, {30, 15}}, Red);
    c.line(2, 15, 16, 3, Maroon);
    c.line(16, 3, 30, 15, Maroon);
    // Comes after the roof so that the chimney's foot overlaps the slope, which is at about y =
    // 9.9 where x is 24.
    c.rect(21, 5, 24, 10, Maroon);
    c.rect(13, 20, 18, 29, Olive);
    c.pixel(17, 25, Yellow);
    c.rect(8, 17, 11, 20, Aqua);
    c.frame(8, 17, 11, 20, Navy);
    c.rect(21, 17, 24, 20, Aqua);
    c.frame(21, 17, 24, 20, Navy);
    c.line(0, 30, 31, 30, Green);
    c.line(0, 31, 31, 31, Green);
    return c.toIco();
}

std::string download()
{
    IconCanvas c;
    c.rect(3, 22, 28, 29, Grey);
    c.rect(5, 22, 26, 26, Silver);
    c.rect(12, 2, 19, 13, Green);
    c.polygon({{6, 13}, {26, 13}, {16, 24}}, Green);
    // Row 13 of the lime shaft covers the top of the green head, so no dark line parts shaft and
    // head.
    c.rect(13, 3, 18, 13, Lime);
    c.polygon({{8.5, 14}, {23.5, 14}, {16, 22.5}}, Lime);
    c.rect(22, 27, 25, 28, Lime);
    return c.toIco();
}

// The one in 256 colours: a sky that blends from blue to pale.
std::string weather()
{
    IconCanvas c;
    c.gradient(0, 0, 31, 31, 0x1E5AC8, 0xC8E6FF);
    // Smaller discs in lighter tones give the sun its glow: the last has radius 4 and colour
    // 0xFFD020. The steps are small enough that no colour channel carries into the next.
    for (int r = 0; r < 5; ++r)
        c.disc(11, 11, 8 - r, static_cast<Rgb>(0xFFA000 + r * 0x000C00 + r * 8));
    c.disc(14, 22, 5, White);
    c.disc(20, 19, 6.5, White);
    c.disc(25, 22, 4.5, White);
    c.rect(10, 22, 29, 27, White);
    c.line(11, 27, 29, 27, Silver);
    return c.toIco();
}

} // namespace

// Draws all twelve again on each call. The names without .ICO are those in the icon column of the
// table in DemoPages.cpp, so a page with a new icon needs an entry here too.
std::vector<DemoIcon> DrawDemoIcons()
{
    return {
        {"FORUM.ICO", forum()},     {"CHAT.ICO", chat()}, {"FILES.ICO", files()},       {"GAMES.ICO", games()},
        {"MAIL.ICO", mail()},       {"HELP.ICO", help()}, {"SETTINGS.ICO", settings()}, {"NEWS.ICO", news()},
        {"ACCOUNT.ICO", account()}, {"HOME.ICO", home()}, {"DOWNLOAD.ICO", download()}, {"WEATHER.ICO", weather()},
    };
}

} // namespace demo
