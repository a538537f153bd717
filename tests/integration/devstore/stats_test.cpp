// The statistics role: action reports (decrypted, checked and recorded) and crash-record
// uploads.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "devstore_harness.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

// Sixteen characters, which is the AES-128 key size AesEcb needs here.
const std::string kStatKey = "Qzr@Lp#555#TOKYO";

// The report as the client renders it: jsoncpp's styled writer over the nine members.
Json::Value Report(int type) {
    // Builds all nine members with the types the store checks. The refusal cases show that a
    // missing or extra member, a number sent as text, or an out-of-range value each cause refusal,
    // so tests change only TypeId or one member at a time.
    Json::Value v(Json::objectValue);
    v["AppId"] = 34;
    v["AppApiId"] = 2002;
    v["TypeId"] = type;
    v["OsBit"] = 64;
    v["ChannelCode"] = "0";
    v["Version"] = "1.0.0";
    v["MachineCode"] = "0123456789ABCDEF";
    v["Os"] = "Linux";
    v["AdId"] = 57;
    return v;
}

// Encrypts with AES-ECB (true selects encryption) and Base64-encodes the result. A body built with
// any other key must be refused.
std::string Protect(const std::string& text, const std::string& key = kStatKey) {
    return Base64(AesEcb(key, text, true).value());
}

// One temporary directory and one store are shared by every test in the suite. The store is
// deleted before the environment because its state lies under env_'s root. The journal therefore
// keeps records from earlier tests, which is why tests count entries relative to a "before" size.
class DevstoreStats : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        env_ = new TempEnv;
        store_ = new DevStore(env_->root() / "state");
    }
    static void TearDownTestSuite() {
        delete store_;
        delete env_;
    }

    static HttpReply PostAction(const std::string& body) {
        HttpCall call;
        call.url = store_->Url("Stats") + "/action.ashx";
        call.headers = {"Content-Type: application/x-www-form-urlencoded"};
        call.body = body;
        return Http(call);
    }
    // Reads a JSON Lines journal, one record per line. A file that does not exist yet gives an
    // empty vector, because getline fails on the unopened stream.
    static std::vector<Json::Value> Journal(const std::string& name) {
        std::vector<Json::Value> records;
        std::ifstream in(store_->stateDir() / "journal" / name);
        std::string line;
        while (std::getline(in, line)) records.push_back(JsonOf(line));
        return records;
    }

    static TempEnv* env_;
    static DevStore* store_;
};

TempEnv* DevstoreStats::env_ = nullptr;
DevStore* DevstoreStats::store_ = nullptr;

TEST_F(DevstoreStats, ActionReportIsDecryptedRecordedAndAnsweredWithOne) {
    size_t before = Journal("actions.jsonl").size();
    // Types 1 to 4 are each accepted, answered with the text 1 and a Content-Length header.
    for (int type : {1, 2, 3, 4}) {
        SCOPED_TRACE(type);
        HttpReply reply = PostAction(Protect(Json::StyledWriter().write(Report(type))));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "1");
        EXPECT_NE(HeaderValue(reply.headers, "Content-Length"), "");
    }
    auto records = Journal("actions.jsonl");
    ASSERT_EQ(records.size(), before + 4);
    // The last record is type 4, sent last in the loop. The store names it installer-ready and
    // keeps the decrypted report under "report".
    EXPECT_EQ(records.back()["action"].asString(), "installer-ready");
    EXPECT_EQ(records.back()["report"]["MachineCode"].asString(), "0123456789ABCDEF");
    EXPECT_EQ(records.back()["report"]["AdId"].asInt(), 57);
}

