// The real client binary's toolbox against the real lumat-devstore under the test display.
// On a machine without a package the toolbox button is hidden; the package update at start
// fetches the store's package and the button appears without a restart. A real click opens
// the pop-up with the store's rows; a real click on a tool's "获取" downloads its installer
// from the store's toolbox server and runs it (the store's installers are scripts that
// record their folder as Path in the machine hive), after which the row offers "打开".
// The client is read through its test control channel (LUMAT_TEST_CONTROL); what it asked
// the store for is read from the store's console.

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "devstore_harness.h"
#include "e2e/e2e_client.h"
#include "gui_support.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace {

using lumat::test::DevStore;
using lumat::test::TempEnv;
using lumat::test::e2e::Client;
using lumat::test::e2e::CountRequests;
using lumat::test::e2e::RealClickAt;
using lumat::test::e2e::Screenshot;
using lumat::test::e2e::Xdo;

// The index of the pop-up's row whose property text holds the text, or -1.
int RowWith(const Json::Value& toolbox, const std::string& text) {
    const Json::Value& rows = toolbox["rows"];
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i)
        if (rows[i]["props"].asString().find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

class ToolboxE2E : public testing::Test {
  protected:
    void SetUp() override { store_ = lumat::test::e2e::StartStore(env_); }

    std::unique_ptr<Client> StartClient() {
        auto client = std::make_unique<Client>(LUMAT_CLIENT, env_.root() / "control.sock");
        EXPECT_TRUE(client->WaitReady()) << "the client did not come up";
        // The first page is up, so the window has its place on the screen.
        EXPECT_TRUE(client->WaitForView("web_opt01", store_->Url("Store") + "/ppt.html"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return client;
    }

    std::filesystem::path Package() { return env_.dataFolder() / "toolbox.dat"; }

    TempEnv env_;
    lumat::test::DesktopLock desktop_;
    std::unique_ptr<DevStore> store_;
};

TEST_F(ToolboxE2E, TheButtonAppearsWithTheFirstPackageAndAToolIsInstalledFromTheStore) {
    ASSERT_FALSE(std::filesystem::exists(Package()));
    auto client = StartClient();

    // The first package arrives while the client runs, and the button shows at once.
    ASSERT_TRUE(client->WaitToolbox([](const Json::Value& t) { return t["button"].asBool(); }))
        << "the toolbox button never showed";
    EXPECT_TRUE(std::filesystem::exists(Package()));
    EXPECT_EQ(CountRequests(*store_, "/lumat/version.html"), 1);
    EXPECT_EQ(CountRequests(*store_, "/lumat/toolbox.zip"), 1);
    std::wstring version;
    lumat::platform::RegGetString(lumat::platform::Hive::CurrentUser, lumat::platform::kLumatKey,
                                  L"ToolboxVersion", version);
    EXPECT_EQ(version, L"1.0.0");
    Screenshot("toolbox_e2e_button");

    // The pop-up opens under the button with the store's rows.
    ASSERT_TRUE(client->RealClick("btnToolBox"));
    ASSERT_TRUE(client->WaitToolbox(
        [](const Json::Value& t) { return t["shown"].asBool() && t["rows"].size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("toolbox_e2e_popup");
    Json::Value toolbox = client->Toolbox();
    const int web = RowWith(toolbox, "url=");
    ASSERT_GE(web, 0);
    EXPECT_EQ(toolbox["rows"][web]["caption"].asString(), "了解");
    const int tool = RowWith(toolbox, "installer=LumatCapture_Setup.exe");
    ASSERT_GE(tool, 0);
    EXPECT_EQ(toolbox["rows"][tool]["caption"].asString(), "获取");

    // "获取": the installer comes from the store's toolbox server and runs; the tool then
    // has its folder, and the row offers to open it.
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(toolbox["rows"][tool]["point"].asCString(), "%d,%d", &x, &y), 2);
    ASSERT_TRUE(RealClickAt(x, y));
    ASSERT_TRUE(client->WaitToolbox([&](const Json::Value& t) {
        return t["rows"][tool]["caption"].asString() == "打开" &&
               t["rows"][tool]["buttonVisible"].asBool() && t["rows"][tool]["enabled"].asBool();
    })) << client->Ask("toolbox");
    EXPECT_EQ(CountRequests(*store_, "/download/LumatCapture_Setup.exe"), 1);
    std::wstring path;
    ASSERT_TRUE(lumat::platform::RegGetString(lumat::platform::Hive::LocalMachine,
                                              L"Software\\LumatCapture", L"Path", path));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(path) / "LumatCapture"));
    EXPECT_TRUE(client->Toolbox()["shown"].asBool());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot("toolbox_e2e_installed");

    // Escape hides the pop-up; the next start finds the package and shows the button at once,
    // without asking the server again the same day.
    ASSERT_TRUE(Xdo("key Escape"));
    EXPECT_TRUE(client->WaitToolbox([](const Json::Value& t) { return !t["shown"].asBool(); }));
    // Closing the window with the pop-up made ends the program. (The request's own reply may
    // be lost when the window goes before the channel thread sends it, so the exit is what
    // counts.)
    client->Ask("click btnClose");
    EXPECT_EQ(client->Wait(10000), 0);
    client.reset();
    auto again = StartClient();
    EXPECT_TRUE(again->Toolbox()["button"].asBool());
    EXPECT_EQ(CountRequests(*store_, "/lumat/version.html"), 1);
    // The installed tool keeps its "打开" in the new session.
    ASSERT_TRUE(again->RealClick("btnToolBox"));
    ASSERT_TRUE(again->WaitToolbox([&](const Json::Value& t) {
        return t["shown"].asBool() && t["rows"][tool]["caption"].asString() == "打开";
    }));
}

}  // namespace
