/*
 * Declares Win32-style integer constants, plain RECT, POINT and SIZE aggregates, helpers that pack
 * two 16-bit coordinates into an LPARAM and unpack them with sign extension, and the DuiLib value
 * classes. CStdString extends std::wstring, CStdStringPtrMap maps wide names to raw pointers over
 * an unordered_map, and CDuiRect, CDuiPoint and CDuiSize derive from the aggregates. None of the
 * derived classes adds a data member, so converting one to its base loses nothing.
 */
#pragma once

// The Windows vocabulary the window library speaks: message numbers, styles, show commands,
// message-box kinds and the small value types. The client's windows were written against
// these names; keeping them lets that code read the same here, while the numbers only travel
// inside this process.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/win_types.h"

using DWORD = uint32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using BOOL = int;
using LPVOID = void*;
using UINT_PTR = uintptr_t;

// Edges are half-open: left and top lie inside, right and bottom just outside, so the width is
// right - left (see CDuiRect::Contains).
struct RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
struct POINT {
    int x = 0;
    int y = 0;
};
struct SIZE {
    int cx = 0;
    int cy = 0;
};

// ---- Window messages ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
// Message numbers from WM_USER up are left for messages the library and its clients define
// themselves.
inline constexpr UINT WM_USER = 0x0400;

// WM_SIZE kinds.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// ---- System commands ----
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// ---- Virtual keys ----
inline constexpr WPARAM VK_BACK = 0x08;
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;
inline constexpr WPARAM VK_DELETE = 0x2E;
inline constexpr WPARAM VK_F4 = 0x73;

// ---- Window styles ----
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// The union of the five bits above it: 0x00C00000 | 0x00080000 | 0x00040000 | 0x00020000 |
// 0x00010000 = 0x00CF0000.
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;

// The bit pattern 0x80000000 read as an int, which is the smallest int value.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// ---- Show commands ----
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// ---- SetWindowPos ----
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
// Insert-after values: the order of a window among the others.
inline const HWND HWND_TOP = nullptr;
// Negative numbers cast to a handle; these are const, not constexpr, because reinterpret_cast is
// not allowed in a constant expression. HWND_TOP above is the null handle, so a null insert-after
// cannot be told apart from HWND_TOP.
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

// ---- Message boxes ----
inline constexpr UINT MB_OK = 0x00000000;
// Button kinds use the low four bits and icons the next four, so one of each can be OR'd: MB_YESNO
// | MB_ICONQUESTION = 0x24. MB_OK is zero, so a flags word with no kind bits reads as MB_OK.
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
// This is MB_ICONERROR and MB_ICONQUESTION together (0x10 | 0x20), so test an icon by masking with
// 0xF0 and comparing; a single-bit & would find MB_ICONERROR inside a warning.
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// ---- Text formats (DrawText) ----
inline constexpr UINT DT_LEFT = 0x0000;
// DT_LEFT is zero, so a format with neither DT_CENTER nor DT_RIGHT reads as left-aligned and
// (format & DT_LEFT) is always zero.
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;
inline constexpr UINT DT_EDITCONTROL = 0x2000;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;

// Keeps the low 16 bits of each argument, lo in bits 0-15 and hi in bits 16-31: MAKELPARAM(10, 20)
// = 0x0014000A and MAKELPARAM(-1, 2) = 0x0002FFFF.
inline constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(
        static_cast<uint32_t>((static_cast<uint16_t>(lo)) | (static_cast<uint32_t>(hi) << 16)));
}
// Sign-extends the 16 bits, so positions left of or above the origin survive the round trip:
// GET_X_LPARAM(0x0002FFFF) = -1, where plain masking gives 65535.
inline constexpr int GET_X_LPARAM(LPARAM l) {
    return static_cast<int16_t>(static_cast<uint16_t>(l & 0xFFFF));
}
inline constexpr int GET_Y_LPARAM(LPARAM l) {
    return static_cast<int16_t>(static_cast<uint16_t>((l >> 16) & 0xFFFF));
}

namespace DuiLib {

// The library's wide string. It is a std::wstring with the few helpers its callers use.
class CStdString : public std::wstring {
  public:
    using std::wstring::wstring;
    CStdString() = default;
    CStdString(const std::wstring& s) : std::wstring(s) {}
    CStdString(std::wstring&& s) : std::wstring(std::move(s)) {}
    // A null pointer gives an empty string rather than reaching std::wstring's constructor with
    // null, which is undefined behaviour.
    CStdString(const wchar_t* s) : std::wstring(s ? s : L"") {}

    const wchar_t* GetData() const { return c_str(); }
    int GetLength() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    void Empty() { clear(); }
    // Implicit, and it hands out c_str(), so the pointer is valid only until this string is
    // changed or destroyed.
    operator const wchar_t*() const { return c_str(); }
};

// A map from names to untyped pointers. The bucket count is kept as a hint only.
class CStdStringPtrMap {
  public:
    explicit CStdStringPtrMap(int buckets = 83) { map_.reserve(static_cast<size_t>(buckets)); }
    // False when the key is present already; the present value stays.
    bool Insert(const std::wstring& key, void* data) { return map_.emplace(key, data).second; }
    // Returns the value stored before, or nullptr for a new key; since Find also answers nullptr
    // for a missing key, a stored nullptr and no entry look the same.
    void* Set(const std::wstring& key, void* data) {
        void* old = Find(key);
        map_[key] = data;
        return old;
    }
    void* Find(const std::wstring& key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }
    bool Remove(const std::wstring& key) { return map_.erase(key) > 0; }
    // Only the stored pointers are dropped; the map holds void* and never deletes what they point
    // to, so those objects must be freed by whoever owns them.
    void RemoveAll() { map_.clear(); }
    int GetSize() const { return static_cast<int>(map_.size()); }

  private:
    std::unordered_map<std::wstring, void*> map_;
};

class CDuiRect : public RECT {
  public:
    CDuiRect() = default;
    CDuiRect(const RECT& r) : RECT(r) {}
    CDuiRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    int GetWidth() const { return right - left; }
    int GetHeight() const { return bottom - top; }
    // IsNull asks for all four edges zero, IsEmpty for no area: {5,5,5,5} is empty but not null,
    // {0,0,0,0} is both.
    bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    // Half-open test: {0,0,10,10} contains (0,0) and (9,9) but not (10,10) or (10,0).
    bool Contains(POINT p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    void Offset(int cx, int cy) {
        left += cx;
        right += cx;
        top += cy;
        bottom += cy;
    }
    // Each argument moves its own edge inward: {0,0,10,10} deflated by 2,2,2,2 gives {2,2,8,8};
    // insets larger than the size leave right < left or bottom < top, which IsEmpty reports as
    // empty.
    void Deflate(int l, int t, int r, int b) {
        left += l;
        top += t;
        right -= r;
        bottom -= b;
    }
    // Leaves the intersection of both; an empty result is all zero.
    bool Intersect(const RECT& other);
    void Union(const RECT& other);
};

class CDuiPoint : public POINT {
  public:
    CDuiPoint() = default;
    CDuiPoint(int x_, int y_) : POINT{x_, y_} {}
    CDuiPoint(const POINT& p) : POINT(p) {}
    // Not explicit, so an LPARAM passed where a CDuiPoint is expected converts silently into
    // sign-extended x and y.
    CDuiPoint(LPARAM l) : POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)} {}
};

class CDuiSize : public SIZE {
  public:
    CDuiSize() = default;
    CDuiSize(int cx_, int cy_) : SIZE{cx_, cy_} {}
    CDuiSize(const SIZE& s) : SIZE(s) {}
};

}  // namespace DuiLib
