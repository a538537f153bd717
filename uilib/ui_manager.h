#pragma once

// The paint manager: one per window, it owns the window's control tree, lays it out, paints
// it, turns mouse and key messages into control events and notifications, and keeps the
// window's fonts, images, timers and option groups. Its static half holds what the whole
// process shares: the instance path, the current resource archive and the message loop.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "uilib/ui_control.h"
#include "uilib/ui_dpi.h"
#include "uilib/ui_native_client.h"

typedef struct _cairo_surface cairo_surface_t;

namespace DuiLib {

class CResourceArchive;
// The resource archive in use: a ZIP skin (opened with its password) or a skin folder.
using ResourceHandle = std::shared_ptr<const CResourceArchive>;

struct TFontInfo {
    CStdString sFontName;
    int iSize = 12;  // pixels at 96 DPI
    bool bBold = false;
    bool bUnderline = false;
    bool bItalic = false;
};

// A decoded image ready for painting. Sizes are in layout pixels: an @2x file reports half
// its pixel size and factor 2.
struct TImageInfo {
    cairo_surface_t* surface = nullptr;
    int width = 0;
    int height = 0;
    int factor = 1;
};

// Message 1145's block of three wide texts, at character offsets 0, 256 and 1280.
inline constexpr size_t kTextBlockChars = 2560;
inline constexpr size_t kTextBlockSecond = 256;
inline constexpr size_t kTextBlockThird = 1280;

// The paint manager is its window's native client: the window paints, sizes and feeds input
// to it through INativeWindowClient, and never reaches the rest of it.
class CPaintManagerUI : public INativeWindowClient {
  public:
    CPaintManagerUI();
    ~CPaintManagerUI() override;
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // ---- Process-wide ----
    static void SetInstance(void* instance);
    static void* GetInstance();
    // The executable's folder with a trailing separator.
    static CStdString GetInstancePath();
    static void SetSkinPath(const wchar_t* path);
    static CStdString GetSkinPath();
    static void SetSkinExt(const wchar_t* ext);
    static CStdString GetSkinExt();
    // The folder layouts and images are read from when no archive is set.
    static void SetResourcePath(const wchar_t* path);
    static CStdString GetResourcePath();
    // Opens a ZIP archive from bytes (copied) with its password and makes it the current
    // resource archive. False, leaving the current one, when the bytes are not a ZIP.
    static bool SetResourceZip(const void* data, size_t size, const wchar_t* password = nullptr,
                               bool cachePackage = false);
    // The same for bytes that live as long as the process (the skin linked into the
    // program): they are read in place, not copied.
    static bool SetStaticResourceZip(const void* data, size_t size, const wchar_t* password);
    // Makes a previously current archive current again; null returns to the folder.
    static void SetResourceZip(ResourceHandle archive);
    static ResourceHandle GetResourceZip();
    // Reads a file of the current resource archive (or skin folder), as a layout built now
    // would; relative to the resource path.
    static std::optional<std::string> ReadCurrentResource(const std::wstring& name);
    // Runs the main loop until PostQuitMessage.
    static void MessageLoop();
    // The DPI of every window created from now on and of every open one.
    static void SetAllDPI(int dpi);
    // Allocation shared with DeletePtr: blocks handed between windows by message.
    static void* AllocPtr(size_t bytes);
    // Frees a block of AllocPtr. Freeing a block twice, or a pointer it never gave, does
    // nothing, so a message's owner and its receiver may both free safely.
    static void DeletePtr(void* ptr);
    // A zero-filled text block of kTextBlockChars wide characters holding the three texts
    // (each cut to fit its field).
    static wchar_t* AllocTextBlock(const std::wstring& first, const std::wstring& second,
                                   const std::wstring& third);
    static void ReadTextBlock(const wchar_t* block, std::wstring* first, std::wstring* second,
                              std::wstring* third);

