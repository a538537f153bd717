#include "uilib/ui_menu.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

#include "uilib/gtk_compat.h"
#include "uilib/ui_builder.h"
#include "uilib/ui_parse.h"
#include "uilib/ui_render.h"
#include "uilib/ui_window_internal.h"

namespace DuiLib {

namespace {

// Retrying a failed seat grab: every 25 ms for a second.
constexpr UINT_PTR kGrabRetryTimer = 0x0F01;
constexpr UINT kGrabRetryMs = 25;
constexpr int kGrabRetries = 40;

std::vector<CMenuWnd*>& Menus() {
    static std::vector<CMenuWnd*> menus;
    return menus;
}

}  // namespace

// ---- CMenuUI ----

void* CMenuUI::GetInterface(const wchar_t* name) {
    if (std::wcscmp(name, L"Menu") == 0)
        return this;
    return CVerticalLayoutUI::GetInterface(name);
}

SIZE CMenuUI::ContentSize() const {
    RECT inset = ScaleRect(m_rcInset);
    int width = 0, height = 0, count = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsOwnVisible() || item->IsFloat())
            continue;
        RECT pad = ScaleRect(item->GetPadding());
        width = std::max(width, item->GetFixedWidth() + pad.left + pad.right);
        height += item->GetFixedHeight() + pad.top + pad.bottom;
        ++count;
    }
    if (count > 1)
        height += (count - 1) * GetChildPadding();
    if (count == 0)
        return SIZE{0, 0};
    return SIZE{width + inset.left + inset.right, height + inset.top + inset.bottom};
}

// ---- CMenuElementUI ----

CMenuElementUI::CMenuElementUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT;
}

void* CMenuElementUI::GetInterface(const wchar_t* name) {
    if (std::wcscmp(name, L"MenuElement") == 0)
        return this;
    return CButtonUI::GetInterface(name);
}

bool CMenuElementUI::IsChecked() const {
    CStdStringPtrMap* info = CMenuWnd::GetGlobalContextMenuObserver().GetMenuCheckInfo();
    return m_bCheckItem && info != nullptr && info->Find(m_sName) != nullptr;
}

void CMenuElementUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
    if (std::wcscmp(name, L"checkitem") == 0)
        m_bCheckItem = ParseBool(value);
    else
        CButtonUI::SetAttribute(name, value);
}

void CMenuElementUI::PaintStatusImage(cairo_t* cr) {
    CButtonUI::PaintStatusImage(cr);
    if (!IsChecked())
        return;
    // A check mark in the icon column.
    double x = m_rcItem.left + Scale(10), y = (m_rcItem.top + m_rcItem.bottom) / 2.0;
    cairo_save(cr);
    render::SetSourceColor(cr, CurrentTextColor());
    cairo_set_line_width(cr, Scale(2));
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + Scale(4), y + Scale(4));
    cairo_line_to(cr, x + Scale(11), y - Scale(5));
    cairo_stroke(cr);
    cairo_restore(cr);
}

// ---- CMenuWnd ----

ContextMenuObserver& CMenuWnd::GetGlobalContextMenuObserver() {
    static ContextMenuObserver observer;
    return observer;
}

std::vector<CMenuWnd*> CMenuWnd::OpenMenus() {
    return Menus();
}

void CMenuWnd::DestroyMenu() {
    std::vector<CMenuWnd*> menus = Menus();
    for (CMenuWnd* menu : menus) {
        auto& live = Menus();
        if (std::find(live.begin(), live.end(), menu) == live.end())
            continue;
        if (menu->GetHWND() != nullptr)
            DestroyWindow(menu->GetHWND());
    }
}

CMenuWnd::CMenuWnd() {
    Menus().push_back(this);
}

CMenuWnd::~CMenuWnd() {
    auto& menus = Menus();
    menus.erase(std::remove(menus.begin(), menus.end(), this), menus.end());
}

namespace {

// The menu takes the pointer and the keyboard once it is on the screen: motion and clicks
// over its items reach its canvas as over any window; a press anywhere else, in another
// window of the process or outside the process, comes to its top-level window and closes
// it (OnMenuWindowPress); keys come to it wherever the focus was.
gboolean OnMenuMapped(GtkWidget* widget, GdkEvent*, gpointer self) {
    static_cast<CMenuWnd*>(self)->TakeInput(widget);
    return FALSE;
}

// Presses the canvas did not take: outside the menu (or over a part of its window that is
// not its client area). Nothing is chosen; the menu closes and the press ends here, so that
// it does not also act on whatever lies below.
gboolean OnMenuWindowPress(GtkWidget*, GdkEventButton* ev, gpointer self) {
    auto* menu = static_cast<CMenuWnd*>(self);
    RECT rc;
    if (!GetWindowRect(menu->GetHWND(), &rc))
        return FALSE;
    const int x = static_cast<int>(ev->x_root), y = static_cast<int>(ev->y_root);
    if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom)
        return FALSE;
    menu->Close();
    return TRUE;
}

}  // namespace

