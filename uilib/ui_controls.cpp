/*
 * Implements the concrete controls on top of the base control and containers: labels and texts
 * that draw strings, buttons and options that track press and hover state, edit boxes that host a
 * GTK entry, progress bars, animated images, pictures, and list rows with their list. Each control
 * reads its layout attributes in SetAttribute and passes any name it does not know to its base
 * class; most setters end in Invalidate so the next paint shows the change. Painting runs through
 * the base control's paint steps, which subclasses override (background colour, status image,
 * text). Notifications go out through the manager's SendNotify. Timers are set and killed through
 * the manager, and their ticks come back as UIEVENT_TIMER events in DoEvent, told apart by the
 * timer id in wParam.
 */
#include "uilib/ui_controls.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "uilib/ui_manager.h"
#include "uilib/ui_parse.h"
#include "uilib/ui_render.h"
#include "uilib/ui_window_internal.h"

namespace DuiLib {

using lumat::platform::Utf8ToWide;
using lumat::platform::WideToUtf8;

namespace {
// Exact, case-sensitive comparison of wide strings; attribute names must match letter for letter.
bool Is(const wchar_t* a, const wchar_t* b) {
    return std::wcscmp(a, b) == 0;
}
// Half-open test: the left and top edges are inside, the right and bottom edges are not. For the
// rectangle {0,0,10,10}, x=9 is inside and x=10 is outside.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
// Shrinks each side by the matching side of `by`. When the sides would cross, the rectangle
// collapses to zero width or height at its left or top edge instead of inverting.
RECT Deflate(RECT rc, const RECT& by) {
    rc.left += by.left;
    rc.top += by.top;
    rc.right -= by.right;
    rc.bottom -= by.bottom;
    // Example: {0,0,10,10} deflated by {6,0,6,0} gives left 6 and right 4, so right is set to 6,
    // giving an empty rectangle at x=6.
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    return rc;
}
}  // namespace

// ---- CLabelUI ----

void* CLabelUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"Label"))
        return this;
    return CControlUI::GetInterface(name);
}

// The width depends on the text only when autocalcwidth is on, so only then must the parent lay
// its children out again.
void CLabelUI::SetText(const wchar_t* text) {
    CControlUI::SetText(text);
    if (m_bAutoCalcWidth)
        NeedParentUpdate();
}

void CLabelUI::SetTextStyle(UINT style) {
    m_uTextStyle = style;
    Invalidate();
}

void CLabelUI::SetTextColor(uint32_t argb) {
    m_dwTextColor = argb;
    Invalidate();
}

void CLabelUI::SetDisabledTextColor(uint32_t argb) {
    m_dwDisabledTextColor = argb;
    Invalidate();
}

void CLabelUI::SetFont(int index) {
    m_iFont = index;
    Invalidate();
}

void CLabelUI::SetTextPadding(RECT rc) {
    m_rcTextPadding = rc;
    Invalidate();
}

void CLabelUI::SetShowHtml(bool show) {
    m_bShowHtml = show;
    Invalidate();
}

void CLabelUI::SetEndEllipsis(bool on) {
    // Only the ellipsis bit changes; the other text style bits are kept.
    if (on)
        m_uTextStyle |= DT_END_ELLIPSIS;
    else
        m_uTextStyle &= ~DT_END_ELLIPSIS;
    Invalidate();
}

// With autocalcwidth, the width is replaced by the text's measured single-line width plus the
// scaled left and right text padding; the height still comes from the base estimate. Without a
// manager there are no fonts to measure with, so the base estimate is returned unchanged.
SIZE CLabelUI::EstimateSize(SIZE available) {
    SIZE size = CControlUI::EstimateSize(available);
    if (m_bAutoCalcWidth && m_pManager != nullptr) {
        RECT pad = ScaleRect(m_rcTextPadding);
        // DT_SINGLELINE is forced here, so a word-wrapped label is measured as if its text stood
        // on one line.
        SIZE text = render::MeasureText(m_pManager, m_sText, m_iFont, 0,
                                        m_uTextStyle | DT_SINGLELINE, m_bShowHtml);
        size.cx = text.cx + pad.left + pad.right;
    }
    return size;
}

void CLabelUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    std::wstring_view v(value);
    // The horizontal bits are cleared first; "center" is tested before "right". The vertical words
    // are matched as substrings and applied in the order top, bottom, vcenter, so in "bottom
    // vcenter" the last word wins.
    if (Is(name, L"align")) {
        m_uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        if (v.find(L"center") != std::wstring_view::npos)
            m_uTextStyle |= DT_CENTER;
        else if (v.find(L"right") != std::wstring_view::npos)
            m_uTextStyle |= DT_RIGHT;
        if (v.find(L"top") != std::wstring_view::npos)
            m_uTextStyle &= ~(DT_VCENTER | DT_BOTTOM);
        if (v.find(L"bottom") != std::wstring_view::npos)
            m_uTextStyle = (m_uTextStyle & ~DT_VCENTER) | DT_BOTTOM;
        if (v.find(L"vcenter") != std::wstring_view::npos)
            m_uTextStyle = (m_uTextStyle & ~DT_BOTTOM) | DT_VCENTER;
        Invalidate();
    } else if (Is(name, L"valign")) {
        // Unlike align, valign compares whole values; any value other than center, vcenter or
        // bottom leaves both vertical bits cleared.
        m_uTextStyle &= ~(DT_VCENTER | DT_BOTTOM);
        if (v == L"center" || v == L"vcenter")
            m_uTextStyle |= DT_VCENTER;
        else if (v == L"bottom")
            m_uTextStyle |= DT_BOTTOM;
        Invalidate();
    } else if (Is(name, L"endellipsis")) {
        SetEndEllipsis(ParseBool(v));
    } else if (Is(name, L"multiline") || Is(name, L"wordbreak")) {
        if (ParseBool(v)) {
            m_uTextStyle = (m_uTextStyle & ~DT_SINGLELINE) | DT_WORDBREAK;
        } else {
            m_uTextStyle = (m_uTextStyle & ~DT_WORDBREAK) | DT_SINGLELINE;
        }
        Invalidate();
    } else if (Is(name, L"font")) {
        SetFont(ParseInt(v));
    } else if (Is(name, L"textcolor")) {
        // ParseColor gives no value for an unparsable colour, and then the current colour is kept.
        if (auto c = ParseColor(v))
            SetTextColor(*c);
    } else if (Is(name, L"disabledtextcolor")) {
        if (auto c = ParseColor(v))
            SetDisabledTextColor(*c);
    } else if (Is(name, L"textpadding")) {
        SetTextPadding(ParseRect(v));
    } else if (Is(name, L"showhtml")) {
        SetShowHtml(ParseBool(v));
    } else if (Is(name, L"autocalcwidth")) {
        // Turning autocalcwidth on or off changes what EstimateSize returns, so the parent's
        // layout must run again.
        m_bAutoCalcWidth = ParseBool(v);
        NeedParentUpdate();
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

// A stored colour of 0 means "not set". The fallback is the manager's default colour, or a fixed
// colour when the label has no manager yet. A fully transparent black therefore cannot be chosen
// this way.
uint32_t CLabelUI::CurrentTextColor() const {
    if (!IsEnabled()) {
        if (m_dwDisabledTextColor != 0)
            return m_dwDisabledTextColor;
        return m_pManager != nullptr ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA;
    }
    if (m_dwTextColor != 0)
        return m_dwTextColor;
    return m_pManager != nullptr ? m_pManager->GetDefaultTextColor() : 0xFF000000;
}

void CLabelUI::PaintText(cairo_t* cr) {
    if (m_sText.empty() || m_pManager == nullptr)
        return;
    // The text is drawn inside the control's rectangle less the text padding scaled to the
    // window's DPI.
    RECT rc = Deflate(m_rcItem, ScaleRect(m_rcTextPadding));
    render::DrawText(cr, m_pManager, rc, m_sText, CurrentTextColor(), m_iFont, m_uTextStyle,
                     m_bShowHtml);
}

// ---- CTextUI ----

CTextUI::CTextUI() {
    // Text controls wrap words by default, replacing the style the label would otherwise have.
    m_uTextStyle = DT_WORDBREAK;
}

void* CTextUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"Text"))
        return this;
    return CLabelUI::GetInterface(name);
}

