/*
 * Integration tests that run CApiRequest, CTextRequest, DownloadUrlToFile and CallApi against
 * local servers and compare the exact request bytes each server received with the expected text. A
 * ScriptServer answers each connection by following a Script of sends, pauses, holds, resets or
 * floods. This lets the tests split a reply across network reads, stall it long enough to hit a
 * timeout, or cut it short. The fixture clears the LoginStore singleton before and after every
 * test, so a token saved through LogIn affects only the test that saved it. TlsTest adds HTTPS
 * servers on background threads, and its TearDown stops and joins them before the base cleanup
 * runs.
 */
#include "net/api_request.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "app/settings.h"
#include "net/api_call.h"
#include "net/curl_support.h"
#include "net/url_download.h"
#include "platform/codepage.h"
#include "support/temp_env.h"
#include "tests/integration/net/script_server.h"
#include "tests/integration/net/test_tls.h"

namespace lumat::net {
namespace {

using test::HttpReply;
using test::Script;
using test::ScriptServer;

class ApiRequestTest : public ::testing::Test {
  protected:
    // LoginStore is process-wide, so a token left over from an earlier test would otherwise change
    // the X-token line checked below.
    void SetUp() override {
        app::LoginStore::Instance().Clear();
        // The folder is created before any request runs; the eight-second timeout test at the end
        // reads the error log from it.
        std::filesystem::create_directories(env_.dataFolder());  // where err.log goes
    }
    void TearDown() override { app::LoginStore::Instance().Clear(); }

    // Saves the token under a fixed name with the flag 1. Tests that want no token skip this call
    // and keep the empty store from SetUp.
    static void LogIn(const std::wstring& token) {
        std::wstring name = L"13800000000";
        app::LoginStore::Instance().Save(&token, &name, 1);
    }

    std::string Host(const ScriptServer& server) const {
        return "127.0.0.1:" + std::to_string(server.port());
    }

