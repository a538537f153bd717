// The store API role: login flow, SMS signature checks, user records, referral codes,
// download records, the partner account pair, web logins and the certificate.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <ctime>
#include <memory>

#include "devstore_harness.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

// Header lines for the two user-info refreshes; they have no space after the colon, unlike the
// X-Requested-With line that ClientGet sends.
const char* const kClientHeaders[] = {"Content-Type:application/json;charset=UTF-8",
                                      "X-Requested-With:XMLHttpRequest"};

// Each call gives a new 11-digit number: 137 followed by the counter plus 10000, padded to eight
// digits. For example, the first call gives 13700010000 and the second 13700010001. The store is
// shared by the whole suite, so a fresh phone keeps each test's user and SMS log lines apart from
// the others.
std::string NewPhone() {
    // Atomic so the numbers stay distinct even if tests call it from several threads.
    static std::atomic<int> next{0};
    char text[16];
    std::snprintf(text, sizeof text, "137%08d", 10000 + next++);
    return text;
}

// One DevStore serves every test in the suite, so accounts, referral bindings and log lines pile
// up across tests; tests read only log lines added after a count they take first.
class DevstoreApi : public ::testing::Test {
  protected:
    // The environment must exist first, because the store keeps its state under the environment's
    // root.
    static void SetUpTestSuite() {
        env_ = new TempEnv;
        store_ = new DevStore(env_->root() / "state");
    }
    // Deletes in the reverse order of creation, so the store is gone before its state folder's
    // environment is removed.
    static void TearDownTestSuite() {
        delete store_;
        delete env_;
    }

    // Prefixes a path with the base URL of the store's "Api" role.
    static std::string Api(const std::string& path) { return store_->Url("Api") + path; }
    static std::string Ca() { return store_->caFile().string(); }

    // GET as the client's Get: the two header lines, the token right after the colon.
    static Json::Value ClientGet(const std::string& path, const std::string& token = "") {
        // With an empty token the header is still sent, as a bare "X-token:"; the tests use that
        // for their "no token" requests.
        HttpCall call;
        call.url = Api(path);
        call.caFile = Ca();
        call.headers = {"X-Requested-With: XMLHttpRequest", "X-token:" + token};
        return JsonOf(Http(call).body);
    }
    // Refresh 1: the token post, whose body is the token header line itself.
    static Json::Value UserInfo1(const std::string& token) {
        // Sends the two client headers plus the token line, and also repeats the token line as the
        // post body.
        HttpCall call;
        call.url = Api("/api/user/userinfo.html");
        call.caFile = Ca();
        call.headers = {kClientHeaders[0], kClientHeaders[1], "X-token:" + token};
        call.body = "X-token:" + token;
        return JsonOf(Http(call).body);
    }
    // Refresh 2: an empty post with the three header lines.
    static Json::Value UserInfo2(const std::string& token) {
        HttpCall call;
        // The product, machine code and partner values are fixed; the server tells users apart
        // only by the token.
        call.url =
            Api("/api/user/userinfo?product_id=2&machine_code=0123456789ABCDEF&partner_id=0");
        call.caFile = Ca();
        call.headers = {kClientHeaders[0], kClientHeaders[1], "X-token:" + token};
        call.body = "";
        return JsonOf(Http(call).body);
    }
    // The MD5 signature goes in the "token" query parameter; the request itself carries no session
    // token.
    static Json::Value SendSms(const std::string& phone, long long time, const std::string& sign) {
        return ClientGet("/api/sms/sendsms.html?phone=" + phone + "&time=" + std::to_string(time) +
                         "&token=" + sign);
    }

    static TempEnv* env_;
    static DevStore* store_;
};

// Set in SetUpTestSuite and cleared only by the deletes in TearDownTestSuite.
TempEnv* DevstoreApi::env_ = nullptr;
DevStore* DevstoreApi::store_ = nullptr;