// ---- CButtonUI ----

CButtonUI::CButtonUI() {
    // Buttons default to one line of text centred both ways.
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

void* CButtonUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"Button"))
        return this;
    return CLabelUI::GetInterface(name);
}

bool CButtonUI::Activate() {
    // The base check refuses a disabled or hidden control; only when it passes does the "click"
    // notification go out.
    if (!CControlUI::Activate())
        return false;
    if (m_pManager != nullptr)
        m_pManager->SendNotify(this, L"click");
    return true;
}

void CButtonUI::SetEnabled(bool enabled) {
    CControlUI::SetEnabled(enabled);
    // Disabling clears the hot, pushed and captured bits so that enabling the button later does
    // not show a stale pressed look.
    if (!enabled)
        m_uButtonState = 0;
}

void CButtonUI::DoEvent(TEventUI& event) {
    // Press-and-capture: a press inside sets pushed and captured. While captured, moves turn the
    // pushed look on or off depending on whether the pointer is inside. A release clears both bits
    // and activates the button only when it happens inside. A double click counts as a press.
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
            if (Contains(m_rcItem, event.ptMouse) && IsEnabled()) {
                m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSEMOVE:
            if (m_uButtonState & UISTATE_CAPTURED) {
                UINT before = m_uButtonState;
                if (Contains(m_rcItem, event.ptMouse))
                    m_uButtonState |= UISTATE_PUSHED;
                else
                    m_uButtonState &= ~UISTATE_PUSHED;
                // The button is repainted only when the pushed bit actually changed, not on every
                // move.
                if (before != m_uButtonState)
                    Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
            if (m_uButtonState & UISTATE_CAPTURED) {
                bool inside = Contains(m_rcItem, event.ptMouse);
                m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
                Invalidate();
                // The handler may close or destroy the window; nothing of this control is
                // touched after it.
                if (inside)
                    Activate();
            }
            return;
        case UIEVENT_MOUSEENTER:
            // Only an enabled button becomes hot; leaving clears the hot bit in any state.
            if (IsEnabled()) {
                m_uButtonState |= UISTATE_HOT;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSELEAVE:
            m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
            return;
        case UIEVENT_KEYDOWN:
            // Space and Return activate the button without a click; other keys go on to the
            // label's handling.
            if (event.wParam == VK_SPACE || event.wParam == VK_RETURN) {
                Activate();
                return;
            }
            break;
        default:
            break;
    }
    // Events the button does not consume end up here.
    CLabelUI::DoEvent(event);
}

void CButtonUI::SetNormalImage(const wchar_t* image) {
    m_sNormalImage = image;
    Invalidate();
}
void CButtonUI::SetHotImage(const wchar_t* image) {
    m_sHotImage = image;
    Invalidate();
}
void CButtonUI::SetPushedImage(const wchar_t* image) {
    m_sPushedImage = image;
    Invalidate();
}
void CButtonUI::SetDisabledImage(const wchar_t* image) {
    m_sDisabledImage = image;
    Invalidate();
}

void CButtonUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    std::wstring_view v(value);
    if (Is(name, L"normalimage")) {
        SetNormalImage(value);
    } else if (Is(name, L"hotimage")) {
        SetHotImage(value);
    } else if (Is(name, L"pushedimage") || Is(name, L"pushimage")) {
        SetPushedImage(value);
    } else if (Is(name, L"disabledimage")) {
        SetDisabledImage(value);
    } else if (Is(name, L"focusedimage")) {
        // These images and colours are only stored; they show at the next paint, since these
        // branches call no Invalidate.
        m_sFocusedImage = value;
    } else if (Is(name, L"foreimage")) {
        m_sForeImage = value;
    } else if (Is(name, L"hotforeimage")) {
        m_sHotForeImage = value;
    } else if (Is(name, L"hottextcolor")) {
        if (auto c = ParseColor(v))
            m_dwHotTextColor = *c;
    } else if (Is(name, L"pushedtextcolor")) {
        if (auto c = ParseColor(v))
            m_dwPushedTextColor = *c;
    } else if (Is(name, L"hotbkcolor")) {
        if (auto c = ParseColor(v))
            m_dwHotBkColor = *c;
    } else if (Is(name, L"pushedbkcolor")) {
        if (auto c = ParseColor(v))
            m_dwPushedBkColor = *c;
    } else {
        CLabelUI::SetAttribute(name, value);
    }
}

// Pushed wins over hot, and each applies only while enabled and when its colour is set (non-zero);
// otherwise the label's rule picks the colour.
uint32_t CButtonUI::CurrentTextColor() const {
    if (IsEnabled()) {
        if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor != 0)
            return m_dwPushedTextColor;
        if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor != 0)
            return m_dwHotTextColor;
    }
    return CLabelUI::CurrentTextColor();
}