    test::TempEnv env_;
};

// Uses the monotonic clock, so a wall-clock adjustment cannot skew the timeout windows checked
// below.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ApiRequestTest, GetSendsItsTwoHeaderLinesWithTheToken) {
    struct Case {
        std::wstring token;
        std::string tokenLine;
    } cases[] = {
        {L"", "X-token:"},  // nobody logged in: the line stays, empty after the colon
        {L"eyJhbGciOi.J9.abc", "X-token:eyJhbGciOi.J9.abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokenLine);
        // The empty-token case runs first, so skipping LogIn leaves the store as SetUp cleared it.
        if (!c.token.empty())
            LogIn(c.token);
        // A fresh server for each case, so requests() holds only this case's single request.
        ScriptServer server([](const std::string&) { return Script{test::Send(HttpReply("{}"))}; });
        CApiRequest request(false, {});
        EXPECT_EQ(request.Get(server.Url("/api/user/deleteDownLoad?document_id=7")), "{}");
        // ASSERT rather than EXPECT, so the [0] index below never runs on an empty list.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0],
                  "GET /api/user/deleteDownLoad?document_id=7 HTTP/1.1\r\n"
                  "Host: " +
                      Host(server) +
                      "\r\n"
                      "Accept: */*\r\n"
                      "X-Requested-With: XMLHttpRequest\r\n" +
                      c.tokenLine + "\r\n\r\n");
    }
}

// PostWithToken sends the token line both as a header and as the whole body. Content-Length is
// that line's size: 8 for the bare "X-token:" and 14 for "X-token:tok-42".
TEST_F(ApiRequestTest, PostWithTokenPostsTheTokenLineAsItsBody) {
    struct Case {
        std::wstring token;
        std::string tokenLine;
    } cases[] = {
        {L"", "X-token:"},  // the 8 bytes "X-token:"
        {L"tok-42", "X-token:tok-42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokenLine);
        if (!c.token.empty())
            LogIn(c.token);
        ScriptServer server([](const std::string&) { return Script{test::Send(HttpReply("{}"))}; });
        CApiRequest request(false, {});
        EXPECT_EQ(request.PostWithToken(server.Url("/api/user/userinfo.html")), "{}");
        ASSERT_EQ(server.requests().size(), 1u);
        // Unlike Get, the Content-Type and X-Requested-With lines here carry no space after the
        // colon, and the expected text must match byte for byte.
        EXPECT_EQ(server.requests()[0],
                  "POST /api/user/userinfo.html HTTP/1.1\r\n"
                  "Host: " +
                      Host(server) +
                      "\r\n"
                      "Accept: */*\r\n"
                      "Content-Type:application/json;charset=UTF-8\r\n"
                      "X-Requested-With:XMLHttpRequest\r\n" +
                      c.tokenLine + "\r\n" + "Content-Length: " +
                      std::to_string(c.tokenLine.size()) + "\r\n\r\n" + c.tokenLine);
    }
}

TEST_F(ApiRequestTest, PostWithHeadersSendsTheCallersLinesAndCollectsTheReplyHeaders) {
    // The saved token must not appear anywhere: PostWithHeaders sends only the caller's lines.
    LogIn(L"not-sent-by-this-operation");
    // Content-Length 11 is exactly the size of {"code":1} plus the newline, so the client reads
    // the full body and then stops.
    const std::string replyHead =
        "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Reply: one\r\nConnection: close\r\n\r\n";
    ScriptServer server(
        [&](const std::string&) { return Script{test::Send(replyHead + "{\"code\":1}\n")}; });
    // true keeps the reply as UTF-8 bytes instead of converting it to the ANSI code page.
    CApiRequest request(true, {});
    std::vector<std::string> lines = {"Content-Type:application/json;charset=UTF-8",
                                      "X-Requested-With:XMLHttpRequest", "X-token:abc"};
    EXPECT_EQ(request.PostWithHeaders(server.Url("/api/user/userinfo?product_id=2"), "", lines),
              "{\"code\":1}\n");
    // replyHeaders holds the status line and headers exactly as received, including the blank line
    // that ends them.
    EXPECT_EQ(request.replyHeaders(), replyHead);
    EXPECT_EQ(request.body(), "{\"code\":1}\n");

    // No lines at all, and a body with a zero byte inside: its length is given explicitly.
    std::string body("a\0b", 3);
    // The body is built with an explicit size of 3, so the zero byte stays inside it and is sent.
    EXPECT_EQ(request.PostWithHeaders(server.Url("/p"), body, {}), "{\"code\":1}\n");
    EXPECT_EQ(request.replyHeaders(), replyHead);  // cleared, then filled once again

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0],
              "POST /api/user/userinfo?product_id=2 HTTP/1.1\r\n"
              "Host: " +
                  Host(server) +
                  "\r\n"
                  "Accept: */*\r\n"
                  "Content-Type:application/json;charset=UTF-8\r\n"
                  "X-Requested-With:XMLHttpRequest\r\n"
                  "X-token:abc\r\n"
                  "Content-Length: 0\r\n\r\n");
    // With no caller lines, the request carries only Content-Length and a default form
    // Content-Type, then all 3 body bytes.
    EXPECT_EQ(requests[1],
              "POST /p HTTP/1.1\r\n"
              "Host: " +
                  Host(server) +
                  "\r\n"
                  "Accept: */*\r\n"
                  "Content-Length: 3\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n\r\n" +
                  body);
}

