// The shared small windows in real windows with the real skin: the message box by kind and
// by way of closing, the language lookups showing it, the about box and the toast.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/language.h"
#include "gui_support.h"
#include "platform/registry.h"
#include "support/temp_env.h"
#include "ui/about_dlg.h"
#include "ui/base_frame.h"
#include "ui/message_dlg.h"
#include "ui/toast.h"

namespace lumat::test {
namespace {

using namespace DuiLib;

// The open dialog of class LUMATDialogClass, found as another program would find it.
CPaintManagerUI* OpenDialog(HWND* window = nullptr) {
    // The window is found by the class name all the shared dialogs use, so this returns whichever
    // of them is open.
    HWND h = FindWindowW(ui::kDialogClassName, nullptr);
    if (window != nullptr)
        *window = h;
    return GetWindowPaintManager(h);
}

bool Shown(CPaintManagerUI* pm, const wchar_t* name) {
    CControlUI* c = pm->FindControl(name);
    // A missing control counts as not shown, so callers can ask about names a layout may lack.
    return c != nullptr && c->IsVisible();
}

// The second control named btnClose: the title bar's close button.
CControlUI* TitleBarClose(CPaintManagerUI* pm) {
    // FindControl by name returns the first match, the dialog's own button; the predicate skips it
    // and finds the other one.
    CControlUI* first = pm->FindControl(L"btnClose");
    return pm->GetRoot()->FindControl(
        [first](CControlUI* c) { return c != first && c->GetName() == L"btnClose"; });
}

// Looks for the dialog from within its modal loop, again and again (never waiting there,
// which would wait under the loop), and acts on it once it is on the screen.
void ActOnDialogWhenShown(std::function<void(HWND, CPaintManagerUI*)> act) {
    // Each try is a fresh timer, so the modal loop keeps running between tries; waiting inside the
    // callback would block the very dialog it looks for.
    RunLater(50, [act] {
        HWND h = nullptr;
        CPaintManagerUI* pm = OpenDialog(&h);
        // Not found yet, or its right edge not yet positive, which means it is not on screen yet:
        // try again in 50 ms.
        if (pm == nullptr || OuterWindowRect(h).right <= 0) {
            ActOnDialogWhenShown(act);
            return;
        }
        // Gives the dialog time to finish appearing before any input reaches it.
        Pump(300);
        act(h, pm);
    });
}

class Dialogs : public ::testing::Test {
  protected:
    TempEnv env;
};

TEST_F(Dialogs, MessageBoxIconsAndButtonsByKind) {
    // Each row gives a message box kind, the one icon expected to be visible, whether a yes button
    // shows, and a screenshot name.
    struct Case {
        unsigned kind;
        const wchar_t* icon;
        bool twoButtons;
        const char* shot;
    } cases[] = {
        {0x10, L"errorLogo", false, "dlg_message_error"},
        {0x20, L"warnLogo", false, "dlg_message_warning_0x20"},
        {0x30, L"errorLogo", false, "dlg_message_0x30"},
        {0x40, L"infoLogo", false, "dlg_message_info"},
        {0x04, L"infoLogo", true, "dlg_message_yesno"},
        {0x00, L"infoLogo", false, "dlg_message_plain"},
    };
    for (const Case& c : cases) {
        bool inspected = false;
        // Runs inside the box's modal loop; inspected proves these checks ran before
        // ShowMessageBox returned.
        RunLater(50, [&] {
            HWND h = nullptr;
            CPaintManagerUI* pm = OpenDialog(&h);
            ASSERT_NE(pm, nullptr);
            for (const wchar_t* icon : {L"infoLogo", L"errorLogo", L"warnLogo"})
                EXPECT_EQ(Shown(pm, icon), std::wstring(icon) == c.icon) << c.kind;
            EXPECT_EQ(pm->FindControl(L"caption")->GetText(), L"提示");
            EXPECT_EQ(pm->FindControl(L"context")->GetText(), L"模板已下载完成，是否现在打开？");
            EXPECT_EQ(Shown(pm, L"btnYes"), c.twoButtons) << c.kind;
            // The btnClose label depends on the buttons: the cancel text when there is a yes
            // button, the OK text when there is none.
            EXPECT_EQ(pm->FindControl(L"btnClose")->GetText(), c.twoButtons ? L"取消" : L"确定");
            // The window has no title text; the caption is a control, checked above.
            EXPECT_EQ(GetWindowTextW(h), L"");
            EXPECT_EQ(X11WindowClass(h), "LUMATDialogClass");
            SaveScreenshot(h, c.shot);
            inspected = true;
            // Clicking btnClose ends the box, and it answers IDNO whatever the kind.
            ClickControl(h, pm->FindControl(L"btnClose"));
        });
        EXPECT_EQ(ui::ShowMessageBox(nullptr, L"模板已下载完成，是否现在打开？", L"提示", c.kind),
                  IDNO);
        EXPECT_TRUE(inspected) << c.kind;
        // Once ShowMessageBox returns, no dialog of the class is left.
        EXPECT_EQ(FindWindowW(ui::kDialogClassName, nullptr), nullptr);
    }
}

TEST_F(Dialogs, MessageBoxResultsForEveryWayOfClosing) {
    DesktopLock alone;
    struct Way {
        const char* name;
        std::function<void(HWND, CPaintManagerUI*)> close;
        int want;
    } ways[] = {
        {"yes button",
         [](HWND h, CPaintManagerUI* pm) { ClickControl(h, pm->FindControl(L"btnYes")); }, IDYES},
        {"no button",
         [](HWND h, CPaintManagerUI* pm) { ClickControl(h, pm->FindControl(L"btnClose")); }, IDNO},
        {"title bar close", [](HWND h, CPaintManagerUI* pm) { ClickControl(h, TitleBarClose(pm)); },
         IDNO},
        {"system close",
         [](HWND h, CPaintManagerUI*) { SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDNO},
        {"escape",
         [](HWND h, CPaintManagerUI*) {
             if (!PressKey(h, "Escape")) {
                 ADD_FAILURE() << "the key could not be typed";
                 DestroyWindow(h);
             }
         },
         IDNO},
    };
    for (const Way& way : ways) {
        RunLater(80, [&] {
            HWND h = nullptr;
            CPaintManagerUI* pm = OpenDialog(&h);
            ASSERT_NE(pm, nullptr) << way.name;
            // Without a second btnClose, TitleBarClose would give null and the title bar row would
            // click nothing.
            ASSERT_NE(TitleBarClose(pm), nullptr);
            way.close(h, pm);
        });
        // Only the yes button gives IDYES; every other way of closing gives IDNO.
        EXPECT_EQ(ui::ShowMessageBox(nullptr, L"确定退出吗？", L"提示", MB_YESNO), way.want)
            << way.name;
    }
}

// The box's buttons under the real pointer, and the about box closed by a real click or a
// real Escape: what the user does, not the library's synthetic clicks.
TEST_F(Dialogs, TheMessageBoxAndTheAboutBoxAnswerTheRealPointerAndEscape) {
    DesktopLock alone;
    struct Way {
        const char* name;
        unsigned kind;
        std::function<void(HWND, CPaintManagerUI*)> act;
        int want;
    } ways[] = {
        {"确定 of a yes/no box", MB_YESNO,
         [](HWND h, CPaintManagerUI* pm) {
             EXPECT_TRUE(RealClickControl(h, pm->FindControl(L"btnYes")));
         },
         IDYES},
        {"取消 of a yes/no box", MB_YESNO,
         [](HWND h, CPaintManagerUI* pm) {
             EXPECT_TRUE(RealClickControl(h, pm->FindControl(L"btnClose")));
         },
         IDNO},
        {"the single 确定 of an information box", 0x40,
         [](HWND h, CPaintManagerUI* pm) {
             EXPECT_TRUE(RealClickControl(h, pm->FindControl(L"btnClose")));
         },
         IDNO},
        {"the title bar's close button", MB_YESNO,
         [](HWND h, CPaintManagerUI* pm) { EXPECT_TRUE(RealClickControl(h, TitleBarClose(pm))); },
         IDNO},
    };
    for (const Way& way : ways) {
        // Labels any failure raised in the callback or in the checks below with the row's name.
        SCOPED_TRACE(way.name);
        // Scheduled before the box opens, since ShowMessageBox blocks until the box is closed.
        ActOnDialogWhenShown(way.act);
        EXPECT_EQ(ui::ShowMessageBox(nullptr, L"确定退出吗？", L"提示", way.kind), way.want);
        EXPECT_EQ(FindWindowW(ui::kDialogClassName, nullptr), nullptr);
    }

    for (const char* how : {"close button", "escape"}) {
        SCOPED_TRACE(how);
        bool acted = false;
        ActOnDialogWhenShown([&](HWND h, CPaintManagerUI* pm) {
            // acted records whether the key or the real click went through; it is read only after
            // ShowOver returns.
            acted = std::string(how) == "escape"
                        ? PressKey(h, "Escape")
                        : RealClickControl(h, pm->FindControl(L"btnClose"));
        });
        // ShowOver returns only once the box is closed, which is why acted can be checked right
        // after.
        ui::CAboutDlg::ShowOver(nullptr, false);
        EXPECT_TRUE(acted);
        EXPECT_EQ(FindWindowW(ui::kDialogClassName, nullptr), nullptr);
    }
}

TEST_F(Dialogs, ShowMessageOfTheLanguageLookupsShowsTheMessageBox) {
    // Routes app::ShowMessage to the message box, so the lookup below opens a dialog the callback
    // can find.
    ui::InstallMessagePresenter();
    std::wstring shownText, shownTitle;
    RunLater(50, [&] {
        HWND h = nullptr;
        CPaintManagerUI* pm = OpenDialog(&h);
        ASSERT_NE(pm, nullptr);
        shownText = pm->FindControl(L"context")->GetText();
        shownTitle = pm->FindControl(L"caption")->GetText();
        // Clicking yes makes ShowMessage return IDYES, which shows that the box answered the call.
        ClickControl(h, pm->FindControl(L"btnYes"));
    });
    // No language file here: the fallback is shown.
    app::SetLanguageFolder(env.root());
    // NoSuchKey has no entry, so the text passed last is what the box shows.
    EXPECT_EQ(app::ShowMessage(L"NoSuchKey", nullptr, MB_YESNO, L"备用文字"), IDYES);
    EXPECT_EQ(shownText, L"备用文字");
    // Both settings are reset so that later tests do not see this presenter or this folder.
    app::SetMessagePresenter(nullptr);
    app::SetLanguageFolder({});
}

TEST_F(Dialogs, AboutBoxShowsTheInstalledVersionAndHidesTheCompanyWhenAsked) {
    // The version written here is the one the about box is expected to show in LabelVersion.
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, platform::kLumatKey,
                                       L"Version", L"2.3.4"));
    for (bool hide : {false, true}) {
        bool inspected = false;
        RunLater(80, [&] {
            HWND h = nullptr;
            CPaintManagerUI* pm = OpenDialog(&h);
            ASSERT_NE(pm, nullptr);
            EXPECT_EQ(pm->FindControl(L"LabelVersion")->GetText(), L"2.3.4");
            // The site label, the site button and the company name are shown only when hide is
            // false.
            for (const wchar_t* name : {L"labelSite", L"buttonSite", L"CompanyName"})
                EXPECT_EQ(Shown(pm, name), !hide) << hide;
            if (!hide)
                SaveScreenshot(h, "dlg_about");
            inspected = true;
            ClickControl(h, pm->FindControl(L"btnClose"));
        });
        ui::CAboutDlg::ShowOver(nullptr, hide);
        EXPECT_TRUE(inspected);
        EXPECT_EQ(FindWindowW(ui::kDialogClassName, nullptr), nullptr);
    }
}

// ---- Toast ----

class ToastOwner : public ui::MyBaseFrame<1> {
  public:
    // A plain 700 by 500 frame for the toast to sit over.
    ToastOwner() : MyBaseFrame<1>(0) {}

