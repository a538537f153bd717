/*
 * CBaseFrame is a DuiLib window that builds its control tree from a layout file when created,
 * passes library notifications and window messages to handlers that subclasses override, and keeps
 * two sets of links between frames: a process-wide list of top-level frames and an owner/children
 * tree. Frame flag bits switch on extra behaviour: disabling the owner while shown, centring on
 * show, swallowing system commands or close, ignoring Escape, and building a custom root. On
 * WM_DESTROY a frame leaves the top-level list, destroys its children and then detaches from its
 * owner. Frames whose DestroysOnClose is true delete themselves in OnFinalMessage, and the
 * destructor removes any pointer to itself that is still listed, so no list keeps a freed frame.
 */
#include "ui/base_frame.h"

#include <algorithm>

namespace lumat::ui {

using namespace DuiLib;

namespace {

// A function-local static, so the list exists on first use; it holds raw pointers it does not own.
std::vector<CBaseFrame*>& TopList() {
    static std::vector<CBaseFrame*> frames;
    return frames;
}

// Removes an entry by moving the last one into its place.
template <class T>
bool SwapRemove(std::vector<T*>& list, T* item) {
    // Order is not kept and only the first match goes: removing A from [A, B, C] leaves [C, B]; an
    // absent item gives false and no change.
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    *it = list.back();
    list.pop_back();
    return true;
}

}  // namespace

CBaseFrame::CBaseFrame() = default;

CBaseFrame::~CBaseFrame() {
    DestroyMenuWindow();
    // The frame owns its factory (SetControlFactory deletes the one it replaces), so it is deleted
    // here.
    delete m_factory;
    m_factory = nullptr;
    // A frame deleted while still listed (its window never made, or made elsewhere) must not
    // stay behind in the lists as a dangling pointer.
    SwapRemove(TopList(), this);
    if (m_owner != nullptr)
        SwapRemove(m_owner->m_children, this);
    // Children are only orphaned, not deleted, so a child destroyed later does not reach back into
    // this freed frame.
    for (CBaseFrame* child : m_children) child->m_owner = nullptr;
}

const std::vector<CBaseFrame*>& CBaseFrame::TopFrames() {
    return TopList();
}

int CBaseFrame::MainMonitorDPI() {
    // Read once per process on first call; a later change of DPI is not seen.
    static const int dpi = CDPI::GetMainMonitorDPI();
    return dpi;
}

HWND CBaseFrame::DesktopWindow() {
    static const HWND desktop = GetDesktopWindow();
    return desktop;
}

double CBaseFrame::DesktopAspectRatio() {
    // Height over width, cached once: a 1920x1080 desktop gives 0.5625, and a failed read or zero
    // width gives 1.0 instead of a division by zero.
    static const double ratio = [] {
        RECT rc;
        if (!GetWindowRect(DesktopWindow(), &rc) || rc.right <= rc.left)
            return 1.0;
        return static_cast<double>(rc.bottom - rc.top) / (rc.right - rc.left);
    }();
    return ratio;
}

// ---- Library operations ----

void CBaseFrame::Notify(TNotifyUI& msg) {
    // Only these four types reach the frame's own handlers; every other type goes to the library
    // unchanged.
    if (msg.sType == L"windowinit")
        OnWindowInit(msg);
    else if (msg.sType == L"click")
        OnClick(msg);
    else if (msg.sType == L"selectchanged")
        OnSelectChanged(msg);
    else if (msg.sType == L"itemselect")
        OnItemSelect(msg);
    else
        WindowImplBase::Notify(msg);
}

const wchar_t* CBaseFrame::GetItemText(CControlUI*, int, int) {
    return L"";
}

CControlUI* CBaseFrame::CreateControl(const wchar_t* pstrClass) {
    return m_factory != nullptr ? m_factory->CreateControl(pstrClass) : nullptr;
}

void CBaseFrame::OnFinalMessage(HWND hWnd) {
    // The base handler runs first so it never works on a deleted object; after delete this nothing
    // of the frame may be touched.
    WindowImplBase::OnFinalMessage(hWnd);
    if (DestroysOnClose())
        delete this;
}

LRESULT CBaseFrame::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    // The owner is enabled again while this window still exists, so Windows can give activation
    // back to it when this one goes.
    if (HasFrameFlag(kFrameDisablesOwner)) {
        ReenableOwner();
        m_disabledAncestors.clear();
    }
    // Left unhandled so the default close processing still runs.
    bHandled = false;
    return 0;
}

