// The page bridge with real pages from loopback servers in a real engine view: what each
// command posts, the document deletion against an API server that accepts and one that
// refuses, the store pages' loading signals, lost pages, and the origins that may command.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "account/login_state.h"
#include "app/language.h"
#include "browser/wke_callback.h"
#include "browser/wke_view_host.h"
#include "browser_fixture.h"
#include "documents/downloaded_docs.h"
#include "gui_support.h"
#include "platform/codepage.h"
#include "support/temp_env.h"
#include "tests/integration/net/test_tls.h"

namespace lumat::test {
namespace {

using namespace DuiLib;
using browser::BridgeMessage;
using browser::my_WkeCallback;

struct Posted {
    UINT message = 0;
    std::optional<DownloadCommand> download;
    std::optional<std::wstring> text;
};

struct Shown {
    HWND owner;
    std::wstring text;
    unsigned kind;
};

// The text the language file holds for a message key.
std::wstring MessageText(const wchar_t* key) {
    std::wstring text;
    app::Lookup(app::kMessageSection, key, L"", text, app::kLanguageTextChars);
    return text;
}

class BridgePages : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(browser::InitWkeEngineAndHost(nullptr));
        store.Page("/", "首页");
        for (const char* path : {"/ppt.html", "/PPT.html", "/word.html", "/excel.html",
                                 "/client/index/lists/", "/cmd.html"})
            store.Page(path, "store page");
        other.Page("/cmd.html", "another site");
        owner = window.Open();
        ASSERT_NE(owner, nullptr);
        web = window.Web();
        ASSERT_NE(web, nullptr);
        app::SetMessagePresenter(
            [this](HWND h, const std::wstring& text, const std::wstring&, unsigned kind) {
                shown.push_back({h, text, kind});
                return 1;
            });
    }

    void TearDown() override {
        app::SetMessagePresenter({});
        if (IsWindow(owner))
            DestroyWindow(owner);
        Pump(20);
    }

    browser::BridgeConfig Config() {
        browser::BridgeConfig config;
        config.owner = owner;
        config.storeBase = store.Base();
        config.apiBase = L"https://127.0.0.1:" + std::to_wstring(ClosedPort());
        config.dataDir = env.dataFolder();
        return config;
    }

    // A bridge whose messages land in `posted`, attached to the window's view.
    std::unique_ptr<my_WkeCallback> Attach(browser::BridgeConfig config) {
        auto bridge = std::make_unique<my_WkeCallback>(std::move(config),
                                                       [this](HWND h, BridgeMessage message) {
                                                           EXPECT_EQ(h, owner);
                                                           Posted p;
                                                           p.message = message.message;
                                                           if (message.download)
                                                               p.download = *message.download;
                                                           if (message.text)
                                                               p.text = *message.text;
                                                           posted.push_back(std::move(p));
                                                       });
        web->SetWkeCallback(bridge.get());
        return bridge;
    }

    std::vector<UINT> Messages() const {
        std::vector<UINT> numbers;
        for (const Posted& p : posted) numbers.push_back(p.message);
        return numbers;
    }
    long Count(UINT message) const {
        std::vector<UINT> numbers = Messages();
        return std::count(numbers.begin(), numbers.end(), message);
    }

    // Navigates and waits for the load to end (the bridge reports every end).
    void Load(const std::wstring& url) {
        size_t before = posted.size();
        web->Navigate(url.c_str());
        ASSERT_TRUE(PumpUntil(
            [&] {
                for (size_t i = before; i < posted.size(); ++i)
                    if (posted[i].message == WM_PAGE_LOADED || posted[i].message == WM_PAGE_FAILED)
                        return true;
                return false;
            },
            10000))
            << platform::WideToUtf8(url);
        // Late events of the same load (a title) come with the load's end.
        Pump(50);
    }

    TempEnv env;
    PageServer store;
    PageServer other;
    PageWindow window;
    HWND owner = nullptr;
    CWkeWebkitUI* web = nullptr;
    std::vector<Posted> posted;
    std::vector<Shown> shown;
};

