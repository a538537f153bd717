// The user info panel on its own, opened from a small owner window that records what the
// panel sends it: the filling for logged-in and logged-out users (VIP mark, head picture,
// DPI size), the copy of the user id to the clipboard, each button's message, and closing
// on Escape, on focus loss and after a button. Opened, clicked and typed at with real X
// input.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "account/login_state.h"
#include "gui_support.h"
#include "login/user_info.h"
#include "messages/client_messages.h"
#include "support/temp_env.h"
#include "user_info_world.h"

namespace lumat::login {
namespace {

using DuiLib::CControlUI;
using test::Pump;
using test::PumpUntil;

// Stands for the main window: a title-bar-like button the panel hangs from, a label away
// from the panel to click for focus loss, and a record of every client message received.
class OwnerWindow : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
  public:
    // One entry per message the owner records; key is filled only for WM_SHOW_KEYED_MESSAGE with a
    // non-zero lParam, so plain messages are expected as {message, L""}. The defaulted == lets
    // whole vectors be compared in EXPECT_EQ.
    struct Received {
        UINT message;
        std::wstring key;  // the record of WM_SHOW_KEYED_MESSAGE
        bool operator==(const Received&) const = default;
    };
    // Appended in arrival order by HandleMessage and never cleared here; a test that checks
    // several clicks clears it between them.
    std::vector<Received> received;

    // Fails if Create returns null or if the window never gets a positive right edge within
    // PumpUntil's wait, which the test treats as not yet placed on screen.
    bool Open() {
        if (Create(nullptr, L"owner", WS_OVERLAPPEDWINDOW, 0, 40, 40, 700, 560) == nullptr)
            return false;
        DuiLib::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        return PumpUntil([&] { return test::OuterWindowRect(m_hWnd).right > 0; });
    }
    CControlUI* Control(const wchar_t* name) { return m_pm.FindControl(name); }
    DuiLib::CPaintManagerUI& Manager() { return m_pm; }

    // Only a click from btnLogin opens a panel. The panel is made with new and is reached
    // afterwards only through CUserInfo::Current().
    void Notify(DuiLib::TNotifyUI& msg) override {
        if (msg.sType != L"click" || msg.pSender == nullptr ||
            msg.pSender->GetName() != L"btnLogin")
            return;
        const RECT& rc = msg.pSender->GetPos();
        // The point is 12 pixels below the button's bottom-left corner in client coordinates;
        // ClientToScreen turns it into the screen position given to ShowAt.
        POINT pt{rc.left, rc.bottom + 12};
        DuiLib::ClientToScreen(m_hWnd, &pt);
        (new CUserInfo(m_hWnd))->ShowAt(msg.pSender, pt.x, pt.y);
    }

    // WM_CREATE builds the layout, the client-message range is recorded and answered before the
    // paint manager sees it, and every other message goes to the paint manager first, then to the
    // default handling.
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg == WM_CREATE) {
            m_pm.Init(m_hWnd);
            DuiLib::CDialogBuilder builder;
            // The "elsewhere" label sits at the top left, and the button is pushed 300 pixels
            // right by its padding, so a click on the label lands away from a panel hanging below
            // the button.
            m_pm.AttachDialog(builder.Create(
                L"<Window size=\"700,560\"><VerticalLayout bkcolor=\"#FFF0F0F0\">"
                L"<Label name=\"elsewhere\" text=\"elsewhere\" height=\"30\" width=\"120\"/>"
                L"<Button name=\"btnLogin\" text=\"未登录\" width=\"80\" height=\"30\" "
                L"padding=\"300,0,0,0\" bkcolor=\"#FFCCDDFF\"/>"
                L"</VerticalLayout></Window>",
                nullptr, nullptr, &m_pm));
            m_pm.AddNotifier(this);
            return 0;
        }
        // Every id from WM_LOGGED_OUT to WM_SHOW_ERROR inclusive is recorded; the button test
        // expects WM_SHOW_LOGIN, WM_SHOW_PAY and the referral messages to land here too.
        if (uMsg >= WM_LOGGED_OUT && uMsg <= WM_SHOW_ERROR) {
            std::wstring key;
            // lParam is read as a pointer to the sender's std::wstring and copied into key during
            // this call; a zero lParam leaves the key empty.
            if (uMsg == WM_SHOW_KEYED_MESSAGE && lParam != 0)
                key = *reinterpret_cast<const std::wstring*>(lParam);
            received.push_back({uMsg, key});
            return 0;
        }
        LRESULT result = 0;
        // When the paint manager reports the message as handled, its result is returned and
        // CWindowWnd never sees it.
        if (m_pm.MessageHandler(uMsg, wParam, lParam, result))
            return result;
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }

  protected:
    const wchar_t* GetWindowClassName() const override { return L"UserInfoOwner"; }

  private:
    DuiLib::CPaintManagerUI m_pm;
};

