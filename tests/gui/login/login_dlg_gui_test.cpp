// The login dialog in a real window with the real skin, engine and X input, against store
// servers on loopback that check the exact requests: the SMS code and the SMS login typed
// and clicked by hand, the countdown, refusals and failures, a request the server holds
// (the dialog keeps ticking, and closing it calls the request off), the WeChat and QQ
// logins through the browser dialog, the agreement links, the device id and the fade.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "account/login_state.h"
#include "app/diag_log.h"
#include "app/language.h"
#include "app/settings.h"
#include "app/system_info.h"
#include "browser/wke_loader.h"
#include "browser/wke_view_host.h"
#include "browser_fixture.h"
#include "gui_support.h"
#include "integration/net/script_server.h"
#include "login/new_reg_dlg.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"
#include "ui/message_dlg.h"

namespace lumat::login {
namespace {

using DuiLib::CControlUI;
using test::ClickControl;
using test::HttpReply;
using test::Pump;
using test::PumpUntil;
using test::RunLater;
using test::Script;
using test::ScriptServer;

// A fixed clock: settings.now returns it, and it appears as time=1700000000 in the code request.
constexpr int64_t kNow = 1700000000;
// Sent as machine_code in the login requests of every dialog built with Settings.
constexpr wchar_t kDevice[] = L"DEV0123456789ABC";
// A first page also waits for the engine's processes to start.
constexpr int kPageMs = 30000;

// The request target of a raw HTTP request: "/path?query".
std::string Target(const std::string& request) {
    // Example: "GET /api/sms/sendsms.html?phone=1 HTTP/1.1" has its first space after GET and its
    // second before HTTP, giving "/api/sms/sendsms.html?phone=1"; a request with fewer than two
    // spaces gives an empty string.
    const size_t from = request.find(' ');
    const size_t to = request.find(' ', from + 1);
    return from == std::string::npos || to == std::string::npos
               ? std::string()
               : request.substr(from + 1, to - from - 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // rfind starting at position 0 can only match at position 0, so this tests the prefix without
    // searching the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

Script Json(const std::string& body) {
    // Each of these helpers is a one-step script that sends a whole HTTP reply; Json and Html
    // differ only in Content-Type.
    return {test::Send(HttpReply(body, "200 OK", "Content-Type: application/json\r\n"))};
}

Script Html(const std::string& body) {
    return {test::Send(HttpReply(body, "200 OK", "Content-Type: text/html; charset=utf-8\r\n"))};
}

Script NotFound() {
    return {test::Send(HttpReply("", "404 Not Found"))};
}

// The targets a server received whose path starts with prefix.
std::vector<std::string> TargetsOf(ScriptServer& server, const std::string& prefix) {
    // Targets keep the order requests() gives, so comparing with a vector also checks order and
    // count.
    std::vector<std::string> found;
    for (const std::string& request : server.requests()) {
        std::string target = Target(request);
        if (StartsWith(target, prefix))
            found.push_back(target);
    }
    return found;
}

std::wstring MessageText(const wchar_t* key) {
    std::wstring text;
    // Looked up in the message section with an empty default, so a key missing from the language
    // data yields an empty string.
    app::Lookup(app::kMessageSection, key, L"", text, app::kLanguageTextChars);
    return text;
}

// The countdown's label for a number of seconds, from the language file's own format.
std::wstring CountdownLabel(int seconds) {
    wchar_t buffer[128];
    // swprintf writes at most 128 wide characters including the terminator, so a longer label is
    // cut short; the language file's format takes the seconds, and CountdownLabel(120) is the
    // label the button shows first.
    std::swprintf(buffer, 128, app::Text(L"CpatchaValidTime").c_str(), seconds);
    return buffer;
}

// One shown box: its text, its caption and the style flags it was given.
struct Shown {
    std::wstring text;
    std::wstring caption;
    unsigned kind = 0;
};

class LoginDialog : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place with a unique suffix and creates the folder, so
        // pattern then holds its path.
        char pattern[] = "/tmp/lumat-login-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The error log goes into the test's own folder, so ErrorLog reads only what this test
        // caused.
        app::SetErrorLogPath(folder_ / "err.log");
        // Keyed message boxes are recorded instead of shown, and each returns 1 at once, so no
        // test blocks on a box.
        app::SetMessagePresenter(
            [this](HWND, const std::wstring& text, const std::wstring& title, unsigned kind) {
                messages.push_back({text, title, kind});
                return 1;
            });
    }

    void TearDown() override {
        // The presenter and log path are reset before the folder holding the log is removed.
        app::SetMessagePresenter({});
        app::SetErrorLogPath({});
        std::filesystem::remove_all(folder_);
        DuiLib::ResetQuit();
    }

    NewRegDlgSettings Settings(const std::wstring& apiBase) {
        // These ids come back in the login requests as adid=ad7, partner_id=p9 and
        // machine_code=DEV0123456789ABC.
        NewRegDlgSettings settings;
        Complete(settings, apiBase);
        settings.adId = L"ad7";
        settings.partnerId = L"p9";
        settings.deviceId = kDevice;
        return settings;
    }

    // Points settings at the test's server, clock and hands, leaving the login values.
    void Complete(NewRegDlgSettings& settings, const std::wstring& apiBase) {
        settings.apiBase = apiBase;
        settings.caFile.clear();
        // oem.ini in the test folder exists only once a test writes it, so by default the dialog
        // reads its switches from a missing file.
        settings.oemFile = folder_ / "oem.ini";
        settings.now = [] { return kNow; };
        // Addresses the dialog would open are only recorded, so any apiBase works for the
        // agreement links.
        settings.openAddress = [this](HWND, const std::wstring& address) {
            opened.push_back(address);
        };
        // The server's own texts land in texts, kept apart from the keyed boxes in messages; this
        // callback also returns 1 at once.
        settings.showText = [this](HWND, const std::wstring& text, const std::wstring& caption,
                                   unsigned kind) {
            texts.push_back({text, caption, kind});
            return 1;
        };
    }

    // Runs the dialog modally; `during` runs inside its modal loop once it is shown. A
    // dialog that is still open afterwards is closed with 99.
    int Run(CNewRegDlg& dlg, const std::function<void(HWND)>& during) {
        bool ran = false;
        // After 300 ms the dialog is shown and the callback runs inside RunModal's loop. An ASSERT
        // failing in during leaves only the lambda, so ran still becomes true and the close below
        // is still posted, and the modal run returns instead of hanging.
        RunLater(300, [&] {
            HWND h = dlg.GetHWND();
            during(h);
            ran = true;
            if (DuiLib::IsWindow(h))
                DuiLib::PostMessageW(h, WM_CLOSE, 99, 0);
        });
        const int result = dlg.RunModal(nullptr, ui::kMessageBoxStyle, 0);
        // Fails when RunModal returned before the scheduled callback ran.
        EXPECT_TRUE(ran);
        return result;
    }

    static CControlUI* Control(CNewRegDlg& dlg, const wchar_t* name) {
        return dlg.GetPaintManager().FindControl(name);
    }
    static std::wstring TextOf(CNewRegDlg& dlg, const wchar_t* name) {
        CControlUI* control = Control(dlg, name);
        return control != nullptr ? std::wstring(control->GetText()) : L"<none>";
    }
    static bool Enabled(CNewRegDlg& dlg, const wchar_t* name) {
        CControlUI* control = Control(dlg, name);
        // A missing control counts as disabled.
        return control != nullptr && control->IsEnabled();
    }
    static bool Click(CNewRegDlg& dlg, const wchar_t* name) {
        return ClickControl(dlg.GetHWND(), Control(dlg, name));
    }
    static void SetText(CNewRegDlg& dlg, const wchar_t* name, const wchar_t* text) {
        Control(dlg, name)->SetText(text);
    }

    std::string ErrorLog() { return test::ReadFile(folder_ / "err.log"); }

    std::vector<Shown> messages;  // keyed message boxes
    std::vector<Shown> texts;     // the server's own texts
    std::vector<std::wstring> opened;
    std::filesystem::path folder_;
};

// Types digits through the X server into whatever has the keyboard.
void TypeDigits(const std::string& digits) {
    // Each character is typed as its own key through the X server; the first key that cannot be
    // typed stops the test.
    for (char digit : digits) {
        const char key[2] = {digit, 0};
        ASSERT_TRUE(test::TypeKey(key));
    }
}

ScriptServer::Handler SmsServer(const std::string& loginReply) {
    // sendsms always succeeds with code 1, smsLogin answers with the reply the test gives, and any
    // other target gets 404.
    return [loginReply](const std::string& request) {
        const std::string target = Target(request);
        if (StartsWith(target, "/api/sms/sendsms.html"))
            return Json(R"({"code":1,"msg":"ok"})");
        if (StartsWith(target, "/api/public_api/smsLogin.html"))
            return Json(loginReply);
        return NotFound();
    };
}

TEST_F(LoginDialog, TypingAndClickingLogsInWithTheNumberTheCodeWasSentTo) {
    test::DesktopLock alone;
    ScriptServer api(SmsServer(R"({"code":1,"data":{"jwt":"jwt-13800"},"msg":"ok"})"));
    CNewRegDlg dlg(Settings(api.WideUrl("")));
    const int result = Run(dlg, [&](HWND h) {
        test::SaveScreenshot(h, "dlg_reg");
        EXPECT_EQ(test::X11WindowClass(h), "LUMATDialogClass");
        EXPECT_FALSE(Enabled(dlg, L"btnMobileLogin"));  // disabled until a code was sent

        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"userMobile")));
        TypeDigits("13800138000");
        ASSERT_TRUE(PumpUntil([&] { return TextOf(dlg, L"userMobile") == L"13800138000"; }))
            << platform::WideToUtf8(TextOf(dlg, L"userMobile"));
        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btnSendVeryfyCode")));
        // Up to 10 s for the send confirmation box, which arrives after the code request was
        // answered.
        ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, 10000));
        EXPECT_EQ(messages[0].text, MessageText(L"VerifySendByPhone"));
        EXPECT_EQ(messages[0].kind, 0x40u);
        // After a code was sent, sending is blocked by the countdown and logging in is allowed.
        EXPECT_FALSE(Enabled(dlg, L"btnSendVeryfyCode"));
        EXPECT_TRUE(Enabled(dlg, L"btnMobileLogin"));
        // Exactly one code request, for the first number typed.
        EXPECT_EQ(TargetsOf(api, "/api/sms/"),
                  std::vector<std::string>{"/api/sms/sendsms.html?phone=13800138000"
                                           "&time=1700000000"
                                           "&token=96524d8d8962fefb31df9b881bdd0d33"});

        // The user changes the number before logging in.
        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"userMobile")));
        // ctrl+a selects the field's text so the new digits replace the old number.
        ASSERT_TRUE(test::TypeKey("ctrl+a"));
        TypeDigits("13900139000");
        ASSERT_TRUE(PumpUntil([&] { return TextOf(dlg, L"userMobile") == L"13900139000"; }));
        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"verifyCode")));
        TypeDigits("1234567");  // the seventh digit does not fit
        ASSERT_TRUE(PumpUntil([&] { return TextOf(dlg, L"verifyCode") == L"123456"; }));
        // The countdown has started to tick on the button by now.
        ASSERT_TRUE(PumpUntil([&] { return dlg.Countdown() < 120; }, 3000));
        test::SaveScreenshot(h, "dlg_reg_countdown");
        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btnMobileLogin")));
        // On a successful login the dialog closes itself.
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 10000));
    });
    // 1 comes from the dialog closing itself, not from Run's 99.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dlg.Token(), L"jwt-13800");
    // AccountName and the login request keep 13800138000, the number the code was sent to,
    // although the field showed 13900139000 at the click.
    EXPECT_EQ(dlg.AccountName(), L"13800138000");
    EXPECT_EQ(dlg.LoginType(), account::kLoginSms);
    EXPECT_EQ(TargetsOf(api, "/api/public_api/"),
              std::vector<std::string>{"/api/public_api/smsLogin.html?phone=13800138000"
                                       "&code=123456&p=2&appid=2002&adid=ad7&partner_id=p9"
                                       "&machine_code=DEV0123456789ABC"});
    // The send confirmation is the only keyed box and the server sent no text of its own.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(texts.empty());
}