// Each token holds a CR, LF or NUL. Every operation must return empty and the server must see zero
// connections, which shows the refusal happens before any connection is opened.
TEST_F(ApiRequestTest, HeaderValuesWithALineBreakAreNeverSent) {
    // A token that would add a header line, or a second request, behind the real one.
    const std::wstring tokens[] = {L"tok\r\nX-Admin: 1", L"tok\nX-Admin: 1", L"tok\r",
                                   L"tok" + std::wstring(1, L'\0') + L"X-Admin: 1"};
    for (const std::wstring& token : tokens) {
        // Converted to UTF-8 only so the trace message can be printed.
        SCOPED_TRACE(platform::WideToUtf8(token));
        LogIn(token);
        ScriptServer server([](const std::string&) { return Script{test::Send(HttpReply("{}"))}; });
        CApiRequest request(false, {});
        EXPECT_EQ(request.Get(server.Url("/api/user/deleteDownLoad?document_id=7")), "");
        EXPECT_EQ(request.PostWithToken(server.Url("/api/user/userinfo.html")), "");
        // The same token goes in through a caller line after ANSI conversion, so the check is also
        // exercised on this path.
        EXPECT_EQ(request.PostWithHeaders(server.Url("/api/user/userinfo?product_id=2"), "",
                                          {"X-token:" + platform::WideToAnsi(token)}),
                  "");
        EXPECT_EQ(server.connections(), 0);
    }
    // A caller's own line with a break is refused the same way; a clean one still goes.
    app::LoginStore::Instance().Clear();
    ScriptServer server([](const std::string&) { return Script{test::Send(HttpReply("{}"))}; });
    CApiRequest request(true, {});
    // One line with a break refuses the whole request, even though a clean line comes before it.
    EXPECT_EQ(request.PostWithHeaders(server.Url("/p"), "", {"X-A: 1", "X-B: 2\r\n\r\nGET /x"}),
              "");
    EXPECT_EQ(server.connections(), 0);
    // The same request object still works after a refusal. The count of 1 below proves the refused
    // call never reached the server.
    EXPECT_EQ(request.PostWithHeaders(server.Url("/p"), "", {"X-A: 1"}), "{}");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ApiRequestTest, ReplyInSeveralPiecesIsConvertedPieceByPiece) {
    // The pieces split the UTF-8 of "中" and of "文" between two network reads.
    const std::string text = "{\"code\":0,\"msg\":\"中文消息\"}";
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n";
    // find returns the first byte of the character's three-byte UTF-8 form; adding 1 leaves one
    // byte in the first piece and two in the next.
    size_t firstSplit = text.find("中") + 1;
    // Adding 2 cuts this character after its second byte, so the third piece starts with its last
    // byte.
    size_t secondSplit = text.find("文") + 2;
    // The 150 ms pauses make the client receive each piece in a separate read.
    ScriptServer server([&](const std::string&) {
        return Script{test::Send(head + text.substr(0, firstSplit)), test::Pause(150),
                      test::Send(text.substr(firstSplit, secondSplit - firstSplit)),
                      test::Pause(150), test::Send(text.substr(secondSplit))};
    });
    CApiRequest ansi(false, {});
    // The result must equal converting the whole text at once, so a partial character has to be
    // held until its remaining bytes arrive.
    EXPECT_EQ(ansi.Get(server.Url("/a")), platform::Utf8ToAnsi(text));
    CApiRequest utf8(true, {});
    EXPECT_EQ(utf8.Get(server.Url("/a")), text);
    // Characters CP936 lacks are lost in the conversion, as the store's texts expect.
    ScriptServer emoji([](const std::string&) { return Script{test::Send(HttpReply("a😀b"))}; });
    // The four-byte emoji comes out as a single "?" between the untouched ASCII bytes.
    EXPECT_EQ(CApiRequest(false, {}).Get(emoji.Url("/e")), "a?b");
}

