// The payment dialog in a real window with the real skin and engine, its payment pages
// served from loopback: the page commands (the window size with any separator, the exact
// payment report, web addresses only) and that only the store's pages give them, the
// frames and the retry, the zoom by DPI, the page's alert box, and the partner SDK's side
// through a 360LY.so test double: "Pay360LY" answering the page at once, the status box
// that an SDK thread asks for, and a completion report that comes too late.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/language.h"
#include "browser/wke_loader.h"
#include "browser/wke_view_host.h"
#include "browser_fixture.h"
#include "gui_support.h"
#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "purchase/pay_dlg_web.h"
#include "purchase/pay_sdk.h"

namespace lumat::purchase {
namespace {

using DuiLib::CControlUI;
using DuiLib::CWkeWebkitUI;
using test::PageServer;
using test::Pump;
using test::PumpUntil;
using test::RunLater;

// A first page also waits for the engine's processes to start.
constexpr int kPageMs = 30000;

// A page that, once loaded, sends each [command, parameter] pair through window.wke.call in
// turn and then titles itself "sent:<count>"; `then` runs after the last reply.
std::string CommandPage(const std::string& pairs, const std::string& then = "") {
    return test::PageHtml("pay",
                          "<script>\n"
                          "var pairs = " +
                              pairs +
                              ";\n"
                              "function next(i) {\n"
                              "  if (i >= pairs.length) { document.title = 'sent:' + i; " +
                              then +
                              " return; }\n"
                              "  window.wke.call(pairs[i][0], pairs[i][1]).then(\n"
                              "    function () { next(i + 1); }, function () { next(i + 1); });\n"
                              "}\n"
                              "window.addEventListener('load', function () { next(0); });\n"
                              "</script>");
}

struct Shown {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    unsigned kind = 0;
};

class PayDialog : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(browser::InitWkeEngineAndHost(nullptr));
        PaySdkState::Instance().ResetForTesting();
        ServeDynamic("/pay/index.html", &payPage);
        ServeDynamic("/client_pay_ly_360/index.html", &partnerPage);
    }
    void TearDown() override {
        app::SetMessagePresenter({});
        PaySdkState::Instance().ResetForTesting();
        DuiLib::ResetQuit();
    }

    // Serves whatever *html holds when the request comes, recording the request's target.
    void ServeDynamic(const std::string& path, std::string* html) {
        store.http().Get(path, [this, html](const httplib::Request& req, httplib::Response& res) {
            std::string target = req.path;
            if (!req.params.empty()) {
                target += "?";
                bool first = true;
                for (const auto& [key, value] : req.params) {
                    target += (first ? "" : "&") + key + "=" + value;
                    first = false;
                }
            }
            targets.push_back(target);
            res.set_content(*html, "text/html; charset=utf-8");
        });
    }

    PayDlgSettings Settings(int dpi = 96) {
        PayDlgSettings settings;
        settings.storeBase = store.Base();
        settings.trusted = browser::TrustedOrigins(store.Base(), L"");
        settings.userIdText = L"4711";
        settings.adId = L"ad7";
        settings.partnerId = L"p9";
        settings.sdkLoaded = [this] { return sdkLoaded; };
        settings.monitorDpi = [dpi] { return dpi; };
        settings.openAddress = [this](HWND, const std::wstring& address) {
            opened.push_back(address);
        };
        settings.showText = [this](HWND owner, const std::wstring& text,
                                   const std::wstring& caption, unsigned kind) {
            alerts.push_back({owner, text, caption, kind});
            return 1;
        };
        return settings;
    }

