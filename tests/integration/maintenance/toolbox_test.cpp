// The toolbox against a real toolbox server on loopback, in a private world of hive files
// and a data folder: the package update (which versions download, what is stored, the
// notice to the main window on the first package only, packages that are refused), and the
// install workers of a real pop-up (an installer named off the toolbox server is never
// fetched; closing while an installer runs ends its worker at once).

#include "maintenance/toolbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "devstore/server/zip_util.h"
#include "gui_support.h"
#include "messages/client_messages.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "skin/skin_resource.h"
#include "support/temp_env.h"
#include "toolbox_fixture.h"

namespace lumat::maintenance {
namespace {

using platform::Hive;
using platform::kLumatKey;
using test::PumpUntil;
using test::ToolRow;

// Stands for the main window: counts the notices the toolbox posts to it.
class NoticeWindow : public DuiLib::CWindowWnd {
  public:
    // Counts only WM_TOOLBOX_READY messages. The tests expect 0 before any package is taken and 1
    // after the first, and never more.
    int notices = 0;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        // The notice is consumed here with result 0. Every other message goes to the base window,
        // so creating and destroying the window behaves normally.
        if (uMsg == WM_TOOLBOX_READY) {
            ++notices;
            return 0;
        }
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }

  protected:
    const wchar_t* GetWindowClassName() const override { return L"NoticeWindow"; }
};

// Each test gets a fresh private world (env_), its own loopback server and a notice window.
// Members are destroyed in reverse order, so the window goes first and the temporary world goes
// last.
class ToolboxTest : public ::testing::Test {
  protected:
    // Runs once per suite, before any window of any test in it is created.
    static void SetUpTestSuite() { ASSERT_TRUE(DuiLib::InitWindowSystem()); }

