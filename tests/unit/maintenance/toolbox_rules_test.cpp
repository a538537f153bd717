// The toolbox's rules without a window: reading the name=value texts of a package, the
// installer addresses a package may name, the archive entry names a package may hold, and
// the splitting of an installer's command text.

#include "maintenance/toolbox_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace lumat::maintenance {
namespace {

TEST(ToolProperty, ReadsNamesWithoutRegardToCaseAndTheFirstMatchWins) {
    struct Case {
        const wchar_t* text;
        const wchar_t* name;
        const wchar_t* value;
    };
    const std::vector<Case> cases = {
        {L"url=http://a/b;", L"url", L"http://a/b"},
        {L"URL=http://a/b", L"url", L"http://a/b"},
        {L"Regedit=Tool;exe=tool.exe", L"regedit", L"Tool"},
        {L";;exe=a;;exe=b;", L"exe", L"a"},
        {L"installer=x.exe", L"url", L""},
        // A value may hold "=" and ":"; only ";" ends it.
        {L"setupcommond=/D=C:\\Tools /S;exe=a", L"setupcommond", L"/D=C:\\Tools /S"},
        // A name without "=" matches with an empty value; a longer name does not match.
        {L"url;url=x", L"url", L""},
        {L"urls=x;url=y", L"url", L"y"},
        {L"", L"url", L""},
        {L"open=打开;get=获取", L"GET", L"获取"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' " << c.name);
        EXPECT_EQ(ToolProperty(c.text, c.name), c.value);
    }
}

TEST(ToolboxChannel, TheOemValueOrLumat) {
    EXPECT_EQ(ToolboxChannel(L""), L"lumat");
    EXPECT_EQ(ToolboxChannel(L"partner7"), L"partner7");
    EXPECT_EQ(ToolboxVersionUrl(L"http://t:81", L"lumat"), L"http://t:81/lumat/version.html");
    EXPECT_EQ(ToolboxPackageUrl(L"http://t:81", L"lumat"), L"http://t:81/lumat/toolbox.zip");
}

TEST(ToolInstallerUrl, OnlyPlainFileNamesOnTheToolboxServer) {
    const std::wstring base = L"http://127.0.0.1:8081";
    EXPECT_EQ(ToolInstallerUrl(base, L"Tool_Setup.exe"),
              L"http://127.0.0.1:8081/download/Tool_Setup.exe");
    for (const wchar_t* name :
         {L"", L".", L"..", L"../x.exe", L"a/b.exe", L"a\\b.exe", L"http://evil/x.exe",
          L"//evil/x.exe", L"x.exe?y", L"x.exe#y", L"%2e%2e/x", L"C:x.exe", L"x\ny"}) {
        SCOPED_TRACE(testing::Message() << "'" << name << "'");
        EXPECT_FALSE(ToolInstallerUrl(base, name).has_value());
    }
}

TEST(IsContainedEntryName, RefusesAbsoluteNamesAndClimbingSteps) {
    for (const char* name : {"skin.xml", "images/a.png", "a/b/c.png", "..a/b", "a../b", "a/..b"})
        EXPECT_TRUE(IsContainedEntryName(name)) << name;
    for (const char* name :
         {"", "/etc/passwd", "\\x", "C:x", "c:\\x", "..", "../a", "a/../../b", "a\\..\\b", "a/.."})
        EXPECT_FALSE(IsContainedEntryName(name)) << name;
}

TEST(ToolboxPackageFault, NamesWhyAPackageIsNotUsed) {
    EXPECT_TRUE(ToolboxPackageFault("").has_value());
    EXPECT_TRUE(ToolboxPackageFault("PK\x03\x04 but not really").has_value());
}

TEST(SplitCommandLine, WordsAtBlanksAndQuotedGroups) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(platform::SplitCommandLine(""), Words{});
    EXPECT_EQ(platform::SplitCommandLine("/S"), Words{"/S"});
    EXPECT_EQ(platform::SplitCommandLine("  /S   /silent\t-x "), (Words{"/S", "/silent", "-x"}));
    EXPECT_EQ(platform::SplitCommandLine("/D=\"C:\\Program Files\\T\" /S"),
              (Words{"/D=C:\\Program Files\\T", "/S"}));
    EXPECT_EQ(platform::SplitCommandLine("\"\""), Words{""});
    // No shell: nothing is expanded.
    EXPECT_EQ(platform::SplitCommandLine("$HOME `id` ;rm"), (Words{"$HOME", "`id`", ";rm"}));
}

}  // namespace
}  // namespace lumat::maintenance
