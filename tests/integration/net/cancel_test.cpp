// Calling off transfers against loopback servers that take the request and never answer:
// each kind of transfer of the network layer ends at once when its token is cancelled,
// where without the cancel it would wait out a time limit of many seconds (or none at all).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "net/api_call.h"
#include "net/api_request.h"
#include "net/fallback_fetch.h"
#include "net/url_download.h"
#include "platform/cancel.h"
#include "support/temp_env.h"
#include "tests/integration/net/script_server.h"
#include "tests/integration/net/test_tls.h"

namespace lumat::net {
namespace {

using Clock = std::chrono::steady_clock;
using platform::CancelSource;
using platform::CancelToken;
using test::Script;
using test::ScriptServer;

// Far above the moment a cancel takes, and far below every time limit the transfers have.
constexpr auto kPromptly = std::chrono::seconds(2);

// Waits in the test thread until pred holds (at most ten seconds).
bool WaitFor(const std::function<bool()>& pred) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class CancelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(env_.dataFolder());
        tls_ = test::MakeTestCertificates(env_.root() / "tls");
        // The loopback servers must be reached directly whatever the machine's proxy is.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }

    // A server that reads the request and then holds the connection, saying nothing.
    std::unique_ptr<ScriptServer> Silent(bool https) {
        auto hold = [](const std::string&) { return Script{test::Hold()}; };
        return https ? std::make_unique<ScriptServer>(hold, ScriptServer::Tls::Always,
                                                      tls_.serverCert, tls_.serverKey)
                     : std::make_unique<ScriptServer>(hold);
    }

