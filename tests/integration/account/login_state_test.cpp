/*
 * Integration tests for the login state's two user-info refreshes, logout and web-login hand-off,
 * run against a local HTTPS script server. Each test checks the exact requests sent, the messages
 * posted to the main window, the record left in LoginState and the saved login in the registry.
 * SetUp clears the shared LoginStore and loads the state, so every test starts logged out, and
 * StartApi must run before any refresh because it fills settings_ with the server's address and CA
 * file. RecordingPoster and RecordingView stand in for the main window and the web view, keeping
 * calls in order so whole sequences can be compared. Refresh 1 and refresh 2 are told apart by
 * request path, and several tests run them on threads to check that cancelled, overtaken or racing
 * refreshes leave one consistent record.
 */
#include "account/login_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "platform/cancel.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/temp_env.h"
#include "tests/integration/net/script_server.h"
#include "tests/integration/net/test_tls.h"

namespace lumat::account {
namespace {

using platform::Hive;
using platform::kLumatKey;
using test::HttpReply;
using test::Script;
using test::ScriptServer;

// Request path of refresh 1 (RefreshUserInfo); StartApi(v1, v2) routes any request containing it
// to the v1 body.
constexpr char kV1Path[] = "/api/user/userinfo.html";
// Request path of refresh 2 (RefreshUserInfoV2), shown with the '?' that starts its query.
constexpr char kV2Path[] = "/api/user/userinfo?";

// Collects what the login state posts to the main window.
class RecordingPoster {
  public:
    // The lambda captures this, so the recorder must outlive every thread that may still post; the
    // mutex lets refresh threads post while the test reads.
    MessagePoster poster() {
        return [this](UINT message, WPARAM wParam, LPARAM lParam) {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back({message, wParam, lParam});
        };
    }
    // One posted message; defaulted equality lets a test compare whole posted sequences with
    // EXPECT_EQ.
    struct Posted {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool operator==(const Posted&) const = default;
    };
    // Returns a copy taken under the lock, so the caller can compare it while refresh threads may
    // still be posting.
    std::vector<Posted> posted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted_;
    }

  private:
    std::mutex mutex_;
    std::vector<Posted> posted_;
};

using Posted = RecordingPoster::Posted;
// A refresh 2 call that has a token is expected to post kDisable first and kEnable last; kReady
// (success) or kForced (forced logout) may come between them.
const Posted kDisable{WM_LOGIN_BUTTON_STATE, 0, 0};
const Posted kEnable{WM_LOGIN_BUTTON_STATE, 1, 0};
const Posted kReady{WM_USERINFO_READY, 1, 0};
const Posted kForced{WM_FORCE_LOGOUT, 0, 0};

// Records each view call as one wide string in call order, so a test checks both which calls came
// and their sequence.
class RecordingView : public IWebLoginView {
  public:
    void SetCookieJarPath(const std::filesystem::path& folder) override {
        calls.push_back(L"cookies " + platform::Utf8ToWide(folder.string()));
    }
    void AttachBridge() override { calls.push_back(L"bridge"); }
    void Navigate(const std::wstring& url) override { calls.push_back(L"navigate " + url); }
    std::vector<std::wstring> calls;
};

// True if any of the three saved-login values is still under the current-user key; false means all
// of them were removed.
bool SavedLoginExists() {
    return platform::RegValueExists(Hive::CurrentUser, kLumatKey, app::reg::kAccount) ||
           platform::RegValueExists(Hive::CurrentUser, kLumatKey, app::reg::kNickName) ||
           platform::RegValueExists(Hive::CurrentUser, kLumatKey, app::reg::kLoginType);
}

class LoginStateTest : public ::testing::Test {
  protected:
    // LoginStore is cleared before Load so values left by an earlier test are not loaded; the data
    // folder must exist before certificates are made under the temp root and the head picture path
    // is set.
    void SetUp() override {
        app::LoginStore::Instance().Clear();
        std::filesystem::create_directories(env_.dataFolder());
        tls_ = test::MakeTestCertificates(env_.root() / "tls");
        state_.Load(env_.dataFolder() / "pic_head.jpg");
    }
    void TearDown() override { app::LoginStore::Instance().Clear(); }

