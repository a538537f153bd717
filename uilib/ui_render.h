#pragma once

// Drawing helpers shared by the controls: colours, rounded rectangles, image strings and
// text (plain or with the inline markup), all with cairo and Pango.

#include <string>

#include "uilib/ui_defs.h"
#include "uilib/ui_parse.h"

typedef struct _cairo cairo_t;

namespace DuiLib {

class CPaintManagerUI;

namespace render {

void SetSourceColor(cairo_t* cr, uint32_t argb);
void FillRect(cairo_t* cr, const RECT& rc, uint32_t argb);
// A rounded rectangle path; radii of 0 give a plain rectangle.
void RoundRectPath(cairo_t* cr, const RECT& rc, double rx, double ry);
void DrawBorder(cairo_t* cr, const RECT& rc, int size, uint32_t argb, SIZE round);

// Draws an image string inside item (dest is relative to item's top-left corner and scaled
// to the window's DPI). False when the image cannot be loaded.
bool DrawImage(cairo_t* cr, CPaintManagerUI* manager, const RECT& item,
               const ImageAttributes& imageAttributes);
bool DrawImage(cairo_t* cr, CPaintManagerUI* manager, const RECT& item, const std::wstring& image);

// Draws text in rc with a DT_ style. With html, the text is inline markup.
void DrawText(cairo_t* cr, CPaintManagerUI* manager, const RECT& rc, const std::wstring& text,
              uint32_t argb, int font, UINT style, bool html);
// The size the text takes; maxWidth limits wrapping and ellipsis (0: no limit).
SIZE MeasureText(CPaintManagerUI* manager, const std::wstring& text, int font, int maxWidth,
                 UINT style, bool html);

}  // namespace render
}  // namespace DuiLib
