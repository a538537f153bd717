#pragma once

// The page-to-client bridge of the main window. The store's pages ask the client for native
// work by sending one JSON command through window.wke.call; the main window also follows
// page loads to drive its loading and lost-page screens. One my_WkeCallback object does
// both for every browser control of the main window, and turns each event and command into
// a message posted to the main window. It touches no control and no dialog itself, except
// for deleting a downloaded document, which it carries out on the spot.
//
// How the main window uses it:
//   - After InitWkeEngineAndHost (wke_view_host.h) succeeded, create one bridge:
//       m_bridge = std::make_unique<browser::my_WkeCallback>(
//           browser::BridgeConfig::FromConfiguration(m_hWnd));
//     and attach it with SetWkeCallback to every view it navigates (the tab views and the
//     hidden web_register2client). The counters live in the one object, so they are shared
//     by all views. HomeUrl() is the page of the "推荐主题" tab.
//   - Handle the messages below (all posted, wParam 0). The two records travel in lParam
//     and are owned by the message queue: read them in the handler, or keep one with
//     DuiLib::TakeMessageRecord<DownloadCommand>(lParam); the queue frees what is not taken,
//     also when the window is gone before the message comes.
//   - Delete the bridge only after the views it is attached to are gone (the window's
//     destructor): a command can be inside a modal message box when the window closes.
//
// Commands are honoured only from the document a view committed last, and only when its
// address has the origin of the client web server or the store API server named in
// servers.ini (scheme, host and port); a command from any other page is ignored, since any
// page a view reaches could otherwise start downloads or delete recorded files. The engine
// decides which document a call comes from (see engine/wke.h): it records the committed
// address at WebKit's load commit, refuses every call from a load's start until its commit,
// and refuses calls from a document an earlier commit replaced. Nothing a page sends, and
// not the address the view shows while a new page loads, has a say. The same rule, through
// TrustedOrigins, holds for every window that takes commands or results from pages.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/client_messages.h"
#include "platform/win_types.h"
#include "uilib/wke_webkit.h"

namespace lumat::browser {

// One message for the main window, with its record when it carries one.
struct BridgeMessage {
    UINT message = 0;
    std::unique_ptr<DownloadCommand> download;  // WM_DOWNLOAD_TEMPLATE
    std::unique_ptr<std::wstring> text;         // WM_SHOW_ERROR
};

// Delivers a message to the owner window. The default posts it through the window library
// (PostOwnedMessage for the two records); tests record instead.
using BridgePoster = std::function<void(HWND owner, BridgeMessage message)>;
void PostBridgeMessage(HWND owner, BridgeMessage message);

// What the bridge needs to know, fixed when it is created.
struct BridgeConfig {
    HWND owner = nullptr;           // the main window: every message and message box goes there
    std::wstring storeBase;         // "http://host[:port]" of the client web server
    std::wstring apiBase;           // "https://host[:port]" of the store API server
    std::filesystem::path caFile;   // extra trust for the API server
    std::wstring adId;              // the registry value AdId; empty when there is none
    std::filesystem::path dataDir;  // holds the downloaded-documents record

    // servers.ini, AdId (read, never derived) and the per-user data folder.
    static BridgeConfig FromConfiguration(HWND owner);
};

// The client web server's root page "/", followed by "?c=" and the advertising id when
// there is one.
std::wstring HomeUrl(const std::wstring& storeBase, const std::wstring& adId);

// "scheme://host[:port]" as the engine writes a page's address: scheme and host in lower
// case, the scheme's default port left out. A text that is not an absolute URL stays as
// it is.
std::wstring NormalizeBaseUrl(const std::wstring& base);

// The origin of an absolute URL ("scheme://host:port", the port always written), or empty
// text when the URL has none.
std::wstring UrlOrigin(const std::wstring& url);

// The origins whose pages may command the client: those of the client web server and of
// the store API server. Default-constructed it trusts nothing.
class TrustedOrigins {
  public:
    TrustedOrigins() = default;
    TrustedOrigins(const std::wstring& storeBase, const std::wstring& apiBase);
    // The two servers of servers.ini.
    static TrustedOrigins FromConfiguration();

    bool IsTrustedUrl(const std::wstring& url) const;
    // Whether the page shown in the control may give commands: the document the control's
    // view committed last has one of the origins. The engine lets only that document's
    // calls through, and none while a new load is on its way to its commit.
    bool PageMayCommand(const DuiLib::CWkeWebkitUI* webkit) const;

  private:
    std::vector<std::wstring> m_origins;
};

class my_WkeCallback : public DuiLib::IWkeCallback {
  public:
    explicit my_WkeCallback(BridgeConfig config, BridgePoster poster = PostBridgeMessage);

    void OnWkeTitleChanged(DuiLib::CWkeWebkitUI* webkit, const wchar_t* title) override;
    bool OnWkeNavigation(DuiLib::CWkeWebkitUI* webkit, int navigationType,
                         const wchar_t* url) override;
    void OnWkeLoadingFinish(DuiLib::CWkeWebkitUI* webkit, const wchar_t* url, int result,
                            const wchar_t* failedReason) override;
    // Runs the page's command when the page may give commands; the page gets no reply.
    std::optional<std::wstring> OnWkeJsCall(DuiLib::CWkeWebkitUI* webkit, const wchar_t* text,
                                            const wchar_t* param1, const wchar_t* param2) override;

    // Runs one command text, the page already accepted. A text that is not a JSON object
    // with a string "action" naming a command is ignored.
    void HandleCommand(const std::wstring& text);

    // TrustedOrigins::PageMayCommand for the client web server and the store API server.
    bool PageMayCommand(const DuiLib::CWkeWebkitUI* webkit) const;
    bool IsTrustedUrl(const std::wstring& url) const;

    // The recognised store pages: "/", the home URL, "/client/index/lists/", "/ppt.html",
    // "/word.html" and "/excel.html" on the client web server, compared whole and exactly.
    bool IsStorePage(const std::wstring& url) const;

    const std::wstring& HomeUrl() const { return m_homeUrl; }
    const std::wstring& StoreBase() const { return m_config.storeBase; }
    int NavigationSeen() const { return m_navigationSeen; }
    int StorePageLoaded() const { return m_storePageLoaded; }

  private:
    void Post(UINT message) const;
    void DeleteDocument(int documentId);

    BridgeConfig m_config;
    BridgePoster m_poster;
    std::wstring m_homeUrl;
    std::vector<std::wstring> m_storePages;
    TrustedOrigins m_trusted;
    // Both only ever grow: the loading screen comes once per run and goes once.
    int m_navigationSeen = 0;
    int m_storePageLoaded = 0;
};

}  // namespace lumat::browser
