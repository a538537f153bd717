// The engine loader against stand-in engines that lack chosen names.

#include "browser/wke_loader.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/diag_log.h"
#include "support/temp_env.h"

namespace lumat::browser {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Engine(const std::string& variant) {
    return std::string(TEST_ENGINES_DIR) + "/" + variant + "/node.so";
}

// The stand-in engine's own count of wkeInitializeEx calls.
int InitCount(const std::string& variant) {
    void* handle = dlopen(Engine(variant).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return 0;
    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "lumatTestEngineInitCount"));
    int result = count ? count() : -1;
    dlclose(handle);
    return result;
}

const void* LastSettings(const std::string& variant) {
    void* handle = dlopen(Engine(variant).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto last = reinterpret_cast<const void* (*)()>(dlsym(handle, "lumatTestEngineLastSettings"));
    const void* result = last ? last() : nullptr;
    dlclose(handle);
    return result;
}

// The path the stand-in engine's wkeSetCaFile was given last.
std::string LastCaFile(const std::string& variant) {
    void* handle = dlopen(Engine(variant).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return "";
    auto last = reinterpret_cast<const char* (*)()>(dlsym(handle, "lumatTestEngineLastCaFile"));
    std::string result = last ? last() : "";
    dlclose(handle);
    return result;
}

// Every entry of the table with its name, in table order.
std::vector<std::pair<std::string, void*>> Entries(const WkeApi& api) {
    std::vector<std::pair<std::string, void*>> entries;
    entries.emplace_back("wkeInitializeEx", reinterpret_cast<void*>(api.wkeInitializeEx));
#define ENTRY(family, ret, name, params) \
    entries.emplace_back(#name, reinterpret_cast<void*>(api.name));
#define WKE_REAL ENTRY
#define WKE_NOOP ENTRY
#include "engine/wke_functions.h"
#undef WKE_REAL
#undef WKE_NOOP
#undef ENTRY
    return entries;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class WkeLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Wke() = WkeApi{};
        SetMissingNamePresenter([this](const std::string& name) { boxes_.push_back(name); });
    }
    void TearDown() override { SetMissingNamePresenter(nullptr); }

    std::vector<std::string> boxes_;
};

TEST_F(WkeLoaderTest, MissingNameShowsOneBoxAndTheLoaderStillSucceeds) {
    int before = InitCount("missing_caret");

    EXPECT_TRUE(InitWkeEngine(nullptr, Engine("missing_caret")));

    EXPECT_THAT(boxes_, ElementsAre("wkeGetCaret"));
    EXPECT_EQ(InitCount("missing_caret"), before + 1);
    EXPECT_EQ(Wke().wkeGetCaret, nullptr);
    // The names around the missing one are bound all the same.
    EXPECT_NE(Wke().wkeFocus, nullptr);
    EXPECT_NE(Wke().wkeAwaken, nullptr);
    EXPECT_NE(Wke().jsGetCallstack, nullptr);
}

TEST_F(WkeLoaderTest, NoEngineReturnsFalseShowsNothingAndBindsNothing) {
    test::TempEnv env;
    for (const std::string& library :
         {(env.root() / "node.so").string(), std::string("lumat-no-such-engine.so")}) {
        EXPECT_FALSE(InitWkeEngine(nullptr, library)) << library;
    }
    EXPECT_THAT(boxes_, IsEmpty());
    for (const auto& [name, entry] : Entries(Wke())) EXPECT_EQ(entry, nullptr) << name;
}

TEST_F(WkeLoaderTest, EveryRefusedEngineLeavesItsReasonInTheErrorLog) {
    test::TempEnv env;
    const std::filesystem::path log = env.root() / "err.log";
    app::SetErrorLogPath(log);
    const std::string absent = (env.root() / "node.so").string();

    EXPECT_FALSE(InitWkeEngine(nullptr, absent));
    EXPECT_FALSE(InitWkeEngine(nullptr, Engine("no_initializer")));
    app::SetErrorLogPath({});

    const std::string text = ReadFile(log);
    // dlerror's own words name the file that could not be opened.
    EXPECT_NE(text.find("InitWkeEngine: " + absent + ": " + absent), std::string::npos) << text;
    EXPECT_NE(text.find("no wkeInitializeEx"), std::string::npos) << text;
}

TEST_F(WkeLoaderTest, EngineWithoutInitializerReturnsFalseAndLeavesTheTable) {
    ASSERT_TRUE(InitWkeEngine(nullptr, Engine("complete")));
    WkeApi before = Wke();

    EXPECT_FALSE(InitWkeEngine(nullptr, Engine("no_initializer")));

    EXPECT_THAT(boxes_, IsEmpty());
    EXPECT_EQ(Entries(Wke()), Entries(before));
}

TEST_F(WkeLoaderTest, BindsInTableOrderEachEntryToItsOwnName) {
    ASSERT_TRUE(InitWkeEngine(nullptr, Engine("missing_several")));

    // The boxes come in binding order, which is the table's order, not the order of
    // the export list.
    EXPECT_THAT(boxes_, ElementsAre("wkeShutdown", "wkeGetCaret", "wkeSetCookieJarPath",
                                    "wkeSetZoomFactor", "jsGetCallstack"));
    std::set<std::string> missing(boxes_.begin(), boxes_.end());
    for (const auto& [name, entry] : Entries(Wke())) {
        if (missing.count(name)) {
            EXPECT_EQ(entry, nullptr) << name;
            continue;
        }
        Dl_info info{};
        ASSERT_NE(dladdr(entry, &info), 0) << name;
        ASSERT_NE(info.dli_sname, nullptr) << name;
        EXPECT_EQ(std::string(info.dli_sname), name);
    }
}

TEST_F(WkeLoaderTest, TableHoldsTheFamiliesInOrder) {
    std::vector<int> counts(19, 0);
    std::vector<std::string> names;
#define COUNT(family, ret, name, params) \
    ++counts[family];                    \
    names.push_back(#name);
#define WKE_REAL COUNT
#define WKE_NOOP COUNT
#include "engine/wke_functions.h"
#undef WKE_REAL
#undef WKE_NOOP
#undef COUNT
    EXPECT_EQ(names.size(), 379u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.front(), "wkeShutdown");
    EXPECT_EQ(names.back(), "jsGetCallstack");
    EXPECT_EQ(counts, (std::vector<int>{0, 43, 9, 28, 29, 15, 6, 8, 14, 11, 11, 18, 36, 33, 9, 21,
                                        17, 6, 65}));
    EXPECT_EQ(Entries(Wke()).size(), 380u);
}

TEST_F(WkeLoaderTest, SecondRunInitialisesAgainAndLeavesTheTableUnchanged) {
    wkeSettings settings{};
    int before = InitCount("complete");

    ASSERT_TRUE(InitWkeEngine(&settings, Engine("complete")));
    auto first = Entries(Wke());
    ASSERT_TRUE(InitWkeEngine(&settings, Engine("complete")));

    EXPECT_EQ(InitCount("complete"), before + 2);
    EXPECT_EQ(LastSettings("complete"), &settings);
    EXPECT_EQ(Entries(Wke()), first);
    EXPECT_THAT(boxes_, IsEmpty());
}

// servers.ini is read once per process, so the engine is loaded in a fresh one: an earlier
// test of this program may have read another test's file already.
TEST_F(WkeLoaderTest, TheEngineLearnsTheAuthorityOfServersIni) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempEnv env;
    std::ofstream(env.serversIni()) << "[Tls]\nCaFile=authority/ca.pem\n";

    // A relative name is taken from the folder of servers.ini, as the API calls take it.
    const std::string expected = (env.root() / "authority" / "ca.pem").string();
    EXPECT_EXIT(
        {
            const bool loaded = InitWkeEngine(nullptr, Engine("complete"));
            const std::string given = LastCaFile("complete");
            std::fprintf(stderr, "loaded=%d ca=%s\n", loaded, given.c_str());
            std::exit(loaded && given == expected && WkeExtensions().wkeSetCaFile != nullptr ? 0
                                                                                             : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(WkeLoaderTest, AnEngineWithoutTheAuthorityCallStillLoads) {
    test::TempEnv env;
    std::ofstream(env.serversIni()) << "[Tls]\nCaFile=/somewhere/ca.pem\n";

    ASSERT_TRUE(InitWkeEngine(nullptr, Engine("missing_caret")));

    EXPECT_EQ(WkeExtensions().wkeSetCaFile, nullptr);
    EXPECT_EQ(LastCaFile("missing_caret"), "(never set)");
}

TEST_F(WkeLoaderTest, CallsThroughNullEntriesAreSkipped) {
    // Nothing bound: every call yields zero and does nothing.
    WkeCall<&WkeApi::wkeSetZoomFactor>(nullptr, 1.5f);
    WkeCall<&WkeApi::wkeSetCookieJarPath>(nullptr, L"/tmp");
    EXPECT_EQ(WkeCall<&WkeApi::wkeGetVersion>(), 0u);
    EXPECT_EQ(WkeCall<&WkeApi::wkeGetURL>(nullptr), nullptr);
    EXPECT_FLOAT_EQ(WkeCall<&WkeApi::wkeGetZoomFactor>(nullptr), 0.0f);
    wkeRect caret = WkeCall<&WkeApi::wkeGetCaret>(nullptr);
    EXPECT_EQ(caret.x + caret.y + caret.w + caret.h, 0);

    // Bound: the call reaches the engine.
    ASSERT_TRUE(InitWkeEngine(nullptr, Engine("complete")));
    EXPECT_EQ(WkeCall<&WkeApi::wkeGetVersion>(), 0x20250101u);
}

TEST(WkeLoaderDefaultBox, NamesTheMissingFunctionInTheSystemBox) {
    Wke() = WkeApi{};
    SetMissingNamePresenter(nullptr);
    // The system box writes its line to stderr instead of waiting when told to.
    setenv("LUMAT_AUTOCLOSE_MESSAGES", "1", 1);
    ::testing::internal::CaptureStderr();
    bool loaded = InitWkeEngine(nullptr, Engine("missing_caret"));
    std::string output = ::testing::internal::GetCapturedStderr();
    unsetenv("LUMAT_AUTOCLOSE_MESSAGES");

    EXPECT_TRUE(loaded);
    EXPECT_EQ(output, "wkeGetCaret: wke api not found\n");
}

}  // namespace
}  // namespace lumat::browser
