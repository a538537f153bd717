#pragma once

// The client's one main window: a skinned frame with the title bar (user area, toolbox,
// customer service, menu and window buttons), the column of category tabs and the stack of
// browser views. It exists once per process and its destruction ends the program.
//
// This part holds the window itself: its creation, DPI, title-bar buttons, menu and the
// maximise/restore look. The tabs' navigation, the page bridge, the user area and the
// commands of the custom messages hook in through OnWindowInit, OnSelectChanged,
// HandleCustomMessage and RunMenuCommand.

#include <string>

#include "ui/base_frame.h"

namespace lumat::mainframe {

inline constexpr wchar_t kMainWindowTitle[] = L"Lumat模板";
inline constexpr wchar_t kMainWindowClass[] = L"LUMATWindowClass";
inline constexpr wchar_t kMenuLayout[] = L"Form_Menu.xml";
// Style and extended style of the main window: an overlapped, visible window with a
// window-edge border; the icon is resource 128.
inline constexpr DWORD kMainWindowStyle = 0x10CF0000;
inline constexpr DWORD kMainWindowExStyle = 0x100;
inline constexpr UINT kAppIconResource = 128;

class CMainFrame : public ui::MyBaseFrame<1> {
  public:
    // The main window, created on the first call (null when it cannot be made).
    static CMainFrame* GetMainFrame();
    // The main window when it exists, without creating it.
    static CMainFrame* Existing();

    // The DPI the windows use for a primary monitor DPI: 120 and 144 as they are, 168 and
    // above as 192, anything else the library's default (0 here).
    static int WindowDpiFor(int monitorDpi);

  protected:
    CMainFrame();
    ~CMainFrame() override;
    const wchar_t* GetFrameClassName() const override { return kMainWindowClass; }
    void InitWindow() override;
    void OnWindowInit(DuiLib::TNotifyUI& msg) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void OnTextMessage(const std::wstring& first, const std::wstring& second,
                       const std::wstring& third) override;
    LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // A command of the main menu, by item name.
    virtual void RunMenuCommand(const std::wstring& item);

  private:
    void ApplyMaximisedLook(bool maximised);
    bool m_maximised = false;
};

}  // namespace lumat::mainframe
