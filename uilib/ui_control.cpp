/*
 * Implements the control tree: CControlUI keeps one control's rectangle, size limits, colours,
 * visibility and focus, paints itself with cairo and passes presses and wheel turns up to its
 * parent, while CContainerUI owns its children, deletes them, and hands its manager, visibility
 * and enabled state down to them. Layout runs from the top: a container's SetPos stores its own
 * rectangle, works out each visible child's rectangle and calls that child's SetPos, which
 * recurses further down. Sizes are stored unscaled and scaled through the manager when read.
 * CLineLayoutUI places rows and columns with one two-pass algorithm read through LineAxis, and
 * adds wheel scrolling. CTabLayoutUI shows only its selected page, and CAnimationTabLayoutUI
 * slides a newly selected page in, one manager timer tick per frame.
 */
#include "uilib/ui_control.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

#include "uilib/ui_easing.h"
#include "uilib/ui_manager.h"
#include "uilib/ui_parse.h"
#include "uilib/ui_render.h"

namespace DuiLib {

namespace {
// Exact, case-sensitive comparison of two wide C strings; both must be non-null.
bool Is(const wchar_t* a, const wchar_t* b) {
    return std::wcscmp(a, b) == 0;
}
// Rectangles are half-open, so two rectangles that only share an edge do not intersect;
// {0,0,10,10} and {10,0,20,10} give false.
bool Intersects(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
// The right and bottom edges are excluded: in {0,0,10,10} the point (9,9) is inside and (10,5) is
// not.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
}  // namespace

// ---- CControlUI ----

CControlUI::CControlUI() = default;

// The manager is given this control before the native widget is released, while m_pManager is
// still set, so SetNativeWidget below can also unregister the widget from that manager.
CControlUI::~CControlUI() {
    if (m_pManager != nullptr)
        m_pManager->ReapObjects(this);
    SetNativeWidget(nullptr);
}

// Interface lookup by name: each class answers its own names and otherwise asks its base class,
// and this base class ends the chain with nullptr.
void* CControlUI::GetInterface(const wchar_t* name) {
    return Is(name, L"Control") ? this : nullptr;
}

// Keeps native-widget registration in step with the manager: a widget registered with the old
// manager is unregistered there before the pointer changes, then registered with the new one.
// DoInit runs only when init is requested and a manager exists.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    if (m_pManager != nullptr && m_pManager != manager && m_pNative != nullptr)
        m_pManager->UnregisterNativeControl(this);
    m_pManager = manager;
    m_pParent = parent;
    if (m_pManager != nullptr && m_pNative != nullptr)
        m_pManager->RegisterNativeControl(this);
    if (init && m_pManager != nullptr)
        DoInit();
}

// Without a manager, values come back unscaled, so sizes read before the control is attached are
// the raw attribute values.
int CControlUI::Scale(int v) const {
    return m_pManager != nullptr ? m_pManager->GetDPIObj()->Scale(v) : v;
}

RECT CControlUI::ScaleRect(RECT rc) const {
    return m_pManager != nullptr ? m_pManager->GetDPIObj()->Scale(rc) : rc;
}

// An unchanged text returns early, so setting the same text again does not repaint.
void CControlUI::SetText(const wchar_t* text) {
    CStdString value(text);
    if (value == m_sText)
        return;
    m_sText = std::move(value);
    Invalidate();
}

void CControlUI::SetBkColor(uint32_t argb) {
    m_dwBackColor = argb;
    Invalidate();
}

void CControlUI::SetBkImage(const wchar_t* image) {
    m_sBkImage = image;
    Invalidate();
}

void CControlUI::SetBorderColor(uint32_t argb) {
    m_dwBorderColor = argb;
    Invalidate();
}

// Negative sizes are stored as 0, which PaintBorder treats as no border.
void CControlUI::SetBorderSize(int size) {
    m_nBorderSize = std::max(0, size);
    Invalidate();
}

void CControlUI::SetBorderRound(SIZE round) {
    m_cxyBorderRound = round;
    Invalidate();
}

// A rectangle with right before left, or bottom before top, is collapsed to zero width or height
// at its left or top edge. The control is invalidated both before and after the move, so the area
// it leaves and the area it enters are both repainted.
void CControlUI::SetPos(RECT rc, bool needInvalidate) {
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    if (needInvalidate)
        Invalidate();
    m_rcItem = rc;
    if (needInvalidate)
        Invalidate();
}

// Padding changes the space the parent hands out, so a new layout is requested instead of a
// repaint.
void CControlUI::SetPadding(RECT rc) {
    m_rcPadding = rc;
    NeedParentUpdate();
}

// Fixed and limit sizes are stored as given and scaled on every read, so the same stored value
// follows any change of the manager's scale.
int CControlUI::GetFixedWidth() const {
    return Scale(m_cxyFixed.cx);
}
// A negative width is ignored and the previous one kept; 0 is accepted and, in the layouts below,
// means the control takes whatever size is left.
void CControlUI::SetFixedWidth(int cx) {
    if (cx < 0)
        return;
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
}
int CControlUI::GetFixedHeight() const {
    return Scale(m_cxyFixed.cy);
}
void CControlUI::SetFixedHeight(int cy) {
    if (cy < 0)
        return;
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
}
int CControlUI::GetMinWidth() const {
    return Scale(m_cxyMin.cx);
}
// Limits below zero are stored as 0.
void CControlUI::SetMinWidth(int cx) {
    m_cxyMin.cx = std::max(0, cx);
    NeedParentUpdate();
}
int CControlUI::GetMaxWidth() const {
    return Scale(m_cxyMax.cx);
}
void CControlUI::SetMaxWidth(int cx) {
    m_cxyMax.cx = std::max(0, cx);
    NeedParentUpdate();
}
int CControlUI::GetMinHeight() const {
    return Scale(m_cxyMin.cy);
}
void CControlUI::SetMinHeight(int cy) {
    m_cxyMin.cy = std::max(0, cy);
    NeedParentUpdate();
}
int CControlUI::GetMaxHeight() const {
    return Scale(m_cxyMax.cy);
}
void CControlUI::SetMaxHeight(int cy) {
    m_cxyMax.cy = std::max(0, cy);
    NeedParentUpdate();
}

void CControlUI::SetFloat(bool f) {
    m_bFloat = f;
    NeedParentUpdate();
}

// A positive width or height in the float position also becomes the fixed size, so EstimateSize
// reports it; {10,10,110,40} gives a fixed size of 100 by 30. An empty span leaves the earlier
// fixed size unchanged.
void CControlUI::SetFloatPos(RECT rc) {
    m_rcFloat = rc;
    if (rc.right > rc.left)
        m_cxyFixed.cx = rc.right - rc.left;
    if (rc.bottom > rc.top)
        m_cxyFixed.cy = rc.bottom - rc.top;
    NeedParentUpdate();
}

SIZE CControlUI::EstimateSize(SIZE) {
    return SIZE{GetFixedWidth(), GetFixedHeight()};
}

// An unchanged flag returns early.
void CControlUI::SetVisible(bool visible) {
    if (m_bVisible == visible)
        return;
    // The visibility that IsVisible reports is compared before and after, and a new layout is
    // requested only when that result actually changed.
    bool wasVisible = IsVisible();
    m_bVisible = visible;
    // A control that is hidden while focused gives the manager's focus up, so keyboard input does
    // not keep going to it.
    if (m_bFocused && !visible && m_pManager != nullptr)
        m_pManager->SetFocus(nullptr);
    if (wasVisible != IsVisible())
        NeedParentUpdate();
}

// Set by the parent as its own visibility changes; unlike SetVisible it requests no layout, since
// the parent requests one itself.
void CControlUI::SetInternVisible(bool visible) {
    m_bInternVisible = visible;
    if (m_bFocused && !visible && m_pManager != nullptr)
        m_pManager->SetFocus(nullptr);
}

void CControlUI::SetEnabled(bool enabled) {
    if (m_bEnabled == enabled)
        return;
    m_bEnabled = enabled;
    Invalidate();
}

void CControlUI::SetFocus() {
    if (m_pManager != nullptr)
        m_pManager->SetFocus(this);
}

// Succeeds only for a visible, enabled control.
bool CControlUI::Activate() {
    return IsVisible() && IsEnabled();
}

// Unknown names are ignored. Colour values that do not parse leave the colour unchanged, since
// ParseColor gives an empty optional.
void CControlUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    std::wstring_view v(value);
    if (Is(name, L"name")) {
        SetName(value);
    } else if (Is(name, L"text")) {
        SetText(value);
    } else if (Is(name, L"tooltip")) {
        SetToolTip(value);
    } else if (Is(name, L"userdata")) {
        SetUserData(value);
    } else if (Is(name, L"visible")) {
        SetVisible(ParseBool(v));
    } else if (Is(name, L"enabled")) {
        SetEnabled(ParseBool(v));
    } else if (Is(name, L"mouse")) {
        SetMouseEnabled(ParseBool(v));
    } else if (Is(name, L"width")) {
        SetFixedWidth(ParseInt(v));
    } else if (Is(name, L"height")) {
        SetFixedHeight(ParseInt(v));
    } else if (Is(name, L"minwidth")) {
        SetMinWidth(ParseInt(v));
    } else if (Is(name, L"maxwidth")) {
        SetMaxWidth(ParseInt(v));
    } else if (Is(name, L"minheight")) {
        SetMinHeight(ParseInt(v));
    } else if (Is(name, L"maxheight")) {
        SetMaxHeight(ParseInt(v));
    } else if (Is(name, L"padding")) {
        SetPadding(ParseRect(v));
    } else if (Is(name, L"pos")) {
        SetFloatPos(ParseRect(v));
    } else if (Is(name, L"float")) {
        SetFloat(ParseBool(v));
    } else if (Is(name, L"bkcolor") || Is(name, L"bkcolor1")) {
        // bkcolor1 is another name for bkcolor, the first stop of the gradient.
        if (auto c = ParseColor(v))
            SetBkColor(*c);
    } else if (Is(name, L"bkcolor2")) {
        // Stored directly as the gradient's second stop; any non-zero value makes PaintBkColor
        // draw a vertical gradient.
        if (auto c = ParseColor(v))
            m_dwBackColor2 = *c;
    } else if (Is(name, L"bordercolor")) {
        if (auto c = ParseColor(v))
            SetBorderColor(*c);
    } else if (Is(name, L"bordersize")) {
        SetBorderSize(ParseInt(v));
    } else if (Is(name, L"borderround")) {
        SetBorderRound(ParseSize(v));
    } else if (Is(name, L"bkimage")) {
        SetBkImage(value);
    }
}