    // Runs the dialog modally; `during` runs inside its modal loop once it is shown. A
    // dialog still open afterwards is closed with 99.
    int Run(CPayDlg_web& dlg, const std::function<void(HWND)>& during) {
        bool ran = false;
        RunLater(200, [&] {
            HWND h = dlg.GetHWND();
            during(h);
            ran = true;
            if (DuiLib::IsWindow(h))
                DuiLib::PostMessageW(h, WM_CLOSE, 99, 0);
        });
        const int result = dlg.RunModal(nullptr, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
        EXPECT_TRUE(ran);
        return result;
    }

    static CWkeWebkitUI* Web(CPayDlg_web& dlg) {
        return CWkeWebkitUI::FromControl(dlg.GetPaintManager().FindControl(L"web_opt"));
    }
    static bool Visible(CPayDlg_web& dlg, const wchar_t* name) {
        CControlUI* control = dlg.GetPaintManager().FindControl(name);
        return control != nullptr && control->IsVisible();
    }
    // Which of the three frames shows; "" for none or more than one.
    static std::wstring Frame(CPayDlg_web& dlg) {
        std::wstring shown;
        for (const wchar_t* name : {L"load_frame", L"main_frame", L"disconnect_frame"}) {
            if (Visible(dlg, name)) {
                if (!shown.empty())
                    return L"";
                shown = name;
            }
        }
        return shown;
    }
    static bool TitleIs(CPayDlg_web& dlg, const std::wstring& title, int timeoutMs = kPageMs) {
        return PumpUntil([&] { return test::PageTitle(Web(dlg)) == title; }, timeoutMs);
    }
    static SIZE WindowSize(HWND h) {
        RECT rc{};
        DuiLib::GetWindowRect(h, &rc);
        return SIZE{rc.right - rc.left, rc.bottom - rc.top};
    }

    PageServer store;
    std::string payPage = test::PageHtml("pay");
    std::string partnerPage = test::PageHtml("partner");
    std::vector<std::string> targets;
    bool sdkLoaded = false;
    std::vector<std::wstring> opened;
    std::vector<Shown> alerts;
};

TEST(PayDialogRules, TheWindowSizeTakesOneSeparatorOfAnyKind) {
    struct Case {
        const wchar_t* parameter;
        bool taken;
    } cases[] = {
        {L"800,600", true}, {L"800 600", true}, {L"800x600", true}, {L"800;600", true},
        {L"800", false},    {L"800,", false},   {L",600", false},   {L"800,,600", false},
        {L"", false},       {L"0,600", false},  {L"800,-5", false}, {L"abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.parameter));
        const std::optional<SIZE> size = ParseWindowSize(c.parameter);
        ASSERT_EQ(size.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(size->cx, 800);
            EXPECT_EQ(size->cy, 600);
        }
    }
}

TEST(PayDialogRules, ResizingKeepsTheCentreWithHalvesTruncatedTowardZero) {
    // Growing by an odd amount moves the corner by the half truncated toward zero, and so
    // does shrinking.
    RECT grown = ResizeAroundCentre(RECT{100, 100, 200, 150}, SIZE{103, 55});
    EXPECT_EQ(grown.left, 99);
    EXPECT_EQ(grown.top, 98);
    EXPECT_EQ(grown.right, 202);
    EXPECT_EQ(grown.bottom, 153);
    RECT shrunk = ResizeAroundCentre(RECT{100, 100, 200, 150}, SIZE{97, 45});
    EXPECT_EQ(shrunk.left, 101);
    EXPECT_EQ(shrunk.top, 102);
}

TEST(PayDialogRules, OnlyWebAddressesAreOpened) {
    EXPECT_TRUE(IsOpenableWebAddress(L"https://pay.example.com/help?x=1"));
    EXPECT_TRUE(IsOpenableWebAddress(L"HTTP://example.com/"));
    for (const wchar_t* address :
         {L"file:///etc/passwd", L"javascript:alert(1)", L"ftp://example.com/", L"/relative",
          L"mailto:a@b.c", L"", L"http://"}) {
        SCOPED_TRACE(platform::WideToUtf8(address));
        EXPECT_FALSE(IsOpenableWebAddress(address));
    }
}

TEST_F(PayDialog, SetWindowSizeWithCommaSpaceOrXResizesAroundTheCentre) {
    for (const char* parameter : {"800,600", "800 600", "800x600"}) {
        SCOPED_TRACE(parameter);
        // The commands without a separator come first and change nothing.
        payPage = CommandPage(std::string("[['SetWindowSize','800'],['SetWindowSize','800,'],") +
                              "['SetWindowSize','" + parameter + "']]");
        CPayDlg_web dlg(Settings());
        Run(dlg, [&](HWND h) {
            // Read once the window manager has placed the dialog: a place read before that
            // is not the one the resize starts from.
            EXPECT_TRUE(test::WaitUntilPlaced(h));
            RECT before{};
            DuiLib::GetWindowRect(h, &before);
            ASSERT_TRUE(TitleIs(dlg, L"sent:3"));
            // The window system applies a move on its own time.
            PumpUntil([&] { return WindowSize(h).cx == 800; }, 2000);
            RECT after{};
            DuiLib::GetWindowRect(h, &after);
            EXPECT_EQ(after.right - after.left, 800);
            EXPECT_EQ(after.bottom - after.top, 600);
            EXPECT_EQ(after.left, before.left - (800 - (before.right - before.left)) / 2);
            EXPECT_EQ(after.top, before.top - (600 - (before.bottom - before.top)) / 2);
            EXPECT_EQ(Frame(dlg), L"main_frame");
            if (std::string(parameter) == "800x600")
                test::SaveScreenshot(h, "dlg_pay_buy_web_resized");
        });
        EXPECT_FALSE(dlg.PaySucceeded());
    }
}

TEST_F(PayDialog, SetWindowSizeIsScaledByTheWindowsDpi) {
    CPayDlg_web dlg(Settings());
    Run(dlg, [&](HWND h) {
        ASSERT_TRUE(TitleIs(dlg, L"pay"));
        // The window is laid out for 120 DPI from here: the page's sizes are in 96-DPI units.
        dlg.GetPaintManager().GetDPIObj()->SetScale(120);
        test::RunScript(Web(dlg),
                        L"window.wke.call('SetWindowSize', '800,600')"
                        L".then(function () { document.title = 'sized'; });");
        ASSERT_TRUE(TitleIs(dlg, L"sized"));
        PumpUntil([&] { return WindowSize(h).cx != 1058; }, 2000);
        const SIZE size = WindowSize(h);
        EXPECT_EQ(size.cx, 1000);
        EXPECT_EQ(size.cy, 750);
    });
}

TEST_F(PayDialog, OnlyPayResultOfExactlyOneClosesAndReportsThePayment) {
    test::DesktopLock alone;
    // The near misses come first; the user's click on the page then reports "1".
    payPage = CommandPage(
        "[['PayResult','true'],['PayResult','01'],['PayResult','1 '],['PayResult',' 1'],"
        "['PayResult',''],['payresult','1']]",
        "document.body.style.minHeight = '100vh';"
        "document.body.onclick = function () { window.wke.call('PayResult', '1'); };");
    CPayDlg_web dlg(Settings());
    const int result = Run(dlg, [&](HWND h) {
        ASSERT_TRUE(TitleIs(dlg, L"sent:6"));
        Pump(200);
        EXPECT_TRUE(DuiLib::IsWindow(h));
        EXPECT_FALSE(dlg.PaySucceeded());
        test::SaveScreenshot(h, "dlg_pay_buy_web");
        ASSERT_TRUE(test::ClickPage(h, Web(dlg)));
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 10000));
    });
    EXPECT_NE(result, 99);
    EXPECT_TRUE(dlg.PaySucceeded());
    // The store's own page with the user, the advertising id and the partner.
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets[0], "/pay/index.html?adid=ad7&partner_id=p9&user_id=4711");
    EXPECT_EQ(dlg.PageUrl(), store.Url(L"/pay/index.html?user_id=4711&adid=ad7&partner_id=p9"));
}

