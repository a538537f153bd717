// The statistics role against the client's own reporter: a body made by the client's
// ProtectPayload is accepted, the same body tampered with is refused, and the client's
// SendAction and UploadErrorFile succeed against the store.

#include <gtest/gtest.h>

#include <fstream>

#include "devstore_harness.h"
#include "stats/stat_reporter.h"
#include "support/temp_env.h"

namespace lumat::test {
namespace {

std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

HttpReply PostAction(DevStore& store, const std::string& body) {
    HttpCall call;
    call.url = store.Url("Stats") + "/action.ashx";
    call.headers = {"Content-Type: application/x-www-form-urlencoded"};
    call.body = body;
    return Http(call);
}

TEST(DevstoreClientStats, ClientProtectedReportIsAcceptedAndATamperedOneRefused) {
    TempEnv env;
    DevStore store(env.root() / "state", {"--quiet"});
    stats::CStatReporter reporter;
    reporter.SetHost(Wide(store.Url("Stats")));
    reporter.SetAppId(34);
    reporter.SetAppApiId(2002);
    reporter.SetOsBit(64);
    reporter.SetChannelCode(L"0");
    reporter.SetVersion(L"1.0.0");
    reporter.SetMachineCode(L"0123456789ABCDEF");
    reporter.SetOs(L"Linux");

    std::string body = stats::ProtectPayload(reporter.BuildPayload(stats::ActionDailyActive));
    ASSERT_FALSE(body.empty());
    HttpReply accepted = PostAction(store, body);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body, "1");

    // Flip one bit of the first cipher block: the block decrypts to other bytes.
    std::string cipher = FromBase64(body).value();
    cipher[3] = static_cast<char>(cipher[3] ^ 0x01);
    HttpReply tampered = PostAction(store, Base64(cipher));
    EXPECT_EQ(tampered.status, 400);
    EXPECT_EQ(tampered.body, "0");
    std::string truncated = body.substr(0, body.size() - 4);
    EXPECT_EQ(PostAction(store, truncated).body, "0");

    // The client's own calls end in success against the store.
    EXPECT_TRUE(reporter.SendAction(stats::ActionInstall));
    std::filesystem::path record = env.root() / "Error.tmp";
    WriteFile(record, std::string("MDMP\x93\xa7", 6) + std::string(1000, '\x01'));
    EXPECT_TRUE(reporter.UploadErrorFile(record));
    std::ifstream journal(store.stateDir() / "journal" / "actions.jsonl");
    std::string line;
    int reports = 0;
    while (std::getline(journal, line)) ++reports;
    EXPECT_EQ(reports, 2);
}

}  // namespace
}  // namespace lumat::test
