// The main window's update checks under a user's hand: the menu's "检查更新" chosen with the
// real pointer (XTest) against an update server on loopback, and the message box each
// outcome ends with, answered with the real pointer too. A Yes to the new version hands the
// installer to the desktop's handler for packages, which here is a stand-in registered in
// the test's own home. The daily check runs when the window opens; closing the window while
// a check waits for a slow server ends the check at once.
//
// The update server and the process's servers are fixed for the whole program (CUpdate reads
// them once), so this file has its own main.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/language.h"
#include "app/settings.h"
#include "gui_support.h"
#include "mainframe/main_frame.h"
#include "maintenance/update.h"
#include "platform/codepage.h"
#include "platform/package_installer.h"
#include "platform/registry.h"
#include "store_server.h"
#include "support/temp_env.h"
#include "ui/message_dlg.h"
#include "ui/plain_dialog.h"

namespace lumat::mainframe {
namespace {

using DuiLib::CControlUI;
using DuiLib::CMenuWnd;
using maintenance::CUpdate;
using test::Pump;
using test::PumpUntil;
using test::Store;

constexpr char kInstalledVersion[] = "1.0.0";
constexpr char kInstallerBytes[] = "#!/bin/sh\necho the new version\n";

// The update server: the version file and the installer as the test sets them, each absent
// (404) when unset. The version file can be held back until the test releases it, as a slow
// server would; every request is counted by path.
class UpdateServer {
  public:
    void Start() {
        server_.Get(maintenance::kVersionFilePath,
                    [this](const httplib::Request&, httplib::Response& res) {
                        std::unique_lock<std::mutex> lock(mutex_);
                        ++counts_[maintenance::kVersionFilePath];
                        released_.wait(lock, [this] { return !holdVersion_; });
                        Answer(versionFile_, res);
                    });
        server_.Get(maintenance::kInstallerUrlPath,
                    [this](const httplib::Request&, httplib::Response& res) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ++counts_[maintenance::kInstallerUrlPath];
                        Answer(installer_, res);
                    });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    void Stop() {
        Release();
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void Set(std::optional<std::string> versionFile, std::optional<std::string> installer) {
        std::lock_guard<std::mutex> lock(mutex_);
        versionFile_ = std::move(versionFile);
        installer_ = std::move(installer);
        counts_.clear();
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdVersion_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holdVersion_ = false;
        }
        released_.notify_all();
    }
    int Count(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[path];
    }

  private:
    static void Answer(const std::optional<std::string>& body, httplib::Response& res) {
        if (body)
            res.set_content(*body, "application/octet-stream");
        else
            res.status = 404;
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    bool holdVersion_ = false;
    std::optional<std::string> versionFile_;
    std::optional<std::string> installer_;
    std::map<std::string, int> counts_;
};

UpdateServer& Updates() {
    static UpdateServer server;
    return server;
}

std::filesystem::path World() {
    return std::getenv("LUMAT_TEST_WORLD");
}

// What the stand-in package installer was given, one path a line.
std::filesystem::path InstalledRecord() {
    return World() / "installed.txt";
}

int Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

std::wstring MessageText(const wchar_t* key) {
    std::wstring text;
    app::Lookup(L"Message", key, L"", text, 260);
    return text;
}

class UpdateFrame : public CMainFrame {
  public:
    static UpdateFrame* Make() {
        return static_cast<UpdateFrame*>(CreateMainFrame(new UpdateFrame));
    }
};

// A message box the probe met: its text, whether it asked Yes or No, and that it closed.
struct BoxSeen {
    std::wstring text;
    bool yesShown = false;
    bool closed = false;
};

class MainFrameUpdate : public testing::Test {
  protected:
    void SetUp() override {
        ui::InstallMessagePresenter();
        platform::RegSetString(platform::Hive::LocalMachine, platform::kLumatKey,
                               app::reg::kVersion, platform::Utf8ToWide(kInstalledVersion));
        // Today's automatic check has run already, unless a test says otherwise.
        platform::RegSetDword(platform::Hive::CurrentUser, platform::kLumatKey,
                              app::reg::kUpdateDay, static_cast<uint32_t>(Today()));
        std::error_code error;
        std::filesystem::remove(CUpdate::Instance().InstallerPath(), error);
        std::filesystem::remove(InstalledRecord(), error);
        Updates().Set(std::nullopt, std::nullopt);
    }