  protected:
    const wchar_t* GetFrameClassName() const override { return L"LUMATToastOwner"; }
    CStdString GetLayoutFile() const override {
        return CStdString(
            LR"(<Window size="700,500"><VerticalLayout bkcolor="#FFF7F8FA"/></Window>)");
    }
};

class Toasts : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts with the owner at (100,100), 700 by 500 and shown; the pump lets it
        // appear.
        owner = new ToastOwner;
        h = owner->Create(nullptr, L"owner", WS_OVERLAPPEDWINDOW, 0);
        owner->MoveWindowTo(100, 100, 700, 500, SWP_NOZORDER);
        owner->ShowWindow(true);
        Pump(100);
    }
    void TearDown() override {
        // Destroying the owner window ends the toast too, so Instance returns null afterwards.
        DestroyWindow(h);
        // The toast is owned by the window and went with it.
        EXPECT_EQ(ui::CToast::Instance(), nullptr);
    }
    bool WaitIdle(int ms) {
        return PumpUntil(
            [] {
                return ui::CToast::Instance() == nullptr ||
                       ui::CToast::Instance()->GetState() == ui::CToast::kIdle;
            },
            ms);
    }
    TempEnv env;
    ToastOwner* owner = nullptr;
    HWND h = nullptr;
};

