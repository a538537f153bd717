/*
 * Paints rectangles, rounded paths, borders, skin images and text with Cairo and Pango, in client
 * pixels, for the controls of a paint manager. DrawImage looks images up through the manager and
 * scales the layout's coordinates by its DPI object. It paints either one stretched piece or nine
 * pieces, each through PaintPiece. DrawText and MeasureText share FillLayout and ApplyStyle, which
 * turn plain text or label markup into a Pango layout with the control's font, colour and
 * alignment flags. Markup images and spaces become placeholder characters with shape attributes,
 * and ShapeRenderer paints the images during drawing.
 */
#include "uilib/ui_render.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/codepage.h"
#include "uilib/ui_manager.h"

namespace DuiLib::render {

using lumat::platform::WideToUtf8;

// The colour is packed as 0xAARRGGBB, and each byte is mapped to 0..1 for Cairo.
void SetSourceColor(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

void FillRect(cairo_t* cr, const RECT& rc, uint32_t argb) {
    if (rc.right <= rc.left || rc.bottom <= rc.top)
        return;
    SetSourceColor(cr, argb);
    cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_fill(cr);
}

// Adds a closed path to the current path and neither fills nor strokes it.
void RoundRectPath(cairo_t* cr, const RECT& rc, double rx, double ry) {
    double x = rc.left, y = rc.top, w = rc.right - rc.left, h = rc.bottom - rc.top;
    // The layouts give the corner as the full ellipse size, as the Windows region call does.
    rx = std::min(rx / 2, w / 2);
    // The radii are clamped to half the side, so a corner too large for the box makes a full
    // ellipse instead of overlapping arcs. For example, a 100x40 box with round 10,10 gets radii
    // of 5.
    ry = std::min(ry / 2, h / 2);
    // A corner of zero on either axis gives a plain rectangle.
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Starting a new sub-path keeps cairo_arc from drawing a line from whatever point was current
    // before. Each arc joins the end of the previous one with a straight edge.
    cairo_new_sub_path(cr);
    // A unit circle under a scale becomes an ellipse of the two radii. The path keeps its device
    // coordinates after restore, and restoring keeps the scale away from the line width of a later
    // stroke.
    cairo_save(cr);
    cairo_translate(cr, x + w - rx, y + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + w - rx, y + h - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + rx, y + h - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + rx, y + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
    cairo_restore(cr);
    cairo_close_path(cr);
}

void DrawBorder(cairo_t* cr, const RECT& rc, int size, uint32_t argb, SIZE round) {
    if (size <= 0 || (argb >> 24) == 0)
        return;
    // Cairo strokes are centred on the path, so the path sits half a line inside rc and the whole
    // line stays in rc. For example, rc {0,0,100,40} with size 2 strokes the rectangle from 1,1 to
    // 99,39.
    double half = size / 2.0;
    RECT inner{rc.left, rc.top, rc.right, rc.bottom};
    cairo_save(cr);
    SetSourceColor(cr, argb);
    cairo_set_line_width(cr, size);
    // The rounded path gets the same inset by translating half a line and shrinking the right and
    // bottom edges by a whole line.
    if (round.cx > 0 && round.cy > 0) {
        cairo_translate(cr, half, half);
        inner.right -= size;
        inner.bottom -= size;
        RoundRectPath(cr, inner, round.cx, round.cy);
    } else {
        cairo_rectangle(cr, rc.left + half, rc.top + half, rc.right - rc.left - size,
                        rc.bottom - rc.top - size);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

namespace {

// Paints the surface's source rectangle (surface pixels) into the destination rectangle.
void PaintPiece(cairo_t* cr, cairo_surface_t* surface, double sx, double sy, double sw, double sh,
                double dx, double dy, double dw, double dh, double alpha) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    // The sub-surface is a view of the source rectangle, so scaling and painting it never sample
    // pixels outside the piece.
    cairo_surface_t* piece = cairo_surface_create_for_rectangle(surface, sx, sy, sw, sh);
    cairo_save(cr);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, dw / sw, dh / sh);
    cairo_set_source_surface(cr, piece, 0, 0);
    // Padding repeats the edge pixels of the piece, so filtering at a scaled border does not blend
    // in transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(piece);
}

}  // namespace

// Returns false only when there is no manager, no file, or no image the manager could give.
// Otherwise it returns true, even when the clipped rectangles leave nothing to paint.
bool DrawImage(cairo_t* cr, CPaintManagerUI* manager, const RECT& item,
               const ImageAttributes& imageAttributes) {
    if (manager == nullptr || imageAttributes.empty())
        return false;
    const TImageInfo* image = manager->GetImage(imageAttributes.file, imageAttributes.isFullPath());
    if (image == nullptr)
        return false;
    const CDPI& dpi = *manager->GetDPIObj();
    RECT dest = item;
    if (imageAttributes.hasDest) {
        // dest is in layout units relative to the item, so it is scaled by the DPI and then
        // offset. Only its right and bottom edges are clamped to the item.
        dest = RECT{item.left + dpi.Scale(imageAttributes.dest.left),
                    item.top + dpi.Scale(imageAttributes.dest.top),
                    item.left + dpi.Scale(imageAttributes.dest.right),
                    item.top + dpi.Scale(imageAttributes.dest.bottom)};
        dest.right = std::min(dest.right, item.right);
        dest.bottom = std::min(dest.bottom, item.bottom);
    }
    RECT source{0, 0, image->width, image->height};
    if (imageAttributes.hasSource) {
        // source stays in image units, clamped to the image's size. The factor converts it to
        // surface pixels below: with a factor of 2, source {0,0,10,10} reads surface pixels 0..20.
        source = imageAttributes.source;
        source.right = std::min(source.right, image->width);
        source.bottom = std::min(source.bottom, image->height);
    }
    if (dest.right <= dest.left || dest.bottom <= dest.top || source.right <= source.left ||
        source.bottom <= source.top)
        return true;
    const double f = image->factor;
    const double alpha = imageAttributes.fade / 255.0;
    RECT c = imageAttributes.corner;
    if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
        PaintPiece(cr, image->surface, source.left * f, source.top * f,
                   (source.right - source.left) * f, (source.bottom - source.top) * f, dest.left,
                   dest.top, dest.right - dest.left, dest.bottom - dest.top, alpha);
        return true;
    }
    // Nine pieces: the corners keep their size, the edges stretch one way, the middle both.
    const double sxs[4] = {
        static_cast<double>(source.left), static_cast<double>(source.left + c.left),
        static_cast<double>(source.right - c.right), static_cast<double>(source.right)};
    const double sys[4] = {static_cast<double>(source.top), static_cast<double>(source.top + c.top),
                           static_cast<double>(source.bottom - c.bottom),
                           static_cast<double>(source.bottom)};
    const double dxs[4] = {
        static_cast<double>(dest.left), static_cast<double>(dest.left + dpi.Scale(c.left)),
        static_cast<double>(dest.right - dpi.Scale(c.right)), static_cast<double>(dest.right)};
    const double dys[4] = {
        static_cast<double>(dest.top), static_cast<double>(dest.top + dpi.Scale(c.top)),
        static_cast<double>(dest.bottom - dpi.Scale(c.bottom)), static_cast<double>(dest.bottom)};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // With hole set, the middle piece is skipped and only the frame is painted.
            if (imageAttributes.hole && row == 1 && col == 1)
                continue;
            PaintPiece(cr, image->surface, sxs[col] * f, sys[row] * f,
                       (sxs[col + 1] - sxs[col]) * f, (sys[row + 1] - sys[row]) * f, dxs[col],
                       dys[row], dxs[col + 1] - dxs[col], dys[row + 1] - dys[row], alpha);
        }
    }
    return true;
}