    // An HTTPS store API whose replies the test sets per path.
    void StartApi(std::function<Script(const std::string& request)> answer) {
        // Every connection is TLS with the test server certificate; settings_.caFile is set to the
        // test CA so the client accepts it.
        api_ = std::make_unique<ScriptServer>(std::move(answer), ScriptServer::Tls::Always,
                                              tls_.serverCert, tls_.serverKey);
        // The server picks its port, so apiBase is only known once the server exists; a second
        // StartApi replaces the server and the port.
        settings_.apiBase = L"https://127.0.0.1:" + std::to_wstring(api_->port());
        settings_.storeBase = L"http://store.test";
        settings_.caFile = tls_.caCert;
        settings_.machineCode = L"0123456789ABCDEF";
        settings_.partnerId = L"1001";
    }
    // Answers refresh 1 and refresh 2 with the given bodies.
    void StartApi(std::string v1Reply, std::string v2Reply) {
        // Bodies are captured by value because the server calls the lambda after this function
        // returns; an empty v1 gives refresh 1 an empty body.
        StartApi([v1Reply, v2Reply](const std::string& request) {
            const std::string& reply =
                request.find(kV1Path) != std::string::npos ? v1Reply : v2Reply;
            return Script{test::Send(HttpReply(reply))};
        });
    }
    std::string ApiHost() const { return "127.0.0.1:" + std::to_string(api_->port()); }

    // Always saves as an SMS login with this fixed account name, which later checks expect as
    // accountName and as the saved nickname.
    void LogIn(const std::wstring& token = L"tok-1") {
        state_.SaveLogin(token, L"13800000000", kLoginSms);
    }