void CButtonUI::PaintBkColor(cairo_t* cr) {
    if (IsEnabled()) {
        if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedBkColor != 0) {
            render::FillRect(cr, m_rcItem, m_dwPushedBkColor);
            return;
        }
        // Because the mask includes the pushed bit, a pushed button with no pushed colour of its
        // own falls back to the hot colour.
        if ((m_uButtonState & (UISTATE_HOT | UISTATE_PUSHED)) && m_dwHotBkColor != 0) {
            render::FillRect(cr, m_rcItem, m_dwHotBkColor);
            return;
        }
    }
    CLabelUI::PaintBkColor(cr);
}

void CButtonUI::PaintStatusImage(cairo_t* cr) {
    // Each state falls back to the normal image when the layout gives none of its own.
    const CStdString* image = &m_sNormalImage;
    if (!IsEnabled()) {
        if (!m_sDisabledImage.empty())
            image = &m_sDisabledImage;
    } else if (m_uButtonState & UISTATE_PUSHED) {
        if (!m_sPushedImage.empty())
            image = &m_sPushedImage;
        else if (!m_sHotImage.empty())
            image = &m_sHotImage;
    } else if (m_uButtonState & UISTATE_HOT) {
        if (!m_sHotImage.empty())
            image = &m_sHotImage;
    } else if (m_bFocused && !m_sFocusedImage.empty()) {
        image = &m_sFocusedImage;
    }
    if (!image->empty())
        DrawImage(cr, *image);
    // The fore image is drawn over the status image; the hot fore image replaces it only while the
    // hot bit is set.
    const CStdString& fore =
        (m_uButtonState & UISTATE_HOT) && !m_sHotForeImage.empty() ? m_sHotForeImage : m_sForeImage;
    if (!fore.empty())
        DrawImage(cr, fore);
}

// ---- COptionUI ----

COptionUI::~COptionUI() {
    // Leaves its group on destruction so the manager's group list keeps no pointer to a deleted
    // option.
    if (!m_sGroupName.empty() && m_pManager != nullptr)
        m_pManager->RemoveOptionGroup(m_sGroupName.c_str(), this);
}

void* COptionUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"Option"))
        return this;
    return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    // Moving to another manager removes the option from the old manager's group and adds it to the
    // new one's.
    if (m_pManager != nullptr && m_pManager != manager && !m_sGroupName.empty())
        m_pManager->RemoveOptionGroup(m_sGroupName.c_str(), this);
    CButtonUI::SetManager(manager, parent, init);
    if (manager != nullptr && !m_sGroupName.empty())
        manager->AddOptionGroup(m_sGroupName.c_str(), this);
}

void COptionUI::SetGroup(const wchar_t* group) {
    if (!m_sGroupName.empty() && m_pManager != nullptr)
        m_pManager->RemoveOptionGroup(m_sGroupName.c_str(), this);
    m_sGroupName = group;
    if (!m_sGroupName.empty() && m_pManager != nullptr)
        m_pManager->AddOptionGroup(m_sGroupName.c_str(), this);
    Selected(m_bSelected, false);
}

// A grouped option only ever becomes selected on activation (clicking the selected one keeps it
// selected); an ungrouped option toggles. The button's "click" goes out before the selection
// changes.
bool COptionUI::Activate() {
    if (!CButtonUI::Activate())
        return false;
    if (!m_sGroupName.empty())
        Selected(true);
    else
        Selected(!m_bSelected);
    return true;
}

void COptionUI::Selected(bool selected, bool notify) {
    // Setting the state it already has does nothing, so no notification is sent.
    if (m_bSelected == selected)
        return;
    m_bSelected = selected;
    Invalidate();
    if (m_pManager == nullptr)
        return;
    // Selecting a grouped option deselects every other member. Their "selectchanged" notifications
    // (wParam 0) go out before this option's own (wParam 1), all using the same notify flag.
    if (m_bSelected && !m_sGroupName.empty()) {
        if (const auto* group = m_pManager->GetOptionGroup(m_sGroupName.c_str())) {
            // The loop runs over a copy of the group, so handlers reached through the
            // notifications can change the group without disturbing the iteration.
            std::vector<CControlUI*> others(*group);
            for (CControlUI* other : others) {
                if (other == this)
                    continue;
                // Members that do not answer to "Option" are skipped.
                if (auto* option = static_cast<COptionUI*>(other->GetInterface(L"Option")))
                    option->Selected(false, notify);
            }
        }
    }
    if (notify)
        m_pManager->SendNotify(this, L"selectchanged", m_bSelected ? 1 : 0);
}

void COptionUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    std::wstring_view v(value);
    if (Is(name, L"group")) {
        SetGroup(value);
    } else if (Is(name, L"selected")) {
        // A selection set from the layout sends no notification.
        Selected(ParseBool(v), false);
    } else if (Is(name, L"selectedimage")) {
        m_sSelectedImage = value;
    } else if (Is(name, L"selectedhotimage")) {
        m_sSelectedHotImage = value;
    } else if (Is(name, L"selectedpushedimage")) {
        m_sSelectedPushedImage = value;
    } else if (Is(name, L"selectedtextcolor")) {
        if (auto c = ParseColor(v))
            m_dwSelectedTextColor = *c;
    } else if (Is(name, L"selectedbkcolor")) {
        if (auto c = ParseColor(v))
            m_dwSelectedBkColor = *c;
    } else {
        CButtonUI::SetAttribute(name, value);
    }
}

uint32_t COptionUI::CurrentTextColor() const {
    // The selected text colour applies only while enabled; otherwise the button's hot, pushed and
    // default rules decide.
    if (m_bSelected && IsEnabled() && m_dwSelectedTextColor != 0)
        return m_dwSelectedTextColor;
    return CButtonUI::CurrentTextColor();
}

void COptionUI::PaintBkColor(cairo_t* cr) {
    // Unlike the text colour, the selected background is used even when the option is disabled.
    if (m_bSelected && m_dwSelectedBkColor != 0) {
        render::FillRect(cr, m_rcItem, m_dwSelectedBkColor);
        return;
    }
    CButtonUI::PaintBkColor(cr);
}

