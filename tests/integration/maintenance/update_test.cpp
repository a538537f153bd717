// The update checks against real loopback servers: an update server that answers with raw
// bytes (so a test can truncate, hold or count its replies) and a statistics server that
// decrypts the action reports and keeps the uploads. Settings live in a private world of
// hive files and a data folder.

#include "maintenance/update.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/language.h"
#include "app/settings.h"
#include "integration/net/script_server.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "stats/stat_reporter.h"
#include "support/stat_cipher.h"
#include "support/temp_env.h"

namespace lumat::maintenance {
namespace {

using platform::Hive;
using platform::kLumatKey;
using test::HttpReply;
using test::Script;
using test::ScriptServer;

// EVP_Digest writes 32 bytes for SHA-256. Each byte becomes two lowercase hex digits, so the
// result is 64 characters. piece holds two digits plus the terminating NUL.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char piece[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(piece, sizeof piece, "%02x", digest[i]);
        hex += piece;
    }
    return hex;
}

// The update server: the version file and the installer, each answered as the test sets.
class UpdateServer {
  public:
    // server_ is declared last, so it is constructed after the mutex and the answers it reads, and
    // destroyed before them while its threads may still call Answer.
    UpdateServer() : server_([this](const std::string& request) { return Answer(request); }) {}

    void SetVersionFile(std::optional<std::string> text) {
        std::lock_guard<std::mutex> lock(mutex_);
        versionFile_ = std::move(text);
    }
    void SetInstaller(std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        installerScript_ = Script{test::Send(HttpReply(body))};
    }
    void SetInstallerScript(Script script) {
        std::lock_guard<std::mutex> lock(mutex_);
        installerScript_ = std::move(script);
    }
    // The request lines received, in order.
    std::vector<std::string> RequestLines() {
        std::vector<std::string> lines;
        for (const std::string& request : server_.requests())
            lines.push_back(request.substr(0, request.find("\r\n")));
        return lines;
    }
    size_t InstallerRequests() {
        size_t count = 0;
        for (const std::string& line : RequestLines())
            count += line.rfind("GET /windows/LUMATSetup.exe ", 0) == 0 ? 1 : 0;
        return count;
    }
    std::wstring Base() const { return L"http://127.0.0.1:" + std::to_wstring(server_.port()); }

  private:
    // The whole answer is chosen under the lock, so a test that changes the version file or
    // installer between checks never races a request being answered.
    Script Answer(const std::string& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (request.rfind("GET /windows/newversion.htm ", 0) == 0) {
            // An unset version file is answered as 404, which is how the tests simulate a missing
            // file.
            if (!versionFile_)
                return {test::Send(HttpReply("", "404 Not Found"))};
            return {test::Send(HttpReply(*versionFile_, "200 OK", "Content-Type: text/html\r\n"))};
        }
        if (request.rfind("GET /windows/LUMATSetup.exe ", 0) == 0)
            return installerScript_;
        // Every path other than the version file and the installer is answered as 404.
        return {test::Send(HttpReply("", "404 Not Found"))};
    }

    std::mutex mutex_;
    std::optional<std::string> versionFile_;
    // Until a test sets an installer, requests for it get a 404.
    Script installerScript_{test::Send(HttpReply("", "404 Not Found"))};
    ScriptServer server_;  // last: its threads call Answer, so it goes first
};

// The statistics server: reads the action reports and keeps the uploaded files.
class StatsServer {
  public:
    // Both fields stay 0 when a body cannot be decrypted or parsed. Such a report is still
    // recorded.
    struct Report {
        int typeId = 0;
        long long adId = 0;
    };

