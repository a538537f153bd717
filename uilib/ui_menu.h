#pragma once

// Pop-up menus built from a menu layout: a Menu container of MenuElement items. A click on
// an item posts message 1145 to the window of the paint manager given at Init, with the
// text block (item name, item text, item user data) allocated through AllocTextBlock; the
// receiver frees it with DeletePtr. While a menu is open it holds the pointer and the
// keyboard: the item under the pointer is highlighted, and a press outside the menu or
// Escape closes it with nothing chosen.

#include <vector>

#include "uilib/ui_controls.h"
#include "uilib/ui_manager.h"
#include "uilib/ui_messages.h"
#include "uilib/ui_window.h"

namespace DuiLib {

enum MenuAlignment {
    eMenuAlignment_Left = 1 << 1,
    eMenuAlignment_Top = 1 << 2,
    eMenuAlignment_Right = 1 << 3,
    eMenuAlignment_Bottom = 1 << 4,
};

// Where the menus of the process keep the checked state of check items (name -> non-null
// when checked). The frame that shows a menu hands over its map.
class ContextMenuObserver {
  public:
    void SetMenuCheckInfo(CStdStringPtrMap* info) { m_info = info; }
    CStdStringPtrMap* GetMenuCheckInfo() const { return m_info; }

  private:
    CStdStringPtrMap* m_info = nullptr;
};

class CMenuUI : public CVerticalLayoutUI {
  public:
    const wchar_t* GetClass() const override { return L"MenuUI"; }
    void* GetInterface(const wchar_t* name) override;
    // The size the items need: the widest item and the sum of the heights, with the inset.
    SIZE ContentSize() const;
};

class CMenuElementUI : public CButtonUI {
  public:
    CMenuElementUI();
    const wchar_t* GetClass() const override { return L"MenuElementUI"; }
    void* GetInterface(const wchar_t* name) override;
    bool IsCheckItem() const { return m_bCheckItem; }
    bool IsChecked() const;
    void SetAttribute(const wchar_t* name, const wchar_t* value) override;
    void PaintStatusImage(cairo_t* cr) override;

  private:
    bool m_bCheckItem = false;
};

class CMenuWnd : public CWindowWnd, public INotifyUI {
  public:
    CMenuWnd();
    ~CMenuWnd() override;

    // Builds the menu from its layout and shows it at point (screen pixels), placed by the
    // alignment flags and kept on the work area. owner: the item of a parent menu (unused
    // here, menus are one level deep); mainManager: the window that hears the clicks.
    void Init(CMenuElementUI* owner, const wchar_t* xml, POINT point, CPaintManagerUI* mainManager,
              CStdStringPtrMap* checkInfo = nullptr,
              DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top);

    // Destroys every open menu of the process.
    static void DestroyMenu();
    static ContextMenuObserver& GetGlobalContextMenuObserver();
    // The open menus (tests and the frames that close them).
    static std::vector<CMenuWnd*> OpenMenus();

    CPaintManagerUI& GetPaintManager() { return m_pm; }
    void Notify(TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // Takes the pointer and the keyboard once the menu's window is on the screen (its map
    // event); given back when the window goes.
    void TakeInput(GtkWidget* window);
    // True once the menu holds the pointer and the keyboard of the whole screen.
    bool HoldsInput() const { return m_seatGrabbed; }

  protected:
    const wchar_t* GetWindowClassName() const override { return L"MenuWnd"; }
    void OnFinalMessage(HWND hWnd) override;

  private:
    void Place();
    void RetrySeatGrab();
    void ReleaseInput();
    CPaintManagerUI m_pm;
    CStdString m_xml;
    POINT m_point;
    DWORD m_alignment = eMenuAlignment_Left | eMenuAlignment_Top;
    HWND m_hNotify = nullptr;
    bool m_grabbed = false;
    bool m_seatGrabbed = false;
    int m_grabRetries = 0;
    GtkWidget* m_grabWidget = nullptr;
};

}  // namespace DuiLib