TEST_F(ApiRequestTest, TextRequestJoinsACharacterSplitBetweenPieces) {
    // Each reply splits its characters between network reads, in UTF-8 and in CP936.
    const std::wstring text = L"{\"版本\":\"中文\"}";
    struct Case {
        bool utf8;
        std::string bytes;
    } cases[] = {{true, platform::WideToUtf8(text)}, {false, platform::WideToAnsi(text)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8 ? "utf-8" : "cp936");
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.bytes.size()) + "\r\n\r\n";
        // Three bytes from each end cut the first and the last Chinese character in both
        // encodings: the two-byte CP936 form and the three-byte UTF-8 form each come after or
        // before two one-byte ASCII characters.
        size_t firstSplit = 3, secondSplit = c.bytes.size() - 3;
        ScriptServer server([&](const std::string&) {
            return Script{test::Send(head + c.bytes.substr(0, firstSplit)), test::Pause(150),
                          test::Send(c.bytes.substr(firstSplit, secondSplit - firstSplit)),
                          test::Pause(150), test::Send(c.bytes.substr(secondSplit))};
        });
        // An empty CA path, as in the other plain-HTTP tests; replyIsUtf8 then picks how the bytes
        // are decoded into wide text.
        CTextRequest request{std::filesystem::path()};
        request.replyIsUtf8 = c.utf8;
        EXPECT_EQ(request.GetText(server.WideUrl("/t")), text);
    }
}

TEST_F(ApiRequestTest, DownloadKeepsAFileUpToItsCapAndNotAByteMore) {
    std::string payload(3000, '\0');
    // The pattern repeats every 251 bytes and includes zero bytes, so a truncated or shifted file
    // cannot compare equal by chance.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
    ScriptServer server([&](const std::string&) { return Script{test::Send(HttpReply(payload))}; });
    const std::filesystem::path target = env_.root() / "picture.png";
    test::WriteFile(target, "before");

    // One byte past the cap fails the whole download and leaves the old file alone.
    EXPECT_FALSE(DownloadUrlToFile(server.Url("/p"), target, {}, payload.size() - 1));
    EXPECT_EQ(test::ReadFile(target), "before");
    // A leftover file at the target path plus ".part" would mean the failed attempt left partial
    // data behind.
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
    // A cap equal to the payload size succeeds, so the limit is inclusive: 3000 bytes pass with a
    // cap of 3000 and fail with a cap of 2999.
    EXPECT_TRUE(DownloadUrlToFile(server.Url("/p"), target, {}, payload.size()));
    EXPECT_EQ(test::ReadFile(target), payload);
}

TEST_F(ApiRequestTest, UrlsLeaveInCp936) {
    ScriptServer server([](const std::string&) { return Script{test::Send(HttpReply("{}"))}; });
    // A URL the caller converted itself goes out with the CP936 bytes of its text.
    CApiRequest request(false, {});
    // The whole URL is converted by the caller, so the raw CP936 bytes appear unescaped in the
    // request line.
    request.Get(platform::WideToAnsi(server.WideUrl("/api/activity/bindPid?code=") + L"中文"));
    // A value put in through the call helper is escaped, byte by byte of its CP936 form.
    ApiCall call;
    // FormatUrl percent-escapes the argument byte by byte, including "&" and "=" as %26 and %3D,
    // so the value cannot add a query parameter.
    call.url = server.WideUrl("") + FormatUrl(kBindReferralFormat, {std::wstring(L"中文&x=1")});
    call.caFile.clear();
    CallApi(call);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::string cp936 = platform::WideToAnsi(L"中文");
    // Stops the test early if the system conversion does not produce these bytes, since both
    // expectations below depend on them.
    ASSERT_EQ(cp936, "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "GET /api/activity/bindPid?code=" + cp936 + " HTTP/1.1");
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")),
              "GET /api/activity/bindPid?code=%D6%D0%CE%C4%26x%3D1 HTTP/1.1");
}

TEST_F(ApiRequestTest, PostWithTokenGivesUpAfterTwentySecondsGetWaits) {
    // Get has no overall limit: a reply after a pause still arrives.
    ScriptServer slow([](const std::string&) {
        // A three-second pause before any byte is sent; Get must still wait for it and return the
        // reply.
        return Script{test::Pause(3000), test::Send(HttpReply("{\"code\":1}"))};
    });
    EXPECT_EQ(CApiRequest(false, {}).Get(slow.Url("/slow")), "{\"code\":1}");

    // PostWithToken ends after 20 seconds with what it had: nothing.
    ScriptServer stalled([](const std::string&) { return Script{test::Hold()}; });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CApiRequest(false, {}).PostWithToken(stalled.Url("/api/user/userinfo.html")), "");
    double seconds = SecondsSince(start);
    // The 19.5 to 25 second window leaves room for scheduling slack around the 20-second limit.
    EXPECT_GE(seconds, 19.5);
    EXPECT_LT(seconds, 25.0);
}