TEST_F(LoginDialog, TheCountdownCountsOnTheButtonAndGivesItBackAfterItsLastStep) {
    ScriptServer api(SmsServer(R"({"code":0,"msg":"x"})"));
    NewRegDlgSettings settings = Settings(api.WideUrl(""));
    settings.countdownStepMs = 10;  // 120 steps in about a second
    CNewRegDlg dlg(settings);
    std::vector<std::wstring> seen;
    bool disabledThroughout = true;
    Run(dlg, [&](HWND) {
        // Text is set and the button clicked through the controls themselves rather than typed
        // keys.
        SetText(dlg, L"userMobile", L"13800138000");
        ASSERT_TRUE(Click(dlg, L"btnSendVeryfyCode"));
        ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, 10000));
        // The button is sampled on each pump and a label is kept only when it differs from the
        // last kept one, so each step appears once however often it is polled; an enabled button
        // while the count is still above zero clears disabledThroughout.
        ASSERT_TRUE(PumpUntil(
            [&] {
                const std::wstring text = TextOf(dlg, L"btnSendVeryfyCode");
                if (seen.empty() || seen.back() != text) {
                    seen.push_back(text);
                    if (Enabled(dlg, L"btnSendVeryfyCode") && dlg.Countdown() > 0)
                        disabledThroughout = false;
                }
                return Enabled(dlg, L"btnSendVeryfyCode");
            },
            20000));
        // The button comes back enabled only when the count has reached 0.
        EXPECT_EQ(dlg.Countdown(), 0);
        // The login button stays usable after the countdown.
        EXPECT_TRUE(Enabled(dlg, L"btnMobileLogin"));

        // A new code starts a new countdown.
        ASSERT_TRUE(Click(dlg, L"btnSendVeryfyCode"));
        ASSERT_TRUE(PumpUntil([&] { return messages.size() == 2; }, 10000));
        EXPECT_FALSE(Enabled(dlg, L"btnSendVeryfyCode"));
        // Above 100: the new count restarts near 120 instead of continuing from 0.
        EXPECT_GT(dlg.Countdown(), 100);
    });
    // What the button showed: the original label, 120 down to 2 one step at a time, then
    // the text for another code (the step that shows 1 is the one that ends the count).
    std::vector<std::wstring> want{L"获取验证码"};
    for (int seconds = 120; seconds >= 2; --seconds) want.push_back(CountdownLabel(seconds));
    want.push_back(app::Text(L"SendCpatchaAgain"));
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(disabledThroughout);
    // Two code requests, one for each click.
    EXPECT_EQ(TargetsOf(api, "/api/sms/").size(), 2u);
}