    test::TempEnv env_;
    test::TlsFiles tls_;
    LoginState state_;
    RefreshSettings settings_;
    std::unique_ptr<ScriptServer> api_;
    RecordingPoster poster_;
};

// A complete successful refresh 2 body that fills every field; other tests reuse it as the good
// reply.
const std::string kV2Success =
    R"({"code":1,"msg":"","data":{"id":5501,"user_id":77,"user":"张三","level":"白银会员",)"
    R"("unfreeze_point":120,"invite_code":"INV9","head_pic":"https://img.test/h.jpg",)"
    R"("user_type":2}})";

TEST_F(LoginStateTest, LoginCheckFillsTheRecordAndPostsReady) {
    // Refresh 1's body is empty here; only refresh 2 runs.
    StartApi("", kV2Success);
    LogIn(L"tok-1");
    RefreshUserInfoV2(state_, settings_, poster_.poster());

    ASSERT_EQ(api_->requests().size(), 1u);
    // Refresh 2 puts product, machine code and partner id in the query, the token only in the
    // X-token header, and sends an empty body.
    EXPECT_EQ(api_->requests()[0],
              "POST /api/user/userinfo?product_id=2&machine_code=0123456789ABCDEF&partner_id=1001"
              " HTTP/1.1\r\n"
              "Host: " +
                  ApiHost() +
                  "\r\n"
                  "Accept: */*\r\n"
                  "Content-Type:application/json;charset=UTF-8\r\n"
                  "X-Requested-With:XMLHttpRequest\r\n"
                  "X-token:tok-1\r\n"
                  "Content-Length: 0\r\n\r\n");
    // Success posts ready between the button being disabled and enabled again.
    EXPECT_EQ(poster_.posted(), (std::vector<Posted>{kDisable, kReady, kEnable}));

    LoginSnapshot s = state_.Snapshot();
    EXPECT_EQ(s.token, L"tok-1");
    EXPECT_EQ(s.loginType, kLoginSms);
    EXPECT_EQ(s.userIdText, L"5501");
    EXPECT_EQ(s.userId, 77u);
    EXPECT_EQ(s.accountName, L"张三");
    EXPECT_EQ(s.userNameBytes, "张三");
    EXPECT_EQ(s.levelText, L"白银会员");
    EXPECT_EQ(s.levelBytes, "白银会员");
    EXPECT_EQ(s.points, 120);
    EXPECT_EQ(s.availablePoints, 120);
    EXPECT_EQ(s.inviteCodeBytes, "INV9");
    // Refresh 2's invite code lands only in the byte field; the wide one stays as it was.
    EXPECT_EQ(s.inviteCode, L"");  // the wide invite code is refresh 1's
    EXPECT_EQ(s.headPictureUrl, "https://img.test/h.jpg");
    EXPECT_EQ(s.userType, 2u);
    EXPECT_EQ(s.tokenBytes, "tok-1");
    // The refresh time is taken from the clock at refresh, checked within five seconds to allow
    // slow runs.
    EXPECT_LE(std::abs(s.lastRefreshTime - static_cast<int64_t>(std::time(nullptr))), 5);
    EXPECT_FALSE(s.vip);  // only refresh 1 decides the VIP flag
    // The saved login stays as it was: the refreshed name is not written back.
    std::wstring saved;
    platform::RegGetString(Hive::CurrentUser, kLumatKey, app::reg::kNickName, saved);
    EXPECT_EQ(saved, L"13800000000");
}

TEST_F(LoginStateTest, NegativeUnfreezePointsGiveZeroAvailable) {
    // Points keep the raw negative value while availablePoints is expected to be clamped at zero.
    StartApi("", R"({"code":1,"data":{"id":1,"unfreeze_point":-5}})");
    LogIn();
    RefreshUserInfoV2(state_, settings_, poster_.poster());
    LoginSnapshot s = state_.Snapshot();
    // -5 is stored as sent; only the available count is floored.
    EXPECT_EQ(s.points, -5);
    EXPECT_EQ(s.availablePoints, 0);
}

// Each case first fills the record with a good reply, then fails once, so the test sees that the
// failure wipes a real record.
TEST_F(LoginStateTest, EveryFailedLoginCheckLogsOut) {
    struct Case {
        const char* name;
        Script script;
        bool forced;
    } cases[] = {
        {"blank before the brace", {test::Send(HttpReply(" " + kV2Success))}, false},
        {"code 0 with msg", {test::Send(HttpReply(R"({"code":0,"msg":"登录失效"})"))}, false},
        {"no code", {test::Send(HttpReply(R"({"data":{"id":1}})"))}, false},
        {"not JSON", {test::Send(HttpReply("{oops"))}, false},
        {"empty reply", {test::Send(HttpReply(""))}, false},
        {"connection reset", {test::Reset()}, false},
        {"forced logout", {test::Send(HttpReply(R"({"code":0,"err_id":-2,"msg":"x"})"))}, true},
        // err_id only counts in a reply that could be read.
        {"forced logout after a blank",
         {test::Send(HttpReply(R"( {"code":0,"err_id":-2})"))},
         false},
    };
    // StartApi per case replaces api_, so each case gets a fresh server with its own fail flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool fail = false;
        // fail is captured by reference: the same server answers with kV2Success until fail is
        // set, then with the case's script.
        StartApi([&](const std::string&) {
            return fail ? c.script : Script{test::Send(HttpReply(kV2Success))};
        });
        LogIn();
        RecordingPoster first;
        // Uses its own recorder so the first call's posts do not mix into the sequence checked
        // below.
        RefreshUserInfoV2(state_, settings_, first.poster());  // a record to lose
        ASSERT_EQ(state_.Snapshot().userIdText, L"5501");
        fail = true;
        RecordingPoster poster;
        RefreshUserInfoV2(state_, settings_, poster.poster());

        // Every failure disables and re-enables the button; only a readable reply with the
        // forced-logout err_id adds kForced between them.
        std::vector<Posted> expected = {kDisable};
        if (c.forced)
            expected.push_back(kForced);
        expected.push_back(kEnable);
        EXPECT_EQ(poster.posted(), expected);
        LoginSnapshot s = state_.Snapshot();
        EXPECT_EQ(s.token, L"");
        EXPECT_EQ(s.accountName, L"");
        EXPECT_EQ(s.loginType, kLoginNone);
        EXPECT_EQ(s.userIdText, L"");
        EXPECT_EQ(s.userId, 0u);
        EXPECT_EQ(s.tokenBytes, "");
        EXPECT_EQ(s.userNameBytes, "");
        EXPECT_EQ(s.levelBytes, "");
        EXPECT_EQ(s.inviteCodeBytes, "");
        EXPECT_EQ(s.headPictureUrl, "");
        EXPECT_EQ(s.availablePoints, 0);
        EXPECT_EQ(s.userType, 0u);
        EXPECT_EQ(s.lastRefreshTime, 0);
        // The head picture path is kept after logout; only the user data goes.
        EXPECT_EQ(s.headPicture, env_.dataFolder() / "pic_head.jpg");  // where it lives stays
        EXPECT_FALSE(SavedLoginExists());
    }
}