TEST_F(PayDialog, TheCloseButtonBeforeAnyReportLeavesThePaymentUnreported) {
    test::DesktopLock alone;
    CPayDlg_web dlg(Settings());
    HWND shown = nullptr;
    const int result = Run(dlg, [&](HWND h) {
        shown = h;
        EXPECT_EQ(PaySdkState::Instance().PayWindow(), h);
        ASSERT_TRUE(PumpUntil([&] { return Frame(dlg) == L"main_frame"; }, kPageMs));
        ASSERT_TRUE(test::RealClickControl(h, dlg.GetPaintManager().FindControl(L"btnClose")));
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 5000));
    });
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(dlg.PaySucceeded());
    // The SDK's reports no longer reach the window.
    EXPECT_EQ(PaySdkState::Instance().PayWindow(), nullptr);
    EXPECT_NE(shown, nullptr);
}

TEST_F(PayDialog, OpenUrlOpensOnlyWebAddresses) {
    payPage = CommandPage(
        "[['OpenURL','file:///etc/passwd'],['OpenURL','javascript:alert(1)'],"
        "['OpenURL','https://help.example.com/pay?a=1'],['OpenURL','/relative'],"
        "['OpenURL','http://127.0.0.1:9/x']]");
    CPayDlg_web dlg(Settings());
    Run(dlg, [&](HWND) { ASSERT_TRUE(TitleIs(dlg, L"sent:5")); });
    EXPECT_EQ(opened, (std::vector<std::wstring>{L"https://help.example.com/pay?a=1",
                                                 L"http://127.0.0.1:9/x"}));
    // The javascript: address ran nothing in the page either: no alert came.
    EXPECT_TRUE(alerts.empty());
}