TEST_F(LoginDialog, RefusalsShowTheServersTextAndBadInputSendsNothing) {
    ScriptServer api([](const std::string& request) {
        const std::string target = Target(request);
        // The more specific prefixes are checked first, so 13800000000 gets the refusal and other
        // numbers the plain success; likewise code 111111 gets the token and any other code the
        // refusal.
        if (StartsWith(target, "/api/sms/sendsms.html?phone=13800000000"))
            return Json(R"({"code":0,"msg":"发送过于频繁"})");
        if (StartsWith(target, "/api/sms/sendsms.html"))
            return Json(R"({"code":1})");
        if (StartsWith(target, "/api/public_api/smsLogin.html?phone=13800138000&code=111111"))
            return Json(R"({"code":1,"data":{"jwt":"a\r\nX-Other: 1"}})");
        if (StartsWith(target, "/api/public_api/smsLogin.html"))
            return Json(R"({"code":2,"msg":"验证码错误"})");
        return NotFound();
    });
    CNewRegDlg dlg(Settings(api.WideUrl("")));
    Run(dlg, [&](HWND) {
        // Ten digits: refused before any request.
        SetText(dlg, L"userMobile", L"1380013800");
        ASSERT_TRUE(Click(dlg, L"btnSendVeryfyCode"));
        ASSERT_TRUE(PumpUntil([&] { return messages.size() == 1; }));
        EXPECT_EQ(messages[0].text, MessageText(L"InvalidMobile"));
        EXPECT_EQ(messages[0].kind, 0x40u);
        // The ten-digit number never reached the server.
        EXPECT_TRUE(api.requests().empty());

        // The server's refusal is shown as it came, under "提示" with the error icon.
        SetText(dlg, L"userMobile", L"13800000000");
        ASSERT_TRUE(Click(dlg, L"btnSendVeryfyCode"));
        ASSERT_TRUE(PumpUntil([&] { return texts.size() == 1; }, 10000));
        EXPECT_EQ(texts[0].text, L"发送过于频繁");
        EXPECT_EQ(texts[0].caption, L"提示");
        EXPECT_EQ(texts[0].kind, 0x10u);
        // After a refusal the send button is free again and login stays disabled, since no code
        // was sent.
        EXPECT_TRUE(Enabled(dlg, L"btnSendVeryfyCode"));
        EXPECT_FALSE(Enabled(dlg, L"btnMobileLogin"));

        SetText(dlg, L"userMobile", L"13800138000");
        ASSERT_TRUE(Click(dlg, L"btnSendVeryfyCode"));
        // The success for 13800138000 brings the send confirmation, the second keyed box.
        ASSERT_TRUE(PumpUntil([&] { return messages.size() == 2; }, 10000));
        // No code typed: refused before any request.
        ASSERT_TRUE(Click(dlg, L"btnMobileLogin"));
        ASSERT_TRUE(PumpUntil([&] { return messages.size() == 3; }));
        EXPECT_EQ(messages[2].text, MessageText(L"VerifyCodeIsEmpty"));
        EXPECT_TRUE(TargetsOf(api, "/api/public_api/").empty());

        SetText(dlg, L"verifyCode", L"000000");
        ASSERT_TRUE(Click(dlg, L"btnMobileLogin"));
        ASSERT_TRUE(PumpUntil([&] { return texts.size() == 2; }, 10000));
        EXPECT_EQ(texts[1].text, L"验证码错误");
        EXPECT_EQ(texts[1].caption, L"提示");

        // A token that would break the header lines it is later sent in is refused.
        SetText(dlg, L"verifyCode", L"111111");
        ASSERT_TRUE(Click(dlg, L"btnMobileLogin"));
        ASSERT_TRUE(PumpUntil([&] { return messages.size() == 4; }, 10000));
        EXPECT_EQ(messages[3].text, MessageText(L"AuthorizationFailed"));
        EXPECT_EQ(messages[3].kind, 0x10u);
        Pump(200);
        EXPECT_TRUE(DuiLib::IsWindow(dlg.GetHWND()));  // the dialog stays open
    });
    // The refused token is logged as holding control characters.
    EXPECT_NE(ErrorLog().find("control characters"), std::string::npos) << ErrorLog();
    EXPECT_TRUE(dlg.Token().empty());
    // Nothing from the refused token is kept.
    EXPECT_EQ(dlg.LoginType(), 0u);
}

