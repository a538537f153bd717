// The main window's rules without a window: the tab table and its navigation state, the
// screens the bridge's messages drive, the user area's texts and widths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/wke_callback.h"
#include "mainframe/main_frame_tabs.h"
#include "mainframe/test_control.h"
#include "mainframe/user_area.h"
#include "platform/codepage.h"
#include "uilib/ui_parse.h"

namespace lumat::mainframe {
namespace {

// Store base address passed to every TabNavigator; most expected page addresses below are this
// base with a path appended.
const std::wstring kStore = L"http://store.test:8080";
// Home address is the store base plus a query, given separately and expected unchanged for
// Option04, both on selection and on retry.
const std::wstring kHome = L"http://store.test:8080/?c=57";

// Each option maps to a page index, a view name and an address. Page indices 6 and 7 are skipped
// between Option06 and Option07, so Option07 switches to 8 and Option08 to 9.
TEST(TabTable, EveryOptionHasItsPageViewAndAddress) {
    struct Case {
        const wchar_t* option;
        int page;
        const wchar_t* view;
        std::wstring url;
    };
    const std::vector<Case> cases = {
        {L"Option01", 0, L"web_opt01", kStore + L"/ppt.html"},
        {L"Option02", 1, L"web_opt02", kStore + L"/excel.html"},
        {L"Option03", 2, L"web_opt03", kStore + L"/word.html"},
        {L"Option04", 3, L"web_opt04", kHome},
        {L"Option05", 4, L"web_opt05", kStore + L"/client/user/favorites.html"},
        {L"Option06", 5, L"web_opt06", kStore + L"/client/user/downloads.html"},
        {L"Option07", 8, L"web_opt07", kStore + L"/list__1069__.html"},
        {L"Option08", 9, L"web_opt08", kStore + L"/contract.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << platform::WideToUtf8(c.option));
        // A fresh navigator per case makes every Select a first selection, so each one must
        // produce a navigation and become the remembered page.
        TabNavigator tabs(kStore, kHome);
        TabStep step = tabs.Select(c.option);
        ASSERT_TRUE(step.navigate.has_value());
        EXPECT_EQ(step.navigate->view, c.view);
        EXPECT_EQ(step.navigate->url, c.url);
        EXPECT_EQ(step.switchIndex, c.page);
        EXPECT_EQ(tabs.RememberedPage(), c.page);
    }
}

// Page 6 belongs to the hidden login view, and page 7 is what a failed page selects below. A tab
// that switched there would bypass the screens the bridge's messages drive.
TEST(TabTable, NoOptionLandsOnTheHiddenLoginViewOrTheLostPage) {
    for (const TabEntry& tab : TabTable()) {
        EXPECT_NE(tab.switchIndex, 6);
        EXPECT_NE(tab.switchIndex, kDisconnectPage);
        EXPECT_NE(std::wstring(tab.view), kWebLoginView);
    }
}

// Store tabs navigate only on their first selection because a loaded flag is set. The user's
// favorites and downloads pages navigate on every selection, so they always reload.
TEST(TabNavigator, FirstSelectionTabsNavigateOnceAndTheUsersPagesEveryTime) {
    TabNavigator tabs(kStore, kHome);
    // PPT, another tab, PPT again: one navigation of web_opt01.
    EXPECT_TRUE(tabs.Select(L"Option01").navigate.has_value());
    EXPECT_TRUE(tabs.Select(L"Option03").navigate.has_value());
    TabStep again = tabs.Select(L"Option01");
    EXPECT_FALSE(again.navigate.has_value());
    EXPECT_EQ(again.switchIndex, 0);
    // Downloads, another tab, downloads again: two navigations.
    EXPECT_TRUE(tabs.Select(L"Option06").navigate.has_value());
    // Option03 was already loaded by the selection above, so switching to it now only changes the
    // page.
    EXPECT_FALSE(tabs.Select(L"Option03").navigate.has_value());
    TabStep downloads = tabs.Select(L"Option06");
    ASSERT_TRUE(downloads.navigate.has_value());
    EXPECT_EQ(downloads.navigate->url, kStore + L"/client/user/downloads.html");
    EXPECT_EQ(downloads.switchIndex, 5);
}

// After the six once-only tabs are selected, each of the kLoadedFlagCount flags reads as set and
// no second selection navigates. If two tabs shared a flag, loading one would suppress the other's
// first load.
TEST(TabNavigator, EachFirstSelectionTabHasItsOwnFlag) {
    TabNavigator tabs(kStore, kHome);
    const wchar_t* once[] = {L"Option01", L"Option02", L"Option03",
                             L"Option04", L"Option07", L"Option08"};
    for (const wchar_t* option : once) EXPECT_TRUE(tabs.Select(option).navigate.has_value());
    for (int flag = 0; flag < kLoadedFlagCount; ++flag) EXPECT_TRUE(tabs.Loaded(flag));
    for (const wchar_t* option : once) EXPECT_FALSE(tabs.Select(option).navigate.has_value());
}

// Names are matched exactly. An unknown name, the empty string, a lowercase variant or a view name
// all fall back to the remembered page, 9 after Option08, and nothing navigates.
TEST(TabNavigator, AnUnknownNameShowsTheRememberedPageAgain) {
    TabNavigator tabs(kStore, kHome);
    tabs.Select(L"Option08");
    for (const wchar_t* name : {L"Option09", L"", L"option01", L"web_opt01"}) {
        TabStep step = tabs.Select(name);
        EXPECT_FALSE(step.navigate.has_value());
        EXPECT_EQ(step.switchIndex, 9);
        EXPECT_EQ(tabs.RememberedPage(), 9);
    }
}

// RetrySteps always returns six steps for views 01 to 06, with store and home addresses included.
// Views 05 and 06 get an empty optional address when logged out, so the user's pages are left
// alone without a login.
TEST(TabNavigator, RetryReloadsTheStorePagesAndTheUsersPagesOnlyWithALogin) {
    TabNavigator tabs(kStore, kHome);
    tabs.Select(L"Option01");
    for (bool loggedIn : {false, true}) {
        std::vector<ViewStep> steps = tabs.RetrySteps(loggedIn);
        ASSERT_EQ(steps.size(), 6u);
        EXPECT_EQ(steps[0].view, L"web_opt01");
        EXPECT_EQ(steps[0].url, kStore + L"/ppt.html");
        EXPECT_EQ(steps[1].view, L"web_opt02");
        EXPECT_EQ(steps[1].url, kStore + L"/excel.html");
        EXPECT_EQ(steps[2].view, L"web_opt03");
        EXPECT_EQ(steps[2].url, kStore + L"/word.html");
        EXPECT_EQ(steps[3].view, L"web_opt04");
        EXPECT_EQ(steps[3].url, kHome);
        EXPECT_EQ(steps[4].view, L"web_opt05");
        EXPECT_EQ(steps[5].view, L"web_opt06");
        if (loggedIn) {
            EXPECT_EQ(steps[4].url, kStore + L"/client/user/favorites.html");
            EXPECT_EQ(steps[5].url, kStore + L"/client/user/downloads.html");
        } else {
            EXPECT_FALSE(steps[4].url.has_value());
            EXPECT_FALSE(steps[5].url.has_value());
        }
    }
    // Retry leaves the flags alone: PPT is still loaded.
    EXPECT_FALSE(tabs.Select(L"Option01").navigate.has_value());
}

// An empty advertising id starts on Option01 at page 0, while the id used here starts on Option04
// at page 3.
TEST(TabNavigator, TheAdvertisingIdChoosesTheFirstTab) {
    EXPECT_STREQ(InitialTab(L"").option, L"Option01");
    EXPECT_EQ(InitialTab(L"").switchIndex, 0);
    EXPECT_STREQ(InitialTab(L"57").option, L"Option04");
    EXPECT_EQ(InitialTab(L"57").switchIndex, 3);
}

// Loading and loaded messages toggle only the loading overlay (true, then false). A failed page
// selects page 7 and leaves the overlay as it is. Every other message, including 0, changes
// neither.
TEST(Screens, BridgeMessagesDriveTheLoadingAndLostPageScreens) {
    ScreenChange loading = ScreenChangeFor(WM_STORE_PAGE_LOADING);
    EXPECT_EQ(loading.showLoading, std::optional<bool>(true));
    EXPECT_FALSE(loading.selectPage.has_value());
    ScreenChange loaded = ScreenChangeFor(WM_STORE_PAGE_LOADED);
    EXPECT_EQ(loaded.showLoading, std::optional<bool>(false));
    ScreenChange failed = ScreenChangeFor(WM_PAGE_FAILED);
    EXPECT_EQ(failed.selectPage, std::optional<int>(7));
    EXPECT_FALSE(failed.showLoading.has_value());
    for (unsigned quiet : {WM_PAGE_LOADED, WM_SHOW_LOGIN, 0u}) {
        ScreenChange none = ScreenChangeFor(quiet);
        EXPECT_FALSE(none.showLoading.has_value());
        EXPECT_FALSE(none.selectPage.has_value());
    }
}

// The maximised state gets a left and top padding of 500 and 200; the restored state gets none.
TEST(Screens, PaddingsFollowTheMaximisedState) {
    EXPECT_STREQ(ScreenPadding(true), L"500,200,0,0");
    EXPECT_STREQ(ScreenPadding(false), L"0,0,0,0");
}

// Login type 2 picks the QQ icon and type 3 the WeChat icon. Every other value, from 0 through
// 0xFFFFFFFF, falls back to the phone icon.
TEST(UserArea, LoginTypesPickTheirIcons) {
    EXPECT_EQ(LoginIconName(2), L"pic_login_qq");
    EXPECT_EQ(LoginIconName(3), L"pic_login_wechat");
    for (uint32_t other : {0u, 1u, 4u, 0xFFFFFFFFu})
        EXPECT_EQ(LoginIconName(other), L"pic_login_tel");
}

// One image holds three 28-pixel frames side by side. Normal, hot and pushed take sources starting
// at x = 0, 28 and 56. Each frame is drawn 28 by 28 and shifted 5 pixels down.
TEST(UserArea, ButtonImagesCutTheThreeStatesFromOneStrip) {
    NicknameImages images = NicknameButtonImages(L"pic_login_wechat");
    EXPECT_EQ(images.normal,
              L"file='../default/button/pic_login_wechat.png' dest='0,5,28,33' source='0,0,28,28'");
    EXPECT_EQ(
        images.hot,
        L"file='../default/button/pic_login_wechat.png' dest='0,5,28,33' source='28,0,56,28'");
    EXPECT_EQ(
        images.pushed,
        L"file='../default/button/pic_login_wechat.png' dest='0,5,28,33' source='56,0,84,28'");
}

// Widths are linear in the measured text width: the nickname is measured + 46 and the area is
// measured + 111. So 100 gives 146 and 211, and 0 gives 46 and 111.
TEST(UserArea, WidthsGrowWithTheMeasuredNickname) {
    UserAreaWidths widths = LoggedInWidths(100);
    EXPECT_EQ(widths.nickname, 146);
    EXPECT_EQ(widths.area, 211);
    EXPECT_EQ(LoggedInWidths(0).nickname, 46);
    EXPECT_EQ(LoggedInWidths(0).area, 111);
}

// The markup yields exactly three runs: the name in font 5, a 6-pixel space, then the arrow image.
TEST(UserArea, TheNicknameMarkupShowsTheNameInFontFiveWithTheArrow) {
    std::wstring markup = NicknameMarkup(L"13800138000");
    EXPECT_EQ(markup, L"{f 5}13800138000{/f}{x 6}{i images/arrow.png}");
    std::vector<DuiLib::MarkupRun> runs = DuiLib::ParseMarkup(markup);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, L"13800138000");
    EXPECT_EQ(runs[0].font, 5);
    EXPECT_EQ(runs[1].kind, DuiLib::MarkupRun::Kind::Space);
    EXPECT_EQ(runs[1].space, 6);
    EXPECT_EQ(runs[2].kind, DuiLib::MarkupRun::Kind::Image);
    EXPECT_EQ(runs[2].text, L"images/arrow.png");
}

// Each hostile name must still parse to exactly three runs, the first plain text in font 5.
TEST(UserArea, ANicknameCannotActAsMarkup) {
    // Names come from other sites (a WeChat or QQ nickname); whatever they hold is shown as
    // written, in the nickname's own font, and adds no image, link or style.
    for (std::wstring name : {L"{i images/logo.png}", L"a{/f}{f 6}b", L"{a http://x}go{/a}",
                              L"{b}{u}", L"two\nlines"}) {
        SCOPED_TRACE(testing::Message() << "nickname " << platform::WideToUtf8(name));
        std::vector<DuiLib::MarkupRun> runs = DuiLib::ParseMarkup(NicknameMarkup(name));
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0].kind, DuiLib::MarkupRun::Kind::Text);
        EXPECT_EQ(runs[0].font, 5);
        EXPECT_FALSE(runs[0].bold || runs[0].underline || !runs[0].link.empty());
        // Zero-width spaces are removed before comparing, so the escaping may insert them between
        // characters without failing the test.
        std::wstring shown;
        for (wchar_t c : runs[0].text)
            if (c != L'\u200B')
                shown.push_back(c);
        // A newline in a name is expected to show as a space, so the comparison is made against
        // the name with newlines replaced.
        for (wchar_t& c : name)
            if (c == L'\n')
                c = L' ';
        EXPECT_EQ(shown, name);
        EXPECT_EQ(runs[2].text, L"images/arrow.png");
    }
}

// The verb is the text before the space and the argument the text after it. A request with no
// space gives an empty argument.
TEST(TestControl, RequestsSplitIntoVerbAndArgument) {
    std::string verb, argument;
    SplitRequest("select Option01", verb, argument);
    EXPECT_EQ(verb, "select");
    EXPECT_EQ(argument, "Option01");
    SplitRequest("state", verb, argument);
    EXPECT_EQ(verb, "state");
    EXPECT_EQ(argument, "");
    EXPECT_EQ(JsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

TEST(CustomerService, TheAddressIsTheProductsPageOnTheServiceSite) {
    // The page path and product query are appended directly to the service base passed in.
    EXPECT_EQ(CustomerServiceUrl(L"http://kefu.test:81"),
              L"http://kefu.test:81/swordfish.html?product_id=2002");
}

}  // namespace
}  // namespace lumat::mainframe