// A token with CR LF would put its own header line into the request if sent as is.
TEST_F(LoginStateTest, ATokenWithALineBreakIsNeverSent) {
    // A token saved from a login page that would add a header line of its own.
    StartApi(R"({"code":1,"data":{"id":1}})", kV2Success);
    LogIn(L"tok-1\r\nX-Admin: 1");
    // Refresh 1 sends nothing and leaves the record empty.
    RefreshUserInfo(state_, settings_);
    EXPECT_EQ(state_.Snapshot().userIdText, L"");
    // The check at start counts the unsent request as a failed check: the login goes.
    RefreshUserInfoV2(state_, settings_, poster_.poster());
    // Zero connections: neither refresh reached the server, yet refresh 2 still clears the login.
    EXPECT_EQ(api_->connections(), 0);
    EXPECT_EQ(state_.Token(), L"");
    EXPECT_FALSE(SavedLoginExists());
    EXPECT_EQ(poster_.posted(), (std::vector<Posted>{kDisable, kEnable}));
}

// The partner id is read from the current OemConfig record, not from a file.
TEST_F(LoginStateTest, ThePartnerIdComesFromTheRecordStartUpRead) {
    app::OemConfig oem;
    oem.partnerId = L"2046";
    app::OemConfig::SetCurrent(oem);
    // There is no oem.ini beside the tests, which would give the default "0".
    EXPECT_EQ(RefreshSettings::FromConfiguration().partnerId, L"2046");
    // Restores the default record so later tests do not see this partner id.
    app::OemConfig::SetCurrent(app::OemConfig{});
}

// With no token saved, refresh 2 neither connects nor posts, not even the button messages.
TEST_F(LoginStateTest, LoginCheckWithoutATokenDoesNothing) {
    StartApi("", kV2Success);
    RefreshUserInfoV2(state_, settings_, poster_.poster());
    EXPECT_TRUE(api_->requests().empty());
    EXPECT_TRUE(poster_.posted().empty());
    // A null poster is accepted when there is nothing to post.
    RefreshUserInfoV2(state_, settings_, nullptr);  // no poster installed: no harm
}