    void SetUp() override {
        // Unset so that an HTTP stack honouring these variables sends the loopback requests
        // straight to the test server rather than to a proxy.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        // A 10x10 popup whose handle is the target of the toolbox's notice. A failed Create ends
        // the test before anything runs.
        ASSERT_NE(notice_.Create(nullptr, L"notice", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
    }
    // Destroyed here because the fixture member outlives its window only until the end of the
    // test.
    void TearDown() override { DuiLib::DestroyWindow(notice_.GetHWND()); }

    // dayOfMonth reads today_ each time it is called, so a test can move to another day (17 to 18)
    // between updates. runsAsAdmin always answers true.
    CToolbox::Config MakeConfig() {
        CToolbox::Config config;
        config.dataDir = env_.dataFolder();
        config.toolboxBase = server_.Base();
        config.dayOfMonth = [this] { return today_; };
        config.runsAsAdmin = [] { return true; };
        return config;
    }

    // Runs one package update to its end and lets its notice arrive.
    void RunUpdate(CToolbox& toolbox) {
        // Asserting true means the once-a-day guard must let this update through. Loops that
        // update more than once on day 17 delete kToolboxDay first.
        ASSERT_TRUE(toolbox.StartUpdate(L"lumat", notice_.GetHWND(), WM_TOOLBOX_READY));
        toolbox.WaitForUpdate();
        // WaitForUpdate ends the worker, but a posted notice is only delivered by the message
        // loop, so it is pumped for 50 ms before the count is read.
        test::Pump(50);
    }

    // The result of RegGetString is ignored, so a missing value reads as an empty string. The
    // tests compare against L"" to mean no version was ever stored.
    std::wstring StoredVersion() {
        std::wstring version;
        platform::RegGetString(Hive::CurrentUser, kLumatKey, app::reg::kToolboxVersion, version);
        return version;
    }
    std::filesystem::path Package() { return env_.dataFolder() / kToolboxPackageName; }

    test::TempEnv env_;
    test::ToolboxServer server_;
    NoticeWindow notice_;
    // The day every update runs on unless a test changes it. A download stores it as kToolboxDay
    // (checked as 17 below).
    int today_ = 17;
};

TEST_F(ToolboxTest, DownloadsOnlyAVersionThatIsNewerThanTheInstalledOne) {
    struct Case {
        const char* installed;  // nullptr: no ToolboxVersion yet
        std::string served;
        bool downloads;
    };
    const std::vector<Case> cases = {
        {nullptr, "version=1.0", true},
        {"1.0", "version=1.1", true},
        {"1.0", "version=1.0", false},
        {"2.0", "version=1.9", false},
        // A version line ended with CR LF (or blanks) announces the same version.
        {"1.0", "version=1.0\r\n", false},
        {"1.0", "version=1.0  \r\n", false},
        {"1.0", "versio=2.0", false},
        {"1.0", "version=", false},
    };
    // One package is served for every case. After a download the stored file must match these
    // bytes exactly.
    const std::string package = test::ToolboxPackage({{"Web", "url=http://127.0.0.1:1/a"}});
    server_.SetPackage(package);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.served + " over " + (c.installed ? c.installed : "(none)"));
        // Every case starts with no package file and no version or day. Without deleting
        // kToolboxDay, every case after the first download would be stopped by the day guard,
        // since all of them run on day 17.
        std::filesystem::remove(Package());
        platform::RegDeleteValue(Hive::CurrentUser, kLumatKey, app::reg::kToolboxVersion);
        platform::RegDeleteValue(Hive::CurrentUser, kLumatKey, app::reg::kToolboxDay);
        if (c.installed != nullptr)
            platform::RegSetString(Hive::CurrentUser, kLumatKey, app::reg::kToolboxVersion,
                                   platform::Utf8ToWide(c.installed));
        server_.SetVersion(c.served);
        // The server keeps every request line across cases, so the download count is taken as the
        // difference from this starting count.
        const size_t before = server_.Count("GET /lumat/toolbox.zip ");
        CToolbox toolbox(MakeConfig());
        RunUpdate(toolbox);
        EXPECT_EQ(server_.Count("GET /lumat/toolbox.zip ") - before, c.downloads ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(Package()), c.downloads);
        uint32_t day = 0;
        // kToolboxDay is written only when a package was taken. A refused or unneeded version
        // leaves it unset.
        EXPECT_EQ(platform::RegGetDword(Hive::CurrentUser, kLumatKey, app::reg::kToolboxDay, day),
                  c.downloads);
        if (c.downloads) {
            EXPECT_EQ(day, 17u);
            // substr(8) drops the 8 characters of "version=", so "version=1.1" must have been
            // stored as L"1.1".
            EXPECT_EQ(StoredVersion(), platform::Utf8ToWide(c.served.substr(8)));
            EXPECT_EQ(test::ReadFile(Package()), package);
        } else {
            // When nothing downloads, the old value stays: the installed version, or empty when
            // there was none.
            EXPECT_EQ(StoredVersion(), c.installed ? platform::Utf8ToWide(c.installed) : L"");
        }
    }
}

// A 404 for the version file must leave both the stored version and the existing package file
// untouched.
TEST_F(ToolboxTest, AVersionFileThatIsMissingChangesNothing) {
    platform::RegSetString(Hive::CurrentUser, kLumatKey, app::reg::kToolboxVersion, L"1.0");
    test::WriteFile(Package(), "old package");
    server_.SetVersion(std::nullopt);
    CToolbox toolbox(MakeConfig());
    RunUpdate(toolbox);
    // Every stage of the fallback fetch asked; none got a version file.
    EXPECT_GE(server_.Count("GET /lumat/version.html "), 1u);
    EXPECT_EQ(server_.Count("GET /lumat/toolbox.zip "), 0u);
    EXPECT_EQ(test::ReadFile(Package()), "old package");
    EXPECT_EQ(StoredVersion(), L"1.0");
}

// kToolboxDay already equals today_ (17), so StartUpdate refuses and the server sees no request at
// all.
TEST_F(ToolboxTest, AsksTheServerAtMostOnceADay) {
    platform::RegSetDword(Hive::CurrentUser, kLumatKey, app::reg::kToolboxDay, 17);
    server_.SetVersion("version=9");
    CToolbox toolbox(MakeConfig());
    EXPECT_FALSE(toolbox.StartUpdate(L"lumat", notice_.GetHWND(), WM_TOOLBOX_READY));
    toolbox.WaitForUpdate();
    EXPECT_TRUE(server_.RequestLines().empty());
    // On another day of the month it asks again.
    today_ = 18;
    // With today_ at 18 the stored day no longer matches, so the update starts and asks for the
    // version exactly once.
    EXPECT_TRUE(toolbox.StartUpdate(L"lumat", notice_.GetHWND(), WM_TOOLBOX_READY));
    toolbox.WaitForUpdate();
    EXPECT_EQ(server_.Count("GET /lumat/version.html "), 1u);
}

// Each toolbox lives in its own block, so the second run uses a new instance and cannot rely on
// state kept in the first.
TEST_F(ToolboxTest, TellsTheMainWindowAboutTheFirstPackageOnly) {
    server_.SetPackage(test::ToolboxPackage({{"Web", "url=http://127.0.0.1:1/a"}}));
    server_.SetVersion("version=1");
    {
        CToolbox toolbox(MakeConfig());
        RunUpdate(toolbox);
    }
    ASSERT_TRUE(std::filesystem::exists(Package()));
    EXPECT_EQ(notice_.notices, 1);

    // A newer package replaces the old one the next day, without a notice: the button shows
    // already.
    const std::string newer = test::ToolboxPackage({{"Web 2", "url=http://127.0.0.1:1/b"}});
    server_.SetPackage(newer);
    server_.SetVersion("version=2");
    today_ = 18;
    {
        CToolbox toolbox(MakeConfig());
        RunUpdate(toolbox);
    }
    EXPECT_EQ(test::ReadFile(Package()), newer);
    EXPECT_EQ(StoredVersion(), L"2");
    EXPECT_EQ(notice_.notices, 1);
}

// Each case serves version 5 with a package that must be refused: an entry that climbs out, an
// absolute path or a backslash path, a ZIP without skin.xml, or bytes that are not a ZIP at all.
TEST_F(ToolboxTest, RefusesAPackageWhoseEntriesLeaveTheirFolder) {
    struct Case {
        const char* what;
        std::string package;
    };
    const std::vector<ToolRow> rows = {{"Web", "url=http://127.0.0.1:1/a"}};
    const std::vector<Case> cases = {
        {"climbing", test::ToolboxPackage(rows, {{"../evil.png", "x"}})},
        {"climbing deeper", test::ToolboxPackage(rows, {{"images/../../evil.png", "x"}})},
        {"absolute", test::ToolboxPackage(rows, {{"/tmp/evil.png", "x"}})},
        {"backslashes", test::ToolboxPackage(rows, {{"..\\evil.png", "x"}})},
        {"no layout", devstore::MakeZip({{"images/a.png", "x"}}, skin::kSkinArchivePassword)},
        {"not an archive", "not a zip at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset because every case runs on the same day. Refused packages must also leave the day
        // unset, but deleting it keeps each case independent.
        platform::RegDeleteValue(Hive::CurrentUser, kLumatKey, app::reg::kToolboxDay);
        server_.SetVersion("version=5");
        server_.SetPackage(c.package);
        CToolbox toolbox(MakeConfig());
        RunUpdate(toolbox);
        EXPECT_FALSE(std::filesystem::exists(Package()));
        // A refused package must leave neither the final file nor the temporary download file
        // behind.
        EXPECT_FALSE(std::filesystem::exists(env_.dataFolder() / kToolboxPackageTmpName));
        // Nothing is remembered, so the next start asks again.
        EXPECT_EQ(StoredVersion(), L"");
        EXPECT_EQ(notice_.notices, 0);
    }
    // The same rows in a sound package are taken.
    server_.SetPackage(test::ToolboxPackage(rows, {{"images/ok.png", "x"}}));
    // The last refused case ran on the same day, so the day is cleared again before the sound
    // package is fetched.
    platform::RegDeleteValue(Hive::CurrentUser, kLumatKey, app::reg::kToolboxDay);
    CToolbox toolbox(MakeConfig());
    RunUpdate(toolbox);
    EXPECT_TRUE(std::filesystem::exists(Package()));
    // This is the first package ever taken in this test, so the notice count goes from 0 to 1.
    EXPECT_EQ(notice_.notices, 1);
}

TEST_F(ToolboxTest, APackageRedirectedToAnotherServerIsNotFetched) {
    test::ToolboxServer elsewhere;
    elsewhere.SetPackage(test::ToolboxPackage({{"Web", "url=http://127.0.0.1:1/a"}}));
    server_.SetVersion("version=3");
    // Empty, but irrelevant: a redirect set for a path is answered ahead of the package.
    server_.SetPackage(std::string());  // the package request is answered below
    server_.SetRedirect(
        "/lumat/toolbox.zip",
        "http://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/lumat/toolbox.zip");
    CToolbox toolbox(MakeConfig());
    RunUpdate(toolbox);
    // The one request to this server is the one that got the 302. The second server must see no
    // request at all.
    EXPECT_EQ(server_.Count("GET /lumat/toolbox.zip "), 1u);
    EXPECT_TRUE(elsewhere.RequestLines().empty());
    EXPECT_FALSE(std::filesystem::exists(Package()));
    EXPECT_EQ(StoredVersion(), L"");
    EXPECT_EQ(notice_.notices, 0);
}

// ---- Install workers of a shown pop-up ----

class ToolboxInstallTest : public ToolboxTest {
  protected:
    // Writes the package and shows the pop-up; false when it did not come up.
    bool ShowWith(CToolbox& toolbox, const std::vector<ToolRow>& rows) {
        // The package is written straight into the data folder, so showing the pop-up involves no
        // server. Both servers stay silent unless a click fetches something.
        test::WriteFile(Package(), test::ToolboxPackage(rows));
        toolbox.Show(nullptr, 100, 100);
        // A null handle means the pop-up was never created. Otherwise the test waits, through
        // pumping, until the window is visible.
        return toolbox.GetHWND() != nullptr &&
               PumpUntil([&] { return DuiLib::IsWindowVisible(toolbox.GetHWND()); });
    }
    // Finds the tool list by name, then the named part inside row number `row`.
    DuiLib::CControlUI* Part(CToolbox& toolbox, int row, const wchar_t* name) {
        auto* list =
            static_cast<DuiLib::CContainerUI*>(toolbox.PaintManager().FindControl(kToolListName));
        return toolbox.PaintManager().FindSubControlByName(list->GetItemAt(row), name);
    }
    void Click(CToolbox& toolbox, int row) {
        // Sends the "click" notification straight through the paint manager, so no mouse input or
        // window position is involved.
        toolbox.PaintManager().SendNotify(Part(toolbox, row, kToolButtonName), L"click");
    }
};

// Five installer names that are not plain file names on the toolbox server: an absolute URL to
// another server, a scheme-relative one, a climbing path, a subfolder path and an empty name.
TEST_F(ToolboxInstallTest, NeverFetchesAnInstallerOffTheToolboxServer) {
    test::ToolboxServer elsewhere;
    elsewhere.SetInstaller("x.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
    const std::string off =
        "http://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/download/x.sh";
    const std::vector<std::string> names = {
        off, "//127.0.0.1:" + std::to_string(elsewhere.Port()) + "/download/x.sh", "../x.sh",
        "sub/x.sh", ""};
    std::vector<ToolRow> rows;
    for (const std::string& name : names)
        rows.push_back({"Tool", "regedit=Tool;exe=tool;installer=" + name + ";"});
    CToolbox toolbox(MakeConfig());
    ASSERT_TRUE(ShowWith(toolbox, rows));
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
        SCOPED_TRACE(names[i]);
        Click(toolbox, i);
        // The row comes back with its "get" caption at once; nothing was started.
        EXPECT_TRUE(PumpUntil([&] { return Part(toolbox, i, kToolButtonName)->IsVisible(); }));
        EXPECT_EQ(Part(toolbox, i, kToolButtonName)->GetText(), L"Get");
        EXPECT_FALSE(Part(toolbox, i, kToolProgressName)->IsVisible());
    }
    // No click started a worker, and neither server received any request.
    EXPECT_EQ(toolbox.RunningInstalls(), 0u);
    EXPECT_TRUE(elsewhere.RequestLines().empty());
    EXPECT_TRUE(server_.RequestLines().empty());
}

TEST_F(ToolboxInstallTest, OpensOnlyAProgramInsideTheToolsFolder) {
    // The tool's folder holds its program; beside the folder lies another program.
    const std::filesystem::path tools = env_.root() / "tools";
    const std::filesystem::path folder = tools / "Tool";
    std::filesystem::create_directories(folder);
    // Writes a shell script that touches a marker file in `tools`. chmod 0700 makes it executable
    // so that it can be opened as a program.
    auto program = [&](const std::filesystem::path& path, const std::string& marker) {
        test::WriteFile(path, "#!/bin/sh\ntouch '" + (tools / marker).string() + "'\n");
        chmod(path.c_str(), 0700);
    };
    program(folder / "tool", "inside.ran");
    program(tools / "outside", "outside.ran");
    // With Path set in the machine hive, each of the three rows counts as installed and shows
    // "Open" rather than "Get".
    platform::RegSetString(Hive::LocalMachine, L"Software\\Tool", L"Path", folder.wstring());
    CToolbox toolbox(MakeConfig());
    // Rows 0 and 1 name the outside program by a climbing path and an absolute path. Row 2 names
    // the program inside the folder.
    ASSERT_TRUE(ShowWith(toolbox, {{"Out", "regedit=Tool;exe=../outside;"},
                                   {"Abs", "regedit=Tool;exe=" + (tools / "outside").string()},
                                   {"In", "regedit=Tool;exe=tool;"}}));
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Part(toolbox, row, kToolButtonName)->GetText(), L"Open");
    Click(toolbox, 0);
    Click(toolbox, 1);
    Click(toolbox, 2);
    // The inside program may take up to 10 s to run. Its marker shows that clicks do launch
    // programs.
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(tools / "inside.ran"); }, 10000));
    // A further 300 ms gives the outside programs the same chance to run before their marker is
    // checked as absent.
    test::Pump(300);
    EXPECT_FALSE(std::filesystem::exists(tools / "outside.ran"));
    // Opening fetches nothing.
    EXPECT_TRUE(server_.RequestLines().empty());
}

