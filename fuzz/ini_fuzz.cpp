// The INI reader and writer (platform/profile.h) over a file of the fuzzer's bytes: oem.ini
// beside the executable and config.ini in the data folder are read this way.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/profile.h"

using namespace lumat;

namespace {

std::filesystem::path g_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A tmpfs folder where there is one: every write syncs its file.
    std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "lumat-fuzz-ini-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    g_file = std::filesystem::path(pattern) / "oem.ini";
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_file.parent_path(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    platform::ProfileGet(g_file, L"Partner", L"Id");
    platform::ProfileGetString(g_file, L"Partner", L"Toolbox", L"", 260);
    platform::ProfileGetInt(g_file, L"Partner", L"HideCompanyInfo", 0);
    platform::ProfileGetInt(g_file, L"general", L"CANUPDATE", 1);

    // What is written reads back, whatever the file held before. (A deletion removes only
    // the first match, as on Windows, so a second key of the name may then be read.)
    if (platform::ProfileWriteString(g_file, L"Main", L"HasNewInstaller", L"1")) {
        auto value = platform::ProfileGet(g_file, L"Main", L"HasNewInstaller");
        FUZZ_CHECK(value && *value == L"1");
        FUZZ_CHECK(platform::ProfileGetInt(g_file, L"MAIN", L"hasnewinstaller", 0) == 1);
    }
    platform::ProfileWriteString(g_file, L"Partner", L"Id", std::nullopt);
    platform::ProfileDeleteSection(g_file, L"Main");
    return 0;
}