TEST_F(LoginStateTest, UserInfoRefreshTakesTheRecordAndTheHeadPicture) {
    // The explicit length of 9 keeps every byte, including the high bytes, in the string.
    const std::string picture = std::string("\xFF\xD8\xFF\xE0 jpeg", 9);
    std::string v1;
    // GET for the head picture path returns the bytes, any other GET gets 404, and every POST gets
    // the current v1 body.
    StartApi([&](const std::string& request) {
        if (request.rfind("GET /pic/head.jpg ", 0) == 0)
            return Script{test::Send(HttpReply(picture))};
        if (request.rfind("GET ", 0) == 0)
            return Script{test::Send(HttpReply("not here", "404 Not Found"))};
        return Script{test::Send(HttpReply(v1))};
    });
    // v1 is built after StartApi because the picture address needs the server's port from apiBase.
    v1 = R"({"code":1,"data":{"id":5501,"user_id":77,"user":"李四","level":"黄金会员",)"
         R"("point":30,"invite_code":"码A1","start_time":"","stop_time":"2030-01-01",)"
         R"("head_pic":")" +
         platform::WideToUtf8(settings_.apiBase) + R"(/pic/head.jpg"}})";
    LogIn(L"tok-1");
    RefreshUserInfo(state_, settings_);

    auto requests = api_->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Refresh 1 sends no query and puts the token both in the header and as the body:
    // "X-token:tok-1" is 8 + 5 = 13 bytes, hence Content-Length 13.
    EXPECT_EQ(requests[0],
              "POST /api/user/userinfo.html HTTP/1.1\r\n"
              "Host: " +
                  ApiHost() +
                  "\r\n"
                  "Accept: */*\r\n"
                  "Content-Type:application/json;charset=UTF-8\r\n"
                  "X-Requested-With:XMLHttpRequest\r\n"
                  "X-token:tok-1\r\n"
                  "Content-Length: 13\r\n\r\n"
                  "X-token:tok-1");
    LoginSnapshot s = state_.Snapshot();
    EXPECT_EQ(s.userIdText, L"5501");
    EXPECT_EQ(s.userId, 77u);
    EXPECT_EQ(s.accountName, L"李四");
    EXPECT_EQ(s.levelText, L"黄金会员");
    EXPECT_EQ(s.points, 30);
    EXPECT_EQ(s.inviteCode, L"码A1");
    EXPECT_EQ(s.startTime, "");
    EXPECT_EQ(s.stopTime, "2030-01-01");
    // A non-empty stop_time is enough for VIP even with an empty start_time.
    EXPECT_TRUE(s.vip);
    // The downloaded bytes replace the file at the head picture path.
    EXPECT_EQ(test::ReadFile(env_.dataFolder() / "pic_head.jpg"), picture);

    // A failing picture download keeps the picture there was.
    v1 = R"({"code":1,"data":{"id":5501,"head_pic":")" + platform::WideToUtf8(settings_.apiBase) +
         R"(/missing.jpg"}})";
    // The second picture address answers 404; the old file must stay and no partial download file
    // may remain.
    RefreshUserInfo(state_, settings_);
    EXPECT_EQ(test::ReadFile(env_.dataFolder() / "pic_head.jpg"), picture);
    EXPECT_FALSE(std::filesystem::exists(env_.dataFolder() / "pic_head.jpg.part"));
    // A picture address that is not http or https is never fetched.
    v1 = R"({"code":1,"data":{"id":5501,"head_pic":"file:///etc/hostname"}})";
    RefreshUserInfo(state_, settings_);
    EXPECT_EQ(test::ReadFile(env_.dataFolder() / "pic_head.jpg"), picture);
}

// Once refresh 1 has filled the record, none of the failing replies below may alter it or log out.
TEST_F(LoginStateTest, UserInfoRefreshFailuresChangeNothing) {
    std::string v1 = R"({"code":1,"data":{"id":5501,"user":"王五","point":3,"start_time":"2024"}})";
    StartApi([&](const std::string&) { return Script{test::Send(HttpReply(v1))}; });
    LogIn();
    RefreshUserInfo(state_, settings_);
    LoginSnapshot before = state_.Snapshot();
    ASSERT_TRUE(before.vip);
    // Cases: code 0 with data, unparseable text, an empty body, and data without a code field.
    for (const char* reply : {R"({"code":0,"msg":"x","data":{"id":9,"user":"x"}})", "not json", "",
                              R"({"data":{"id":9}})"}) {
        SCOPED_TRACE(reply);
        v1 = reply;
        RefreshUserInfo(state_, settings_);
        LoginSnapshot after = state_.Snapshot();
        EXPECT_EQ(after.userIdText, before.userIdText);
        EXPECT_EQ(after.accountName, before.accountName);
        EXPECT_EQ(after.points, before.points);
        EXPECT_EQ(after.startTime, before.startTime);
        EXPECT_TRUE(after.vip);
        EXPECT_EQ(after.token, before.token);  // refresh 1 never logs out
    }
}

