// The records the interactive start prepares, seen through the real start-up code against
// the real local store: oem.ini beside the program and config.ini in the data folder read
// once into the process-wide records, the partner id reaching the store, and the head
// picture of the signed-in user downloaded into the data folder.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/settings.h"
#include "devstore_harness.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace {

using lumat::platform::Hive;
using lumat::platform::kLumatKey;
using lumat::test::DevStore;
using lumat::test::TempEnv;

// Runs a program and returns its standard output (empty when it did not end with 0).
std::string RunForOutput(const std::filesystem::path& program) {
    std::string command = "'" + program.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

TEST(InteractiveStart, RecordsAreReadOnceAndTheHeadPictureReachesTheDataFolder) {
    TempEnv env;
    DevStore store(env.root() / "store");
    std::filesystem::copy_file(store.serversIni(), env.serversIni(),
                               std::filesystem::copy_options::overwrite_existing);
    std::string token = lumat::test::SmsLogin(store, "13800138000");
    ASSERT_FALSE(token.empty());
    lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kAccount,
                                  lumat::platform::Utf8ToWide(token));
    lumat::platform::RegSetString(Hive::CurrentUser, kLumatKey, lumat::app::reg::kNickName,
                                  L"13800138000");
    lumat::platform::RegSetDword(Hive::CurrentUser, kLumatKey, lumat::app::reg::kLoginType, 1);

    // The program in an installation folder of its own, with its oem.ini beside it.
    std::filesystem::path install = env.root() / "install";
    std::filesystem::create_directories(install);
    std::filesystem::path program = install / "lumat_startup_probe";
    std::filesystem::copy_file(LUMAT_STARTUP_PROBE, program);
    lumat::test::WriteFile(install / "oem.ini", "[Partner]\nId=77\n");
    lumat::test::WriteFile(env.dataFolder() / "config.ini", "[General]\nCanUpdate=0\n");
    const std::filesystem::path picture = env.dataFolder() / "pic_head.jpg";
    ASSERT_FALSE(std::filesystem::exists(picture));

    std::string output = RunForOutput(program);
    Json::Value records;
    ASSERT_TRUE(Json::Reader().parse(output, records)) << output;
    EXPECT_EQ(records["partnerId"].asString(), "77");
    EXPECT_EQ(records["canUpdate"].asInt(), 0);
    EXPECT_EQ(records["configPath"].asString(), (env.dataFolder() / "config.ini").string());
    EXPECT_EQ(records["headPicture"].asString(), picture.string());
    EXPECT_TRUE(records["loggedIn"].asBool());
    const std::string userId = records["userId"].asString();
    ASSERT_FALSE(userId.empty());

    // The login check carried the partner id of oem.ini.
    EXPECT_TRUE(store.WaitForLine("&partner_id=77 -> 200", 5000).has_value());
    // The refresh downloaded the store's picture of this user into pic_head.jpg.
    lumat::test::HttpReply avatar =
        lumat::test::Get(store.Url("Store") + "/avatar/" + userId + ".png");
    ASSERT_EQ(avatar.status, 200);
    ASSERT_TRUE(std::filesystem::exists(picture));
    EXPECT_EQ(lumat::test::ReadFile(picture), avatar.body);
}

}  // namespace