void COptionUI::PaintStatusImage(cairo_t* cr) {
    // The selected images apply only when a plain selected image is set. The pushed variant wins
    // over the hot one, and each falls back to the plain selected image when empty. The plain fore
    // image is drawn over it, and the button's own images are skipped.
    if (m_bSelected && !m_sSelectedImage.empty()) {
        const CStdString* image = &m_sSelectedImage;
        if ((m_uButtonState & UISTATE_PUSHED) && !m_sSelectedPushedImage.empty())
            image = &m_sSelectedPushedImage;
        else if ((m_uButtonState & UISTATE_HOT) && !m_sSelectedHotImage.empty())
            image = &m_sSelectedHotImage;
        DrawImage(cr, *image);
        if (!m_sForeImage.empty())
            DrawImage(cr, m_sForeImage);
        return;
    }
    CButtonUI::PaintStatusImage(cr);
}

// ---- CEditUI ----

struct CEditUI::EntryStyle {
    // Owns the CSS provider that styles the native entry; the reference is released when the edit
    // box is destroyed.
    GtkCssProvider* provider = nullptr;
    ~EntryStyle() {
        if (provider != nullptr)
            g_object_unref(provider);
    }
};

namespace {

// Signal trampolines: the user data is the CEditUI that connected them.
void OnEntryChanged(GtkEditable*, gpointer self) {
    static_cast<CEditUI*>(self)->OnNativeChanged();
}
void OnEntryActivate(GtkEntry*, gpointer self) {
    static_cast<CEditUI*>(self)->OnNativeActivate();
}
gboolean OnEntryFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<CEditUI*>(self)->OnNativeFocus(true);
    // Returning FALSE lets GTK go on with its own focus handling after the control's.
    return FALSE;
}
gboolean OnEntryFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<CEditUI*>(self)->OnNativeFocus(false);
    return FALSE;
}

// Digits only: anything else typed or pasted into a number field is refused as a whole.
void OnEntryInsertText(GtkEditable* editable, const gchar* text, gint length, gint*,
                       gpointer self) {
    // The flag is read on each insert, so switching number-only mode takes effect at once with
    // nothing to update on the entry.
    if (!static_cast<CEditUI*>(self)->IsNumberOnly())
        return;
    // Each byte is checked. Any byte outside '0'..'9', including every byte of a multi-byte UTF-8
    // character, stops the whole insert and rings the bell.
    for (gint i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            g_signal_stop_emission_by_name(editable, "insert-text");
            gtk_widget_error_bell(GTK_WIDGET(editable));
            return;
        }
    }
}

// Converts ARGB into a CSS rgba() with alpha as a fraction: 0x80FF0000 becomes
// rgba(255,0,0,0.502).
std::string CssColor(uint32_t argb) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF,
                  argb & 0xFF, ((argb >> 24) & 0xFF) / 255.0);
    return buf;
}

}  // namespace

CEditUI::CEditUI() : m_style(std::make_unique<EntryStyle>()) {
    // Edit boxes are single-line and vertically centred.
    m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
}

CEditUI::~CEditUI() {
    // Disconnects every handler connected with this control as data, so no later signal from the
    // entry reaches the destroyed control.
    if (m_pNative != nullptr)
        g_signal_handlers_disconnect_by_data(m_pNative, this);
}

void* CEditUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"Edit"))
        return this;
    return CLabelUI::GetInterface(name);
}

// Creates the entry at most once.
void CEditUI::EnsureEntry() {
    // Without a display (layouts measured in tests) the box has no native entry; its text
    // is kept all the same.
    if (m_pNative != nullptr || gdk_display_get_default() == nullptr)
        return;
    // The new entry is given all state set so far (maximum length, password mode, read-only,
    // enabled, text, placeholder), so attributes parsed before it existed still apply. A maximum
    // length of 0 means no limit to GTK.
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_max_length(GTK_ENTRY(entry), std::max(0, m_iMaxChar));
    gtk_entry_set_visibility(GTK_ENTRY(entry), !m_bPassword);
    gtk_editable_set_editable(GTK_EDITABLE(entry), !m_bReadOnly);
    gtk_widget_set_sensitive(entry, IsEnabled());
    std::string text = WideToUtf8(m_sText);
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
    if (!m_sTipValue.empty())
        gtk_entry_set_placeholder_text(GTK_ENTRY(entry), WideToUtf8(m_sTipValue).c_str());
    // Each handler receives this control as its data; the destructor disconnects them by that same
    // pointer.
    g_signal_connect(entry, "changed", G_CALLBACK(Guarded<OnEntryChanged>), this);
    g_signal_connect(entry, "activate", G_CALLBACK(Guarded<OnEntryActivate>), this);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(Guarded<OnEntryFocusIn>), this);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(Guarded<OnEntryFocusOut>), this);
    g_signal_connect(entry, "insert-text", G_CALLBACK(Guarded<OnEntryInsertText>), this);
    SetNativeWidget(entry);
    ApplyEntryStyle();
}