    StatsServer() {
        server_.Post("/action.ashx", [this](const httplib::Request& req, httplib::Response& res) {
            // Waits first, so a held report is neither recorded nor answered until Release or the
            // one-minute limit.
            WaitWhileHeld();
            Report report;
            if (auto json = test::UnprotectStatBody(req.body)) {
                Json::Value value;
                Json::Reader reader;
                if (reader.parse(*json, value)) {
                    report.typeId = value["TypeId"].asInt();
                    report.adId = value["AdId"].asInt64();
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(report);
            // The reply body decides whether the client treats the report as taken: "1" by
            // default, "0" in the tests of refusal.
            res.set_content(actionReply_, "text/plain");
        });
        server_.Post(
            "/errorfile.ashx", [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard<std::mutex> lock(mutex_);
                // A request without a "file" part is recorded as an empty upload, so it still
                // counts.
                uploads_.push_back(req.has_file("file") ? req.get_file_value("file").content : "");
                res.set_content(uploadReply_, "text/plain");
            });
        // Binds an unused port on loopback, then listens on its own thread. The loop spins until
        // listening has begun, so no test request arrives before the server is ready.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~StatsServer() {
        // Released before stopping, so a handler still waiting in WaitWhileHeld returns at once
        // instead of after a minute.
        Release();
        server_.stop();
        thread_.join();
    }

    // Action reports are taken in but not answered until Release (or a minute has passed,
    // so that a client that never lets go fails its test instead of hanging it).
    void HoldActions() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        // The flag is cleared under the lock and waiters are woken after it is dropped. The
        // predicate in WaitWhileHeld then sees held_ false.
        released_.notify_all();
    }
    bool Holding() {
        std::lock_guard<std::mutex> lock(mutex_);
        // True while at least one report handler is inside WaitWhileHeld.
        return holding_ > 0;
    }

    void AnswerActions(std::string reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        actionReply_ = std::move(reply);
    }
    void AnswerUploads(std::string reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        uploadReply_ = std::move(reply);
    }
    std::vector<int> TypeIds() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> ids;
        for (const Report& report : reports_) ids.push_back(report.typeId);
        return ids;
    }
    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    std::vector<std::string> Uploads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return uploads_;
    }
    std::wstring Host() const { return L"http://127.0.0.1:" + std::to_wstring(port_); }

  private:
    void WaitWhileHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++holding_;
        // The predicate makes the wait return at once when nothing is held. holding_ counts the
        // waiters on either side of the wait, so Holding reports them.
        released_.wait_for(lock, std::chrono::minutes(1), [this] { return !held_; });
        --holding_;
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int holding_ = 0;
    std::vector<Report> reports_;
    std::vector<std::string> uploads_;
    std::string actionReply_ = "1";
    std::string uploadReply_ = "1";
};

// The main window's part: keeps the outcomes it is told.
class RecordingOwner : public IUpdateOwner {
  public:
    // Outcomes may be delivered from the check's worker thread, so every access to the list is
    // locked.
    void OnUpdateOutcome(UpdateOutcome outcome) override {
        std::lock_guard<std::mutex> lock(mutex_);
        outcomes_.push_back(outcome);
    }
    std::vector<UpdateOutcome> Outcomes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return outcomes_;
    }

  private:
    std::mutex mutex_;
    std::vector<UpdateOutcome> outcomes_;
};

using Outcomes = std::vector<UpdateOutcome>;

class UpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        // config.ini lives in the data folder. ReadConfig makes what is in it now the current
        // update configuration, so tests that write config.ini call it again.
        std::filesystem::create_directories(env_.dataFolder());
        ReadConfig();
        // Reports go to the loopback statistics server with fixed ids and version.
        reporter_.SetHost(stats_.Host());
        reporter_.SetAppId(34);
        reporter_.SetAppApiId(2002);
        reporter_.SetVersion(L"2.0.1");
        reporter_.SetOs(L"Linux");
    }

    // The config.ini record as start-up reads it.
    void ReadConfig() { ReadConfig(env_.dataFolder()); }
    // The static form serves tests that give each case its own TempEnv.
    static void ReadConfig(const std::filesystem::path& dataFolder) {
        std::filesystem::create_directories(dataFolder);
        app::UpdateConfig::SetCurrent(app::UpdateConfig::Read(dataFolder));
    }

    // Nothing here opens a program or shows a window. Each hook only records its call under the
    // lock, because the worker thread calls them. Notices are recorded as "show <title> | <text>"
    // and "withdraw".
    CUpdate::Config MakeConfig() {
        CUpdate::Config config;
        config.dataDir = env_.dataFolder();
        config.updateBase = update_.Base();
        config.reporter = &reporter_;
        config.dayOfMonth = [this] { return today_; };
        config.openInstaller = [this](const std::filesystem::path& path) {
            std::lock_guard<std::mutex> lock(mutex_);
            opened_.push_back(path);
            return true;
        };
        config.showNotice = [this](const std::wstring& title, const std::wstring& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            notices_.push_back(L"show " + title + L" | " + text);
            return true;
        };
        config.withdrawNotice = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            notices_.push_back(L"withdraw");
        };
        return config;
    }

    // Polls every 5 ms. If the check has not ended after 120 s the assertion fails, which returns
    // only from this helper. The caller then goes on with whatever was recorded.
    static void WaitUntilIdle(CUpdate& update) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (update.IsChecking()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the check never ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Runs a requested check to its end and gives what the owner was told.
    Outcomes RequestCheck(CUpdate& update) {
        // Returns every outcome owner_ has received so far, including those of earlier checks in
        // the same test.
        update.CheckNow(&owner_);
        WaitUntilIdle(update);
        return owner_.Outcomes();
    }

    void RunAutomaticCheck(CUpdate& update) {
        ASSERT_TRUE(update.StartDailyCheck());
        WaitUntilIdle(update);
    }

    void SetInstalledVersion(const std::wstring& version) {
        ASSERT_TRUE(
            platform::RegSetString(Hive::LocalMachine, kLumatKey, app::reg::kVersion, version));
    }
    std::filesystem::path Installer() const { return env_.dataFolder() / "LUMATSetup.exe"; }
    // HasNewInstaller in the [Main] section of config.ini. A missing value reads as 0, meaning no
    // pending installer.
    bool HasNewInstallerMark() const {
        return platform::ProfileGetInt(env_.dataFolder() / "config.ini", L"Main",
                                       L"HasNewInstaller", 0) != 0;
    }
    void MarkPending() {
        platform::ProfileWriteString(env_.dataFolder() / "config.ini", L"Main", L"HasNewInstaller",
                                     std::wstring(L"1"));
    }
    std::vector<std::wstring> Notices() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }
    std::vector<std::filesystem::path> Opened() {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }

    test::TempEnv env_;
    UpdateServer update_;
    StatsServer stats_;
    stats::CStatReporter reporter_;
    RecordingOwner owner_;
    // The day of the month every check runs on unless a test changes it.
    int today_ = 13;
    std::mutex mutex_;
    std::vector<std::wstring> notices_;
    std::vector<std::filesystem::path> opened_;
};