void CMenuWnd::Init(CMenuElementUI*, const wchar_t* xml, POINT point, CPaintManagerUI* mainManager,
                    CStdStringPtrMap* checkInfo, DWORD alignment) {
    if (gdk_display_get_default() == nullptr) {
        delete this;
        return;
    }
    m_xml = xml != nullptr ? xml : L"";
    m_point = point;
    m_alignment = alignment;
    m_hNotify = mainManager != nullptr ? mainManager->GetPaintWindow() : nullptr;
    if (checkInfo != nullptr)
        GetGlobalContextMenuObserver().SetMenuCheckInfo(checkInfo);
    HWND h = Create(m_hNotify, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, point.x, point.y);
    if (h == nullptr)
        return;  // the window is gone and the object with it
    if (GtkWidget* window = GetNativeWindow(h)) {
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
        gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(window, "map-event", G_CALLBACK(Guarded<OnMenuMapped>), this);
        g_signal_connect(window, "button-press-event", G_CALLBACK(Guarded<OnMenuWindowPress>),
                         this);
    }
    Place();
    DuiLib::ShowWindow(h, SW_SHOW);
}

void CMenuWnd::TakeInput(GtkWidget* window) {
    if (m_grabbed || !DuiLib::IsWindow(m_hWnd))
        return;
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (gdkWindow == nullptr)
        return;
    // Within the process GTK sends every event for another window to the menu instead; the
    // seat grab does the same for the rest of the screen. Without the seat grab (another
    // program holds one) the menu still closes on presses in this process's windows.
    gtk_grab_add(window);
    m_grabWidget = window;
    m_grabbed = true;
    m_seatGrabbed = compat::GrabInput(gdkWindow);
    // A grab fails while another client holds one for a moment: it is tried again for a
    // while.
    if (!m_seatGrabbed) {
        m_grabRetries = kGrabRetries;
        SetTimer(m_hWnd, kGrabRetryTimer, kGrabRetryMs);
    }
}

void CMenuWnd::RetrySeatGrab() {
    GdkWindow* gdkWindow = m_grabWidget != nullptr ? gtk_widget_get_window(m_grabWidget) : nullptr;
    if (gdkWindow != nullptr && m_grabbed && !m_seatGrabbed)
        m_seatGrabbed = compat::GrabInput(gdkWindow);
    if (m_seatGrabbed || --m_grabRetries <= 0)
        KillTimer(m_hWnd, kGrabRetryTimer);
}

void CMenuWnd::ReleaseInput() {
    if (!m_grabbed)
        return;
    if (m_seatGrabbed)
        compat::UngrabInput();
    if (m_grabWidget != nullptr)
        gtk_grab_remove(m_grabWidget);
    m_grabWidget = nullptr;
    m_seatGrabbed = false;
    m_grabbed = false;
}

void CMenuWnd::Place() {
    SIZE size{};
    if (auto* menu =
            m_pm.GetRoot() ? static_cast<CMenuUI*>(m_pm.GetRoot()->GetInterface(L"Menu")) : nullptr)
        size = menu->ContentSize();
    if (size.cx <= 0 || size.cy <= 0)
        size = m_pm.GetInitSize();
    if (size.cx <= 0 || size.cy <= 0)
        size = SIZE{120, 100};
    RECT area = GetWorkArea();
    int x = (m_alignment & eMenuAlignment_Right) ? m_point.x - size.cx : m_point.x;
    int y = (m_alignment & eMenuAlignment_Bottom) ? m_point.y - size.cy : m_point.y;
    if (x + size.cx > area.right)
        x = area.right - size.cx;
    if (x < area.left)
        x = area.left;
    if (y + size.cy > area.bottom)
        y = std::max(area.top, m_point.y - size.cy);
    if (y < area.top)
        y = area.top;
    SetWindowPos(m_hWnd, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMenuWnd::Notify(TNotifyUI& msg) {
    if (msg.sType != L"click" || msg.pSender == nullptr)
        return;
    auto* item = static_cast<CMenuElementUI*>(msg.pSender->GetInterface(L"MenuElement"));
    if (item == nullptr)
        return;
    if (item->IsCheckItem()) {
        if (CStdStringPtrMap* info = GetGlobalContextMenuObserver().GetMenuCheckInfo()) {
            if (info->Find(item->GetName()) != nullptr)
                info->Remove(item->GetName());
            else
                info->Set(item->GetName(), reinterpret_cast<void*>(1));
        }
    }
    if (DuiLib::IsWindow(m_hNotify)) {
        wchar_t* block =
            CPaintManagerUI::AllocTextBlock(item->GetName(), item->GetText(), item->GetUserData());
        if (block != nullptr)
            PostMessageWithRecord(m_hNotify, kMenuClickMessage, reinterpret_cast<WPARAM>(block), 0,
                                  block, &CPaintManagerUI::DeletePtr);
    }
    Close();
}

LRESULT CMenuWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case WM_CREATE: {
            m_pm.Init(m_hWnd);
            CDialogBuilder builder;
            CControlUI* root = builder.Create(m_xml.c_str(), nullptr, nullptr, &m_pm);
            m_pm.AttachDialog(root);
            m_pm.AddNotifier(this);
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) {
                Close();
                return 0;
            }
            break;
        case WM_TIMER:
            if (wParam == kGrabRetryTimer) {
                RetrySeatGrab();
                return 0;
            }
            break;
        case WM_KILLFOCUS:
            Close();
            break;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            // The menu holds the pointer while it is open: a press anywhere outside closes it.
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT rc;
            GetClientRect(m_hWnd, &rc);
            if (pt.x < 0 || pt.y < 0 || pt.x >= rc.right || pt.y >= rc.bottom) {
                Close();
                return 0;
            }
            break;
        }
        case WM_DESTROY:
            ReleaseInput();
            if (GtkWidget* window = GetNativeWindow(m_hWnd))
                g_signal_handlers_disconnect_by_data(window, this);
            break;
        default:
            break;
    }
    LRESULT result = 0;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void CMenuWnd::OnFinalMessage(HWND) {
    delete this;
}

}  // namespace DuiLib
