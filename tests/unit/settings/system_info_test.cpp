/*
 * Checks the installation GUID, created once in the local machine registry as 32 upper-case hex
 * digits and read back unchanged, and MeasureWindowSize, which reshapes a window to the desktop's
 * aspect ratio when asked to.
 */
#include "app/system_info.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/settings.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace lumat::app {
namespace {

TEST(InstallationGuid, CreatedOnceAsThirtyTwoUpperHexDigits) {
    test::TempEnv env;
    // Before the first Ensure nothing is stored and Read gives an empty string.
    EXPECT_EQ(ReadInstallationGuid(), L"");
    std::wstring first = EnsureInstallationGuid();
    EXPECT_TRUE(std::regex_match(platform::WideToUtf8(first), std::regex("[0-9A-F]{32}")));
    EXPECT_EQ(EnsureInstallationGuid(), first);
    EXPECT_EQ(ReadInstallationGuid(), first);
    // An empty stored value counts as missing.
    platform::RegSetString(platform::Hive::LocalMachine, reg::kGuidKey, reg::kLmuuid, L"");
    EXPECT_NE(EnsureInstallationGuid(), L"");
}

TEST(InstallationGuid, Format) {
    const uint8_t d4[8] = {0xab, 1, 2, 3, 4, 5, 6, 0xff};
    // Fields are printed zero-padded in upper-case hex, 8, 4 and 4 digits then 2 per byte:
    // 0x1a2b3c gives 001A2B3C, 0xd gives 000D.
    EXPECT_EQ(FormatInstallationGuid(0x1a2b3c, 0xd, 0xe0f0, d4),
              L"001A2B3C000DE0F0AB010203040506FF");
}

TEST(WindowSizeMeasure, KeepsTheDesktopAspect) {
    struct Case {
        WindowSize window;
        bool keep, desktop;
        double ratio;
        WindowSize expected;
    } cases[] = {
        {{1000, 500}, false, false, 0.5625, {1000, 500}},
        {{1000, 500}, true, true, 0.5625, {1000, 500}},
        {{1600, 900}, true, false, 0.5625, {1600, 900}},
        {{1000, 500}, true, false, 0.5625, {888, 500}},  // width = height / ratio
        {{1000, 500}, true, false, 1.5, {1000, 1500}},   // portrait desktop
        {{0, 0}, true, false, 0.5625, {0, 0}},
        {{300, 0}, true, false, 1.0, {300, 0}},  // empty counts as ratio 1
    };
    for (const Case& c : cases) {
        // Only a window that keeps the aspect and is not desktop-sized is reshaped: 1000x500 at
        // ratio 0.5625 becomes 888x500 (500 / 0.5625 = 888.9, truncated), at ratio 1.5 it becomes
        // 1000x1500, and 1600x900 already matches 0.5625.
        WindowSize got = MeasureWindowSize(c.window, c.keep, c.desktop, c.ratio);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
}

}  // namespace
}  // namespace lumat::app