// ---- The requested check ---------------------------------------------------------------

TEST_F(UpdateTest, RequestedCheckDownloadsANewerInstallerAndOffersIt) {
    SetInstalledVersion(L"2.0.1");
    const std::string installer(50000, 'I');
    update_.SetVersionFile("version=2.0.2\r\n");
    update_.SetInstaller(installer);
    CUpdate update(MakeConfig());

    EXPECT_EQ(RequestCheck(update), Outcomes{UpdateOutcome::HasUpdate});
    EXPECT_EQ(test::ReadFile(Installer()), installer);
    // The download's working file must be gone once the installer is in place.
    EXPECT_FALSE(std::filesystem::exists(env_.dataFolder() / "LUMATSetup.exe.upd"));
    EXPECT_TRUE(HasNewInstallerMark());
    EXPECT_EQ(stats_.TypeIds(), std::vector<int>{stats::ActionInstallerReady});
    // The notice names the download while it runs and is gone afterwards.
    const std::wstring title = app::Text(L"DownloadingUpdate");
    // An empty title means the text lookup found nothing, which would make the notice comparison
    // meaningless.
    ASSERT_FALSE(title.empty()) << "the language file was not found";
    EXPECT_EQ(Notices(), (std::vector<std::wstring>{
                             L"show " + title + L" | " + app::Text(L"ProductName"), L"withdraw"}));
    // Exactly the version file and then the installer, each requested once.
    EXPECT_EQ(update_.RequestLines(),
              (std::vector<std::string>{"GET /windows/newversion.htm HTTP/1.1",
                                        "GET /windows/LUMATSetup.exe HTTP/1.1"}));

    // The owner's Yes starts the installer that is in place.
    EXPECT_TRUE(update.RunInstaller());
    EXPECT_EQ(Opened(), std::vector<std::filesystem::path>{Installer()});
}

// The versions are compared as trimmed text, not as numbers. "2.0.10" against "2.0.9" compares '1'
// with '9' and counts as older, so no download follows.
TEST_F(UpdateTest, RequestedCheckComparesVersionsAsTrimmedText) {
    struct Case {
        const char* name;
        std::optional<std::string> versionFile;  // nothing: 404
        std::optional<std::wstring> installed;   // nothing: no Version value
        UpdateOutcome outcome;
    } cases[] = {
        {"CR LF after the same version", "version=2.0.1\r\n", L"2.0.1", UpdateOutcome::NotUpdate},
        {"blanks after the same version", "version=2.0.1  \r\n\r\n", L"2.0.1",
         UpdateOutcome::NotUpdate},
        {"textually older", "version=2.0.10", L"2.0.9", UpdateOutcome::NotUpdate},
        {"exactly the prefix", "version=", std::nullopt, UpdateOutcome::NotUpdate},
        {"exactly the prefix and CR LF", "version=\r\n", L"", UpdateOutcome::NotUpdate},
        {"the prefix in capitals", "VERSION=9.9.9", L"2.0.1", UpdateOutcome::NoVersion},
        {"an empty file", "", L"2.0.1", UpdateOutcome::NoVersion},
        {"no version file", std::nullopt, L"2.0.1", UpdateOutcome::NoVersion},
        {"a page instead", "<html>maintenance</html>", L"2.0.1", UpdateOutcome::NoVersion},
    };
    // Each case has its own data folder and update server, so the installer-request count and the
    // files checked belong to that case alone. The statistics server and the notice log are
    // shared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        ReadConfig(env.dataFolder());
        if (c.installed)
            SetInstalledVersion(*c.installed);
        UpdateServer server;
        server.SetVersionFile(c.versionFile);
        // A body is set only so that any fetch would be counted by InstallerRequests. Every case
        // must leave it at zero.
        server.SetInstaller("never fetched");
        CUpdate::Config config = MakeConfig();
        config.dataDir = env.dataFolder();
        config.updateBase = server.Base();
        CUpdate update(config);
        RecordingOwner owner;
        update.CheckNow(&owner);
        WaitUntilIdle(update);
        EXPECT_EQ(owner.Outcomes(), Outcomes{c.outcome});
        EXPECT_EQ(server.InstallerRequests(), 0u);
        EXPECT_FALSE(std::filesystem::exists(env.dataFolder() / "LUMATSetup.exe"));
    }
    // No case started a download, so no notice was shown and no report was sent across the whole
    // loop.
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(stats_.TypeIds().empty());
}

