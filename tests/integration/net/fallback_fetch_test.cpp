#include "net/fallback_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/curl_support.h"
#include "platform/codepage.h"
#include "support/temp_env.h"
#include "tests/integration/net/script_server.h"
#include "tests/integration/net/test_tls.h"

namespace lumat::net {
namespace {

using test::HttpReply;
using test::Script;
using test::ScriptServer;

// Which stage a request came from, told by its bytes: libcurl sends the fixed credentials,
// the socket stage its own "HOST:" line, the desktop stack neither.
enum class Stage { Curl, Socket, Desktop };

Stage StageOf(const std::string& request) {
    if (request.find("\r\nAuthorization: Basic Z3Vlc3Q6a2V5\r\n") != std::string::npos)
        return Stage::Curl;
    if (request.find("\r\nHOST:") != std::string::npos)
        return Stage::Socket;
    return Stage::Desktop;
}

std::vector<Stage> StagesOf(ScriptServer& server) {
    std::vector<Stage> stages;
    for (const std::string& request : server.requests()) stages.push_back(StageOf(request));
    return stages;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class FallbackFetchTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(env_.dataFolder()); }

    FallbackOptions Options() const {
        FallbackOptions options;
        options.caFile.clear();
        return options;
    }

    test::TempEnv env_;
};

TEST_F(FallbackFetchTest, FirstStageAnswersAlone) {
    ScriptServer server(
        [](const std::string&) { return Script{test::Send(HttpReply("version=1.2"))}; });
    EXPECT_EQ(GetStringFromUrl(server.WideUrl("/v.txt"), false, Options()), L"version=1.2");
    EXPECT_EQ(StagesOf(server), std::vector<Stage>{Stage::Curl});
}

TEST_F(FallbackFetchTest, HttpsUrlWithABadCertificateIsNeverAskedInClearText) {
    auto tls = test::MakeTestCertificates(env_.root() / "tls");
    // One port that speaks TLS with a certificate nobody trusts, as someone on the path
    // would, and that answers plain HTTP as well.
    ScriptServer server(
        [](const std::string&) { return Script{test::Send(HttpReply("{\"sign\":\"forged\"}"))}; },
        ScriptServer::Tls::Sniff, tls.selfSignedCert, tls.selfSignedKey);
    FallbackOptions options = Options();
    options.caFile = tls.caCert;
    options.limits.socketTimeoutMs = 2000;
    options.limits.desktopTimeoutMs = 2000;
    std::wstring url = server.WideUrl("/api/pay/sign?order=9&t=1", "https");
    EXPECT_EQ(GetStringFromUrl(url, true, options), L"");
    // libcurl and both desktop attempts came and refused the certificate; nothing went in
    // clear. (The server counts a failed handshake only after the client has gone.)
    EXPECT_EQ(server.connections(), 3);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.failedHandshakes() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.failedHandshakes(), 3);
    EXPECT_EQ(server.requests().size(), 0u);

    // The socket stage alone does not even connect for https, whatever the port.
    ScriptServer plain(
        [](const std::string&) { return Script{test::Send(HttpReply("{\"sign\":\"x\"}"))}; });
    EXPECT_EQ(SocketStage(plain.WideUrl("/api/pay/sign?order=9", "https"), 2000), L"");
    EXPECT_EQ(SocketStage(plain.WideUrl("/api/pay/sign?order=9", "HTTPS"), 2000), L"");
    EXPECT_EQ(plain.connections(), 0);
    // An http URL still gets its answer from the socket stage.
    EXPECT_EQ(SocketStage(plain.WideUrl("/api/pay/sign?order=9"), 2000), L"{\"sign\":\"x\"}");
    EXPECT_EQ(plain.connections(), 1);
}

TEST_F(FallbackFetchTest, SocketBodyWithoutBracesFallsThroughToTheDesktopStack) {
    ScriptServer server([](const std::string& request) {
        switch (StageOf(request)) {
            case Stage::Curl:
                return Script{test::Reset()};
            case Stage::Socket:
                return Script{test::Send(HttpReply("version=3.1"))};
            case Stage::Desktop:
                return Script{test::Send(HttpReply("version=3.1 中文"))};
        }
        return Script{};
    });
    EXPECT_EQ(GetStringFromUrl(server.WideUrl("/v.txt"), true, Options()), L"version=3.1 中文");
    EXPECT_EQ(StagesOf(server), (std::vector<Stage>{Stage::Curl, Stage::Socket, Stage::Desktop}));
}

TEST_F(FallbackFetchTest, SocketStageTakesTheTextFromTheFirstOpenToTheLastCloseBrace) {
    struct Case {
        std::string body;
        std::wstring expected;
    } cases[] = {
        {"callback({\"a\":{\"b\":1}});", L"{\"a\":{\"b\":1}}"},
        {"x{\"a\":1} tail } end", L"{\"a\":1} tail }"},
        {"{\"msg\":\"" + platform::Utf8ToAnsi("中文") + "\"}", L"{\"msg\":\"中文\"}"},  // CP936
        {"no braces", L""},
        {"} before {", L""},  // no "}" after the first "{"
        {"{ never closed", L""},
        {"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptServer server(
            [&](const std::string&) { return Script{test::Send(HttpReply(c.body))}; });
        EXPECT_EQ(SocketStage(server.WideUrl("/j"), 2000), c.expected);
    }
    // A reply without the blank line after its head gives nothing either.
    ScriptServer headless(
        [](const std::string&) { return Script{test::Send("HTTP/1.1 200 OK\r\n{\"a\":1}")}; });
    EXPECT_EQ(SocketStage(headless.WideUrl("/j"), 2000), L"");
}