TEST_F(PayDialog, CommandsFromAForeignOriginAreIgnored) {
    // The store's page leads to a page of another origin, which tries every command.
    PageServer foreign("127.0.0.2");
    const std::string foreignPage = CommandPage(
        "[['SetWindowSize','640,480'],['OpenURL','https://evil.example.com/'],"
        "['PayResult','1']]");
    foreign.http().Get("/fake.html",
                       [foreignPage](const httplib::Request&, httplib::Response& res) {
                           res.set_content(foreignPage, "text/html; charset=utf-8");
                       });
    payPage = test::PageHtml(
        "pay", "<script>location.replace(" +
                   platform::WideToUtf8(test::JsQuote(foreign.Url(L"/fake.html"))) + ");</script>");
    CPayDlg_web dlg(Settings());
    SIZE before{};
    Run(dlg, [&](HWND h) {
        before = WindowSize(h);
        ASSERT_TRUE(TitleIs(dlg, L"sent:3"));
        Pump(300);
        EXPECT_TRUE(DuiLib::IsWindow(h));
        const SIZE after = WindowSize(h);
        EXPECT_EQ(after.cx, before.cx);
        EXPECT_EQ(after.cy, before.cy);
    });
    EXPECT_FALSE(dlg.PaySucceeded());
    EXPECT_TRUE(opened.empty());
}

TEST_F(PayDialog, AlertsShowInAPlainBoxAndNewWindowsAreRefused) {
    payPage = test::PageHtml("pay",
                             "<script>window.addEventListener('load', function () {\n"
                             "  alert('请先登录');\n"
                             "  var w = window.open('/pay/index.html?again=1');\n"
                             "  document.title = 'opened:' + (w ? 'yes' : 'no');\n"
                             "});</script>");
    CPayDlg_web dlg(Settings());
    Run(dlg, [&](HWND h) {
        ASSERT_TRUE(PumpUntil([&] { return test::PageTitle(Web(dlg)).rfind(L"opened:", 0) == 0; },
                              kPageMs));
        Pump(300);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].text, L"请先登录");
        EXPECT_EQ(alerts[0].caption, L"");
        EXPECT_EQ(alerts[0].kind, 0u);
        EXPECT_EQ(alerts[0].owner, h);
    });
    // Only the dialog's own load reached the server: the new window was never made.
    EXPECT_EQ(targets.size(), 1u);
}