// Builds the entry's CSS from the manager's font for m_iFont, scaled to the window's DPI, and from
// the current text colour. The entry is made frameless and transparent so the control's own
// background and border show through.
void CEditUI::ApplyEntryStyle() {
    if (m_pNative == nullptr || m_pManager == nullptr)
        return;
    const TFontInfo* font = m_pManager->GetFontInfo(m_iFont);
    int px = m_pManager->GetDPIObj()->Scale(font->iSize);
    uint32_t color = CurrentTextColor();
    std::string family = WideToUtf8(font->sFontName);
    std::string css =
        "entry { background: transparent; border: none; box-shadow: none; "
        "outline: none; min-height: 0; padding: 0 2px; margin: 0; font-family: \"" +
        family + "\", \"Noto Sans CJK SC\", sans-serif; font-size: " + std::to_string(px) +
        "px; font-weight: " + (font->bBold ? "bold" : "normal") + "; color: " + CssColor(color) +
        "; caret-color: " + CssColor(color) + "; }";
    // The provider is created and attached to the entry's style context only once; later calls
    // just reload its CSS.
    if (m_style->provider == nullptr) {
        m_style->provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(m_pNative),
                                       GTK_STYLE_PROVIDER(m_style->provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(m_style->provider, css.c_str(), -1, nullptr);
}

void CEditUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    // The entry needs a manager for its font and DPI, so it is created and styled only once the
    // control is attached.
    CLabelUI::SetManager(manager, parent, init);
    if (manager != nullptr) {
        EnsureEntry();
        ApplyEntryStyle();
    }
}

CStdString CEditUI::GetText() const {
    // While an entry exists, its live text is returned rather than the stored copy.
    if (m_pNative != nullptr)
        return CStdString(Utf8ToWide(gtk_entry_get_text(GTK_ENTRY(m_pNative))));
    return m_sText;
}

void CEditUI::SetText(const wchar_t* text) {
    m_sText = text;
    if (m_pNative != nullptr) {
        // m_bSyncing lets the "changed" signal raised by this programmatic set update m_sText
        // without sending "textchanged".
        m_bSyncing = true;
        gtk_entry_set_text(GTK_ENTRY(m_pNative), WideToUtf8(m_sText).c_str());
        m_bSyncing = false;
    }
    Invalidate();
}

void CEditUI::SetEnabled(bool enabled) {
    CLabelUI::SetEnabled(enabled);
    if (m_pNative != nullptr) {
        // The style is applied again because CurrentTextColor depends on the enabled state.
        gtk_widget_set_sensitive(m_pNative, enabled);
        ApplyEntryStyle();
    }
}

void CEditUI::SetFocus() {
    CLabelUI::SetFocus();
    // Focus is grabbed only for a realized entry.
    if (m_pNative != nullptr && gtk_widget_get_realized(m_pNative))
        gtk_widget_grab_focus(m_pNative);
}

void CEditUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        // The box is focused however it was given the focus (a click on its padding, a
        // name given to the manager): the native entry takes the keyboard with it. The
        // entry's own focus signals then keep the focused look in step.
        case UIEVENT_SETFOCUS:
            if (m_pNative != nullptr && gtk_widget_get_realized(m_pNative) &&
                !gtk_widget_has_focus(m_pNative))
                gtk_widget_grab_focus(m_pNative);
            return;
        // Losing focus is left to the entry's own focus-out signal, which updates the focused
        // look.
        case UIEVENT_KILLFOCUS:
            return;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

void CEditUI::SetMaxChar(int max) {
    // Negative values become 0, which the entry treats as no limit.
    m_iMaxChar = std::max(0, max);
    if (m_pNative != nullptr)
        gtk_entry_set_max_length(GTK_ENTRY(m_pNative), m_iMaxChar);
}

void CEditUI::SetNumberOnly(bool on) {
    m_bNumberOnly = on;
}

void CEditUI::SetPasswordMode(bool on) {
    m_bPassword = on;
    if (m_pNative != nullptr)
        gtk_entry_set_visibility(GTK_ENTRY(m_pNative), !on);
}

void CEditUI::SetReadOnly(bool on) {
    m_bReadOnly = on;
    if (m_pNative != nullptr)
        gtk_editable_set_editable(GTK_EDITABLE(m_pNative), !on);
}

void CEditUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    std::wstring_view v(value);
    if (Is(name, L"maxchar")) {
        SetMaxChar(ParseInt(v));
    } else if (Is(name, L"numberonly")) {
        SetNumberOnly(ParseBool(v));
    } else if (Is(name, L"password")) {
        SetPasswordMode(ParseBool(v));
    } else if (Is(name, L"readonly")) {
        SetReadOnly(ParseBool(v));
    } else if (Is(name, L"tipvalue")) {
        m_sTipValue = value;
        // The placeholder is updated at once on an existing entry; otherwise EnsureEntry applies
        // it at creation.
        if (m_pNative != nullptr)
            gtk_entry_set_placeholder_text(GTK_ENTRY(m_pNative), WideToUtf8(m_sTipValue).c_str());
    } else if (Is(name, L"tipvaluecolor")) {
        if (auto c = ParseColor(v))
            m_dwTipValueColor = *c;
    } else {
        CLabelUI::SetAttribute(name, value);
        // A font or text colour change alters the entry's CSS, so the style is rebuilt after the
        // label has stored it.
        if (Is(name, L"font") || Is(name, L"textcolor"))
            ApplyEntryStyle();
    }
}

RECT CEditUI::GetNativeRect() const {
    // The entry sits inside the text padding and the border, both scaled to the window's DPI.
    RECT pad = ScaleRect(m_rcTextPadding);
    int border = Scale(m_nBorderSize);
    return Deflate(m_rcItem, RECT{pad.left + border, pad.top + border, pad.right + border,
                                  pad.bottom + border});
}

void CEditUI::PaintText(cairo_t*) {
    // The native entry draws the text and the caret above the canvas.
}

void CEditUI::OnNativeChanged() {
    if (m_pNative == nullptr)
        return;
    // m_sText follows every change in the entry, so it stays valid for code that reads the field
    // directly.
    m_sText = Utf8ToWide(gtk_entry_get_text(GTK_ENTRY(m_pNative)));
    if (!m_bSyncing && m_pManager != nullptr)
        m_pManager->SendNotify(this, L"textchanged");
}

void CEditUI::OnNativeActivate() {
    if (m_pManager != nullptr)
        m_pManager->SendNotify(this, L"return");
}

// The focused flag follows the entry's own focus signals, and the change is repainted and sent as
// "setfocus" or "killfocus".
void CEditUI::OnNativeFocus(bool in) {
    m_bFocused = in;
    Invalidate();
    if (m_pManager != nullptr)
        m_pManager->SendNotify(this, in ? L"setfocus" : L"killfocus");
}

// ---- CProgressUI ----

void* CProgressUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"Progress"))
        return this;
    return CLabelUI::GetInterface(name);
}

void CProgressUI::SetMinValue(int min) {
    m_nMin = min;
    // The current value is clamped again into the new range.
    SetValue(m_nValue);
}

void CProgressUI::SetMaxValue(int max) {
    m_nMax = max;
    SetValue(m_nValue);
}

void CProgressUI::SetValue(int value) {
    // An empty or inverted range pins the value to the minimum. With min 0 and max 100, a value of
    // 150 becomes 100. Nothing is repainted when the clamped value is unchanged.
    int clamped = m_nMax > m_nMin ? std::clamp(value, m_nMin, m_nMax) : m_nMin;
    if (clamped == m_nValue)
        return;
    m_nValue = clamped;
    Invalidate();
}