// Each test gets a fresh owner window and a logged-out state with no head picture file; a panel
// left open by a test is destroyed in TearDown.
class UserInfoPanel : public testing::Test {
  protected:
    void SetUp() override {
        state().ClearLogin();
        state().SetHeadPicture(test::World().dataFolder / "pic_head.jpg");
        // Deleting the picture makes each test start with the default head picture; a missing file
        // is not an error for remove.
        std::filesystem::remove(state().Snapshot().headPicture);
        ASSERT_TRUE(owner_.Open());
    }
    void TearDown() override {
        if (CUserInfo* panel = CUserInfo::Current())
            DuiLib::DestroyWindow(panel->GetHWND());
        // Lets the destroyed panel finish going before the login is cleared and the next test
        // builds its owner.
        Pump(100);
        state().ClearLogin();
    }

    static account::LoginState& state() { return account::LoginState::Instance(); }

    // Logs a user in with this record, as the login and a refresh would.
    void LogIn(int points, std::string startTime, std::string stopTime) {
        // The same token is given to ApplyUserInfo below; the record is applied under the login
        // just saved.
        state().SaveLogin(L"tok-panel", L"13800000000", account::kLoginSms);
        account::UserInfoV1 info;
        // userIdText 4711, not userId 99, is what the copy test expects on the clipboard.
        info.userIdText = L"4711";
        info.userId = 99;
        info.accountName = L"小明";
        info.levelText = L"白银会员";
        info.points = points;
        info.startTime = std::move(startTime);
        info.stopTime = std::move(stopTime);
        // An ASSERT inside this void helper only returns from the helper; the calling test goes on
        // unless it checks for fatal failures.
        ASSERT_TRUE(state().ApplyUserInfo(L"tok-panel", info));
    }

    // Opens the panel with a real click on the owner's button.
    CUserInfo* OpenPanel() {
        // The real click goes through Notify, which creates the panel; any failed step returns
        // nullptr so callers can ASSERT_NE.
        if (!test::RealClickControl(owner_.GetHWND(), owner_.Control(L"btnLogin")))
            return nullptr;
        if (!PumpUntil([] {
                return CUserInfo::Current() != nullptr &&
                       test::OuterWindowRect(CUserInfo::Current()->GetHWND()).right > 0;
            }))
            return nullptr;
        // Gives the panel 150 ms to fill its controls after its window appears.
        Pump(150);
        return CUserInfo::Current();
    }
    // Both helpers return nullptr when no panel is open, e.g. after Escape has closed it.
    HWND PanelWindow() { return CUserInfo::Current() ? CUserInfo::Current()->GetHWND() : nullptr; }
    CControlUI* PanelControl(const wchar_t* name) {
        return CUserInfo::Current() ? CUserInfo::Current()->PaintManager().FindControl(name)
                                    : nullptr;
    }
    bool Shown(const wchar_t* name) {
        CControlUI* control = PanelControl(name);
        // A missing control counts as not shown.
        return control != nullptr && control->IsOwnVisible();
    }
    std::wstring Text(const wchar_t* name) {
        CControlUI* control = PanelControl(name);
        // "<missing>" makes a missing control fail every text comparison, including one with the
        // empty string.
        return control != nullptr ? std::wstring(control->GetText()) : L"<missing>";
    }

