/*
 * Checks the Windows version-name lookup for major and minor pairs, where pairs outside its table
 * give no name. Also checks the OS name and the kernel bitness reported on Linux.
 */
#include "platform/os_info.h"

#include <gtest/gtest.h>

namespace lumat::platform {
namespace {

TEST(OsInfo, WindowsVersionTable) {
    struct Case {
        unsigned major, minor;
        std::optional<std::wstring> name;
    } cases[] = {
        {5, 0, L"Windows2000"}, {5, 1, L"WindowsXP"}, {5, 2, L"Windows2003"}, {6, 0, L"Vista"},
        {6, 1, L"Windows7"},    {6, 2, L"Windows8"},  {6, 3, L"Windows8.1"},  {10, 0, L"windows10"},
        {10, 1, std::nullopt},  {6, 4, std::nullopt}, {4, 0, std::nullopt},   {11, 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowsVersionName(c.major, c.minor), c.name);
}

TEST(OsInfo, LinuxFacts) {
    EXPECT_EQ(CurrentOsName(), L"Linux");
    unsigned bits = KernelBitness();
    EXPECT_TRUE(bits == 32 || bits == 64);
    // A 64-bit build can run only on a 64-bit kernel, while a 32-bit build may run on either, so
    // only this direction is checked.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(bits, 64u);
    }
}

}  // namespace
}  // namespace lumat::platform