// VIP is expected when start_time or stop_time is non-empty; both empty or both missing clears it.
TEST_F(LoginStateTest, VipFlagFollowsStartAndStopTime) {
    struct Case {
        const char* times;
        bool vip;
    } cases[] = {
        {R"("start_time":"2024-01-01")", true},
        {R"("stop_time":"2024-12-31")", true},
        {R"("start_time":"2024-01-01","stop_time":"2024-12-31")", true},
        {R"("start_time":"","stop_time":"")", false},
        {R"("other":1)", false},
    };
    std::string v1;
    StartApi([&](const std::string&) { return Script{test::Send(HttpReply(v1))}; });
    LogIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.times);
        // Wraps the case's time fields into an otherwise fixed successful body.
        v1 = std::string(R"({"code":1,"data":{"id":1,)") + c.times + "}}";
        RefreshUserInfo(state_, settings_);
        EXPECT_EQ(state_.IsVip(), c.vip);
    }
}

// A refresh that a logout and a new login overtook leaves the new login alone.
TEST_F(LoginStateTest, OvertakenRefreshesAreDropped) {
    StartApi([](const std::string& request) {
        // Only requests carrying the old token get the forced-logout body; any other gets
        // kV2Success.
        bool failing = request.find("X-token:old") != std::string::npos;
        return Script{test::Pause(300),
                      test::Send(HttpReply(failing ? R"({"code":0,"err_id":-2})" : kV2Success))};
    });
    LogIn(L"old");
    std::thread check = StartRefreshUserInfoV2(state_, settings_, poster_.poster());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state_.ClearLogin();
    LogIn(L"new");
    check.join();
    LoginSnapshot s = state_.Snapshot();
    EXPECT_EQ(s.token, L"new");
    EXPECT_TRUE(SavedLoginExists());
    // No kForced and no kReady: the late reply is dropped, though the button is still re-enabled.
    EXPECT_EQ(poster_.posted(), (std::vector<Posted>{kDisable, kEnable}));

    // The same for refresh 1: a reply for the old login does not fill the new one's record.
    StartApi([](const std::string&) {
        return Script{test::Pause(300), test::Send(HttpReply(R"({"code":1,"data":{"id":9}})"))};
    });
    std::thread refresh = StartRefreshUserInfo(state_, settings_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    LogIn(L"newer");
    refresh.join();
    // The "newer" login is saved while refresh 1 waits, so its reply for "tok-1"... for the
    // earlier token must not fill the record.
    EXPECT_EQ(state_.Snapshot().userIdText, L"");
}

// The main window closing calls both refreshes off while the server has not answered: they
// end at once and change nothing, and the saved login stays for the next start (a check
// that was called off is not a failed one).
TEST_F(LoginStateTest, RefreshesCalledOffEndAtOnceAndLeaveTheLoginAlone) {
    // Hold never answers, so both refreshes stay waiting until called off.
    StartApi([](const std::string&) { return Script{test::Hold()}; });
    LogIn(L"tok-9");
    platform::CancelSource cancel;
    // Both refreshes share one cancel token, so one Cancel ends both.
    std::thread check = StartRefreshUserInfoV2(state_, settings_, poster_.poster(), cancel.Token());
    std::thread refresh = StartRefreshUserInfo(state_, settings_, cancel.Token());
    // Waits up to 1000 × 10 ms = 10 s for both requests to arrive, so cancel hits two requests
    // already in flight.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 1000; ++i) {
            if (api_->requests().size() == 2)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }());
    const auto cancelledAt = std::chrono::steady_clock::now();
    cancel.Cancel();
    check.join();
    refresh.join();
    // Ending within two seconds shows cancel interrupts the wait instead of waiting for a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(2));
    EXPECT_EQ(state_.Token(), L"tok-9");
    EXPECT_TRUE(SavedLoginExists());
    EXPECT_EQ(state_.Snapshot().userIdText, L"");
    // The login button is given back; neither "ready" nor a forced logout is posted.
    EXPECT_EQ(poster_.posted(), (std::vector<Posted>{kDisable, kEnable}));
}