TEST_F(UpdateTest, AbsentInstalledVersionMakesAnyAnnouncedVersionNewer) {
    update_.SetVersionFile("version=0.0.1");
    update_.SetInstaller("pkg");
    CUpdate update(MakeConfig());
    EXPECT_EQ(RequestCheck(update), Outcomes{UpdateOutcome::HasUpdate});
    EXPECT_EQ(test::ReadFile(Installer()), "pkg");
}

// CanUpdate=0 in [General], read in again, still does not stop a check the user requested.
TEST_F(UpdateTest, RequestedCheckIgnoresCanUpdate) {
    platform::ProfileWriteString(env_.dataFolder() / "config.ini", L"General", L"CanUpdate",
                                 std::wstring(L"0"));
    ReadConfig();
    SetInstalledVersion(L"1.0");
    update_.SetVersionFile("version=1.1");
    update_.SetInstaller("pkg");
    CUpdate update(MakeConfig());
    EXPECT_EQ(RequestCheck(update), Outcomes{UpdateOutcome::HasUpdate});
}

// Each case reaches the download, one request for the installer, and must fail it. The body is cut
// short (10000 of 30000 announced bytes), has no length, is a 404, has the digest of other bytes,
// or has an empty digest line.
TEST_F(UpdateTest, FailedDownloadsAreReportedAndLeaveNothingToOffer) {
    const std::string installer(30000, 'I');
    struct Case {
        const char* name;
        std::string versionFile;
        Script script;
    } cases[] = {
        {"truncated body",
         "version=2.0.2",
         {test::Send("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\nConnection: close\r\n\r\n" +
                     installer.substr(0, 10000))}},
        {"no Content-Length",
         "version=2.0.2",
         {test::Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + installer)}},
        {"installer missing", "version=2.0.2", {test::Send(HttpReply("", "404 Not Found"))}},
        {"digest of another file",
         "version=2.0.2\r\nsha256=" + Sha256Hex(installer + "!") + "\r\n",
         {test::Send(HttpReply(installer))}},
        {"empty digest", "version=2.0.2\nsha256=", {test::Send(HttpReply(installer))}},
    };
    SetInstalledVersion(L"2.0.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        ReadConfig(env.dataFolder());
        SetInstalledVersion(L"2.0.1");
        UpdateServer server;
        server.SetVersionFile(c.versionFile);
        server.SetInstallerScript(c.script);
        CUpdate::Config config = MakeConfig();
        config.dataDir = env.dataFolder();
        config.updateBase = server.Base();
        CUpdate update(config);
        RecordingOwner owner;
        update.CheckNow(&owner);
        WaitUntilIdle(update);
        EXPECT_EQ(owner.Outcomes(), Outcomes{UpdateOutcome::UpdateFail});
        // The failures all happen during or after the download, so the installer was asked for
        // once in each case.
        EXPECT_EQ(server.InstallerRequests(), 1u);
        EXPECT_FALSE(std::filesystem::exists(env.dataFolder() / "LUMATSetup.exe"));
        EXPECT_FALSE(std::filesystem::exists(env.dataFolder() / "LUMATSetup.exe.upd"));
        EXPECT_EQ(platform::ProfileGetInt(env.dataFolder() / "config.ini", L"Main",
                                          L"HasNewInstaller", 0),
                  0);
        // With no installer in place there is nothing to start.
        EXPECT_FALSE(update.RunInstaller());
    }
    EXPECT_TRUE(stats_.TypeIds().empty());
    EXPECT_TRUE(Opened().empty());
    // Every notice shown was withdrawn.
    const std::vector<std::wstring> notices = Notices();
    // Every case showed one notice and withdrew it: two entries per case, and each odd entry must
    // be "withdraw".
    ASSERT_EQ(notices.size(), 2 * std::size(cases));
    for (size_t i = 0; i < notices.size(); i += 2) EXPECT_EQ(notices[i + 1], L"withdraw");
}

TEST_F(UpdateTest, MatchingDigestLetsTheInstallerThrough) {
    SetInstalledVersion(L"2.0.1");
    const std::string installer(12345, 'D');
    // The digest line holds the real installer's SHA-256 in lowercase hex, so the installer is
    // accepted.
    update_.SetVersionFile("version=2.0.2\r\nsha256=" + Sha256Hex(installer) + "\r\n");
    update_.SetInstaller(installer);
    CUpdate update(MakeConfig());
    EXPECT_EQ(RequestCheck(update), Outcomes{UpdateOutcome::HasUpdate});
    EXPECT_EQ(test::ReadFile(Installer()), installer);
}

