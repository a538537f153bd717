// The program itself: its command line, servers.ini, console, signals, and the records
// that survive a restart.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "devstore_harness.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

// Runs the program to its end and returns its exit status and output.
std::pair<int, std::string> RunProgram(const std::string& arguments) {
    // Arguments are spliced in unquoted, so callers quote their own paths. timeout stops a hung
    // program after 20 seconds and then exits 124. stderr is merged into the captured output.
    std::string command =
        "timeout 20 '" + BuildPath("lumat-devstore").string() + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose gives a wait status. Death by a signal is reported as -1.
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Calls userinfo over HTTPS, trusting the store's own CA, with the token sent both in the X-token
// header and in the body.
Json::Value UserInfo(DevStore& store, const std::string& token) {
    HttpCall call;
    call.url = store.Url("Api") + "/api/user/userinfo.html";
    call.caFile = store.caFile().string();
    call.headers = {"X-token:" + token};
    call.body = "X-token:" + token;
    return JsonOf(Http(call).body);
}

TEST(DevstoreProgram, HelpDocumentsEveryOptionAndBadOptionsAreRefused) {
    auto [status, help] = RunProgram("--help");
    EXPECT_EQ(status, 0);
    for (const char* option :
         {"--state", "--write-servers-ini", "--port-base", "--update-version", "--update-installer",
          "--toolbox-version", "--large-file-rate", "--sms-code", "--quiet", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;

    // The cases are: an unknown option, an option with no value, a refused port, a code with
    // letters, a version holding shell characters, a missing installer file and a non-numeric
    // rate. Each must exit with 2 and print a message prefixed by the program name.
    const char* bad[] = {"--bogus",
                         "--state",
                         "--port-base 80",
                         "--sms-code 12ab56",
                         "--update-version '1.0;rm'",
                         "--update-installer /nonexistent/lumat.deb",
                         "--large-file-rate fast"};
    for (const char* arguments : bad) {
        SCOPED_TRACE(arguments);
        auto [code, output] = RunProgram(arguments);
        EXPECT_EQ(code, 2);
        EXPECT_NE(output.find("lumat-devstore:"), std::string::npos);
    }
}

TEST(DevstoreProgram, WritesServersIniPrintsReadyLogsRequestsAndStopsOnSignals) {
    TempEnv env;
    // The same checks run under each stop signal. Each run gets its own state folder, so the two
    // starts share no records.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        DevStore store(env.root() / ("state" + std::to_string(signal)));
        auto values = store.ServersIniValues();
        // Every plain role must be announced on loopback over http, while Api uses https.
        for (const char* key : {"Store", "Stats", "Update", "Toolbox", "Feedback", "Service"})
            EXPECT_EQ(values[std::string("Servers.") + key].rfind("http://127.0.0.1:", 0), 0u)
                << key;
        EXPECT_EQ(values["Servers.Api"].rfind("https://127.0.0.1:", 0), 0u);
        // The CA path must be absolute and hold a PEM certificate.
        std::filesystem::path ca = values["Tls.CaFile"];
        EXPECT_TRUE(ca.is_absolute());
        EXPECT_NE(ReadFile(ca).find("-----BEGIN CERTIFICATE-----"), std::string::npos);

        auto lines = store.Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "ready"), lines.end());
        // Only lines after this index are searched, so the match must come from this request's log
        // line.
        size_t before = lines.size();
        ASSERT_EQ(Get(store.Url("Store") + "/ppt.html?from=test").status, 200);
        auto logged = store.WaitForLine("GET /ppt.html?from=test -> 200", 5000, before);
        ASSERT_TRUE(logged);
        // The request log line names the role that served the request.
        EXPECT_NE(logged->find("store"), std::string::npos);

        // Both SIGTERM and SIGINT must lead to exit status 0 and a final "stopped" line.
        EXPECT_EQ(store.Stop(signal), 0);
        EXPECT_TRUE(store.WaitForLine("stopped", 1000));
    }
}