TEST_F(ToolboxInstallTest, AnInstallerRedirectedToAnotherServerIsNotFetched) {
    test::ToolboxServer elsewhere;
    elsewhere.SetInstaller("x.sh", "#!/bin/sh\nexit 0\n");
    // The installer path answers with a 302 that points at the other server, where a real
    // installer waits.
    server_.SetRedirect("/download/x.sh",
                        "http://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/download/x.sh");
    CToolbox toolbox(MakeConfig());
    ASSERT_TRUE(ShowWith(toolbox, {{"Tool", "regedit=Tool;exe=tool;installer=x.sh;"}}));
    Click(toolbox, 0);
    // The worker is finished once no installs run and the button is shown again.
    ASSERT_TRUE(PumpUntil([&] {
        return toolbox.RunningInstalls() == 0 && Part(toolbox, 0, kToolButtonName)->IsVisible();
    }));
    EXPECT_EQ(Part(toolbox, 0, kToolButtonName)->GetText(), L"Get");
    // Exactly one request, the one that was redirected. Nothing was saved under the installer's
    // name.
    EXPECT_EQ(server_.Count("GET /download/x.sh "), 1u);
    EXPECT_TRUE(elsewhere.RequestLines().empty());
    EXPECT_FALSE(std::filesystem::exists(env_.dataFolder() / "x.sh"));
}