// The mark and the file together count as a pending installer.
TEST_F(UpdateTest, PendingInstallerIsOfferedWithoutAskingTheServer) {
    test::WriteFile(Installer(), "waiting");
    MarkPending();
    update_.SetVersionFile("version=9.9");
    CUpdate update(MakeConfig());
    update.CheckNow(&owner_);
    // Told at once, on the calling thread, with no worker started.
    EXPECT_EQ(owner_.Outcomes(), Outcomes{UpdateOutcome::HasUpdate});
    EXPECT_FALSE(update.IsChecking());
    EXPECT_TRUE(update_.RequestLines().empty());
    // Answering No changes nothing: the next command asks again.
    update.CheckNow(&owner_);
    // Outcomes accumulate: the second command adds a second HasUpdate, still without any request.
    EXPECT_EQ(owner_.Outcomes(), (Outcomes{UpdateOutcome::HasUpdate, UpdateOutcome::HasUpdate}));
    EXPECT_EQ(test::ReadFile(Installer()), "waiting");
    EXPECT_TRUE(update_.RequestLines().empty());
}

TEST_F(UpdateTest, DeletedPendingInstallerIsDownloadedAgain) {
    // The mark alone, without the installer file, does not count as pending, so the automatic
    // check still downloads.
    MarkPending();  // the mark stays, the file is gone
    SetInstalledVersion(L"2.0.1");
    update_.SetVersionFile("version=2.0.2");
    update_.SetInstaller("fresh");
    {
        CUpdate update(MakeConfig());
        RunAutomaticCheck(update);
        EXPECT_EQ(test::ReadFile(Installer()), "fresh");
        EXPECT_EQ(update_.InstallerRequests(), 1u);
    }
    // Deleting the file while the mark stays makes the requested check fetch it again: a second
    // installer request.
    std::filesystem::remove(Installer());
    CUpdate update(MakeConfig());
    EXPECT_EQ(RequestCheck(update), Outcomes{UpdateOutcome::HasUpdate});
    EXPECT_EQ(update_.InstallerRequests(), 2u);
    EXPECT_EQ(test::ReadFile(Installer()), "fresh");
}

// ---- The automatic check ----------------------------------------------------------------

TEST_F(UpdateTest, AutomaticCheckTellsNoOwnerAndUploadsTheCrashRecord) {
    // Error.tmp in the data folder is the crash record that the automatic check uploads and then
    // removes.
    SetInstalledVersion(L"2.0.1");
    update_.SetVersionFile("version=2.0.2\r\n");
    update_.SetInstaller("new installer");
    test::WriteFile(env_.dataFolder() / "Error.tmp", "MDMP crash record");
    CUpdate update(MakeConfig());
    update.CheckNow(&owner_);  // an owner from an earlier command is told nothing later
    WaitUntilIdle(update);
    // The count of outcomes owner_ received from the requested check. The automatic check must add
    // none.
    const size_t toldBefore = owner_.Outcomes().size();

    RunAutomaticCheck(update);

    EXPECT_EQ(owner_.Outcomes().size(), toldBefore);
    EXPECT_EQ(stats_.TypeIds(),
              (std::vector<int>{stats::ActionInstallerReady, stats::ActionDailyActive}))
        << "the requested check's report, then the daily one; the installer was in place";
    EXPECT_EQ(stats_.Uploads(), std::vector<std::string>{"MDMP crash record"});
    EXPECT_FALSE(std::filesystem::exists(env_.dataFolder() / "Error.tmp"));
    EXPECT_TRUE(Opened().empty());
}

TEST_F(UpdateTest, AutomaticCheckDownloadsANewerInstallerWithoutAWord) {
    SetInstalledVersion(L"2.0.1");
    update_.SetVersionFile("version=2.0.2");
    update_.SetInstaller("silent");
    CUpdate update(MakeConfig());
    RunAutomaticCheck(update);
    // The daily report comes first and the installer report after the download, the reverse of the
    // requested check above.
    EXPECT_EQ(stats_.TypeIds(),
              (std::vector<int>{stats::ActionDailyActive, stats::ActionInstallerReady}));
    EXPECT_EQ(test::ReadFile(Installer()), "silent");
    EXPECT_TRUE(HasNewInstallerMark());
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(Opened().empty());
    // The next requested check offers it without asking the server again.
    const size_t requests = update_.RequestLines().size();
    // The installer is now pending, so the outcome arrives at once without a new request.
    update.CheckNow(&owner_);
    EXPECT_EQ(owner_.Outcomes(), Outcomes{UpdateOutcome::HasUpdate});
    EXPECT_EQ(update_.RequestLines().size(), requests);
}

