// The statistics reporter against real loopback servers: the action post as a cpp-httplib
// server decodes it, and the error upload byte for byte as a raw server receives it.

#include "stats/stat_reporter.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "app/settings.h"
#include "integration/http/raw_server.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/stat_cipher.h"
#include "support/temp_env.h"

namespace lumat::stats {
namespace {

using test::BodyOf;
using test::HeadLines;
using test::RawHttpServer;

using test::UnprotectStatBody;

// The statistics server's action page: decrypts what arrives and answers as told.
class ActionServer {
  public:
    // One record per request, copied under the mutex. contentTypeCount catches a repeated
    // Content-Type header, and hasUserAgent tells an absent header apart from an empty one.
    struct Seen {
        std::string body;
        std::string contentType;
        size_t contentTypeCount = 0;
        bool hasUserAgent = false;
        std::string path;
    };

    ActionServer() {
        // The handler records the request first, under the lock, then answers with the status,
        // reply and chunking that Answer last set.
        server_.Post("/action.ashx", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                Seen seen;
                seen.body = req.body;
                seen.contentType = req.get_header_value("Content-Type");
                seen.contentTypeCount = req.get_header_value_count("Content-Type");
                seen.hasUserAgent = req.has_header("User-Agent");
                seen.path = req.path;
                seen_.push_back(seen);
            }
            res.status = status_;
            // The chunked reply is copied into the provider so it outlives the handler. It is
            // written in one piece and the stream is ended, which sends it with no Content-Length.
            if (chunked_) {
                std::string reply = reply_;
                res.set_chunked_content_provider("text/plain",
                                                 [reply](size_t, httplib::DataSink& sink) {
                                                     sink.write(reply.data(), reply.size());
                                                     sink.done();
                                                     return true;
                                                 });
            } else {
                res.set_content(reply_, "text/plain");
            }
        });
        // An OS-chosen port lets test processes run side by side; Host() is built from it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // stop makes listen_after_bind return, which is what lets join finish.
    ~ActionServer() {
        server_.stop();
        thread_.join();
    }

    // Applies to the requests that follow. Until it is called, the server answers "1" with status
    // 200, not chunked.
    void Answer(const std::string& reply, int status = 200, bool chunked = false) {
        reply_ = reply;
        status_ = status;
        chunked_ = chunked;
    }
    std::wstring Host() const { return L"127.0.0.1:" + std::to_wstring(port_); }
    // Returns a copy, so the caller can index the records after the lock is released.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::string reply_ = "1";
    int status_ = 200;
    bool chunked_ = false;
};

class StatReporterTest : public ::testing::Test {
  protected:
    // The proxy variables are removed so no proxy setting from the runner's environment applies to
    // the loopback requests. The fixed field values set here are the ones the expected JSON bodies
    // spell out.
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        reporter_.SetAppId(34);
        reporter_.SetAppApiId(2002);
        reporter_.SetOsBit(64);
        reporter_.SetChannelCode(L"1005");
        reporter_.SetVersion(L"1.0.0.1");
        reporter_.SetMachineCode(L"74BE16979710D4C4");
        reporter_.SetOs(L"Linux");
    }
    // env_ is declared before reporter_, so it is built first and destroyed last, and the reporter
    // lives entirely inside the private environment.
    test::TempEnv env_;
    CStatReporter reporter_;
};

TEST_F(StatReporterTest, ActionPostCarriesTheProtectedStyledPayload) {
    // The stored AdId "123abc" comes out as the number 123 in the payload, as the expected JSON
    // shows.
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, platform::kLumatKey,
                                       app::reg::kAdId, L"123abc"));
    ActionServer server;
    reporter_.SetHost(L"http://" + server.Host());
    ASSERT_TRUE(reporter_.SendAction(ActionInstallerReady));

    ASSERT_EQ(server.seen().size(), 1u);
    const ActionServer::Seen seen = server.seen()[0];
    EXPECT_EQ(seen.path, "/action.ashx");
    EXPECT_EQ(seen.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.contentTypeCount, 1u);
    // The action post carries no User-Agent, unlike the upload, which the upload test checks for
    // one.
    EXPECT_FALSE(seen.hasUserAgent);
    // The body on the wire must equal LastBody(), which the later test relies on when no server
    // answers.
    EXPECT_EQ(seen.body, reporter_.LastBody());
    // The expected text has the keys in alphabetical order, three-space indentation and a final
    // newline. ActionInstallerReady is TypeId 4.
    EXPECT_EQ(UnprotectStatBody(seen.body),
              "{\n"
              "   \"AdId\" : 123,\n"
              "   \"AppApiId\" : 2002,\n"
              "   \"AppId\" : 34,\n"
              "   \"ChannelCode\" : \"1005\",\n"
              "   \"MachineCode\" : \"74BE16979710D4C4\",\n"
              "   \"Os\" : \"Linux\",\n"
              "   \"OsBit\" : 64,\n"
              "   \"TypeId\" : 4,\n"
              "   \"Version\" : \"1.0.0.1\"\n"
              "}\n");
}