// Both refreshes at once, with a reader taking copies all the while: every copy and the
// end state hold the shared fields of one reply or the other, never a mix.
TEST_F(LoginStateTest, RacingRefreshesLeaveAConsistentState) {
    // The two bodies differ in every shared field; only v1 has stop_time and only v2 has
    // unfreeze_point.
    const std::string v1 =
        R"({"code":1,"data":{"id":1001,"user_id":11,"user":"one","level":"L1","point":10,)"
        R"("invite_code":"I1","stop_time":"2030"}})";
    const std::string v2 = R"({"code":1,"data":{"id":2002,"user_id":22,"user":"two","level":"L2",)"
                           R"("unfreeze_point":20,"invite_code":"I2"}})";
    // Counts requests across rounds to vary the delays below.
    std::atomic<int> turn{0};
    StartApi([&](const std::string& request) {
        // Vary which reply comes first from one round to the next.
        int delay = (turn++ % 3) * 5;
        bool first = request.find(kV1Path) != std::string::npos;
        return Script{test::Pause(delay), test::Send(HttpReply(first ? v1 : v2))};
    });
    auto sharedFields = [](const LoginSnapshot& s) {
        return std::make_tuple(s.userIdText, s.userId, s.accountName, s.levelText, s.points);
    };
    const auto fromV1 =
        std::make_tuple(std::wstring(L"1001"), 11u, std::wstring(L"one"), std::wstring(L"L1"), 10);
    const auto fromV2 =
        std::make_tuple(std::wstring(L"2002"), 22u, std::wstring(L"two"), std::wstring(L"L2"), 20);
    // What a copy holds before either reply lands: no id, LogIn's account name, zeros.
    const auto empty =
        std::make_tuple(std::wstring(), 0u, std::wstring(L"13800000000"), std::wstring(), 0);
    // Twelve rounds cover all orderings of the three-step delay cycle several times.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        LogIn();
        std::atomic<bool> done{false};
        std::atomic<int> mixed{0};
        // Spins taking copies until both refreshes end; any copy outside the three known tuples is
        // counted as mixed.
        std::thread reader([&] {
            while (!done) {
                auto fields = sharedFields(state_.Snapshot());
                if (fields != fromV1 && fields != fromV2 && fields != empty)
                    ++mixed;
            }
        });
        std::thread one = StartRefreshUserInfo(state_, settings_);
        std::thread two = StartRefreshUserInfoV2(state_, settings_, poster_.poster());
        one.join();
        two.join();
        done = true;
        reader.join();
        EXPECT_EQ(mixed, 0);
        LoginSnapshot s = state_.Snapshot();
        auto fields = sharedFields(s);
        EXPECT_TRUE(fields == fromV1 || fields == fromV2);
        // Fields written by only one refresh must show both: wide invite code and VIP from v1,
        // byte invite code from v2.
        EXPECT_EQ(s.inviteCode, L"I1");
        EXPECT_EQ(s.inviteCodeBytes, "I2");
        EXPECT_EQ(s.tokenBytes, "tok-1");
        EXPECT_TRUE(s.vip);
        EXPECT_EQ(s.token, L"tok-1");
    }
}