TEST_F(LoginDialog, AFailedRequestShowsNothingAndGoesToTheErrorLog) {
    // Each case is one answer given to every request and a fragment the error log must contain
    // afterwards.
    struct Case {
        const char* name;
        std::function<Script()> answer;
        const char* logged;
    } cases[] = {
        {"reset", [] { return Script{test::Reset()}; },
         "no reply from the store API to "
         "/api/sms/sendsms.html"},
        {"html", [] { return Html("<html>busy</html>"); },
         "answered /api/sms/sendsms.html with "
         "no JSON object"},
        {"no code", [] { return Json(R"({"msg":"x"})"); },
         "answered /api/sms/sendsms.html "
         "without a code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is removed before each case, so the wait below sees only this case's entry.
        std::filesystem::remove(folder_ / "err.log");
        // [&c] captures the case by reference; it outlives the server, which is destroyed at the
        // end of each pass.
        ScriptServer api([&c](const std::string&) { return c.answer(); });
        CNewRegDlg dlg(Settings(api.WideUrl("")));
        Run(dlg, [&](HWND) {
            SetText(dlg, L"userMobile", L"13812345678");
            ASSERT_TRUE(Click(dlg, L"btnSendVeryfyCode"));
            ASSERT_TRUE(PumpUntil([&] { return !ErrorLog().empty(); }, 10000));
            // A little more pumping lets the dialog finish handling the failure before its state
            // is checked.
            Pump(100);
            // A failed send leaves sending open, login closed and no countdown running.
            EXPECT_TRUE(Enabled(dlg, L"btnSendVeryfyCode"));
            EXPECT_FALSE(Enabled(dlg, L"btnMobileLogin"));
            EXPECT_EQ(dlg.Countdown(), 0);
        });
        const std::string log = ErrorLog();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The log names the request, never the number it was for.
        EXPECT_EQ(log.find("13812345678"), std::string::npos) << log;
        // messages and texts are never cleared between cases, so these checks cover every case so
        // far.
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(texts.empty());
    }

    // No server at all.
    CNewRegDlg dlg(Settings(L"http://127.0.0.1:" + std::to_wstring(test::ClosedPort())));
    std::filesystem::remove(folder_ / "err.log");
    Run(dlg, [&](HWND) {
        SetText(dlg, L"userMobile", L"13812345678");
        ASSERT_TRUE(Click(dlg, L"btnSendVeryfyCode"));
        EXPECT_TRUE(PumpUntil([&] { return !ErrorLog().empty(); }, 10000));
    });
    EXPECT_NE(ErrorLog().find("no reply"), std::string::npos);
    EXPECT_TRUE(messages.empty());
}

TEST_F(LoginDialog, WhileTheServerHoldsItsAnswerTheDialogTicksAndClosingCallsTheRequestOff) {
    test::DesktopLock alone;
    ScriptServer api([](const std::string& request) {
        if (StartsWith(Target(request), "/api/sms/sendsms.html"))
            return Json(R"({"code":1})");
        // The SMS login never gets an answer.
        return Script{test::Hold()};
    });
    NewRegDlgSettings settings = Settings(api.WideUrl(""));
    // 150 ms steps let several distinct labels appear during the wait.
    settings.countdownStepMs = 150;
    CNewRegDlg dlg(settings);
    std::vector<std::wstring> duringWait;
    bool heldInput = false;
    bool requestReachedServer = false;
    const int result = Run(dlg, [&](HWND h) {
        SetText(dlg, L"userMobile", L"13800138000");
        SetText(dlg, L"verifyCode", L"123456");
        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btnSendVeryfyCode")));
        ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, 10000));
        // Runs inside the wait that the click below starts.
        RunLater(200, [&] {
            requestReachedServer =
                PumpUntil([&] { return !TargetsOf(api, "/api/public_api/").empty(); }, 10000);
            // The dialog window is disabled while the login request is pending.
            heldInput = !DuiLib::IsWindowEnabled(h);
            PumpUntil(
                [&] {
                    const std::wstring text = TextOf(dlg, L"btnSendVeryfyCode");
                    if (duringWait.empty() || duringWait.back() != text)
                        duringWait.push_back(text);
                    // Four distinct labels in a row show that the countdown advanced at least
                    // three steps during the wait.
                    return duringWait.size() >= 4;
                },
                10000);
            test::SaveScreenshot(h, "dlg_reg_waiting");
            // wParam 5 is what the modal run must return when the close ends the wait.
            DuiLib::PostMessageW(h, WM_CLOSE, 5, 0);
        });
        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btnMobileLogin")));
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 5000));
    });
    // Had the request not been called off, the dialog would still be waiting for the held
    // answer and the modal run could not have returned.
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(requestReachedServer);
    EXPECT_TRUE(heldInput);
    // The button's countdown text kept changing while the dialog waited.
    ASSERT_GE(duringWait.size(), 4u);
    // Each kept label differs from the one before it, so the button really changed while the
    // dialog waited.
    for (size_t i = 1; i < duringWait.size(); ++i) EXPECT_NE(duringWait[i], duringWait[i - 1]);
    EXPECT_TRUE(dlg.Token().empty());
    // The send confirmation is the only box; the held login showed nothing.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(texts.empty());
    // A request called off is no failure of the network.
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