void CProgressUI::SetForeImage(const wchar_t* image) {
    m_sForeImage = image;
    Invalidate();
}

void CProgressUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    std::wstring_view v(value);
    if (Is(name, L"min"))
        SetMinValue(ParseInt(v));
    else if (Is(name, L"max"))
        SetMaxValue(ParseInt(v));
    else if (Is(name, L"value"))
        SetValue(ParseInt(v));
    else if (Is(name, L"foreimage"))
        SetForeImage(value);
    else if (Is(name, L"hor"))
        m_bHorizontal = ParseBool(v);
    else if (Is(name, L"isstretchfore"))
        m_bStretchForeImage = ParseBool(v);
    else if (Is(name, L"forecolor")) {
        if (auto c = ParseColor(v))
            m_dwForeColor = *c;
    } else
        CLabelUI::SetAttribute(name, value);
}

namespace {
// Timer id that identifies this bar's sweep ticks in DoEvent.
constexpr UINT kSweepTimer = 0x21;
// One sweep of the activity block takes kSweepSteps frames of kSweepFrameMs; the block is a
// quarter of the bar.
constexpr UINT kSweepFrameMs = 40;
constexpr int kSweepSteps = 40;
}  // namespace

void CProgressUI::SetIndeterminate(bool on) {
    if (on == m_bIndeterminate)
        return;
    m_bIndeterminate = on;
    // The sweep restarts at step 0. The timer is started only when a manager exists; without one
    // the flag is kept but nothing ticks.
    m_nSweepStep = 0;
    if (m_pManager != nullptr) {
        if (on)
            m_pManager->SetTimer(this, kSweepTimer, kSweepFrameMs);
        else
            m_pManager->KillTimer(this, kSweepTimer);
    }
    Invalidate();
}

void CProgressUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_TIMER && event.wParam == kSweepTimer) {
        // Each tick moves the block one step, wrapping from 39 back to 0.
        m_nSweepStep = (m_nSweepStep + 1) % kSweepSteps;
        Invalidate();
        return;
    }
    CLabelUI::DoEvent(event);
}

// Gives the part of the bar to fill. Horizontal bars fill from the left edge and vertical bars
// from the bottom up.
RECT CProgressUI::ForeRect() const {
    RECT fore = m_rcItem;
    int length = m_bHorizontal ? m_rcItem.right - m_rcItem.left : m_rcItem.bottom - m_rcItem.top;
    if (m_bIndeterminate) {
        // The block enters at one end and leaves at the other, clipped to the bar.
        int block = std::max(1, length / 4);
        // Example: length 200 gives a block of 50. At step 0, start is -50 and the block is empty.
        // At step 20, start is -50+250*20/40=75, filling 75..125. At step 39, start is 193,
        // clipped to 193..200.
        int start = -block + (length + block) * m_nSweepStep / kSweepSteps;
        int from = std::max(0, start);
        int to = std::min(length, start + block);
        if (m_bHorizontal) {
            fore.left = m_rcItem.left + from;
            fore.right = m_rcItem.left + to;
        } else {
            fore.bottom = m_rcItem.bottom - from;
            fore.top = m_rcItem.bottom - to;
        }
        return fore;
    }
    // Example: min 0, max 200, value 50 and length 300 fill 75 pixels; the product is truncated
    // toward zero.
    double fraction =
        m_nMax > m_nMin ? static_cast<double>(m_nValue - m_nMin) / (m_nMax - m_nMin) : 0.0;
    if (m_bHorizontal)
        fore.right = fore.left + static_cast<int>(length * fraction);
    else
        fore.top = fore.bottom - static_cast<int>(length * fraction);
    return fore;
}

void CProgressUI::PaintStatusImage(cairo_t* cr) {
    // A determinate bar with an empty range draws nothing. An empty fore rectangle, such as sweep
    // step 0, is skipped too.
    if (m_nMax <= m_nMin && !m_bIndeterminate)
        return;
    RECT fore = ForeRect();
    if (fore.right <= fore.left || fore.bottom <= fore.top)
        return;
    // The fore colour is drawn only when its alpha byte is non-zero, with the control's border
    // rounding scaled to DPI.
    if ((m_dwForeColor >> 24) != 0) {
        cairo_save(cr);
        SIZE round{Scale(m_cxyBorderRound.cx), Scale(m_cxyBorderRound.cy)};
        render::RoundRectPath(cr, fore, round.cx, round.cy);
        render::SetSourceColor(cr, m_dwForeColor);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    if (m_sForeImage.empty())
        return;
    cairo_save(cr);
    cairo_rectangle(cr, fore.left, fore.top, fore.right - fore.left, fore.bottom - fore.top);
    cairo_clip(cr);
    // Stretched, the image fills the done part; otherwise the done part uncovers an image
    // laid over the whole bar.
    render::DrawImage(cr, m_pManager, m_bStretchForeImage ? fore : m_rcItem, m_sForeImage);
    cairo_restore(cr);
}

// ---- CGifAnimUI ----

namespace {
// Timer id that identifies frame ticks in DoEvent.
constexpr UINT kGifTimer = 0x20;
}

// Holds references to the animation and its iterator; the iterator is released first.
struct CGifAnimUI::Animation {
    GdkPixbufAnimation* animation = nullptr;
    GdkPixbufAnimationIter* iter = nullptr;
    ~Animation() {
        if (iter != nullptr)
            g_object_unref(iter);
        if (animation != nullptr)
            g_object_unref(animation);
    }
};

CGifAnimUI::CGifAnimUI() = default;

CGifAnimUI::~CGifAnimUI() {
    // A timer was set only while playing, so only then is one killed.
    if (m_playing && m_pManager != nullptr)
        m_pManager->KillTimer(this, kGifTimer);
}

void* CGifAnimUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"GifAnim"))
        return this;
    return CControlUI::GetInterface(name);
}

void CGifAnimUI::DoInit() {
    // Playback is first evaluated once the control is initialized.
    UpdatePlayback();
}