    // ---- Per window ----
    void Init(HWND hWnd, const wchar_t* name = nullptr);
    HWND GetPaintWindow() const { return m_hWnd; }
    // Takes ownership of the tree; the previous root is deleted.
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return m_pRoot; }
    void AddNotifier(INotifyUI* notifier);
    void RemoveNotifier(INotifyUI* notifier);
    void AddPreMessageFilter(IMessageFilterUI* filter);
    void RemovePreMessageFilter(IMessageFilterUI* filter);
    void AddMessageFilter(IMessageFilterUI* filter);
    void RemoveMessageFilter(IMessageFilterUI* filter);

    CControlUI* FindControl(const wchar_t* name) const;
    CControlUI* FindControl(POINT pt) const;
    CControlUI* FindSubControlByName(CControlUI* parent, const wchar_t* name) const;

    void SendNotify(TNotifyUI& msg, bool async = false);
    void SendNotify(CControlUI* control, const wchar_t* type, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool async = false);
    // Sends "windowinit" once, the first time the window is shown.
    void SendWindowInitOnce() override;

    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
    // Mouse, key, size and timer messages of the window; true when handled.
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    // True once when the last key message was handled by a filter (so the key stops here).
    bool TakeKeyHandled() override;

    CDPI* GetDPIObj() { return &m_dpi; }
    void SetDPI(int dpi);
    int GetDPI() const { return m_dpi.GetDPI(); }

    void AddFont(int id, const wchar_t* name, int size, bool bold, bool underline, bool italic);
    // The font of that id, else the default font (id -1 or a font marked default).
    const TFontInfo* GetFontInfo(int id) const;
    TFontInfo* GetFont(int id);
    void SetDefaultFont(const wchar_t* name, int size, bool bold, bool underline, bool italic);
    void SetDefaultTextColor(uint32_t argb) { m_dwDefaultTextColor = argb; }
    uint32_t GetDefaultTextColor() const { return m_dwDefaultTextColor; }
    uint32_t GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
    // Measures text as DrawText with DT_CALCRECT would: the size, in pixels, that the text
    // takes in the font, wrapped at maxWidth when format has DT_WORDBREAK.
    SIZE MeasureText(const std::wstring& text, int font, int maxWidth, UINT format) const;

    SIZE GetInitSize() const;
    void SetInitSize(int cx, int cy);
    RECT GetSizeBox() const;
    void SetSizeBox(const RECT& rc) { m_rcSizeBox = rc; }
    RECT GetCaptionRect() const;
    void SetCaptionRect(const RECT& rc) { m_rcCaption = rc; }
    SIZE GetRoundCorner() const;
    void SetRoundCorner(int cx, int cy);
    SIZE GetMinInfo() const;
    void SetMinInfo(int cx, int cy);
    SIZE GetMaxInfo() const;
    void SetMaxInfo(int cx, int cy);
    bool IsShowShadow() const { return m_bShowShadow; }
    void SetShowShadow(bool show);
    int GetShadowSize() const { return m_nShadowSize; }
    void SetShadowSize(int size) { m_nShadowSize = size; }
    void SetOpacity(BYTE opacity);
    BYTE GetOpacity() const { return m_nOpacity; }
    // No glass composition on this desktop.
    bool IsWndAero() const { return false; }

    void AddDefaultAttributeList(const wchar_t* controlClass, const wchar_t* list);
    const wchar_t* GetDefaultAttributeList(const wchar_t* controlClass) const;

    bool AddOptionGroup(const wchar_t* group, CControlUI* control);
    const std::vector<CControlUI*>* GetOptionGroup(const wchar_t* group) const;
    void RemoveOptionGroup(const wchar_t* group, CControlUI* control);

    CControlUI* GetFocus() const { return m_pFocus; }
    void SetFocus(CControlUI* control);
    bool SetTimer(CControlUI* control, UINT id, UINT elapse);
    bool KillTimer(CControlUI* control, UINT id);
    void KillTimer(CControlUI* control);

