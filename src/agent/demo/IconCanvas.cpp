/*
 * Draws a small picture in memory and encodes it as the bytes of an icon file. Each cell of the
 * pixel array holds a colour or -1, and the shape methods paint through pixel(), which drops
 * points off the canvas, so a shape may overlap the edge. Later drawing replaces earlier drawing
 * without blending. toIco() leaves the picture unchanged: it builds a palette from the colours in
 * use, then writes headers, palette, image rows and mask in that order.
 */
#include "agent/demo/IconCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace demo {

namespace {

// Little-endian, as the icon format requires.
void put16(std::string& out, int value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

// Initialises m_pixels, so a new canvas is wholly transparent until something is drawn.
std::array<std::int64_t, IconCanvas::Size * IconCanvas::Size> IconCanvas::filled()
{
    std::array<std::int64_t, Size * Size> a{};
    a.fill(-1);
    return a;
}

void IconCanvas::fill(Rgb colour)
{
    m_pixels.fill(colour);
}

void IconCanvas::pixel(int x, int y, Rgb colour)
{
    if (x >= 0 && x < Size && y >= 0 && y < Size)
        m_pixels[static_cast<std::size_t>(y * Size + x)] = colour;
}

void IconCanvas::clear(int x, int y)
{
    if (x >= 0 && x < Size && y >= 0 && y < Size)
        m_pixels[static_cast<std::size_t>(y * Size + x)] = -1;
}

// Corners given in reverse order draw nothing, because the loops do not swap them.
void IconCanvas::rect(int x0, int y0, int x1, int y1, Rgb colour)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            pixel(x, y, colour);
}

void IconCanvas::frame(int x0, int y0, int x1, int y1, Rgb colour)
{
    line(x0, y0, x1, y0, colour);
    line(x0, y1, x1, y1, colour);
    line(x0, y0, x0, y1, colour);
    line(x1, y0, x1, y1, colour);
}

// Bresenham's method, with integers only: err tells which axis is due a step, and both may step at
// once. From (0,0) to (2,1), err starts at 2 - 1 = 1 and the pixels are (0,0), (1,1) and (2,1).
void IconCanvas::line(int x0, int y0, int x1, int y1, Rgb colour)
{
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        pixel(x0, y0, colour);
        // Tested after painting, so both ends are drawn and a line of one point still gives a
        // pixel.
        if (x0 == x1 && y0 == y1)
            break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void IconCanvas::disc(double cx, double cy, double r, Rgb colour)
{
    // Distances run from pixel centres, hence the 0.5: a disc at (16,16) with radius 1 covers the
    // four pixels around that corner.
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r)
                pixel(x, y, colour);
}

void IconCanvas::ring(double cx, double cy, double r, double width, Rgb colour)
{
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // The band lies inside r: radius 10 and width 2 paint distances above 8 and up to 10.
            if (d <= r && d > r - width)
                pixel(x, y, colour);
        }
}

void IconCanvas::polygon(const std::vector<std::pair<double, double>>& points, Rgb colour)
{
    // Even-odd rule, sampled at pixel centres.
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            bool inside = false;
            // j trails i and starts at the last point, which closes the outline. With no points
            // the start value wraps, but the loop never runs.
            for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
                const auto [xi, yi] = points[i];
                const auto [xj, yj] = points[j];
                // The first test holds only when yi and yj differ, so the division cannot be by
                // zero. Its strict comparisons also count a vertex level with the centre
                // consistently for both its edges.
                if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
                    inside = !inside;
            }
            if (inside)
                pixel(x, y, colour);
        }
}

