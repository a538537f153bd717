// The page bridge's rules without pages: the store pages and their counters, the command
// words and their members, the origins that may give commands, and the zoom rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/page_command.h"
#include "browser/wke_callback.h"
#include "browser/zoom_rules.h"
#include "platform/codepage.h"

namespace lumat::browser {
namespace {

const HWND kOwner = reinterpret_cast<HWND>(static_cast<intptr_t>(0x4242));

struct Posted {
    HWND owner = nullptr;
    UINT message = 0;
    std::optional<DownloadCommand> download;
    std::optional<std::wstring> text;
};

// A bridge whose messages land in a list.
class Recorder {
  public:
    explicit Recorder(std::wstring adId = L"")
        : bridge_(Config(std::move(adId)), [this](HWND owner, BridgeMessage message) {
              Posted posted;
              posted.owner = owner;
              posted.message = message.message;
              if (message.download)
                  posted.download = *message.download;
              if (message.text)
                  posted.text = *message.text;
              posted_.push_back(std::move(posted));
          }) {}

    static BridgeConfig Config(std::wstring adId) {
        BridgeConfig config;
        config.owner = kOwner;
        config.storeBase = L"http://store.test:8080";
        config.apiBase = L"https://api.test:8443";
        config.adId = std::move(adId);
        return config;
    }

    my_WkeCallback& bridge() { return bridge_; }
    std::vector<UINT> Messages() const {
        std::vector<UINT> numbers;
        for (const Posted& p : posted_) numbers.push_back(p.message);
        return numbers;
    }
    const std::vector<Posted>& posted() const { return posted_; }
    void Clear() { posted_.clear(); }