LRESULT CBaseFrame::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // Unregistered without destroy, since this window is already being destroyed; children go
    // before the owner link is dropped.
    UnregisterTopFrame(this, false);
    DestroyChildFrames();
    DetachFromOwner();
    return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CBaseFrame::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // This flag blocks every system command, including minimise and maximise sent by OnClick.
    if (HasFrameFlag(kFrameSwallowSysCommands)) {
        bHandled = true;
        return 0;
    }
    // The low four bits of wParam are used by the system, so only the masked command is compared.
    if ((wParam & 0xFFF0) != SC_CLOSE)
        return WindowImplBase::OnSysCommand(uMsg, wParam, lParam, bHandled);
    if (HasFrameFlag(kFrameSwallowClose)) {
        bHandled = true;
        return 0;
    }
    int visible = 0;
    for (CBaseFrame* frame : TopList())
        if (IsWindowVisible(frame->GetHWND()))
            ++visible;
    // With the guard on, close is refused while two or more listed frames are visible: three
    // visible swallows it, one lets it through.
    if (!GuardsLastWindow() || visible <= 1)
        return WindowImplBase::OnSysCommand(uMsg, wParam, lParam, bHandled);
    bHandled = true;
    return 0;
}

LRESULT CBaseFrame::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = true;
    DWORD style = GetWindowStyle(m_hWnd);
    // 0xFF3FFFFF clears the WS_CAPTION bits; SWP_FRAMECHANGED makes the new style take effect on
    // the frame.
    SetWindowStyle(m_hWnd, (style & 0xFF3FFFFF) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    m_pm.Init(m_hWnd);
    m_pm.AddPreMessageFilter(this);
    // The resource path is process-wide and must be set before the builder opens the layout file.
    CPaintManagerUI::SetResourcePath(GetLayoutFolder().c_str());
    CControlUI* root = nullptr;
    if (HasFrameFlag(kFrameCustomRoot)) {
        root = CreateRootControl();
    } else {
        // A factory, when set, is the builder's callback in place of the frame itself.
        IDialogBuilderCallback* callback =
            m_factory != nullptr ? m_factory : static_cast<IDialogBuilderCallback*>(this);
        root = m_builder.Create(GetLayoutFile().c_str(), nullptr, callback, &m_pm);
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    // The root is attached and the notifier added first, so InitWindow can find controls.
    InitWindow();
    if (m_pm.IsWndAero())
        StartAeroEffect();
    return 0;
}

LRESULT CBaseFrame::OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // Backspace and Escape always count as handled; other keys only when the library handles them.
    // The library's result is returned either way.
    bool ours = wParam == VK_BACK || wParam == VK_ESCAPE;
    bool library = false;
    LRESULT result = WindowImplBase::OnKeyDown(uMsg, wParam, lParam, library);
    bHandled = ours || library;
    return result;
}

