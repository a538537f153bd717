#pragma once

// The frame base of the client's full-featured windows (the main window is the one frame of
// this kind): owner and child bookkeeping, a process-wide list of top-level frames, frame
// flags, menus, tab selection and DPI tests.

#include <string>
#include <utility>
#include <vector>

#include "uilib/uilib.h"

namespace lumat::ui {

// Frame flags.
inline constexpr unsigned kFrameSwallowClose = 1;         // SC_CLOSE is swallowed
inline constexpr unsigned kFrameNoEscape = 2;             // Escape does not close
inline constexpr unsigned kFrameDisablesOwner = 4;        // the owner is disabled while shown
inline constexpr unsigned kFrameCustomRoot = 8;           // CreateRootControl makes the root
inline constexpr unsigned kFrameSwallowSysCommands = 16;  // every system command is swallowed
inline constexpr unsigned kFrameCenterOnShow = 32;        // centred over the owner when shown
inline constexpr unsigned kFrameInitialFlags = kFrameDisablesOwner | kFrameCenterOnShow;

// The custom message of menu clicks: wParam is the text block of the clicked item.
inline constexpr UINT kTextBlockMessage = DuiLib::kMenuClickMessage;

// The DPI from which a frame counts as high-DPI.
inline constexpr int kHighDpi = 168;

class CBaseFrame : public DuiLib::WindowImplBase, public DuiLib::IListCallbackUI {
  public:
    CBaseFrame();
    ~CBaseFrame() override;

    // ---- Library operations ----
    void Notify(DuiLib::TNotifyUI& msg) override;
    const wchar_t* GetItemText(DuiLib::CControlUI* list, int item, int subItem) override;
    DuiLib::CControlUI* CreateControl(const wchar_t* pstrClass) override;

