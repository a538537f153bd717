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

// A hive of some 760 KB, as a long-used profile grows: every value reads back, the first of
// two values or sections of one name wins, and a write changes its own line and nothing
// else, byte for byte.
TEST(Registry, LargeHiveReadsAndRewritesExactly) {
    TempEnv env;
    std::string lumat = "\n[Software\\lumat]\n";
    std::string others;
    for (int i = 0; i < 14000; ++i) {
        lumat += "\"Value" + std::to_string(i) + "\"=\"text " + std::to_string(i) +
                 " \\\"quoted\\\" 中文\"\n";
        if (i % 3 == 0)
            lumat += "\"Number" + std::to_string(i) + "\"=dword:0000beef\n";
    }
    for (int k = 0; k < 2000; ++k) {
        others += "\n[Software\\Tool" + std::to_string(k) + "]\n";
        others += "\"Path\"=\"/opt/tool" + std::to_string(k) + "\"\n";
    }
    const std::string canonical = "REGEDIT4\n" + lumat + others;
    ASSERT_GT(canonical.size(), 760u * 1000);
    // The same values again in a second section of the key, and a value named twice: the
    // first of each wins and the duplicates go at the next write.
    const std::string duplicates =
        "\n[SOFTWARE\\LUMAT]\n\"value0\"=\"late\"\n\"Value13999\"=dword:00000001\n";
    WriteFile(HivePath(Hive::CurrentUser), canonical + duplicates);

    std::wstring text;
    uint32_t number = 0;
    ASSERT_TRUE(RegGetString(Hive::CurrentUser, kLumatKey, L"VALUE0", text));
    EXPECT_EQ(text, L"text 0 \"quoted\" 中文");
    ASSERT_TRUE(RegGetString(Hive::CurrentUser, kLumatKey, L"value13999", text));
    EXPECT_EQ(text, L"text 13999 \"quoted\" 中文");
    ASSERT_TRUE(RegGetDword(Hive::CurrentUser, kLumatKey, L"Number6000", number));
    EXPECT_EQ(number, 0xbeefu);
    EXPECT_FALSE(RegValueExists(Hive::CurrentUser, kLumatKey, L"Number6001"));
    ASSERT_TRUE(RegGetString(Hive::CurrentUser, L"software\\tool1999", L"path", text));
    EXPECT_EQ(text, L"/opt/tool1999");

    // Replacing a value in the middle rewrites only its line.
    ASSERT_TRUE(RegSetString(Hive::CurrentUser, kLumatKey, L"value6000", L"new"));
    std::string expected = canonical;
    const std::string oldLine = "\"Value6000\"=\"text 6000 \\\"quoted\\\" 中文\"\n";
    ASSERT_NE(expected.find(oldLine), std::string::npos);
    expected.replace(expected.find(oldLine), oldLine.size(), "\"Value6000\"=\"new\"\n");
    EXPECT_TRUE(ReadFile(HivePath(Hive::CurrentUser)) == expected);

    // Deleting one takes its line away; a new value goes to the end of its key.
    ASSERT_TRUE(RegDeleteValue(Hive::CurrentUser, kLumatKey, L"NUMBER3"));
    expected.erase(expected.find("\"Number3\"=dword:0000beef\n"), 25);
    ASSERT_TRUE(RegSetDword(Hive::CurrentUser, L"Software\\Tool7", L"Count", 5));
    const std::string tool7 = "\"Path\"=\"/opt/tool7\"\n";
    expected.insert(expected.find(tool7) + tool7.size(), "\"Count\"=dword:00000005\n");
    EXPECT_TRUE(ReadFile(HivePath(Hive::CurrentUser)) == expected);
    EXPECT_FALSE(RegDeleteValue(Hive::CurrentUser, kLumatKey, L"Number3"));
    ASSERT_TRUE(RegGetString(Hive::CurrentUser, kLumatKey, L"Value5999", text));
    EXPECT_EQ(text, L"text 5999 \"quoted\" 中文");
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
