// HttpSend against raw loopback servers: what crosses the wire, and how replies are read.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "integration/http/raw_server.h"
#include "platform/http.h"
#include "support/temp_env.h"

namespace lumat::platform {
namespace {

using test::BodyOf;
using test::HeadLines;
using test::RawHttpServer;

// Builds an Answer that sends the given bytes at once and then closes, with no hold, so the server
// thread never waits on Release().
RawHttpServer::Answer Reply(const std::string& bytes) {
    return {bytes, false, {}};
}

// A complete 200 reply whose Content-Length is the body's byte count. Each extra header must end
// in CRLF because it is spliced in before the Connection line: Ok("ab", "X-Take: 2\r\n") gives
// Content-Length: 2, then X-Take: 2, then Connection: close.
std::string Ok(const std::string& body, const std::string& extraHeaders = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "Connection: close\r\n\r\n" + body;
}

// Each test gets its own TempEnv and a proxy-free environment before any request is built.
class HttpSendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The loopback servers must be reached directly whatever the machine's proxy is.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }
    // A member, so the temporary environment lasts as long as the fixture, from SetUp until the
    // test ends.
    test::TempEnv env_;
};

// The request sets every option that adds a header, so the expected set below holds both the
// stack's own lines and the caller's three.
TEST_F(HttpSendTest, SendsCallerHeadersInOrderAfterTheStacksOwnAndTheExactBody) {
    RawHttpServer server([](const std::string&) { return Reply(Ok("1")); });
    HttpRequest request;
    request.method = "POST";
    request.url = server.base() + "/action.ashx?a=1";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"X-Second", "two"},
                       {"X-First", "one"}};
    // The '+', '/' and '=' would show any re-encoding in BodyOf; the body is 11 bytes, which is
    // where "Content-Length: 11" below comes from.
    request.body = "payload=+/=";
    request.userAgent = "Quill HTTP Client Class";
    request.keepAlive = true;
    request.bypassCache = true;

    HttpResponse response = HttpSend(request);
    ASSERT_TRUE(response.sent) << response.error;
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string raw = server.requests()[0];
    std::vector<std::string> lines = HeadLines(raw);
    EXPECT_EQ(lines[0], "POST /action.ashx?a=1 HTTP/1.1");

    // Every line is there exactly once and nothing else is: the stack adds Host, the
    // Content-Length of the body and its Connection line, and asks for no encoding.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
    // Compared as sorted lists, so the stack's lines may come in any order while a missing,
    // duplicated or extra line still fails.
    std::vector<std::string> expected = {"Content-Length: 11",
                                         "User-Agent: Quill HTTP Client Class",
                                         "Pragma: no-cache",
                                         "Cache-Control: no-cache",
                                         "Connection: Keep-Alive",
                                         "Content-Type: application/x-www-form-urlencoded",
                                         host,
                                         "X-Second: two",
                                         "X-First: one"};
    // Drops the request line; HeadLines stops at the blank line, so no body bytes are among these.
    std::vector<std::string> headerLines(lines.begin() + 1, lines.end());
    std::vector<std::string> sortedSeen = headerLines, sortedExpected = expected;
    std::sort(sortedSeen.begin(), sortedSeen.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedSeen, sortedExpected);
    // The caller's lines keep the caller's order.
    auto at = [&](const std::string& line) {
        // Position of the line in headerLines, or headerLines.size() when it is absent.
        return std::find(headerLines.begin(), headerLines.end(), line) - headerLines.begin();
    };
    // Content-Type, X-Second, X-First is the order the caller gave in request.headers.
    EXPECT_LT(at("Content-Type: application/x-www-form-urlencoded"), at("X-Second: two"));
    EXPECT_LT(at("X-Second: two"), at("X-First: one"));
    EXPECT_EQ(BodyOf(raw), "payload=+/=");
}

