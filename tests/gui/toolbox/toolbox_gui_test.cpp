// The toolbox pop-up as the user meets it: opened under a button of its owner with a real
// click, its rows from the package (web page, tool to get, installed tool), a web row opened
// in the desktop's browser, a tool downloaded with progress in its row, installed by its
// script installer and then opened, and the pop-up hidden on Escape and on focus loss.
// Every click and key goes through the X server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui_support.h"
#include "maintenance/toolbox.h"
#include "platform/registry.h"
#include "support/temp_env.h"
#include "toolbox_fixture.h"

namespace lumat::maintenance {
namespace {

using DuiLib::CControlUI;
using test::Pump;
using test::PumpUntil;

std::filesystem::path WorldRoot() {
    return std::getenv("LUMAT_TEST_WORLD");
}
std::filesystem::path DataFolder() {
    return WorldRoot() / "data" / "lumat";
}

// Stands for the main window: a toolbox button that opens the pop-up under itself, and a
// label away from the pop-up to click for focus loss.
class OwnerWindow : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
  public:
    CToolbox* toolbox = nullptr;

    bool Open() {
        if (Create(nullptr, L"owner", WS_OVERLAPPEDWINDOW, 0, 40, 40, 760, 560) == nullptr)
            return false;
        DuiLib::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        return PumpUntil([&] { return test::OuterWindowRect(m_hWnd).right > 0; });
    }
    CControlUI* Control(const wchar_t* name) { return m_pm.FindControl(name); }

    void Notify(DuiLib::TNotifyUI& msg) override {
        if (msg.sType != L"click" || msg.pSender == nullptr || toolbox == nullptr ||
            msg.pSender->GetName() != L"btnToolBox")
            return;
        const RECT& rc = msg.pSender->GetPos();
        POINT pt{rc.left, rc.bottom + 13};
        DuiLib::ClientToScreen(m_hWnd, &pt);
        toolbox->Show(&m_pm, pt.x, pt.y);
    }

    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg == WM_CREATE) {
            m_pm.Init(m_hWnd);
            DuiLib::CDialogBuilder builder;
            m_pm.AttachDialog(builder.Create(
                L"<Window size=\"760,560\"><VerticalLayout bkcolor=\"#FFF0F0F0\">"
                L"<Button name=\"btnToolBox\" text=\"工具箱\" width=\"80\" height=\"30\" "
                L"padding=\"20,10,0,0\" bkcolor=\"#FFCCDDFF\"/>"
                L"<Control/>"
                L"<Label name=\"elsewhere\" text=\"elsewhere\" height=\"30\" width=\"120\" "
                L"padding=\"600,0,0,20\"/>"
                L"</VerticalLayout></Window>",
                nullptr, nullptr, &m_pm));
            m_pm.AddNotifier(this);
            return 0;
        }
        LRESULT result = 0;
        if (m_pm.MessageHandler(uMsg, wParam, lParam, result))
            return result;
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }

  protected:
    const wchar_t* GetWindowClassName() const override { return L"ToolboxOwner"; }

  private:
    DuiLib::CPaintManagerUI m_pm;
};

class ToolboxPopup : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::remove_all(DataFolder());
        std::filesystem::remove(WorldRoot() / "machine.reg");
        std::filesystem::remove(WorldRoot() / "opened.txt");
        std::filesystem::remove_all(WorldRoot() / "tools");
        CToolbox::Config config;
        config.dataDir = DataFolder();
        config.toolboxBase = server_.Base();
        config.dayOfMonth = [] { return 1; };
        config.runsAsAdmin = [] { return true; };
        toolbox_ = std::make_unique<CToolbox>(config);
        owner_.toolbox = toolbox_.get();
        ASSERT_TRUE(owner_.Open());
    }
    void TearDown() override {
        toolbox_.reset();
        DuiLib::DestroyWindow(owner_.GetHWND());
        Pump(100);
    }

    // Writes the package and opens the pop-up with a real click on the owner's button.
    bool OpenWith(const std::vector<test::ToolRow>& rows,
                  const std::map<std::string, std::string>& extra = {}) {
        test::WriteFile(DataFolder() / kToolboxPackageName, test::ToolboxPackage(rows, extra));
        return Reopen();
    }
    bool Reopen() {
        if (!test::RealClickControl(owner_.GetHWND(), owner_.Control(L"btnToolBox")))
            return false;
        if (!PumpUntil([&] { return Shown(); }))
            return false;
        Pump(150);
        return true;
    }
    bool Shown() {
        return toolbox_->GetHWND() != nullptr && DuiLib::IsWindowVisible(toolbox_->GetHWND());
    }
    CControlUI* Part(int row, const wchar_t* name) {
        auto* list =
            static_cast<DuiLib::CContainerUI*>(toolbox_->PaintManager().FindControl(kToolListName));
        return list != nullptr
                   ? toolbox_->PaintManager().FindSubControlByName(list->GetItemAt(row), name)
                   : nullptr;
    }
    std::wstring Caption(int row) {
        CControlUI* button = Part(row, kToolButtonName);
        return button != nullptr ? std::wstring(button->GetText()) : L"<missing>";
    }
    bool RealClickRow(int row) {
        return test::RealClickControl(toolbox_->GetHWND(), Part(row, kToolButtonName));
    }

    test::DesktopLock desktop_;
    test::ToolboxServer server_;
    std::unique_ptr<CToolbox> toolbox_;
    OwnerWindow owner_;
};