TEST_F(BridgePages, EachCommandFromAStorePagePostsExactlyItsMessage) {
    auto bridge = Attach(Config());
    Load(store.Url(L"/cmd.html"));
    struct Case {
        std::wstring text;
        std::vector<UINT> messages;
    } cases[] = {
        {LR"({"action":"showlogin"})", {WM_SHOW_LOGIN}},
        {LR"({"action":"showpay"})", {WM_SHOW_PAY}},
        {LR"({"action":"down","url":"http://s/t/55_x.pptx?v=2","title":"年终总结"})",
         {WM_DOWNLOAD_TEMPLATE}},
        {LR"({"action":"showmsg","text":"积分不足"})", {WM_SHOW_ERROR}},
        {LR"({"action":"opendoc","id":55})", {}},
        {LR"({"action":"fly"})", {}},
        {L"not json at all", {}},
    };
    for (const Case& c : cases) {
        posted.clear();
        // The page gets no reply.
        EXPECT_EQ(SendFromPage(web, c.text), L"null") << platform::WideToUtf8(c.text);
        EXPECT_EQ(Messages(), c.messages) << platform::WideToUtf8(c.text);
    }
    EXPECT_TRUE(shown.empty());

    posted.clear();
    SendFromPage(web, LR"({"action":"down","url":"http://s/t/55_x.pptx?v=2","title":"年终总结"})");
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_TRUE(posted[0].download.has_value());
    EXPECT_EQ(posted[0].download->url, "http://s/t/55_x.pptx?v=2");
    EXPECT_EQ(posted[0].download->title, L"年终总结");

    posted.clear();
    SendFromPage(web, LR"({"action":"showmsg","text":"积分不足"})");
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_TRUE(posted[0].text.has_value());
    EXPECT_EQ(*posted[0].text, L"积分不足");
}

// The store API server of the deletion tests: accepts document 123 and 125, refuses 124,
// and does not answer for 126 until the server ends (or half a minute has passed).
class DeletionServer {
  public:
    explicit DeletionServer(const TlsFiles& tls)
        : server_(0, tls.serverCert.string(), tls.serverKey.string()) {
        server_.http().Get("/api/user/deleteDownLoad", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
            std::string id = req.get_param_value("document_id");
            std::unique_lock lock(mutex_);
            ids_.push_back(id);
            if (id == "126")
                released_.wait_for(lock, std::chrono::seconds(30), [this] { return ending_; });
            res.set_content(
                id == "124" ? R"({"code":0,"msg":"refused"})" : R"({"code":1,"msg":"ok"})",
                "application/json");
        });
    }
    ~DeletionServer() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        released_.notify_all();
    }
    std::wstring Base() const { return server_.Base(); }
    std::vector<std::string> Ids() {
        std::lock_guard lock(mutex_);
        return ids_;
    }

  private:
    PageServer server_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool ending_ = false;
    std::vector<std::string> ids_;
};

TEST_F(BridgePages, DeleteDocumentAgainstAServerThatAcceptsAndOneThatRefuses) {
    TlsFiles tls = MakeTestCertificates(env.root() / "tls");
    DeletionServer api(tls);
    browser::BridgeConfig config = Config();
    config.apiBase = api.Base();
    config.caFile = tls.caCert;
    auto bridge = Attach(config);

    // The signed-in user 5501 has three recorded documents.
    std::wstring token = L"tok-5501";
    account::LoginState::Instance().SaveLogin(token, L"13800000000", account::kLoginSms);
    account::UserInfoV1 info;
    info.userIdText = L"5501";
    info.userId = 5501;
    ASSERT_TRUE(account::LoginState::Instance().ApplyUserInfo(token, info));
    const std::filesystem::path docs = env.root() / "docs";
    std::filesystem::create_directories(docs);
    const std::filesystem::path accepted = docs / "年终总结.pptx";
    const std::filesystem::path refused = docs / "b.docx";
    const std::filesystem::path vanished = docs / "gone.xlsx";
    WriteFile(accepted, "pptx");
    WriteFile(refused, "docx");
    const std::filesystem::path data = config.dataDir;
    documents::RecordDownload(L"5501", L"123", accepted, data);
    documents::RecordDownload(L"5501", L"124", refused, data);
    documents::RecordDownload(L"5501", L"125", vanished, data);
    Load(store.Url(L"/cmd.html"));

    // Accepted, file present: the file and its entry go.
    posted.clear();
    EXPECT_EQ(SendFromPage(web, LR"({"action":"deletedoc","id":123})", 20000), L"null");
    EXPECT_EQ(Messages(), std::vector<UINT>{WM_DOWNLOADS_CHANGED});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, MessageText(L"DeleteFileSuccess"));
    EXPECT_FALSE(shown[0].text.empty());
    EXPECT_EQ(shown[0].kind, 0x40u);
    EXPECT_EQ(shown[0].owner, owner);
    EXPECT_FALSE(std::filesystem::exists(accepted));
    EXPECT_TRUE(documents::LookupDownload(L"5501", L"123", data).empty());

    // Refused: file and entry stay, nothing is posted.
    posted.clear();
    shown.clear();
    EXPECT_EQ(SendFromPage(web, LR"({"action":"deletedoc","id":124})", 20000), L"null");
    EXPECT_TRUE(Messages().empty());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, MessageText(L"DeleteRecordFail"));
    EXPECT_TRUE(std::filesystem::exists(refused));
    EXPECT_EQ(documents::LookupDownload(L"5501", L"124", data), refused);

    // Accepted, recorded file already gone: the entry stays, the page list reloads.
    posted.clear();
    shown.clear();
    EXPECT_EQ(SendFromPage(web, LR"({"action":"deletedoc","id":125})", 20000), L"null");
    EXPECT_EQ(Messages(), std::vector<UINT>{WM_DOWNLOADS_CHANGED});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, MessageText(L"DeleteLocalFail"));
    EXPECT_EQ(documents::LookupDownload(L"5501", L"125", data), vanished);

    EXPECT_EQ(api.Ids(), (std::vector<std::string>{"123", "124", "125"}));
    account::LoginState::Instance().ClearLogin();
}

