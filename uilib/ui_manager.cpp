/*
 * Runs the per-window paint manager: it owns one window's control tree and turns the window
 * layer's messages into control events. Input passes PreMessageHandler's filters, then
 * MessageHandler's filters, then DispatchMouse or the focused control; timers, queued
 * notifications, focus and hover go the same way. Each method that calls out to controls, filters
 * or notifiers holds a copy of m_alive and stops once it reads false, because a callee may delete
 * the manager. Process-wide settings and the resource archive sit in statics under one mutex, and
 * decoded images are cached per scale.
 */
#include "uilib/ui_manager.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/codepage.h"
#include "platform/folders.h"
#include "uilib/ui_dpi_internal.h"
#include "uilib/ui_parse.h"
#include "uilib/ui_render.h"
#include "uilib/ui_resource.h"
#include "uilib/ui_window.h"
#include "uilib/ui_window_internal.h"

namespace DuiLib {

using lumat::platform::Utf8ToWide;
using lumat::platform::WideToUtf8;

namespace {

// A private message number the window library posts to itself for queued notifications;
// far from the client's own numbers (WM_USER + 1 to 9043).
constexpr UINT kAsyncNotifyMessage = 0x7FF1;

// Guards the instance, skin path and extension, resource path and archive below; Managers and
// Blocks are not under it.
std::mutex g_staticMutex;
void* g_instance = nullptr;
std::wstring g_skinPath;
std::wstring g_skinExt;
std::wstring g_resourcePath;
ResourceHandle g_zip;

// Every paint manager alive, for SetAllDPI.
std::vector<CPaintManagerUI*>& Managers() {
    // Added to by the constructor and removed from by the destructor; SetAllDPI walks a copy.
    static std::vector<CPaintManagerUI*> managers;
    return managers;
}

std::mutex g_blockMutex;
// Addresses handed out by AllocPtr and not yet freed, under g_blockMutex; DeletePtr frees only
// these.
std::unordered_set<void*>& Blocks() {
    static std::unordered_set<void*> blocks;
    return blocks;
}

// "a" gives "a/", "a/" is unchanged and an empty path stays empty.
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// The archive folder that a resource path stands for: its part below the instance path
// ("skin" for <exe folder>/skin/), as the archive mirrors the program's folder.
std::string ArchivePrefix(const std::wstring& resourcePath) {
    // Example: executable folder /opt/app and resource path /opt/app/skin give the part "skin/"
    // for NormalizeArchivePath; a resource path outside the executable's folder gives an empty
    // prefix.
    std::string instance = WithSlash(lumat::platform::ExecutableDir().string());
    std::string resource = WithSlash(WideToUtf8(resourcePath));
    // Backslashes become slashes so a path in Windows form still matches the instance prefix.
    for (char& c : resource)
        if (c == '\\')
            c = '/';
    // rfind at position 0 is a starts-with test.
    if (resource.rfind(instance, 0) == 0)
        return NormalizeArchivePath("", resource.substr(instance.size()));
    return {};
}

// Milliseconds of the monotonic clock, so timestamps do not jump when the wall clock is set.
DWORD Now() {
    return static_cast<DWORD>(g_get_monotonic_time() / 1000);
}

// Right and bottom are outside: with left 0 and right 10, x 10 misses.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

// ---- Process-wide ----

void CPaintManagerUI::SetInstance(void* instance) {
    std::lock_guard lock(g_staticMutex);
    g_instance = instance;
}

void* CPaintManagerUI::GetInstance() {
    std::lock_guard lock(g_staticMutex);
    return g_instance;
}

CStdString CPaintManagerUI::GetInstancePath() {
    return CStdString(Utf8ToWide(WithSlash(lumat::platform::ExecutableDir().string())));
}

void CPaintManagerUI::SetSkinPath(const wchar_t* path) {
    std::lock_guard lock(g_staticMutex);
    // A null path is stored as empty, as in the setters below.
    g_skinPath = path != nullptr ? path : L"";
}

CStdString CPaintManagerUI::GetSkinPath() {
    std::lock_guard lock(g_staticMutex);
    return CStdString(g_skinPath);
}

void CPaintManagerUI::SetSkinExt(const wchar_t* ext) {
    std::lock_guard lock(g_staticMutex);
    g_skinExt = ext != nullptr ? ext : L"";
}

CStdString CPaintManagerUI::GetSkinExt() {
    std::lock_guard lock(g_staticMutex);
    return CStdString(g_skinExt);
}

void CPaintManagerUI::SetResourcePath(const wchar_t* path) {
    std::lock_guard lock(g_staticMutex);
    g_resourcePath = path != nullptr ? path : L"";
}

CStdString CPaintManagerUI::GetResourcePath() {
    std::lock_guard lock(g_staticMutex);
    return CStdString(g_resourcePath);
}

// A failed open returns false and leaves the archive already set in place; the last parameter is
// ignored.
bool CPaintManagerUI::SetResourceZip(const void* data, size_t size, const wchar_t* password, bool) {
    auto archive =
        CResourceArchive::FromZip(data, size, password != nullptr ? WideToUtf8(password) : "");
    if (!archive)
        return false;
    std::lock_guard lock(g_staticMutex);
    g_zip = std::move(archive);
    return true;
}

// Differs from SetResourceZip only by passing false as FromZip's last argument.
bool CPaintManagerUI::SetStaticResourceZip(const void* data, size_t size, const wchar_t* password) {
    auto archive = CResourceArchive::FromZip(
        data, size, password != nullptr ? WideToUtf8(password) : "", false);
    if (!archive)
        return false;
    std::lock_guard lock(g_staticMutex);
    g_zip = std::move(archive);
    return true;
}

void CPaintManagerUI::SetResourceZip(ResourceHandle archive) {
    std::lock_guard lock(g_staticMutex);
    g_zip = std::move(archive);
}

ResourceHandle CPaintManagerUI::GetResourceZip() {
    std::lock_guard lock(g_staticMutex);
    return g_zip;
}

void CPaintManagerUI::MessageLoop() {
    while (!IsQuitPosted()) g_main_context_iteration(nullptr, TRUE);
    ResetQuit();
}

void CPaintManagerUI::SetAllDPI(int dpi) {
    SetProcessDPI(dpi);
    // The process value is set first, then each manager from a copy of the list.
    std::vector<CPaintManagerUI*> managers = Managers();
    for (CPaintManagerUI* m : managers) m->SetDPI(dpi);
}

void* CPaintManagerUI::AllocPtr(size_t bytes) {
    // Zero-filled and at least one byte, so a request for 0 bytes still gets a distinct address
    // that DeletePtr recognises.
    void* p = std::calloc(1, std::max<size_t>(1, bytes));
    if (p != nullptr) {
        std::lock_guard lock(g_blockMutex);
        Blocks().insert(p);
    }
    return p;
}

void CPaintManagerUI::DeletePtr(void* ptr) {
    if (ptr == nullptr)
        return;
    {
        std::lock_guard lock(g_blockMutex);
        // A pointer not from AllocPtr, or one already freed, is ignored, so a second DeletePtr on
        // a block does nothing.
        if (Blocks().erase(ptr) == 0)
            return;
    }
    // A block handed over by message may be freed by its receiver; the message must then
    // not free it (or a later block at the same address) again.
    ForgetMessageRecord(ptr);
    std::free(ptr);
}

wchar_t* CPaintManagerUI::AllocTextBlock(const std::wstring& first, const std::wstring& second,
                                         const std::wstring& third) {
    // Three fixed slots start at 0, kTextBlockSecond and kTextBlockThird; each text is cut to its
    // slot size less one, and the zero fill from AllocPtr leaves every slot terminated.
    auto* block = static_cast<wchar_t*>(AllocPtr(kTextBlockChars * sizeof(wchar_t)));
    if (block == nullptr)
        return nullptr;
    auto put = [&](size_t offset, size_t room, const std::wstring& text) {
        size_t n = std::min(text.size(), room - 1);
        std::copy_n(text.data(), n, block + offset);
    };
    put(0, kTextBlockSecond, first);
    put(kTextBlockSecond, kTextBlockThird - kTextBlockSecond, second);
    put(kTextBlockThird, kTextBlockChars - kTextBlockThird, third);
    return block;
}

void CPaintManagerUI::ReadTextBlock(const wchar_t* block, std::wstring* first, std::wstring* second,
                                    std::wstring* third) {
    // Reads up to the first zero or the end of the slot, whichever comes first.
    auto get = [&](size_t offset, size_t room) {
        const wchar_t* start = block + offset;
        size_t n = 0;
        while (n < room && start[n] != 0) ++n;
        return std::wstring(start, n);
    };
    // A null block leaves every output unchanged.
    if (block == nullptr)
        return;
    if (first != nullptr)
        *first = get(0, kTextBlockSecond);
    if (second != nullptr)
        *second = get(kTextBlockSecond, kTextBlockThird - kTextBlockSecond);
    if (third != nullptr)
        *third = get(kTextBlockThird, kTextBlockChars - kTextBlockThird);
}

// ---- Per window ----

CPaintManagerUI* GetWindowPaintManager(HWND hWnd) {
    // The window knows its client only by its interface; the paint manager is the one kind
    // of client there is, and the cast says so safely should another ever appear.
    return dynamic_cast<CPaintManagerUI*>(native::WindowClient(hWnd));
}

// Each call in progress holds a copy of this flag and checks it after calling out.
CPaintManagerUI::CPaintManagerUI() : m_alive(std::make_shared<bool>(true)) {
    Managers().push_back(this);
}

CPaintManagerUI::~CPaintManagerUI() {
    *m_alive = false;
    auto& managers = Managers();
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    // The window timer of each control timer is killed, so none fires into a deleted manager.
    for (const TimerInfo& t : m_timers) DuiLib::KillTimer(m_hWnd, t.windowId);
    m_timers.clear();
    native::DetachClient(m_hWnd, this);
    // The root and the focus, hover and click pointers are cleared before the delete, so nothing
    // reached during it finds them pointing into the dying tree.
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    delete root;
    ReleaseImages();
}

void CPaintManagerUI::Init(HWND hWnd, const wchar_t* name) {
    m_hWnd = hWnd;
    m_sName = name != nullptr ? name : L"";
    native::AttachClient(hWnd, this);
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
    // A new root deletes the old tree; the same root again is kept. A null root still deletes the
    // old one and returns false.
    if (m_pRoot != nullptr && m_pRoot != root) {
        CControlUI* old = m_pRoot;
        m_pRoot = nullptr;
        m_pFocus = m_pEventHover = m_pEventClick = nullptr;
        delete old;
    }
    m_pRoot = root;
    if (root == nullptr)
        return false;
    root->SetManager(this, nullptr, true);
    // Window settings apply only once Init gave a window: initial size, minimum when either side
    // is positive, corner region, opacity when not 255, and a shadow scaled for the DPI or 0 when
    // off.
    if (m_hWnd != nullptr) {
        SIZE init = GetInitSize();
        native::ApplyLayoutSize(m_hWnd, init.cx, init.cy);
        SIZE min = GetMinInfo();
        if (min.cx > 0 || min.cy > 0)
            native::SetMinSize(m_hWnd, min.cx, min.cy);
        SIZE round = GetRoundCorner();
        SetWindowRoundRegion(m_hWnd, round.cx, round.cy);
        if (m_nOpacity != 255)
            SetWindowOpacity(m_hWnd, m_nOpacity);
        native::SetShadow(m_hWnd, m_bShowShadow ? m_dpi.Scale(m_nShadowSize) : 0);
    }
    // Layout waits for the next paint or hit test.
    NeedUpdate();
    return true;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    // Null and duplicate entries are ignored here and in the filter lists below.
    if (notifier != nullptr &&
        std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end())
        m_notifiers.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
    m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), notifier),
                      m_notifiers.end());
}

void CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
    if (filter != nullptr &&
        std::find(m_preFilters.begin(), m_preFilters.end(), filter) == m_preFilters.end())
        m_preFilters.push_back(filter);
}

void CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
    m_preFilters.erase(std::remove(m_preFilters.begin(), m_preFilters.end(), filter),
                       m_preFilters.end());
}

void CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
    if (filter != nullptr &&
        std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end())
        m_filters.push_back(filter);
}

void CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
    m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
}

CControlUI* CPaintManagerUI::FindControl(const wchar_t* name) const {
    if (m_pRoot == nullptr || name == nullptr || *name == 0)
        return nullptr;
    // Null or empty names match nothing; otherwise the first control with that name in the order
    // the tree's search visits.
    return m_pRoot->FindControl([name](CControlUI* c) { return c->GetName() == name; });
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    if (m_pRoot == nullptr)
        return nullptr;
    // Hit testing on stale layout would use old rectangles, so a pending layout runs first despite
    // the const.
    if (m_bUpdateNeeded)
        const_cast<CPaintManagerUI*>(this)->UpdateLayout();
    return m_pRoot->FindControlAt(pt);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const wchar_t* name) const {
    if (parent == nullptr || name == nullptr || *name == 0)
        return nullptr;
    return parent->FindControl([name](CControlUI* c) { return c->GetName() == name; });
}