TEST_F(FallbackFetchTest, LongReplyIsCutAt4095BytesBySocketAnd4096ByDesktopStack) {
    // 6000 bytes of "}" after one "{": whatever is read ends in a "}".
    std::string body = "{" + std::string(5999, '}');
    std::string reply = HttpReply(body);
    ScriptServer server([&](const std::string&) { return Script{test::Send(reply)}; });
    std::wstring socket = SocketStage(server.WideUrl("/big"), 2000);
    size_t headBytes = reply.size() - body.size();
    EXPECT_EQ(socket.size(), kSocketReceiveBytes - headBytes);
    std::wstring desktop = DesktopStackStage(server.WideUrl("/big"), false, 2000, {});
    EXPECT_EQ(desktop.size(), kDesktopReadBytes);
    EXPECT_EQ(desktop, platform::AnsiToWide(body.substr(0, kDesktopReadBytes)));
}

TEST_F(FallbackFetchTest, EmptyBodyIsAskedByEveryStage) {
    ScriptServer server([](const std::string&) { return Script{test::Send(HttpReply(""))}; });
    setenv("LUMAT_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetStringFromUrl(server.WideUrl("/empty"), false, Options()), L"");
    std::string trace = ::testing::internal::GetCapturedStderr();
    unsetenv("LUMAT_DEBUG");
    size_t socket = trace.find("Try socket\n");
    ASSERT_NE(socket, std::string::npos) << trace;
    EXPECT_NE(trace.find("Try api\n", socket), std::string::npos) << trace;
    // The desktop stack asks twice: through the system's proxy settings, then directly.
    EXPECT_EQ(StagesOf(server),
              (std::vector<Stage>{Stage::Curl, Stage::Socket, Stage::Desktop, Stage::Desktop}));
}

TEST_F(FallbackFetchTest, EveryStageFailingGivesEmptyTextWithinTheLimits) {
    FallbackOptions options = Options();
    options.limits = {1, 1, 500, 1000};
    // Nobody listens on the port.
    int port;
    {
        ScriptServer gone([](const std::string&) { return Script{}; });
        port = gone.port();
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        GetStringFromUrl(L"http://127.0.0.1:" + std::to_wstring(port) + L"/v", false, options),
        L"");
    EXPECT_LT(SecondsSince(start), 3.0);

    // A server that takes every request and never answers.
    ScriptServer silent([](const std::string&) { return Script{test::Hold()}; });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetStringFromUrl(silent.WideUrl("/v"), false, options), L"");
    // 1 s for libcurl, 0.5 s for the socket, 1 s for each of the two desktop attempts.
    EXPECT_LT(SecondsSince(start), 6.0);
    EXPECT_EQ(StagesOf(silent),
              (std::vector<Stage>{Stage::Curl, Stage::Socket, Stage::Desktop, Stage::Desktop}));

    // URLs the stages cannot split or reach give nothing, quickly.
    for (const wchar_t* url : {L"", L"not a url", L"ftp://127.0.0.1/x", L"http://[::1]:1/x"}) {
        SCOPED_TRACE(platform::WideToUtf8(url));
        EXPECT_EQ(GetStringFromUrl(url, false, options), L"");
    }
}

TEST_F(FallbackFetchTest, HostileServersEndWithinTheLimitsAndBoundedMemory) {
    FallbackOptions options = Options();
    options.limits = {2, 1, 1000, 2000};
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    struct Case {
        const char* name;
        Script script;
        std::wstring expected;
        double maxSeconds;
    } cases[] = {
        // libcurl keeps what arrived and returns it, so the chain ends there.
        {"cut mid-body", {test::Send(head + "{\"version\":")}, L"{\"version\":", 3},
        {"reset", {test::Reset()}, L"", 3},
        // 1 byte a second: libcurl's 2 s end with a part of the head and no body, the
        // socket's single receive gets one byte, each desktop attempt sees 2 s pass.
        {"drip", {test::Drip(HttpReply("{\"a\":1}"), 1000)}, L"", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server([&](const std::string&) { return c.script; });
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GetStringFromUrl(server.WideUrl("/v"), false, options), c.expected);
        EXPECT_LT(SecondsSince(start), c.maxSeconds);
    }

    // 100 MB: the first stage stops at the reply cap and returns that much.
    ScriptServer flood([](const std::string&) {
        return Script{test::Send("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n"),
                      test::Flood(100u << 20)};
    });
    auto start = std::chrono::steady_clock::now();
    std::wstring text = GetStringFromUrl(flood.WideUrl("/v"), false, options);
    EXPECT_GT(text.size(), 0u);
    EXPECT_LE(text.size(), kMaxReplyBytes);
    EXPECT_LT(SecondsSince(start), 5.0);
    // The other stages alone read no more than their single read.
    EXPECT_EQ(SocketStage(flood.WideUrl("/v"), 1000), L"");
    EXPECT_EQ(DesktopStackStage(flood.WideUrl("/v"), false, 1000, {}).size(), kDesktopReadBytes);
}

}  // namespace
}  // namespace lumat::net