void CControlUI::ApplyAttributeList(const wchar_t* list) {
    for (const auto& [name, value] : ParseAttributeList(list))
        SetAttribute(name.c_str(), value.c_str());
}

// A leaf control tests only itself; containers extend the search to their children.
CControlUI* CControlUI::FindControl(const std::function<bool(CControlUI*)>& pred) {
    return pred(this) ? this : nullptr;
}

// Hidden controls and controls with the mouse turned off are never hit.
CControlUI* CControlUI::FindControlAt(POINT pt) {
    if (!IsVisible() || !m_bMouseEnabled || !Contains(m_rcItem, pt))
        return nullptr;
    return this;
}

void CControlUI::DoEvent(TEventUI& event) {
    // Presses and wheel turns that a control does not use go to its parent, so a row of a
    // list hears a click on its label and the nearest scrolling container hears the wheel.
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_BUTTONUP:
        case UIEVENT_DBLCLICK:
        case UIEVENT_SCROLLWHEEL:
            if (m_pParent != nullptr)
                m_pParent->DoEvent(event);
            break;
        // The manager's focus, kept here too: a focused control draws its focused look,
        // and one that is hidden gives the focus up.
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
            // The focus flag follows the event type, and the control is repainted so it can draw
            // or drop its focused look.
            m_bFocused = event.Type == UIEVENT_SETFOCUS;
            Invalidate();
            break;
        default:
            break;
    }
}