TEST_F(UpdateTest, CanUpdateZeroStillReportsAndUploadsButDownloadsNothing) {
    // CanUpdate=0 stops only the download: the daily report and the crash upload still happen.
    platform::ProfileWriteString(env_.dataFolder() / "config.ini", L"General", L"CanUpdate",
                                 std::wstring(L"0"));
    ReadConfig();
    SetInstalledVersion(L"2.0.1");
    update_.SetVersionFile("version=3.0");
    update_.SetInstaller("not wanted");
    test::WriteFile(env_.dataFolder() / "Error.tmp", "x");
    CUpdate update(MakeConfig());
    RunAutomaticCheck(update);
    EXPECT_EQ(stats_.TypeIds(), std::vector<int>{stats::ActionDailyActive});
    EXPECT_EQ(stats_.Uploads(), std::vector<std::string>{"x"});
    EXPECT_FALSE(std::filesystem::exists(env_.dataFolder() / "Error.tmp"));
    EXPECT_EQ(update_.InstallerRequests(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Installer()));
}

// A pending installer ("older download") is kept even though a newer version is announced. Only
// the daily report is sent.
TEST_F(UpdateTest, AutomaticCheckLeavesAPendingInstallerAlone) {
    test::WriteFile(Installer(), "older download");
    MarkPending();
    SetInstalledVersion(L"2.0.1");
    update_.SetVersionFile("version=2.0.3");
    update_.SetInstaller("newer");
    CUpdate update(MakeConfig());
    RunAutomaticCheck(update);
    EXPECT_EQ(update_.InstallerRequests(), 0u);
    EXPECT_EQ(test::ReadFile(Installer()), "older download");
    EXPECT_EQ(stats_.TypeIds(), std::vector<int>{stats::ActionDailyActive});
}

TEST_F(UpdateTest, InstallReportIsOwedUntilTheServerTakesIt) {
    // The marker that an install report is still owed, and the installer name the advertising id
    // comes from.
    ASSERT_TRUE(
        platform::RegSetDword(Hive::CurrentUser, kLumatKey, app::reg::kSendInstallMessage, 1));
    ASSERT_TRUE(platform::RegSetString(Hive::LocalMachine, kLumatKey, app::reg::kInstallerName,
                                       L"LUMATSetup_1234.exe"));
    // An empty version leads to no download, so only the reports are exercised.
    update_.SetVersionFile("version=");
    {
        // The server refuses: the marker stays, the daily report goes anyway.
        stats_.AnswerActions("0");
        CUpdate update(MakeConfig());
        RunAutomaticCheck(update);
        EXPECT_TRUE(
            platform::RegValueExists(Hive::CurrentUser, kLumatKey, app::reg::kSendInstallMessage));
    }
    // The advertising id was derived from the installer's name and stored once.
    std::wstring adId;
    EXPECT_TRUE(platform::RegGetString(Hive::CurrentUser, kLumatKey, app::reg::kAdId, adId));
    // "LUMATSetup_1234.exe" gives the id "1234".
    EXPECT_EQ(adId, L"1234");

    stats_.AnswerActions("1");
    // A new day, so the daily check runs again.
    today_ = 14;
    CUpdate update(MakeConfig());
    RunAutomaticCheck(update);
    EXPECT_FALSE(
        platform::RegValueExists(Hive::CurrentUser, kLumatKey, app::reg::kSendInstallMessage));
    const std::vector<StatsServer::Report> reports = stats_.Reports();
    // Two days with two reports each, install then daily, all carrying the id 1234.
    ASSERT_EQ(reports.size(), 4u);
    const int expected[] = {stats::ActionInstall, stats::ActionDailyActive, stats::ActionInstall,
                            stats::ActionDailyActive};
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].typeId, expected[i]) << i;
        EXPECT_EQ(reports[i].adId, 1234) << i;
    }

    // Once delivered, no install report is sent again.
    today_ = 15;
    CUpdate later(MakeConfig());
    RunAutomaticCheck(later);
    // On day 15 the marker is gone, so only one daily report is added, for five in all.
    EXPECT_EQ(stats_.TypeIds().back(), stats::ActionDailyActive);
    EXPECT_EQ(stats_.TypeIds().size(), 5u);
}

TEST_F(UpdateTest, OnlyACrashRecordOfOneByteToTwoMebibytesIsUploaded) {
    update_.SetVersionFile("version=");
    struct Case {
        size_t size;
        bool sent;
    } cases[] = {{0, false}, {1, true}, {2097152, true}, {2097153, false}};
    int day = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::filesystem::path record = env_.dataFolder() / "Error.tmp";
        test::WriteFile(record, std::string(c.size, 'M'));
        const size_t uploadsBefore = stats_.Uploads().size();
        // Each case runs on a different day so the daily guard never stops it.
        today_ = day++;
        CUpdate update(MakeConfig());
        RunAutomaticCheck(update);
        EXPECT_EQ(stats_.Uploads().size(), uploadsBefore + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_EQ(stats_.Uploads().back().size(), c.size);
        }
        // A record that was not sent stays in place. It is removed here so the next case starts
        // clean.
        EXPECT_EQ(std::filesystem::exists(record), !c.sent);
        std::filesystem::remove(record);
    }
}