// A login page that hands `result` (a JavaScript expression) to the client, then goes to
// "/after" with what became of it: accepted (the browser dialog took it and replied),
// dropped (no reply) or refused (the engine would not pass it on).
std::string LoginPage(const std::string& result) {
    // result is pasted in as source text, so each case passes a quoted JavaScript string literal;
    // the call runs 200 ms after the page loads.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>login</title></head>"
           "<body><script>setTimeout(function () {\n"
           "  window.wke.call(" +
           result +
           ").then(function (r) {\n"
           "    location.href = '/after?' + (r === null ? 'dropped' : 'accepted');\n"
           "  }, function () { location.href = '/after?refused'; });\n"
           "}, 200);</script></body></html>";
}

class WebLogin : public LoginDialog {
  protected:
    // The engine and its host start before any test here can open the browser dialog; if they fail
    // the test stops.
    void SetUp() override {
        LoginDialog::SetUp();
        ASSERT_TRUE(browser::InitWkeEngineAndHost(nullptr));
    }

    // Clicks the button and, while the browser dialog runs, waits until its page has
    // handed its result back (or the browser dialog went), then closes it when still open.
    void LogInThrough(CNewRegDlg& dlg, ScriptServer& api, const wchar_t* button,
                      const wchar_t* windowText) {
        bool browserSeen = false;
        // Scheduled before the click, since the click runs the browser dialog; this callback then
        // runs in that inner loop and finds the window.
        RunLater(100, [&] {
            HWND web = nullptr;
            browserSeen = PumpUntil(
                [&] {
                    // The browser dialog is found by the dialog class and its window title.
                    web = DuiLib::FindWindowW(L"LUMATDialogClass", windowText);
                    return web != nullptr;
                },
                5000);
            EXPECT_EQ(DuiLib::GetWindowTextW(web), windowText);
            // Up to kPageMs for the page to reach /after or for the browser dialog to close
            // itself.
            PumpUntil([&] { return !DuiLib::IsWindow(web) || !TargetsOf(api, "/after").empty(); },
                      kPageMs);
            if (DuiLib::IsWindow(web)) {
                // A browser dialog still open is owned by the login dialog, and is closed so the
                // click can return.
                EXPECT_EQ(DuiLib::GetWindowOwner(web), dlg.GetHWND());
                DuiLib::PostMessageW(web, WM_CLOSE, 0, 0);
            }
        });
        ASSERT_TRUE(Click(dlg, button));
        EXPECT_TRUE(browserSeen);
    }
};