// Controls outside the dirty rectangle are skipped but still return true, so a container goes on
// painting their later siblings.
bool CControlUI::DoPaint(cairo_t* cr, const RECT& paintRect) {
    if (!Intersects(paintRect, m_rcItem))
        return true;
    cairo_save(cr);
    // With both corner radii set, the fill, images and text are clipped to the rounded rectangle.
    if (m_cxyBorderRound.cx > 0 && m_cxyBorderRound.cy > 0) {
        render::RoundRectPath(cr, m_rcItem, Scale(m_cxyBorderRound.cx), Scale(m_cxyBorderRound.cy));
        cairo_clip(cr);
    }
    PaintBkColor(cr);
    PaintBkImage(cr);
    PaintStatusImage(cr);
    PaintText(cr);
    // The clip is restored before the border is drawn, so the border is not cut off by the rounded
    // clip.
    cairo_restore(cr);
    PaintBorder(cr);
    return true;
}

// Colours are 0xAARRGGBB, and a zero alpha byte means no background; 0x80FF0000 is red at alpha
// 128/255.
void CControlUI::PaintBkColor(cairo_t* cr) {
    if ((m_dwBackColor >> 24) == 0)
        return;
    // The gradient runs from top to bottom of the control, from m_dwBackColor at the top to
    // m_dwBackColor2 at the bottom.
    if (m_dwBackColor2 != 0) {
        cairo_pattern_t* gradient =
            cairo_pattern_create_linear(0, m_rcItem.top, 0, m_rcItem.bottom);
        auto stop = [&](double at, uint32_t c) {
            // Each byte is split out of the 0xAARRGGBB value and scaled to 0..1 for cairo.
            cairo_pattern_add_color_stop_rgba(gradient, at, ((c >> 16) & 0xFF) / 255.0,
                                              ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                              ((c >> 24) & 0xFF) / 255.0);
        };
        stop(0, m_dwBackColor);
        stop(1, m_dwBackColor2);
        cairo_set_source(cr, gradient);
        cairo_rectangle(cr, m_rcItem.left, m_rcItem.top, m_rcItem.right - m_rcItem.left,
                        m_rcItem.bottom - m_rcItem.top);
        cairo_fill(cr);
        cairo_pattern_destroy(gradient);
        return;
    }
    render::FillRect(cr, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(cairo_t* cr) {
    if (!m_sBkImage.empty())
        DrawImage(cr, m_sBkImage);
}

void CControlUI::PaintBorder(cairo_t* cr) {
    if (m_nBorderSize > 0)
        render::DrawBorder(cr, m_rcItem, Scale(m_nBorderSize), m_dwBorderColor,
                           SIZE{Scale(m_cxyBorderRound.cx), Scale(m_cxyBorderRound.cy)});
}

bool CControlUI::DrawImage(cairo_t* cr, const CStdString& image) {
    return render::DrawImage(cr, m_pManager, m_rcItem, image);
}

// Only a visible control with a manager asks for a repaint, and only its own rectangle is
// repainted.
void CControlUI::Invalidate() {
    if (m_pManager != nullptr && IsVisible())
        m_pManager->Invalidate(m_rcItem);
}

// Both this and NeedUpdate ask the manager for a new layout of the whole tree.
void CControlUI::NeedParentUpdate() {
    if (m_pManager != nullptr)
        m_pManager->NeedUpdate();
}

void CControlUI::NeedUpdate() {
    if (m_pManager != nullptr)
        m_pManager->NeedUpdate();
}

// Passing the current widget does nothing. An old widget is unregistered, taken out of its GTK
// parent and unreferenced; a new one is ref-sunk, so this control holds its own reference from now
// on, and that reference is dropped when the widget is replaced or set to nullptr.
void CControlUI::SetNativeWidget(GtkWidget* widget) {
    if (widget == m_pNative)
        return;
    if (m_pNative != nullptr) {
        if (m_pManager != nullptr)
            m_pManager->UnregisterNativeControl(this);
        if (GtkWidget* parent = gtk_widget_get_parent(m_pNative))
            gtk_container_remove(GTK_CONTAINER(parent), m_pNative);
        g_object_unref(m_pNative);
    }
    m_pNative = widget;
    if (m_pNative != nullptr) {
        g_object_ref_sink(m_pNative);
        if (m_pManager != nullptr)
            m_pManager->RegisterNativeControl(this);
    }
}

// ---- CContainerUI ----

CContainerUI::~CContainerUI() {
    // The container owns its children: every child still in the list is deleted with it.
    for (CControlUI* child : m_items) delete child;
    m_items.clear();
}

void* CContainerUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"Container") || Is(name, L"IContainer"))
        return this;
    return CControlUI::GetInterface(name);
}

