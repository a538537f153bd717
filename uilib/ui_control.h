#pragma once

// The control tree: the base control, containers and the layouts that place children by
// the rules of the skin's layouts. Controls draw themselves with cairo on their window's
// canvas; the few that need a native widget (edit boxes, browser views) host one above it.

#include <functional>
#include <string>
#include <vector>

#include "uilib/ui_defs.h"

typedef struct _cairo cairo_t;
typedef struct _GtkWidget GtkWidget;

namespace DuiLib {

class CPaintManagerUI;
class CControlUI;

enum EventTypeUI {
    UIEVENT_FIRST = 1,
    UIEVENT_MOUSEMOVE,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_RBUTTONDOWN,
    UIEVENT_DBLCLICK,
    UIEVENT_SCROLLWHEEL,
    UIEVENT_KEYDOWN,
    UIEVENT_SETFOCUS,
    UIEVENT_KILLFOCUS,
    UIEVENT_TIMER,
    UIEVENT_LAST,
};

// Control state bits.
inline constexpr UINT UISTATE_FOCUSED = 0x01;
inline constexpr UINT UISTATE_SELECTED = 0x02;
inline constexpr UINT UISTATE_DISABLED = 0x04;
inline constexpr UINT UISTATE_HOT = 0x08;
inline constexpr UINT UISTATE_PUSHED = 0x10;
inline constexpr UINT UISTATE_CAPTURED = 0x40;

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse;
    wchar_t chKey = 0;
    WORD wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// A notification: the control it comes from, its name and the type name ("click", ...).
struct TNotifyUI {
    CStdString sType;
    CStdString sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
  public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
  public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Creates the controls of a layout whose tags the library does not know.
class IDialogBuilderCallback {
  public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(const wchar_t* pstrClass) = 0;
};

// Supplies cell texts to lists that ask for them.
class IListCallbackUI {
  public:
    virtual ~IListCallbackUI() = default;
    virtual const wchar_t* GetItemText(CControlUI* pList, int iItem, int iSubItem) = 0;
};

class CControlUI {
  public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual CStdString GetName() const { return m_sName; }
    virtual void SetName(const wchar_t* name) { m_sName = name; }
    virtual const wchar_t* GetClass() const { return L"ControlUI"; }
    // The control as the named interface ("Label", "Button", "Container", ...), or null.
    virtual void* GetInterface(const wchar_t* name);

    CPaintManagerUI* GetManager() const { return m_pManager; }
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
    CControlUI* GetParent() const { return m_pParent; }

    virtual CStdString GetText() const { return m_sText; }
    virtual void SetText(const wchar_t* text);

    uint32_t GetBkColor() const { return m_dwBackColor; }
    void SetBkColor(uint32_t argb);
    CStdString GetBkImage() const { return m_sBkImage; }
    void SetBkImage(const wchar_t* image);
    void SetBorderColor(uint32_t argb);
    void SetBorderSize(int size);
    void SetBorderRound(SIZE round);

    virtual const RECT& GetPos() const { return m_rcItem; }
    // Places the control (and, for containers, its children) in window pixels.
    virtual void SetPos(RECT rc, bool needInvalidate = true);
    RECT GetPadding() const { return m_rcPadding; }
    void SetPadding(RECT rc);
    // Sizes in layout units; the getters give pixels at the window's DPI.
    int GetFixedWidth() const;
    void SetFixedWidth(int cx);
    int GetFixedHeight() const;
    void SetFixedHeight(int cy);
    int GetFixedWidthRaw() const { return m_cxyFixed.cx; }
    int GetFixedHeightRaw() const { return m_cxyFixed.cy; }
    int GetMinWidth() const;
    void SetMinWidth(int cx);
    int GetMaxWidth() const;
    void SetMaxWidth(int cx);
    int GetMinHeight() const;
    void SetMinHeight(int cy);
    int GetMaxHeight() const;
    void SetMaxHeight(int cy);
    bool IsFloat() const { return m_bFloat; }
    void SetFloat(bool f);
    // The float position in layout units, relative to the parent's top-left corner.
    RECT GetFloatPos() const { return m_rcFloat; }
    void SetFloatPos(RECT rc);
    // The size the control wants inside the available space; 0 means "share what is left".
    virtual SIZE EstimateSize(SIZE available);

