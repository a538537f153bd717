// Bad input: malformed or missing parameters, oversized bodies, path traversal and broken
// requests get a clear 4xx, and the store keeps serving. Every role listens on loopback only.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "devstore_harness.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

// One store is shared by the whole suite. ExpectServing probes Store over http and Api over https
// after each test's bad input, to show that the store still answers.
class DevstoreRobustness : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        env_ = new TempEnv;
        store_ = new DevStore(env_->root() / "state");
    }
    static void TearDownTestSuite() {
        delete store_;
        delete env_;
    }
    static void ExpectServing() {
        EXPECT_EQ(Get(store_->Url("Store") + "/ppt.html").status, 200);
        EXPECT_EQ(Get(store_->Url("Api") + "/help/8.html", store_->caFile().string()).status, 200);
    }
    static TempEnv* env_;
    static DevStore* store_;
};

TempEnv* DevstoreRobustness::env_ = nullptr;
DevStore* DevstoreRobustness::store_ = nullptr;

TEST_F(DevstoreRobustness, MissingOrMalformedParametersGetAClear400) {
    struct Case {
        const char* role;
        std::string path;
        std::optional<std::string> body;
        // Checked by its first character, so an empty string skips the wording check.
        const char* names;  // what the reply must mention; empty when any wording will do
    };
    // Each case must get a 400 with a non-empty body. When names is set, the body must contain it,
    // so a missing or non-numeric time has to be reported as "time".
    const Case cases[] = {
        {"Api", "/api/sms/sendsms.html?phone=13800138000&token=x", std::nullopt, "time"},
        {"Api", "/api/sms/sendsms.html?phone=13800138000&time=12ab&token=x", std::nullopt, "time"},
        {"Api", "/api/public_api/smsLogin.html?phone=13800138000&p=2&appid=2002", std::nullopt,
         "code"},
        {"Api", "/api/public_api/smsLogin.html?phone=13800138000&code=1&p=2&appid=x", std::nullopt,
         "appid"},
        {"Api", "/api/user/userinfo?machine_code=&partner_id=", std::string(), "product_id"},
        {"Api", "/api/user/deleteDownLoad", std::nullopt, "document_id"},
        {"Api", "/api/user/deleteDownLoad?document_id=12abc", std::nullopt, "document_id"},
        {"Api", "/api/user/deleteDownLoad?document_id=-4", std::nullopt, "document_id"},
        {"Api", "/api/activity/bindPid", std::nullopt, "code"},
        {"Api", "/api_rok/lumat/lmbg_360?product_id=2&time=99999999999&sign=x", std::nullopt,
         "time"},
        {"Api", "/index/index/authorize", std::string("{not json"), ""},
        {"Api", "/index/index/qqlogin.html?appid=2002", std::nullopt, "p"},
        {"Api", "/api_rok/lumat/ly360/order", std::string("[]"), ""},
        {"Store", "/client/api/download?id=abc", std::string(), "id"},
        {"Store", "/client/api/favorite?id=1001&on=2", std::string(), "on"},
        {"Store", "/client/api/templates?cat=films", std::nullopt, ""},
        {"Store", "/pay/api/order?plan=vip_year", std::string(), "user_id"},
        {"Store", "/pay/api/order", std::nullopt, "order_no"},
        {"Store", "/api/user/refreshWebLogin", std::nullopt, "X-token"},
        {"Stats", "/errorfile.ashx?aid=34", std::string("plain"), ""},
        {"Feedback", "/msg/submit", std::string("{}"), ""},
        {"Service", "/swordfish/ask", std::string("{\"question\":\"\"}"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + c.path);
        HttpCall call;
        call.url = store_->Url(c.role) + c.path;
        call.caFile = store_->caFile().string();
        call.body = c.body;
        HttpReply reply = Http(call);
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_FALSE(reply.body.empty());
        if (*c.names) {
            EXPECT_NE(reply.body.find(c.names), std::string::npos) << reply.body;
        }
    }
    ExpectServing();
}

TEST_F(DevstoreRobustness, BodiesOver16MegabytesAreRefusedWith413) {
    // 16u << 20 is 16,777,216 bytes. Adding 1024 puts the body 1 KB over the limit, at 16,778,240
    // bytes.
    std::string big((16u << 20) + 1024, 'A');
    const std::pair<const char*, const char*> targets[] = {{"Stats", "/action.ashx"},
                                                           {"Stats", "/errorfile.ashx"},
                                                           {"Api", "/api/user/userinfo.html"},
                                                           {"Store", "/pay/api/order"}};
    for (const auto& [role, path] : targets) {
        SCOPED_TRACE(path);
        HttpCall call;
        call.url = store_->Url(role) + path;
        call.caFile = store_->caFile().string();
        call.body = big;
        call.headers = {"Content-Type: application/octet-stream"};
        HttpReply reply = Http(call);
        EXPECT_EQ(reply.status, 413);
    }
    // Just under the limit is read (and refused for what it is, not for its size).
    HttpCall call;
    call.url = store_->Url("Stats") + "/action.ashx";
    // 16,776,192 bytes is 1 KB under the limit. Actions are refused with 400 for their content,
    // which shows that the body was read rather than cut off by size.
    call.body = std::string((16u << 20) - 1024, 'A');
    call.headers = {"Content-Type: application/octet-stream"};
    EXPECT_EQ(Http(call).status, 400);
    ExpectServing();
}

TEST_F(DevstoreRobustness, PathTraversalIsRefusedAndNothingOutsideIsServed) {
    // The attempts mix literal "..", percent-encoded dots, slashes and a backslash. pathAsIs makes
    // the client send them without normalising them away.
    const std::pair<const char*, const char*> attempts[] = {
        {"Store", "/static/../html/pay.html"},
        {"Store", "/static/%2e%2e/html/pay.html"},
        {"Store", "/static/css/..%2f..%2fhtml%2fpay.html"},
        {"Store", "/down/ppt/../../store.json"},
        {"Store", "/thumb/..%5c1001.svg"},
        {"Api", "/static/../html/auth.html"},
        {"Toolbox", "/../lumat/toolbox.zip"},
        {"Feedback", "/msg/../msg/"},
    };
    for (const auto& [role, path] : attempts) {
        SCOPED_TRACE(std::string(role) + path);
        HttpCall call;
        call.url = store_->Url(role) + path;
        call.caFile = store_->caFile().string();
        call.pathAsIs = true;
        HttpReply reply = Http(call);
        EXPECT_EQ(reply.status, 400);
        // A refusal must not expose a raw page template or anything from the records' token
        // secret.
        EXPECT_EQ(reply.body.find("{{"), std::string::npos) << "a page template leaked";
        EXPECT_EQ(reply.body.find("token_secret"), std::string::npos);
    }
    // The built-in files are reachable only by their own names.
    EXPECT_EQ(Get(store_->Url("Store") + "/static/html/pay.html").status, 404);
    EXPECT_EQ(Get(store_->Url("Store") + "/static/css/store.css").status, 200);
    ExpectServing();
}

TEST_F(DevstoreRobustness, BrokenRequestsAndUnknownPathsGetA4xxAndTheStoreGoesOn) {
    EXPECT_EQ(Get(store_->Url("Store") + "/no/such/page.html").status, 404);
    EXPECT_EQ(Get(store_->Url("Update") + "/windows/oldversion.htm").status, 404);

    std::string store = store_->Url("Store");
    // The port is whatever follows the last ':' of the Store URL.
    int port = std::stoi(store.substr(store.rfind(':') + 1));
    // The raw requests are: a bare word, an unsupported HTTP version, a non-numeric
    // Content-Length, a 9000-character target and a 9000-character header.
    const std::string requests[] = {
        "HELLO\r\n\r\n",
        "GET /ppt.html HTTP/9.9\r\nHost: x\r\n\r\n",
        "GET /ppt.html HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n",
        "GET /ppt.html?x=" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /ppt.html HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(9000, 'b') + "\r\n\r\n",
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 40));
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        // A 5-second receive timeout makes a silent server fail the test instead of hanging it.
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::string wire = request;
        // Keep the connection open for writing: the server answers before it sees an end.
        ASSERT_EQ(send(fd, wire.data(), wire.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(wire.size()));
        // 64 bytes hold the status line. The zeroed buffer and the byte held back keep it
        // NUL-terminated for the string compare.
        char buffer[64] = {};
        ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
        close(fd);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buffer).rfind("HTTP/1.1 4", 0), 0u) << buffer;
    }
    ExpectServing();
}

TEST_F(DevstoreRobustness, EveryRoleListensOnLoopbackOnly) {
    auto values = store_->ServersIniValues();
    std::vector<int> ports;
    for (const char* key : {"Store", "Api", "Stats", "Update", "Toolbox", "Feedback", "Service"}) {
        std::string url = values[std::string("Servers.") + key];
        ASSERT_NE(url.find("://127.0.0.1:"), std::string::npos) << key << "=" << url;
        ports.push_back(std::stoi(url.substr(url.rfind(':') + 1)));
    }
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    std::vector<in_addr> others;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
            in_addr address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
            if ((ntohl(address.s_addr) >> 24) != 127)
                others.push_back(address);
        }
    freeifaddrs(list);
    if (others.empty())
        GTEST_SKIP() << "this machine has no address besides the loopback";
    for (int port : ports) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // A connect to any role's port through a non-loopback address must fail. A success would
        // mean that role listens beyond loopback.
        addr.sin_addr = others.front();
        EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
            << "port " << port;
        close(fd);
    }
}

}  // namespace
}  // namespace lumat::test