TEST_F(WebLogin, ResultsOfTheLoginPages) {
    struct Case {
        const char* name;
        const wchar_t* button;
        const wchar_t* windowText;
        std::string result;  // a JavaScript expression
        bool closes;
        const wchar_t* token;
        std::wstring account;
        uint32_t type;
        const wchar_t* message;  // key of the message shown, or null
    } cases[] = {
        {"wechat without a nickname", L"btnWeChat", L"WeChat",
         R"('{"result":1,"openid":"wx-openid","nickname":""}')", true, L"wx-openid",
         app::Text(L"WechatUser"), account::kLoginWeChat, nullptr},
        {"qq without a name", L"btnQQ", L"QQ",
         R"('{"result":1,"openid":"qq-openid","nickname":""}')", true, L"qq-openid", L"",
         account::kLoginQq, nullptr},
        {"wechat with a name", L"btnWeChat", L"WeChat",
         R"('{"result":1,"openid":"wx2","nickname":"张三"}')", true, L"wx2", L"张三",
         account::kLoginWeChat, nullptr},
        {"an array", L"btnQQ", L"QQ", "'[]'", false, L"", L"", 0, nullptr},
        {"plain text", L"btnWeChat", L"WeChat", "'ok'", false, L"", L"", 0, nullptr},
        {"refused", L"btnQQ", L"QQ", R"('{"result":0,"errInfo":"denied"}')", false, L"", L"", 0,
         L"AuthorizationFailed"},
        {"no openid", L"btnQQ", L"QQ", R"('{"result":1,"openid":"","nickname":"n"}')", false, L"",
         L"n", account::kLoginQq, nullptr},
        {"a line break in the openid", L"btnWeChat", L"WeChat",
         R"('{"result":1,"openid":"a\\r\\nX-Other: 1","nickname":"n"}')", false, L"", L"", 0,
         L"AuthorizationFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keyed boxes are cleared and the error log removed for each case, so each case's checks
        // see only its own.
        messages.clear();
        std::filesystem::remove(folder_ / "err.log");
        ScriptServer api([&c](const std::string& request) {
            const std::string target = Target(request);
            if (StartsWith(target, "/index/index/"))
                return Html(LoginPage(c.result));
            if (StartsWith(target, "/after"))
                return Html("<html><body>after</body></html>");
            return NotFound();
        });
        CNewRegDlg dlg(Settings(api.WideUrl("")));
        const int result = Run(dlg, [&](HWND h) {
            LogInThrough(dlg, api, c.button, c.windowText);
            if (c.closes) {
                EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 5000));
            } else {
                Pump(300);
                // The browser dialog took the text; the login dialog made nothing of it.
                if (c.result[1] != '{') {
                    EXPECT_EQ(TargetsOf(api, "/after"),
                              std::vector<std::string>{"/after?accepted"});
                }
            }
        });
        // 1 when the dialog closed itself after a login, 99 from Run's close otherwise.
        EXPECT_EQ(result, c.closes ? 1 : 99);
        EXPECT_EQ(dlg.Token(), c.token);
        EXPECT_EQ(dlg.AccountName(), c.account);
        EXPECT_EQ(dlg.LoginType(), c.type);
        if (c.message != nullptr) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, MessageText(c.message));
            EXPECT_EQ(messages[0].kind, 0x10u);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        // The page requested depends on the button; its query carries the ids from Settings.
        const std::string page = std::wstring(c.button) == L"btnQQ"
                                     ? "/index/index/qqlogin.html"
                                     : "/index/index/offiaccountLogin.html";
        EXPECT_EQ(TargetsOf(api, "/index/"),
                  std::vector<std::string>{page + "?p=2&appid=2002&adid=ad7&partner_id=p9"
                                                  "&machine_code=DEV0123456789ABC"});
    }
    // The refused line break went to the error log (the last case).
    EXPECT_NE(ErrorLog().find("control characters"), std::string::npos);
}