TEST_F(ApiRequestTest, BrokenRepliesEndWithWhatArrivedAndBoundedMemory) {
    // Content-Length 100 promises more than any case delivers, so every reply ends early.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    struct Case {
        const char* name;
        Script script;
        std::string expectedBody;
    } cases[] = {
        {"cut mid-body", {test::Send(head + "{\"code\":1,\"da")}, "{\"code\":1,\"da"},
        {"reset after part",
         {test::Send(head + "{\"co"), test::Pause(100), test::Reset()},
         "{\"co"},
        {"reset at once", {test::Reset()}, ""},
        {"closed without reply", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda captures c by reference; this is sound only because the server lives just for
        // this loop iteration.
        ScriptServer server([&](const std::string&) { return c.script; });
        CApiRequest request(false, {});
        EXPECT_EQ(request.Get(server.Url("/x")), c.expectedBody);
        // A broken reply never counts as a successful call.
        EXPECT_FALSE(ApiReply::Parse(request.body(), false).ok());
    }

    // A server that sends 100 MB is cut off at the reply cap.
    ScriptServer flood([](const std::string&) {
        // 100u << 20 is 104857600 bytes, which matches the announced Content-Length.
        return Script{test::Send("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n"),
                      test::Flood(100u << 20)};
    });
    auto start = std::chrono::steady_clock::now();
    std::string body = CApiRequest(true, {}).Get(flood.Url("/big"));
    // Together these checks show the client kept data up to the cap and then stopped, rather than
    // draining all 100 MB, which the 10-second limit would catch.
    EXPECT_LE(body.size(), kMaxReplyBytes);
    EXPECT_GT(body.size(), 0u);
    EXPECT_LT(SecondsSince(start), 10.0);
}

class TlsTest : public ApiRequestTest {
  protected:
    void SetUp() override {
        ApiRequestTest::SetUp();
        // Test CA, server and self-signed certificates are written under the temp root.
        tls_ = test::MakeTestCertificates(env_.root() / "tls");
    }

    // An HTTPS server on address with the given certificate, answering every GET.
    std::unique_ptr<httplib::SSLServer> Start(const std::filesystem::path& cert,
                                              const std::filesystem::path& key, const char* address,
                                              int& port) {
        auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        server->Get("/api/ok", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{\"code\":1}", "application/json");
        });
        // bind_to_any_port picks a free port on address; a failed bind gives a non-positive value,
        // which the next check reports.
        port = server->bind_to_any_port(address);
        EXPECT_GT(port, 0);
        // listen_after_bind blocks, so it runs on its own thread. The raw pointer stays valid
        // because the caller keeps the server in servers_ and TearDown joins before they are
        // freed.
        threads_.emplace_back([s = server.get()] { s->listen_after_bind(); });
        return server;
    }

    void TearDown() override {
        // Stopping comes first; without it, each join would wait forever on a listen loop that
        // never returns.
        for (auto& server : servers_) server->stop();
        for (auto& thread : threads_) thread.join();
        ApiRequestTest::TearDown();
    }

    test::TlsFiles tls_;
    std::vector<std::unique_ptr<httplib::SSLServer>> servers_;
    std::vector<std::thread> threads_;
};

