#pragma once

// A small anti-aliased raster canvas and PNG encoder for the few bitmaps the store serves:
// the users' head pictures and the toolbox icons, which the client shows in native
// controls where vector images are not an option.

#include <cstdint>
#include <string>
#include <vector>

namespace lumat::devstore {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

// "#rrggbb" to a colour; black for anything else.
Rgba ParseColor(const std::string& hex, uint8_t alpha = 255);

class Canvas {
  public:
    Canvas(int width, int height);  // transparent

    void VerticalGradient(Rgba top, Rgba bottom);
    void RoundRect(double x, double y, double w, double h, double radius, Rgba color);
    void Ellipse(double cx, double cy, double rx, double ry, Rgba color);
    void Triangle(double x1, double y1, double x2, double y2, double x3, double y3, Rgba color);
    // Keeps only what lies inside the rounded rectangle (a mask for icon and avatar edges).
    void ClipRoundRect(double x, double y, double w, double h, double radius);

    // The canvas as a PNG file (8-bit RGBA, deflated).
    std::string Png() const;

  private:
    template <class Inside>
    void Cover(double x0, double y0, double x1, double y1, Rgba color, Inside inside);
    void Blend(int x, int y, Rgba color, double coverage);

    int width_;
    int height_;
    std::vector<Rgba> pixels_;
};

}  // namespace lumat::devstore