// A POST with no body, no headers and no userAgent: no User-Agent and no Content-Type line may
// appear, while an explicit zero Content-Length must.
TEST_F(HttpSendTest, EmptyUserAgentSendsNoUserAgentAndAnEmptyPostSendsZeroLength) {
    RawHttpServer server([](const std::string&) { return Reply(Ok("")); });
    HttpRequest request;
    request.method = "POST";
    request.url = server.base() + "/";
    HttpResponse response = HttpSend(request);
    ASSERT_TRUE(response.sent) << response.error;
    std::vector<std::string> lines = HeadLines(server.requests()[0]);
    for (const std::string& line : lines) {
        // rfind(prefix, 0) returns 0 only when the line starts with the prefix, so any line
        // starting with User-Agent fails here.
        EXPECT_NE(line.rfind("User-Agent", 0), 0u) << line;
        EXPECT_NE(line.rfind("Content-Type", 0), 0u) << line;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Content-Length: 0"), lines.end());
}

// A 500 reply is still expected to be sent, with its status, body and headers reported. Header
// lookup ignores the case of the name, but the value keeps its own: "TeXt/PlAiN" comes back
// unchanged.
TEST_F(HttpSendTest, ReportsStatusHeadersAndBodyOfAnyStatus) {
    RawHttpServer server([](const std::string&) {
        return Reply(
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: TeXt/PlAiN\r\n"
            "Content-Length: 4\r\nX-Extra: a\r\nConnection: close\r\n\r\noops");
    });
    HttpRequest request;
    request.url = server.base() + "/x";
    HttpResponse response = HttpSend(request);
    ASSERT_TRUE(response.sent) << response.error;
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.body, "oops");
    EXPECT_TRUE(response.bodyComplete);
    EXPECT_EQ(response.Header("content-type").value_or(""), "TeXt/PlAiN");
    EXPECT_EQ(response.Header("x-extra").value_or(""), "a");
    EXPECT_FALSE(response.Header("X-Missing").has_value());
    EXPECT_EQ(HeadLines(server.requests()[0])[0], "GET /x HTTP/1.1");
}

// The chunks are 3 bytes "abc" and 4 bytes "defg", ended by the zero-size chunk. They must join
// into "abcdefg" with bodyComplete set, and no Content-Length is reported because the reply had
// none.
TEST_F(HttpSendTest, ReadsAChunkedReplyToItsEnd) {
    RawHttpServer server([](const std::string&) {
        return Reply(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
    });
    HttpRequest request;
    request.url = server.base() + "/";
    HttpResponse response = HttpSend(request);
    ASSERT_TRUE(response.sent) << response.error;
    EXPECT_EQ(response.body, "abcdefg");
    EXPECT_TRUE(response.bodyComplete);
    EXPECT_FALSE(response.Header("Content-Length").has_value());
}

// Four failures before any response: a closed port, an unparseable URL, an unsupported scheme and
// a URL with no host. Each must leave sent false and an error text.
TEST_F(HttpSendTest, FailuresBeforeAResponseAreNotSent) {
    // A port that was just free: nothing listens there any more.
    int port;
    {
        // The server is destroyed at the end of this block, which closes its listener, so
        // afterwards the port refuses connections.
        RawHttpServer closed([](const std::string&) { return Reply(""); });
        port = closed.port();
    }
    struct Case {
        std::string url;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(port) + "/"},
        {"not a url"},
        {"ftp://127.0.0.1/file"},
        {"http:///nohost"},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = c.url;
        // Five seconds keeps any one case from stalling the loop for long.
        request.timeoutSeconds = 5;
        HttpResponse response = HttpSend(request);
        EXPECT_FALSE(response.sent) << c.url;
        EXPECT_FALSE(response.error.empty()) << c.url;
    }
}

TEST_F(HttpSendTest, AServerThatSaysNothingTimesOut) {
    // hold with an empty reply: the server reads the request and then sends nothing until
    // Release(), so only the request's timeout can end the wait.
    RawHttpServer server([](const std::string&) { return RawHttpServer::Answer{"", true, ""}; });
    HttpRequest request;
    request.url = server.base() + "/";
    request.timeoutSeconds = 1;
    auto start = std::chrono::steady_clock::now();
    HttpResponse response = HttpSend(request);
    auto waited = std::chrono::steady_clock::now() - start;
    // Released only after HttpSend returns, so the server thread can finish its held connection
    // and the destructor can join it.
    server.Release();
    EXPECT_FALSE(response.sent);
    EXPECT_FALSE(response.error.empty());
    // Far below the 60-second default: the request's own limit was the one applied.
    EXPECT_LT(waited, std::chrono::seconds(30));
}