void IconCanvas::gradient(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom)
{
    // At least 1, so a rectangle one row high does not divide by zero.
    const int span = std::max(1, y1 - y0);
    for (int y = y0; y <= y1; ++y) {
        Rgb c = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int a = static_cast<int>((top >> shift) & 0xff), b = static_cast<int>((bottom >> shift) & 0xff);
            // Each channel is blended apart, so none carries into the next. From 0 to 255 over
            // three rows the values are 0, 127 and 255.
            c |= static_cast<Rgb>(a + (b - a) * (y - y0) / span) << shift;
        }
        for (int x = x0; x <= x1; ++x)
            pixel(x, y, c);
    }
}

std::string IconCanvas::toIco() const
{
    // Transparent pixels take no palette place. The map is sorted, so the same picture gives the
    // same palette order every time.
    std::map<Rgb, int> index;
    for (const auto p : m_pixels)
        if (p >= 0)
            index.emplace(static_cast<Rgb>(p), 0);
    if (index.size() > 256)
        throw std::runtime_error("an icon holds at most 256 colours");
    const int bits = index.size() <= 16 ? 4 : 8;
    const int colours = 1 << bits;
    std::vector<Rgb> palette;
    for (auto& [rgb, i] : index) {
        i = static_cast<int>(palette.size());
        palette.push_back(rgb);
    }
    // The palette is written at full length, with unused entries black.
    palette.resize(static_cast<std::size_t>(colours), 0);

    const int xorRow = Size * bits / 8; // 16 or 32 bytes: already a multiple of 4
    const int andRow = 4;               // 32 bits
    // With 16 colours this is 40 + 64 + 32 * 20 = 744 bytes, with 256 it is 40 + 1024 + 32 * 36 =
    // 2216.
    const int imageBytes = 40 + colours * 4 + Size * (xorRow + andRow);

    std::string out;
    put16(out, 0); // ICONDIR
    put16(out, 1);
    put16(out, 1);
    out += static_cast<char>(Size); // ICONDIRENTRY
    out += static_cast<char>(Size);
    // One byte cannot hold 256, so the format writes it as 0.
    out += static_cast<char>(colours == 256 ? 0 : colours);
    out += '\0';
    put16(out, 1);
    put16(out, bits);
    put32(out, static_cast<std::uint32_t>(imageBytes));
    // Where the image starts: 6 bytes of ICONDIR and 16 of ICONDIRENTRY come before it.
    put32(out, 22);

    put32(out, 40); // BITMAPINFOHEADER; the height counts the image and its mask
    put32(out, Size);
    put32(out, 2 * Size);
    put16(out, 1);
    put16(out, bits);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(Size * (xorRow + andRow)));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    // Palette entries are stored blue, green, red, then a zero byte.
    for (const Rgb c : palette) {
        out += static_cast<char>(c & 0xff);
        out += static_cast<char>((c >> 8) & 0xff);
        out += static_cast<char>((c >> 16) & 0xff);
        out += '\0';
    }
    auto at = [this](int x, int y) { return m_pixels[static_cast<std::size_t>(y * Size + x)]; };
    for (int y = Size - 1; y >= 0; --y) { // rows bottom-up
        std::string row(static_cast<std::size_t>(xorRow), '\0');
        for (int x = 0; x < Size; ++x) {
            const auto p = at(x, y);
            const int i = p < 0 ? 0 : index.at(static_cast<Rgb>(p));
            // With 4 bits two pixels share a byte, the left one in the high half: indexes 3 and 5
            // give 0x35.
            if (bits == 8)
                row[static_cast<std::size_t>(x)] = static_cast<char>(i);
            else
                row[static_cast<std::size_t>(x / 2)] |= static_cast<char>(x % 2 ? i : i << 4);
        }
        out += row;
    }
    for (int y = Size - 1; y >= 0; --y) {
        std::uint32_t mask = 0; // most significant bit first; 1: transparent
        for (int x = 0; x < Size; ++x)
            if (at(x, y) < 0)
                mask |= 0x80000000u >> x;
        // High byte first, unlike put32, so that the leftmost pixels land in the first byte of the
        // row.
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((mask >> shift) & 0xff);
    }
    return out;
}

} // namespace demo