TEST_F(DevstoreApi, SmsLoginFlowGivesATokenThatBothUserInfoRequestsAccept) {
    std::string phone = NewPhone();
    long long now = std::time(nullptr);
    // The log length before the request, so WaitForLine skips lines from earlier tests.
    size_t before = store_->Lines().size();
    // The correct signature is the MD5 hex of the decimal time, then the phone, then the fixed
    // string.
    Json::Value sent = SendSms(phone, now, Md5HexOf(std::to_string(now) + phone + "N4K8T2QZ"));
    ASSERT_EQ(sent["code"].asInt(), 1) << sent.toStyledString();

    // The store logs the code it "sent"; the test reads it from that line instead of a real SMS.
    auto line = store_->WaitForLine("SMS  phone=" + phone, 5000, before);
    ASSERT_TRUE(line);
    // The code is taken as the six characters after "code="; the next check makes sure they are
    // all digits.
    std::string code = line->substr(line->find("code=") + 5, 6);
    ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << *line;

    std::string loginPath = "/api/public_api/smsLogin.html?phone=" + phone + "&code=" + code +
                            "&p=2&appid=2002&adid=57&partner_id=0&machine_code=ABCDEF0123456789";
    Json::Value login = ClientGet(loginPath);
    ASSERT_EQ(login["code"].asInt(), 1) << login.toStyledString();
    std::string token = login["data"]["jwt"].asString();
    ASSERT_FALSE(token.empty());

    Json::Value first = UserInfo1(token);
    ASSERT_EQ(first["code"].asInt(), 1) << first.toStyledString();
    const Json::Value& d = first["data"];
    // The name is the masked phone: 13700010000 becomes "137****0000" (first three digits, four
    // stars, digits from index 7 on).
    EXPECT_EQ(d["user"].asString(), phone.substr(0, 3) + "****" + phone.substr(7));
    EXPECT_TRUE(d["id"].isInt());
    EXPECT_GT(d["user_id"].asUInt(), 0u);
    // A new account starts with 20 points; the referral test builds on this value.
    EXPECT_EQ(d["point"].asInt(), 20);
    EXPECT_EQ(d["invite_code"].asString().size(), 6u);
    EXPECT_EQ(d["start_time"].asString(), "");
    EXPECT_EQ(d["stop_time"].asString(), "");
    HttpReply head = Get(d["head_pic"].asString());
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body.substr(0, 4), "\x89PNG");

    // Refresh 2 must see the same account as refresh 1, so both token paths accept a token from
    // one login.
    Json::Value second = UserInfo2(token);
    ASSERT_EQ(second["code"].asInt(), 1) << second.toStyledString();
    EXPECT_EQ(second["data"]["id"].asInt(), d["id"].asInt());
    EXPECT_EQ(second["data"]["unfreeze_point"].asInt(), 20);
    EXPECT_EQ(second["data"]["user_type"].asInt(), 0);
    EXPECT_EQ(second["data"]["level"].asString(), d["level"].asString());

    // A code logs in once.
    EXPECT_EQ(ClientGet(loginPath)["code"].asInt(), 0);
}

