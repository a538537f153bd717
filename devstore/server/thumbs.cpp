#include "devstore/server/thumbs.h"

#include <cstdio>
#include <string>

#include "devstore/server/ooxml.h"
#include "devstore/server/raster.h"

namespace lumat::devstore {

namespace {

constexpr char kFont[] = "'Noto Sans CJK SC','PingFang SC','Microsoft YaHei',sans-serif";

// Characters, not bytes: the titles are mostly three-byte CJK characters.
int CharCount(const std::string& text) {
    int n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string Rect(double x, double y, double w, double h, const std::string& fill, double rx = 0,
                 double opacity = 1) {
    return "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" +
           Num(h) + "\" rx=\"" + Num(rx) + "\" fill=\"" + fill + "\"" +
           (opacity < 1 ? " fill-opacity=\"" + Num(opacity) + "\"" : "") + "/>";
}

std::string Circle(double cx, double cy, double r, const std::string& fill, double opacity = 1) {
    return "<circle cx=\"" + Num(cx) + "\" cy=\"" + Num(cy) + "\" r=\"" + Num(r) + "\" fill=\"" +
           fill + "\"" + (opacity < 1 ? " fill-opacity=\"" + Num(opacity) + "\"" : "") + "/>";
}

std::string Text(double x, double y, const std::string& text, double size, const std::string& fill,
                 int weight = 400, const char* anchor = "start", double spacing = 0) {
    return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" font-family=\"" + kFont +
           "\" font-size=\"" + Num(size) + "\" font-weight=\"" + std::to_string(weight) +
           "\" fill=\"" + fill + "\" text-anchor=\"" + anchor + "\"" +
           (spacing != 0 ? " letter-spacing=\"" + Num(spacing) + "\"" : "") + ">" +
           XmlEscape(text) + "</text>";
}

// Grey bars that stand for lines of body text.
std::string Lines(double x, double y, double w, int count, double gap, const std::string& fill) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        double width = (i % 4 == 3) ? w * 0.62 : w * (0.86 + 0.14 * ((i * 7) % 3) / 2.0);
        out += Rect(x, y + i * gap, width, gap * 0.42, fill, gap * 0.2);
    }
    return out;
}

std::string Svg(int w, int h, const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(w) + " " +
           std::to_string(h) + "\" width=\"" + std::to_string(w) + "\" height=\"" +
           std::to_string(h) + "\">" + body + "</svg>";
}

std::string Presentation(const Template& t, const Palette& p) {
    const int w = 320;
    const int h = 180;
    std::string primary = p.primary, secondary = p.secondary, accent = p.accent, light = p.light;
    double titleSize = std::min(26.0, 200.0 / std::max(1, CharCount(t.topic)));
    std::string b;
    b += "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" "
         "stop-color=\"" +
         primary + "\"/><stop offset=\"1\" stop-color=\"" + secondary +
         "\"/></linearGradient></defs>";
    switch (t.layout) {
        case 0:
            b += Rect(0, 0, w, h, "url(#g)");
            b += Circle(262, 28, 86, "#ffffff", 0.08);
            b += Circle(286, 150, 38, accent, 0.9);
            b += Rect(26, 62, 5, 52, accent, 2);
            b += Text(42, 86, t.topic, titleSize, "#ffffff", 700);
            b += Text(42, 108, "BUSINESS · " + t.sub, 9, "#ffffff", 400, "start", 1);
            b += Rect(42, 140, 70, 16, "#ffffff", 8, 0.18);
            b += Text(77, 151.5, "汇报人：Lumat", 7.5, "#ffffff", 400, "middle");
            break;
        case 1:
            b += Rect(0, 0, w, h, "#ffffff");
            b += Rect(0, 0, 150, h, primary);
            b += Circle(150, 90, 36, accent);
            b += Text(22, 84, t.topic, std::min(titleSize, 18.0), "#ffffff", 700);
            b += Text(22, 104, t.sub, 9, "#ffffff", 400);
            for (int i = 0; i < 3; ++i) {
                b += Circle(206, 52.0 + i * 38, 9, i == 1 ? accent : primary);
                b += Rect(222, 47.0 + i * 38, 74, 5, "#2b2f36", 2.5, 0.75);
                b += Rect(222, 56.0 + i * 38, 52, 4, "#9aa3b2", 2);
            }
            break;
        case 2:
            b += Rect(0, 0, w, h, light);
            b += Rect(0, 0, w, 12, primary);
            b += Rect(0, h - 12, w, 12, primary);
            b += Circle(40, 150, 46, accent, 0.35);
            b += Circle(290, 34, 30, secondary, 0.25);
            b += Text(w / 2.0, 88, t.topic, titleSize, primary, 800, "middle");
            b += Rect(w / 2.0 - 24, 100, 48, 3, accent, 1.5);
            b += Text(w / 2.0, 122, t.sub + " · 通用模板", 9, "#5b6475", 400, "middle");
            break;
        default:
            b += Rect(0, 0, w, h, "url(#g)");
            b += Circle(30, 20, 60, "#ffffff", 0.10);
            b += Circle(300, 170, 70, "#ffffff", 0.10);
            b += Rect(46, 40, 228, 100, "#ffffff", 10, 0.96);
            b += Text(w / 2.0, 90, t.topic, std::min(titleSize, 22.0), secondary, 800, "middle");
            b += Text(w / 2.0, 114, "CREATIVE TEMPLATE", 8, primary, 400, "middle", 2);
            b += Rect(w / 2.0 - 14, 124, 28, 3, accent, 1.5);
            break;
    }
    return Svg(w, h, b);
}

std::string Document(const Template& t, const Palette& p) {
    const int w = 240;
    const int h = 320;
    std::string primary = p.primary, accent = p.accent, light = p.light;
    double titleSize = std::min(17.0, 170.0 / std::max(1, CharCount(t.topic)));
    std::string b = Rect(0, 0, w, h, "#ffffff");
    if (t.sub == "求职简历") {
        b += Rect(0, 0, 78, h, primary);
        b += Circle(39, 52, 24, "#ffffff", 0.9);
        b += Circle(39, 46, 8, light);
        b += Rect(27, 58, 24, 12, light, 6);
        b += Lines(14, 96, 50, 5, 12, "#ffffff");
        b += Text(92, 44, "个人简历", 17, "#1f2937", 700);
        b += Text(92, 60, "RESUME · " + t.topic, 7, "#6b7280");
        for (int i = 0; i < 3; ++i) {
            double y = 84 + i * 74;
            b += Rect(92, y, 4, 12, accent, 1);
            b += Text(102, y + 10, i == 0 ? "教育背景" : (i == 1 ? "工作经历" : "技能证书"), 9.5,
                      "#1f2937", 700);
            b += Lines(92, y + 22, 128, 4, 11, "#e3e7ee");
        }
        return Svg(w, h, b);
    }
    switch (t.layout % 2) {
        case 0:
            b += Rect(0, 0, w, 84, primary);
            b += Circle(214, 16, 40, "#ffffff", 0.12);
            b += Text(20, 56, t.topic, titleSize, "#ffffff", 700);
            b += Text(20, 72, t.sub, 8, "#ffffff", 400);
            break;
        default:
            b += Rect(20, 38, 4, 32, accent, 2);
            b += Text(32, 56, t.topic, titleSize, primary, 700);
            b += Text(32, 68, t.sub + " · Lumat", 7.5, "#6b7280");
            b += Rect(20, 80, 200, 1.2, "#e5e7eb");
            break;
    }
    for (int i = 0; i < 3; ++i) {
        double y = 100 + i * 70;
        b += Rect(20, y, 56, 8, i == 1 ? accent : primary, 4, 0.85);
        b += Lines(20, y + 16, 200, 4, 12, "#e3e7ee");
    }
    return Svg(w, h, b);
}

std::string Contract(const Template& t, const Palette& p) {
    const int w = 240;
    const int h = 320;
    double titleSize = std::min(16.0, 160.0 / std::max(1, CharCount(t.topic)));
    std::string b = Rect(0, 0, w, h, "#ffffff");
    b += Rect(0, 0, w, 5, p.primary);
    b += Text(w / 2.0, 46, t.topic, titleSize, "#111827", 700, "middle", 1);
    b += Text(216, 60, "编号：LM-2024", 6.5, "#9ca3af", 400, "end");
    b += Text(24, 78, "甲方：", 8, "#374151");
    b += Rect(50, 72, 120, 1, "#9ca3af");
    b += Text(24, 94, "乙方：", 8, "#374151");
    b += Rect(50, 88, 120, 1, "#9ca3af");
    for (int i = 0; i < 4; ++i) {
        double y = 114 + i * 40;
        static const char* kClauses[] = {"第一条", "第二条", "第三条", "第四条"};
        b += Text(24, y, kClauses[i], 8, p.primary, 700);
        b += Lines(24, y + 8, 192, 2, 10, "#e5e7eb");
    }
    b += Text(24, 284, "甲方（签章）", 7.5, "#374151");
    b += Text(132, 284, "乙方（签章）", 7.5, "#374151");
    b += "<circle cx=\"180\" cy=\"266\" r=\"24\" fill=\"none\" stroke=\"#d33a3a\" "
         "stroke-width=\"2\" stroke-opacity=\"0.75\"/>";
    b +=
        "<text x=\"180\" y=\"262\" font-family=\"" + std::string(kFont) +
        "\" font-size=\"16\" fill=\"#d33a3a\" fill-opacity=\"0.8\" text-anchor=\"middle\">★</text>";
    b += "<text x=\"180\" y=\"278\" font-family=\"" + std::string(kFont) +
         "\" font-size=\"6\" fill=\"#d33a3a\" fill-opacity=\"0.8\" "
         "text-anchor=\"middle\">合同专用章</text>";
    return Svg(w, h, b);
}

std::string Workbook(const Template& t, const Palette& p) {
    const int w = 320;
    const int h = 200;
    std::string b = Rect(0, 0, w, h, "#ffffff");
    b += Text(w / 2.0, 26, t.topic, 13, p.primary, 700, "middle", 1);
    b += Text(304, 32, "单位：元", 7, "#9ca3af", 400, "end");
    const int cols = 5;
    const double x0 = 16, y0 = 38, cw = 57.6, rh = 16;
    b += Rect(x0, y0, cw * cols, rh, p.primary);
    static const char* kHead[] = {"项目", "一季度", "二季度", "三季度", "合计"};
    for (int c = 0; c < cols; ++c)
        b += Text(x0 + cw * c + cw / 2, y0 + 11, kHead[c], 7.5, "#ffffff", 700, "middle");
    for (int r = 1; r <= 8; ++r) {
        double y = y0 + rh * r;
        if (r % 2 == 0)
            b += Rect(x0, y, cw * cols, rh, p.light);
        b += Rect(x0, y + rh - 0.6, cw * cols, 0.6, "#e5e7eb");
        b += Rect(x0 + 6, y + 6, 28, 4, "#9aa3b2", 2);
        for (int c = 1; c < cols; ++c) {
            int value = 1000 + (t.id * 31 + r * 97 + c * 53) % 8999;
            b += Text(x0 + cw * (c + 1) - 6, y + 11, std::to_string(value), 7,
                      c == cols - 1 ? p.secondary : std::string("#4b5563"),
                      c == cols - 1 ? 700 : 400, "end");
        }
    }
    if (t.layout % 2 == 1) {
        // The chart variants show a small bar chart over the right of the table.
        b += Rect(206, 118, 98, 70, "#ffffff", 6);
        b += "<rect x=\"206\" y=\"118\" width=\"98\" height=\"70\" rx=\"6\" fill=\"none\" "
             "stroke=\"#e5e7eb\"/>";
        for (int i = 0; i < 5; ++i) {
            double bh = 12 + (t.id * 13 + i * 29) % 40;
            b += Rect(216 + i * 17, 180 - bh, 10, bh, i % 2 ? p.accent : p.primary, 2);
        }
    }
    return Svg(w, h, b);
}

std::string Poster(const Template& t, const Palette& p) {
    const int w = 240;
    const int h = 340;
    double titleSize = std::min(30.0, 190.0 / std::max(1, CharCount(t.topic)));
    std::string b;
    b += "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" "
         "stop-color=\"" +
         std::string(p.primary) + "\"/><stop offset=\"1\" stop-color=\"" + p.secondary +
         "\"/></linearGradient></defs>";
    b += Rect(0, 0, w, h, "url(#g)");
    b += Circle(200, 60, 70, p.accent, 0.85);
    b += Circle(30, 250, 90, "#ffffff", 0.08);
    b += Text(24, 128, t.topic, titleSize, "#ffffff", 900);
    b += Text(24, 152, "LUMAT DESIGN · " + t.sub, 8, "#ffffff", 400, "start", 1.5);
    b += Rect(24, 176, 120, 1.5, "#ffffff", 0, 0.6);
    b += Lines(24, 192, 150, 3, 12, "#ffffff");
    b += Rect(24, 276, 110, 30, p.accent, 15);
    b += Text(79, 295, "立即咨询", 11, "#1f2937", 700, "middle");
    return Svg(w, h, b);
}

}  // namespace

std::string ThumbnailSvg(const Template& t) {
    const Palette& p = PaletteAt(t.paletteIndex);
    switch (t.category) {
        case Category::Ppt:
            return Presentation(t, p);
        case Category::Word:
            return Document(t, p);
        case Category::Excel:
            return Workbook(t, p);
        case Category::Contract:
            return Contract(t, p);
        case Category::Ad:
            return Poster(t, p);
    }
    return Presentation(t, p);
}

std::string AvatarPng(int userRecordId) {
    // The brighter looks only: a head picture is small and sits on dark and light bars.
    static const int kLooks[] = {0, 1, 2, 6, 7, 10, 11};
    const Palette& p = PaletteAt(kLooks[static_cast<unsigned>(userRecordId) % std::size(kLooks)]);
    Canvas c(96, 96);
    c.VerticalGradient(ParseColor(p.primary), ParseColor(p.secondary));
    c.Ellipse(48, 38, 17, 17, ParseColor("#ffffff", 235));
    c.Ellipse(48, 92, 32, 28, ParseColor("#ffffff", 235));
    c.ClipRoundRect(0, 0, 96, 96, 48);
    return c.Png();
}

}  // namespace lumat::devstore
