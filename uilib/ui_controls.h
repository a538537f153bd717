#pragma once

// The leaf controls of the skin's layouts: labels, texts, buttons, options, edit boxes,
// progress bars, animated images, pictures and lists.

#include <memory>

#include "uilib/ui_control.h"

namespace DuiLib {

class CLabelUI : public CControlUI {
  public:
    const wchar_t* GetClass() const override { return L"LabelUI"; }
    void* GetInterface(const wchar_t* name) override;

    void SetText(const wchar_t* text) override;
    // DT_LEFT / DT_CENTER / DT_RIGHT with DT_VCENTER / DT_BOTTOM, DT_WORDBREAK,
    // DT_SINGLELINE and DT_END_ELLIPSIS.
    UINT GetTextStyle() const { return m_uTextStyle; }
    void SetTextStyle(UINT style);
    uint32_t GetTextColor() const { return m_dwTextColor; }
    void SetTextColor(uint32_t argb);
    uint32_t GetDisabledTextColor() const { return m_dwDisabledTextColor; }
    void SetDisabledTextColor(uint32_t argb);
    // The font id of the layout's Font entries; -1 is the window's default font.
    int GetFont() const { return m_iFont; }
    void SetFont(int index);
    RECT GetTextPadding() const { return m_rcTextPadding; }
    void SetTextPadding(RECT rc);
    bool IsShowHtml() const { return m_bShowHtml; }
    void SetShowHtml(bool show = true);
    bool IsEndEllipsis() const { return (m_uTextStyle & DT_END_ELLIPSIS) != 0; }
    void SetEndEllipsis(bool on);
    bool IsAutoCalcWidth() const { return m_bAutoCalcWidth; }

    SIZE EstimateSize(SIZE available) override;
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void PaintText(cairo_t* cr) override;

  protected:
    // The colour the text is drawn in for the current state.
    virtual uint32_t CurrentTextColor() const;
    UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    uint32_t m_dwTextColor = 0;
    uint32_t m_dwDisabledTextColor = 0;
    int m_iFont = -1;
    RECT m_rcTextPadding;
    bool m_bShowHtml = false;
    bool m_bAutoCalcWidth = false;
};

// A label whose text wraps over several lines.
class CTextUI : public CLabelUI {
  public:
    CTextUI();
    const wchar_t* GetClass() const override { return L"TextUI"; }
    void* GetInterface(const wchar_t* name) override;
};

class CButtonUI : public CLabelUI {
  public:
    CButtonUI();
    const wchar_t* GetClass() const override { return L"ButtonUI"; }
    void* GetInterface(const wchar_t* name) override;
    bool TakesMouse() const override { return true; }

    bool Activate() override;
    void SetEnabled(bool enabled = true) override;
    void DoEvent(TEventUI& event) override;

    CStdString GetNormalImage() const { return m_sNormalImage; }
    void SetNormalImage(const wchar_t* image);
    CStdString GetHotImage() const { return m_sHotImage; }
    void SetHotImage(const wchar_t* image);
    CStdString GetPushedImage() const { return m_sPushedImage; }
    // "pushedimage" and "pushimage" are the same attribute.
    void SetPushedImage(const wchar_t* image);
    CStdString GetDisabledImage() const { return m_sDisabledImage; }
    void SetDisabledImage(const wchar_t* image);
    void SetHotTextColor(uint32_t argb) { m_dwHotTextColor = argb; }
    void SetPushedTextColor(uint32_t argb) { m_dwPushedTextColor = argb; }
    UINT GetButtonState() const { return m_uButtonState; }

    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void PaintBkColor(cairo_t* cr) override;
    void PaintStatusImage(cairo_t* cr) override;

  protected:
    uint32_t CurrentTextColor() const override;
    UINT m_uButtonState = 0;
    CStdString m_sNormalImage;
    CStdString m_sHotImage;
    CStdString m_sPushedImage;
    CStdString m_sDisabledImage;
    CStdString m_sFocusedImage;
    CStdString m_sForeImage;
    CStdString m_sHotForeImage;
    uint32_t m_dwHotTextColor = 0;
    uint32_t m_dwPushedTextColor = 0;
    uint32_t m_dwHotBkColor = 0;
    uint32_t m_dwPushedBkColor = 0;
};

// A button that stays selected; options of one group select one at a time.
class COptionUI : public CButtonUI {
  public:
    ~COptionUI() override;
    const wchar_t* GetClass() const override { return L"OptionUI"; }
    void* GetInterface(const wchar_t* name) override;

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    bool Activate() override;
    CStdString GetGroup() const { return m_sGroupName; }
    void SetGroup(const wchar_t* group);
    bool IsSelected() const { return m_bSelected; }
    // Selects or clears; raises "selectchanged" when the state changes and notify is true.
    virtual void Selected(bool selected, bool notify = true);

    void SetSelectedImage(const wchar_t* image) { m_sSelectedImage = image; }
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void PaintBkColor(cairo_t* cr) override;
    void PaintStatusImage(cairo_t* cr) override;