    CStdString GetToolTip() const { return m_sToolTip; }
    void SetToolTip(const wchar_t* text) { m_sToolTip = text; }
    CStdString GetUserData() const { return m_sUserData; }
    void SetUserData(const wchar_t* text) { m_sUserData = text; }
    uintptr_t GetTag() const { return m_pTag; }
    void SetTag(uintptr_t tag) { m_pTag = tag; }

    // Visible as set; IsVisible also needs every ancestor visible.
    virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
    bool IsOwnVisible() const { return m_bVisible; }
    virtual void SetVisible(bool visible = true);
    // Called by the parent when its own visibility changes.
    virtual void SetInternVisible(bool visible = true);
    virtual bool IsEnabled() const { return m_bEnabled; }
    virtual void SetEnabled(bool enabled = true);
    bool IsMouseEnabled() const { return m_bMouseEnabled; }
    void SetMouseEnabled(bool enabled) { m_bMouseEnabled = enabled; }
    bool IsFocused() const { return m_bFocused; }
    virtual void SetFocus();
    // True when a press on it is the control's own (buttons, edits, lists); the caption
    // drags the window only over controls that do not take the mouse.
    virtual bool TakesMouse() const { return false; }

    // Raises the control's action ("click" for buttons). False when disabled or hidden.
    virtual bool Activate();

    virtual void SetAttribute(const wchar_t* name, const wchar_t* value);
    // name="value" pairs, as a Default entry gives them.
    void ApplyAttributeList(const wchar_t* list);

    // Depth-first in document order (the control before its children). The first control
    // the predicate accepts, or null.
    virtual CControlUI* FindControl(const std::function<bool(CControlUI*)>& pred);
    // The top-most visible control under the point that takes mouse events, or null.
    virtual CControlUI* FindControlAt(POINT pt);

    virtual void DoInit() {}
    // The window's DPI changed; sizes are scaled at layout, but native parts may need more.
    virtual void OnDPIChanged() {}
    virtual void DoEvent(TEventUI& event);
    // Paints the part of the control inside paintRect; false stops painting siblings.
    virtual bool DoPaint(cairo_t* cr, const RECT& paintRect);
    virtual void PaintBkColor(cairo_t* cr);
    virtual void PaintBkImage(cairo_t* cr);
    virtual void PaintStatusImage(cairo_t* cr) { (void)cr; }
    virtual void PaintText(cairo_t* cr) { (void)cr; }
    virtual void PaintBorder(cairo_t* cr);

    void Invalidate();
    // The layout of the control's parent must be done again (its size may have changed).
    void NeedParentUpdate();
    void NeedUpdate();

    // A native widget shown above the canvas at the control's position while the control
    // is visible. The control keeps a reference; null detaches.
    void SetNativeWidget(GtkWidget* widget);
    GtkWidget* GetNativeWidget() const { return m_pNative; }
    // Position of the native widget inside the control; the control's rectangle by default.
    virtual RECT GetNativeRect() const { return m_rcItem; }

    // Draws an image string within the control's rectangle; false when the image is missing.
    bool DrawImage(cairo_t* cr, const CStdString& image);

  protected:
    int Scale(int v) const;
    RECT ScaleRect(RECT rc) const;

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    CStdString m_sName;
    CStdString m_sText;
    CStdString m_sToolTip;
    CStdString m_sUserData;
    uintptr_t m_pTag = 0;
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bFocused = false;
    bool m_bFloat = false;
    RECT m_rcItem;
    RECT m_rcPadding;
    RECT m_rcFloat;
    SIZE m_cxyFixed;
    SIZE m_cxyMin;
    SIZE m_cxyMax{9999, 9999};
    uint32_t m_dwBackColor = 0;
    uint32_t m_dwBackColor2 = 0;
    uint32_t m_dwBorderColor = 0;
    int m_nBorderSize = 0;
    SIZE m_cxyBorderRound;
    CStdString m_sBkImage;
    GtkWidget* m_pNative = nullptr;
};

// A control holding children. Children fill the container's inner rectangle unless a
// layout subclass places them.
class CContainerUI : public CControlUI {
  public:
    ~CContainerUI() override;
    const wchar_t* GetClass() const override { return L"ContainerUI"; }
    void* GetInterface(const wchar_t* name) override;