    // Declared before owner_, so it is constructed before the owner window and destroyed after it.
    test::DesktopLock desktop_;
    OwnerWindow owner_;
};

// 29 points without a period gives no mark and 30 gives one; a period with a start shows the mark
// at any point count. text_time shows the stop date, empty when there is none. Each case logs in,
// opens, checks and closes with Escape, so the next case opens a new panel.
TEST_F(UserInfoPanel, TheVipMarkFollowsThePointsAndThePeriod) {
    struct Case {
        int points;
        const char* start;
        const char* stop;
        bool mark;
        const wchar_t* time;
    };
    const Case cases[] = {
        {29, "", "", false, L""},
        {30, "", "", true, L""},
        // A VIP period whose end the server left empty still shows the mark.
        {0, "2026-01-01", "", true, L""},
        {5, "2026-01-01", "2027-01-01", true, L"2027-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "points " << c.points << " stop '" << c.stop << "'");
        LogIn(c.points, c.start, c.stop);
        ASSERT_NE(OpenPanel(), nullptr);
        EXPECT_EQ(Shown(L"pic_vip"), c.mark);
        EXPECT_EQ(Text(L"text_time"), c.time);
        // The level text and the points joined, e.g. L"白银会员 积分:30" for 30 points.
        EXPECT_EQ(Text(L"text_vip"), L"白银会员 积分:" + std::to_wstring(c.points));
        EXPECT_EQ(Text(L"UserInfoAccount"), L"小明");
        EXPECT_TRUE(Shown(L"UserInfoLogin"));
        EXPECT_TRUE(Shown(L"UserInfoVip"));
        EXPECT_FALSE(Shown(L"btnLogin"));
        test::SaveScreenshot(PanelWindow(), "user_info_points_" + std::to_string(c.points));
        // Captured before Escape because PanelWindow() gives null once the panel is gone.
        HWND panel = PanelWindow();
        ASSERT_TRUE(test::PressKey(panel, "Escape"));
        ASSERT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(panel); }));
        // Current() is cleared when the panel closes, so OpenPanel in the next case waits for a
        // new panel.
        EXPECT_EQ(CUserInfo::Current(), nullptr);
    }
}

TEST_F(UserInfoPanel, TheHeadPictureShowsWhenItsFileExistsElseTheDefault) {
    LogIn(10, "", "");
    ASSERT_NE(OpenPanel(), nullptr);
    EXPECT_TRUE(Shown(L"UserInfo_defaultPic"));
    EXPECT_FALSE(Shown(L"UserInfo_Pic"));
    ASSERT_TRUE(test::PressKey(PanelWindow(), "Escape"));
    // Waits for the first panel to go so the second OpenPanel opens a new panel after the file has
    // been written.
    ASSERT_TRUE(PumpUntil([] { return CUserInfo::Current() == nullptr; }));

    std::filesystem::path picture = state().Snapshot().headPicture;
    test::WriteFile(picture, test::HeadPicturePng());
    ASSERT_NE(OpenPanel(), nullptr);
    EXPECT_FALSE(Shown(L"UserInfo_defaultPic"));
    EXPECT_TRUE(Shown(L"UserInfo_Pic"));
    // The background image must be exactly what HeadPictureImage gives for the picture's path.
    EXPECT_EQ(std::wstring(PanelControl(L"UserInfo_Pic")->GetBkImage()), HeadPictureImage(picture));
    test::SaveScreenshot(PanelWindow(), "user_info_head_picture");
}