// The image string is parsed again on every call.
bool DrawImage(cairo_t* cr, CPaintManagerUI* manager, const RECT& item, const std::wstring& image) {
    return DrawImage(cr, manager, item, ParseImageString(image));
}

// ---- Text ----

namespace {

// Windows font names of the layouts, which no Linux desktop has, fall back to the CJK
// sans-serif face the client installs, so Chinese text never turns into boxes.
std::string FontFamilies(const std::wstring& name) {
    // An empty name leaves just the fallback list.
    std::string families = WideToUtf8(name);
    if (!families.empty())
        families += ",";
    families += "Noto Sans CJK SC,Noto Sans SC,WenQuanYi Micro Hei,sans-serif";
    return families;
}

PangoFontDescription* MakeFont(const CPaintManagerUI* manager, const TFontInfo& info) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, FontFamilies(info.sFontName).c_str());
    // The size is DPI-scaled and at least one pixel, and it is set in absolute device units, so
    // the context's resolution does not rescale it.
    int px = const_cast<CPaintManagerUI*>(manager)->GetDPIObj()->Scale(info.iSize);
    pango_font_description_set_absolute_size(desc, std::max(1, px) * PANGO_SCALE);
    pango_font_description_set_weight(desc, info.bBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, info.bItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return desc;
}