// Text fields become CP936 bytes, and JSON escaping is then applied to those bytes: the backslash
// is doubled, the quote escaped and the tab written as \t. With no stored AdId, the payload has
// AdId 0, and ActionDailyActive is TypeId 3.
TEST_F(StatReporterTest, TextFieldsTravelAsTheirCp936Bytes) {
    ActionServer server;
    reporter_.SetHost(L"http://" + server.Host());
    reporter_.SetChannelCode(L"渠道\\u4e2d\"");  // a backslash and "u" that are not an escape
    reporter_.SetVersion(L"版本1.0");
    reporter_.SetMachineCode(L"😀ABC");  // CP936 has no emoji: it was stored as "?"
    reporter_.SetOs(L"Linux\t中");
    ASSERT_TRUE(reporter_.SendAction(ActionDailyActive));
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(UnprotectStatBody(server.seen()[0].body),
              "{\n"
              "   \"AdId\" : 0,\n"
              "   \"AppApiId\" : 2002,\n"
              "   \"AppId\" : 34,\n"
              "   \"ChannelCode\" : \"\xC7\xFE\xB5\xC0\\\\u4e2d\\\"\",\n"
              "   \"MachineCode\" : \"?ABC\",\n"
              "   \"Os\" : \"Linux\\t\xD6\xD0\",\n"
              "   \"OsBit\" : 64,\n"
              "   \"TypeId\" : 3,\n"
              "   \"Version\" : \"\xB0\xE6\xB1\xBE"
              "1.0\"\n"
              "}\n");
}

// As the table expects, a send counts as accepted only with status 200, a Content-Length and a
// reply that starts with a positive number: "15" and "7 reports" pass, while "0", "-1", "ok" and
// an empty reply fail.
TEST_F(StatReporterTest, ReplyDecidesTheResult) {
    ActionServer server;
    reporter_.SetHost(server.Host());  // a bare host:port works as well as a base URL
    struct Case {
        std::string reply;
        int status;
        bool chunked;
        bool result;
    } cases[] = {
        {"1", 200, false, true},
        {"15", 200, false, true},
        {"7 reports", 200, false, true},
        {"0", 200, false, false},
        {"-1", 200, false, false},
        {"ok", 200, false, false},
        {"", 200, false, false},
        {"1", 200, true, false},   // no Content-Length: not read
        {"1", 500, false, false},  // an error page is no acceptance
        {"404 page not found", 404, false, false},
    };
    // One server serves every case, and Answer changes its reply between requests.
    for (const Case& c : cases) {
        server.Answer(c.reply, c.status, c.chunked);
        EXPECT_EQ(reporter_.SendAction(ActionDailyActive), c.result)
            << "'" << c.reply << "' " << c.status << (c.chunked ? " chunked" : "");
    }
    // Every case reaches the server, even those that return false: ten requests for ten cases.
    EXPECT_EQ(server.seen().size(), std::size(cases));
}

TEST_F(StatReporterTest, NoServerMeansFalseButTheBodyIsStillBuilt) {
    int port;
    {
        // The server is destroyed at the end of this block and only its port number is kept, so
        // the port is now closed and connecting to it fails.
        RawHttpServer gone([](const std::string&) { return RawHttpServer::Answer{}; });
        port = gone.port();
    }
    reporter_.SetHost(L"127.0.0.1:" + std::to_wstring(port));
    EXPECT_FALSE(reporter_.SendAction(ActionUninstall));
    // ActionUninstall is TypeId 2. value_or("") turns a failed decrypt into a failed find instead
    // of an exception.
    EXPECT_NE(UnprotectStatBody(reporter_.LastBody()).value_or("").find("\"TypeId\" : 2,"),
              std::string::npos);

    // With an empty host, SendAction also returns false.
    reporter_.SetHost(L"");
    EXPECT_FALSE(reporter_.SendAction(ActionUninstall));
}

// What the upload server answers: status line and headers, then the body.
RawHttpServer::Answer UploadReply(int status, const std::string& contentType,
                                  const std::string& body) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    // An empty contentType leaves the header out; the upload cases use this for a reply with no
    // type. Content-Length always matches the body, and Connection: close ends the exchange.
    if (!contentType.empty())
        reply += "Content-Type: " + contentType + "\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return {reply + body, false, {}};
}

