#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A 32 x 32 picture drawn pixel by pixel and written as a Windows icon file
// (one image, 16 or 256 colours, with a transparency mask), the format the
// host's graphical clients show beside a menu selection.
namespace demo {

using Rgb = std::uint32_t; // 0xRRGGBB

class IconCanvas
{
public:
    static constexpr int Size = 32;

    void fill(Rgb colour);
    void pixel(int x, int y, Rgb colour);
    // Inclusive corners.
    void rect(int x0, int y0, int x1, int y1, Rgb colour);
    void frame(int x0, int y0, int x1, int y1, Rgb colour);
    void line(int x0, int y0, int x1, int y1, Rgb colour);
    void disc(double cx, double cy, double r, Rgb colour);
    void ring(double cx, double cy, double r, double width, Rgb colour);
    void polygon(const std::vector<std::pair<double, double>>& points, Rgb colour);
    // A vertical blend from top to bottom inside the rectangle (needs the 256-colour form).
    void gradient(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom);
    void clear(int x, int y); // makes the pixel transparent

    // The icon file: 16 colours when the picture uses at most 16, else 256.
    // Throws std::runtime_error when it uses more than 256 colours.
    std::string toIco() const;

private:
    // -1: transparent
    std::array<std::int64_t, Size* Size> m_pixels = filled();
    static std::array<std::int64_t, Size * Size> filled();
};

} // namespace demo