// Pango calls this for every shape attribute. A path pass, or a shape with no data such as a
// markup space, draws nothing.
void ShapeRenderer(cairo_t* cr, PangoAttrShape* attr, gboolean doPath, gpointer) {
    if (doPath || attr->data == nullptr)
        return;
    const auto* image = static_cast<const TImageInfo*>(attr->data);
    double x = 0, y = 0;
    // The current point is the shape's baseline origin. Since the logical rectangle's y is
    // negative above the baseline, its negation gives the image's top above that point.
    cairo_get_current_point(cr, &x, &y);
    double w = static_cast<double>(attr->logical_rect.width) / PANGO_SCALE;
    double h = static_cast<double>(-attr->logical_rect.y) / PANGO_SCALE;
    double top = y - h;
    double boxH = static_cast<double>(attr->logical_rect.height) / PANGO_SCALE;
    PaintPiece(cr, image->surface, 0, 0, image->width * image->factor,
               image->height * image->factor, x, top, w, boxH, 1.0);
}

// Pango byte offsets into the UTF-8 text. The list takes ownership of attr.
void AddAttr(PangoAttrList* list, PangoAttribute* attr, guint start, guint end) {
    attr->start_index = start;
    attr->end_index = end;
    pango_attr_list_insert(list, attr);
}