TEST_F(WebLogin, OnlyAPageOfTheStoreApiMayHandTheLoginBack) {
    // The login page leads to a site of another origin, which tries to hand a login back.
    test::PageServer other("127.0.0.2");
    std::string apiBase;
    ScriptServer api([&other, &apiBase](const std::string& request) {
        const std::string target = Target(request);
        if (StartsWith(target, "/index/index/"))
            return Html("<html><body><script>location.href = '" +
                        platform::WideToUtf8(other.Url(L"/authorize")) +
                        "';</script></body></html>");
        if (StartsWith(target, "/after"))
            return Html("<html><body>after</body></html>");
        return NotFound();
    });
    // apiBase is filled in after the server exists, since its URL is known only then; the handlers
    // read it by reference at request time.
    apiBase = api.Url("");
    // The page on the other host hands a login back, then reports the outcome to the API server's
    // /after, so the test sees it among api's targets.
    other.http().Get("/authorize", [&apiBase](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<html><body><script>setTimeout(function () {\n"
            "  window.wke.call('{\"result\":1,\"openid\":\"stolen\",\"nickname\":\"x\"}')\n"
            "    .then(function (r) { location.href = '" +
                apiBase +
                "/after?' + (r === null ? 'dropped' : 'accepted'); },\n"
                "          function () { location.href = '" +
                apiBase + "/after?refused'; });\n}, 200);</script></body></html>",
            "text/html; charset=utf-8");
    });
    CNewRegDlg dlg(Settings(api.WideUrl("")));
    Run(dlg, [&](HWND h) {
        LogInThrough(dlg, api, L"btnWeChat", L"WeChat");
        Pump(300);
        EXPECT_TRUE(DuiLib::IsWindow(h));
    });
    // The browser dialog dropped the call (the page got no reply) or the engine refused it.
    const std::vector<std::string> after = TargetsOf(api, "/after");
    // Exactly one outcome is reported back.
    ASSERT_EQ(after.size(), 1u);
    // Dropped or refused both pass; only an accepted call fails.
    EXPECT_NE(after[0], "/after?accepted");
    EXPECT_TRUE(dlg.Token().empty());
    EXPECT_EQ(dlg.LoginType(), 0u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(LoginDialog, TheAgreementLinksShowWhenThePartnerAsksAndOpenTheStoreApisPages) {
    test::DesktopLock alone;
    // Never contacted: openAddress only records, so this base only has to show up in the recorded
    // addresses.
    const std::wstring apiBase = L"https://api.example.test:8443";
    {
        CNewRegDlg dlg(Settings(apiBase));  // no oem.ini: shown
        Run(dlg, [&](HWND h) {
            CControlUI* frame = Control(dlg, L"frame_protocol");
            ASSERT_TRUE(frame != nullptr && frame->IsVisible());
            test::SaveScreenshot(h, "dlg_reg_protocol");
            ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btn_service_protocol")));
            // Each link click records one address.
            ASSERT_TRUE(PumpUntil([&] { return opened.size() == 1; }));
            ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btn_secret_protocol")));
            ASSERT_TRUE(PumpUntil([&] { return opened.size() == 2; }));
        });
        EXPECT_EQ(opened, (std::vector<std::wstring>{apiBase + L"/help/8.html",
                                                     apiBase + L"/help/6.html"}));
    }
    // The switch is read each time the dialog opens.
    test::WriteFile(folder_ / "oem.ini", "[new_reg_dlg]\r\nshow_protocol=0\r\n");
    {
        CNewRegDlg dlg(Settings(apiBase));
        Run(dlg, [&](HWND) {
            CControlUI* frame = Control(dlg, L"frame_protocol");
            ASSERT_NE(frame, nullptr);
            EXPECT_FALSE(frame->IsVisible());
        });
    }
}

TEST_F(LoginDialog, TheDeviceIdFollowsTheFreeDownloadSwitchIntoTheLoginRequest) {
    // Kept so the global configuration can be put back once the settings have been read.
    const app::OemConfig saved = app::OemConfig::Current();
    const std::wstring guid = app::EnsureInstallationGuid();
    ASSERT_EQ(guid.size(), 32u);
    app::OemConfig oem = saved;
    oem.freeFiveDL = 1;
    oem.partnerId = L"77";
    app::OemConfig::SetCurrent(oem);
    // With freeFiveDL at 1 the device id is the installation guid, and partnerId is taken from the
    // configuration as well.
    EXPECT_EQ(NewRegDlgSettings::FromConfiguration().deviceId, guid);
    EXPECT_EQ(NewRegDlgSettings::FromConfiguration().partnerId, L"77");

    oem.freeFiveDL = 0;
    app::OemConfig::SetCurrent(oem);
    NewRegDlgSettings settings = NewRegDlgSettings::FromConfiguration();
    // Restored right after the second read, before the checks that follow.
    app::OemConfig::SetCurrent(saved);
    EXPECT_TRUE(settings.deviceId.empty());

    ScriptServer api(SmsServer(R"({"code":1,"data":{"jwt":"j"}})"));
    // Complete points the configuration-read settings at the test server and clock while keeping
    // their empty device id and partner 77.
    Complete(settings, api.WideUrl(""));
    CNewRegDlg dlg(settings);
    EXPECT_TRUE(dlg.DeviceId().empty());
    Run(dlg, [&](HWND h) {
        SetText(dlg, L"userMobile", L"13800138000");
        ASSERT_TRUE(Click(dlg, L"btnSendVeryfyCode"));
        ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }, 10000));
        SetText(dlg, L"verifyCode", L"123456");
        ASSERT_TRUE(Click(dlg, L"btnMobileLogin"));
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 10000));
    });
    const std::vector<std::string> logins = TargetsOf(api, "/api/public_api/");
    ASSERT_EQ(logins.size(), 1u);
    // The login request ends with partner 77 from the configuration and an empty machine_code.
    EXPECT_TRUE(logins[0].ends_with("&partner_id=77&machine_code=")) << logins[0];
}

TEST_F(LoginDialog, CloseFadesTheDialogOutAndLeavesNoLogin) {
    CNewRegDlg dlg(Settings(L"http://127.0.0.1:1"));
    bool sawFading = false;
    const int result = Run(dlg, [&](HWND h) {
        ASSERT_TRUE(Click(dlg, L"btnClose"));
        EXPECT_TRUE(PumpUntil(
            [&] {
                // An opacity below 255 seen at least once while the window still exists marks the
                // fade.
                if (DuiLib::IsWindow(h) && DuiLib::GetWindowOpacity(h) < 255)
                    sawFading = true;
                return !DuiLib::IsWindow(h);
            },
            3000));
    });
    // 1 means the dialog closed itself, not through Run's 99.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(sawFading);
    EXPECT_TRUE(dlg.Token().empty());
    EXPECT_TRUE(dlg.AccountName().empty());
    EXPECT_EQ(dlg.LoginType(), 0u);
}

}  // namespace
}  // namespace lumat::login