// An out-of-range index gives nullptr rather than failing.
CControlUI* CContainerUI::GetItemAt(int index) const {
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return nullptr;
    return m_items[static_cast<size_t>(index)];
}

// Gives -1 when the control is not a direct child.
int CContainerUI::GetItemIndex(CControlUI* control) const {
    auto it = std::find(m_items.begin(), m_items.end(), control);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

bool CContainerUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

// Index equal to the count appends; anything outside 0..count, or a null control, is refused
// without taking ownership.
bool CContainerUI::AddAt(CControlUI* control, int index) {
    if (control == nullptr || index < 0 || index > GetCount())
        return false;
    m_items.insert(m_items.begin() + index, control);
    // The child takes over this container's manager and is initialised only when a manager is
    // present; without one, initialisation happens once the tree is attached.
    control->SetManager(m_pManager, this, m_pManager != nullptr);
    // A child added to a hidden container starts hidden by way of its inner visibility.
    control->SetInternVisible(IsVisible());
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* control) {
    return RemoveAt(GetItemIndex(control));
}

// Removing deletes the child, so the caller must not use the pointer afterwards; an unknown child
// (index -1) returns false.
bool CContainerUI::RemoveAt(int index) {
    CControlUI* control = GetItemAt(index);
    if (control == nullptr)
        return false;
    m_items.erase(m_items.begin() + index);
    delete control;
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    // The list is emptied before any child is deleted, so nothing that walks m_items during the
    // deletes meets a half-deleted child.
    std::vector<CControlUI*> items;
    items.swap(m_items);
    for (CControlUI* child : items) delete child;
    NeedUpdate();
}

void CContainerUI::SetInset(RECT rc) {
    m_rcInset = rc;
    NeedUpdate();
}

int CContainerUI::GetChildPadding() const {
    return Scale(m_iChildPadding);
}

void CContainerUI::SetChildPadding(int padding) {
    m_iChildPadding = std::max(0, padding);
    NeedUpdate();
}

// Children are attached, and initialised when init is set, before the container's own DoInit runs,
// so that DoInit sees children that already have the manager.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    for (CControlUI* child : m_items) child->SetManager(manager, this, init);
    CControlUI::SetManager(manager, parent, init);
}

// Children follow the visibility that IsVisible now reports for the container, so hiding it hides
// every child's inner visibility without touching their own flags.
void CContainerUI::SetVisible(bool visible) {
    if (m_bVisible == visible)
        return;
    CControlUI::SetVisible(visible);
    for (CControlUI* child : m_items) child->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    for (CControlUI* child : m_items) child->SetInternVisible(IsVisible());
}

// Every child is given the same state, so enabling a container also enables children that were
// disabled one by one.
void CContainerUI::SetEnabled(bool enabled) {
    CControlUI::SetEnabled(enabled);
    for (CControlUI* child : m_items) child->SetEnabled(enabled);
}

void CContainerUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    std::wstring_view v(value);
    if (Is(name, L"inset"))
        SetInset(ParseRect(v));
    else if (Is(name, L"childpadding"))
        SetChildPadding(ParseInt(v));
    else if (Is(name, L"mousechild"))
        m_bMouseChildEnabled = ParseBool(v);
    else
        CControlUI::SetAttribute(name, value);
}

// The inset is scaled and taken off each side; an inset wider than the rectangle leaves an empty
// rectangle at the left or top edge rather than an inverted one.
RECT CContainerUI::InnerRect() const {
    RECT inset = ScaleRect(m_rcInset);
    RECT rc = m_rcItem;
    rc.left += inset.left;
    rc.top += inset.top;
    rc.right -= inset.right;
    rc.bottom -= inset.bottom;
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    return rc;
}

// A floating child is placed at its scaled float position relative to the container's top-left
// corner. Its size is the estimated size where positive, otherwise the float rectangle's size;
// with position {10,10,110,40} and no estimate it gets 100 by 30 starting 10,10 inside the
// container.
void CContainerUI::PlaceFloat(CControlUI* child, const RECT&) {
    RECT pos = ScaleRect(child->GetFloatPos());
    SIZE size =
        child->EstimateSize(SIZE{m_rcItem.right - m_rcItem.left, m_rcItem.bottom - m_rcItem.top});
    int w = size.cx > 0 ? size.cx : pos.right - pos.left;
    int h = size.cy > 0 ? size.cy : pos.bottom - pos.top;
    RECT rc{m_rcItem.left + pos.left, m_rcItem.top + pos.top, m_rcItem.left + pos.left + w,
            m_rcItem.top + pos.top + h};
    child->SetPos(rc, false);
}