    void Invalidate();
    void Invalidate(const RECT& rc);
    // Lays the tree out again before the next paint.
    void NeedUpdate();
    // Lays the tree out now, at the window's current client size.
    void UpdateLayout();
    // Forgets every reference to a control that is going away.
    void ReapObjects(CControlUI* control);
    void RegisterNativeControl(CControlUI* control);
    void UnregisterNativeControl(CControlUI* control);

    // The window keeps the archive (and its folder inside it) that was current when its
    // layout was built, so swapping another archive in later does not take its images away.
    // Does nothing once captured.
    void CaptureResources();
    // Reads a file of the window's archive (or of the skin folder).
    std::optional<std::string> ReadResource(const std::wstring& name) const;
    // The decoded image of an image string's file, at this window's scale; null when missing.
    const TImageInfo* GetImage(const std::wstring& file, bool fullPath);
    // The scale of device pixels to layout pixels (DPI and the screen's own scale factor).
    double GetImageScale() const;

    // Painting entry points used by the window (canvas signals).
    void Paint(cairo_t* cr, const RECT& clip) override;
    void OnCanvasResized(int width, int height) override;
    void PositionNativeWidgets();
    bool GetNativeRect(GtkWidget* widget, RECT* rc) const override;
    // True when the widget is a browser view's native widget or lies inside one: such a
    // view's page hears its keys before the window's filters.
    bool IsBrowserWidget(GtkWidget* widget) const override;
    // The control whose native widget is the keyboard focus widget (or holds it) takes the
    // focus; a widget of no control's leaves no control focused.
    void OnNativeFocusMoved(GtkWidget* widget) override;
    CControlUI* GetHotControl() const { return m_pEventHover; }

  private:
    void DispatchMouse(UINT uMsg, WPARAM wParam, LPARAM lParam);
    bool HandleCaptionAndBorder(POINT pt);
    void UpdateHover(POINT pt, DWORD time);
    void ApplyWindowShape();
    void FlushAsyncNotify();
    void ReleaseImages();

    HWND m_hWnd = nullptr;
    CStdString m_sName;
    CControlUI* m_pRoot = nullptr;
    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    std::vector<INotifyUI*> m_notifiers;
    std::vector<IMessageFilterUI*> m_preFilters;
    std::vector<IMessageFilterUI*> m_filters;
    std::vector<TNotifyUI> m_asyncNotify;
    bool m_asyncPosted = false;
    bool m_windowInitSent = false;
    bool m_bUpdateNeeded = true;
    bool m_keyHandled = false;
    int m_width = 0;
    int m_height = 0;
    CDPI m_dpi;
    std::map<int, TFontInfo> m_fonts;
    TFontInfo m_defaultFont;
    uint32_t m_dwDefaultTextColor = 0xFF000000;
    uint32_t m_dwDefaultDisabledColor = 0xFFA7A6AA;
    SIZE m_szInit;
    SIZE m_szMin;
    SIZE m_szMax;
    SIZE m_szRoundCorner;
    RECT m_rcSizeBox;
    RECT m_rcCaption;
    bool m_bShowShadow = false;
    int m_nShadowSize = 0;
    BYTE m_nOpacity = 255;
    std::map<std::wstring, std::wstring> m_defaultAttrs;
    std::map<std::wstring, std::vector<CControlUI*>> m_optionGroups;
    struct TimerInfo {
        CControlUI* control;
        UINT localId;
        UINT_PTR windowId;
    };
    std::vector<TimerInfo> m_timers;
    UINT_PTR m_nextTimerId = 0x1000;
    std::vector<CControlUI*> m_natives;
    struct ResourceSource {
        ResourceHandle archive;
        std::string prefix;
    };
    static ResourceSource CurrentSource();
    static std::optional<std::string> ReadFrom(const ResourceSource& source,
                                               const std::wstring& name);
    std::optional<ResourceSource> m_source;
    std::unordered_map<std::wstring, TImageInfo> m_images;
    double m_imageScaleOfCache = 0;
    std::shared_ptr<bool> m_alive;
};

// The paint manager attached to a window (its controls, by name); null when none is.
CPaintManagerUI* GetWindowPaintManager(HWND hWnd);

}  // namespace DuiLib
