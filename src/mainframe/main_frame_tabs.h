#pragma once

// The main window's category tabs: which option shows which page of the tab layout
// "switch", which browser view it drives and which store page that view shows, and the
// rules that decide when a view is navigated. Everything here is plain logic over names
// and URLs, so the window only carries the decisions out.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumat::mainframe {

// Control names of the main window's layout that the navigation uses.
inline constexpr wchar_t kSwitchLayout[] = L"switch";
inline constexpr wchar_t kLoadingFrame[] = L"loadingurl_frame";
inline constexpr wchar_t kDisconnectFrame[] = L"disconnect_frame";
inline constexpr wchar_t kWebLoginView[] = L"web_register2client";
inline constexpr wchar_t kRetryButton[] = L"btnRefresh";

// The page of "switch" that holds the lost-page screen.
inline constexpr int kDisconnectPage = 7;

// The paddings of the lost-page and loading screens: placed towards the middle of a
// maximised window, at the top-left corner of a restored one.
inline constexpr wchar_t kMaximisedPadding[] = L"500,200,0,0";
inline constexpr wchar_t kRestoredPadding[] = L"0,0,0,0";
inline const wchar_t* ScreenPadding(bool maximised) {
    return maximised ? kMaximisedPadding : kRestoredPadding;
}

// Store pages of the tabs, as paths on the client web server.
inline constexpr wchar_t kPptPage[] = L"/ppt.html";
inline constexpr wchar_t kExcelPage[] = L"/excel.html";
inline constexpr wchar_t kWordPage[] = L"/word.html";
inline constexpr wchar_t kFavoritesPage[] = L"/client/user/favorites.html";
inline constexpr wchar_t kDownloadsPage[] = L"/client/user/downloads.html";
inline constexpr wchar_t kAdDesignPage[] = L"/list__1069__.html";
inline constexpr wchar_t kContractPage[] = L"/contract.html";

// Number of tabs that are navigated on their first selection only, each with a loaded flag.
inline constexpr int kLoadedFlagCount = 6;

struct TabEntry {
    const wchar_t* option;  // the option button of the left column
    int switchIndex;        // its page of "switch"
    const wchar_t* view;    // the browser view on that page
    // The page's path on the client web server; null for the home URL (the root with the
    // advertising id), which the bridge knows.
    const wchar_t* path;
    // -1: navigated on every selection; otherwise the index of its loaded flag, and the
    // view is navigated on the first selection only.
    int loadedFlag;
};

// The eight options, in the order of their switch pages.
const std::array<TabEntry, 8>& TabTable();
// The entry of an option, or null for a name the table lacks.
const TabEntry* FindTab(std::wstring_view option);
// The entry whose view has that name, or null.
const TabEntry* FindTabByView(std::wstring_view view);

// The full URL of a tab's page.
std::wstring TabPageUrl(const TabEntry& tab, const std::wstring& storeBase,
                        const std::wstring& homeUrl);

// What the window does for one view: attach the bridge (and navigate when url is set).
struct ViewStep {
    std::wstring view;
    std::optional<std::wstring> url;
};

// What the window does for one selection: the view to attach and navigate, if any, then
// the page of "switch" to show.
struct TabStep {
    std::optional<ViewStep> navigate;
    int switchIndex = 0;
};

// The navigation state of the tabs: the six loaded flags and the remembered page (the page
// of the last selected tab, which the retry button shows again).
class TabNavigator {
  public:
    TabNavigator(std::wstring storeBase, std::wstring homeUrl)
        : m_storeBase(std::move(storeBase)), m_homeUrl(std::move(homeUrl)) {}

    // A selected option. For an option of the table the remembered page becomes its page;
    // a tab of the first-selection kind is navigated once, the others on every selection.
    // For any other name nothing is navigated and the remembered page is shown again.
    TabStep Select(std::wstring_view option);

    // The retry button: every tab view that retry reloads, in order, with the page each is
    // sent to. Favorites and downloads are only attached (no url) when nobody is logged in.
    // The loaded flags stay as they are.
    std::vector<ViewStep> RetrySteps(bool loggedIn) const;

    int RememberedPage() const { return m_remembered; }
    void SetRememberedPage(int page) { m_remembered = page; }
    bool Loaded(int flag) const { return m_loaded.at(static_cast<size_t>(flag)) != 0; }
    const std::wstring& HomeUrl() const { return m_homeUrl; }
    const std::wstring& StoreBase() const { return m_storeBase; }

  private:
    std::wstring m_storeBase;
    std::wstring m_homeUrl;
    std::array<int, kLoadedFlagCount> m_loaded{};
    int m_remembered = 0;
};

// The tab shown first: "推荐主题" when the installation carries an advertising id, else
// "PPT模板".
const TabEntry& InitialTab(const std::wstring& adId);

// The screens that the bridge's page messages drive.
struct ScreenChange {
    std::optional<bool> showLoading;  // loadingurl_frame shown (and "switch" the opposite)
    std::optional<int> selectPage;    // a page of "switch" to show
};
// What a message of the bridge changes on screen; nothing for any other message.
ScreenChange ScreenChangeFor(unsigned message);

// The customer-service page on its site (base "scheme://host[:port]").
std::wstring CustomerServiceUrl(const std::wstring& serviceBase);

}  // namespace lumat::mainframe