  protected:
    uint32_t CurrentTextColor() const override;
    bool m_bSelected = false;
    CStdString m_sGroupName;
    CStdString m_sSelectedImage;
    CStdString m_sSelectedHotImage;
    CStdString m_sSelectedPushedImage;
    uint32_t m_dwSelectedTextColor = 0;
    uint32_t m_dwSelectedBkColor = 0;
};

// A single-line edit box: a native entry above the control's own background.
class CEditUI : public CLabelUI {
  public:
    CEditUI();
    ~CEditUI() override;
    const wchar_t* GetClass() const override { return L"EditUI"; }
    void* GetInterface(const wchar_t* name) override;
    bool TakesMouse() const override { return true; }

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    CStdString GetText() const override;
    void SetText(const wchar_t* text) override;
    void SetEnabled(bool enabled = true) override;
    void SetFocus() override;
    void DoEvent(TEventUI& event) override;
    void OnDPIChanged() override { ApplyEntryStyle(); }
    int GetMaxChar() const { return m_iMaxChar; }
    void SetMaxChar(int max);
    bool IsNumberOnly() const { return m_bNumberOnly; }
    void SetNumberOnly(bool on);
    bool IsPasswordMode() const { return m_bPassword; }
    void SetPasswordMode(bool on);
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetReadOnly(bool on);

    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    RECT GetNativeRect() const override;
    void PaintText(cairo_t* cr) override;

    // Called by the native entry's signals.
    void OnNativeChanged();
    void OnNativeActivate();
    void OnNativeFocus(bool in);

  private:
    void EnsureEntry();
    void ApplyEntryStyle();
    int m_iMaxChar = 255;
    bool m_bNumberOnly = false;
    bool m_bPassword = false;
    bool m_bReadOnly = false;
    bool m_bSyncing = false;
    CStdString m_sTipValue;
    uint32_t m_dwTipValueColor = 0xFFBAC0C5;
    struct EntryStyle;
    std::unique_ptr<EntryStyle> m_style;
};

class CProgressUI : public CLabelUI {
  public:
    const wchar_t* GetClass() const override { return L"ProgressUI"; }
    void* GetInterface(const wchar_t* name) override;

    int GetMinValue() const { return m_nMin; }
    void SetMinValue(int min);
    int GetMaxValue() const { return m_nMax; }
    void SetMaxValue(int max);
    int GetValue() const { return m_nValue; }
    // Clamped to the range.
    void SetValue(int value);
    void SetForeImage(const wchar_t* image);
    // While on, the bar shows activity instead of its value: a block of the fore colour or
    // image sweeps along it again and again, for work whose size is not known yet. The
    // value is kept and shows again once it is turned off.
    void SetIndeterminate(bool on);
    bool IsIndeterminate() const { return m_bIndeterminate; }

    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void DoEvent(TEventUI& event) override;
    void PaintStatusImage(cairo_t* cr) override;

  private:
    // The part of the bar the fore colour and image cover now.
    RECT ForeRect() const;

    bool m_bIndeterminate = false;
    int m_nSweepStep = 0;
    bool m_bHorizontal = true;
    bool m_bStretchForeImage = true;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
    uint32_t m_dwForeColor = 0;
    CStdString m_sForeImage;
};

// An animated GIF (its bkimage), played while the control is visible.
class CGifAnimUI : public CControlUI {
  public:
    CGifAnimUI();
    ~CGifAnimUI() override;
    const wchar_t* GetClass() const override { return L"GifAnimUI"; }
    void* GetInterface(const wchar_t* name) override;

    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkImage(cairo_t* cr) override;
    void DoInit() override;
    bool IsPlaying() const { return m_playing; }

  private:
    void LoadAnimation();
    void UpdatePlayback();
    struct Animation;
    std::unique_ptr<Animation> m_anim;
    // Whether the image has been read since it was set (it is read when first shown).
    bool m_loaded = false;
    bool m_autoPlay = true;
    bool m_playing = false;
};

// Shows a picture scaled to the control.
class CPictureUI : public CControlUI {
  public:
    const wchar_t* GetClass() const override { return L"PictureUI"; }
    void* GetInterface(const wchar_t* name) override;
    // An image string or a file on disk; an empty one clears the picture.
    void SetBitmap(const wchar_t* image);
    CStdString GetBitmap() const { return m_sBitmap; }
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void PaintStatusImage(cairo_t* cr) override;

  private:
    CStdString m_sBitmap;
};

class CListUI;

// A row of a list: a horizontal layout that can be selected.
class CListContainerElementUI : public CHorizontalLayoutUI {
  public:
    const wchar_t* GetClass() const override { return L"ListContainerElementUI"; }
    void* GetInterface(const wchar_t* name) override;
    bool TakesMouse() const override { return true; }

    int GetIndex() const;
    bool IsSelected() const { return m_bSelected; }
    void Select(bool selected);
    bool Activate() override;
    void DoEvent(TEventUI& event) override;
    void PaintBkColor(cairo_t* cr) override;
    CListUI* GetOwnerList() const;

  private:
    bool m_bSelected = false;
    bool m_bHot = false;
};

// A vertical list of rows (ListContainerElement). Selecting a row raises "itemselect" from
// the list; clicking one raises "itemclick" from the row.
class CListUI : public CVerticalLayoutUI {
  public:
    const wchar_t* GetClass() const override { return L"ListUI"; }
    void* GetInterface(const wchar_t* name) override;

    int GetCurSel() const { return m_iCurSel; }
    bool SelectItem(int index, bool notify = true);
    void SetTextCallback(IListCallbackUI* callback) { m_pCallback = callback; }
    IListCallbackUI* GetTextCallback() const { return m_pCallback; }
    uint32_t GetItemHotBkColor() const { return m_dwHotBkColor; }
    uint32_t GetItemSelectedBkColor() const { return m_dwSelectedBkColor; }
    uint32_t GetItemBkColor() const { return m_dwItemBkColor; }

    bool Remove(CControlUI* control) override;
    bool RemoveAt(int index) override;
    void RemoveAll() override;
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;

  private:
    int m_iCurSel = -1;
    IListCallbackUI* m_pCallback = nullptr;
    uint32_t m_dwHotBkColor = 0;
    uint32_t m_dwSelectedBkColor = 0;
    uint32_t m_dwItemBkColor = 0;
};

}  // namespace DuiLib