  private:
    std::vector<Posted> posted_;
    my_WkeCallback bridge_;
};

TEST(BridgeStorePages, RecognisedOnlyAsWholeExactAddresses) {
    Recorder r(L"57");
    EXPECT_EQ(r.bridge().HomeUrl(), L"http://store.test:8080/?c=57");
    struct Case {
        const wchar_t* url;
        bool store;
    } cases[] = {
        {L"http://store.test:8080/", true},
        {L"http://store.test:8080/?c=57", true},
        {L"http://store.test:8080/client/index/lists/", true},
        {L"http://store.test:8080/ppt.html", true},
        {L"http://store.test:8080/word.html", true},
        {L"http://store.test:8080/excel.html", true},
        {L"http://store.test:8080/ppt.html?x", false},
        {L"http://store.test:8080/ppt.html#top", false},
        {L"http://store.test:8080/PPT.html", false},
        {L"http://store.test:8080/?c=58", false},
        {L"http://store.test:8080/client/index/lists", false},
        {L"http://store.test:8080/contract.html", false},
        {L"http://store.test:8081/ppt.html", false},
        {L"https://store.test:8080/ppt.html", false},
        {L"http://store.test:8080", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.bridge().IsStorePage(c.url), c.store) << platform::WideToUtf8(c.url);
}

TEST(BridgeStorePages, HomeUrlWithoutAdIdIsTheRoot) {
    Recorder r;
    EXPECT_EQ(r.bridge().HomeUrl(), L"http://store.test:8080/");
    EXPECT_EQ(HomeUrl(L"http://h", L"9"), L"http://h/?c=9");
}

TEST(BridgeStorePages, ConfiguredHostIsComparedAsTheEngineWritesIt) {
    // The engine reports addresses with the host in lower case and without the scheme's
    // default port; a configuration written otherwise still recognises its pages.
    BridgeConfig config = Recorder::Config(L"");
    config.storeBase = L"HTTP://Store.Test:80";
    my_WkeCallback bridge(config, [](HWND, BridgeMessage) {});
    EXPECT_EQ(bridge.StoreBase(), L"http://store.test");
    EXPECT_TRUE(bridge.IsStorePage(L"http://store.test/ppt.html"));
    EXPECT_EQ(NormalizeBaseUrl(L"https://API.test:443"), L"https://api.test");
    EXPECT_EQ(NormalizeBaseUrl(L"https://api.test:8443"), L"https://api.test:8443");
    EXPECT_EQ(NormalizeBaseUrl(L"not a url"), L"not a url");
}

TEST(BridgeCounters, LoadingScreenComesOnceAndGoesOnce) {
    Recorder r;
    my_WkeCallback& b = r.bridge();
    const wchar_t* ppt = L"http://store.test:8080/ppt.html";
    const wchar_t* other = L"http://store.test:8080/contract.html";

    // Navigations elsewhere neither count nor post.
    EXPECT_TRUE(b.OnWkeNavigation(nullptr, 0, other));
    EXPECT_TRUE(r.Messages().empty());
    EXPECT_TRUE(b.OnWkeNavigation(nullptr, 0, ppt));
    EXPECT_TRUE(b.OnWkeNavigation(nullptr, 0, ppt));
    EXPECT_EQ(r.Messages(), (std::vector<UINT>{WM_STORE_PAGE_LOADING}));
    EXPECT_EQ(b.NavigationSeen(), 1);

    r.Clear();
    b.OnWkeLoadingFinish(nullptr, other, 0, L"");
    b.OnWkeLoadingFinish(nullptr, ppt, 0, L"");
    b.OnWkeLoadingFinish(nullptr, ppt, 0, L"");
    b.OnWkeLoadingFinish(nullptr, ppt, 1, L"unreachable");
    b.OnWkeLoadingFinish(nullptr, other, 2, L"");  // stopped: not a failure
    b.OnWkeLoadingFinish(nullptr, nullptr, 1, nullptr);
    EXPECT_EQ(r.Messages(),
              (std::vector<UINT>{WM_PAGE_LOADED, WM_STORE_PAGE_LOADED, WM_PAGE_LOADED,
                                 WM_PAGE_LOADED, WM_PAGE_FAILED, WM_PAGE_LOADED, WM_PAGE_FAILED}));
    EXPECT_EQ(b.StorePageLoaded(), 1);
    for (const Posted& p : r.posted()) EXPECT_EQ(p.owner, kOwner);
}

TEST(BridgeCounters, AFailedFirstStoreLoadStillEndsTheLoadingScreen) {
    Recorder r;
    r.bridge().OnWkeLoadingFinish(nullptr, L"http://store.test:8080/", 1, L"refused");
    EXPECT_EQ(r.Messages(), (std::vector<UINT>{WM_STORE_PAGE_LOADED, WM_PAGE_FAILED}));
}

TEST(BridgeTitle, BadGatewayAnywhereInTheTitleIsALostPage) {
    struct Case {
        const wchar_t* title;
        bool failed;
    } cases[] = {
        {L"502 Bad Gateway", true},
        {L"nginx: 502 Bad Gateway (retry later)", true},
        {L"502 bad gateway", false},
        {L"502 Bad  Gateway", false},
        {L"PPT模板", false},
        {L"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.bridge().OnWkeTitleChanged(nullptr, c.title);
        EXPECT_EQ(r.Messages(), c.failed ? std::vector<UINT>{WM_PAGE_FAILED} : std::vector<UINT>{})
            << (c.title ? platform::WideToUtf8(c.title) : "(null)");
    }
}

TEST(BridgeCommands, EachWordPostsItsMessage) {
    struct Case {
        std::wstring text;
        std::vector<UINT> messages;
    } cases[] = {
        {LR"({"action":"showlogin"})", {WM_SHOW_LOGIN}},
        {LR"({"action":"showpay","extra":[1,2]})", {WM_SHOW_PAY}},
        {LR"({"action":"down","url":"http://s/t/1_a.pptx","title":"a"})", {WM_DOWNLOAD_TEMPLATE}},
        {LR"({"action":"showmsg","text":"hi"})", {WM_SHOW_ERROR}},
        {LR"({"action":"opendoc"})", {}},
        {LR"({"action":"opendoc","url":"http://s/t/1_a.pptx","id":5,"text":"x"})", {}},
        {LR"({"action":"SHOWPAY"})", {}},
        {LR"({"action":"showpay "})", {}},
        {LR"({"action":"reboot"})", {}},
        {LR"({"action":7})", {}},
        {LR"({"action":null})", {}},
        {LR"({"act":"showpay"})", {}},
        {LR"(["showpay"])", {}},
        {LR"("showpay")", {}},
        {LR"({"action":"showpay")", {}},
        {L"showpay", {}},
        {L"", {}},
        // Only the first value counts; what follows it is not read.
        {LR"({"action":"showlogin"} trailing)", {WM_SHOW_LOGIN}},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.bridge().HandleCommand(c.text);
        EXPECT_EQ(r.Messages(), c.messages) << platform::WideToUtf8(c.text);
    }
}

TEST(BridgeCommands, DownloadRecordKeepsTheUrlAsSentAndTheTitleThroughTheCodePage) {
    struct Case {
        std::wstring text;
        DownloadCommand expected;
    } cases[] = {
        {LR"({"action":"down","url":"http://s/t/55_x.pptx?v=2","title":"年终总结"})",
         {"http://s/t/55_x.pptx?v=2", L"年终总结"}},
        // The URL stays in the code page's bytes, as the download command sends it on.
        {LR"({"action":"down","url":"http://s/t/7_年.pptx","title":"t"})",
         {"http://s/t/7_" + platform::WideToAnsi(L"年") + ".pptx", L"t"}},
        // What the code page cannot hold arrives as "?".
        {LR"({"action":"down","url":"u","title":"a😀b"})", {"u", L"a?b"}},
        {LR"({"action":"down","url":"http://s/t/9_a.docx"})", {"http://s/t/9_a.docx", L""}},
        {LR"({"action":"down"})", {"", L""}},
        {LR"({"action":"down","url":42,"title":{"a":1}})", {"", L""}},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.bridge().HandleCommand(c.text);
        ASSERT_EQ(r.posted().size(), 1u) << platform::WideToUtf8(c.text);
        const Posted& p = r.posted()[0];
        EXPECT_EQ(p.message, WM_DOWNLOAD_TEMPLATE);
        EXPECT_EQ(p.owner, kOwner);
        ASSERT_TRUE(p.download.has_value());
        EXPECT_EQ(p.download->url, c.expected.url) << platform::WideToUtf8(c.text);
        EXPECT_EQ(p.download->title, c.expected.title) << platform::WideToUtf8(c.text);
        EXPECT_FALSE(p.text.has_value());
    }
}

TEST(BridgeCommands, MessageTextIsShownAsSent) {
    struct Case {
        std::wstring text;
        std::wstring shown;
    } cases[] = {
        {LR"({"action":"showmsg","text":"积分不足，请先充值"})", L"积分不足，请先充值"},
        {LR"({"action":"showmsg","text":"line1\nline2 \"q\""})", L"line1\nline2 \"q\""},
        {LR"({"action":"showmsg"})", L""},
        {LR"({"action":"showmsg","text":false})", L""},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.bridge().HandleCommand(c.text);
        ASSERT_EQ(r.posted().size(), 1u);
        EXPECT_EQ(r.posted()[0].message, WM_SHOW_ERROR);
        ASSERT_TRUE(r.posted()[0].text.has_value());
        EXPECT_EQ(*r.posted()[0].text, c.shown);
    }
}

TEST(BridgeCommands, DeleteWithAnIdThatNamesNoDocumentDoesNothing) {
    // The store API is never asked (the configured server does not exist) and nothing is
    // posted: an id of another type is dropped before any request.
    for (const wchar_t* text :
         {LR"({"action":"deletedoc","id":"12"})", LR"({"action":"deletedoc","id":1.5})",
          LR"({"action":"deletedoc","id":4294967296})", LR"({"action":"deletedoc","id":[1]})"}) {
        Recorder r;
        r.bridge().HandleCommand(text);
        EXPECT_TRUE(r.Messages().empty()) << platform::WideToUtf8(text);
    }
}

// Arrays nested past the JSON reader's depth limit made it throw out of the bridge, into
// the engine's callback. Such a text is no command; nesting within the limit still is.
TEST(BridgeCommands, TextNestedTooDeepIsNoCommand) {
    auto nested = [](size_t depth) {
        return std::wstring(depth, L'[') + std::wstring(depth, L']');
    };
    const std::wstring texts[] = {
        nested(1001),
        nested(100000),
        LR"({"action":"showpay","extra":)" + nested(1001) + L"}",
        LR"({"action":"showpay","extra":)" + std::wstring(5000, L'{'),
    };
    for (const std::wstring& text : texts) {
        Recorder r;
        EXPECT_NO_THROW(r.bridge().HandleCommand(text)) << text.size();
        EXPECT_TRUE(r.Messages().empty()) << text.size();
        EXPECT_FALSE(ParsePageCommand(text).has_value());
    }
    Recorder r;
    r.bridge().HandleCommand(LR"({"action":"showpay","extra":)" + nested(500) + L"}");
    EXPECT_EQ(r.Messages(), std::vector<UINT>{WM_SHOW_PAY});
}

TEST(BridgeCommands, NoPageNoCommand) {
    // A call the bridge cannot trace to a page is not obeyed.
    Recorder r;
    EXPECT_FALSE(r.bridge().OnWkeJsCall(nullptr, LR"({"action":"showpay"})", L"", L"").has_value());
    EXPECT_TRUE(r.Messages().empty());
}

TEST(BridgeOrigins, OnlyTheStoreAndApiServersMayCommand) {
    Recorder r;
    struct Case {
        const wchar_t* url;
        bool trusted;
    } cases[] = {
        {L"http://store.test:8080/client/user/downloads.html", true},
        {L"http://STORE.test:8080/x", true},
        {L"https://api.test:8443/index/index/qqlogin.html", true},
        {L"http://store.test:8081/", false},   // another port
        {L"https://store.test:8080/", false},  // another scheme
        {L"http://api.test:8443/", false},     // the API host without TLS
        {L"http://store.test/", false},        // the default port is another port
        {L"http://store.test:8080@evil.test/", false},
        {L"http://store.test:8080.evil.test/", false},
        {L"http://evil.test/?u=http://store.test:8080/", false},
        {L"file:///home/u/store.test:8080.html", false},
        {L"about:blank", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.bridge().IsTrustedUrl(c.url), c.trusted) << platform::WideToUtf8(c.url);
    EXPECT_EQ(UrlOrigin(L"http://a.test/x"), L"http://a.test:80");
    EXPECT_EQ(UrlOrigin(L"https://A.test:444/x?y"), L"https://a.test:444");
    EXPECT_EQ(UrlOrigin(L"about:blank"), L"");
}

TEST(ZoomRules, MainWindowAndDialogByMonitorDpi) {
    struct Case {
        int dpi;
        std::optional<float> mainWindow;
        std::optional<float> dialog;
    } cases[] = {
        {96, std::nullopt, std::nullopt},
        {120, 1.25f, 1.25f},
        {144, std::nullopt, 1.2f},
        {150, std::nullopt, std::nullopt},
        {167, std::nullopt, std::nullopt},
        {168, 1.4f, 1.4f},
        {169, 169.0f / 120, std::nullopt},
        {180, 1.5f, std::nullopt},
        {191, 191.0f / 120, std::nullopt},
        {192, 2.0f, 2.0f},
        {240, 2.5f, 2.5f},
        {0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        std::optional<float> main = MainWindowZoomFactor(c.dpi);
        std::optional<float> dialog = BrowserDialogZoomFactor(c.dpi);
        ASSERT_EQ(main.has_value(), c.mainWindow.has_value());
        ASSERT_EQ(dialog.has_value(), c.dialog.has_value());
        if (main) {
            EXPECT_FLOAT_EQ(*main, *c.mainWindow);
        }
        if (dialog) {
            EXPECT_FLOAT_EQ(*dialog, *c.dialog);
        }
    }
}

}  // namespace
}  // namespace lumat::browser