TEST_F(BridgePages, DeleteNeverRemovesAFolderAtTheRecordedPath) {
    TlsFiles tls = MakeTestCertificates(env.root() / "tls");
    DeletionServer api(tls);
    browser::BridgeConfig config = Config();
    config.apiBase = api.Base();
    config.caFile = tls.caCert;
    auto bridge = Attach(config);
    // No user record yet: the entries live in the section with the empty name.
    account::LoginState::Instance().ClearLogin();
    const std::filesystem::path folder = env.root() / "a folder";
    std::filesystem::create_directories(folder);
    documents::RecordDownload(L"", L"123", folder, config.dataDir);
    Load(store.Url(L"/cmd.html"));

    SendFromPage(web, LR"({"action":"deletedoc","id":123})", 20000);
    EXPECT_EQ(Messages().back(), WM_DOWNLOADS_CHANGED);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, MessageText(L"DeleteLocalFail"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(documents::LookupDownload(L"", L"123", config.dataDir), folder);
}

// A bare window standing for the main window that owns the bridge.
class OwnerWindow : public CWindowWnd {
  protected:
    const wchar_t* GetWindowClassName() const override { return L"LumatBridgeOwner"; }
};

TEST_F(BridgePages, DeleteCalledOffWhenTheMainWindowGoesShowsNothingAndKeepsTheFile) {
    TlsFiles tls = MakeTestCertificates(env.root() / "tls");
    DeletionServer api(tls);
    OwnerWindow main;
    HWND mainWindow = main.Create(nullptr, L"", WS_OVERLAPPEDWINDOW, 0);
    ASSERT_NE(mainWindow, nullptr);
    browser::BridgeConfig config = Config();
    config.owner = mainWindow;
    config.apiBase = api.Base();
    config.caFile = tls.caCert;
    // Page loads are reported as the fixture's own bridge reports them, so Load can wait.
    my_WkeCallback bridge(config, [&](HWND, BridgeMessage message) {
        Posted p;
        p.message = message.message;
        posted.push_back(std::move(p));
    });
    web->SetWkeCallback(&bridge);
    account::LoginState::Instance().ClearLogin();
    const std::filesystem::path file = env.root() / "kept.pptx";
    WriteFile(file, "pptx");
    documents::RecordDownload(L"", L"126", file, config.dataDir);
    Load(store.Url(L"/cmd.html"));
    posted.clear();

    // The main window goes while the server sits on the request, as when the program is
    // closed during a deletion.
    std::function<void()> closeWhenAsked = [&] {
        std::vector<std::string> ids = api.Ids();
        if (std::find(ids.begin(), ids.end(), "126") != ids.end())
            DestroyWindow(mainWindow);
        else
            RunLater(20, closeWhenAsked);
    };
    RunLater(20, closeWhenAsked);
    EXPECT_EQ(SendFromPage(web, LR"({"action":"deletedoc","id":126})", 20000), L"null");
    EXPECT_FALSE(IsWindow(mainWindow));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(documents::LookupDownload(L"", L"126", config.dataDir), file);
    web->SetWkeCallback(nullptr);
}

TEST_F(BridgePages, CommandsFromAnotherOriginAreIgnored) {
    auto bridge = Attach(Config());
    Load(other.Url(L"/cmd.html"));
    posted.clear();
    for (const wchar_t* text : {LR"({"action":"down","url":"http://s/t/1_a.pptx","title":"a"})",
                                LR"({"action":"showlogin"})", LR"({"action":"deletedoc","id":1})"})
        EXPECT_EQ(SendFromPage(web, text), L"null");
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(shown.empty());
}

// The message a foreign page keeps sending in the tests below.
constexpr char kForeignMessage[] = R"({"action":"showmsg","text":"来自别处"})";

TEST_F(BridgePages, RetryingAStorePageGivesTheForeignPageBeforeItNoVoice) {
    // A store page links to a page of another site (an ad). That page keeps its document
    // from ever reporting ready, titles itself as a lost page and calls every 100 ms. The
    // main window shows its lost-page screen; the user retries, and the store page is
    // loaded again from a server that takes its time. Until that page's document replaces
    // the foreign one, the foreign document still runs and sends, while the view already
    // shows the store's address.
    PageServer foreign("127.0.0.2");
    foreign.http().Get("/ad.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(CallingPage("502 Bad Gateway", kForeignMessage, true),
                        "text/html; charset=utf-8");
    });
    const std::string entry = LinkPage("store page", foreign.Url(L"/ad.html"));
    store.http().Get("/ad-entry.html", [entry](const httplib::Request&, httplib::Response& res) {
        res.set_content(entry, "text/html; charset=utf-8");
    });
    auto held = ServeHeld(store, "/held.html", PageHtml("store page again"));
    auto bridge = Attach(Config());
    Load(store.Url(L"/ad-entry.html"));

    // The user follows the link.
    posted.clear();
    {
        DesktopLock desktop;
        ASSERT_TRUE(ClickPage(owner, web));
    }
    ASSERT_TRUE(PumpUntil([&] { return CallsSettled(web) >= 3; }, 10000));
    ASSERT_GE(Count(WM_PAGE_FAILED), 1);
    EXPECT_EQ(web->GetCommittedURL(), foreign.Url(L"/ad.html"));

    // Retry.
    web->Navigate(store.Url(L"/held.html").c_str());
    ASSERT_TRUE(PumpUntil([&] { return held->holding.load(); }, 5000));
    EXPECT_TRUE(bridge->IsTrustedUrl(web->GetPageURL()));
    int settledAtHold = CallsSettled(web);
    ASSERT_TRUE(PumpUntil([&] { return held->released.load(); }, 10000));
    int settledAtRelease = CallsSettled(web);
    ASSERT_TRUE(PumpUntil([&] { return PageTitle(web) == L"store page again"; }, 10000));
    Pump(300);

    // The foreign document kept calling while the store page was held back; none of its
    // calls opened anything.
    EXPECT_GE(settledAtRelease - settledAtHold, 2);
    EXPECT_EQ(Count(WM_SHOW_ERROR), 0);
    EXPECT_TRUE(shown.empty());
    // The store page, now the document, is heard.
    EXPECT_EQ(web->GetCommittedURL(), store.Url(L"/held.html"));
    posted.clear();
    EXPECT_EQ(SendFromPage(web, LR"({"action":"showmsg","text":"商店"})"), L"null");
    ASSERT_EQ(Messages(), std::vector<UINT>{WM_SHOW_ERROR});
    EXPECT_EQ(*posted[0].text, L"商店");
}

