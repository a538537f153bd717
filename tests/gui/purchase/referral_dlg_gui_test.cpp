// The referral code dialogs in real windows with the real skin, clicked and typed into
// through the X server: the own code copied to the desktop's clipboard (and still there
// after the dialog went), and the entry dialog's bind request against a loopback store API
// that checks the exact request: an empty code still sent, a code escaped into the query,
// the store's text shown for refusals and successes alike, and a network failure shown as
// nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "account/login_state.h"
#include "gui_support.h"
#include "integration/net/script_server.h"
#include "platform/codepage.h"
#include "purchase/recommend_dlgs.h"
#include "uilib/ui_clipboard.h"

namespace lumat::purchase {
namespace {

using DuiLib::CControlUI;
using test::HttpReply;
using test::Pump;
using test::PumpUntil;
using test::RunLater;
using test::Script;
using test::ScriptServer;

// The request target of a raw HTTP request: "/path?query".
std::string Target(const std::string& request) {
    const size_t from = request.find(' ');
    const size_t to = request.find(' ', from + 1);
    return from == std::string::npos || to == std::string::npos
               ? std::string()
               : request.substr(from + 1, to - from - 1);
}

Script Json(const std::string& body) {
    return {test::Send(HttpReply(body, "200 OK", "Content-Type: application/json\r\n"))};
}

// Runs a dialog modally; `during` runs inside its modal loop once it is shown. A dialog
// still open afterwards is closed with 99.
int RunDialog(ui::CPlainDialog& dlg, const std::function<void(HWND)>& during) {
    bool ran = false;
    RunLater(300, [&] {
        HWND h = dlg.GetHWND();
        EXPECT_TRUE(test::WaitUntilPlaced(h));
        during(h);
        ran = true;
        if (DuiLib::IsWindow(h))
            DuiLib::PostMessageW(h, WM_CLOSE, 99, 0);
    });
    const int result = dlg.RunModal(nullptr, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
    EXPECT_TRUE(ran);
    return result;
}

CControlUI* Control(ui::CPlainDialog& dlg, const wchar_t* name) {
    return dlg.GetPaintManager().FindControl(name);
}
bool Visible(ui::CPlainDialog& dlg, const wchar_t* name) {
    CControlUI* control = Control(dlg, name);
    return control != nullptr && control->IsVisible();
}

TEST(ShowReferralDialog, TheCopyButtonPutsTheCodeOnTheClipboardAndStaysReplaced) {
    test::DesktopLock alone;
    for (const std::wstring& code : {std::wstring(L"INV42"), std::wstring()}) {
        SCOPED_TRACE(platform::WideToUtf8(code));
        ASSERT_TRUE(DuiLib::SetClipboardText(L"something else"));
        Cshow_recommendkeyDlg dlg(code);
        const int result = RunDialog(dlg, [&](HWND h) {
            EXPECT_EQ(std::wstring(Control(dlg, L"RecommenderCode")->GetText()), code);
            EXPECT_TRUE(Visible(dlg, L"btnCopyCode"));
            EXPECT_FALSE(Visible(dlg, L"CopyCodeOK"));
            if (!code.empty())
                test::SaveScreenshot(h, "dlg_show_recommend");
            ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btnCopyCode")));
            ASSERT_TRUE(PumpUntil([&] { return Visible(dlg, L"CopyCodeOK"); }, 5000));
            EXPECT_FALSE(Visible(dlg, L"btnCopyCode"));
            if (!code.empty())
                test::SaveScreenshot(h, "dlg_show_recommend_copied");
            // Nothing brings the button back while the dialog is open.
            Pump(300);
            EXPECT_FALSE(Visible(dlg, L"btnCopyCode"));
            ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btnClose")));
            EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 5000));
        });
        EXPECT_EQ(result, 1);
        // The code stays on the clipboard after the dialog went.
        EXPECT_EQ(DuiLib::GetClipboardText().value_or(L"<none>"), code);
    }
}

class UseReferralDialog : public testing::Test {
  protected:
    UseReferralSettings Settings(const std::wstring& apiBase) {
        UseReferralSettings settings;
        settings.apiBase = apiBase;
        settings.showText = [this](HWND owner, const std::wstring& text,
                                   const std::wstring& caption, unsigned kind) {
            shown.push_back({owner, text, caption, kind});
            return 1;
        };
        return settings;
    }
    static std::vector<std::string> Targets(ScriptServer& server) {
        std::vector<std::string> found;
        for (const std::string& request : server.requests()) found.push_back(Target(request));
        return found;
    }