TEST_F(TlsTest, CertificatesAndHostNamesAreVerified) {
    int good = 0, self = 0, otherHost = 0;
    servers_.push_back(Start(tls_.serverCert, tls_.serverKey, "127.0.0.1", good));
    servers_.push_back(Start(tls_.selfSignedCert, tls_.selfSignedKey, "127.0.0.1", self));
    // The certificate names 127.0.0.1 and localhost, not 127.0.0.2.
    servers_.push_back(Start(tls_.serverCert, tls_.serverKey, "127.0.0.2", otherHost));
    auto url = [](const char* host, int port) {
        return std::string("https://") + host + ":" + std::to_string(port) + "/api/ok";
    };
    struct Case {
        const char* name;
        std::string url;
        std::filesystem::path caFile;
        std::string expected;
    } cases[] = {
        {"trusted through the extra CA", url("127.0.0.1", good), tls_.caCert, "{\"code\":1}"},
        {"localhost is in the certificate", url("localhost", good), tls_.caCert, "{\"code\":1}"},
        {"system trust alone does not know the test CA", url("127.0.0.1", good), {}, ""},
        {"self-signed", url("127.0.0.1", self), tls_.caCert, ""},
        {"host name does not match", url("127.0.0.2", otherHost), tls_.caCert, ""},
        {"unreadable extra CA file", url("127.0.0.1", good), env_.root() / "missing.pem", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both clients must reach the same verdict for each case. A failed check, including an
        // unreadable CA file, yields an empty result instead of an unverified connection.
        EXPECT_EQ(CApiRequest(false, c.caFile).Get(c.url), c.expected);
        CTextRequest text(c.caFile);
        EXPECT_EQ(text.GetText(platform::Utf8ToWide(c.url)), platform::Utf8ToWide(c.expected));
    }
}

TEST_F(ApiRequestTest, TextRequestSendsTheFixedCredentialsAndDecodes) {
    const std::string utf8 = "version=2.0 中文";
    ScriptServer server([&](const std::string& request) {
        // The server picks the reply's encoding from the requested path.
        bool wantsAnsi = request.find("/ansi") != std::string::npos;
        return Script{test::Send(HttpReply(wantsAnsi ? platform::Utf8ToAnsi(utf8) : utf8))};
    });
    CTextRequest request{std::filesystem::path()};
    request.replyIsUtf8 = true;
    EXPECT_EQ(request.GetText(server.WideUrl("/utf8")), L"version=2.0 中文");
    request.replyIsUtf8 = false;
    EXPECT_EQ(request.GetText(server.WideUrl("/ansi")), L"version=2.0 中文");
    // result() keeps the text from the last GetText call.
    EXPECT_EQ(request.result(), L"version=2.0 中文");
    ASSERT_EQ(server.requests().size(), 2u);
    // Only the first request is compared: it must carry the fixed Authorization line before
    // Accept.
    EXPECT_EQ(server.requests()[0],
              "GET /utf8 HTTP/1.1\r\n"
              "Host: " +
                  Host(server) +
                  "\r\n"
                  "Authorization: Basic Z3Vlc3Q6a2V5\r\n"
                  "Accept: */*\r\n\r\n");
}

TEST_F(ApiRequestTest, TextRequestGivesUpAfterEightSecondsAndLogsTheCode) {
    ScriptServer stalled([](const std::string&) {
        // The server promises 50 bytes, sends only 4 and then holds the connection open.
        return Script{test::Send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npart"),
                      test::Hold()};
    });
    CTextRequest request{std::filesystem::path()};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request.GetText(stalled.WideUrl("/v")), L"part");  // what arrived is returned
    double seconds = SecondsSince(start);
    // The 7.5 to 11 second window allows for scheduling slack around the eight-second limit.
    EXPECT_GE(seconds, 7.5);
    EXPECT_LT(seconds, 11.0);
    // The log entry must name the curl timeout code and end with CRLF. The whole log is printed if
    // the entry is missing.
    std::string log = test::ReadFile(env_.dataFolder() / "err.log");
    EXPECT_NE(log.find("]-CURL Error CODE: CURLE_OPERATION_TIMEDOUT\r\n"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace lumat::net