// The server accepts a time within five minutes, so the 240-second offsets pass and the 360-second
// ones fail.
TEST_F(DevstoreApi, SmsRequestIsRefusedForABadSignatureOrAClockOffByMoreThanFiveMinutes) {
    struct Case {
        const char* name;
        long long offset;  // seconds added to the signed time
        int signKind;      // 0 correct, 1 key before the phone, 2 another phone's, 3 upper case
        bool phoneOk;
        int expected;
    };
    const Case cases[] = {
        {"correct", 0, 0, true, 1},
        {"clock 4 minutes ahead", 240, 0, true, 1},
        {"clock 4 minutes behind", -240, 0, true, 1},
        {"clock 6 minutes ahead", 360, 0, true, 0},
        {"clock 6 minutes behind", -360, 0, true, 0},
        {"key before the phone", 0, 1, true, 0},
        {"signature of another phone", 0, 2, true, 0},
        {"not a phone number", 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "1380013800x" holds a letter, so it is refused even though it is signed correctly.
        std::string phone = c.phoneOk ? NewPhone() : "1380013800x";
        long long t = std::time(nullptr) + c.offset;
        std::string ts = std::to_string(t);
        // Kind 1 swaps the order of phone and key, and kind 2 signs a fixed different phone; any
        // other kind gives the correct signature.
        std::string sign = c.signKind == 1   ? Md5HexOf(ts + "N4K8T2QZ" + phone)
                           : c.signKind == 2 ? Md5HexOf(ts + "13000000000" + "N4K8T2QZ")
                                             : Md5HexOf(ts + phone + "N4K8T2QZ");
        size_t before = store_->Lines().size();
        Json::Value reply = SendSms(phone, t, sign);
        EXPECT_EQ(reply["code"].asInt(), c.expected) << reply.toStyledString();
        // A refused request must give a message and send no code; the short wait is enough because
        // no log line is expected.
        if (c.expected == 0) {
            EXPECT_FALSE(reply["msg"].asString().empty());
            EXPECT_FALSE(store_->WaitForLine("SMS  phone=" + phone, 300, before))
                << "a code was sent";
        } else {
            EXPECT_TRUE(store_->WaitForLine("SMS  phone=" + phone, 5000, before));
        }
    }
}

TEST_F(DevstoreApi, UserInfoRefusesMissingForgedAndEndedTokens) {
    Json::Value none = UserInfo1("");
    EXPECT_EQ(none["code"].asInt(), 0);
    EXPECT_FALSE(none["msg"].asString().empty());
    // A missing token is a plain refusal without err_id, so the client does not take it as a
    // forced logout.
    EXPECT_FALSE(none.isMember("err_id"));
    EXPECT_EQ(UserInfo2("not-a-token")["code"].asInt(), 0);

    std::string token = SmsLogin(*store_, NewPhone());
    // The signature's last Base64 character carries padding bits that some changes leave
    // the decoded bytes untouched by, so the forgery changes one in the middle of it.
    std::string forged = token;
    // Ten characters from the end lies inside the signature, away from its final padding
    // character.
    char& middle = forged[forged.size() - 10];
    middle = middle == 'A' ? 'B' : 'A';
    EXPECT_EQ(UserInfo1(forged)["code"].asInt(), 0);
    EXPECT_EQ(UserInfo2(forged)["code"].asInt(), 0);

    // Ending the account's sessions is the server logging the user out: refresh 2 hears
    // err_id -2, which the client turns into its forced logout.
    int id = UserInfo1(token)["data"]["id"].asInt();
    // A test-only store endpoint that ends every session of the given user id.
    HttpReply revoked = Post(Api("/devstore/revoke?user_id=" + std::to_string(id)), "", Ca());
    ASSERT_EQ(JsonOf(revoked.body)["code"].asInt(), 1);
    Json::Value after = UserInfo2(token);
    EXPECT_EQ(after["code"].asInt(), 0);
    EXPECT_EQ(after["err_id"].asInt(), -2);
    // After the revoke, refresh 1 refuses the old token too.
    EXPECT_EQ(UserInfo1(token)["code"].asInt(), 0);

    // A new login works again.
    EXPECT_EQ(UserInfo2(SmsLogin(*store_, NewPhone()))["code"].asInt(), 1);
}

TEST_F(DevstoreApi, ReferralCodeBindsOnceToAnotherUsersCodeAndRewardsBoth) {
    std::string inviter = SmsLogin(*store_, NewPhone());
    std::string invitee = SmsLogin(*store_, NewPhone());
    std::string inviterCode = UserInfo1(inviter)["data"]["invite_code"].asString();
    std::string ownCode = UserInfo1(invitee)["data"]["invite_code"].asString();
    // The inviter's code in lower case, to show that binding ignores letter case.
    std::string lower = inviterCode;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    struct Step {
        std::string code;
        int expected;
    };
    // The steps run in order: an empty code, an unknown code and the user's own code are refused;
    // the lower-case code binds; the exact code is then refused because the user is already bound.
    const Step steps[] = {{"", 0}, {"ZZZZZZ", 0}, {ownCode, 0}, {lower, 1}, {inviterCode, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE("code '" + step.code + "'");
        Json::Value reply = ClientGet("/api/activity/bindPid?code=" + step.code, invitee);
        EXPECT_EQ(reply["code"].asInt(), step.expected);
        EXPECT_FALSE(reply["msg"].asString().empty());
    }
    // Each side has 30 points, which is the 20 from sign-up plus a 10-point reward from the single
    // bind.
    EXPECT_EQ(UserInfo1(invitee)["data"]["point"].asInt(), 30);
    EXPECT_EQ(UserInfo1(inviter)["data"]["point"].asInt(), 30);
    EXPECT_EQ(ClientGet("/api/activity/bindPid?code=" + inviterCode)["code"].asInt(), 0)
        << "no token";
}

TEST_F(DevstoreApi, DeleteDownloadRemovesTheUsersRecordOnce) {
    std::string token = SmsLogin(*store_, NewPhone());
    // The download record is made through the Store role's web API, which is authorised by the
    // web-login cookie and not by the token.
    std::string cookie = WebLoginCookie(*store_, token);
    HttpCall down;
    down.url = store_->Url("Store") + "/client/api/download?id=1001";
    down.body = "";
    down.cookie = cookie;
    ASSERT_EQ(JsonOf(Http(down).body)["code"].asInt(), 1);

    // True while the downloads list still holds document 1001.
    auto listed = [&] {
        HttpCall list;
        list.url = store_->Url("Store") + "/client/api/downloads";
        list.cookie = cookie;
        Json::Value reply = JsonOf(Http(list).body);
        for (const auto& t : reply["data"])
            if (t["id"].asInt() == 1001)
                return true;
        return false;
    };
    ASSERT_TRUE(listed());
    // Without a token, the delete is refused and the record stays.
    EXPECT_EQ(ClientGet("/api/user/deleteDownLoad?document_id=1001")["code"].asInt(), 0)
        << "no token";
    EXPECT_TRUE(listed());
    EXPECT_EQ(ClientGet("/api/user/deleteDownLoad?document_id=1001", token)["code"].asInt(), 1);
    EXPECT_FALSE(listed());
    // A second delete finds nothing left to remove and returns 0.
    EXPECT_EQ(ClientGet("/api/user/deleteDownLoad?document_id=1001", token)["code"].asInt(), 0);
}

TEST_F(DevstoreApi, PartnerPairDecryptsWithTheLanguageKeyToTheStoredPair) {
    auto signedPath = [](long long time, const std::string& sign, int product = 2) {
        return "/api_rok/lumat/lmbg_360?product_id=" + std::to_string(product) +
               "&time=" + std::to_string(time) + "&sign=" + sign;
    };
    // The sign is the MD5 hex of the fixed prefix joined to the MD5 hex of the decimal time.
    auto signOf = [](long long time) {
        return Md5HexOf("kP4mR7tW2x&" + Md5HexOf(std::to_string(time)));
    };
    // The client signs the low 32 bits of the time as a signed number.
    long long now = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
    HttpCall call;
    call.url = Api(signedPath(now, signOf(now)));
    call.caFile = Ca();
    call.headers = {};
    HttpReply reply = Http(call);
    Json::Value root = JsonOf(reply.body);
    ASSERT_EQ(root["code"].asInt(), 1) << reply.body;

    // The fixed Base64 key decodes to 16 bytes, so the reply's fields are decrypted as AES-128 in
    // ECB mode.
    std::string key = *FromBase64("uym9vaZvDlQZMipLKcazsQ==");
    ASSERT_EQ(key.size(), 16u);
    // value_or("") turns bad Base64 into empty input, so any failure shows up in the optional
    // check that follows.
    auto qid = AesEcb(key, FromBase64(root["data"]["qid"].asString()).value_or(""), false);
    auto appid = AesEcb(key, FromBase64(root["data"]["appid"].asString()).value_or(""), false);
    ASSERT_TRUE(qid && appid);
    // The decrypted pair must equal what the store keeps under "ly360" in its state file.
    Json::Value state = JsonOf(ReadFile(store_->stateDir() / "store.json"));
    EXPECT_EQ(*qid, state["ly360"]["qid"].asString());
    EXPECT_EQ(*appid, state["ly360"]["appid"].asString());
    EXPECT_GT(std::stoll(*qid), 0);

    struct Case {
        const char* name;
        std::string path;
    };
    // A sign for another time, a time 600 seconds old, or a product other than 2 must each give no
    // pair.
    const Case refused[] = {
        {"wrong signature", signedPath(now, signOf(now + 1))},
        {"ten minutes old", signedPath(now - 600, signOf(now - 600))},
        {"another product", signedPath(now, signOf(now), 3)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        call.url = Api(c.path);
        Json::Value answer = JsonOf(Http(call).body);
        EXPECT_EQ(answer["code"].asInt(), 0);
        EXPECT_FALSE(answer["data"].isMember("qid"));
    }
}

TEST_F(DevstoreApi, WebLoginPagesHandBackAStableOpenidThatWorksAsAToken) {
    for (const char* page : {"/index/index/offiaccountLogin.html", "/index/index/qqlogin.html"}) {
        SCOPED_TRACE(page);
        HttpReply reply =
            Get(Api(std::string(page) + "?p=2&appid=2002&adid=&partner_id=0&machine_code="), Ca());
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.contentType.find("text/html"), std::string::npos);
        EXPECT_NE(reply.body.find("/static/js/auth.js"), std::string::npos);
    }
    HttpReply script = Get(Api("/static/js/auth.js"), Ca());
    EXPECT_NE(script.body.find("sendText"), std::string::npos);

    // Posts the kind and nickname as JSON, which is what the page's script does after a successful
    // sign-in.
    auto authorise = [&](const std::string& kind, const std::string& nickname) {
        HttpCall call;
        call.url = Api("/index/index/authorize");
        call.caFile = Ca();
        call.headers = {"Content-Type: application/json"};
        Json::Value body(Json::objectValue);
        body["kind"] = kind;
        body["nickname"] = nickname;
        call.body = Json::FastWriter().write(body);
        return JsonOf(Http(call).body);
    };
    Json::Value wechat = authorise("wechat", "测试用户");
    ASSERT_EQ(wechat["result"].asInt(), 1);
    std::string openid = wechat["openid"].asString();
    EXPECT_FALSE(openid.empty());
    EXPECT_EQ(wechat["nickname"].asString(), "测试用户");
    // The same kind and nickname give the same openid again; a different kind gives a different
    // one, and an unknown kind is refused.
    EXPECT_EQ(authorise("wechat", "测试用户")["openid"].asString(), openid);
    EXPECT_NE(authorise("qq", "测试用户")["openid"].asString(), openid);
    EXPECT_EQ(authorise("weibo", "测试用户")["result"].asInt(), 0);

    // The openid is accepted as a token by refresh 1, and the user name is the nickname, not a
    // masked phone.
    Json::Value info = UserInfo1(openid);
    ASSERT_EQ(info["code"].asInt(), 1);
    EXPECT_EQ(info["data"]["user"].asString(), "测试用户");
}

TEST_F(DevstoreApi, CertificateVerifiesForLoopbackNamesWithTheStoresAuthorityOnly) {
    // The port is the text after the last colon of the API base URL.
    std::string port = store_->Url("Api").substr(store_->Url("Api").rfind(':') + 1);
    EXPECT_EQ(Get("https://127.0.0.1:" + port + "/help/8.html", Ca()).status, 200);
    EXPECT_EQ(Get("https://localhost:" + port + "/help/6.html", Ca()).status, 200);
    // Without the store's CA file the request must fail at the TLS step, so a nonzero curl code is
    // expected.
    HttpReply untrusted = Get("https://127.0.0.1:" + port + "/help/8.html");
    EXPECT_NE(untrusted.curlCode, 0) << "the system's authorities must not know the store's";

    // The desktop HTTP stack (libsoup) verifies it too when given the CA file.
    GError* error = nullptr;
    // Builds a trust store holding only the store's CA file, so libsoup's success depends on that
    // authority.
    GTlsDatabase* database = g_tls_file_database_new(Ca().c_str(), &error);
    ASSERT_TRUE(database) << (error ? error->message : "");
    SoupSession* session = soup_session_new();
    soup_session_set_tls_database(session, database);
    SoupMessage* message =
        soup_message_new("GET", ("https://127.0.0.1:" + port + "/help/8.html").c_str());
    // Sends synchronously; it returns null with error set when the TLS check or the request fails.
    GBytes* body = soup_session_send_and_read(session, message, nullptr, &error);
    EXPECT_TRUE(body) << (error ? error->message : "");
    EXPECT_EQ(soup_message_get_status(message), 200u);
    if (body)
        g_bytes_unref(body);
    // Frees the error whether or not one was set, then releases the message, the session and the
    // database in turn.
    g_clear_error(&error);
    g_object_unref(message);
    g_object_unref(session);
    g_object_unref(database);
}

}  // namespace
}  // namespace lumat::test