TEST_F(PayDialog, TheLoadFrameShowsUntilTheStoreAnswers) {
    // The store holds its answer back until the test has seen the load frame.
    std::atomic<bool> answer{false};
    PageServer slow;
    slow.http().Get("/pay/index.html", [&](const httplib::Request&, httplib::Response& res) {
        while (!answer.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(test::PageHtml("answered"), "text/html; charset=utf-8");
    });
    PayDlgSettings settings = Settings();
    settings.storeBase = slow.Base();
    settings.trusted = browser::TrustedOrigins(slow.Base(), L"");
    CPayDlg_web dlg(settings);
    Run(dlg, [&](HWND) {
        Pump(300);
        EXPECT_EQ(Frame(dlg), L"load_frame");
        answer = true;
        ASSERT_TRUE(PumpUntil([&] { return Frame(dlg) == L"main_frame"; }, kPageMs));
        EXPECT_TRUE(TitleIs(dlg, L"answered", 5000));
    });
    answer = true;
}

TEST_F(PayDialog, AFailedLoadShowsTheDisconnectFrameAndRetryLoadsAgain) {
    test::DesktopLock alone;
    const int port = test::ClosedPort();
    PayDlgSettings settings = Settings();
    settings.storeBase = L"http://127.0.0.1:" + std::to_wstring(port);
    settings.trusted = browser::TrustedOrigins(settings.storeBase, L"");
    CPayDlg_web dlg(settings);
    Run(dlg, [&](HWND h) {
        // A refused connection can fail the load before the dialog is first shown, so
        // the load frame before it is the test above's business.
        ASSERT_TRUE(PumpUntil([&] { return Frame(dlg) == L"disconnect_frame"; }, kPageMs));
        test::SaveScreenshot(h, "dlg_pay_buy_web_disconnected");
        // The store comes back; nothing happens until the user asks.
        PageServer back(port);
        back.Page("/pay/index.html", "back");
        Pump(500);
        EXPECT_EQ(Frame(dlg), L"disconnect_frame");
        ASSERT_TRUE(test::RealClickControl(h, dlg.GetPaintManager().FindControl(L"btnRefresh")));
        ASSERT_TRUE(PumpUntil([&] { return Frame(dlg) == L"main_frame"; }, kPageMs));
        // The engine may report the title just after the load's end.
        EXPECT_TRUE(TitleIs(dlg, L"back", 5000)) << platform::WideToUtf8(test::PageTitle(Web(dlg)));
    });
}

TEST_F(PayDialog, ThePageIsZoomedByTheMonitorsDpi) {
    struct Case {
        int dpi;
        float zoom;
    } cases[] = {{96, 1.0f}, {120, 1.25f}, {144, 1.2f}, {168, 1.4f}, {192, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        CPayDlg_web dlg(Settings(c.dpi));
        Run(dlg, [&](HWND) {
            ASSERT_NE(Web(dlg), nullptr);
            EXPECT_FLOAT_EQ(
                browser::WkeCall<&browser::WkeApi::wkeGetZoomFactor>(Web(dlg)->GetWebView()),
                c.zoom);
        });
    }
}

// The partner SDK's side, with the test double loaded as the client loads the real SDK.
class PartnerPayDialog : public PayDialog {
  protected:
    void SetUp() override {
        PayDialog::SetUp();
        auto library = std::make_unique<platform::DynamicLibrary>();
        ASSERT_TRUE(library->Open(LY360_DOUBLE_PATH)) << library->LastError();
        double_ = library.get();
        ASSERT_TRUE(PaySdkState::Instance().StoreAccount(42, u"app-42"));
        ASSERT_TRUE(PaySdkState::Instance().Publish(std::move(library)));
        sdkLoaded = true;
        Call<void (*)(int32_t)>("Ly360Double_Reset")(1);
    }

    template <class F>
    F Call(const char* name) {
        return reinterpret_cast<F>(double_->Symbol(name));
    }
    std::string Log() { return Call<const char* (*)()>("Ly360Double_Log")(); }
    // Reports a status as the SDK does, from a thread of its own; returns the callback's
    // answer once that thread is done.
    std::shared_ptr<std::atomic<int>> ReportFromThread(int32_t status, int32_t data) {
        auto answer = std::make_shared<std::atomic<int>>(-100);
        auto report = Call<int32_t (*)(int32_t, int32_t)>("Ly360Double_Report");
        std::thread([answer, report, status, data] { *answer = report(status, data); }).detach();
        return answer;
    }

    const platform::DynamicLibrary* double_ = nullptr;
};

TEST_F(PartnerPayDialog, Pay360LYAnswersThePageAtOnceAndTheSdksReportsReachTheDialog) {
    partnerPage = test::PageHtml(
        "partner",
        "<script>window.addEventListener('load', function () {\n"
        "  var r = Pay360LY('{\"goodsId\":\"7\",\"goodsDes\":\"年度会员\",\"goodsAttach\":\"a\","
        "\"mchNo\":\"m1\",\"payAmount\":19900}');\n"
        "  var bad = Pay360LY('not json');\n"
        "  document.title = (typeof r === 'string' ? 'string:' : 'other:') + r + '|' + "
        "(typeof bad) + ':' + bad.length;\n"
        "});</script>");
    std::vector<std::pair<bool, HWND>> boxes;  // (on the window thread, owner)
    app::SetMessagePresenter(
        [&](HWND owner, const std::wstring& text, const std::wstring&, unsigned kind) {
            EXPECT_EQ(kind, 0x40u);
            std::wstring expected;
            app::Lookup(app::kMessageSection, kPayStatusMessageKey, L"", expected,
                        app::kLanguageTextChars);
            EXPECT_EQ(text, expected);
            boxes.push_back({DuiLib::IsWindowThread(), owner});
            return 1;
        });
    CPayDlg_web dlg(Settings());
    const int result = Run(dlg, [&](HWND h) {
        ASSERT_TRUE(PumpUntil(
            [&] { return test::PageTitle(Web(dlg)).find(L"|") != std::wstring::npos; }, kPageMs));
        EXPECT_EQ(test::PageTitle(Web(dlg)), L"string:{\"order\":7,\"note\":\"好\"}|string:0");
        // The order reached the SDK with the page's fields; the text that is no order did not.
        EXPECT_NE(Log().find("pay:100:m1|7|年度会员|a|0|19900|0|0"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("pay:101"), std::string::npos) << Log();

        // Status 20 from an SDK thread: the box is shown by the window thread, over the
        // dialog, while the SDK thread waits for its answer.
        auto paying = ReportFromThread(kLy360StatusPaying, 100);
        ASSERT_TRUE(PumpUntil([&] { return paying->load() != -100; }, 5000));
        EXPECT_EQ(paying->load(), 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].first);
        EXPECT_EQ(boxes[0].second, h);
        auto pending = ReportFromThread(kLy360StatusPending, 100);
        ASSERT_TRUE(PumpUntil([&] { return pending->load() != -100; }, 5000));
        EXPECT_EQ(boxes.size(), 2u);

        // Status 50 closes the dialog as paid.
        auto paid = ReportFromThread(kLy360StatusPaid, 100);
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 5000));
        EXPECT_EQ(paid->load(), 1);
    });
    EXPECT_NE(result, 99);
    EXPECT_TRUE(dlg.PaySucceeded());
    EXPECT_EQ(targets[0], "/client_pay_ly_360/index.html?adid=ad7&partner_id=p9&user_id=4711");
}