LRESULT CBaseFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (uMsg == WM_SHOWWINDOW)
        OnShowStateChanged(wParam != 0);
    else if (uMsg == WM_DROPFILES)
        OnDropFiles(wParam);
    else if (uMsg == kTextBlockMessage)
        OnTextBlockMessage(wParam);
    // The handlers above only observe; each message still goes to the library.
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CBaseFrame::OnClick(TNotifyUI& msg) {
    const CStdString name = msg.pSender != nullptr ? msg.pSender->GetName() : CStdString();
    // Maximise and minimise go through WM_SYSCOMMAND so OnSysCommand's flags apply to them too.
    if (name == L"btnClose")
        Close(1);
    else if (name == L"btnMax")
        SendMessageW(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    else if (name == L"btnMin")
        SendMessageW(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (name == L"sysMenu")
        OnSysMenuClick(msg);
    else
        WindowImplBase::OnClick(msg);
}

CStdString CBaseFrame::GetLayoutFolder() const {
    return CStdString(CPaintManagerUI::GetInstancePath() + L"skin/");
}

CStdString CBaseFrame::GetLayoutFile() const {
    return CStdString(L"Form_Main.xml");
}

LRESULT CBaseFrame::ResponseDefaultKeyEvent(WPARAM wParam) {
    // Returns 1 for Escape even when kFrameNoEscape keeps the frame open, so the key is still
    // consumed.
    if (wParam != VK_ESCAPE)
        return 0;
    if (!HasFrameFlag(kFrameNoEscape))
        Close(1);
    return 1;
}

// ---- Operations ----

CControlUI* CBaseFrame::CreateRootControl() {
    return nullptr;
}

void CBaseFrame::OnWindowInit(TNotifyUI&) {
    m_initialised = true;
}

void CBaseFrame::QuitApplication() {
    // Menus are destroyed before the quit message is posted.
    CMenuWnd::DestroyMenu();
    PostQuitMessage(0);
}

void CBaseFrame::SendNotifyTo(CControlUI* control, const wchar_t* type) {
    // A null control is ignored, so SendNotifyByName with an unknown name does nothing.
    if (control != nullptr)
        m_pm.SendNotify(control, type);
}

void CBaseFrame::SendNotifyByName(const wchar_t* name, const wchar_t* type) {
    SendNotifyTo(FindControl(name), type);
}

CControlUI* CBaseFrame::FindControl(const wchar_t* name) {
    return m_pm.FindControl(name);
}

CControlUI* CBaseFrame::FindSubControl(CControlUI* parent, const wchar_t* name) {
    return m_pm.FindSubControlByName(parent, name);
}

bool CBaseFrame::SelectTab(int index, const wchar_t* tabLayoutName, bool animate) {
    CControlUI* control = FindControl(tabLayoutName);
    if (control == nullptr)
        return false;
    if (animate) {
        // With animate, the animated interface is tried first; a control without it falls back to
        // the plain tab interface.
        if (auto* animated =
                static_cast<CAnimationTabLayoutUI*>(control->GetInterface(L"AnimationTabLayout")))
            return animated->SelectItem(index);
    }
    auto* tab = static_cast<CTabLayoutUI*>(control->GetInterface(L"TabLayout"));
    // False when the control is missing, has no tab interface, or refuses the index.
    return tab != nullptr && tab->SelectItem(index);
}

int CBaseFrame::GetTabSelection(const wchar_t* tabLayoutName) {
    CControlUI* control = FindControl(tabLayoutName);
    auto* tab = control != nullptr ? static_cast<CTabLayoutUI*>(control->GetInterface(L"TabLayout"))
                                   : nullptr;
    return tab != nullptr ? tab->GetCurSel() : -1;
}

void CBaseFrame::OnTextPair(const std::wstring&, const std::wstring&) {}

void CBaseFrame::SetSubControlValue(CControlUI* parent, const wchar_t* name, const wchar_t* value) {
    if (CControlUI* control = FindSubControl(parent, name))
        control->SetText(value);
}

void CBaseFrame::DestroyMenuWindow() {
    if (DuiLib::IsWindow(m_hMenu))
        DestroyWindow(m_hMenu);
    m_hMenu = nullptr;
}

void CBaseFrame::ShowMenu(const wchar_t* layout, const POINT* point, int alignment) {
    DestroyMenuWindow();
    auto* menu = new CMenuWnd;
    // The observer gets a pointer to this frame's check map.
    CMenuWnd::GetGlobalContextMenuObserver().SetMenuCheckInfo(&m_menuCheckMap);
    POINT pt{};
    if (point != nullptr)
        pt = *point;
    else
        GetCursorPos(&pt);
    // Alignment 0 centres the menu on the point, 2 puts its right edge there, any other value its
    // left edge. With x 100 and m_menuWidth 120: 0 gives 40, 2 gives -20, clamped below to 0.
    if (alignment == 0)
        pt.x -= m_menuWidth / 2;
    else if (alignment == 2)
        pt.x -= m_menuWidth;
    if (pt.x < 0)
        pt.x = 0;
    menu->Init(nullptr, layout, pt, &m_pm, nullptr, eMenuAlignment_Left | eMenuAlignment_Top);
    // The menu deletes itself when its window goes; only its handle is kept.
    std::vector<CMenuWnd*> open = CMenuWnd::OpenMenus();
    // The handle is kept only when Init left the menu open.
    if (std::find(open.begin(), open.end(), menu) != open.end())
        m_hMenu = menu->GetHWND();
}

bool CBaseFrame::MoveWindowTo(int x, int y, int width, int height, UINT flags) {
    return SetWindowPos(m_hWnd, nullptr, x, y, width, height, flags);
}

bool CBaseFrame::IsTopMost() {
    return DuiLib::IsWindow(m_hWnd) && IsTopMostWindow(m_hWnd);
}

void CBaseFrame::SetTopMost(bool on) {
    SetWindowPos(m_hWnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CBaseFrame::BringToTop() {
    SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetActiveWindow(m_hWnd);
}

void CBaseFrame::CenterOnOwner() {
    RECT rc;
    if (!GetWindowRect(m_hWnd, &rc))
        return;
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    // The owner's rectangle is the reference when it exists, the work area otherwise; the result
    // is then clamped into the work area.
    const RECT work = GetWorkArea();
    RECT ref = work;
    HWND owner = GetWindowOwner(m_hWnd);
    RECT ownerRect;
    if (owner != nullptr && GetWindowRect(owner, &ownerRect))
        ref = ownerRect;
    // Work area 0..1920, owner 1500..1900, width 600: x = 1700 - 300 = 1400, whose right edge 2000
    // passes 1920, so x = 1320.
    int x = (ref.left + ref.right) / 2 - width / 2;
    if (x < work.left)
        x = work.left;
    else if (x + width > work.right)
        x = work.right - width;
    int y = (ref.top + ref.bottom) / 2 - height / 2;
    if (y < work.top)
        y = work.top;
    else if (y + height > work.bottom)
        y = work.bottom - height;
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CBaseFrame::ReenableOwner() {
    // Only the owner frame's window is enabled and activated.
    if (m_owner != nullptr && DuiLib::IsWindow(m_owner->GetHWND())) {
        DuiLib::EnableWindow(m_owner->GetHWND(), true);
        SetActiveWindow(m_owner->GetHWND());
    }
}

bool CBaseFrame::ShowFrame(bool show) {
    if (!DuiLib::IsWindow(m_hWnd))
        return false;
    if (HasFrameFlag(kFrameDisablesOwner)) {
        if (show) {
            m_disabledAncestors.clear();
            // Records every window up the owner chain with its enabled state; only the owner
            // frame's window is then disabled.
            for (HWND h = GetWindowOwner(m_hWnd); h != nullptr; h = GetWindowOwner(h))
                m_disabledAncestors.emplace_back(h, IsWindowEnabled(h));
            if (m_owner != nullptr && DuiLib::IsWindow(m_owner->GetHWND()))
                DuiLib::EnableWindow(m_owner->GetHWND(), false);
        } else {
            ReenableOwner();
        }
    }
    if (show) {
        if (HasFrameFlag(kFrameCenterOnShow))
            CenterOnOwner();
        BringToTop();
    } else {
        // Hiding closes visible children before this window goes.
        CloseVisibleChildFrames();
    }
    WindowImplBase::ShowWindow(show, true);
    return true;
}

bool CBaseFrame::OnShowStateChanged(bool shown) {
    // The same child closing when the window is hidden by a route other than ShowFrame.
    if (!shown)
        CloseVisibleChildFrames();
    return true;
}

void CBaseFrame::CloseFrame(UINT code) {
    Close(code);
}

void CBaseFrame::OnIdleHook() {}

bool CBaseFrame::IsHighDpi() {
    return MainMonitorDPI() >= kHighDpi;
}

void CBaseFrame::DestroyNow() {
    if (!DuiLib::IsWindow(m_hWnd))
        return;
    // Past the frame's own close handling: the library's base handler destroys the window,
    // which forgets the handle; the frame may be gone when this returns.
    CWindowWnd::HandleMessage(WM_CLOSE, 1, 0);
}

void CBaseFrame::SetControlFactory(IDialogBuilderCallback* factory) {
    // Storing the same pointer again must not delete it; any other value takes ownership and frees
    // the old factory.
    if (factory == m_factory)
        return;
    delete m_factory;
    m_factory = factory;
}

unsigned CBaseFrame::AddFrameFlags(unsigned bits) {
    // Adding and removing return the new flag set; HasFrameFlag is true when any of the given bits
    // is set, not all.
    return m_flags |= bits;
}
unsigned CBaseFrame::RemoveFrameFlags(unsigned bits) {
    return m_flags &= ~bits;
}
unsigned CBaseFrame::GetFrameFlags() {
    return m_flags;
}
bool CBaseFrame::HasFrameFlag(unsigned bits) {
    return (m_flags & bits) != 0;
}
CDialogBuilder& CBaseFrame::GetDialogBuilder() {
    return m_builder;
}
bool CBaseFrame::GuardsLastWindow() {
    // Off by default, so OnSysCommand never guards the last window unless a subclass turns it on.
    return false;
}
CBaseFrame* CBaseFrame::GetOwnerFrame() {
    return m_owner;
}

void CBaseFrame::SetOwnerFrame(CBaseFrame* frame, bool registerAsChild) {
    DetachFromOwner();
    SwapRemove(TopList(), this);
    // adopt false, so AddChildFrame does not call back into this method.
    if (frame != nullptr && registerAsChild)
        frame->AddChildFrame(this, false);
    m_owner = frame;
}

void CBaseFrame::DetachFromOwner() {
    if (m_owner != nullptr)
        m_owner->RemoveChildFrame(this);
}

void CBaseFrame::AddChildFrame(CBaseFrame* frame, bool adopt) {
    // Null, self and already-listed frames are ignored; adopting sets the child's owner without
    // adding it a second time.
    if (frame == nullptr || frame == this || IndexOfChildFrame(frame) >= 0)
        return;
    if (adopt)
        frame->SetOwnerFrame(this, false);
    m_children.push_back(frame);
}

void CBaseFrame::RemoveChildFrame(CBaseFrame* frame) {
    // m_owner is cleared only when the frame was listed here.
    if (SwapRemove(m_children, frame))
        frame->m_owner = nullptr;
}

int CBaseFrame::IndexOfChildFrame(CBaseFrame* frame) {
    auto it = std::find(m_children.begin(), m_children.end(), frame);
    return it == m_children.end() ? -1 : static_cast<int>(it - m_children.begin());
}

void CBaseFrame::DestroyChildFrames() {
    // DestroyNow normally takes the child off through its OnDestroy; RemoveChildFrame guarantees
    // each pass shrinks the list.
    while (!m_children.empty()) {
        CBaseFrame* child = m_children.back();
        if (DuiLib::IsWindow(child->GetHWND()))
            child->DestroyNow();
        // A child without a window leaves no destruction behind to take it off the list.
        RemoveChildFrame(child);
    }
}

void CBaseFrame::CloseVisibleChildFrames() {
    // A copy, because closing a child can change m_children during the loop; children already
    // taken off are skipped.
    std::vector<CBaseFrame*> children = m_children;
    for (CBaseFrame* child : children) {
        if (IndexOfChildFrame(child) < 0)
            continue;
        if (IsWindowVisible(child->GetHWND()) && child->ShouldForward(WM_SHOWWINDOW, 0, 0))
            child->CloseFrame(1);
    }
}

void CBaseFrame::BroadcastToChildFrames(UINT message, WPARAM wParam, LPARAM lParam) {
    std::vector<CBaseFrame*> children = m_children;
    for (CBaseFrame* child : children) {
        if (IndexOfChildFrame(child) < 0)
            continue;
        // The forward test is asked of this frame, while CloseVisibleChildFrames asks each child.
        if (ShouldForward(message, wParam, lParam))
            DuiLib::SendMessageW(child->GetHWND(), message, wParam, lParam);
    }
}

void CBaseFrame::RegisterTopFrame() {
    // A top-level frame has no owner; a frame is listed at most once.
    DetachFromOwner();
    auto& list = TopList();
    if (std::find(list.begin(), list.end(), this) == list.end())
        list.push_back(this);
}

// With a frame, only that one is removed and optionally destroyed; null with destroy destroys
// every listed frame, last first, and null without destroy does nothing.
void CBaseFrame::UnregisterTopFrame(CBaseFrame* frame, bool destroy) {
    auto& list = TopList();
    if (frame != nullptr) {
        SwapRemove(list, frame);
        if (destroy)
            frame->DestroyNow();
        return;
    }
    if (!destroy)
        return;
    while (!list.empty()) {
        CBaseFrame* last = list.back();
        // Popped before DestroyNow, so the frame's own unregister in OnDestroy finds nothing to
        // remove.
        list.pop_back();
        last->DestroyNow();
    }
}

bool CBaseFrame::ShouldForward(UINT, WPARAM, LPARAM) {
    return true;
}

void CBaseFrame::OnTextMessage(const std::wstring&, const std::wstring&, const std::wstring&) {}

void CBaseFrame::OnTextBlockMessage(WPARAM block) {
    auto* texts = reinterpret_cast<const wchar_t*>(block);
    if (texts == nullptr)
        return;
    std::wstring first, second, third;
    CPaintManagerUI::ReadTextBlock(texts, &first, &second, &third);
    // The block is freed before the handler runs, so OnTextMessage gets copies and must not keep
    // the pointer.
    CPaintManagerUI::DeletePtr(reinterpret_cast<void*>(block));
    OnTextMessage(first, second, third);
}

void CBaseFrame::OnTextHook(const std::wstring&) {}
void CBaseFrame::OnDropFiles(WPARAM) {}
void CBaseFrame::OnSysMenuClick(TNotifyUI&) {}
void CBaseFrame::OnSelectChanged(TNotifyUI&) {}
void CBaseFrame::OnItemSelect(TNotifyUI&) {}

}  // namespace lumat::ui