TEST_F(ToolboxPopup, ShowsTheRowsOfThePackageWithTheirCaptions) {
    // An installed tool: its installer recorded a folder that exists.
    const std::filesystem::path installed = WorldRoot() / "tools" / "Reader";
    std::filesystem::create_directories(installed);
    platform::RegSetString(platform::Hive::LocalMachine, L"Software\\LumatReader", L"Path",
                           installed.wstring());
    // A recorded folder that has gone counts as not installed.
    platform::RegSetString(platform::Hive::LocalMachine, L"Software\\LumatGone", L"Path",
                           (WorldRoot() / "tools" / "gone").wstring());
    DuiLib::ResourceHandle skin = DuiLib::CPaintManagerUI::GetResourceZip();
    ASSERT_TRUE(OpenWith(
        {
            // The address's name written in capitals still makes a web row.
            {"PDF online", "URL=http://127.0.0.1:1/pdf.html;"},
            {"Capture", "regedit=LumatCapture;exe=capture;installer=capture.sh;"},
            {"Reader", ";;REGEDIT=LumatReader;Exe=reader;installer=reader.sh"},
            {"Gone", "regedit=LumatGone;exe=gone;installer=gone.sh"},
        },
        {{"images/mark.txt", "from the package"}}));
    EXPECT_EQ(Caption(0), L"Learn");
    EXPECT_EQ(Caption(1), L"Get");
    EXPECT_EQ(Caption(2), L"Open");
    EXPECT_EQ(Caption(3), L"Get");
    for (int row = 0; row < 4; ++row) {
        EXPECT_TRUE(Part(row, kToolButtonName)->IsVisible());
        EXPECT_FALSE(Part(row, kToolProgressName)->IsVisible());
    }
    // The pop-up stands under the button it was opened from, as a pop-up of its owner.
    RECT popup{};
    DuiLib::GetWindowRect(toolbox_->GetHWND(), &popup);
    POINT below{owner_.Control(L"btnToolBox")->GetPos().left,
                owner_.Control(L"btnToolBox")->GetPos().bottom + 13};
    DuiLib::ClientToScreen(owner_.GetHWND(), &below);
    EXPECT_EQ(popup.left, below.x);
    EXPECT_EQ(popup.top, below.y);
    EXPECT_EQ(DuiLib::GetClassNameW(toolbox_->GetHWND()), L"ROKToolbox");
    // The package was the resource archive only while the pop-up was built: windows made
    // while it shows still find the program's own skin.
    EXPECT_EQ(DuiLib::CPaintManagerUI::GetResourceZip(), skin);
    EXPECT_TRUE(DuiLib::CPaintManagerUI::ReadCurrentResource(L"Form_Main.xml").has_value());
    test::SaveScreenshot(toolbox_->GetHWND(), "toolbox_rows");

    // The pop-up itself keeps reading its files from its package.
    EXPECT_EQ(toolbox_->PaintManager().ReadResource(L"images/mark.txt"), "from the package");
    EXPECT_FALSE(DuiLib::CPaintManagerUI::ReadCurrentResource(L"images/mark.txt").has_value());
}

TEST_F(ToolboxPopup, AWebRowOpensItsPageInTheBrowser) {
    const std::string url = "http://127.0.0.1:1/tools/pdf.html";
    ASSERT_TRUE(OpenWith({{"PDF online", "url=" + url + ";"}}));
    ASSERT_TRUE(RealClickRow(0));
    ASSERT_TRUE(
        PumpUntil([&] { return std::filesystem::exists(WorldRoot() / "opened.txt"); }, 10000));
    EXPECT_EQ(test::ReadFile(WorldRoot() / "opened.txt"), url + "\n");
    // Nothing was fetched for it.
    EXPECT_TRUE(server_.RequestLines().empty());
}