// Every non-floating child is given the whole inner rectangle less its own padding, shrunk to its
// estimated width or height when that is positive, and anchored at the top-left; children
// therefore overlap.
void CContainerUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    RECT inner = InnerRect();
    for (CControlUI* child : m_items) {
        if (!child->IsOwnVisible())
            continue;
        if (child->IsFloat()) {
            PlaceFloat(child, inner);
            continue;
        }
        RECT pad = ScaleRect(child->GetPadding());
        RECT cr{inner.left + pad.left, inner.top + pad.top, inner.right - pad.right,
                inner.bottom - pad.bottom};
        SIZE want = child->EstimateSize(SIZE{cr.right - cr.left, cr.bottom - cr.top});
        if (want.cx > 0)
            cr.right = std::min(cr.right, cr.left + want.cx);
        if (want.cy > 0)
            cr.bottom = std::min(cr.bottom, cr.top + want.cy);
        child->SetPos(cr, false);
    }
}

// Children are clipped to the container's rectangle and painted in list order, so later children
// cover earlier ones; a child returning false stops the rest from painting.
bool CContainerUI::DoPaint(cairo_t* cr, const RECT& paintRect) {
    if (!Intersects(paintRect, m_rcItem))
        return true;
    CControlUI::DoPaint(cr, paintRect);
    cairo_save(cr);
    cairo_rectangle(cr, m_rcItem.left, m_rcItem.top, m_rcItem.right - m_rcItem.left,
                    m_rcItem.bottom - m_rcItem.top);
    cairo_clip(cr);
    for (CControlUI* child : m_items) {
        if (!child->IsVisible())
            continue;
        if (!child->DoPaint(cr, paintRect))
            break;
    }
    cairo_restore(cr);
    return true;
}

// Depth-first in list order: the container itself is tested first, then each child's subtree, and
// the first match wins.
CControlUI* CContainerUI::FindControl(const std::function<bool(CControlUI*)>& pred) {
    if (pred(this))
        return this;
    for (CControlUI* child : m_items)
        if (CControlUI* found = child->FindControl(pred))
            return found;
    return nullptr;
}

// Children are tested last-to-first, the reverse of painting order, so the child drawn on top gets
// the point. With mousechild off, children are never hit. With the mouse off, the container itself
// is not hit, though its children still may be.
CControlUI* CContainerUI::FindControlAt(POINT pt) {
    if (!IsVisible() || !Contains(m_rcItem, pt))
        return nullptr;
    if (m_bMouseChildEnabled) {
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
            if (CControlUI* found = (*it)->FindControlAt(pt))
                return found;
    }
    return m_bMouseEnabled ? this : nullptr;
}

// ---- Line layouts ----

namespace {

// An upper bound below the lower one is raised to it, so the lower bound wins: Clamp(50, 80, 60)
// gives 80, Clamp(50, 10, 60) gives 50.
int Clamp(int v, int lo, int hi) {
    return std::max(lo, std::min(v, std::max(lo, hi)));
}

// One axis of a line layout: "along" is the direction in which the children follow one
// another, "across" the other one. Reading every size, rectangle and limit through it lets
// one algorithm place the children of both layouts.
struct LineAxis {
    // True for a row, where children follow one another left to right; false for a column, top to
    // bottom.
    bool horizontal;

    // Width along a row, height along a column; Across gives the other one.
    int Along(SIZE s) const { return horizontal ? s.cx : s.cy; }
    int Across(SIZE s) const { return horizontal ? s.cy : s.cx; }
    // The near and far edges of a rectangle (or of a padding) along and across the axis.
    int Near(const RECT& r) const { return horizontal ? r.left : r.top; }
    int Far(const RECT& r) const { return horizontal ? r.right : r.bottom; }
    int NearAcross(const RECT& r) const { return horizontal ? r.top : r.left; }
    int FarAcross(const RECT& r) const { return horizontal ? r.bottom : r.right; }
    // The rectangle's extent along the axis.
    int Length(const RECT& r) const { return Far(r) - Near(r); }
    // The size limits are read through the control's scaled getters, so they are in the same units
    // as the layout rectangles.
    int MinAlong(const CControlUI* c) const {
        return horizontal ? c->GetMinWidth() : c->GetMinHeight();
    }
    int MaxAlong(const CControlUI* c) const {
        return horizontal ? c->GetMaxWidth() : c->GetMaxHeight();
    }
    int MinAcross(const CControlUI* c) const {
        return horizontal ? c->GetMinHeight() : c->GetMinWidth();
    }
    int MaxAcross(const CControlUI* c) const {
        return horizontal ? c->GetMaxHeight() : c->GetMaxWidth();
    }
    // The rectangle that spans from..to along the axis and fromAcross..toAcross across.
    RECT Make(int from, int to, int fromAcross, int toAcross) const {
        return horizontal ? RECT{from, fromAcross, to, toAcross}
                          : RECT{fromAcross, from, toAcross, to};
    }
};

}  // namespace

void CLineLayoutUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    // Only the attribute matching the orientation is recognised here: a row reads hscrollbar, a
    // column vscrollbar; the other name is passed on to the container.
    if (Is(name, m_horizontal ? L"hscrollbar" : L"vscrollbar")) {
        m_bScrollBar = ParseBool(std::wstring_view(value));
        NeedUpdate();
    } else {
        CContainerUI::SetAttribute(name, value);
    }
}

// Two passes over the visible, non-floating children. The first adds up the space that fixed-size
// children, their padding along the axis and the gaps between them need; the second divides what
// is left equally among the children whose estimated length is 0 and places everyone in order.
void CLineLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    const LineAxis axis{m_horizontal};
    const RECT inner = InnerRect();
    const SIZE available{inner.right - inner.left, inner.bottom - inner.top};
    const int length = axis.Along(available);
    const int breadth = axis.Across(available);
    const int gap = GetChildPadding();

    int adjustables = 0;
    int fixedTotal = 0;
    int placed = 0;
    for (CControlUI* child : m_items) {
        if (!child->IsOwnVisible() || child->IsFloat())
            continue;
        SIZE sz = child->EstimateSize(available);
        RECT pad = ScaleRect(child->GetPadding());
        // A length of 0 marks a child that takes a share of the space left; others count with
        // their estimated length clamped to their limits.
        if (axis.Along(sz) == 0)
            ++adjustables;
        else
            fixedTotal += Clamp(axis.Along(sz), axis.MinAlong(child), axis.MaxAlong(child));
        fixedTotal += axis.Near(pad) + axis.Far(pad);
        ++placed;
    }
    // Gaps fall only between children: three children with a gap of 5 add 10.
    if (placed > 1)
        fixedTotal += (placed - 1) * gap;
    // Worked example: length 300, one fixed child of 200 and three adjustable ones with no gaps or
    // padding give spare 100, expand 33 and remainder 1. The last adjustable child gets 34, so the
    // total is exactly 300.
    const int spare = std::max(0, length - fixedTotal);
    const int expand = adjustables > 0 ? spare / adjustables : 0;
    const int remainder = adjustables > 0 ? spare - expand * adjustables : 0;

    // Scrolling shifts every child back by the scroll position, so at position 40 the first child
    // starts 40 above or left of the inner edge.
    int cursor = axis.Near(inner) - m_scrollPos;
    int adjustableSeen = 0;
    int content = 0;
    for (CControlUI* child : m_items) {
        if (!child->IsOwnVisible())
            continue;
        if (child->IsFloat()) {
            PlaceFloat(child, inner);
            continue;
        }
        RECT pad = ScaleRect(child->GetPadding());
        SIZE sz = child->EstimateSize(available);
        int along = axis.Along(sz);
        // Adjustable children are counted in order so that the rounding remainder goes to the last
        // one.
        if (along == 0) {
            ++adjustableSeen;
            along = expand + (adjustableSeen == adjustables ? remainder : 0);
        }
        // The limits can make the final length differ from the share, in which case the children
        // no longer add up to the inner length exactly.
        along = Clamp(along, axis.MinAlong(child), axis.MaxAlong(child));
        int across = axis.Across(sz);
        // A child with no estimated breadth stretches across the inner rectangle less its padding
        // on that axis.
        if (across == 0)
            across = breadth - axis.NearAcross(pad) - axis.FarAcross(pad);
        across = Clamp(across, axis.MinAcross(child), axis.MaxAcross(child));
        const int from = cursor + axis.Near(pad);
        const int fromAcross = axis.NearAcross(inner) + axis.NearAcross(pad);
        child->SetPos(axis.Make(from, from + along, fromAcross, fromAcross + across), false);
        // Each step covers the child's padding on both sides, its length and one gap; the cursor
        // and the content total advance together.
        const int step = axis.Near(pad) + along + axis.Far(pad) + gap;
        cursor += step;
        content += step;
    }
    // The gap counted after the last child is taken back off, so content is the true extent of the
    // placed children.
    if (placed > 0)
        content -= gap;

    // The children can be scrolled as far as they reach past the inner length. A position
    // the range no longer allows (the layout grew, a child went) is pulled back and the
    // children placed again.
    const int before = m_scrollPos;
    // Worked example: content 500 in an inner length of 300 gives a range of 200; with the
    // scrollbar off the range is 0, and the position is forced back to 0 below.
    m_scrollRange = m_bScrollBar ? std::max(0, content - length) : 0;
    m_scrollPos = std::clamp(m_scrollPos, 0, m_scrollRange);
    // The range does not depend on the position, so this second call finds the position already in
    // range and does not recurse again.
    if (m_scrollPos != before)
        SetPos(rc, false);
}

// The bar is drawn after the children so it shows over them, and only while there is something to
// scroll.
bool CLineLayoutUI::DoPaint(cairo_t* cr, const RECT& paintRect) {
    if (!CContainerUI::DoPaint(cr, paintRect))
        return false;
    if (m_scrollRange > 0 && Intersects(paintRect, m_rcItem))
        PaintScrollBar(cr);
    return true;
}