// Fills a layout with text (plain or markup) in the control's font and colour.
void FillLayout(PangoLayout* layout, CPaintManagerUI* manager, const std::wstring& text,
                uint32_t argb, int font, bool html) {
    // The font info for this id is used without a null check.
    const TFontInfo* base = manager->GetFontInfo(font);
    PangoFontDescription* desc = MakeFont(manager, *base);
    pango_layout_set_font_description(layout, desc);
    PangoAttrList* attrs = pango_attr_list_new();
    std::string utf8;
    // Multiplying by 257 maps each byte onto Pango's 16-bit range: 255 becomes 65535.
    auto colorAttr = [&](uint32_t c, guint start, guint end) {
        AddAttr(attrs,
                pango_attr_foreground_new(static_cast<guint16>(((c >> 16) & 0xFF) * 257),
                                          static_cast<guint16>(((c >> 8) & 0xFF) * 257),
                                          static_cast<guint16>((c & 0xFF) * 257)),
                start, end);
        AddAttr(attrs,
                pango_attr_foreground_alpha_new(static_cast<guint16>(((c >> 24) & 0xFF) * 257)),
                start, end);
    };
    if (!html) {
        utf8 = WideToUtf8(text);
        // In plain mode the font's underline covers the whole text. In markup mode only underlined
        // and link runs are underlined.
        if (base->bUnderline)
            AddAttr(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0,
                    static_cast<guint>(utf8.size()));
    } else {
        PangoContext* ctx = pango_layout_get_context(layout);
        // The base font's ascent and descent are used below to centre inline images on the line.
        PangoFontMetrics* metrics = pango_context_get_metrics(ctx, desc, nullptr);
        double ascent = pango_font_metrics_get_ascent(metrics) / static_cast<double>(PANGO_SCALE);
        double descent = pango_font_metrics_get_descent(metrics) / static_cast<double>(PANGO_SCALE);
        pango_font_metrics_unref(metrics);
        const CDPI& dpi = *manager->GetDPIObj();
        for (const MarkupRun& run : ParseMarkup(text)) {
            // Offsets are taken in the UTF-8 bytes built so far, because Pango attributes index
            // bytes, not characters.
            guint start = static_cast<guint>(utf8.size());
            switch (run.kind) {
                case MarkupRun::Kind::NewLine:
                    utf8 += "\n";
                    break;
                case MarkupRun::Kind::Space: {
                    utf8 += "\xEF\xBF\xBC";  // U+FFFC holds the place of the space
                    int w = dpi.Scale(std::max(0, run.space));
                    PangoRectangle ink{0, 0, 0, 0};
                    // The shape has a width but no height, so the space widens the line without
                    // raising it. With no data attached, ShapeRenderer paints nothing.
                    PangoRectangle logical{0, 0, w * PANGO_SCALE, 0};
                    AddAttr(attrs, pango_attr_shape_new(&ink, &logical), start,
                            static_cast<guint>(utf8.size()));
                    break;
                }
                case MarkupRun::Kind::Image: {
                    ImageAttributes imageAttributes = ParseImageString(run.text);
                    const TImageInfo* image =
                        manager->GetImage(imageAttributes.file, imageAttributes.isFullPath());
                    // An image the manager cannot give is dropped, with no placeholder and no
                    // space.
                    if (image == nullptr)
                        break;
                    utf8 += "\xEF\xBF\xBC";
                    int w = dpi.Scale(image->width);
                    int h = dpi.Scale(image->height);
                    // Centred on the middle of the text line.
                    double mid = (ascent - descent) / 2;
                    // For example, an ascent of 12 and a descent of 4 put the middle 4 pixels
                    // above the baseline. A 16-pixel image then has top 12, so it spans from 12
                    // above the baseline to 4 below it.
                    int top = static_cast<int>(std::lround(mid + h / 2.0));
                    PangoRectangle rect{0, -top * PANGO_SCALE, w * PANGO_SCALE, h * PANGO_SCALE};
                    AddAttr(attrs,
                            pango_attr_shape_new_with_data(
                                &rect, &rect, const_cast<TImageInfo*>(image), nullptr, nullptr),
                            start, static_cast<guint>(utf8.size()));
                    break;
                }
                case MarkupRun::Kind::Text: {
                    utf8 += WideToUtf8(run.text);
                    guint end = static_cast<guint>(utf8.size());
                    // A run font replaces the base font only for that run's bytes. The description
                    // is copied into the attribute, so it is freed here.
                    if (run.font >= 0) {
                        PangoFontDescription* runDesc =
                            MakeFont(manager, *manager->GetFontInfo(run.font));
                        AddAttr(attrs, pango_attr_font_desc_new(runDesc), start, end);
                        pango_font_description_free(runDesc);
                    }
                    if (run.bold)
                        AddAttr(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
                    if (run.italic)
                        AddAttr(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
                    if (run.underline || !run.link.empty())
                        AddAttr(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start,
                                end);
                    if (run.hasColor)
                        colorAttr(run.color, start, end);
                    break;
                }
            }
        }
    }
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    // The base colour goes first so the runs' own colours, inserted earlier with narrower
    // ranges, still win: Pango applies the last matching attribute of a kind.
    PangoAttrList* withBase = pango_attr_list_new();
    AddAttr(withBase,
            pango_attr_foreground_new(static_cast<guint16>(((argb >> 16) & 0xFF) * 257),
                                      static_cast<guint16>(((argb >> 8) & 0xFF) * 257),
                                      static_cast<guint16>((argb & 0xFF) * 257)),
            0, G_MAXUINT);
    AddAttr(withBase,
            pango_attr_foreground_alpha_new(static_cast<guint16>(((argb >> 24) & 0xFF) * 257)), 0,
            G_MAXUINT);
    pango_attr_list_splice(withBase, attrs, 0, 0);
    // The layout keeps its own reference to the merged list, so both local lists are released
    // here.
    pango_layout_set_attributes(layout, withBase);
    pango_attr_list_unref(withBase);
    pango_attr_list_unref(attrs);
    pango_font_description_free(desc);
}

void ApplyStyle(PangoLayout* layout, UINT style, int width) {
    // A single-line flag overrides word breaking.
    bool wordBreak = (style & DT_WORDBREAK) != 0 && (style & DT_SINGLELINE) == 0;
    bool ellipsis = (style & DT_END_ELLIPSIS) != 0;
    // Without word breaking the text is one paragraph, so line breaks in it, including those from
    // {n}, do not start new lines.
    if (!wordBreak)
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    // A width is set only when wrapping, ellipsis or alignment needs it. Otherwise the layout
    // takes its natural width.
    if (width > 0 && (wordBreak || ellipsis || (style & (DT_CENTER | DT_RIGHT)) != 0))
        pango_layout_set_width(layout, width * PANGO_SCALE);
    if (wordBreak)
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // Ellipsis needs a width to cut at, so a width of zero or less disables it.
    if (ellipsis && width > 0)
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (style & DT_CENTER)
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    else if (style & DT_RIGHT)
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
}

PangoContext* MeasureContext() {
    // A single context, made on first use and never freed, measures text apart from any surface,
    // at a fixed resolution of 96 DPI.
    static PangoContext* context = [] {
        PangoFontMap* map = pango_cairo_font_map_get_default();
        PangoContext* ctx = pango_font_map_create_context(map);
        pango_cairo_context_set_resolution(ctx, 96);
        return ctx;
    }();
    return context;
}

}  // namespace

void DrawText(cairo_t* cr, CPaintManagerUI* manager, const RECT& rc, const std::wstring& text,
              uint32_t argb, int font, UINT style, bool html) {
    if (manager == nullptr || text.empty() || rc.right <= rc.left || rc.bottom <= rc.top)
        return;
    int width = rc.right - rc.left;
    // The layout is created from cr, so it uses the target's font options. Installing the shape
    // renderer lets image placeholders paint.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_cairo_context_set_shape_renderer(pango_layout_get_context(layout), ShapeRenderer, nullptr,
                                           nullptr);
    FillLayout(layout, manager, text, argb, font, html);
    ApplyStyle(layout, style, width);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    double x = rc.left;
    if (pango_layout_get_width(layout) < 0) {
        if (style & DT_CENTER)
            x = rc.left + (width - tw) / 2.0;
        else if (style & DT_RIGHT)
            x = rc.right - tw;
    }
    double y = rc.top;
    int height = rc.bottom - rc.top;
    // For example, a 30-pixel-high box with 17-pixel text starts at floor(6.5) = 6. Text taller
    // than the box under DT_BOTTOM starts above the top and is clipped.
    if (style & DT_VCENTER)
        y = rc.top + std::floor((height - th) / 2.0);
    else if (style & DT_BOTTOM)
        y = rc.bottom - th;
    // The clip keeps overflowing or wrapped text inside rc, and save and restore keep the clip
    // from reaching the caller.
    cairo_save(cr);
    cairo_rectangle(cr, rc.left, rc.top, width, height);
    cairo_clip(cr);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

SIZE MeasureText(CPaintManagerUI* manager, const std::wstring& text, int font, int maxWidth,
                 UINT style, bool html) {
    if (manager == nullptr || text.empty())
        return SIZE{0, 0};
    // The colour does not change the size, so black is used.
    PangoLayout* layout = pango_layout_new(MeasureContext());
    FillLayout(layout, manager, text, 0xFF000000, font, html);
    // Alignment flags are dropped so the width is set only for wrapping or ellipsis. A maxWidth of
    // zero or less measures the natural size.
    ApplyStyle(layout, style & ~static_cast<UINT>(DT_CENTER | DT_RIGHT), maxWidth);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return SIZE{w, h};
}

}  // namespace DuiLib::render