TEST_F(ToolboxPopup, AToolIsDownloadedWithProgressInstalledAndThenOpened) {
    const std::filesystem::path dest = WorldRoot() / "tools" / "Capture";
    // A long installer that arrives slowly, so its row shows the download under way.
    std::string body = test::ScriptInstaller(dest, "LumatCapture", "capture");
    body += "# " + std::string(400, '.') + "\n";
    const std::string reply = test::HttpReply(body, "200 OK");
    const size_t head = reply.size() - body.size();
    server_.SetInstaller("capture.sh", test::Script{test::Send(reply.substr(0, head)),
                                                    test::Drip(body.substr(0, 300), 8),
                                                    test::Send(body.substr(300))});
    ASSERT_TRUE(OpenWith({{"Capture",
                           "regedit=LumatCapture;exe=capture;installer=capture.sh;"
                           "setupcommond=/S;"}}));
    ASSERT_EQ(Caption(0), L"Get");
    ASSERT_TRUE(RealClickRow(0));

    // Downloading: the button gives way to the progress bar, which moves.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return Part(0, kToolProgressName)->IsVisible() &&
                   static_cast<DuiLib::CProgressUI*>(Part(0, kToolProgressName))->GetValue() > 0;
        },
        10000));
    EXPECT_FALSE(Part(0, kToolButtonName)->IsVisible());
    const int value = static_cast<DuiLib::CProgressUI*>(Part(0, kToolProgressName))->GetValue();
    EXPECT_GT(value, 0);
    EXPECT_LT(value, 100);
    test::SaveScreenshot(toolbox_->GetHWND(), "toolbox_downloading");

    // Installed: the installer recorded its folder, and the row offers to open the tool.
    ASSERT_TRUE(PumpUntil([&] { return Caption(0) == L"Open"; }, 15000));
    EXPECT_TRUE(Part(0, kToolButtonName)->IsVisible());
    EXPECT_TRUE(Part(0, kToolButtonName)->IsEnabled());
    EXPECT_FALSE(Part(0, kToolProgressName)->IsVisible());
    std::wstring path;
    EXPECT_TRUE(platform::RegGetString(platform::Hive::LocalMachine, L"Software\\LumatCapture",
                                       L"Path", path));
    EXPECT_EQ(path, dest.wstring());
    EXPECT_EQ(server_.Count("GET /download/capture.sh "), 1u);
    EXPECT_TRUE(std::filesystem::exists(DataFolder() / "capture.sh"));
    EXPECT_FALSE(std::filesystem::exists(DataFolder() / "capture.sh.upd"));
    test::SaveScreenshot(toolbox_->GetHWND(), "toolbox_installed");

    // Open starts the installed program, without fetching anything again.
    ASSERT_TRUE(RealClickRow(0));
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(dest / "opened.txt"); }, 10000));
    EXPECT_EQ(test::ReadFile(dest / "opened.txt"), "opened\n");
    EXPECT_EQ(server_.Count("GET /download/capture.sh "), 1u);
}

TEST_F(ToolboxPopup, EscapeHidesThePopupAndTheButtonShowsItAgain) {
    ASSERT_TRUE(OpenWith({{"PDF online", "url=http://127.0.0.1:1/pdf.html;"}}));
    HWND popup = toolbox_->GetHWND();
    ASSERT_TRUE(test::PressKey(popup, "Escape"));
    ASSERT_TRUE(PumpUntil([&] { return !Shown(); }));
    // Hidden, not destroyed: the same window comes back.
    EXPECT_TRUE(DuiLib::IsWindow(popup));
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(toolbox_->GetHWND(), popup);
    EXPECT_EQ(Caption(0), L"Learn");
}

TEST_F(ToolboxPopup, LosingTheFocusHidesThePopup) {
    ASSERT_TRUE(OpenWith({{"PDF online", "url=http://127.0.0.1:1/pdf.html;"}}));
    HWND popup = toolbox_->GetHWND();
    ASSERT_TRUE(PumpUntil([&] { return DuiLib::GetActiveWindow() == popup; }));
    ASSERT_TRUE(test::RealClickControl(owner_.GetHWND(), owner_.Control(L"elsewhere")));
    EXPECT_TRUE(PumpUntil([&] { return !Shown(); }));
    EXPECT_TRUE(DuiLib::IsWindow(popup));
}

TEST_F(ToolboxPopup, NothingShowsWithoutAUsablePackage) {
    // No package at all.
    ASSERT_TRUE(test::RealClickControl(owner_.GetHWND(), owner_.Control(L"btnToolBox")));
    Pump(300);
    EXPECT_EQ(toolbox_->GetHWND(), nullptr);
    // A package that names a file outside its folder.
    test::WriteFile(
        DataFolder() / kToolboxPackageName,
        test::ToolboxPackage({{"Web", "url=http://127.0.0.1:1/a"}}, {{"../evil.png", "x"}}));
    ASSERT_TRUE(test::RealClickControl(owner_.GetHWND(), owner_.Control(L"btnToolBox")));
    Pump(300);
    EXPECT_EQ(toolbox_->GetHWND(), nullptr);
}

}  // namespace
}  // namespace lumat::maintenance
