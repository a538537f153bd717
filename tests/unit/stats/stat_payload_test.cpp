// The pure parts of the statistics reporter: the payload cipher, the styled payload, the
// upload boundary, the MIME guess and the URL escaping.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <regex>

#include "app/settings.h"
#include "platform/registry.h"
#include "stats/stat_reporter.h"
#include "support/stat_cipher.h"
#include "support/temp_env.h"

namespace lumat::stats {
namespace {

using test::UnprotectStatBody;

// The expected lengths fit 16-byte blocks where padding is always added. For example, 16 bytes
// grow to 32 bytes, which encode to 44 characters ending "=". 300 bytes pad to 304, and
// ceil(304/3)*4 gives 408 characters ending "==".
TEST(ProtectPayloadTest, BlockCountsAndBase64Lengths) {
    test::TempEnv env;
    struct Case {
        size_t bytes;
        size_t base64Chars;
        const char* ending;
    } cases[] = {
        {0, 24, "=="}, {1, 24, "=="}, {7, 24, "=="}, {15, 24, "=="},   {16, 44, "="},
        {31, 44, "="}, {32, 64, ""},  {33, 64, ""},  {300, 408, "=="},
    };
    for (const Case& c : cases) {
        std::string text;
        // The input cycles through printable ASCII from '!' to 'z', so no case depends on control
        // or high bytes.
        for (size_t i = 0; i < c.bytes; ++i) text.push_back(static_cast<char>('!' + i % 90));
        std::string body = ProtectPayload(text);
        EXPECT_EQ(body.size(), c.base64Chars) << c.bytes;
        EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);
        if (*c.ending != '\0') {
            EXPECT_EQ(body.substr(body.size() - std::strlen(c.ending)), c.ending) << c.bytes;
            // The character before the expected ending must not be '=', which pins the padding to
            // exactly that many characters.
            EXPECT_NE(body[body.size() - std::strlen(c.ending) - 1], '=') << c.bytes;
        } else {
            EXPECT_NE(body.back(), '=') << c.bytes;
        }
        EXPECT_EQ(UnprotectStatBody(body), text) << c.bytes;
    }
}

// Thirty-two bytes fill exactly two blocks, so padding must add a whole third block. This test
// finds that block by comparing it with the padding block from a separate 16-byte input.
TEST(ProtectPayloadTest, ThirtyTwoBytesMakeThreeBlocksTheLastAllPadding) {
    test::TempEnv env;
    const std::string text = "{\"AppId\":34,\"TypeId\":3,\"Os\":\"a\"}";
    ASSERT_EQ(text.size(), 32u);
    std::string body = ProtectPayload(text);
    ASSERT_EQ(body.size(), 64u);
    unsigned char cipher[48];
    ASSERT_EQ(EVP_DecodeBlock(cipher, reinterpret_cast<const unsigned char*>(body.data()), 64), 48);
    // ECB: the same plaintext block always gives the same cipher block, and a whole block
    // of padding (sixteen 0x10 bytes) is what the third block must be.
    std::string padOnly = ProtectPayload(std::string(16, 'A'));
    unsigned char twoBlocks[33];
    ASSERT_EQ(EVP_DecodeBlock(twoBlocks, reinterpret_cast<const unsigned char*>(padOnly.data()),
                              static_cast<int>(padOnly.size())),
              33);  // 44 characters with one "=" decode to 32 bytes plus one padding zero
    // Sixteen 'A' bytes fill one block, so the second cipher block of padOnly is the padding block
    // alone. Under ECB it must equal bytes 32 to 47 of the longer payload.
    EXPECT_EQ(std::memcmp(cipher + 32, twoBlocks + 16, 16), 0);
    EXPECT_EQ(UnprotectStatBody(body), text);
}

// The fixture sets every reporter field except AdId. That value is read from the current-user
// registry key, which each test writes through SetAdId.
class PayloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reporter_.SetAppId(34);
        reporter_.SetAppApiId(2002);
        reporter_.SetOsBit(64);
        reporter_.SetChannelCode(L"1005");
        reporter_.SetVersion(L"1.0.0.1");
        reporter_.SetMachineCode(L"74BE16979710D4C4");
        reporter_.SetOs(L"Linux");
    }
    void SetAdId(const std::wstring& value) {
        ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, platform::kLumatKey,
                                           app::reg::kAdId, value));
    }
    // Members are constructed in declaration order, so env_ exists before reporter_ is built and
    // outlives it.
    test::TempEnv env_;
    CStatReporter reporter_;
};