TEST_F(UpdateTest, CrashRecordStaysWhenTheUploadIsRefused) {
    update_.SetVersionFile("version=");
    stats_.AnswerUploads("0");
    const std::filesystem::path record = env_.dataFolder() / "Error.tmp";
    test::WriteFile(record, "MDMP");
    CUpdate update(MakeConfig());
    RunAutomaticCheck(update);
    // The upload was attempted once, and because the server answered "0" the record keeps its
    // contents.
    EXPECT_EQ(stats_.Uploads().size(), 1u);
    EXPECT_EQ(test::ReadFile(record), "MDMP");
}

TEST_F(UpdateTest, DailyCheckRunsOncePerDayOfTheMonth) {
    update_.SetVersionFile("version=");
    CUpdate update(MakeConfig());
    today_ = 5;
    ASSERT_TRUE(update.StartDailyCheck());
    WaitUntilIdle(update);
    uint32_t stored = 0;
    // The day the check ran is stored as kUpdateDay, here 5.
    EXPECT_TRUE(platform::RegGetDword(Hive::CurrentUser, kLumatKey, app::reg::kUpdateDay, stored));
    EXPECT_EQ(stored, 5u);
    // The same day of the month, in any month, does nothing.
    EXPECT_FALSE(update.StartDailyCheck());
    EXPECT_EQ(stats_.TypeIds().size(), 1u);
    today_ = 6;
    EXPECT_TRUE(update.StartDailyCheck());
    WaitUntilIdle(update);
    EXPECT_EQ(stats_.TypeIds().size(), 2u);
}

// ---- One worker at a time, and stopping it -------------------------------------------

TEST_F(UpdateTest, CommandWhileACheckRunsIsToldUpdatingAndStopEndsASlowDownloadAtOnce) {
    SetInstalledVersion(L"2.0.1");
    update_.SetVersionFile("version=2.0.2");
    // The installer's first bytes come, then nothing more until the server ends.
    update_.SetInstallerScript(
        {test::Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(100, 'x')),
         test::Hold()});
    CUpdate update(MakeConfig());
    update.CheckNow(&owner_);
    const std::filesystem::path working = env_.dataFolder() / "LUMATSetup.exe.upd";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the working file exists and has bytes, so the download is surely under way.
    while (!std::filesystem::exists(working) || std::filesystem::file_size(working) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the download never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(update.IsChecking());
    // A second command and the daily trigger are refused while it runs.
    update.CheckNow(&owner_);
    // The second command is told Updating at once. The running check's own result never arrives,
    // because it is stopped below.
    EXPECT_EQ(owner_.Outcomes(), Outcomes{UpdateOutcome::Updating});
    EXPECT_FALSE(update.StartDailyCheck());

    const auto before = std::chrono::steady_clock::now();
    update.Stop();
    // Far below the stack's 60-second read limit: the stop, not a timeout, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_FALSE(update.IsChecking());
    EXPECT_EQ(owner_.Outcomes(), Outcomes{UpdateOutcome::Updating}) << "a stop is no failure";
    EXPECT_FALSE(std::filesystem::exists(working));
    EXPECT_FALSE(std::filesystem::exists(Installer()));
    EXPECT_FALSE(HasNewInstallerMark());
    // Whatever notice was shown first must be followed by its withdrawal.
    EXPECT_EQ(Notices(), (std::vector<std::wstring>{Notices().front(), L"withdraw"}));
}

TEST_F(UpdateTest, StopEndsAReportTheStatisticsServerHoldsAtOnce) {
    update_.SetVersionFile("version=");
    // Report requests reach the statistics server but get no reply until Release.
    stats_.HoldActions();
    CUpdate update(MakeConfig());
    ASSERT_TRUE(update.StartDailyCheck());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stats_.Holding()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the daily report never came";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    update.Stop();
    // The server still holds the report: only the stop can have ended the wait.
    EXPECT_TRUE(stats_.Holding());
    EXPECT_FALSE(update.IsChecking());
    // Lets the held handler finish before the server is destroyed.
    stats_.Release();
}

TEST_F(UpdateTest, ReleasedOwnerIsToldNothing) {
    update_.SetVersionFile(std::nullopt);
    CUpdate update(MakeConfig());
    update.CheckNow(&owner_);
    update.ReleaseOwner(&owner_);
    WaitUntilIdle(update);
    // Whether the check ends before or after ReleaseOwner is a race, so either nothing or the
    // NoVersion outcome is accepted.
    EXPECT_TRUE(owner_.Outcomes().empty() ||
                owner_.Outcomes() == Outcomes{UpdateOutcome::NoVersion});
    RecordingOwner later;
    update.CheckNow(&later);
    // Releasing an owner that is no longer current must not silence the one that is.
    update.ReleaseOwner(&owner_);  // not the current owner: changes nothing
    WaitUntilIdle(update);
    EXPECT_EQ(later.Outcomes(), Outcomes{UpdateOutcome::NoVersion});
}