    void OpenWindow() {
        frame_ = UpdateFrame::Make();
        ASSERT_NE(frame_, nullptr);
        h_ = frame_->GetHWND();
        DuiLib::ShowWindow(h_, SW_SHOWMAXIMIZED);
        ASSERT_TRUE(PumpUntil([&] { return DuiLib::IsZoomed(h_); }, 5000));
        Pump(300);
    }

    void TearDown() override {
        Updates().Release();
        CMenuWnd::DestroyMenu();
        if (CMainFrame::Existing() == frame_ && frame_ != nullptr)
            frame_->DestroyNow();
        Pump(100);
        DuiLib::ResetQuit();
        EXPECT_EQ(CMainFrame::Existing(), nullptr);
        EXPECT_FALSE(CUpdate::Instance().IsChecking());
    }

    // The ≡ button, then "检查更新", both with the real pointer.
    void ChooseUpdateFromMenu() {
        ASSERT_TRUE(test::RealClickControl(h_, frame_->FindControl(L"btnMenu")));
        ASSERT_TRUE(PumpUntil([] {
            return CMenuWnd::OpenMenus().size() == 1 && CMenuWnd::OpenMenus().front()->HoldsInput();
        }));
        Pump(50);
        CMenuWnd* menu = CMenuWnd::OpenMenus().front();
        HWND hm = menu->GetHWND();
        CControlUI* item = menu->GetPaintManager().FindControl(L"menuUpdate");
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(test::RealMoveOver(hm, item));
        Pump(150);
        ASSERT_TRUE(test::RealClickControl(hm, item));
        EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(hm); }));
    }

    // Answers the message box the window shows over itself next. It runs modally inside the
    // handling of the outcome, possibly while the test still pumps for something else, so it
    // is looked for again and again from the main loop from the moment this is called: then
    // looked at, photographed and answered with a real click on its "确定" (Yes) or "取消".
    std::shared_ptr<BoxSeen> ExpectMessageBox(bool yes, const std::string& screenshot) {
        auto seen = std::make_shared<BoxSeen>();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        HWND owner = h_;
        auto probe = std::make_shared<std::function<void()>>();
        *probe = [=] {
            if (seen->closed)
                return;
            HWND box = DuiLib::FindWindowW(ui::kDialogClassName, nullptr);
            if (box == nullptr || DuiLib::GetWindowOwner(box) != owner ||
                test::OuterWindowRect(box).right <= 0) {
                if (std::chrono::steady_clock::now() < deadline)
                    test::RunLater(50, *probe);
                return;
            }
            DuiLib::CPaintManagerUI* pm = DuiLib::GetWindowPaintManager(box);
            CControlUI* context = pm->FindControl(L"context");
            CControlUI* yesButton = pm->FindControl(L"btnYes");
            seen->text = context != nullptr ? std::wstring(context->GetText()) : L"";
            seen->yesShown = yesButton != nullptr && yesButton->IsVisible();
            Pump(200);
            test::SaveScreenshot(DuiLib::GetDesktopWindow(), screenshot);
            CControlUI* answer = yes ? yesButton : pm->FindControl(L"btnClose");
            EXPECT_TRUE(answer != nullptr && test::RealClickControl(box, answer));
            if (!PumpUntil([&] { return !DuiLib::IsWindow(box); })) {
                ADD_FAILURE() << "the message box stayed after the click";
                DuiLib::DestroyWindow(box);
            }
            seen->closed = true;
        };
        test::RunLater(50, *probe);
        return seen;
    }
    bool WaitForAnswer(const std::shared_ptr<BoxSeen>& seen) {
        bool closed = PumpUntil([&] { return seen->closed; }, 35000);
        Pump(100);
        return closed;
    }

    test::DesktopLock desktop_;
    UpdateFrame* frame_ = nullptr;
    HWND h_ = nullptr;
};