TEST_F(StatReporterTest, UploadSendsTheExactMultipartBytes) {
    RawHttpServer server([](const std::string&) { return UploadReply(200, "text/plain", "1"); });
    reporter_.SetHost(L"http://127.0.0.1:" + std::to_wstring(server.port()));
    // The explicit length 12 is needed because the literal holds zero bytes. The CR LF and "--" in
    // the content look like multipart syntax, so only an exact byte-for-byte copy passes.
    const std::string content = std::string("MDMP\x93\xa7\0\0\r\n--", 12) + std::string(3000, 'z');
    const std::filesystem::path file = env_.dataFolder() / "Error.tmp";
    test::WriteFile(file, content);

    ASSERT_TRUE(reporter_.UploadErrorFile(file));
    // The reporter remembers the path of the file it uploaded.
    EXPECT_EQ(reporter_.ErrorFilePath(), file);
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string raw = server.requests()[0];
    std::vector<std::string> lines = HeadLines(raw);
    // The query string carries the app id, version and OS from SetUp.
    EXPECT_EQ(lines[0], "POST /errorfile.ashx?aid=34&v=1.0.0.1&os=Linux HTTP/1.1");
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("User-Agent: Quill HTTP Client Class"));
    EXPECT_TRUE(has("Connection: Keep-Alive"));
    EXPECT_TRUE(has("Pragma: no-cache"));

    // The boundary changes from run to run, so it is captured from the header: "----ZEBRA-", then
    // 32 lowercase hex digits, then "-".
    std::smatch match;
    std::string boundary;
    for (const std::string& line : lines) {
        static const std::regex kType(
            "^Content-Type: multipart/form-data; boundary=(----ZEBRA-[0-9a-f]{32}-)$");
        if (std::regex_match(line, match, kType))
            boundary = match[1];
    }
    ASSERT_FALSE(boundary.empty());
    // The body has one part: the filename is the full path, a .tmp file is sent as
    // application/octet-stream, and the closing boundary ends in "--". Content-Length must count
    // exactly these bytes.
    const std::string expected = "--" + boundary +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                                 file.string() +
                                 "\"\r\n"
                                 "Content-Type: application/octet-stream\r\n"
                                 "\r\n" +
                                 content + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(BodyOf(raw), expected);
    EXPECT_TRUE(has("Content-Length: " + std::to_string(expected.size())));
}

TEST_F(StatReporterTest, UploadFileNameTravelsInTheAnsiCodePage) {
    RawHttpServer server([](const std::string&) { return UploadReply(200, "text/plain", "1"); });
    reporter_.SetHost(L"127.0.0.1:" + std::to_wstring(server.port()));
    reporter_.SetVersion(L"1.0 beta");
    const std::filesystem::path file = env_.dataFolder() / "错误 \"记录\".txt";
    test::WriteFile(file, "a log line\n");
    ASSERT_TRUE(reporter_.UploadErrorFile(file));
    const std::string raw = server.requests()[0];
    // The space in the version is percent-encoded as %20 in the query.
    EXPECT_EQ(HeadLines(raw)[0], "POST /errorfile.ashx?aid=34&v=1.0%20beta&os=Linux HTTP/1.1");
    // In the filename, the quotes become %22, and the path is expected in the ANSI code page. This
    // .txt file is sent as text/plain.
    const std::string name =
        platform::Utf8ToAnsi((env_.dataFolder() / "错误 %22记录%22.txt").string());
    EXPECT_NE(BodyOf(raw).find("; filename=\"" + name +
                               "\"\r\nContent-Type: text/plain\r\n\r\n"
                               "a log line\n\r\n"),
              std::string::npos);
}

// An upload succeeds only with status 200, a text type matched without regard to case (parameters
// allowed), and a body of exactly "1". "1\r\n", "11", "0", a missing type and status 201 all fail.
TEST_F(StatReporterTest, UploadSucceedsOnlyForStatus200TextOne) {
    struct Case {
        int status;
        std::string type;
        std::string body;
        bool result;
    } cases[] = {
        {200, "text/plain", "1", true},
        {200, "TeXt/PlAiN", "1", true},
        {200, "text/html; charset=utf-8", "1", true},
        {200, "text/plain", "1\r\n", false},
        {200, "application/json", "1", false},
        {200, "", "1", false},
        {200, "text/plain", "", false},
        {200, "text/plain", "11", false},
        {200, "text/plain", "0", false},
        {500, "text/plain", "1", false},
        {201, "text/plain", "1", false},
    };
    const std::filesystem::path file = env_.dataFolder() / "Error.tmp";
    test::WriteFile(file, "dump");
    // Each case gets a fresh server, because the answer is fixed when the server is built. The
    // lambda captures c by reference, and c lives for the whole iteration.
    for (const Case& c : cases) {
        RawHttpServer server(
            [&](const std::string&) { return UploadReply(c.status, c.type, c.body); });
        reporter_.SetHost(L"127.0.0.1:" + std::to_wstring(server.port()));
        EXPECT_EQ(reporter_.UploadErrorFile(file), c.result)
            << c.status << " '" << c.type << "' '" << c.body << "'";
    }
}

TEST_F(StatReporterTest, UploadOfAMissingFileSendsNothing) {
    RawHttpServer server([](const std::string&) { return UploadReply(200, "text/plain", "1"); });
    reporter_.SetHost(L"127.0.0.1:" + std::to_wstring(server.port()));
    // A file that cannot be read makes the call return false before any connection is made.
    EXPECT_FALSE(reporter_.UploadErrorFile(env_.dataFolder() / "absent.tmp"));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace lumat::stats