// The first case stalls before any status line, the second after 4 of 1000 body bytes, so
// cancelling is tried both before and after the head has arrived; sent is expected to follow
// whether the head arrived.
TEST_F(HttpSendTest, CancellingEndsTheExchangeAtOnceWhereverItWaits) {
    struct Case {
        const char* name;
        std::string reply;  // sent at once; then the server says nothing more
        bool sent;
    } cases[] = {
        {"waiting for the reply", "", false},
        {"reading the body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> asked{false};
        RawHttpServer server([&](const std::string&) {
            asked = true;
            return RawHttpServer::Answer{c.reply, true, ""};
        });
        CancelSource cancel;
        HttpRequest request;
        request.url = server.base() + "/";
        request.timeoutSeconds = 60;
        request.cancel = cancel.Token();
        std::chrono::steady_clock::time_point cancelledAt;
        std::thread canceller([&] {
            // Polls up to 1000 times at 10 ms, about ten seconds, until the server has the
            // request, and only then waits the extra 300 ms.
            for (int i = 0; i < 1000 && !asked; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Long enough for the exchange to sit in its wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Taken just before Cancel, so ended - cancelledAt measures only how long HttpSend
            // took to notice.
            cancelledAt = std::chrono::steady_clock::now();
            cancel.Cancel();
        });
        HttpResponse response = HttpSend(request);
        auto ended = std::chrono::steady_clock::now();
        canceller.join();
        // Lets the server thread leave its held connection before this case's server is destroyed
        // at the end of the loop body.
        server.Release();
        EXPECT_TRUE(asked);
        EXPECT_TRUE(response.cancelled) << response.error;
        EXPECT_EQ(response.sent, c.sent);
        EXPECT_FALSE(response.bodyComplete);
        EXPECT_LT(ended - cancelledAt, std::chrono::seconds(2));
    }
}

// The token is cancelled before the call. The 200 ms sleep gives a connection opened by mistake
// time to show up in requests().
TEST_F(HttpSendTest, ATokenCancelledBeforehandSendsNothing) {
    RawHttpServer server([](const std::string&) { return Reply(Ok("x")); });
    CancelSource cancel;
    cancel.Cancel();
    HttpRequest request;
    request.url = server.base() + "/";
    request.cancel = cancel.Token();
    HttpResponse response = HttpSend(request);
    EXPECT_FALSE(response.sent);
    EXPECT_TRUE(response.cancelled);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpSendTest, MaxBodyBytesStopsReadingAndDoesNotWaitForTheRest) {
    // Ten bytes arrive, the other 990 never do until the test ends: reading must stop at
    // the limit and closing must not wait for what is left.
    RawHttpServer server([](const std::string&) {
        return RawHttpServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789",
                                     true, ""};
    });
    HttpRequest request;
    request.url = server.base() + "/";
    request.maxBodyBytes = 10;
    // The 40-second timeout is above the 30-second bound checked below, so finishing inside the
    // bound shows the call stopped at the limit and did not time out.
    request.timeoutSeconds = 40;
    auto start = std::chrono::steady_clock::now();
    HttpResponse response = HttpSend(request);
    auto waited = std::chrono::steady_clock::now() - start;
    server.Release();
    ASSERT_TRUE(response.sent) << response.error;
    EXPECT_EQ(response.body, "0123456789");
    // Only 10 of the announced 1000 bytes were kept, so the body is not complete.
    EXPECT_FALSE(response.bodyComplete);
    EXPECT_LT(waited, std::chrono::seconds(30));
}

TEST_F(HttpSendTest, MaxBodyBytesCutsALargeBody) {
    // The body repeats the alphabet, so a cut at the wrong offset fails the prefix comparison. A
    // limit of 1000 keeps the first 1000 bytes and leaves the body incomplete; a limit equal to or
    // above 100000 keeps all of it and is complete.
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    RawHttpServer server([&](const std::string&) { return Reply(Ok(big)); });
    struct Case {
        size_t limit;
        size_t expected;
        bool complete;
    } cases[] = {{1000, 1000, false}, {100000, 100000, true}, {200000, 100000, true}};
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = server.base() + "/";
        request.maxBodyBytes = c.limit;
        HttpResponse response = HttpSend(request);
        ASSERT_TRUE(response.sent) << response.error;
        EXPECT_EQ(response.body, big.substr(0, c.expected)) << c.limit;
        EXPECT_EQ(response.bodyComplete, c.complete) << c.limit;
    }
}