    // ---- Operations the frame base introduces ----
    virtual DuiLib::CControlUI* CreateRootControl();
    virtual void OnWindowInit(DuiLib::TNotifyUI& msg);
    virtual void QuitApplication();
    virtual void SendNotifyTo(DuiLib::CControlUI* control, const wchar_t* type);
    virtual void SendNotifyByName(const wchar_t* name, const wchar_t* type);
    virtual DuiLib::CControlUI* FindControl(const wchar_t* name);
    virtual DuiLib::CControlUI* FindSubControl(DuiLib::CControlUI* parent, const wchar_t* name);
    // False when the tab layout does not exist or has no such page.
    virtual bool SelectTab(int index, const wchar_t* tabLayoutName, bool animate);
    // The selected page, or -1 when the tab layout does not exist.
    virtual int GetTabSelection(const wchar_t* tabLayoutName);
    virtual void OnTextPair(const std::wstring& first, const std::wstring& second);
    virtual void SetSubControlValue(DuiLib::CControlUI* parent, const wchar_t* name,
                                    const wchar_t* value);
    // Shows a menu layout at point (screen pixels; null: the pointer). Alignment 0 shifts
    // it left by half the menu width, 2 by the whole width, 1 not at all.
    virtual void ShowMenu(const wchar_t* layout, const POINT* point, int alignment);
    virtual bool MoveWindowTo(int x, int y, int width, int height, UINT flags);
    virtual bool IsTopMost();
    virtual void SetTopMost(bool on);
    virtual void BringToTop();
    // Centres over the window's owner, or the work area when it has none, kept on the work
    // area (a frame larger than the work area is pinned to its left and top edges).
    virtual void CenterOnOwner();
    virtual bool ShowFrame(bool show);
    virtual UINT ShowFrameModal() = 0;
    virtual bool OnShowStateChanged(bool shown);
    virtual void CloseFrame(UINT code);
    virtual void OnIdleHook();
    virtual bool IsHighDpi();
    // Destroys the window at once, past the frame's own close handling. The frame may be
    // deleted when this returns.
    virtual void DestroyNow();
    virtual void SetControlFactory(DuiLib::IDialogBuilderCallback* factory);
    virtual unsigned AddFrameFlags(unsigned bits);
    virtual unsigned RemoveFrameFlags(unsigned bits);
    virtual unsigned GetFrameFlags();
    virtual bool HasFrameFlag(unsigned bits);
    virtual DuiLib::CDialogBuilder& GetDialogBuilder();
    virtual bool DestroysOnClose() = 0;
    virtual bool GuardsLastWindow();
    virtual CBaseFrame* GetOwnerFrame();
    virtual void SetOwnerFrame(CBaseFrame* frame, bool registerAsChild);
    virtual void DetachFromOwner();
    virtual void AddChildFrame(CBaseFrame* frame, bool adopt);
    virtual void RemoveChildFrame(CBaseFrame* frame);
    virtual int IndexOfChildFrame(CBaseFrame* frame);
    virtual void DestroyChildFrames();
    virtual void CloseVisibleChildFrames();
    virtual void BroadcastToChildFrames(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void RegisterTopFrame();
    // Removes the frame from the top-level list (and destroys it when asked); with no frame
    // and destroy set, destroys every registered frame, last first.
    virtual void UnregisterTopFrame(CBaseFrame* frame, bool destroy);
    virtual bool ShouldForward(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void OnTextMessage(const std::wstring& first, const std::wstring& second,
                               const std::wstring& third);
    // wParam of message 1145: copies the three texts, frees the block and hands the copies
    // to OnTextMessage.
    virtual void OnTextBlockMessage(WPARAM block);
    virtual void OnTextHook(const std::wstring& text);
    virtual void OnDropFiles(WPARAM drop);
    virtual void OnSysMenuClick(DuiLib::TNotifyUI& msg);
    virtual void OnSelectChanged(DuiLib::TNotifyUI& msg);
    virtual void OnItemSelect(DuiLib::TNotifyUI& msg);

    bool IsInitialised() const { return m_initialised; }
    const std::vector<CBaseFrame*>& GetChildFrames() const { return m_children; }
    // The registered top-level frames, in list order.
    static const std::vector<CBaseFrame*>& TopFrames();
    // Asked once per process.
    static int MainMonitorDPI();
    static HWND DesktopWindow();
    static double DesktopAspectRatio();

  protected:
    UINT GetClassStyle() const override { return 0x080B; }
    void OnFinalMessage(HWND hWnd) override;
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    DuiLib::CStdString GetLayoutFolder() const override;
    DuiLib::CStdString GetLayoutFile() const override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

    int m_menuWidth = 0;

  private:
    void ReenableOwner();
    void DestroyMenuWindow();

    HWND m_hMenu = nullptr;
    DuiLib::CStdStringPtrMap m_menuCheckMap{83};
    DuiLib::CDialogBuilder m_builder;
    DuiLib::IDialogBuilderCallback* m_factory = nullptr;
    unsigned m_flags = kFrameInitialFlags;
    CBaseFrame* m_owner = nullptr;
    std::vector<CBaseFrame*> m_children;
    bool m_initialised = false;
    std::vector<std::pair<HWND, bool>> m_disabledAncestors;
};

template <int N>
class MyBaseFrame;

// The frame variant of the client: it deletes itself when its window is gone, and runs
// modally centred over its owner and on top.
template <>
class MyBaseFrame<1> : public CBaseFrame {
  public:
    explicit MyBaseFrame(int tag) : m_tag(tag) {}
    bool DestroysOnClose() override { return true; }
    UINT ShowFrameModal() override {
        CenterOnOwner();
        BringToTop();
        return ShowModal();
    }
    virtual void SetFrameTag(int value) { m_tag = value; }
    int GetFrameTag() const { return m_tag; }

  protected:
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
        return CBaseFrame::OnClose(uMsg, wParam, lParam, bHandled);
    }

  private:
    int m_tag;
};

}  // namespace lumat::ui