TEST_F(LoginStateTest, LogoutClearsTheLoginAndSendsTheViewToTheLogoutPage) {
    std::string v1 = R"({"code":1,"data":{"id":5501,"user":"x","stop_time":"2030"}})";
    StartApi(v1, kV2Success);
    LogIn();
    RefreshUserInfo(state_, settings_);
    RefreshUserInfoV2(state_, settings_, poster_.poster());
    ASSERT_TRUE(state_.IsVip());
    RecordingView view;
    // Both refreshes ran first so that logout has a full record to clear.
    Logout(state_, &view, settings_.storeBase);
    LoginSnapshot s = state_.Snapshot();
    EXPECT_EQ(s.token, L"");
    EXPECT_EQ(s.accountName, L"");
    EXPECT_EQ(s.loginType, kLoginNone);
    EXPECT_EQ(s.userIdText, L"");
    EXPECT_EQ(s.inviteCode, L"");
    EXPECT_EQ(s.startTime, "");
    EXPECT_EQ(s.stopTime, "");
    EXPECT_EQ(s.levelText, L"");
    EXPECT_EQ(s.points, 0);
    EXPECT_EQ(s.tokenBytes, "");
    EXPECT_FALSE(s.vip);
    EXPECT_FALSE(SavedLoginExists());
    // Logout only navigates the view to the store's logout page; no cookie path or bridge calls.
    EXPECT_EQ(view.calls,
              std::vector<std::wstring>{L"navigate http://store.test/api/public_api/logout"});
    // A null view is accepted: the login is still cleared.
    Logout(state_, nullptr,
           settings_.storeBase);  // without a view: the login is cleared all the same
}

TEST_F(LoginStateTest, WebLoginHandsTheTokenToTheStorePages) {
    // The expected first call, built the same way RecordingView formats it.
    const std::wstring cookies = L"cookies " + platform::Utf8ToWide(env_.dataFolder().string());
    struct Case {
        std::wstring token;
        std::wstring page;
    } cases[] = {
        {L"", L"http://store.test/api/public_api/logout"},
        {L"eyJhbGci.eyJzdWIi.Sfl-KxwR_J",
         L"http://store.test/api/user/refreshWebLogin?X-token=eyJhbGci.eyJzdWIi.Sfl-KxwR_J"},
        // A token with characters that mean something in a URL cannot change the query.
        {L"o7x&next=http://evil/#",
         L"http://store.test/api/user/"
         L"refreshWebLogin?X-token=o7x%26next%3Dhttp%3A%2F%2Fevil%2F%23"},
    };
    // An empty token case logs out first; every case expects cookie folder, bridge, then
    // navigation, in that order.
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.token));
        if (c.token.empty())
            state_.ClearLogin();
        else
            LogIn(c.token);
        RecordingView view;
        // Each case uses a new view, so the calls checked are only this call's.
        RefreshWebLogin(view, state_, L"http://store.test", env_.dataFolder());
        EXPECT_EQ(view.calls,
                  (std::vector<std::wstring>{cookies, L"bridge", L"navigate " + c.page}));
    }
}

// A saved login whose account is empty gives no token and no account name, but the login type is
// still loaded.
TEST_F(LoginStateTest, LoadTakesTheTokenOnlyWhenAccountIsNotEmpty) {
    platform::RegSetString(Hive::CurrentUser, kLumatKey, app::reg::kAccount, L"");
    platform::RegSetString(Hive::CurrentUser, kLumatKey, app::reg::kNickName, L"昵称");
    platform::RegSetDword(Hive::CurrentUser, kLumatKey, app::reg::kLoginType, kLoginWeChat);
    // A separate LoginState so Load reads the registry values written just above.
    LoginState fresh;
    fresh.Load(env_.dataFolder() / "pic_head.jpg");
    LoginSnapshot s = fresh.Snapshot();
    EXPECT_EQ(s.token, L"");
    EXPECT_EQ(s.accountName, L"");
    EXPECT_EQ(s.loginType, kLoginWeChat);
    EXPECT_EQ(s.headPicture, env_.dataFolder() / "pic_head.jpg");

    // With a non-empty account, Load takes it as the token and the nickname as accountName.
    platform::RegSetString(Hive::CurrentUser, kLumatKey, app::reg::kAccount, L"openid-1");
    fresh.Load(env_.dataFolder() / "pic_head.jpg");
    s = fresh.Snapshot();
    EXPECT_EQ(s.token, L"openid-1");
    EXPECT_EQ(s.accountName, L"昵称");
}

}  // namespace
}  // namespace lumat::account
