/*
 * Draws filled shapes onto an RGBA pixel buffer with 4×4 supersampled coverage and encodes the
 * result as a PNG. Each shape method gives Cover a bounding box and an inside-test. Cover counts
 * how many of a pixel's 16 sample points pass, and Blend composites the colour over the pixel by
 * that fraction. VerticalGradient overwrites every pixel instead of blending, so it goes first;
 * ClipRoundRect scales alpha that is already drawn, so it goes last. Png serialises the buffer
 * with zlib into IHDR, IDAT and IEND chunks.
 */
#include "devstore/server/raster.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumat::devstore {

namespace {

constexpr int kSamples = 4;  // per axis: 16 samples per pixel

// Writes most significant byte first, as PNG requires for lengths, sizes and CRCs.
void Put32(std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PNG chunk is length, four-byte type, data, then the CRC-32 of type and data but not the
// length. That is why body joins the type and the data before the CRC is taken.
void Chunk(std::string& out, const char* type, const std::string& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

// Clamping the point into the rectangle shrunk by r gives the nearest corner-circle centre. Along
// the straight edges the distance comes out zero, so only the corners are rounded. std::clamp
// needs its low bound no higher than its high one, so r may be at most half of w and h.
bool InRoundRect(double px, double py, double x, double y, double w, double h, double r) {
    if (px < x || py < y || px > x + w || py > y + h)
        return false;
    double cx = std::clamp(px, x + r, x + w - r);
    double cy = std::clamp(py, y + r, y + h - r);
    double dx = px - cx;
    double dy = py - cy;
    return dx * dx + dy * dy <= r * r;
}

}  // namespace

// Only a seven-character string starting with '#' is parsed. Any other text keeps the default
// black with the given alpha.
Rgba ParseColor(const std::string& hex, uint8_t alpha) {
    Rgba c;
    c.a = alpha;
    if (hex.size() == 7 && hex[0] == '#') {
        auto v = std::stoul(hex.substr(1), nullptr, 16);
        c.r = static_cast<uint8_t>((v >> 16) & 0xFF);
        c.g = static_cast<uint8_t>((v >> 8) & 0xFF);
        c.b = static_cast<uint8_t>(v & 0xFF);
    }
    return c;
}

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      pixels_(static_cast<size_t>(width * height), Rgba{0, 0, 0, 0}) {}

void Canvas::Blend(int x, int y, Rgba color, double coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0)
        return;
    Rgba& d = pixels_[static_cast<size_t>(y * width_ + x)];
    double sa = color.a / 255.0 * coverage;
    double da = d.a / 255.0;
    double oa = sa + da * (1 - sa);
    // When both pixels are fully transparent, the pixel is left as it is, avoiding a division by
    // zero.
    if (oa <= 0)
        return;
    auto mix = [&](uint8_t s, uint8_t dst) {
        return static_cast<uint8_t>(std::lround((s * sa + dst * da * (1 - sa)) / oa));
    };
    d = {mix(color.r, d.r), mix(color.g, d.g), mix(color.b, d.b),
         static_cast<uint8_t>(std::lround(oa * 255))};
}

template <class Inside>
void Canvas::Cover(double x0, double y0, double x1, double y1, Rgba color, Inside inside) {
    // The box is widened to whole pixels and cut to the canvas, so a shape partly outside is drawn
    // only where it overlaps.
    int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
    int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
    int ix1 = std::min(width_ - 1, static_cast<int>(std::ceil(x1)));
    int iy1 = std::min(height_ - 1, static_cast<int>(std::ceil(y1)));
    for (int y = iy0; y <= iy1; ++y) {
        for (int x = ix0; x <= ix1; ++x) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    if (inside(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples))
                        ++hits;
            // Blend ignores zero coverage, so box pixels outside the shape stay untouched.
            Blend(x, y, color, static_cast<double>(hits) / (kSamples * kSamples));
        }
    }
}