TEST(DevstoreProgram, RestartKeepsAccountsTokensDownloadsFavoritesAndTheAuthority) {
    TempEnv env;
    std::filesystem::path state = env.root() / "state";
    std::string token;
    std::string caBefore;
    int id = 0;
    {
        DevStore store(state);
        token = SmsLogin(store, "13500135000");
        id = UserInfo(store, token)["data"]["id"].asInt();
        std::string cookie = WebLoginCookie(store, token);
        // Records two downloads and one favourite through the web session. Each call must answer
        // code 1.
        for (const char* path : {"/client/api/download?id=1001", "/client/api/download?id=2001",
                                 "/client/api/favorite?id=3001&on=1"}) {
            HttpCall call;
            call.url = store.Url("Store") + path;
            call.cookie = cookie;
            call.body = "";
            ASSERT_EQ(JsonOf(Http(call).body)["code"].asInt(), 1) << path;
        }
        caBefore = ReadFile(store.caFile());
        EXPECT_EQ(store.Stop(SIGTERM), 0);
    }
    // The records file must be readable by its owner only, mode 0600.
    struct stat info {};
    ASSERT_EQ(stat((state / "store.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the records hold the token secret";
    // Only the records, their lock file and the store's folders: no half-written copies.
    for (const auto& entry : std::filesystem::directory_iterator(state)) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "store.json" || name == "store.json.lock" || name == "servers.ini" ||
                    entry.is_directory())
            << "left behind: " << name;
    }

    // A second store over the same state folder must reload everything the first one wrote.
    DevStore again(state);
    EXPECT_EQ(ReadFile(again.caFile()), caBefore)
        << "clients configured with the authority keep trusting it";
    Json::Value info2 = UserInfo(again, token);
    ASSERT_EQ(info2["code"].asInt(), 1) << "the token survives the restart";
    EXPECT_EQ(info2["data"]["id"].asInt(), id);

    std::string cookie = WebLoginCookie(again, token);
    HttpCall list;
    list.url = again.Url("Store") + "/client/api/downloads";
    list.cookie = cookie;
    Json::Value downloads = JsonOf(Http(list).body)["data"];
    // Downloads come back newest first, so 2001, requested second, comes before 1001.
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0]["id"].asInt(), 2001) << "newest first";
    EXPECT_EQ(downloads[1]["id"].asInt(), 1001);
    list.url = again.Url("Store") + "/client/api/favorites";
    Json::Value favorites = JsonOf(Http(list).body)["data"];
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites[0]["id"].asInt(), 3001);
}

// Unreadable records must make the start fail with status 1 and name the file, without rewriting
// or replacing it.
TEST(DevstoreProgram, ACorruptStateFileStopsTheStartAndIsLeftAlone) {
    TempEnv env;
    std::filesystem::path state = env.root() / "state";
    WriteFile(state / "store.json", "{ this is not the store's file");
    auto [status, output] = RunProgram("--state '" + state.string() + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("store.json"), std::string::npos) << output;
    EXPECT_EQ(ReadFile(state / "store.json"), "{ this is not the store's file");
}

TEST(DevstoreProgram, PortBasePutsTheRolesOnConsecutivePorts) {
    // Find seven free consecutive ports; give up (skip) when the machine is too busy.
    auto free = [](int port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    };
    int base = 0;
    // Start points are spread by process id in steps of 40. For example, pid 1234 gives 34 × 40 +
    // 41000 = 42360. Seven ports from each candidate below 60000 are tried.
    for (int candidate = 41000 + (getpid() % 200) * 40; candidate < 60000 && !base;
         candidate += 40) {
        bool all = true;
        for (int i = 0; i < 7 && all; ++i) all = free(candidate + i);
        if (all)
            base = candidate;
    }
    if (!base)
        GTEST_SKIP() << "no free port range";
    TempEnv env;
    DevStore store(env.root() / "state", {"--port-base", std::to_string(base)});
    // Roles take consecutive ports in order: Store at base, Api at base+1, and Service at base+6.
    EXPECT_EQ(store.Url("Store"), "http://127.0.0.1:" + std::to_string(base));
    EXPECT_EQ(store.Url("Api"), "https://127.0.0.1:" + std::to_string(base + 1));
    EXPECT_EQ(store.Url("Service"), "http://127.0.0.1:" + std::to_string(base + 6));
    EXPECT_EQ(Get(store.Url("Service") + "/swordfish.html?product_id=2002").status, 200);
}

}  // namespace
}  // namespace lumat::test