TEST_F(Toasts, TheSameTextTwiceInARowIsShownOnce) {
    // The first Show creates the single toast, which Instance then returns.
    ui::CToast::Show(h, L"你已被强制下线", false, 2000);
    ui::CToast* toast = ui::CToast::Instance();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->QueueLength(), 1u);
    // Equal to the last queued text, so it is not queued again.
    ui::CToast::Show(h, L"你已被强制下线", false, 2000);
    EXPECT_EQ(toast->QueueLength(), 1u);
    // Taken off the queue once it shows: the text on screen is the reference then.
    EXPECT_TRUE(PumpUntil(
        [&] { return toast->GetState() == ui::CToast::kShowing && toast->QueueLength() == 0; }));
    // Now compared with the text on screen, so again it is not queued.
    ui::CToast::Show(h, L"你已被强制下线", false, 2000);
    EXPECT_EQ(toast->QueueLength(), 0u);
    HWND th = FindWindowW(ui::kToastClassName, nullptr);
    EXPECT_TRUE(IsWindowVisible(th));
    SaveScreenshot(th, "Toast");
    // Another text queues; the same again at the front is compared with the first entry.
    ui::CToast::Show(h, L"第二条", false, 500);
    // Queued at the front, the text is compared with the queue's first entry, equal here, so the
    // length stays 1.
    ui::CToast::Show(h, L"第二条", true, 500);
    EXPECT_EQ(toast->QueueLength(), 1u);
}