void Canvas::VerticalGradient(Rgba top, Rgba bottom) {
    for (int y = 0; y < height_; ++y) {
        // t runs from 0 on the top row to 1 on the bottom row. A one-row canvas gets the top
        // colour.
        double t = height_ > 1 ? static_cast<double>(y) / (height_ - 1) : 0;
        auto lerp = [t](uint8_t a, uint8_t b) {
            // (b - a) is computed as int, so it can be negative: a 200, b 100 and t 0.5 give 150.
            return static_cast<uint8_t>(std::lround(a + (b - a) * t));
        };
        Rgba c{lerp(top.r, bottom.r), lerp(top.g, bottom.g), lerp(top.b, bottom.b),
               lerp(top.a, bottom.a)};
        for (int x = 0; x < width_; ++x) pixels_[static_cast<size_t>(y * width_ + x)] = c;
    }
}

void Canvas::RoundRect(double x, double y, double w, double h, double radius, Rgba color) {
    Cover(x, y, x + w, y + h, color,
          [=](double px, double py) { return InRoundRect(px, py, x, y, w, h, radius); });
}

void Canvas::Ellipse(double cx, double cy, double rx, double ry, Rgba color) {
    Cover(cx - rx, cy - ry, cx + rx, cy + ry, color, [=](double px, double py) {
        double dx = (px - cx) / rx;
        double dy = (py - cy) / ry;
        return dx * dx + dy * dy <= 1;
    });
}

void Canvas::Triangle(double x1, double y1, double x2, double y2, double x3, double y3,
                      Rgba color) {
    // The sign of this cross product tells which side of the edge from a to b the point lies on.
    auto edge = [](double ax, double ay, double bx, double by, double px, double py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    Cover(std::min({x1, x2, x3}), std::min({y1, y2, y3}), std::max({x1, x2, x3}),
          std::max({y1, y2, y3}), color, [=](double px, double py) {
              double a = edge(x1, y1, x2, y2, px, py);
              double b = edge(x2, y2, x3, y3, px, py);
              double c = edge(x3, y3, x1, y1, px, py);
              // Accepting all non-negative or all non-positive values makes the test work for
              // either winding order of the corners.
              return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
          });
}

void Canvas::ClipRoundRect(double x, double y, double w, double h, double radius) {
    for (int py = 0; py < height_; ++py) {
        for (int px = 0; px < width_; ++px) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    if (InRoundRect(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples, x, y, w,
                                    h, radius))
                        ++hits;
            Rgba& p = pixels_[static_cast<size_t>(py * width_ + px)];
            // Multiplies before dividing in integers, so alpha 255 with 8 of 16 hits becomes 127.
            // Pixels fully outside become transparent but keep their colour values.
            p.a = static_cast<uint8_t>(p.a * hits / (kSamples * kSamples));
        }
    }
}

std::string Canvas::Png() const {
    std::string raw;
    // Each row is one filter-type byte followed by width × 4 bytes.
    raw.reserve(static_cast<size_t>(height_ * (width_ * 4 + 1)));
    for (int y = 0; y < height_; ++y) {
        raw += '\0';  // filter: none
        for (int x = 0; x < width_; ++x) {
            const Rgba& p = pixels_[static_cast<size_t>(y * width_ + x)];
            raw += static_cast<char>(p.r);
            raw += static_cast<char>(p.g);
            raw += static_cast<char>(p.b);
            raw += static_cast<char>(p.a);
        }
    }
    // compressBound gives the worst-case size, so the level-9 output always fits. packedSize then
    // holds the real length.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK)
        throw std::runtime_error("png: deflate failed");
    packed.resize(packedSize);

    // The fixed eight-byte PNG signature.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    Put32(header, static_cast<uint32_t>(width_));
    Put32(header, static_cast<uint32_t>(height_));
    header += static_cast<char>(8);  // bit depth
    header += static_cast<char>(6);  // RGBA
    header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", "");
    return png;
}

}  // namespace lumat::devstore