// Keys come out sorted alphabetically with three-space indents and " : " separators, and the text
// ends in a newline. AdId appears as a number, not as the stored string.
TEST_F(PayloadTest, StyledTextWithTheMembersInJsoncppKeyOrder) {
    SetAdId(L"123");
    EXPECT_EQ(reporter_.BuildPayload(ActionDailyActive),
              "{\n"
              "   \"AdId\" : 123,\n"
              "   \"AppApiId\" : 2002,\n"
              "   \"AppId\" : 34,\n"
              "   \"ChannelCode\" : \"1005\",\n"
              "   \"MachineCode\" : \"74BE16979710D4C4\",\n"
              "   \"Os\" : \"Linux\",\n"
              "   \"OsBit\" : 64,\n"
              "   \"TypeId\" : 3,\n"
              "   \"Version\" : \"1.0.0.1\"\n"
              "}\n");
}

// Leading spaces are skipped and trailing junk is dropped. No digits, an empty value or a missing
// value all give 0, and overflow clamps to 2147483647.
TEST_F(PayloadTest, AdIdIsParsedLikeWcstolAndNeverDerived) {
    struct Case {
        std::optional<std::wstring> stored;
        const char* member;
    } cases[] = {
        {L"123abc", "\"AdId\" : 123,"},
        {L"  42", "\"AdId\" : 42,"},
        {L"-7", "\"AdId\" : -7,"},
        {L"abc", "\"AdId\" : 0,"},
        {L"", "\"AdId\" : 0,"},
        {std::nullopt, "\"AdId\" : 0,"},
        {L"99999999999", "\"AdId\" : 2147483647,"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh environment, so an AdId stored by an earlier case cannot leak
        // into the next.
        test::TempEnv env;
        // An installer name from which AdId could be derived must not be used here.
        ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, platform::kLumatKey,
                                           app::reg::kInstallerName, L"LUMATSetup_777.exe"));
        if (c.stored)
            SetAdId(*c.stored);
        EXPECT_NE(reporter_.BuildPayload(ActionInstall).find(c.member), std::string::npos)
            << c.member;
        // Building the payload must not create the AdId value when it was missing.
        EXPECT_EQ(platform::RegValueExists(platform::Hive::CurrentUser, platform::kLumatKey,
                                           app::reg::kAdId),
                  c.stored.has_value());
    }
}

TEST(UploadPartsTest, BoundaryIsMadeFromAFreshGuid) {
    test::TempEnv env;
    // The boundary is a fixed prefix, then 32 lowercase hex digits, then a closing dash.
    const std::regex format("^----ZEBRA-[0-9a-f]{32}-$");
    std::string first = MakeUploadBoundary();
    std::string second = MakeUploadBoundary();
    EXPECT_TRUE(std::regex_match(first, format)) << first;
    EXPECT_TRUE(std::regex_match(second, format)) << second;
    // Two calls in a row must differ, so the boundary is not cached.
    EXPECT_NE(first, second);
    // The fallback boundary is a fixed constant.
    EXPECT_STREQ(kFallbackBoundary, "----QUILL-FB3B405B7EAE495aB0C0295C54D4E096-");
}

TEST(UploadPartsTest, MimeTypeComesFromTheFirst256Bytes) {
    test::TempEnv env;
    // The binary bytes start only after byte 256, so a guess that looks at the first 256 bytes
    // still sees plain text.
    std::string textThenBinary(256, 'a');
    textThenBinary += std::string("\0\x01\x02\xff\xfe", 5);
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // A header followed by zero bytes is not recognized as text or an image, so it falls back to
    // the generic type, as empty input does.
    std::string dump = std::string("MDMP\x93\xa7\0\0", 8) + std::string(200, '\0');
    struct Case {
        std::string data;
        std::string mime;
    } cases[] = {
        {"plain words of a log\n", "text/plain"},
        {textThenBinary, "text/plain"},
        {png, "image/png"},
        {dump, "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(MimeTypeOf(c.data), c.mime) << c.mime;
}

// Unreserved and reserved URL characters pass through unchanged. Space, '#', '%', '"', '<', '>',
// control bytes and bytes above 0x7F become uppercase %XX escapes.
TEST(UploadPartsTest, EscapeForUrlTouchesOnlyWhatBreaksAUrl) {
    test::TempEnv env;
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"1.0.0.1", "1.0.0.1"},
        {"Linux", "Linux"},
        {"a-b_c~d.e!*'();:@&=+$,/?", "a-b_c~d.e!*'();:@&=+$,/?"},
        {"1.0 beta", "1.0%20beta"},
        {"a#b%c\"d<e>f", "a%23b%25c%22d%3Ce%3Ef"},
        {"x\r\ny", "x%0D%0Ay"},
        {"\xd6\xd0", "%D6%D0"},  // CP936 bytes
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeForUrl(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumat::stats