TEST_F(Toasts, AnEmptyTextIsIgnoredWhileNothingIsShown) {
    // With nothing showing, an empty text is dropped: no queue entry, and the toast stays idle and
    // hidden.
    ui::CToast::Show(h, L"", false, 2000);
    ui::CToast* toast = ui::CToast::Instance();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->QueueLength(), 0u);
    EXPECT_EQ(toast->GetState(), ui::CToast::kIdle);
    EXPECT_FALSE(IsWindowVisible(FindWindowW(ui::kToastClassName, nullptr)));
}

TEST_F(Toasts, QueuedTextsFadeInOneAfterAnotherAndTheLastFadesOut) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    ui::CToast::Show(h, L"第一条", false, 300);
    ui::CToast::Show(h, L"第二条", false, 300);
    ui::CToast* toast = ui::CToast::Instance();
    ASSERT_NE(toast, nullptr);
    // The first text starts at once; the second waits in the queue.
    EXPECT_EQ(toast->CurrentText(), L"第一条");
    int maxOpacity = 0;
    Clock::time_point second{}, idle{};
    // Samples the peak opacity, the moment the second text appears and the moment the toast goes
    // idle, with up to 10 s allowed.
    PumpUntil(
        [&] {
            maxOpacity = std::max(maxOpacity, toast->GetOpacity());
            if (second == Clock::time_point{} && toast->CurrentText() == L"第二条")
                second = Clock::now();
            if (toast->GetState() == ui::CToast::kIdle) {
                idle = Clock::now();
                return true;
            }
            return false;
        },
        10000);
    ASSERT_NE(second, Clock::time_point{});
    ASSERT_NE(idle, Clock::time_point{});
    auto ms = [](auto d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    // The first fades in over 50 ticks of 10 ms, then stays 300 ms.
    EXPECT_GE(ms(second - start), 800 - 20);
    // The second fades in from transparent, stays 300 + 50 ms, then fades out.
    EXPECT_GE(ms(idle - second), 1000 - 20);
    // The lower bounds above leave 20 ms for timer jitter; this upper bound catches a toast that
    // never settles.
    EXPECT_LT(ms(idle - start), 8000);
    EXPECT_GE(maxOpacity, ui::kToastOpacityMax);
    // After the last fade-out the toast is idle, with no text and its window hidden.
    EXPECT_EQ(toast->CurrentText(), L"");
    EXPECT_FALSE(IsWindowVisible(FindWindowW(ui::kToastClassName, nullptr)));
}

TEST_F(Toasts, HiddenWhileTheOwnerIsHiddenOrMinimisedAndFollowsItSideways) {
    // The owner is hidden before the toast starts, so the toast runs its states but keeps its
    // window invisible.
    owner->ShowWindow(false);
    ui::CToast::Show(h, L"提示", false, 3000);
    HWND th = FindWindowW(ui::kToastClassName, nullptr);
    ASSERT_NE(th, nullptr);
    Pump(200);
    EXPECT_NE(ui::CToast::Instance()->GetState(), ui::CToast::kIdle);
    EXPECT_FALSE(IsWindowVisible(th));
    owner->ShowWindow(true);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(th); }));

    RECT o, t;
    GetWindowRect(h, &o);
    GetWindowRect(th, &t);
    // Horizontally centred on the owner, within 2 pixels for rounding.
    EXPECT_NEAR((t.left + t.right) / 2, (o.left + o.right) / 2, 2);
    // At x 400 and 700 wide, the owner's centre is (400 + 1100) / 2 = 750, and the toast follows
    // it there.
    owner->MoveWindowTo(400, 100, 700, 500, SWP_NOZORDER);
    EXPECT_TRUE(PumpUntil([&] {
        GetWindowRect(th, &t);
        return std::abs((t.left + t.right) / 2 - (400 + 1100) / 2) <= 2;
    }));

    // Minimising the owner hides the toast; restoring it shows the toast again.
    SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(h); }));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(th); }));
    SendMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(th); }));
}

}  // namespace
}  // namespace lumat::test
