// The update checks against the real local store: its version file with the digest line,
// its installer, and its statistics role, which refuses any report that is not sound.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "integration/devstore/devstore_harness.h"
#include "maintenance/update.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "stats/stat_reporter.h"
#include "support/temp_env.h"

namespace lumat::maintenance {
namespace {

// Reads the store's journal as one JSON object per line and keeps each line's "action" field in
// file order. A missing journal gives an empty list, because the getline loop never runs.
std::vector<std::string> RecordedActions(const std::filesystem::path& stateDir) {
    std::vector<std::string> actions;
    std::ifstream journal(stateDir / "journal" / "actions.jsonl");
    for (std::string line; std::getline(journal, line);)
        actions.push_back(test::JsonOf(line)["action"].asString());
    return actions;
}

// Collects the outcomes the update reports to its owner. The mutex is needed because
// OnUpdateOutcome can arrive from the check's thread while the test reads Outcomes.
class RecordingOwner : public IUpdateOwner {
  public:
    void OnUpdateOutcome(UpdateOutcome outcome) override {
        std::lock_guard<std::mutex> lock(mutex_);
        outcomes_.push_back(outcome);
    }
    // Returns a copy taken under the lock, so the caller compares a snapshot rather than the live
    // vector.
    std::vector<UpdateOutcome> Outcomes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return outcomes_;
    }

  private:
    std::mutex mutex_;
    std::vector<UpdateOutcome> outcomes_;
};

// Polls IsChecking every 5 ms for up to 120 seconds. A fatal ASSERT inside this void helper
// returns only from the helper, not from the test that called it.
void WaitUntilIdle(CUpdate& update) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (update.IsChecking()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the check never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(UpdateAgainstDevstore, DownloadsTheStoresInstallerCheckedAgainstItsDigest) {
    // Removes the proxy variables so that no proxy named in the environment can sit between the
    // client and the local store.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    test::TempEnv env;
    test::DevStore store(env.root() / "state", {"--update-version", "2.3.4"});
    std::filesystem::create_directories(env.dataFolder());
    // The config read from the fresh data folder becomes the current one before CUpdate is built
    // from it.
    app::UpdateConfig::SetCurrent(app::UpdateConfig::Read(env.dataFolder()));
    // The installed version 2.3.3 is one step below the 2.3.4 the store offers, so the first check
    // has to find an update.
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, platform::kLumatKey,
                                       app::reg::kVersion, L"2.3.3"));

    // The reporter posts to the store's Stats role. That role refuses any report that is not
    // sound, so every field the report needs is set here.
    stats::CStatReporter reporter;
    reporter.SetHost(platform::Utf8ToWide(store.Url("Stats")));
    reporter.SetAppId(34);
    reporter.SetAppApiId(2002);
    reporter.SetOsBit(64);
    reporter.SetChannelCode(L"0");
    reporter.SetVersion(L"2.3.3");
    reporter.SetMachineCode(L"0123456789ABCDEF");
    reporter.SetOs(L"Linux");
    CUpdate::Config config;
    config.dataDir = env.dataFolder();
    config.updateBase = platform::Utf8ToWide(store.Url("Update"));
    config.reporter = &reporter;
    // The day is pinned to 1 so the daily check does not depend on the real date. Opening the
    // installer only returns true, so nothing is launched, and showing a notice returns false.
    config.dayOfMonth = [] { return 1; };
    config.openInstaller = [](const std::filesystem::path&) { return true; };
    config.showNotice = [](const std::wstring&, const std::wstring&) { return false; };
    config.withdrawNotice = [] {};
    CUpdate update(config);

    ASSERT_TRUE(update.StartDailyCheck());
    WaitUntilIdle(update);
    const std::filesystem::path installer = env.dataFolder() / "LUMATSetup.exe";
    // The installer on disk must be byte for byte what the store serves at the same path. That
    // file is fetched separately here to compare against.
    const test::HttpReply served = test::Get(store.Url("Update") + "/windows/LUMATSetup.exe");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(test::ReadFile(installer), served.body);
    EXPECT_TRUE(update.HasPendingInstaller());
    EXPECT_EQ(RecordedActions(store.stateDir()),
              (std::vector<std::string>{"daily-active", "installer-ready"}));

    // Once that version is installed, the digest line does not make it look newer.
    std::filesystem::remove(installer);
    // Now the registry reports the offered version itself, so the same store answer must no longer
    // count as newer.
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, platform::kLumatKey,
                                       app::reg::kVersion, L"2.3.4"));
    RecordingOwner owner;
    // The owner is released only after the check is idle, so it receives every outcome of this
    // check. It must get exactly one NotUpdate, and no installer may be downloaded again.
    update.CheckNow(&owner);
    WaitUntilIdle(update);
    update.ReleaseOwner(&owner);
    EXPECT_EQ(owner.Outcomes(), std::vector<UpdateOutcome>{UpdateOutcome::NotUpdate});
    EXPECT_FALSE(std::filesystem::exists(installer));
}

}  // namespace
}  // namespace lumat::maintenance