TEST_F(PartnerPayDialog, AnOrderFromAForeignOriginIsNotPlaced) {
    // The partner page leads to a page of another origin, which places an order as the
    // partner page would.
    PageServer foreign("127.0.0.2");
    const std::string foreignPage = test::PageHtml(
        "foreign",
        "<script>window.addEventListener('load', function () {\n"
        "  var r;\n"
        "  try { r = Pay360LY('{\"goodsId\":\"7\",\"mchNo\":\"m1\",\"payAmount\":19900}'); }\n"
        "  catch (e) { r = 'threw'; }\n"
        "  document.title = typeof Pay360LY + '|' + typeof r + ':' + r;\n"
        "});</script>");
    foreign.http().Get("/fake.html",
                       [foreignPage](const httplib::Request&, httplib::Response& res) {
                           res.set_content(foreignPage, "text/html; charset=utf-8");
                       });
    partnerPage = test::PageHtml(
        "partner", "<script>location.replace(" +
                       platform::WideToUtf8(test::JsQuote(foreign.Url(L"/fake.html"))) +
                       ");</script>");
    CPayDlg_web dlg(Settings());
    Run(dlg, [&](HWND h) {
        // The foreign page had the function and got the empty text: no order was placed.
        ASSERT_TRUE(TitleIs(dlg, L"function|string:"));
        EXPECT_EQ(Log().find("pay:"), std::string::npos) << Log();
        EXPECT_EQ(PaySdkState::Instance().CurrentPay(), 0);
        EXPECT_TRUE(DuiLib::IsWindow(h));
    });
    EXPECT_FALSE(dlg.PaySucceeded());
}