TEST_F(HttpSendTest, SingleReadTakesWhatTheFirstReadGives) {
    // The rest of the body is held back until the call has returned, so a second read
    // would block: the call can only return if it read once.
    RawHttpServer server([](const std::string&) {
        return RawHttpServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc", true,
                                     "def"};
    });
    HttpRequest request;
    request.url = server.base() + "/";
    request.singleRead = true;
    // The 40-second timeout is longer than any wait this test needs: a second read would block
    // until then, because "def" is sent only after Release().
    request.timeoutSeconds = 40;
    HttpResponse response = HttpSend(request);
    server.Release();
    ASSERT_TRUE(response.sent) << response.error;
    EXPECT_EQ(response.body, "abc");
    // "abc" is all that arrived before Release(), so the body stops short of its announced 6
    // bytes.
    EXPECT_FALSE(response.bodyComplete);
}

// bodyLimit is called with the head only: status and headers set, body still empty. Its result
// caps the body: "0" gives nothing, "2" gives "ab", and "100" is more than the 6 bytes, so all of
// them come back.
TEST_F(HttpSendTest, BodyLimitDecidesFromTheHeadersHowMuchToRead) {
    RawHttpServer server([](const std::string&) { return Reply(Ok("abcdef", "X-Take: 2\r\n")); });
    struct Case {
        std::string take;
        std::string expected;
    } cases[] = {{"0", ""}, {"2", "ab"}, {"100", "abcdef"}};
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = server.base() + "/";
        unsigned seenStatus = 0;
        request.bodyLimit = [&](const HttpResponse& head) {
            seenStatus = head.status;
            EXPECT_TRUE(head.Header("X-Take").has_value());
            EXPECT_TRUE(head.body.empty());
            // The header is only checked for presence; the size comes from the case, not from
            // X-Take.
            return static_cast<size_t>(std::stoul(c.take));
        };
        HttpResponse response = HttpSend(request);
        ASSERT_TRUE(response.sent) << response.error;
        EXPECT_EQ(seenStatus, 200u);
        EXPECT_EQ(response.body, c.expected) << c.take;
    }
}

TEST_F(HttpSendTest, SinkReceivesTheWholeBodyOrStopsIt) {
    std::string big(300000, 'q');
    // i * 7 runs through every byte value, zero included, so the sink must receive data by size
    // and not as C strings.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    RawHttpServer server([&](const std::string&) { return Reply(Ok(big)); });

    std::string streamed;
    HttpRequest request;
    request.url = server.base() + "/";
    request.maxBodyBytes = 10;  // does not apply to a sink
    request.sink = [&](const char* data, size_t size) {
        streamed.append(data, size);
        return true;
    };
    HttpResponse response = HttpSend(request);
    ASSERT_TRUE(response.sent) << response.error;
    EXPECT_EQ(streamed, big);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(response.bodyComplete);

    int calls = 0;
    // ++calls is 1 on the first call, which is not below 1, so the sink returns false at once. The
    // transfer must stop after that one call and leave the body incomplete.
    request.sink = [&](const char*, size_t) { return ++calls < 1; };
    response = HttpSend(request);
    ASSERT_TRUE(response.sent) << response.error;
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(response.bodyComplete);
}

// With SetUp's proxy variables cleared, Direct mode must send only the path on the request line,
// not the absolute URL.
TEST_F(HttpSendTest, DirectModeReachesTheServerItself) {
    RawHttpServer server([](const std::string&) { return Reply(Ok("direct")); });
    HttpRequest request;
    request.url = server.base() + "/d";
    request.proxy = ProxyMode::Direct;
    HttpResponse response = HttpSend(request);
    ASSERT_TRUE(response.sent) << response.error;
    EXPECT_EQ(response.body, "direct");
    EXPECT_EQ(HeadLines(server.requests()[0])[0], "GET /d HTTP/1.1");
}

}  // namespace
}  // namespace lumat::platform