void CPaintManagerUI::SendNotify(CControlUI* control, const wchar_t* type, WPARAM wParam,
                                 LPARAM lParam, bool async) {
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = control;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
    // Stamped at send time, queued notifications included.
    msg.dwTimestamp = Now();
    if (async) {
        m_asyncNotify.push_back(msg);
        // One posted message serves the whole queue; if posting fails the flag stays false and the
        // next queued send tries again.
        if (!m_asyncPosted && DuiLib::PostMessageW(m_hWnd, kAsyncNotifyMessage, 0, 0))
            m_asyncPosted = true;
        return;
    }
    // A notifier may close the window and so delete this manager; the copy and the alive
    // flag keep the loop from touching either afterwards.
    std::shared_ptr<bool> alive = m_alive;
    std::vector<INotifyUI*> notifiers = m_notifiers;
    for (INotifyUI* n : notifiers) {
        if (!*alive)
            return;
        // A notifier removed by an earlier one in this pass is skipped.
        if (std::find(m_notifiers.begin(), m_notifiers.end(), n) == m_notifiers.end())
            continue;
        n->Notify(msg);
    }
}

void CPaintManagerUI::FlushAsyncNotify() {
    // Cleared before the flush, so a notification queued during it posts a new message and lands
    // in the emptied queue for the next round.
    m_asyncPosted = false;
    std::vector<TNotifyUI> pending;
    pending.swap(m_asyncNotify);
    std::shared_ptr<bool> alive = m_alive;
    for (TNotifyUI& msg : pending) {
        if (!*alive)
            return;
        SendNotify(msg, false);
    }
}

void CPaintManagerUI::SendWindowInitOnce() {
    // Sent once per manager and only once a root exists; layout runs first so controls have their
    // positions.
    if (m_windowInitSent || m_pRoot == nullptr)
        return;
    m_windowInitSent = true;
    if (m_bUpdateNeeded)
        UpdateLayout();
    SendNotify(m_pRoot, L"windowinit");
}

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    std::shared_ptr<bool> alive = m_alive;
    std::vector<IMessageFilterUI*> filters = m_preFilters;
    for (IMessageFilterUI* f : filters) {
        // A dead manager counts as handled, so the input layer stops too.
        if (!*alive)
            return true;
        bool handled = false;
        // lRes holds the result of the last filter called.
        lRes = f->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) {
            // Marks a handled key for TakeKeyHandled, which the input layer reads after sending
            // WM_KEYDOWN.
            if (*alive && uMsg == WM_KEYDOWN)
                m_keyHandled = true;
            return true;
        }
    }
    return false;
}