    // Runs the transfer on a thread, waits until the server has its request and the transfer
    // sits waiting for the answer, cancels, and returns how long the transfer took to end
    // after the cancel.
    Clock::duration EndAfterCancel(ScriptServer& server,
                                   const std::function<void(const CancelToken&)>& transfer) {
        CancelSource cancel;
        std::atomic<bool> ended{false};
        Clock::time_point endedAt;
        std::thread worker([&] {
            transfer(cancel.Token());
            endedAt = Clock::now();
            ended = true;
        });
        EXPECT_TRUE(WaitFor([&] { return !server.requests().empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(ended) << "the transfer did not wait for the silent server";
        const Clock::time_point cancelledAt = Clock::now();
        cancel.Cancel();
        worker.join();
        return endedAt - cancelledAt;
    }

    test::TempEnv env_;
    test::TlsFiles tls_;
};

TEST_F(CancelTest, EveryKindOfTransferEndsAtOnceWhenCancelled) {
    struct Case {
        const char* name;
        bool https;
        // Performs the transfer against the server; returns whether its result shows the
        // transfer as called off (or at least as not having succeeded).
        std::function<bool(ScriptServer&, const CancelToken&)> run;
    };
    const std::filesystem::path ca = tls_.caCert;
    const std::filesystem::path target = env_.root() / "picture.jpg";
    const Case cases[] = {
        {"Get, which has no time limit of its own", false,
         [](ScriptServer& s, const CancelToken& cancel) {
             CApiRequest request(false, {}, cancel);
             return request.Get(s.Url("/api/user/deleteDownLoad?document_id=7")).empty() &&
                    request.cancelled();
         }},
        {"PostWithHeaders over TLS (30 seconds)", true,
         [ca](ScriptServer& s, const CancelToken& cancel) {
             CApiRequest request(true, ca, cancel);
             return request
                        .PostWithHeaders(s.Url("/api/user/userinfo?product_id=2", "https"), "",
                                         {"X-token:t"})
                        .empty() &&
                    request.cancelled();
         }},
        {"CallApi (PostWithToken, 20 seconds)", true,
         [ca](ScriptServer& s, const CancelToken& cancel) {
             ApiCall call;
             call.operation = ApiOperation::PostWithToken;
             call.url = s.WideUrl("/api/user/userinfo.html", "https");
             call.caFile = ca;
             call.cancel = cancel;
             return CallApi(call).status() == ApiReply::Status::Cancelled;
         }},
        {"CTextRequest", false,
         [](ScriptServer& s, const CancelToken& cancel) {
             CTextRequest request(std::filesystem::path{});
             request.timeoutSeconds = 60;
             request.cancel = cancel;
             return request.GetText(s.WideUrl("/v.txt")).empty();
         }},
        {"DownloadUrlToFile (120 seconds)", false,
         [target](ScriptServer& s, const CancelToken& cancel) {
             return !DownloadUrlToFile(s.Url("/pic.jpg"), target, {}, kMaxSmallDownloadBytes,
                                       cancel) &&
                    !std::filesystem::exists(target);
         }},
        {"socket stage (20 seconds)", false,
         [](ScriptServer& s, const CancelToken& cancel) {
             return SocketStage(s.WideUrl("/v.txt"), 20000, cancel).empty();
         }},
        {"desktop stack stage (20 seconds, twice)", false,
         [](ScriptServer& s, const CancelToken& cancel) {
             return DesktopStackStage(s.WideUrl("/v.txt"), false, 20000, {}, cancel).empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptServer> server = Silent(c.https);
        bool calledOff = false;
        Clock::duration took = EndAfterCancel(
            *server, [&](const CancelToken& cancel) { calledOff = c.run(*server, cancel); });
        EXPECT_TRUE(calledOff);
        EXPECT_LT(took, kPromptly)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        // Nothing was asked a second time.
        EXPECT_EQ(server->connections(), 1);
    }
}

TEST_F(CancelTest, ACancelledFallbackFetchTriesNoFurtherStage) {
    std::unique_ptr<ScriptServer> server = Silent(false);
    FallbackOptions options;
    options.caFile.clear();
    options.limits.curlTotalSeconds = 60;
    options.limits.curlConnectSeconds = 60;
    std::wstring text = L"unset";
    Clock::duration took = EndAfterCancel(*server, [&](const CancelToken& cancel) {
        options.cancel = cancel;
        text = GetStringFromUrl(server->WideUrl("/v.txt"), false, options);
    });
    EXPECT_EQ(text, L"");
    EXPECT_LT(took, kPromptly);
    // Only the first stage's connection: the socket and desktop stages never started.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server->connections(), 1);
}

TEST_F(CancelTest, ATokenCancelledBeforehandSendsNothing) {
    std::unique_ptr<ScriptServer> server = Silent(false);
    CancelSource cancel;
    cancel.Cancel();
    ApiCall call;
    call.url = server->WideUrl("/api/user/deleteDownLoad?document_id=7");
    call.caFile.clear();
    call.cancel = cancel.Token();
    EXPECT_EQ(CallApi(call).status(), ApiReply::Status::Cancelled);
    FallbackOptions options;
    options.caFile.clear();
    options.cancel = cancel.Token();
    EXPECT_EQ(GetStringFromUrl(server->WideUrl("/v.txt"), false, options), L"");
    EXPECT_FALSE(DownloadUrlToFile(server->Url("/pic.jpg"), env_.root() / "p.jpg", {},
                                   kMaxSmallDownloadBytes, cancel.Token()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server->connections(), 0);
}

TEST_F(CancelTest, AnAnswerThatCameIsNotTakenForACancel) {
    // The token could be cancelled but is not: the transfer goes through the cancellable
    // path and must give the answer as the plain one does.
    ScriptServer server([](const std::string&) {
        return Script{test::Send(test::HttpReply(R"({"code":1,"data":{"id":3}})"))};
    });
    CancelSource cancel;
    ApiCall call;
    call.url = server.WideUrl("/api/user/deleteDownLoad?document_id=7");
    call.caFile.clear();
    call.cancel = cancel.Token();
    ApiReply reply = CallApi(call);
    EXPECT_EQ(reply.status(), ApiReply::Status::Ok);
    EXPECT_EQ(reply.DataInt("id"), 3);
}

}  // namespace
}  // namespace lumat::net