TEST_F(BridgePages, AForeignPageThatLoadsASlowStorePageHasNoVoiceMeanwhile) {
    // Reached from a store page, the foreign page sends the view to a store page that
    // answers slowly, and calls every 100 ms until its document is replaced.
    PageServer foreign("127.0.0.2");
    auto held = ServeHeld(store, "/held.html", PageHtml("store page"));
    const std::string go = "setTimeout(function () { location.href = " +
                           platform::WideToUtf8(JsQuote(store.Url(L"/held.html"))) + "; }, 500);\n";
    for (bool stopReady : {false, true}) {
        const std::string page = CallingPage("foreign", kForeignMessage, stopReady, go);
        foreign.http().Get(stopReady ? "/go-silent.html" : "/go.html",
                           [page](const httplib::Request&, httplib::Response& res) {
                               res.set_content(page, "text/html; charset=utf-8");
                           });
    }
    auto bridge = Attach(Config());
    for (bool stopReady : {false, true}) {
        SCOPED_TRACE(stopReady ? "the page stops DOMContentLoaded" : "the page reports ready");
        const std::string path = stopReady ? "/go-silent.html" : "/go.html";
        Load(store.Url(L"/cmd.html"));
        held->holding = false;
        held->released = false;
        posted.clear();
        web->Navigate(foreign.Url(platform::Utf8ToWide(path)).c_str());

        ASSERT_TRUE(PumpUntil([&] { return held->holding.load(); }, 10000));
        int settledAtHold = CallsSettled(web);
        ASSERT_TRUE(PumpUntil([&] { return held->released.load(); }, 10000));
        int settledAtRelease = CallsSettled(web);
        ASSERT_TRUE(PumpUntil([&] { return PageTitle(web) == L"store page"; }, 10000));
        Pump(300);

        EXPECT_GE(settledAtRelease - settledAtHold, 2);
        EXPECT_EQ(Count(WM_SHOW_ERROR), 0);
        EXPECT_EQ(web->GetCommittedURL(), store.Url(L"/held.html"));
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(BridgePages, AStorePageIsHeardFromTheFirstScriptOfTheViewsFirstDocument) {
    store.Page("/inline.html", "store page",
               R"(<script>window.wke.call('{"action":"showmsg","text":"首次加载"}');</script>)");
    auto bridge = Attach(Config());
    // The control has shown nothing yet: this is its view's first document.
    Load(store.Url(L"/inline.html"));
    ASSERT_EQ(Count(WM_SHOW_ERROR), 1);
    for (const Posted& p : posted) {
        if (p.message == WM_SHOW_ERROR) {
            EXPECT_EQ(*p.text, L"首次加载");
        }
    }
}

TEST_F(BridgePages, ThePageBeingReplacedIsJudgedByItsOwnAddress) {
    // The window sends the view to a store page that answers slowly. Until that page's
    // document replaces it, the other site's document is the one that runs and can send,
    // while the view already reports the store page's address.
    auto held = ServeHeld(store, "/slow.html", PageHtml("slow"));
    auto bridge = Attach(Config());
    Load(other.Url(L"/cmd.html"));
    posted.clear();
    web->Navigate(store.Url(L"/slow.html").c_str());
    ASSERT_TRUE(PumpUntil([&] { return held->holding.load(); }, 5000));
    EXPECT_TRUE(bridge->IsTrustedUrl(web->GetPageURL()));
    EXPECT_EQ(web->GetCommittedURL(), other.Url(L"/cmd.html"));
    // Refused by the engine while the load is on its way, or ignored by the bridge.
    std::wstring reply = SendFromPage(web, LR"({"action":"showpay"})", 2000);
    EXPECT_TRUE(reply == L"fail" || reply == L"null") << platform::WideToUtf8(reply);
    EXPECT_EQ(Count(WM_SHOW_PAY), 0);

    // Once the store page is the document, it may.
    ASSERT_TRUE(PumpUntil(
        [&] { return !posted.empty() && posted.back().message == WM_PAGE_LOADED; }, 8000));
    EXPECT_EQ(web->GetCommittedURL(), store.Url(L"/slow.html"));
    posted.clear();
    EXPECT_EQ(SendFromPage(web, LR"({"action":"showpay"})"), L"null");
    EXPECT_EQ(Messages(), std::vector<UINT>{WM_SHOW_PAY});
}

TEST_F(BridgePages, BadGatewayTitleIsALostPageEvenWhenTheLoadSucceeds) {
    store.http().Get("/gateway", [](const httplib::Request&, httplib::Response& res) {
        res.status = 502;
        res.set_content(
            "<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>",
            "text/html");
    });
    store.Page("/around", "proxy says: 502 Bad Gateway, sorry");
    for (const wchar_t* path : {L"/gateway", L"/around"}) {
        auto bridge = Attach(Config());
        posted.clear();
        Load(store.Url(path));
        // The title can be reported just after the load's end.
        PumpUntil([&] {
            std::vector<UINT> got = Messages();
            return std::count(got.begin(), got.end(), WM_PAGE_FAILED) > 0;
        });
        Pump(100);
        std::vector<UINT> got = Messages();
        EXPECT_EQ(std::count(got.begin(), got.end(), WM_PAGE_FAILED), 1)
            << platform::WideToUtf8(path);
        EXPECT_EQ(std::count(got.begin(), got.end(), WM_PAGE_LOADED), 1)
            << platform::WideToUtf8(path);
        EXPECT_EQ(got.size(), 2u);
    }
}

TEST_F(BridgePages, AnUnreachablePageIsALostPage) {
    auto bridge = Attach(Config());
    Load(L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/ppt.html");
    EXPECT_EQ(Messages(), std::vector<UINT>{WM_PAGE_FAILED});
}

TEST_F(BridgePages, FirstLoadOfAStorePageEndsTheLoadingScreenOnce) {
    auto bridge = Attach(Config());
    Load(store.Url(L"/ppt.html"));
    EXPECT_EQ(Messages(),
              (std::vector<UINT>{WM_STORE_PAGE_LOADING, WM_STORE_PAGE_LOADED, WM_PAGE_LOADED}));
    posted.clear();
    Load(store.Url(L"/ppt.html"));
    EXPECT_EQ(Messages(), std::vector<UINT>{WM_PAGE_LOADED});
    posted.clear();
    Load(store.Url(L"/word.html"));
    EXPECT_EQ(Messages(), std::vector<UINT>{WM_PAGE_LOADED});
}

TEST_F(BridgePages, QueryOrCapitalsMakeAnotherPage) {
    for (const wchar_t* path : {L"/ppt.html?x", L"/PPT.html"}) {
        SCOPED_TRACE(platform::WideToUtf8(path));
        auto bridge = Attach(Config());
        posted.clear();
        Load(store.Url(path));
        EXPECT_EQ(Messages(), std::vector<UINT>{WM_PAGE_LOADED});
        EXPECT_EQ(bridge->NavigationSeen(), 0);
        EXPECT_EQ(bridge->StorePageLoaded(), 0);
        // The counters are still unused: the real store page after it gets both signals.
        posted.clear();
        Load(store.Url(L"/ppt.html"));
        EXPECT_EQ(Messages(),
                  (std::vector<UINT>{WM_STORE_PAGE_LOADING, WM_STORE_PAGE_LOADED, WM_PAGE_LOADED}));
    }
}

TEST_F(BridgePages, TheHomePageWithTheAdvertisingIdIsAStorePage) {
    browser::BridgeConfig config = Config();
    config.adId = L"57";
    auto bridge = Attach(config);
    EXPECT_EQ(bridge->HomeUrl(), store.Url(L"/?c=57"));
    Load(bridge->HomeUrl());
    EXPECT_EQ(Messages(),
              (std::vector<UINT>{WM_STORE_PAGE_LOADING, WM_STORE_PAGE_LOADED, WM_PAGE_LOADED}));
}

TEST_F(BridgePages, DefaultPosterHandsTheRecordsToTheMainWindow) {
    std::vector<std::pair<UINT, std::wstring>> received;
    window.onMessage = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        EXPECT_EQ(wParam, 0u);
        if (message == WM_DOWNLOAD_TEMPLATE) {
            // The handler may keep the record; the queue then leaves it alone.
            std::unique_ptr<DownloadCommand> command = TakeMessageRecord<DownloadCommand>(lParam);
            ASSERT_NE(command, nullptr);
            received.emplace_back(message,
                                  platform::Utf8ToWide(command->url) + L"|" + command->title);
        } else if (message == WM_SHOW_ERROR) {
            received.emplace_back(message, *reinterpret_cast<std::wstring*>(lParam));
        } else {
            EXPECT_EQ(lParam, 0);
            received.emplace_back(message, L"");
        }
    };
    my_WkeCallback bridge(Config());
    web->SetWkeCallback(&bridge);
    web->Navigate(store.Url(L"/cmd.html").c_str());
    ASSERT_TRUE(PumpUntil(
        [&] { return !received.empty() && received.back().first == WM_PAGE_LOADED; }, 10000));
    received.clear();
    SendFromPage(web, LR"({"action":"down","url":"http://s/t/7_a.pptx","title":"标题"})");
    SendFromPage(web, LR"({"action":"showmsg","text":"请先登录"})");
    SendFromPage(web, LR"({"action":"showpay"})");
    ASSERT_TRUE(PumpUntil([&] { return received.size() >= 3; }));
    EXPECT_EQ(received, (std::vector<std::pair<UINT, std::wstring>>{
                            {WM_DOWNLOAD_TEMPLATE, L"http://s/t/7_a.pptx|标题"},
                            {WM_SHOW_ERROR, L"请先登录"},
                            {WM_SHOW_PAY, L""}}));
    web->SetWkeCallback(nullptr);
}

}  // namespace
}  // namespace lumat::test
