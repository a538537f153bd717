// The version files of the update server and the textual version comparison.

#include "maintenance/version_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumat::maintenance {
namespace {

TEST(IsNewerTest, ComparesTextOneCodeUnitAtATime) {
    struct Case {
        const wchar_t* server;
        const wchar_t* installed;
        bool newer;
    } cases[] = {
        {L"2.0.2", L"2.0.1", true},
        {L"2.0.1", L"2.0.1", false},
        {L"2.0.0", L"2.0.1", false},
        // Text, not numbers: a longer number is not greater when its first digit is smaller.
        {L"2.0.10", L"2.0.9", false},
        {L"2.0.9", L"2.0.10", true},
        // Where one text has ended, the other is the greater.
        {L"2.0.1.1", L"2.0.1", true},
        {L"2.0", L"2.0.1", false},
        {L"1", L"", true},
        {L"", L"", false},
        {L"", L"2.0.1", false},
        // Trailing carriage returns, line feeds, tabs and blanks are no part of a version.
        {L"2.0.1\r", L"2.0.1", false},
        {L"2.0.1 \r\n", L"2.0.1", false},
        {L"2.0.1", L"2.0.1\r", false},
        {L"2.0.2\r", L"2.0.1 ", true},
        {L"\r", L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsNewer(c.server, c.installed), c.newer)
            << "server [" << testing::PrintToString(std::wstring(c.server)) << "] installed ["
            << testing::PrintToString(std::wstring(c.installed)) << "]";
    }
}

TEST(IsNewerTest, OrdersCharactersBeyondTheBasicPlaneAsTheirSurrogates) {
    // U+1F600 is carried in UTF-16 as D83D DE00, which is below U+FF21 ("Ａ"); a comparison of
    // code points would put it above.
    EXPECT_FALSE(IsNewer(L"1\U0001F600", L"1\uFF21"));
    EXPECT_TRUE(IsNewer(L"1\uFF21", L"1\U0001F600"));
}

TEST(ParseVersionFileTest, ReadsTheVersionAndTheOptionalDigest) {
    const std::string digest(64, 'a');
    const std::wstring wideDigest(64, L'a');
    struct Case {
        std::wstring text;
        std::optional<std::wstring> version;  // nothing: no version file
        bool hasSha256;
        std::string sha256;
    } cases[] = {
        {L"version=2.0.1", L"2.0.1", false, ""},
        {L"version=2.0.1\r\n", L"2.0.1", false, ""},
        {L"version=2.0.1\n", L"2.0.1", false, ""},
        // Tabs and line feeds inside the text go, as servers have always been read.
        {L"version=2.\t0.1", L"2.0.1", false, ""},
        {L"version=2.0\n.1", L"2.0.1", false, ""},
        {L"version=", L"", false, ""},
        {L"version=\r\n", L"", false, ""},
        {L"version=2.0.1\nsha256=" + wideDigest, L"2.0.1", true, digest},
        {L"version=2.0.1\r\nsha256=" + wideDigest + L"\r\n", L"2.0.1", true, digest},
        {L"version=2.0.1\r\nsha256=\r\n", L"2.0.1", true, ""},
        // The prefix is matched with case, and must open the file.
        {L"VERSION=2.0.1", std::nullopt, false, ""},
        {L"Version=2.0.1", std::nullopt, false, ""},
        {L" version=2.0.1", std::nullopt, false, ""},
        {L"versio", std::nullopt, false, ""},
        {L"", std::nullopt, false, ""},
        {L"<html>404</html>", std::nullopt, false, ""},
        // A digest line cannot stand in for the version line.
        {L"sha256=" + wideDigest + L"\nversion=2.0.1", std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const std::optional<VersionFile> file = ParseVersionFile(c.text);
        ASSERT_EQ(file.has_value(), c.version.has_value());
        if (!file)
            continue;
        EXPECT_EQ(file->version, *c.version);
        EXPECT_EQ(file->hasSha256, c.hasSha256);
        EXPECT_EQ(file->sha256, c.sha256);
    }
}

TEST(ParseVersionFileTest, CrLfVersionIsNotNewerThanTheSameInstalledVersion) {
    const std::optional<VersionFile> file = ParseVersionFile(L"version=2.0.1\r\n");
    ASSERT_TRUE(file);
    EXPECT_FALSE(IsNewer(file->version, L"2.0.1"));
    EXPECT_TRUE(IsNewer(file->version, L""));
    const std::optional<VersionFile> empty = ParseVersionFile(L"version=");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(IsNewer(empty->version, L""));
    EXPECT_FALSE(IsNewer(empty->version, L"1.0"));
}

}  // namespace
}  // namespace lumat::maintenance