TEST_F(UserInfoPanel, LoggedOutItInvitesToLogInAt260By220At96Dpi) {
    // Asserted first: 260 by 220 is the expected size only at 96 DPI, as the next test's table
    // shows.
    ASSERT_EQ(DuiLib::CDPI::GetMainMonitorDPI(), 96) << "the test display runs at 96 DPI";
    ASSERT_NE(OpenPanel(), nullptr);
    EXPECT_FALSE(Shown(L"UserInfoLogin"));
    EXPECT_EQ(Text(L"text_vip"), L"登录后可获得更多功能");
    EXPECT_TRUE(Shown(L"btnLogin"));
    EXPECT_FALSE(Shown(L"UserInfoVip"));
    EXPECT_FALSE(Shown(L"btnBuyVIP2"));
    EXPECT_FALSE(Shown(L"recommend"));
    // The size can arrive after the window shows, so it is polled; the reads below report the
    // actual numbers when the wait fails.
    EXPECT_TRUE(PumpUntil([&] {
        RECT rc{};
        DuiLib::GetClientRect(PanelWindow(), &rc);
        return rc.right - rc.left == 260 && rc.bottom - rc.top == 220;
    }));
    RECT rc{};
    DuiLib::GetClientRect(PanelWindow(), &rc);
    EXPECT_EQ(rc.right - rc.left, 260);
    EXPECT_EQ(rc.bottom - rc.top, 220);
    test::SaveScreenshot(PanelWindow(), "user_info_logged_out");
}

TEST_F(UserInfoPanel, TheLoggedOutSizeFollowsTheMonitorDpi) {
    struct Case {
        int dpi;
        SIZE size;
    };
    // 120 gives 325 by 275 (1.25 times), 144 gives 390 by 330 (1.5 times), 168 and 240 give 520 by
    // 440 (twice), and 150 and 167 fall back to 260 by 220.
    for (const Case& c :
         {Case{96, {260, 220}}, Case{120, {325, 275}}, Case{144, {390, 330}}, Case{150, {260, 220}},
          Case{167, {260, 220}}, Case{168, {520, 440}}, Case{240, {520, 440}}}) {
        SIZE size = LoggedOutPanelSize(c.dpi);
        EXPECT_EQ(size.cx, c.size.cx) << c.dpi;
        EXPECT_EQ(size.cy, c.size.cy) << c.dpi;
    }
}

TEST_F(UserInfoPanel, CopyPutsTheNumericUserIdOnAClipboardThatOutlivesThePanel) {
    LogIn(10, "", "");
    ASSERT_NE(OpenPanel(), nullptr);
    HWND panel = PanelWindow();
    ASSERT_TRUE(test::RealClickControl(panel, PanelControl(L"UserInfoCopyAccount")));
    // Waits for both the message and the panel's closing; the 100 ms after it lets a second
    // message arrive before the exact comparison.
    ASSERT_TRUE(PumpUntil([&] { return !owner_.received.empty() && !DuiLib::IsWindow(panel); }));
    Pump(100);
    std::vector<OwnerWindow::Received> expected{{WM_SHOW_KEYED_MESSAGE, L"CopyClipboard"}};
    EXPECT_EQ(owner_.received, expected);
    // Read back as any program would, after the panel that copied has gone.
    std::optional<std::wstring> text = DuiLib::GetClipboardText();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, L"4711");
}