TEST_F(DevstoreStats, TamperedOrMalformedReportsAreRefusedWithZero) {
    std::string good = Json::StyledWriter().write(Report(3));
    std::string goodBody = Protect(good);
    std::string tampered = goodBody;
    // Swaps the middle character for A or B, whichever differs, so the body stays valid Base64
    // while the cipher text changes.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    // Copies Report(3), applies one change and protects the result, so each case differs from an
    // accepted report in one member only.
    auto with = [](const std::function<void(Json::Value&)>& change) {
        Json::Value v = Report(3);
        change(v);
        return Protect(Json::StyledWriter().write(v));
    };
    struct Case {
        const char* name;
        std::string body;
    };
    // "not whole blocks" is ten bytes, not a multiple of AES's 16-byte block. Every case must be
    // answered 400 with the text 0 and must add no journal record.
    const Case cases[] = {
        {"one character of the cipher text changed", tampered},
        {"another key", Protect(good, "0123456789abcdef")},
        {"plain JSON", good},
        {"not whole blocks", Base64("0123456789")},
        {"empty body", ""},
        {"not JSON inside", Protect("hello")},
        {"a member missing", with([](Json::Value& v) { v.removeMember("Os"); })},
        {"an extra member", with([](Json::Value& v) { v["Extra"] = 1; })},
        {"a number as text", with([](Json::Value& v) { v["TypeId"] = "3"; })},
        {"an unknown action", with([](Json::Value& v) { v["TypeId"] = 7; })},
        {"another application", with([](Json::Value& v) { v["AppId"] = 35; })},
        {"a 16-bit system", with([](Json::Value& v) { v["OsBit"] = 16; })},
        {"a malformed machine code",
         with([](Json::Value& v) { v["MachineCode"] = "0123456789abcdef"; })},
    };
    size_t before = Journal("actions.jsonl").size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply reply = PostAction(c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, "0");
    }
    EXPECT_EQ(Journal("actions.jsonl").size(), before) << "a refused report was recorded";
    // A valid report sent after all the refusals is still accepted.
    EXPECT_EQ(PostAction(goodBody).body, "1") << "the store still serves";
}

TEST_F(DevstoreStats, CrashRecordUploadIsStoredAsSentAndAnsweredWithTextOne) {
    // The explicit length keeps the embedded zero bytes, and the CR LF pair and dash line inside
    // the data make the store split only on the declared boundary. The loop then adds 2000 bytes,
    // each i * 7 truncated to a char.
    std::string bytes("MDMP\x93\xa7\0\0\r\n--not-a-boundary\r\n\xff", 28);
    for (int i = 0; i < 2000; ++i) bytes += static_cast<char>(i * 7);
    std::string boundary = "----ZEBRA-0a1b2c3d4e5f60718293a4b5c6d7e8f9-";
    // The client names the file by its full path; a hostile name must not place the file.
    std::string body =
        "--" + boundary + "\r\n" +
        "Content-Disposition: form-data; name=\"file\"; filename=\"../../escape/Error.tmp\"\r\n" +
        "Content-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    // The query parameters aid and v reappear in the upload journal record.
    HttpCall call;
    call.url = store_->Url("Stats") + "/errorfile.ashx?aid=34&v=1.0.0&os=Linux";
    call.headers = {"Content-Type: multipart/form-data; boundary=" + boundary,
                    "User-Agent: Quill HTTP Client Class"};
    call.body = body;
    HttpReply reply = Http(call);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "1");
    EXPECT_EQ(reply.contentType.substr(0, 5), "text/");

    // The stored copy is named by stored_as under journal/uploads. It must equal bytes exactly,
    // and the ../ steps in the sent filename must not create an escape directory under the state
    // directory or the environment root.
    auto uploads = Journal("uploads.jsonl");
    ASSERT_FALSE(uploads.empty());
    const Json::Value& last = uploads.back();
    EXPECT_EQ(last["aid"].asString(), "34");
    EXPECT_EQ(last["v"].asString(), "1.0.0");
    std::filesystem::path stored =
        store_->stateDir() / "journal" / "uploads" / last["stored_as"].asString();
    EXPECT_EQ(ReadFile(stored), bytes);
    EXPECT_FALSE(std::filesystem::exists(store_->stateDir() / "escape"));
    EXPECT_FALSE(std::filesystem::exists(env_->root() / "escape"));

    // A multipart body with no file part is refused with 400.
    std::string noFile = "--" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--" +
                         boundary + "--\r\n";
    call.body = noFile;
    HttpReply refused = Http(call);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body, "1");
}

}  // namespace
}  // namespace lumat::test