TEST_F(ToolboxInstallTest, AFailedInstallerDownloadBringsBackGetAndLeavesNoFile) {
    // A 404 reply to the installer download.
    server_.SetInstaller("tool.sh", test::Script{test::Send(test::HttpReply("", "404 Not Found"))});
    CToolbox toolbox(MakeConfig());
    ASSERT_TRUE(ShowWith(toolbox, {{"Tool", "regedit=Tool;exe=tool;installer=tool.sh;"}}));
    Click(toolbox, 0);
    ASSERT_TRUE(PumpUntil([&] {
        return toolbox.RunningInstalls() == 0 && Part(toolbox, 0, kToolButtonName)->IsVisible();
    }));
    EXPECT_EQ(Part(toolbox, 0, kToolButtonName)->GetText(), L"Get");
    EXPECT_EQ(server_.Count("GET /download/tool.sh "), 1u);
    EXPECT_FALSE(std::filesystem::exists(env_.dataFolder() / "tool.sh"));
    // Neither the installer nor its ".upd" working file may remain.
    EXPECT_FALSE(std::filesystem::exists(env_.dataFolder() / "tool.sh.upd"));
}

TEST_F(ToolboxInstallTest, ClosingWhileAnInstallerRunsEndsItsWorkerAtOnce) {
    // The installer records its process id and then runs far longer than any test may: a
    // worker that waited for it would hold the close until the test runner gave up.
    const std::filesystem::path pidFile = env_.root() / "installer.pid";
    // The pid is written to a ".tmp" file and then moved into place, so the file appears only when
    // it is complete. exec makes the sleeping process the one whose pid was recorded.
    server_.SetInstaller("slow.sh", "#!/bin/sh\necho $$ > '" + pidFile.string() + ".tmp'\nmv '" +
                                        pidFile.string() + ".tmp' '" + pidFile.string() +
                                        "'\nexec sleep 600\n");
    pid_t installer = 0;
    {
        CToolbox toolbox(MakeConfig());
        ASSERT_TRUE(ShowWith(toolbox, {{"Slow", "regedit=Slow;exe=slow;installer=slow.sh;"}}));
        Click(toolbox, 0);
        ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(pidFile); }, 10000));
        // The pid file holds the shell's $$, which exec kept for sleep.
        installer = std::stoi(test::ReadFile(pidFile));
        // Downloaded, now waiting for the installer: the row says so and cannot be clicked.
        ASSERT_TRUE(PumpUntil([&] { return !Part(toolbox, 0, kToolButtonName)->IsEnabled(); }));
        EXPECT_EQ(Part(toolbox, 0, kToolButtonName)->GetText(), L"Installing");
        EXPECT_EQ(toolbox.RunningInstalls(), 1u);
        // The pop-up's window is destroyed here and the toolbox itself at the end of the block.
        // The test then reaches the next line only if neither waits for the 600-second sleep.
        DuiLib::DestroyWindow(toolbox.GetHWND());
    }
    // The worker is gone, and the installer itself was left running.
    EXPECT_EQ(kill(installer, 0), 0);
    // Ends the leftover installer so that it does not outlive the test run.
    kill(installer, SIGKILL);
}

}  // namespace
}  // namespace lumat::maintenance