TEST_F(MainFrameUpdate, EachEndOfARequestedCheckShowsItsMessage) {
    struct Case {
        const char* name;
        std::optional<std::string> versionFile;
        std::optional<std::string> installer;
        const wchar_t* key;
    };
    const Case cases[] = {
        {"no_version_file", std::nullopt, std::nullopt, L"NoVersion"},
        {"no_prefix", std::string("ver=9.9.9"), std::string(kInstallerBytes), L"NoVersion"},
        {"same_version", std::string("version=") + kInstalledVersion, std::string(kInstallerBytes),
         L"NotUpdate"},
        {"older_version", std::string("version=0.9"), std::string(kInstallerBytes), L"NotUpdate"},
        {"installer_missing", std::string("version=9.9.9"), std::nullopt, L"UpdateFail"},
    };
    OpenWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Updates().Set(c.versionFile, c.installer);
        auto seen = ExpectMessageBox(false, std::string("mainframe_update_") + c.name);
        ChooseUpdateFromMenu();
        ASSERT_TRUE(WaitForAnswer(seen));
        EXPECT_EQ(seen->text, MessageText(c.key));
        EXPECT_FALSE(seen->yesShown);
        EXPECT_GE(Updates().Count(maintenance::kVersionFilePath), 1);
        EXPECT_TRUE(PumpUntil([] { return !CUpdate::Instance().IsChecking(); }));
        EXPECT_FALSE(std::filesystem::exists(CUpdate::Instance().InstallerPath()));
        EXPECT_TRUE(DuiLib::IsWindow(h_));
    }
    EXPECT_FALSE(std::filesystem::exists(InstalledRecord()));
}

TEST_F(MainFrameUpdate, ANewVersionIsDownloadedAndItsInstallerStartsOnlyOnYes) {
    Updates().Set(std::string("version=9.9.9"), std::string(kInstallerBytes));
    OpenWindow();

    // No: the installer stays downloaded and nothing is started.
    auto seen = ExpectMessageBox(false, "mainframe_update_has_update");
    ChooseUpdateFromMenu();
    ASSERT_TRUE(WaitForAnswer(seen));
    EXPECT_EQ(seen->text, MessageText(L"HasUpdate"));
    EXPECT_TRUE(seen->yesShown);
    EXPECT_EQ(Updates().Count(maintenance::kInstallerUrlPath), 1);
    const std::filesystem::path installer = CUpdate::Instance().InstallerPath();
    EXPECT_EQ(test::ReadFile(installer), kInstallerBytes);
    EXPECT_TRUE(CUpdate::Instance().HasPendingInstaller());
    Pump(500);
    EXPECT_FALSE(std::filesystem::exists(InstalledRecord()));

    // The next request asks again at once, without the server; Yes hands the installer to
    // the desktop's handler for packages.
    seen = ExpectMessageBox(true, "mainframe_update_pending_installer");
    ChooseUpdateFromMenu();
    ASSERT_TRUE(WaitForAnswer(seen));
    EXPECT_EQ(seen->text, MessageText(L"HasUpdate"));
    EXPECT_EQ(Updates().Count(maintenance::kVersionFilePath), 1);
    EXPECT_EQ(Updates().Count(maintenance::kInstallerUrlPath), 1);
    EXPECT_TRUE(test::RunWhilePumping("test -s '" + InstalledRecord().string() + "'"));
    EXPECT_EQ(test::ReadFile(InstalledRecord()), installer.string() + "\n");
    EXPECT_TRUE(DuiLib::IsWindow(h_));
}

TEST_F(MainFrameUpdate, ASecondRequestDuringASlowCheckSaysUpdatingAndClosingTheWindowEndsTheCheck) {
    Updates().Set(std::string("version=9.9.9"), std::string(kInstallerBytes));
    Updates().Hold();
    OpenWindow();
    ChooseUpdateFromMenu();
    ASSERT_TRUE(
        PumpUntil([] { return Updates().Count(maintenance::kVersionFilePath) == 1; }, 10000));
    EXPECT_TRUE(CUpdate::Instance().IsChecking());

    auto seen = ExpectMessageBox(false, "mainframe_update_updating");
    ChooseUpdateFromMenu();
    ASSERT_TRUE(WaitForAnswer(seen));
    EXPECT_EQ(seen->text, MessageText(L"Updating"));
    EXPECT_FALSE(seen->yesShown);
    EXPECT_TRUE(CUpdate::Instance().IsChecking());

    // The close button, while the server still holds the version file back: the window goes
    // and the check with it, without waiting for the server.
    ASSERT_TRUE(test::RealClickControl(h_, frame_->FindControl(L"btnClose")));
    EXPECT_TRUE(PumpUntil([&] { return !DuiLib::IsWindow(h_); }, 10000));
    EXPECT_TRUE(DuiLib::IsQuitPosted());
    EXPECT_FALSE(CUpdate::Instance().IsChecking());
    frame_ = nullptr;
    // Nothing was shown for the check that was called off, nor downloaded.
    Pump(300);
    EXPECT_EQ(DuiLib::FindWindowW(ui::kDialogClassName, nullptr), nullptr);
    EXPECT_EQ(Updates().Count(maintenance::kInstallerUrlPath), 0);
}

