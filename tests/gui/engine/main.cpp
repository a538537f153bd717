// The engine's GUI tests need GTK up before the first view, and keep WebKit's disk cache
// in a private folder so that no run touches the real home.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!testing::GTEST_FLAG(list_tests) && !gtk_init_check(nullptr, nullptr)) {
        fprintf(stderr, "engine GUI tests need a display (run them under with-display.sh)\n");
        return 1;
    }
    std::string cache = (std::filesystem::temp_directory_path() / "lumat-engine-XXXXXX").string();
    if (!mkdtemp(cache.data()))
        return 1;
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);
    return result;
}