bool CPaintManagerUI::TakeKeyHandled() {
    // Reads and clears, so each handled key is reported once.
    bool handled = m_keyHandled;
    m_keyHandled = false;
    return handled;
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    std::shared_ptr<bool> alive = m_alive;
    {
        std::vector<IMessageFilterUI*> filters = m_filters;
        for (IMessageFilterUI* f : filters) {
            bool handled = false;
            lRes = f->MessageHandler(uMsg, wParam, lParam, handled);
            // The first filter to handle the message ends it, as does the manager's death.
            if (!*alive || handled)
                return true;
        }
    }
    switch (uMsg) {
        case kAsyncNotifyMessage:
            // The message SendNotify posts for queued notifications.
            FlushAsyncNotify();
            return true;
        case WM_TIMER: {
            // wParam is the window timer id from SetTimer, mapped back to the control and its own
            // id. Returning right after DoEvent avoids walking m_timers once the event may have
            // changed it; an unknown id gives false.
            for (const TimerInfo& t : m_timers) {
                if (t.windowId != wParam)
                    continue;
                TEventUI event;
                event.Type = UIEVENT_TIMER;
                event.pSender = t.control;
                event.wParam = t.localId;
                event.dwTimestamp = Now();
                t.control->DoEvent(event);
                return true;
            }
            return false;
        }
        // These are consumed; WM_RBUTTONUP is not among them and falls to the default.
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_MOUSELEAVE:
        case WM_MOUSEWHEEL:
            DispatchMouse(uMsg, wParam, lParam);
            return true;
        case WM_KEYDOWN:
            // The focused, visible and enabled control gets the key; the message is still reported
            // as not handled.
            if (m_pFocus != nullptr && m_pFocus->IsVisible() && m_pFocus->IsEnabled()) {
                TEventUI event;
                event.Type = UIEVENT_KEYDOWN;
                event.pSender = m_pFocus;
                event.wParam = wParam;
                event.chKey = static_cast<wchar_t>(wParam);
                event.dwTimestamp = Now();
                m_pFocus->DoEvent(event);
            }
            return false;
        case WM_KILLFOCUS:
            // A press held when the window loses focus gets a button-up at (-1, -1) so the control
            // does not stay pressed; m_pEventClick is cleared first so the up cannot be routed
            // twice.
            if (m_pEventClick != nullptr) {
                TEventUI event;
                event.Type = UIEVENT_BUTTONUP;
                event.pSender = m_pEventClick;
                event.ptMouse = POINT{-1, -1};
                event.dwTimestamp = Now();
                CControlUI* control = m_pEventClick;
                m_pEventClick = nullptr;
                control->DoEvent(event);
            }
            return false;
        default:
            return false;
    }
}

void CPaintManagerUI::UpdateHover(POINT pt, DWORD time) {
    CControlUI* hit = FindControl(pt);
    // Nothing happens while the pointer stays over the same control.
    if (hit == m_pEventHover)
        return;
    std::shared_ptr<bool> alive = m_alive;
    CControlUI* old = m_pEventHover;
    // The new hover is stored before the leave event, and the enter event goes out only if the
    // leave handler left it in place.
    m_pEventHover = hit;
    if (old != nullptr) {
        TEventUI leave;
        leave.Type = UIEVENT_MOUSELEAVE;
        leave.pSender = old;
        leave.ptMouse = pt;
        leave.dwTimestamp = time;
        old->DoEvent(leave);
        if (!*alive)
            return;
    }
    if (hit != nullptr && m_pEventHover == hit) {
        TEventUI enter;
        enter.Type = UIEVENT_MOUSEENTER;
        enter.pSender = hit;
        enter.ptMouse = pt;
        enter.dwTimestamp = time;
        hit->DoEvent(enter);
        if (!*alive)
            return;
    }
    // The tooltip follows the current hover, empty when none, and the window is redrawn for hover
    // states.
    native::SetTooltip(m_hWnd,
                       m_pEventHover != nullptr ? m_pEventHover->GetToolTip() : CStdString());
    Invalidate();
}

bool CPaintManagerUI::HandleCaptionAndBorder(POINT pt) {
    // With a size box of 4 on each side in an 800 x 600 client, a press at (2, 300) is only left,
    // giving the west edge; (798, 598) is bottom and right, giving south-east, as corners are
    // tested before sides.
    RECT client{0, 0, m_width, m_height};
    RECT box = GetSizeBox();
    // OR-ing the sides is nonzero when any is set; a maximised window never starts a resize.
    if (!IsZoomed(m_hWnd) && (box.left | box.top | box.right | box.bottom) != 0) {
        bool left = pt.x < client.left + box.left;
        bool right = pt.x >= client.right - box.right;
        bool top = pt.y < client.top + box.top;
        bool bottom = pt.y >= client.bottom - box.bottom;
        int edge = -1;
        if (top && left)
            edge = GDK_WINDOW_EDGE_NORTH_WEST;
        else if (top && right)
            edge = GDK_WINDOW_EDGE_NORTH_EAST;
        else if (bottom && left)
            edge = GDK_WINDOW_EDGE_SOUTH_WEST;
        else if (bottom && right)
            edge = GDK_WINDOW_EDGE_SOUTH_EAST;
        else if (top)
            edge = GDK_WINDOW_EDGE_NORTH;
        else if (bottom)
            edge = GDK_WINDOW_EDGE_SOUTH;
        else if (left)
            edge = GDK_WINDOW_EDGE_WEST;
        else if (right)
            edge = GDK_WINDOW_EDGE_EAST;
        if (edge >= 0)
            return native::BeginResizeDrag(m_hWnd, edge);
    }
    RECT caption = GetCaptionRect();
    // The band spans the left and right insets and runs down to caption.bottom; with caption {0,
    // 0, 0, 32} it is the top 32 rows.
    RECT area{client.left + caption.left, client.top + caption.top, client.right - caption.right,
              client.top + caption.bottom};
    if (caption.bottom > 0 && Contains(area, pt)) {
        CControlUI* hit = FindControl(pt);
        // Only empty caption space or a control that does not take the mouse starts a move.
        if (hit == nullptr || !hit->TakesMouse())
            return native::BeginMoveDrag(m_hWnd);
    }
    return false;
}