TEST_F(UpdateTest, FailureInsideTheWorkerEndsTheCheckQuietly) {
    SetInstalledVersion(L"2.0.1");
    update_.SetVersionFile("version=2.0.2");
    update_.SetInstaller("pkg");
    CUpdate::Config config = MakeConfig();
    // The notice is shown before the installer is fetched, so throwing here ends the check with no
    // outcome and no installer request.
    config.showNotice = [](const std::wstring&, const std::wstring&) -> bool {
        throw std::runtime_error("the notice failed");
    };
    CUpdate update(config);
    EXPECT_TRUE(RequestCheck(update).empty());
    EXPECT_EQ(update_.InstallerRequests(), 0u);
    // The next check runs as if nothing had happened.
    update_.SetVersionFile("version=2.0.1");
    EXPECT_EQ(RequestCheck(update), Outcomes{UpdateOutcome::NotUpdate});
}

TEST_F(UpdateTest, RunInstallerNeedsTheFile) {
    CUpdate update(MakeConfig());
    EXPECT_FALSE(update.RunInstaller());
    EXPECT_TRUE(Opened().empty());
    test::WriteFile(Installer(), "pkg");
    EXPECT_TRUE(update.RunInstaller());
    EXPECT_EQ(Opened(), std::vector<std::filesystem::path>{Installer()});
}

TEST_F(UpdateTest, ShowOutcomeAsksAndStartsTheInstallerOnlyOnYes) {
    struct Shown {
        std::wstring text;
        unsigned kind;
    };
    std::vector<Shown> shown;
    // The presenter's return value is taken as the answer: 7 stands for No and 6 for Yes, as noted
    // on each line.
    int answer = 7;  // IDNO
    app::SetMessagePresenter(
        [&](HWND, const std::wstring& text, const std::wstring&, unsigned kind) {
            // Records each message text and kind. The lambda returns the current value of answer.
            shown.push_back({text, kind});
            return answer;
        });
    test::WriteFile(Installer(), "pkg");
    CUpdate update(MakeConfig());
    // NotUpdate only informs, so its result is false whatever the answer.
    EXPECT_FALSE(update.ShowOutcome(UpdateOutcome::NotUpdate, nullptr));
    EXPECT_FALSE(update.ShowOutcome(UpdateOutcome::HasUpdate, nullptr));
    EXPECT_TRUE(Opened().empty()) << "No starts nothing";
    answer = 6;  // IDYES
    EXPECT_TRUE(update.ShowOutcome(UpdateOutcome::HasUpdate, nullptr));
    EXPECT_EQ(Opened(), std::vector<std::filesystem::path>{Installer()});
    // A Yes to an installer that has gone since starts nothing.
    std::filesystem::remove(Installer());
    // The installer was removed after the Yes above, so this Yes finds no file and starts nothing.
    EXPECT_FALSE(update.ShowOutcome(UpdateOutcome::HasUpdate, nullptr));
    // Reset because the presenter captures locals of this test by reference.
    app::SetMessagePresenter(nullptr);

    std::wstring notUpdate, hasUpdate;
    app::Lookup(app::kMessageSection, L"NotUpdate", L"", notUpdate, app::kLanguageTextChars);
    app::Lookup(app::kMessageSection, L"HasUpdate", L"", hasUpdate, app::kLanguageTextChars);
    ASSERT_FALSE(hasUpdate.empty());
    // Four messages: NotUpdate once and HasUpdate three times (No, Yes, and Yes with the file
    // gone). NotUpdate uses kind 0x40 and HasUpdate uses kind 4.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, notUpdate);
    EXPECT_EQ(shown[0].kind, 0x40u);
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].text, hasUpdate);
        EXPECT_EQ(shown[i].kind, 4u);
    }
}

TEST(UpdateOutcomeTest, MessageKeysAndKinds) {
    // Each outcome's message key is the outcome's own name.
    EXPECT_STREQ(OutcomeMessageKey(UpdateOutcome::Updating), L"Updating");
    EXPECT_STREQ(OutcomeMessageKey(UpdateOutcome::NoVersion), L"NoVersion");
    EXPECT_STREQ(OutcomeMessageKey(UpdateOutcome::NotUpdate), L"NotUpdate");
    EXPECT_STREQ(OutcomeMessageKey(UpdateOutcome::UpdateFail), L"UpdateFail");
    EXPECT_STREQ(OutcomeMessageKey(UpdateOutcome::HasUpdate), L"HasUpdate");
    EXPECT_EQ(OutcomeMessageKind(UpdateOutcome::HasUpdate), 4u);
    EXPECT_EQ(OutcomeMessageKind(UpdateOutcome::UpdateFail), 0x40u);
}

}  // namespace
}  // namespace lumat::maintenance