void CGifAnimUI::LoadAnimation() {
    m_anim.reset();
    // m_loaded becomes true whenever a manager exists, even if reading or decoding then fails, so
    // a missing image is not read again on every paint.
    m_loaded = m_pManager != nullptr;
    if (m_pManager == nullptr || m_sBkImage.empty())
        return;
    ImageAttributes imageAttributes = ParseImageString(m_sBkImage);
    std::optional<std::string> bytes;
    // A full path is read from disk. Otherwise the resource is read, trying the high-resolution
    // name first when the image scale is at least 1.5 and falling back to the plain name.
    if (imageAttributes.isFullPath()) {
        gchar* data = nullptr;
        gsize size = 0;
        if (g_file_get_contents(WideToUtf8(imageAttributes.file).c_str(), &data, &size, nullptr)) {
            bytes.emplace(data, size);
            g_free(data);
        }
    } else {
        if (m_pManager->GetImageScale() >= 1.5)
            bytes = m_pManager->ReadResource(
                Utf8ToWide(HighResolutionName(WideToUtf8(imageAttributes.file))));
        if (!bytes)
            bytes = m_pManager->ReadResource(imageAttributes.file);
    }
    if (!bytes)
        return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // All bytes are written to the loader, which is then closed. When the write fails, the loader
    // is still closed before it is released.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                      bytes->size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    if (ok) {
        if (GdkPixbufAnimation* anim = gdk_pixbuf_loader_get_animation(loader)) {
            m_anim = std::make_unique<Animation>();
            // The animation gets its own reference because the loader is released below. The
            // iterator starts at the current time.
            m_anim->animation = GDK_PIXBUF_ANIMATION(g_object_ref(anim));
            m_anim->iter = gdk_pixbuf_animation_get_iter(anim, nullptr);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

void CGifAnimUI::UpdatePlayback() {
    // The animation is read when it is first shown: one that starts hidden (a loading
    // screen, say) costs nothing while its window is being built.
    if (!m_loaded && m_pManager != nullptr && IsVisible())
        LoadAnimation();
    // Playing needs autoplay, a loaded animation, a manager, visibility and more than one frame; a
    // static image never starts the timer.
    bool want = m_autoPlay && m_anim != nullptr && m_pManager != nullptr && IsVisible() &&
                !gdk_pixbuf_animation_is_static_image(m_anim->animation);
    if (want == m_playing)
        return;
    m_playing = want;
    if (m_pManager == nullptr)
        return;
    if (want) {
        int delay = gdk_pixbuf_animation_iter_get_delay_time(m_anim->iter);
        // The first frame's delay sets the interval; a non-positive delay falls back to 100 ms.
        m_pManager->SetTimer(this, kGifTimer, static_cast<UINT>(delay > 0 ? delay : 100));
    } else {
        m_pManager->KillTimer(this, kGifTimer);
    }
}

void CGifAnimUI::SetVisible(bool visible) {
    // Showing or hiding the control starts or stops the frame timer.
    CControlUI::SetVisible(visible);
    UpdatePlayback();
}

void CGifAnimUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    UpdatePlayback();
}

void CGifAnimUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    if (Is(name, L"autoplay")) {
        m_autoPlay = ParseBool(value);
        UpdatePlayback();
    } else if (Is(name, L"bkimage")) {
        // A new image drops the loaded animation. m_playing is reset and the timer killed first,
        // so UpdatePlayback decides again from a stopped state and loads the new image if the
        // control is visible.
        CControlUI::SetAttribute(name, value);
        m_anim.reset();
        m_loaded = false;
        if (m_pManager != nullptr) {
            m_playing = false;
            m_pManager->KillTimer(this, kGifTimer);
            UpdatePlayback();
        }
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

void CGifAnimUI::DoEvent(TEventUI& event) {
    // Each tick advances the iterator to the current time, repaints, and resets the timer to the
    // new frame's delay. When that delay is not positive (GDK gives -1 for a frame shown forever),
    // the timer keeps its previous interval.
    if (event.Type == UIEVENT_TIMER && event.wParam == kGifTimer && m_anim != nullptr) {
        gdk_pixbuf_animation_iter_advance(m_anim->iter, nullptr);
        Invalidate();
        int delay = gdk_pixbuf_animation_iter_get_delay_time(m_anim->iter);
        if (delay > 0 && m_pManager != nullptr)
            m_pManager->SetTimer(this, kGifTimer, static_cast<UINT>(delay));
        return;
    }
    CControlUI::DoEvent(event);
}

void CGifAnimUI::PaintBkImage(cairo_t* cr) {
    // When no manager was present at earlier chances, the animation is loaded at first paint.
    if (!m_loaded && m_pManager != nullptr)
        LoadAnimation();
    if (m_anim == nullptr) {
        // With no animation, such as a failed load, the background image is drawn the ordinary
        // way.
        CControlUI::PaintBkImage(cr);
        return;
    }
    GdkPixbuf* frame = gdk_pixbuf_animation_iter_get_pixbuf(m_anim->iter);
    if (frame == nullptr)
        return;
    int fw = gdk_pixbuf_get_width(frame);
    int fh = gdk_pixbuf_get_height(frame);
    double w = m_rcItem.right - m_rcItem.left;
    double h = m_rcItem.bottom - m_rcItem.top;
    if (fw <= 0 || fh <= 0 || w <= 0 || h <= 0)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, m_rcItem.left, m_rcItem.top, w, h);
    cairo_clip(cr);
    cairo_translate(cr, m_rcItem.left, m_rcItem.top);
    // The frame is stretched to fill the control without keeping its aspect: a 32x32 frame in a
    // 64x48 control is scaled by 2 across and 1.5 down.
    cairo_scale(cr, w / fw, h / fh);
    gdk_cairo_set_source_pixbuf(cr, frame, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// ---- CPictureUI ----

void* CPictureUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"Picture"))
        return this;
    return CControlUI::GetInterface(name);
}

void CPictureUI::SetBitmap(const wchar_t* image) {
    // Null becomes empty. A bare absolute path is wrapped as an image string, so "/tmp/a.png"
    // becomes file='/tmp/a.png' restype='fullpath'. A value holding '=' is taken as an image
    // string already.
    std::wstring value = image != nullptr ? image : L"";
    // A bare absolute path names a file on disk.
    if (!value.empty() && value.front() == L'/' && value.find(L'=') == std::wstring::npos)
        value = L"file='" + value + L"' restype='fullpath'";
    m_sBitmap = value;
    Invalidate();
}

void CPictureUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    // "bitmap" and "image" set the same thing.
    if (Is(name, L"bitmap") || Is(name, L"image"))
        SetBitmap(value);
    else
        CControlUI::SetAttribute(name, value);
}

void CPictureUI::PaintStatusImage(cairo_t* cr) {
    if (!m_sBitmap.empty())
        DrawImage(cr, m_sBitmap);
}

