/*
 * Holds the table that ties each left-column option to its page of "switch", its browser view, its
 * store path and its loaded flag, and turns selections, retries and bridge messages into plain
 * steps for the window to carry out. TabNavigator keeps the only mutable state, the loaded flags
 * and the remembered page: Select updates both, while RetrySteps reads them without changing them.
 * The helpers below call FindTab only with names taken from the table, so the dereferenced results
 * are never null.
 */
#include "mainframe/main_frame_tabs.h"

#include "browser/wke_callback.h"

namespace lumat::mainframe {

namespace {

constexpr wchar_t kCustomerServicePath[] = L"/swordfish.html?product_id=2002";

// Option04 shows the home URL, which carries the advertising id; its path is left null.
constexpr std::array<TabEntry, 8> kTabs{{
    {L"Option01", 0, L"web_opt01", kPptPage, 0},
    {L"Option02", 1, L"web_opt02", kExcelPage, 1},
    {L"Option03", 2, L"web_opt03", kWordPage, 2},
    {L"Option04", 3, L"web_opt04", nullptr, 3},
    {L"Option05", 4, L"web_opt05", kFavoritesPage, -1},
    {L"Option06", 5, L"web_opt06", kDownloadsPage, -1},
    {L"Option07", 8, L"web_opt07", kAdDesignPage, 4},
    {L"Option08", 9, L"web_opt08", kContractPage, 5},
}};

}  // namespace

const std::array<TabEntry, 8>& TabTable() {
    return kTabs;
}

// Compares against the option column only, so a view name such as "web_opt01" returns null here.
const TabEntry* FindTab(std::wstring_view option) {
    for (const TabEntry& tab : kTabs)
        if (option == tab.option)
            return &tab;
    return nullptr;
}

const TabEntry* FindTabByView(std::wstring_view view) {
    for (const TabEntry& tab : kTabs)
        if (view == tab.view)
            return &tab;
    return nullptr;
}

std::wstring TabPageUrl(const TabEntry& tab, const std::wstring& storeBase,
                        const std::wstring& homeUrl) {
    // Option02 gives storeBase followed by "/excel.html"; Option04, whose path is null, gives
    // homeUrl unchanged whatever storeBase is.
    return tab.path == nullptr ? homeUrl : storeBase + tab.path;
}

TabStep TabNavigator::Select(std::wstring_view option) {
    TabStep step;
    const TabEntry* tab = FindTab(option);
    if (tab != nullptr) {
        // The remembered page moves even when no navigation follows, so retry and a later unknown
        // name come back to this tab.
        m_remembered = tab->switchIndex;
        bool navigate = true;
        if (tab->loadedFlag >= 0) {
            int& loaded = m_loaded[static_cast<size_t>(tab->loadedFlag)];
            // Navigates only while the flag is still 0. Once it is set, later selections of
            // Option01 to Option04, Option07 or Option08 just switch pages, while Option05 and
            // Option06 (flag -1) reload on every selection.
            navigate = loaded == 0;
            loaded = 1;
        }
        if (navigate)
            step.navigate = ViewStep{tab->view, TabPageUrl(*tab, m_storeBase, m_homeUrl)};
    }
    // For an unknown option this is still the previous page (0 at the start), shown again without
    // navigation.
    step.switchIndex = m_remembered;
    return step;
}

std::vector<ViewStep> TabNavigator::RetrySteps(bool loggedIn) const {
    std::vector<ViewStep> steps;
    // The first four tabs are always re-sent to their pages whatever their loaded flags say;
    // Option07 and Option08 are not part of retry.
    for (const wchar_t* option : {L"Option01", L"Option02", L"Option03", L"Option04"}) {
        const TabEntry& tab = *FindTab(option);
        steps.push_back({tab.view, TabPageUrl(tab, m_storeBase, m_homeUrl)});
    }
    // The user's own pages only make sense with a login; without one the views just get
    // the bridge, so that a later login finds them ready.
    for (const wchar_t* option : {L"Option05", L"Option06"}) {
        const TabEntry& tab = *FindTab(option);
        ViewStep step{tab.view, std::nullopt};
        if (loggedIn)
            step.url = TabPageUrl(tab, m_storeBase, m_homeUrl);
        steps.push_back(std::move(step));
    }
    return steps;
}

const TabEntry& InitialTab(const std::wstring& adId) {
    // Any non-empty advertising id picks Option04, the tab that shows the home URL; an empty one
    // picks Option01.
    return *FindTab(adId.empty() ? L"Option01" : L"Option04");
}

ScreenChange ScreenChangeFor(unsigned message) {
    ScreenChange change;
    switch (message) {
        case WM_STORE_PAGE_LOADING:
            change.showLoading = true;
            break;
        case WM_STORE_PAGE_LOADED:
            change.showLoading = false;
            break;
        case WM_PAGE_FAILED:
            // Leaves showLoading unset, so this message does not change the loading frame's
            // visibility.
            change.selectPage = kDisconnectPage;
            break;
        default:
            // WM_PAGE_LOADED, like every other message, changes nothing visible.
            break;
    }
    return change;
}

std::wstring CustomerServiceUrl(const std::wstring& serviceBase) {
    // Plain concatenation, as in FeedbackUrl; a trailing slash on the base doubles the separator.
    return serviceBase + kCustomerServicePath;
}

}  // namespace lumat::mainframe
