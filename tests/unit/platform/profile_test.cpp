/*
 * Tests an INI reader and writer with Windows private-profile rules. Section and key names match
 * case-insensitively, and the first match wins. Values are trimmed unless quoted. Integers parse
 * their leading digits. Writes replace, append or delete an entry and keep the rest of the file,
 * and damaged files fall back to the callers' defaults.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace lumat::platform {
namespace {

using test::ReadFile;
using test::TempEnv;
using test::WriteFile;

TEST(Profile, WindowsLookupSemantics) {
    TempEnv env;
    auto file = env.root() / "a.ini";
    WriteFile(file,
              "; comment\r\n"
              "orphan=before any section\r\n"
              "[Partner]\r\n"
              "  Id = 42  \r\n"
              "id=second\r\n"
              "Quoted=\"  spaced  \"\r\n"
              "Toolbox=\r\n"
              "[partner]\r\n"
              "Extra=in the duplicate section\r\n"
              "[]\r\n"
              "Empty=section\r\n");
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        std::optional<std::wstring> expected;
    } cases[] = {
        {L"Partner", L"Id", L"42"},  // blanks trimmed
        {L"PARTNER", L"ID", L"42"},  // case-insensitive, first match wins
        {L"Partner", L"Quoted", L"  spaced  "},
        {L"Partner", L"Toolbox", L""},         // present but empty
        {L"Partner", L"Extra", std::nullopt},  // only the first section of a name counts
        {L"", L"Empty", L"section"},           // an empty section name is a section
        {L"", L"orphan", std::nullopt},
        {L"Missing", L"Id", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key, c.key + wcslen(c.key)));
        EXPECT_EQ(ProfileGet(file, c.section, c.key), c.expected);
    }
    EXPECT_EQ(ProfileGetString(file, L"Partner", L"Nope", L"0"), L"0");
    // A size of 5 leaves room for 4 characters and a terminator, so "  spaced  " comes back as "
    // sp".
    EXPECT_EQ(ProfileGetString(file, L"Partner", L"Quoted", L"", 5), L"  sp");
}

TEST(Profile, IntegersFollowGetPrivateProfileInt) {
    TempEnv env;
    auto file = env.root() / "n.ini";
    WriteFile(file, "[General]\nA=12abc\nB=abc\nC=-7\nD=\n");
    // Only leading digits count, so "12abc" gives 12. A value with no digits, or an empty one,
    // gives 0 rather than the default, which is returned only for a missing key or file.
    EXPECT_EQ(ProfileGetInt(file, L"General", L"A", 1), 12);
    EXPECT_EQ(ProfileGetInt(file, L"General", L"B", 1), 0);
    EXPECT_EQ(ProfileGetInt(file, L"General", L"C", 1), -7);
    EXPECT_EQ(ProfileGetInt(file, L"General", L"D", 1), 0);
    EXPECT_EQ(ProfileGetInt(file, L"General", L"Missing", 1), 1);
    EXPECT_EQ(ProfileGetInt(env.root() / "none.ini", L"General", L"A", 5), 5);
}

TEST(Profile, WritesReplaceAppendAndDeleteKeepingTheRest) {
    TempEnv env;
    auto file = env.root() / "sub" / "w.ini";
    ASSERT_TRUE(ProfileWriteString(file, L"U1", L"doc1", std::wstring(L"/home/u/演示.pptx")));
    ASSERT_TRUE(ProfileWriteString(file, L"U1", L"doc2", std::wstring(L"b")));
    ASSERT_TRUE(ProfileWriteString(file, L"u1", L"DOC1", std::wstring(L"c")));
    ASSERT_TRUE(ProfileWriteString(file, L"U2", L"doc1", std::wstring(L"d")));
    // The first spelling of each name is kept ("U1", "doc1") when a later write uses another case.
    // Sections are separated by a blank line, and lines end in a bare line feed.
    EXPECT_EQ(ReadFile(file), "[U1]\ndoc1=c\ndoc2=b\n\n[U2]\ndoc1=d\n");

    // Writing nullopt deletes the key.
    ASSERT_TRUE(ProfileWriteString(file, L"U1", L"doc1", std::nullopt));
    EXPECT_FALSE(ProfileGet(file, L"U1", L"doc1"));
    EXPECT_EQ(ProfileGet(file, L"U1", L"doc2"), L"b");
    ASSERT_TRUE(ProfileDeleteSection(file, L"U1"));
    EXPECT_EQ(ReadFile(file), "[U2]\ndoc1=d\n");
}

TEST(Profile, GarbageFileGivesDefaultsAndAWriteKeepsReadableValues) {
    TempEnv env;
    auto file = env.root() / "g.ini";
    // The explicit length of 8 keeps the leading NUL and cuts the literal after "[Main". The
    // header therefore has no closing bracket or line feed and runs straight into the key.
    WriteFile(file, std::string("\x00\x01\xff[Main]\n", 8) + "HasNewInstaller=1\n\xc3(\n[Gen");
    EXPECT_EQ(ProfileGetInt(file, L"General", L"CanUpdate", 1), 1);
    EXPECT_EQ(ProfileGetInt(file, L"Main", L"HasNewInstaller", 0), 0);  // header was damaged
    // An invalid UTF-8 line and a truncated header at the end do not hide the good lines before
    // them.
    WriteFile(file, "[Main]\nHasNewInstaller=1\n\xc3(garbage\n[Gen");
    EXPECT_EQ(ProfileGetInt(file, L"Main", L"HasNewInstaller", 0), 1);
    // A write into such a file keeps the other section's value readable.
    ASSERT_TRUE(ProfileWriteString(file, L"General", L"CanUpdate", std::wstring(L"0")));
    EXPECT_EQ(ProfileGetInt(file, L"Main", L"HasNewInstaller", 0), 1);
    EXPECT_EQ(ProfileGetInt(file, L"General", L"CanUpdate", 1), 0);
}

}  // namespace
}  // namespace lumat::platform
