#include "mainframe/main_frame.h"

#include "app/settings.h"
#include "ui/about_dlg.h"

namespace lumat::mainframe {

using namespace DuiLib;

namespace {
CMainFrame* g_mainFrame = nullptr;

// The paddings of the lost-page and loading screens: centred-ish on a maximised window,
// top-left on a restored one.
constexpr wchar_t kMaximisedPadding[] = L"500,200,0,0";
constexpr wchar_t kRestoredPadding[] = L"0,0,0,0";
constexpr int kMenuGapBelowButton = 5;
}  // namespace

CMainFrame* CMainFrame::Existing() {
    return g_mainFrame;
}

CMainFrame* CMainFrame::GetMainFrame() {
    if (g_mainFrame != nullptr)
        return g_mainFrame;
    auto* frame = new CMainFrame;
    g_mainFrame = frame;
    if (frame->Create(nullptr, kMainWindowTitle, kMainWindowStyle, kMainWindowExStyle) == nullptr) {
        // No window was made (no display): nothing else will delete the frame.
        if (g_mainFrame == frame) {
            g_mainFrame = nullptr;
            delete frame;
        }
        return nullptr;
    }
    frame->SetIcon(kAppIconResource);
    frame->RegisterTopFrame();
    return frame;
}

int CMainFrame::WindowDpiFor(int monitorDpi) {
    if (monitorDpi == 120 || monitorDpi == 144)
        return monitorDpi;
    if (monitorDpi >= 168)
        return 192;
    return 0;
}

CMainFrame::CMainFrame() : MyBaseFrame<1>(0) {}

CMainFrame::~CMainFrame() {
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
}

void CMainFrame::InitWindow() {
    CDPI::SetDPIAwareness(1);
    if (int dpi = WindowDpiFor(MainMonitorDPI()); dpi != 0)
        CPaintManagerUI::SetAllDPI(dpi);
}

void CMainFrame::OnWindowInit(TNotifyUI& msg) {
    MyBaseFrame<1>::OnWindowInit(msg);
    // The window is shown maximised: the restore button stands where the maximise one was.
    ShowWindow(L"btnMax", false);
}

void CMainFrame::OnClick(TNotifyUI& msg) {
    const CStdString name = msg.pSender != nullptr ? msg.pSender->GetName() : CStdString();
    if (name == L"btnClose") {
        CloseFrame(1);
    } else if (name == L"btnMax") {
        SendMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (name == L"btnMin") {
        SendMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == L"restorebtn") {
        SendMessageW(WM_SYSCOMMAND, SC_RESTORE, 0);
    } else if (name == L"btnMenu") {
        const RECT& rc = msg.pSender->GetPos();
        POINT pt{rc.left, rc.bottom + kMenuGapBelowButton};
        ClientToScreen(m_hWnd, &pt);
        ShowMenu(kMenuLayout, &pt, 1);
    } else {
        MyBaseFrame<1>::OnClick(msg);
    }
}

void CMainFrame::OnTextMessage(const std::wstring& first, const std::wstring&,
                               const std::wstring&) {
    RunMenuCommand(first);
}

void CMainFrame::RunMenuCommand(const std::wstring& item) {
    if (item == L"menuAbout") {
        auto oem = app::OemConfig::Read(app::OemConfig::DefaultPath());
        ui::CAboutDlg::ShowOver(m_hWnd, oem.hideCompanyInfo != 0);
    }
    // "menuUpdate" (the manual update check) and "menuFeedback" (the feedback window) come
    // with the updater and the browser dialog.
}

LRESULT CMainFrame::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        // Closing the main window ends the program's message loop.
        PostQuitMessage(0);
        bHandled = true;
        return 0;
    }
    return MyBaseFrame<1>::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainFrame::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // Maximising and restoring land later than the command on X11; the look follows the
    // state the window manager reports.
    if (wParam == SIZE_MAXIMIZED && !m_maximised)
        ApplyMaximisedLook(true);
    else if (wParam == SIZE_RESTORED && m_maximised)
        ApplyMaximisedLook(false);
    return MyBaseFrame<1>::OnSize(uMsg, wParam, lParam, bHandled);
}

void CMainFrame::ApplyMaximisedLook(bool maximised) {
    m_maximised = maximised;
    ShowWindow(L"restorebtn", maximised);
    ShowWindow(L"btnMax", !maximised);
    const wchar_t* padding = maximised ? kMaximisedPadding : kRestoredPadding;
    for (const wchar_t* name : {L"disconnect_frame", L"loadingurl_frame"})
        if (CControlUI* control = FindControl(name))
            control->SetAttribute(L"padding", padding);
}

LRESULT CMainFrame::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // The main window's end is the program's end.
    CMenuWnd::DestroyMenu();
    PostQuitMessage(0);
    return MyBaseFrame<1>::OnDestroy(uMsg, wParam, lParam, bHandled);
}

}  // namespace lumat::mainframe