TEST_F(MainFrameUpdate, TheDailyCheckRunsWhenTheWindowOpensOncePerDay) {
    Updates().Set(std::string("version=") + kInstalledVersion, std::nullopt);
    platform::RegSetDword(platform::Hive::CurrentUser, platform::kLumatKey, app::reg::kUpdateDay,
                          static_cast<uint32_t>(Today() % 31 + 1));
    OpenWindow();
    EXPECT_TRUE(
        PumpUntil([] { return Updates().Count(maintenance::kVersionFilePath) == 1; }, 20000));
    uint32_t day = 0;
    EXPECT_TRUE(platform::RegGetDword(platform::Hive::CurrentUser, platform::kLumatKey,
                                      app::reg::kUpdateDay, day));
    EXPECT_EQ(day, static_cast<uint32_t>(Today()));
    EXPECT_TRUE(PumpUntil([] { return !CUpdate::Instance().IsChecking(); }, 20000));
    // The automatic check never talks to the user.
    EXPECT_EQ(DuiLib::FindWindowW(ui::kDialogClassName, nullptr), nullptr);
    frame_->DestroyNow();
    frame_ = nullptr;
    Pump(100);
    DuiLib::ResetQuit();

    // A second window the same day starts no check.
    OpenWindow();
    Pump(1000);
    EXPECT_EQ(Updates().Count(maintenance::kVersionFilePath), 1);
}

}  // namespace
}  // namespace lumat::mainframe

namespace {

// The desktop's handler of Debian packages: a script that writes the path it is given to
// <world>/installed.txt, registered as the default through the XDG MIME settings of the
// test's home, as a package installer would be.
void InstallStandInPackageInstaller(const lumat::test::TempEnv& world) {
    std::filesystem::path script = world.root() / "stand-in-installer.sh";
    lumat::test::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                       (world.root() / "installed.txt").string() + "\"\n");
    chmod(script.c_str(), 0700);
    lumat::test::WriteFile(
        world.dataHome() / "applications" / "lumat-stand-in-installer.desktop",
        "[Desktop Entry]\nType=Application\nName=Stand-in installer\nExec=" + script.string() +
            " %f\nMimeType=" + lumat::platform::kDebianPackageType + ";\n");
    lumat::test::WriteFile(world.configHome() / "mimeapps.list",
                           std::string("[Default Applications]\n") +
                               lumat::platform::kDebianPackageType +
                               "=lumat-stand-in-installer.desktop\n");
}

}  // namespace

int main(int argc, char** argv) {
    lumat::test::TempEnv world;
    InstallStandInPackageInstaller(world);
    lumat::test::StoreServer& store = lumat::test::Store();
    store.Start();
    lumat::mainframe::Updates().Start();
    // The store plays the client web server; the update server is the test's own. The API
    // and statistics servers are ports where nothing listens: the reports the checks send
    // fail at once.
    lumat::test::WriteFile(world.serversIni(),
                           "[Servers]\nStore=" + store.Base() + "\nService=" + store.Base() +
                               "\nApi=https://127.0.0.1:1\nStats=http://127.0.0.1:1\nUpdate=" +
                               lumat::mainframe::Updates().Base() + "\n");
    setenv("LUMAT_TEST_WORLD", world.root().c_str(), 1);
    int result = lumat::test::GuiTestMain(argc, argv);
    lumat::mainframe::Updates().Stop();
    store.Stop();
    return result;
}