    virtual CControlUI* GetItemAt(int index) const;
    virtual int GetItemIndex(CControlUI* control) const;
    virtual int GetCount() const { return static_cast<int>(m_items.size()); }
    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    // Removes and deletes the control.
    virtual bool Remove(CControlUI* control);
    virtual bool RemoveAt(int index);
    virtual void RemoveAll();

    RECT GetInset() const { return m_rcInset; }
    void SetInset(RECT rc);
    int GetChildPadding() const;
    void SetChildPadding(int padding);

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetEnabled(bool enabled = true) override;
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
    bool DoPaint(cairo_t* cr, const RECT& paintRect) override;
    CControlUI* FindControl(const std::function<bool(CControlUI*)>& pred) override;
    CControlUI* FindControlAt(POINT pt) override;

    bool IsMouseChildEnabled() const { return m_bMouseChildEnabled; }

  protected:
    // The inner rectangle: the control's rectangle less the inset.
    RECT InnerRect() const;
    void PlaceFloat(CControlUI* child, const RECT& inner);

    std::vector<CControlUI*> m_items;
    RECT m_rcInset;
    int m_iChildPadding = 0;
    bool m_bMouseChildEnabled = true;
};

// A container that sets its children one after another along one axis: top to bottom
// (the vertical layout) or left to right (the horizontal layout); one algorithm serves
// both. Along the axis a child takes its fixed size, or an equal share of what the fixed
// children, the paddings and the child padding leave (the last share also gets what the
// division leaves over); across, it takes its fixed size or the whole inner breadth. Both
// are clamped to the child's minimum and maximum. Float children sit at their own
// position. When children overflow the layout and the scroll bar of the axis is on
// ("vscrollbar" for the vertical layout, "hscrollbar" for the horizontal one), the wheel
// scrolls them along the axis and a thin bar shows where the view is.
class CLineLayoutUI : public CContainerUI {
  public:
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
    bool DoPaint(cairo_t* cr, const RECT& paintRect) override;
    void DoEvent(TEventUI& event) override;

    bool IsHorizontal() const { return m_horizontal; }
    // How far the children are scrolled along the axis, in pixels, and how far they can
    // be; both 0 when the children fit or the scroll bar is off.
    int GetScrollPos() const { return m_scrollPos; }
    int GetScrollRange() const { return m_scrollRange; }

  protected:
    explicit CLineLayoutUI(bool horizontal) : m_horizontal(horizontal) {}

  private:
    void PaintScrollBar(cairo_t* cr);

    bool m_horizontal;
    bool m_bScrollBar = false;
    int m_scrollPos = 0;
    int m_scrollRange = 0;
};

class CVerticalLayoutUI : public CLineLayoutUI {
  public:
    CVerticalLayoutUI() : CLineLayoutUI(false) {}
    const wchar_t* GetClass() const override { return L"VerticalLayoutUI"; }
    void* GetInterface(const wchar_t* name) override;
};

class CHorizontalLayoutUI : public CLineLayoutUI {
  public:
    CHorizontalLayoutUI() : CLineLayoutUI(true) {}
    const wchar_t* GetClass() const override { return L"HorizontalLayoutUI"; }
    void* GetInterface(const wchar_t* name) override;
};

// Pages of which one is shown.
class CTabLayoutUI : public CContainerUI {
  public:
    const wchar_t* GetClass() const override { return L"TabLayoutUI"; }
    void* GetInterface(const wchar_t* name) override;

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control) override;
    void RemoveAll() override;
    int GetCurSel() const { return m_iCurSel; }
    // Shows the page; false when the index is out of range.
    virtual bool SelectItem(int index);
    bool SelectItem(CControlUI* control);
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
    void DoInit() override;

  protected:
    void ApplySelection();
    int m_iCurSel = -1;
    int m_iInitSel = -1;
};

// A tab layout whose page change slides the new page in.
class CAnimationTabLayoutUI : public CTabLayoutUI {
  public:
    ~CAnimationTabLayoutUI() override;
    const wchar_t* GetClass() const override { return L"AnimationTabLayoutUI"; }
    void* GetInterface(const wchar_t* name) override;
    bool SelectItem(int index) override;
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void DoEvent(TEventUI& event) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
    bool IsAnimating() const { return m_frame >= 0; }

  private:
    void StopAnimation();
    bool m_vertical = false;
    int m_frame = -1;  // -1: no animation running
    int m_frames = 15;
    int m_direction = 1;
};

}  // namespace DuiLib