TEST_F(PartnerPayDialog, ASecondOrderCancelsTheFirstAndAReportOnTheWindowThreadShowsTheBoxThere) {
    partnerPage = test::PageHtml("partner",
                                 "<script>window.addEventListener('load', function () {\n"
                                 "  Pay360LY('{\"goodsId\":\"1\",\"mchNo\":\"a\"}');\n"
                                 "  Pay360LY('{\"goodsId\":\"2\",\"mchNo\":\"b\"}');\n"
                                 "  document.title = 'two';\n"
                                 "});</script>");
    std::vector<std::pair<bool, HWND>> boxes;
    app::SetMessagePresenter([&](HWND owner, const std::wstring&, const std::wstring&, unsigned) {
        boxes.push_back({DuiLib::IsWindowThread(), owner});
        return 6;
    });
    CPayDlg_web dlg(Settings());
    Run(dlg, [&](HWND h) {
        ASSERT_TRUE(TitleIs(dlg, L"two"));
        const std::string log = Log();
        const size_t cancel = log.find("cancel:100\n");
        ASSERT_NE(cancel, std::string::npos) << log;
        EXPECT_LT(log.find("pay:100:a|1"), cancel) << log;
        EXPECT_GT(log.find("pay:101:b|2"), cancel) << log;
        EXPECT_EQ(PaySdkState::Instance().CurrentPay(), 101);
        // The SDK may also report on the thread that placed the order: the box is shown at
        // once, and its answer goes back to the SDK.
        EXPECT_EQ(
            Call<int32_t (*)(int32_t, int32_t)>("Ly360Double_Report")(kLy360StatusPending, 101), 6);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].first);
        EXPECT_EQ(boxes[0].second, h);
        // Other statuses are answered with themselves and show nothing.
        EXPECT_EQ(Call<int32_t (*)(int32_t, int32_t)>("Ly360Double_Report")(40, 101), 40);
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(DuiLib::IsWindow(h));
    });
    EXPECT_FALSE(dlg.PaySucceeded());
}

TEST_F(PartnerPayDialog, ACompletionReportAfterTheDialogClosedChangesNothing) {
    // An order is placed so that the SDK holds the status callback.
    partnerPage = test::PageHtml("partner",
                                 "<script>window.addEventListener('load', function () {\n"
                                 "  document.title = 'r:' + Pay360LY('{\"goodsId\":\"1\"}');\n"
                                 "});</script>");
    std::vector<HWND> boxes;
    app::SetMessagePresenter([&](HWND owner, const std::wstring&, const std::wstring&, unsigned) {
        boxes.push_back(owner);
        return 1;
    });
    CPayDlg_web first(Settings());
    Run(first, [&](HWND h) {
        ASSERT_TRUE(
            PumpUntil([&] { return test::PageTitle(Web(first)).rfind(L"r:", 0) == 0; }, kPageMs));
        DuiLib::PostMessageW(h, WM_CLOSE, 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }));
    });
    EXPECT_FALSE(first.PaySucceeded());

    // Late reports: 50 finds no window, and 20 has nobody to show a box for.
    auto late = ReportFromThread(kLy360StatusPaid, 100);
    ASSERT_TRUE(PumpUntil([&] { return late->load() != -100; }, 5000));
    EXPECT_EQ(late->load(), 0);
    auto latePaying = ReportFromThread(kLy360StatusPaying, 100);
    ASSERT_TRUE(PumpUntil([&] { return latePaying->load() != -100; }, 5000));
    EXPECT_EQ(latePaying->load(), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(first.PaySucceeded());

    // A dialog opened afterwards is not closed by what came before it.
    partnerPage = test::PageHtml("partner again");
    CPayDlg_web second(Settings());
    Run(second, [&](HWND h) {
        ASSERT_TRUE(TitleIs(second, L"partner again"));
        Pump(500);
        EXPECT_TRUE(DuiLib::IsWindow(h));
    });
    EXPECT_FALSE(second.PaySucceeded());
}

}  // namespace
}  // namespace lumat::purchase