void CPaintManagerUI::DispatchMouse(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<bool> alive = m_alive;
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    DWORD time = Now();
    TEventUI event;
    event.ptMouse = pt;
    event.dwTimestamp = time;
    // The low word of wParam carries key state; for the wheel the high word holds the delta.
    event.wKeyState = static_cast<WORD>(wParam & 0xFFFF);
    switch (uMsg) {
        case WM_MOUSEMOVE: {
            RECT box = GetSizeBox();
            // The same corner-before-side order as HandleCaptionAndBorder picks the cursor name;
            // points outside the box pass a null name.
            if ((box.left | box.top | box.right | box.bottom) != 0 && !IsZoomed(m_hWnd)) {
                bool left = pt.x < box.left, right = pt.x >= m_width - box.right;
                bool top = pt.y < box.top, bottom = pt.y >= m_height - box.bottom;
                const char* cursor = nullptr;
                if ((top && left) || (bottom && right))
                    cursor = top ? "nw-resize" : "se-resize";
                else if ((top && right) || (bottom && left))
                    cursor = top ? "ne-resize" : "sw-resize";
                else if (top || bottom)
                    cursor = top ? "n-resize" : "s-resize";
                else if (left || right)
                    cursor = left ? "w-resize" : "e-resize";
                native::SetCursor(m_hWnd, cursor);
            }
            UpdateHover(pt, time);
            if (!*alive)
                return;
            // While a press is held, moves go to the pressed control even off its area.
            CControlUI* target = m_pEventClick != nullptr ? m_pEventClick : m_pEventHover;
            if (target != nullptr) {
                event.Type = UIEVENT_MOUSEMOVE;
                event.pSender = target;
                target->DoEvent(event);
            }
            return;
        }
        case WM_MOUSELEAVE:
            // Ignored while a press is held, so the pressed control keeps its hover state.
            if (m_pEventHover != nullptr && m_pEventClick == nullptr) {
                CControlUI* old = m_pEventHover;
                m_pEventHover = nullptr;
                event.Type = UIEVENT_MOUSELEAVE;
                event.pSender = old;
                old->DoEvent(event);
                if (*alive)
                    Invalidate();
            }
            return;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (uMsg == WM_LBUTTONDBLCLK) {
                // A double click never starts a drag; on empty caption of a window with a size box
                // it maximises or restores, elsewhere it becomes a DBLCLICK event.
                RECT caption = GetCaptionRect();
                RECT box = GetSizeBox();
                RECT area{caption.left, caption.top, m_width - caption.right, caption.bottom};
                CControlUI* hit = FindControl(pt);
                if (caption.bottom > 0 && Contains(area, pt) &&
                    (hit == nullptr || !hit->TakesMouse()) &&
                    (box.left | box.top | box.right | box.bottom) != 0) {
                    // A double click on the caption of a resizable window maximises or restores it.
                    DuiLib::SendMessageW(m_hWnd, WM_SYSCOMMAND,
                                         IsZoomed(m_hWnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
                    return;
                }
            } else if (HandleCaptionAndBorder(pt)) {
                return;
            }
            CControlUI* hit = FindControl(pt);
            if (hit == nullptr || !hit->IsEnabled())
                return;
            // Set before SetFocus, whose events may clear or move it; the check below drops the
            // press then.
            m_pEventClick = hit;
            // Only controls that take the mouse take focus.
            if (hit != m_pFocus && hit->TakesMouse())
                SetFocus(hit);
            if (!*alive || m_pEventClick != hit)
                return;
            event.Type = uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK;
            event.pSender = hit;
            hit->DoEvent(event);
            return;
        }
        case WM_LBUTTONUP: {
            // The up goes to the pressed control wherever the pointer is now; an up without a
            // press does nothing.
            CControlUI* target = m_pEventClick;
            m_pEventClick = nullptr;
            if (target == nullptr)
                return;
            event.Type = UIEVENT_BUTTONUP;
            event.pSender = target;
            target->DoEvent(event);
            return;
        }
        case WM_RBUTTONDOWN: {
            // Right presses are not captured.
            CControlUI* hit = FindControl(pt);
            if (hit == nullptr || !hit->IsEnabled())
                return;
            event.Type = UIEVENT_RBUTTONDOWN;
            event.pSender = hit;
            hit->DoEvent(event);
            return;
        }
        case WM_MOUSEWHEEL: {
            CControlUI* hit = FindControl(pt);
            if (hit == nullptr)
                return;
            event.Type = UIEVENT_SCROLLWHEEL;
            event.pSender = hit;
            // The high word is read as signed: 0xFF88 gives -120.
            event.wParam = static_cast<WPARAM>(static_cast<intptr_t>(
                static_cast<int16_t>(static_cast<uint16_t>((wParam >> 16) & 0xFFFF))));
            hit->DoEvent(event);
            return;
        }
        default:
            return;
    }
}

void CPaintManagerUI::SetDPI(int dpi) {
    int old = m_dpi.GetDPI();
    m_dpi.SetScale(dpi);
    // SetScale may settle on a different value than asked; only a real change does the work below.
    if (m_dpi.GetDPI() == old)
        return;
    // Cached images were decoded for the old scale.
    ReleaseImages();
    if (m_hWnd != nullptr) {
        RECT rc;
        if (GetClientRect(m_hWnd, &rc) && rc.right > 1 && rc.bottom > 1) {
            // The client size is scaled by new over old DPI: 800 wide at 96 becomes 1200 at 144.
            int cx = MulDiv(rc.right, m_dpi.GetDPI(), old);
            int cy = MulDiv(rc.bottom, m_dpi.GetDPI(), old);
            SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        SIZE min = GetMinInfo();
        if (min.cx > 0 || min.cy > 0)
            native::SetMinSize(m_hWnd, min.cx, min.cy);
        SIZE round = GetRoundCorner();
        SetWindowRoundRegion(m_hWnd, round.cx, round.cy);
    }
    if (m_pRoot != nullptr)
        m_pRoot->FindControl([](CControlUI* c) {
            c->OnDPIChanged();
            return false;
        });
    NeedUpdate();
}

void CPaintManagerUI::AddFont(int id, const wchar_t* name, int size, bool bold, bool underline,
                              bool italic) {
    TFontInfo& f = m_fonts[id];
    f.sFontName = name != nullptr ? name : L"";
    // A size of zero or less becomes 12, as for the default font below.
    f.iSize = size > 0 ? size : 12;
    f.bBold = bold;
    f.bUnderline = underline;
    f.bItalic = italic;
}

const TFontInfo* CPaintManagerUI::GetFontInfo(int id) const {
    auto it = m_fonts.find(id);
    // An unknown id falls back to the default font, where GetFont returns null.
    return it != m_fonts.end() ? &it->second : &m_defaultFont;
}

TFontInfo* CPaintManagerUI::GetFont(int id) {
    auto it = m_fonts.find(id);
    return it != m_fonts.end() ? &it->second : nullptr;
}

void CPaintManagerUI::SetDefaultFont(const wchar_t* name, int size, bool bold, bool underline,
                                     bool italic) {
    m_defaultFont.sFontName = name != nullptr ? name : L"";
    m_defaultFont.iSize = size > 0 ? size : 12;
    m_defaultFont.bBold = bold;
    m_defaultFont.bUnderline = underline;
    m_defaultFont.bItalic = italic;
}

SIZE CPaintManagerUI::MeasureText(const std::wstring& text, int font, int maxWidth,
                                  UINT format) const {
    return render::MeasureText(const_cast<CPaintManagerUI*>(this), text, font, maxWidth, format,
                               false);
}

SIZE CPaintManagerUI::GetInitSize() const {
    // Stored sizes and boxes are unscaled and scaled by the current DPI on each read.
    return m_dpi.Scale(m_szInit);
}
void CPaintManagerUI::SetInitSize(int cx, int cy) {
    m_szInit = SIZE{cx, cy};
}
RECT CPaintManagerUI::GetSizeBox() const {
    return m_dpi.Scale(m_rcSizeBox);
}
RECT CPaintManagerUI::GetCaptionRect() const {
    return m_dpi.Scale(m_rcCaption);
}
SIZE CPaintManagerUI::GetRoundCorner() const {
    return m_dpi.Scale(m_szRoundCorner);
}

void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
    m_szRoundCorner = SIZE{cx, cy};
    // Applied at once only with a window and a root; otherwise AttachDialog applies it.
    if (m_hWnd != nullptr && m_pRoot != nullptr) {
        SIZE round = GetRoundCorner();
        SetWindowRoundRegion(m_hWnd, round.cx, round.cy);
    }
}

SIZE CPaintManagerUI::GetMinInfo() const {
    return m_dpi.Scale(m_szMin);
}
void CPaintManagerUI::SetMinInfo(int cx, int cy) {
    // Stored only; AttachDialog and SetDPI apply the minimum to the window.
    m_szMin = SIZE{cx, cy};
}
SIZE CPaintManagerUI::GetMaxInfo() const {
    return m_dpi.Scale(m_szMax);
}
void CPaintManagerUI::SetMaxInfo(int cx, int cy) {
    m_szMax = SIZE{cx, cy};
}

void CPaintManagerUI::SetShowShadow(bool show) {
    m_bShowShadow = show;
    if (m_hWnd != nullptr)
        native::SetShadow(m_hWnd, show ? m_dpi.Scale(m_nShadowSize) : 0);
}

void CPaintManagerUI::SetOpacity(BYTE opacity) {
    m_nOpacity = opacity;
    if (m_hWnd != nullptr)
        SetWindowOpacity(m_hWnd, opacity);
}

void CPaintManagerUI::AddDefaultAttributeList(const wchar_t* controlClass, const wchar_t* list) {
    // A later list for the same class replaces the earlier one.
    if (controlClass != nullptr && list != nullptr)
        m_defaultAttrs[controlClass] = list;
}

const wchar_t* CPaintManagerUI::GetDefaultAttributeList(const wchar_t* controlClass) const {
    if (controlClass == nullptr)
        return nullptr;
    auto it = m_defaultAttrs.find(controlClass);
    return it != m_defaultAttrs.end() ? it->second.c_str() : nullptr;
}

bool CPaintManagerUI::AddOptionGroup(const wchar_t* group, CControlUI* control) {
    // A group is created on first use; adding a member twice returns false.
    auto& members = m_optionGroups[group];
    if (std::find(members.begin(), members.end(), control) != members.end())
        return false;
    members.push_back(control);
    return true;
}

const std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const wchar_t* group) const {
    auto it = m_optionGroups.find(group);
    return it != m_optionGroups.end() ? &it->second : nullptr;
}

