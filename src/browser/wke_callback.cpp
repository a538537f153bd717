#include "browser/wke_callback.h"

#include <algorithm>
#include <memory>

#include "account/login_state.h"
#include "app/app_paths.h"
#include "app/language.h"
#include "app/settings.h"
#include "browser/page_command.h"
#include "documents/downloaded_docs.h"
#include "net/api_call.h"
#include "platform/cancel.h"
#include "platform/codepage.h"
#include "platform/url.h"
#include "uilib/ui_wait.h"
#include "uilib/ui_window.h"

namespace lumat::browser {

namespace {

// Message boxes of the document deletion: information icon.
constexpr unsigned kInformationBox = 0x40;

constexpr wchar_t kDeleteRecordFail[] = L"DeleteRecordFail";
constexpr wchar_t kDeleteFileSuccess[] = L"DeleteFileSuccess";
constexpr wchar_t kDeleteLocalFail[] = L"DeleteLocalFail";

// Paths of the store pages besides the root and the home URL.
constexpr const wchar_t* kStorePagePaths[] = {L"/client/index/lists/", L"/ppt.html", L"/word.html",
                                              L"/excel.html"};

// Removes the file a record names. Only a file: the record never names a folder, and a
// folder put at that path must not be taken away with it.
bool DeleteRecordedFile(const std::filesystem::path& path) {
    if (path.empty())
        return false;
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
        return false;
    return std::filesystem::remove(path, error) && !error;
}

std::wstring ConfiguredStoreBase() {
    return app::ServersConfig::Get().Base(app::ServerRole::Store);
}

}  // namespace

void PostBridgeMessage(HWND owner, BridgeMessage message) {
    if (message.download)
        DuiLib::PostOwnedMessage(owner, message.message, 0, std::move(message.download));
    else if (message.text)
        DuiLib::PostOwnedMessage(owner, message.message, 0, std::move(message.text));
    else
        DuiLib::PostMessageW(owner, message.message, 0, 0);
}

BridgeConfig BridgeConfig::FromConfiguration(HWND owner) {
    BridgeConfig config;
    config.owner = owner;
    config.storeBase = ConfiguredStoreBase();
    config.apiBase = net::ApiBaseUrl();
    config.caFile = net::DefaultCaFile();
    config.adId = app::TakeOrDeriveAdId(false);
    config.dataDir = app::AppPaths::Get().dataDir;
    return config;
}

std::wstring HomeUrl(const std::wstring& storeBase, const std::wstring& adId) {
    std::wstring url = storeBase + L"/";
    if (!adId.empty())
        url += L"?c=" + adId;
    return url;
}

std::wstring NormalizeBaseUrl(const std::wstring& base) {
    return platform::Utf8ToWide(platform::NormalizeBaseUrl(platform::WideToUtf8(base)));
}

std::wstring UrlOrigin(const std::wstring& url) {
    return platform::Utf8ToWide(platform::UrlOrigin(platform::WideToUtf8(url)));
}

TrustedOrigins::TrustedOrigins(const std::wstring& storeBase, const std::wstring& apiBase) {
    for (const std::wstring* base : {&storeBase, &apiBase}) {
        std::wstring origin = UrlOrigin(*base);
        if (!origin.empty())
            m_origins.push_back(origin);
    }
}

TrustedOrigins TrustedOrigins::FromConfiguration() {
    return TrustedOrigins(ConfiguredStoreBase(), net::ApiBaseUrl());
}

bool TrustedOrigins::IsTrustedUrl(const std::wstring& url) const {
    std::wstring origin = UrlOrigin(url);
    return !origin.empty() &&
           std::find(m_origins.begin(), m_origins.end(), origin) != m_origins.end();
}

bool TrustedOrigins::PageMayCommand(const DuiLib::CWkeWebkitUI* webkit) const {
    return webkit != nullptr && IsTrustedUrl(webkit->GetCommittedURL());
}

my_WkeCallback::my_WkeCallback(BridgeConfig config, BridgePoster poster)
    : m_config(std::move(config)), m_poster(poster ? std::move(poster) : PostBridgeMessage) {
    // Pages are compared with the addresses the engine reports, which are normalised.
    m_config.storeBase = NormalizeBaseUrl(m_config.storeBase);
    m_homeUrl = browser::HomeUrl(m_config.storeBase, m_config.adId);
    m_storePages.push_back(m_config.storeBase + L"/");
    m_storePages.push_back(m_homeUrl);
    for (const wchar_t* path : kStorePagePaths) m_storePages.push_back(m_config.storeBase + path);
    m_trusted = TrustedOrigins(m_config.storeBase, m_config.apiBase);
}

void my_WkeCallback::Post(UINT message) const {
    BridgeMessage posted;
    posted.message = message;
    m_poster(m_config.owner, std::move(posted));
}

bool my_WkeCallback::IsStorePage(const std::wstring& url) const {
    return std::find(m_storePages.begin(), m_storePages.end(), url) != m_storePages.end();
}

bool my_WkeCallback::IsTrustedUrl(const std::wstring& url) const {
    return m_trusted.IsTrustedUrl(url);
}

bool my_WkeCallback::PageMayCommand(const DuiLib::CWkeWebkitUI* webkit) const {
    return m_trusted.PageMayCommand(webkit);
}

void my_WkeCallback::OnWkeTitleChanged(DuiLib::CWkeWebkitUI*, const wchar_t* title) {
    if (title != nullptr &&
        std::wstring_view(title).find(L"502 Bad Gateway") != std::wstring_view::npos)
        Post(WM_PAGE_FAILED);
}

bool my_WkeCallback::OnWkeNavigation(DuiLib::CWkeWebkitUI*, int, const wchar_t* url) {
    if (m_navigationSeen != 0)
        return true;
    if (url != nullptr && IsStorePage(url)) {
        Post(WM_STORE_PAGE_LOADING);
        ++m_navigationSeen;
    }
    return true;
}

void my_WkeCallback::OnWkeLoadingFinish(DuiLib::CWkeWebkitUI*, const wchar_t* url, int result,
                                        const wchar_t*) {
    if (url != nullptr && IsStorePage(url) && m_storePageLoaded == 0) {
        Post(WM_STORE_PAGE_LOADED);
        ++m_storePageLoaded;
    }
    Post(result == 1 ? WM_PAGE_FAILED : WM_PAGE_LOADED);
}

std::optional<std::wstring> my_WkeCallback::OnWkeJsCall(DuiLib::CWkeWebkitUI* webkit,
                                                        const wchar_t* text, const wchar_t*,
                                                        const wchar_t*) {
    // A command can run a modal message box, in which the main window may close and delete
    // this object: nothing here touches a member after HandleCommand.
    if (text != nullptr && PageMayCommand(webkit))
        HandleCommand(text);
    return std::nullopt;
}

void my_WkeCallback::HandleCommand(const std::wstring& text) {
    std::optional<PageCommand> command = ParsePageCommand(text);
    if (!command)
        return;
    const std::string& action = command->action;
    if (action == "showlogin") {
        Post(WM_SHOW_LOGIN);
    } else if (action == "showpay") {
        Post(WM_SHOW_PAY);
    } else if (action == "down") {
        BridgeMessage message;
        message.message = WM_DOWNLOAD_TEMPLATE;
        message.download = std::make_unique<DownloadCommand>();
        message.download->url = std::move(command->url);
        message.download->title = std::move(command->title);
        m_poster(m_config.owner, std::move(message));
    } else if (action == "deletedoc") {
        // An id that names no document drops the command.
        if (command->documentId)
            DeleteDocument(*command->documentId);
    } else if (action == "showmsg") {
        BridgeMessage message;
        message.message = WM_SHOW_ERROR;
        message.text = std::make_unique<std::wstring>(std::move(command->text));
        m_poster(m_config.owner, std::move(message));
    }
    // "opendoc" is accepted and does nothing, like every other word.
}

void my_WkeCallback::DeleteDocument(int documentId) {
    // The request and the message boxes run nested loops, in which this object can be
    // deleted: everything needed afterwards is copied first.
    const HWND owner = m_config.owner;
    const BridgePoster poster = m_poster;
    const std::wstring apiBase = m_config.apiBase;
    const std::filesystem::path caFile = m_config.caFile;
    const std::filesystem::path dataDir = m_config.dataDir;
    // The request runs while the main window waits: it keeps painting, and its pages cannot
    // start a second command meanwhile. When the window goes during the wait (the program
    // is closing), the request is called off and nothing more is done or shown.
    const std::optional<bool> accepted =
        DuiLib::RunWhileWaiting(owner, [&](const platform::CancelToken& cancel) {
            return documents::DeleteServerDownload(documentId, apiBase, caFile, cancel);
        });
    if (!accepted)
        return;
    if (!*accepted) {
        app::ShowMessage(kDeleteRecordFail, owner, kInformationBox);
        return;
    }
    const std::wstring user = account::LoginState::Instance().UserIdText();
    const std::wstring document = std::to_wstring(documentId);
    if (DeleteRecordedFile(documents::LookupDownload(user, document, dataDir))) {
        documents::ForgetDownload(user, document, dataDir);
        app::ShowMessage(kDeleteFileSuccess, owner, kInformationBox);
    } else {
        app::ShowMessage(kDeleteLocalFail, owner, kInformationBox);
    }
    BridgeMessage changed;
    changed.message = WM_DOWNLOADS_CHANGED;
    poster(owner, std::move(changed));
}

}  // namespace lumat::browser