    struct Shown {
        HWND owner;
        std::wstring text;
        std::wstring caption;
        unsigned kind;
    };
    std::vector<Shown> shown;
};

TEST_F(UseReferralDialog, ARefusalShowsTheStoresTextAndASuccessShowsItAndCloses) {
    test::DesktopLock alone;
    account::LoginState::Instance().SaveLogin(L"tok-9", L"13800138000", 1);
    int calls = 0;
    ScriptServer api([&calls](const std::string&) {
        // The first code is refused; the second is taken, with an empty text.
        return ++calls == 1 ? Json(R"({"code":0,"msg":"推荐码不存在"})")
                            : Json(R"({"code":1,"msg":""})");
    });
    Cuse_recommendkeyDlg dlg(Settings(api.WideUrl("")));
    const int result = RunDialog(dlg, [&](HWND h) {
        test::SaveScreenshot(h, "dlg_use_recommend");
        // An empty field is sent as it is.
        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btn_active")));
        ASSERT_TRUE(PumpUntil([&] { return shown.size() == 1; }, 10000));
        EXPECT_EQ(shown[0].text, L"推荐码不存在");
        EXPECT_EQ(shown[0].caption, L"提示");
        EXPECT_EQ(shown[0].kind, 0x10u);
        EXPECT_EQ(shown[0].owner, h);
        EXPECT_TRUE(DuiLib::IsWindow(h));

        // The user types a code holding characters that mean something in a query, and a
        // blank: typed into the field, it never presses the send button clicked before.
        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"text_CDKEY")));
        for (const char* key :
             {"a", "b", "numbersign", "c", "space", "ampersand", "x", "equal", "1", "percent"})
            ASSERT_TRUE(test::TypeKey(key));
        ASSERT_TRUE(PumpUntil([&] {
            return std::wstring(Control(dlg, L"text_CDKEY")->GetText()) == L"ab#c &x=1%";
        })) << platform::WideToUtf8(Control(dlg, L"text_CDKEY")->GetText().c_str());
        Pump(300);
        EXPECT_EQ(shown.size(), 1u);
        ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btn_active")));
        ASSERT_TRUE(PumpUntil([&] { return shown.size() == 2; }, 10000));
        // code 1 with an empty text: an empty box, then the dialog closes.
        EXPECT_EQ(shown[1].text, L"");
        EXPECT_EQ(shown[1].caption, L"提示");
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 5000));
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Targets(api),
              (std::vector<std::string>{"/api/activity/bindPid?code=",
                                        "/api/activity/bindPid?code=ab%23c%20%26x%3D1%25"}));
    // The request carries the login token, as every store API request does.
    ASSERT_EQ(api.requests().size(), 2u);
    EXPECT_NE(api.requests()[0].find("X-token:tok-9\r\n"), std::string::npos) << api.requests()[0];
    account::LoginState::Instance().ClearLogin();
}

TEST_F(UseReferralDialog, NoReplyOrAnUnexpectedReplyShowsNothingAndKeepsTheDialogOpen) {
    test::DesktopLock alone;
    int calls = 0;
    ScriptServer api([&calls](const std::string&) -> Script {
        switch (++calls) {
            case 1:
                return {test::Reset()};
            case 2:
                return Json("<html>busy</html>");
            default:
                return Json(R"({"msg":"no code here"})");
        }
    });
    Cuse_recommendkeyDlg dlg(Settings(api.WideUrl("")));
    const int result = RunDialog(dlg, [&](HWND h) {
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(test::RealClickControl(h, Control(dlg, L"btn_active")));
            ASSERT_TRUE(
                PumpUntil([&] { return static_cast<int>(api.requests().size()) >= i; }, 10000));
            Pump(300);
            EXPECT_TRUE(DuiLib::IsWindow(h));
        }
        EXPECT_TRUE(shown.empty());
    });
    EXPECT_EQ(result, 99);
}

TEST_F(UseReferralDialog, ClosingTheDialogCallsOffARequestTheStoreHolds) {
    ScriptServer api([](const std::string&) -> Script { return {test::Hold()}; });
    Cuse_recommendkeyDlg dlg(Settings(api.WideUrl("")));
    const int result = RunDialog(dlg, [&](HWND h) {
        // The click's handler waits for the reply in a nested loop; closing the window from
        // within that loop ends the wait at once, though the store never answers.
        RunLater(50, [&] {
            ASSERT_TRUE(PumpUntil([&] { return api.requests().size() == 1; }, 10000));
            DuiLib::PostMessageW(h, WM_CLOSE, 0, 0);
        });
        test::ClickControl(h, Control(dlg, L"btn_active"));
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h); }, 5000));
    });
    EXPECT_NE(result, 99);
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace lumat::purchase