// Each case clears the record, sets the login the button needs (btnLogin only logged out), clicks,
// and expects the panel closed and exactly one message with no key. Both purchase buttons send
// WM_SHOW_PAY.
TEST_F(UserInfoPanel, EveryButtonSendsItsMessageToTheMainWindowAndClosesThePanel) {
    struct Case {
        const wchar_t* button;
        bool loggedIn;
        UINT message;
    };
    const Case cases[] = {
        {L"btnLogin", false, WM_SHOW_LOGIN},
        {L"UserInfoVip", true, WM_SHOW_PAY},
        {L"btnBuyVIP2", true, WM_SHOW_PAY},
        {L"btn_recommend", true, WM_SHOW_OWN_REFERRAL},
        {L"btn_myrecommend", true, WM_ENTER_REFERRAL},
        {L"UserInfoUnLogin", true, WM_LOGGED_OUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.message);
        owner_.received.clear();
        if (c.loggedIn)
            LogIn(10, "", "");
        else
            state().ClearLogin();
        ASSERT_NE(OpenPanel(), nullptr);
        HWND panel = PanelWindow();
        CControlUI* button = PanelControl(c.button);
        ASSERT_NE(button, nullptr);
        // The second purchase button is never shown by the filling; it still answers.
        if (!button->IsVisible()) {
            // Made visible and laid out before the real click, since a click on a hidden control
            // would hit something else.
            button->SetVisible(true);
            Pump(100);
        }
        ASSERT_TRUE(test::RealClickControl(panel, button));
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(panel); }));
        Pump(50);
        std::vector<OwnerWindow::Received> expected{{c.message, L""}};
        EXPECT_EQ(owner_.received, expected);
    }
}

TEST_F(UserInfoPanel, ClickingElsewhereClosesIt) {
    LogIn(10, "", "");
    ASSERT_NE(OpenPanel(), nullptr);
    HWND panel = PanelWindow();
    // The click on the owner counts as focus loss only once the panel is the active window.
    ASSERT_TRUE(PumpUntil([&] { return DuiLib::GetActiveWindow() == panel; }));
    ASSERT_TRUE(test::RealClickControl(owner_.GetHWND(), owner_.Control(L"elsewhere")));
    EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(panel); }));
    EXPECT_EQ(CUserInfo::Current(), nullptr);
    // Closing by focus loss sends nothing to the owner.
    EXPECT_TRUE(owner_.received.empty());
}

TEST_F(UserInfoPanel, ItStaysInsideTheWorkArea) {
    // Worked case with this 1000 by 700 area: at (900,650) a 294 by 276 panel moves to (1000-294,
    // 700-276) = (706,424). A panel taller than the area goes to y 0, one wider goes to x 0.
    const RECT area{0, 0, 1000, 700};
    struct Case {
        int left, top;
        SIZE size;
        POINT expected;
    };
    const Case cases[] = {
        {100, 100, {294, 276}, {100, 100}},
        {900, 650, {294, 276}, {706, 424}},  // moved up and left to end at the edges
        {100, 100, {294, 900}, {100, 0}},    // taller than the work area: to its top
        {-50, 100, {1200, 276}, {0, 100}},   // wider: to its left
    };
    for (const Case& c : cases) {
        POINT pt = KeepInsideWorkArea(c.left, c.top, c.size, area);
        EXPECT_EQ(pt.x, c.expected.x) << c.left << "," << c.top;
        EXPECT_EQ(pt.y, c.expected.y) << c.left << "," << c.top;
    }

    // Asked for below the screen's bottom right, the real panel ends inside the work area.
    LogIn(10, "", "");
    RECT work = DuiLib::GetWorkArea();
    auto* panel = new CUserInfo(owner_.GetHWND());
    // Asked for 20 pixels inside the bottom-right corner, the panel would overflow; its rectangle
    // must end inside the work area.
    ASSERT_TRUE(panel->ShowAt(owner_.Control(L"btnLogin"), work.right - 20, work.bottom - 20));
    Pump(200);
    RECT rc{};
    ASSERT_TRUE(DuiLib::GetWindowRect(panel->GetHWND(), &rc));
    EXPECT_LE(rc.right, work.right);
    EXPECT_LE(rc.bottom, work.bottom);
    // Rules out a window that fits only by being tiny.
    EXPECT_GT(rc.right - rc.left, 100);
}

}  // namespace
}  // namespace lumat::login