// ---- Lists ----

void* CListContainerElementUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"ListContainerElement") || Is(name, L"ListItem"))
        return this;
    return CHorizontalLayoutUI::GetInterface(name);
}

CListUI* CListContainerElementUI::GetOwnerList() const {
    // The owner is the direct parent, and only when it answers to "List"; a row nested deeper has
    // no owner.
    return m_pParent != nullptr ? static_cast<CListUI*>(m_pParent->GetInterface(L"List")) : nullptr;
}

int CListContainerElementUI::GetIndex() const {
    CListUI* list = GetOwnerList();
    // -1 when the row has no owning list.
    return list != nullptr ? list->GetItemIndex(const_cast<CListContainerElementUI*>(this)) : -1;
}

// Only the row's flag and look change; the list's current index is kept by CListUI::SelectItem.
void CListContainerElementUI::Select(bool selected) {
    if (m_bSelected == selected)
        return;
    m_bSelected = selected;
    Invalidate();
}

bool CListContainerElementUI::Activate() {
    if (!CControlUI::Activate())
        return false;
    // Sent on a double click of an enabled row.
    if (m_pManager != nullptr)
        m_pManager->SendNotify(this, L"itemactivate");
    return true;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
    // A disabled row neither notifies nor selects; every event goes to the layout's handling.
    if (!IsEnabled()) {
        CHorizontalLayoutUI::DoEvent(event);
        return;
    }
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN: {
            // The manager, the index and the list are all taken before the notification, because
            // the handler may delete this row.
            CPaintManagerUI* manager = m_pManager;
            if (manager == nullptr)
                return;
            // "itemclick" first; its handler may close the window, so the selection only
            // follows while this row is still in its manager's tree.
            int index = GetIndex();
            CListUI* list = GetOwnerList();
            manager->SendNotify(this, L"itemclick", static_cast<WPARAM>(index));
            // The list is selected only when it can still be found from the manager's root after
            // the handler ran.
            if (list != nullptr && manager->GetRoot() != nullptr &&
                manager->GetRoot()->FindControl([&](CControlUI* c) { return c == list; }))
                list->SelectItem(index);
            return;
        }
        case UIEVENT_DBLCLICK:
            Activate();
            return;
        default:
            break;
    }
    CHorizontalLayoutUI::DoEvent(event);
}

void CListContainerElementUI::PaintBkColor(cairo_t* cr) {
    CListUI* list = GetOwnerList();
    if (list != nullptr) {
        bool hot = false;
        if (m_pManager != nullptr) {
            // The row counts as hot when the hot control is the row itself or any of its
            // descendants, found by walking up from the hot control.
            for (CControlUI* c = m_pManager->GetHotControl(); c != nullptr; c = c->GetParent())
                if (c == this) {
                    hot = true;
                    break;
                }
        }
        uint32_t color = 0;
        // Priority is selected, then hot, then the plain item colour; a colour of 0 means unset.
        // When none applies, the row paints its own background.
        if (m_bSelected && list->GetItemSelectedBkColor() != 0)
            color = list->GetItemSelectedBkColor();
        else if (hot && list->GetItemHotBkColor() != 0)
            color = list->GetItemHotBkColor();
        else if (list->GetItemBkColor() != 0)
            color = list->GetItemBkColor();
        if (color != 0) {
            render::FillRect(cr, m_rcItem, color);
            return;
        }
    }
    CHorizontalLayoutUI::PaintBkColor(cr);
}

void* CListUI::GetInterface(const wchar_t* name) {
    if (Is(name, L"List"))
        return this;
    return CVerticalLayoutUI::GetInterface(name);
}

bool CListUI::SelectItem(int index, bool notify) {
    // Re-selecting the current index returns true and sends no notification.
    if (index == m_iCurSel)
        return true;
    int old = m_iCurSel;
    if (auto* previous = static_cast<CListContainerElementUI*>(
            GetItemAt(old) ? GetItemAt(old)->GetInterface(L"ListContainerElement") : nullptr))
        previous->Select(false);
    // A negative index clears the selection without a notification.
    if (index < 0) {
        m_iCurSel = -1;
        return true;
    }
    CControlUI* item = GetItemAt(index);
    if (item == nullptr)
        return false;
    if (auto* element =
            static_cast<CListContainerElementUI*>(item->GetInterface(L"ListContainerElement")))
        element->Select(true);
    m_iCurSel = index;
    // "itemselect" carries the new index in wParam and the previous index in lParam.
    if (notify && m_pManager != nullptr)
        m_pManager->SendNotify(this, L"itemselect", static_cast<WPARAM>(index),
                               static_cast<LPARAM>(old));
    return true;
}

bool CListUI::Remove(CControlUI* control) {
    // Goes through RemoveAt so the selected index is adjusted as well.
    return RemoveAt(GetItemIndex(control));
}

bool CListUI::RemoveAt(int index) {
    if (!CVerticalLayoutUI::RemoveAt(index))
        return false;
    // Removing the selected row clears the selection; removing an earlier row shifts it down, so
    // selection 3 becomes 2 when row 1 is removed.
    if (index == m_iCurSel)
        m_iCurSel = -1;
    else if (index < m_iCurSel)
        --m_iCurSel;
    return true;
}

void CListUI::RemoveAll() {
    // The selection is cleared before the rows are deleted.
    m_iCurSel = -1;
    CVerticalLayoutUI::RemoveAll();
}

void CListUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    std::wstring_view v(value);
    // These colours are read by the list's rows when they paint their background.
    if (Is(name, L"itemhotbkcolor")) {
        if (auto c = ParseColor(v))
            m_dwHotBkColor = *c;
    } else if (Is(name, L"itemselectedbkcolor")) {
        if (auto c = ParseColor(v))
            m_dwSelectedBkColor = *c;
    } else if (Is(name, L"itembkcolor")) {
        if (auto c = ParseColor(v))
            m_dwItemBkColor = *c;
    } else if (Is(name, L"header") || Is(name, L"itemfont") || Is(name, L"itemtextcolor") ||
               Is(name, L"itemalign") || Is(name, L"itemshowhtml") || Is(name, L"hscrollbar")) {
        // Header rows and column text belong to the text-list form, which no layout uses.
    } else {
        CVerticalLayoutUI::SetAttribute(name, value);
    }
}

}  // namespace DuiLib