void CLineLayoutUI::PaintScrollBar(cairo_t* cr) {
    // A thin bar along the far edge (the right one of a vertical layout, the bottom one of a
    // horizontal layout), as long as the view's share of the content.
    const LineAxis axis{m_horizontal};
    const int view = axis.Length(m_rcItem);
    const int total = view + m_scrollRange;
    // Worked example: a view of 300 and a range of 200 give a total of 500 and a bar of
    // 300*300/500 = 180, unless the scaled minimum of 20 is larger. At position 100 the bar starts
    // (300-180)*100/200 = 60 from the near edge.
    const int barLength = std::max(Scale(20), view * view / std::max(1, total));
    const int barStart =
        axis.Near(m_rcItem) + (view - barLength) * m_scrollPos / std::max(1, m_scrollRange);
    const int edge = axis.FarAcross(m_rcItem);
    // The bar is 4 scaled units thick, from 5 to 1 units inside the far edge across the axis.
    RECT bar = axis.Make(barStart, barStart + barLength, edge - Scale(5), edge - Scale(1));
    cairo_save(cr);
    render::RoundRectPath(cr, bar, Scale(4), Scale(4));
    // Black at alpha 0x66, so the bar darkens what lies beneath it rather than hiding it.
    render::SetSourceColor(cr, 0x66000000);
    cairo_fill(cr);
    cairo_restore(cr);
}

void CLineLayoutUI::DoEvent(TEventUI& event) {
    // When nothing can scroll, the wheel event is not used here and goes on through the base
    // classes to the parent.
    if (event.Type == UIEVENT_SCROLLWHEEL && m_scrollRange > 0) {
        // The wheel turned away from the user (up) moves the view back towards the start.
        const int step = Scale(40);
        // Each notch moves the view by 40 scaled units and is clamped to the range, so a turn at
        // either end changes nothing and causes no re-layout.
        const int delta = static_cast<int>(event.wParam) > 0 ? -step : step;
        const int before = m_scrollPos;
        m_scrollPos = std::clamp(m_scrollPos + delta, 0, m_scrollRange);
        if (m_scrollPos != before) {
            // The children are placed again at the new offset; the manager then moves native
            // widgets to match and repaints the layout's rectangle.
            SetPos(m_rcItem, false);
            if (m_pManager != nullptr) {
                m_pManager->PositionNativeWidgets();
                m_pManager->Invalidate(m_rcItem);
            }
        }
        // A wheel event used for scrolling is not passed to the parent, so an outer layout does
        // not scroll too.
        return;
    }
    CContainerUI::DoEvent(event);
}

void* CVerticalLayoutUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"VerticalLayout"))
        return this;
    return CContainerUI::GetInterface(name);
}

void* CHorizontalLayoutUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"HorizontalLayout"))
        return this;
    return CContainerUI::GetInterface(name);
}

// ---- Tab layouts ----

void* CTabLayoutUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"TabLayout"))
        return this;
    return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

// The selected page is remembered as a pointer because inserting before it moves its index: with
// the selection at 1, inserting at 0 moves it to 2. With no selection yet, the first own-visible
// page added becomes the selected one.
bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
    CControlUI* selected = GetItemAt(m_iCurSel);
    if (!CContainerUI::AddAt(control, index))
        return false;
    if (selected != nullptr)
        m_iCurSel = GetItemIndex(selected);
    else if (control->IsOwnVisible())
        m_iCurSel = GetItemIndex(control);
    // Every added page is shown only if it is the selected one, so the others are hidden as they
    // arrive.
    control->SetVisible(GetItemIndex(control) == m_iCurSel);
    return true;
}

// A selectedid that was out of range when parsed is applied here once the pages exist; the value
// is then cleared to -1 so a later DoInit does not apply it again.
void CTabLayoutUI::DoInit() {
    if (m_iInitSel >= 0 && m_iInitSel < GetCount() && m_iInitSel != m_iCurSel) {
        m_iCurSel = m_iInitSel;
        ApplySelection();
    }
    m_iInitSel = -1;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
    // The index is taken before removal, because the removed page is deleted.
    int index = GetItemIndex(control);
    if (!CContainerUI::Remove(control))
        return false;
    // Removing the selected page selects the first page left, or none; this goes through
    // ApplySelection and sends no tabselect notification. Removing an earlier page shifts the
    // selection down by one to keep the same page.
    if (index == m_iCurSel) {
        m_iCurSel = GetCount() > 0 ? 0 : -1;
        ApplySelection();
    } else if (index < m_iCurSel) {
        --m_iCurSel;
    }
    return true;
}

void CTabLayoutUI::RemoveAll() {
    // The selection is reset before the pages go, so it never points at a deleted page.
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

// Shows the selected page, hides every other one and requests a new layout; a selection of -1
// hides all pages.
void CTabLayoutUI::ApplySelection() {
    for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == m_iCurSel);
    NeedUpdate();
}

// An out-of-range index returns false and keeps the selection. Visibility is applied even when the
// index is unchanged, but tabselect is sent only on a change, with the new index in wParam and the
// old one in lParam.
bool CTabLayoutUI::SelectItem(int index) {
    if (index < 0 || index >= GetCount())
        return false;
    int old = m_iCurSel;
    m_iCurSel = index;
    ApplySelection();
    if (m_pManager != nullptr && old != index)
        m_pManager->SendNotify(this, L"tabselect", static_cast<WPARAM>(index),
                               static_cast<LPARAM>(old));
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control) {
    return SelectItem(GetItemIndex(control));
}

void CTabLayoutUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    if (Is(name, L"selectedid")) {
        // The pages are added after the attributes; the choice is applied at DoInit.
        int index = ParseInt(value);
        // A value in range selects at once, which may send tabselect when a manager is already
        // set.
        if (index >= 0 && index < GetCount())
            SelectItem(index);
        else
            m_iInitSel = index;
        return;
    }
    CContainerUI::SetAttribute(name, value);
}

// Like the container's layout, but each page's width and height are also clamped to its own limits
// after being shrunk to its estimated size.
void CTabLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    RECT inner = InnerRect();
    for (CControlUI* child : m_items) {
        if (!child->IsOwnVisible())
            continue;
        if (child->IsFloat()) {
            PlaceFloat(child, inner);
            continue;
        }
        RECT pad = ScaleRect(child->GetPadding());
        RECT crc{inner.left + pad.left, inner.top + pad.top, inner.right - pad.right,
                 inner.bottom - pad.bottom};
        SIZE want = child->EstimateSize(SIZE{crc.right - crc.left, crc.bottom - crc.top});
        if (want.cx > 0)
            crc.right = std::min(crc.right, crc.left + want.cx);
        if (want.cy > 0)
            crc.bottom = std::min(crc.bottom, crc.top + want.cy);
        // A page keeps to its own minimum and maximum size, as in the other layouts.
        crc.right =
            crc.left + Clamp(crc.right - crc.left, child->GetMinWidth(), child->GetMaxWidth());
        crc.bottom =
            crc.top + Clamp(crc.bottom - crc.top, child->GetMinHeight(), child->GetMaxHeight());
        child->SetPos(crc, false);
    }
}

// ---- Animated tab layout ----

namespace {
// Timer id for the slide, and the delay in milliseconds between frames.
constexpr UINT kSlideTimer = 0x10;
constexpr UINT kSlideFrameMs = 10;
}  // namespace

CAnimationTabLayoutUI::~CAnimationTabLayoutUI() {
    StopAnimation();
}

void* CAnimationTabLayoutUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"AnimationTabLayout"))
        return this;
    return CTabLayoutUI::GetInterface(name);
}

// The timer is killed only while a slide is running; m_frame of -1 marks that none is.
void CAnimationTabLayoutUI::StopAnimation() {
    if (m_frame >= 0 && m_pManager != nullptr)
        m_pManager->KillTimer(this, kSlideTimer);
    m_frame = -1;
}

// Only a real change of page on a visible layout with a manager starts a slide. A slide already
// running is stopped first, and the direction is 1 when moving to a later page and -1 when moving
// to an earlier one.
bool CAnimationTabLayoutUI::SelectItem(int index) {
    int old = GetCurSel();
    if (!CTabLayoutUI::SelectItem(index))
        return false;
    if (old == index || m_pManager == nullptr || !IsVisible())
        return true;
    StopAnimation();
    m_direction = index > old ? 1 : -1;
    m_frame = 0;
    m_pManager->SetTimer(this, kSlideTimer, kSlideFrameMs);
    // Places the new page at its frame-0 offset and repaints, before the first timer tick arrives.
    SetPos(m_rcItem, true);
    return true;
}

void CAnimationTabLayoutUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    // Any value other than vertical makes the slide horizontal.
    if (Is(name, L"animation_direction"))
        m_vertical = std::wstring_view(value) == L"vertical";
    else if (Is(name, L"animation_frames"))
        m_frames = std::max(1, ParseInt(value));
    else
        CTabLayoutUI::SetAttribute(name, value);
}

void CAnimationTabLayoutUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_TIMER && event.wParam == kSlideTimer) {
        // Ticks that arrive after the slide has stopped are ignored.
        if (m_frame < 0)
            return;
        // Worked example with 3 frames: the first two ticks place the page at frames 1 and 2; the
        // third stops the slide, m_frame becomes -1, and the SetPos that follows places the page
        // at rest.
        if (++m_frame >= m_frames)
            StopAnimation();
        SetPos(m_rcItem, true);
        if (m_pManager != nullptr)
            m_pManager->PositionNativeWidgets();
        return;
    }
    CTabLayoutUI::DoEvent(event);
}

// The tab layout places the page first, and the slide offset is then added to that rectangle; with
// no slide running the page stays where the tab layout put it.
void CAnimationTabLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    CTabLayoutUI::SetPos(rc, needInvalidate);
    CControlUI* page = GetItemAt(GetCurSel());
    if (m_frame < 0 || page == nullptr)
        return;
    // The new page slides in from the side it comes from, decelerating (cubic ease-out).
    const double span = m_vertical ? rc.bottom - rc.top : rc.right - rc.left;
    // The eased value is multiplied by the direction, so the page comes in from the far side for a
    // later page and from the near side for an earlier one.
    double offset = Cubic::Instance().easeOut(m_frame, span, -span, m_frames) * m_direction;
    RECT pos = page->GetPos();
    int dx = m_vertical ? 0 : static_cast<int>(offset);
    int dy = m_vertical ? static_cast<int>(offset) : 0;
    pos.left += dx;
    pos.right += dx;
    pos.top += dy;
    pos.bottom += dy;
    page->SetPos(pos, false);
}

}  // namespace DuiLib