void CPaintManagerUI::RemoveOptionGroup(const wchar_t* group, CControlUI* control) {
    auto it = m_optionGroups.find(group);
    if (it == m_optionGroups.end())
        return;
    auto& members = it->second;
    members.erase(std::remove(members.begin(), members.end(), control), members.end());
    // A group left empty is removed.
    if (members.empty())
        m_optionGroups.erase(it);
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
    // New focus is stored first, the old control gets KILLFOCUS, and SETFOCUS goes out only if
    // that handler left focus in place. A null control only takes focus away.
    if (control == m_pFocus)
        return;
    std::shared_ptr<bool> alive = m_alive;
    CControlUI* old = m_pFocus;
    m_pFocus = control;
    if (old != nullptr) {
        TEventUI event;
        event.Type = UIEVENT_KILLFOCUS;
        event.pSender = old;
        event.dwTimestamp = Now();
        old->DoEvent(event);
        if (!*alive)
            return;
    }
    if (control != nullptr && m_pFocus == control) {
        TEventUI event;
        event.Type = UIEVENT_SETFOCUS;
        event.pSender = control;
        event.dwTimestamp = Now();
        control->DoEvent(event);
    }
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapse) {
    // Window timer ids come from m_nextTimerId, apart from the control's own ids; the same control
    // and id again re-arm its window timer with the new interval.
    if (control == nullptr || m_hWnd == nullptr)
        return false;
    for (const TimerInfo& t : m_timers) {
        if (t.control == control && t.localId == id)
            return DuiLib::SetTimer(m_hWnd, t.windowId, elapse) != 0;
    }
    TimerInfo info{control, id, m_nextTimerId++};
    // On failure no record is kept.
    if (DuiLib::SetTimer(m_hWnd, info.windowId, elapse) == 0)
        return false;
    m_timers.push_back(info);
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->control == control && it->localId == id) {
            DuiLib::KillTimer(m_hWnd, it->windowId);
            m_timers.erase(it);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->control == control) {
            DuiLib::KillTimer(m_hWnd, it->windowId);
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::Invalidate() {
    native::QueueDraw(m_hWnd, nullptr);
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
    // Empty or inverted rectangles are dropped; a full redraw goes through Invalidate() instead.
    if (rc.right <= rc.left || rc.bottom <= rc.top)
        return;
    native::QueueDraw(m_hWnd, &rc);
}

void CPaintManagerUI::NeedUpdate() {
    m_bUpdateNeeded = true;
    Invalidate();
}

void CPaintManagerUI::UpdateLayout() {
    // Cleared first, so a hit test from inside SetPos does not start layout again.
    m_bUpdateNeeded = false;
    if (m_hWnd != nullptr) {
        SIZE client = native::ClientSize(m_hWnd);
        // The window's client size is read only while no size is known; after that OnCanvasResized
        // keeps width and height.
        if (m_width == 0 && m_height == 0) {
            m_width = client.cx;
            m_height = client.cy;
        }
    }
    if (m_pRoot != nullptr)
        m_pRoot->SetPos(RECT{0, 0, m_width, m_height}, false);
    PositionNativeWidgets();
}

void CPaintManagerUI::ReapObjects(CControlUI* control) {
    // Clears each reference the manager keeps to a control: pointers, timers, native registration,
    // queued notifications it sent and option group membership.
    if (control == m_pFocus)
        m_pFocus = nullptr;
    if (control == m_pEventHover)
        m_pEventHover = nullptr;
    if (control == m_pEventClick)
        m_pEventClick = nullptr;
    KillTimer(control);
    m_natives.erase(std::remove(m_natives.begin(), m_natives.end(), control), m_natives.end());
    m_asyncNotify.erase(
        std::remove_if(m_asyncNotify.begin(), m_asyncNotify.end(),
                       [control](const TNotifyUI& n) { return n.pSender == control; }),
        m_asyncNotify.end());
    for (auto it = m_optionGroups.begin(); it != m_optionGroups.end();) {
        auto& members = it->second;
        members.erase(std::remove(members.begin(), members.end(), control), members.end());
        // erase returns the next iterator, so removing a group skips none.
        it = members.empty() ? m_optionGroups.erase(it) : std::next(it);
    }
}

void CPaintManagerUI::RegisterNativeControl(CControlUI* control) {
    // Registering twice keeps one entry, but the widget goes to the overlay each time.
    if (std::find(m_natives.begin(), m_natives.end(), control) == m_natives.end())
        m_natives.push_back(control);
    native::AddOverlayWidget(m_hWnd, control->GetNativeWidget());
    PositionNativeWidgets();
}

void CPaintManagerUI::UnregisterNativeControl(CControlUI* control) {
    m_natives.erase(std::remove(m_natives.begin(), m_natives.end(), control), m_natives.end());
}

void CPaintManagerUI::PositionNativeWidgets() {
    for (CControlUI* control : m_natives) {
        GtkWidget* widget = control->GetNativeWidget();
        if (widget == nullptr)
            continue;
        native::AddOverlayWidget(m_hWnd, widget);
        RECT rc = control->GetNativeRect();
        // Hidden when the control is invisible or its native rectangle is empty.
        bool show = control->IsVisible() && rc.right > rc.left && rc.bottom > rc.top;
        gtk_widget_set_visible(widget, show);
    }
    native::RelayoutOverlay(m_hWnd);
}

bool CPaintManagerUI::IsBrowserWidget(GtkWidget* widget) const {
    if (widget == nullptr)
        return false;
    // The first native control whose widget is or contains the given widget decides, by whether it
    // offers the browser interface.
    for (CControlUI* control : m_natives) {
        GtkWidget* native = control->GetNativeWidget();
        if (native != nullptr && (widget == native || gtk_widget_is_ancestor(widget, native)))
            return control->GetInterface(L"WkeWebkit") != nullptr;
    }
    return false;
}

void CPaintManagerUI::OnNativeFocusMoved(GtkWidget* widget) {
    CControlUI* owner = nullptr;
    if (widget != nullptr) {
        for (CControlUI* control : m_natives) {
            GtkWidget* native = control->GetNativeWidget();
            if (native != nullptr && (widget == native || gtk_widget_is_ancestor(widget, native))) {
                owner = control;
                break;
            }
        }
    }
    // Focus on a widget outside every native control clears the paint manager's focus.
    SetFocus(owner);
}

// rc is written only when the widget belongs to a registered control.
bool CPaintManagerUI::GetNativeRect(GtkWidget* widget, RECT* rc) const {
    for (CControlUI* control : m_natives) {
        if (control->GetNativeWidget() == widget) {
            *rc = control->GetNativeRect();
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::Paint(cairo_t* cr, const RECT& clip) {
    if (m_bUpdateNeeded)
        UpdateLayout();
    if (m_pRoot == nullptr)
        return;
    SIZE round = GetRoundCorner();
    // Corners are clipped only when the window can show transparent corners; save and restore
    // bracket the clip.
    bool clipCorners = round.cx > 0 && round.cy > 0 && native::HasAlphaCorners(m_hWnd);
    if (clipCorners) {
        cairo_save(cr);
        render::RoundRectPath(cr, RECT{0, 0, m_width, m_height}, round.cx, round.cy);
        cairo_clip(cr);
    }
    m_pRoot->DoPaint(cr, clip);
    if (clipCorners)
        cairo_restore(cr);
}

void CPaintManagerUI::OnCanvasResized(int width, int height) {
    // The same size with no pending layout does nothing.
    if (width == m_width && height == m_height && !m_bUpdateNeeded)
        return;
    m_width = width;
    m_height = height;
    UpdateLayout();
}

// ---- Resources ----

CPaintManagerUI::ResourceSource CPaintManagerUI::CurrentSource() {
    // The resource path, or the executable's folder when none is set.
    std::wstring folder = GetResourcePath();
    if (folder.empty())
        folder = GetInstancePath();
    // The archive mirrors the program's folder: the layout folder <exe>/skin/ is "skin/"
    // inside it. On disk, the same prefix under the executable's folder lets paths that
    // climb out of the layout folder ("../default/...") reach its siblings.
    std::string prefix = ArchivePrefix(folder);
    // A set archive wins; else a folder under the executable is read through an archive on that
    // folder with the prefix, and any other folder directly with none.
    if (ResourceHandle zip = GetResourceZip())
        return ResourceSource{zip, prefix};
    if (!prefix.empty())
        return ResourceSource{
            CResourceArchive::FromFolder(WithSlash(lumat::platform::ExecutableDir().string())),
            prefix};
    return ResourceSource{CResourceArchive::FromFolder(WideToUtf8(folder)), std::string()};
}

void CPaintManagerUI::CaptureResources() {
    // Captured once: later changes to the resource path or archive do not reach ReadResource,
    // while ReadCurrentResource always reads the current source.
    if (!m_source)
        m_source = CurrentSource();
}

std::optional<std::string> CPaintManagerUI::ReadCurrentResource(const std::wstring& name) {
    return ReadFrom(CurrentSource(), name);
}

std::optional<std::string> CPaintManagerUI::ReadResource(const std::wstring& name) const {
    return ReadFrom(m_source ? *m_source : CurrentSource(), name);
}

std::optional<std::string> CPaintManagerUI::ReadFrom(const ResourceSource& source,
                                                     const std::wstring& name) {
    if (!source.archive)
        return std::nullopt;
    std::string file = WideToUtf8(name);
    // The prefixed name is tried first, then the name at the root.
    if (!source.prefix.empty())
        if (auto bytes = source.archive->Read(NormalizeArchivePath(source.prefix, file)))
            return bytes;
    // A package without the program's folders (the toolbox's) keeps its files at the root.
    return source.archive->Read(NormalizeArchivePath("", file));
}

double CPaintManagerUI::GetImageScale() const {
    // 144 DPI on scale factor 1 gives 1.5; 96 DPI on factor 2 gives 2.
    return m_dpi.GetDPI() / 96.0 * native::ScaleFactor(m_hWnd);
}

void CPaintManagerUI::ReleaseImages() {
    for (auto& [key, info] : m_images)
        if (info.surface != nullptr)
            cairo_surface_destroy(info.surface);
    m_images.clear();
}

namespace {

cairo_surface_t* DecodeImage(const std::string& bytes) {
    // Returns null when the bytes do not decode; the loader is closed on the failure path too,
    // since GdkPixbufLoader expects a close before its last reference goes.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    cairo_surface_t* surface = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
            surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, 1, nullptr);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return surface;
}

}  // namespace

const TImageInfo* CPaintManagerUI::GetImage(const std::wstring& file, bool fullPath) {
    if (file.empty())
        return nullptr;
    double scale = GetImageScale();
    // Cached images belong to one scale; a change of scale empties the cache.
    if (scale != m_imageScaleOfCache) {
        ReleaseImages();
        m_imageScaleOfCache = scale;
    }
    // Prefixed keys keep a full path and a resource name with the same text apart.
    std::wstring key = (fullPath ? L"F:" : L"Z:") + file;
    if (auto it = m_images.find(key); it != m_images.end())
        return it->second.surface != nullptr ? &it->second : nullptr;
    TImageInfo info;
    if (fullPath) {
        gchar* data = nullptr;
        gsize size = 0;
        if (g_file_get_contents(WideToUtf8(file).c_str(), &data, &size, nullptr)) {
            info.surface = DecodeImage(std::string(data, size));
            g_free(data);
        }
    } else {
        // From scale 1.5 the high-resolution twin is tried first; its factor 2 halves the size
        // reported below, so a 64 x 64 twin lays out as 32 x 32.
        if (scale >= 1.5) {
            std::wstring twin = Utf8ToWide(HighResolutionName(WideToUtf8(file)));
            if (auto bytes = ReadResource(twin)) {
                info.surface = DecodeImage(*bytes);
                info.factor = 2;
            }
        }
        if (info.surface == nullptr) {
            info.factor = 1;
            if (auto bytes = ReadResource(file))
                info.surface = DecodeImage(*bytes);
        }
    }
    if (info.surface != nullptr) {
        info.width = cairo_image_surface_get_width(info.surface) / info.factor;
        info.height = cairo_image_surface_get_height(info.surface) / info.factor;
    }
    auto [it, inserted] = m_images.emplace(key, info);
    return it->second.surface != nullptr ? &it->second : nullptr;
}

}  // namespace DuiLib
