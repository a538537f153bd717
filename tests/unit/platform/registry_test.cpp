#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_env.h"

namespace lumat::platform {
namespace {

using test::ReadFile;
using test::TempEnv;
using test::WriteFile;

TEST(Registry, StringsAndDwordsRoundTripWithCaseInsensitiveNames) {
    TempEnv env;
    ASSERT_TRUE(RegSetString(Hive::CurrentUser, kLumatKey, L"Account", L"tok\"en\\ 中文\nline"));
    ASSERT_TRUE(RegSetDword(Hive::CurrentUser, kLumatKey, L"LoginType", 0x1e));

    std::wstring text;
    EXPECT_TRUE(RegGetString(Hive::CurrentUser, L"SOFTWARE\\LUMAT", L"account", text));
    EXPECT_EQ(text, L"tok\"en\\ 中文\nline");
    uint32_t number = 0;
    EXPECT_TRUE(RegGetDword(Hive::CurrentUser, kLumatKey, L"logintype", number));
    EXPECT_EQ(number, 0x1eu);

    // A typed read of the other type fails and leaves the caller's default.
    number = 7;
    EXPECT_FALSE(RegGetDword(Hive::CurrentUser, kLumatKey, L"Account", number));
    EXPECT_EQ(number, 7u);

    std::string file = ReadFile(HivePath(Hive::CurrentUser));
    EXPECT_EQ(file.rfind("REGEDIT4\n", 0), 0u);
    EXPECT_NE(file.find("\"LoginType\"=dword:0000001e"), std::string::npos);
}

TEST(Registry, UserHiveIsPrivateAndMachineHiveFollowsEnvironment) {
    TempEnv env;
    ASSERT_TRUE(RegSetString(Hive::CurrentUser, kLumatKey, L"NickName", L"x"));
    struct stat st {};
    ASSERT_EQ(stat(HivePath(Hive::CurrentUser).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(HivePath(Hive::CurrentUser), env.configHome() / "lumat" / "user.reg");
    EXPECT_EQ(HivePath(Hive::LocalMachine), env.machineHive());
}

TEST(Registry, DeleteAndExists) {
    TempEnv env;
    RegSetString(Hive::LocalMachine, kLumatKey, L"uid", L"0123456789ABCDEF");
    EXPECT_TRUE(RegValueExists(Hive::LocalMachine, kLumatKey, L"UID"));
    EXPECT_TRUE(RegDeleteValue(Hive::LocalMachine, kLumatKey, L"Uid"));
    EXPECT_FALSE(RegValueExists(Hive::LocalMachine, kLumatKey, L"uid"));
    EXPECT_FALSE(RegDeleteValue(Hive::LocalMachine, kLumatKey, L"uid"));
}

TEST(Registry, DamagedHiveGivesWhatItCanAndTheNextWriteKeepsIt) {
    using namespace std::string_literals;
    const std::string cases[] = {
        // Truncated in the middle of a value line.
        "REGEDIT4\n\n[Software\\lumat]\n\"Version\"=\"1.2.3\"\n\"NickName\"=\"ab"s,
        // Garbage bytes, a NUL, invalid UTF-8 and a broken dword around a good value.
        "\xff\xfe\x00garbage\n[Software\\lumat]\n\"LoginType\"=dword:zz\n\"Version\"=\"1.2.3\"\n"
        "\x80\x81\n[broken"s,
    };
    for (const std::string& bytes : cases) {
        TempEnv env;
        WriteFile(env.machineHive(), bytes);
        std::wstring version;
        EXPECT_TRUE(RegGetString(Hive::LocalMachine, kLumatKey, L"Version", version));
        EXPECT_EQ(version, L"1.2.3");
        std::wstring nick = L"default";
        EXPECT_FALSE(RegGetString(Hive::LocalMachine, kLumatKey, L"NickName", nick));
        EXPECT_EQ(nick, L"default");

        ASSERT_TRUE(RegSetString(Hive::LocalMachine, kLumatKey, L"uid", L"0123456789ABCDEF"));
        EXPECT_TRUE(RegGetString(Hive::LocalMachine, kLumatKey, L"Version", version));
        EXPECT_EQ(version, L"1.2.3");
    }
}

TEST(Registry, MissingFileReadsNothing) {
    TempEnv env;
    std::wstring value = L"keep";
    EXPECT_FALSE(RegGetString(Hive::CurrentUser, kLumatKey, L"Account", value));
    EXPECT_EQ(value, L"keep");
}

// A writer killed at any point leaves a hive that holds either the old or the new values:
// the file is replaced by rename, never rewritten in place.
TEST(Registry, WriterKilledMidWriteLeavesAWholeHive) {
    TempEnv env;
    std::wstring big(200000, L'x');
    ASSERT_TRUE(RegSetString(Hive::CurrentUser, kLumatKey, L"Big", big));
    ASSERT_TRUE(RegSetString(Hive::CurrentUser, kLumatKey, L"Marker", L"old"));
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                RegSetString(Hive::CurrentUser, kLumatKey, L"Marker", std::to_wstring(i));
        }
        usleep(20000 + round * 7000);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::wstring value, marker;
        ASSERT_TRUE(RegGetString(Hive::CurrentUser, kLumatKey, L"Big", value));
        EXPECT_EQ(value.size(), big.size());
        EXPECT_TRUE(RegGetString(Hive::CurrentUser, kLumatKey, L"Marker", marker));
    }
}

}  // namespace
}  // namespace lumat::platform
