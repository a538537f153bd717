// The installer's two runs of the real client binary: no window, exit 0, and exactly the
// values and reports they owe; and what a start does while a client runs already.

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "platform/codepage.h"
#include "platform/instance_lock.h"
#include "platform/registry.h"
#include "support/stat_cipher.h"
#include "support/temp_env.h"

namespace {

using lumat::platform::Hive;
using lumat::platform::InstanceLock;
using lumat::platform::kLumatKey;
using lumat::test::TempEnv;

struct RunResult {
    int exitCode = -1;
    std::string output;
};

// Runs a program to its end; with a limit, a program still running after that many seconds
// is killed, and the run fails with exit code 137.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     int limitSeconds = 0) {
    std::string command = "'" + program + "'";
    if (limitSeconds > 0)
        command = "timeout -s KILL " + std::to_string(limitSeconds) + " " + command;
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

RunResult RunClient(const std::vector<std::string>& args, int limitSeconds = 0) {
    return RunProgram(LUMAT_CLIENT, args, limitSeconds);
}

// A statistics server on loopback that keeps every action report it receives.
class StatsServer {
  public:
    StatsServer() {
        server_.Post("/action.ashx", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> guard(mutex_);
            reports_.push_back(lumat::test::UnprotectStatBody(req.body).value_or(""));
            res.set_content("1", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StatsServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<std::string> reports() {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> reports_;
};

TEST(MakeMachineRun, WritesTheMachineCodeAndGuidOnceAndOpensNoWindow) {
    TempEnv env;
    RunResult first = RunClient({"/makemachine"});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    std::wstring uid, guid;
    ASSERT_TRUE(lumat::platform::RegGetString(Hive::LocalMachine, kLumatKey, L"uid", uid));
    ASSERT_TRUE(lumat::platform::RegGetString(Hive::LocalMachine, lumat::app::reg::kGuidKey,
                                              L"lmuuid", guid));
    EXPECT_TRUE(std::regex_match(lumat::platform::WideToUtf8(uid), std::regex("[0-9A-F]{16}")));
    EXPECT_TRUE(std::regex_match(lumat::platform::WideToUtf8(guid), std::regex("[0-9A-F]{32}")));

    std::string hiveBefore = lumat::test::ReadFile(env.machineHive());
    RunResult second = RunClient({"/makemachine"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(lumat::test::ReadFile(env.machineHive()), hiveBefore);
}

TEST(MakeMachineRun, ReplacesAStoredCodeOfTheWrongLength) {
    TempEnv env;
    lumat::platform::RegSetString(Hive::LocalMachine, kLumatKey, L"uid", L"0123456789ABCDE");
    EXPECT_EQ(RunClient({"/makemachine"}).exitCode, 0);
    std::wstring uid;
    lumat::platform::RegGetString(Hive::LocalMachine, kLumatKey, L"uid", uid);
    EXPECT_EQ(uid.size(), 16u);
}

TEST(UninstallRun, PostsExactlyOneUninstallReport) {
    TempEnv env;
    StatsServer stats;
    lumat::test::WriteServersIni(env.serversIni(),
                                 {{"Stats", "127.0.0.1:" + std::to_string(stats.port())}});
    lumat::platform::RegSetString(Hive::LocalMachine, kLumatKey, L"Version", L"2.0.1");
    // Both switches: the uninstall notice is tested first and is the only thing done.
    RunResult run = RunClient({"/makemachine", "/uninstall"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> reports = stats.reports();
    ASSERT_EQ(reports.size(), 1u);
    Json::Value report;
    std::istringstream in(reports[0]);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &report, nullptr))
        << reports[0];
    EXPECT_EQ(report["TypeId"].asInt(), 2);
    EXPECT_EQ(report["AppId"].asInt(), 34);
    EXPECT_EQ(report["AppApiId"].asInt(), 2002);
    EXPECT_EQ(report["Version"].asString(), "2.0.1");
    EXPECT_EQ(report["Os"].asString(), "Linux");
    EXPECT_FALSE(lumat::platform::RegValueExists(Hive::LocalMachine, kLumatKey, L"uid"))
        << "the uninstall run must not make a machine code";
}

TEST(UninstallRun, TheReportCarriesThePartnerIdOfOemIniAsCp936Bytes) {
    TempEnv env;
    StatsServer stats;
    lumat::test::WriteServersIni(env.serversIni(),
                                 {{"Stats", "127.0.0.1:" + std::to_string(stats.port())}});
    // The client in an installation folder of its own, with its oem.ini beside it.
    std::filesystem::path install = env.root() / "install";
    std::filesystem::create_directories(install);
    std::filesystem::copy_file(LUMAT_CLIENT, install / "lumat");
    lumat::test::WriteFile(install / "oem.ini", "[Partner]\nId=渠道77\n");
    RunResult run = RunProgram((install / "lumat").string(), {"/uninstall"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> reports = stats.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(
        reports[0].find("\"ChannelCode\" : \"" + lumat::platform::Utf8ToAnsi("渠道77") + "\""),
        std::string::npos)
        << reports[0];
}

TEST(UninstallRun, ExitsZeroWhenTheServerIsUnreachable) {
    TempEnv env;
    lumat::test::WriteServersIni(env.serversIni(), {{"Stats", "127.0.0.1:9"}});
    EXPECT_EQ(RunClient({"/uninstall"}).exitCode, 0);
}

// The test plays the running client by holding its lock. A client that starts then ends
// with 0 at once, before it reads any configuration (building the paths would make the data
// folder) and without a window, whether the running one cannot be reached at all or is
// reached and never answers.
TEST(SecondStart, EndsWithoutReadingConfigurationWhileTheLockIsHeld) {
    TempEnv env;
    InstanceLock running;
    ASSERT_EQ(running.state(), InstanceLock::State::Held) << running.problem();

    // A client that opened its window would run until killed.
    RunResult unreachable = RunClient({}, 30);
    EXPECT_EQ(unreachable.exitCode, 0) << unreachable.output;
    EXPECT_FALSE(std::filesystem::exists(env.dataFolder()));

    // A listener whose owner never takes the connection: the start gives up waiting.
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", running.socketPath().c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    RunResult silent = RunClient({}, 30);
    EXPECT_EQ(silent.exitCode, 0) << silent.output;
    EXPECT_FALSE(std::filesystem::exists(env.dataFolder()));
    close(listener);
    // Neither start took the lock from its holder.
    EXPECT_EQ(InstanceLock().state(), InstanceLock::State::HeldElsewhere);
}

// The installer's runs never look at the lock: they do their work while a client runs.
TEST(SecondStart, TheInstallerRunsWorkWhileAClientRuns) {
    TempEnv env;
    InstanceLock running;
    ASSERT_EQ(running.state(), InstanceLock::State::Held) << running.problem();
    StatsServer stats;
    lumat::test::WriteServersIni(env.serversIni(),
                                 {{"Stats", "127.0.0.1:" + std::to_string(stats.port())}});

    EXPECT_EQ(RunClient({"/makemachine"}).exitCode, 0);
    EXPECT_TRUE(lumat::platform::RegValueExists(Hive::LocalMachine, kLumatKey, L"uid"));
    EXPECT_EQ(RunClient({"/uninstall"}).exitCode, 0);
    EXPECT_EQ(stats.reports().size(), 1u);
    EXPECT_EQ(InstanceLock().state(), InstanceLock::State::HeldElsewhere);
}

}  // namespace

namespace {

// A deliberate fault in an installer run leaves a minidump in the data folder and shows the
// crash message from a fresh process.
TEST(CrashInAnyRoad, LeavesADumpAndTheMessage) {
    TempEnv env;
    setenv("LUMAT_TEST_CRASH", "segv", 1);
    setenv("LUMAT_AUTOCLOSE_MESSAGES", "1", 1);
    RunResult run = RunClient({"/makemachine"});
    unsetenv("LUMAT_TEST_CRASH");
    unsetenv("LUMAT_AUTOCLOSE_MESSAGES");
    EXPECT_NE(run.exitCode, 0);
    std::string dump = lumat::test::ReadFile(env.dataFolder() / "Error.tmp");
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    // The message process inherits the pipe, so its line is in the output read to EOF.
    EXPECT_NE(run.output.find("程序发生异常崩溃( code:b address:"), std::string::npos)
        << run.output;
    EXPECT_FALSE(lumat::platform::RegValueExists(Hive::LocalMachine, kLumatKey, L"uid"));
}

}  // namespace
