// The login dialog's rules without a window: the SMS code request's signature, the device
// id, which tokens may be kept, and how a web login page's result text is read.

#include <gtest/gtest.h>

#include <string>

#include "account/login_state.h"
#include "login/new_reg_dlg.h"

namespace lumat::login {
namespace {

// The three cases pin the order of the joined bytes, the decimal form of the time and times wider
// than 32 bits; each expected value is a lowercase 32-digit hex digest.
TEST(LoginDlgRules, TheSignatureHashesTimePhoneAndKeyInThatOrder) {
    // md5sum of the bytes "1700000000" "13800138000" "N4K8T2QZ".
    EXPECT_EQ(SmsSignature(1700000000, L"13800138000"), "96524d8d8962fefb31df9b881bdd0d33");
    // The time is written in decimal without leading zeros or padding: "7" + phone + key.
    EXPECT_EQ(SmsSignature(7, L"13800138000"), "afabf2a06846479653033a5dcda42e90");
    // Times past 32 bits keep every digit.
    EXPECT_EQ(SmsSignature(5000000000LL, L"1"), "09d567701e7c7aed032ec775b406e786");
}

// When freeFiveDL is not 0, a non-empty guid wins and an empty guid falls back to the machine
// code. For example, the second case yields "74BE16979710D4C4". When it is 0, the result is empty
// whatever the other two hold.
TEST(LoginDlgRules, TheDeviceIdIsTheGuidThenTheMachineCodeAndEmptyWithoutFreeDownloads) {
    struct Case {
        int freeFiveDL;
        const wchar_t* guid;
        const wchar_t* machine;
        const wchar_t* want;
    } cases[] = {
        {1, L"0123456789ABCDEF0123456789ABCDEF", L"74BE16979710D4C4",
         L"0123456789ABCDEF0123456789ABCDEF"},
        {1, L"", L"74BE16979710D4C4", L"74BE16979710D4C4"},
        {1, L"", L"", L""},
        {7, L"G", L"M", L"G"},  // any value but 0 switches it on
        {0, L"0123456789ABCDEF0123456789ABCDEF", L"74BE16979710D4C4", L""},
    };
    // The streamed flag and whether the guid was non-empty tell which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(LoginDeviceId(c.freeFiveDL, c.guid, c.machine), c.want)
            << c.freeFiveDL << " " << (c.guid[0] != 0);
}

// Empty text, non-ASCII text and spaces are accepted. CR, LF, tab, DEL, ESC and an embedded NUL
// each reject the token.
TEST(LoginDlgRules, TokensWithControlCharactersCannotBeKept) {
    EXPECT_TRUE(IsUsableToken(L"eyJhbGciOi.J9-_x"));
    EXPECT_TRUE(IsUsableToken(L""));
    EXPECT_TRUE(IsUsableToken(L"微信 openid"));
    // The message shows the second character's code, such as 13 for the CR case; for L"\x7f" it is
    // the terminator, 0.
    for (const wchar_t* bad : {L"a\r\nX-Other: 1", L"a\nb", L"a\tb", L"\x7f", L"a\x1b"})
        EXPECT_FALSE(IsUsableToken(bad)) << int(bad[1]);
    // The explicit length of 5 keeps the NUL inside the string; built from the bare literal, the
    // string would end at "ab".
    EXPECT_FALSE(IsUsableToken(std::wstring(L"ab\0cd", 5)));
}

TEST(LoginDlgRules, WebLoginResults) {
    using Kind = WebLoginOutcome::Kind;
    // Passed as the fallback name. A WeChat result with an empty or missing nickname takes it,
    // while a QQ result with an empty nickname stays empty.
    const std::wstring wechatUser = L"微信用户";
    // Text that is not a JSON object, including a valid object after a leading space, is Ignored.
    // A result that is not the number 1 is Refused with all fields empty. A result of 1 with an
    // empty openid still logs in.
    struct Case {
        const wchar_t* text;
        WebLoginKind kind;
        Kind want;
        const wchar_t* token;
        const wchar_t* name;
        uint32_t type;
    } cases[] = {
        {L"", WebLoginKind::WeChat, Kind::Ignored, L"", L"", 0},
        {L"[]", WebLoginKind::QQ, Kind::Ignored, L"", L"", 0},
        {L"ok", WebLoginKind::WeChat, Kind::Ignored, L"", L"", 0},
        {L" {\"result\":1,\"openid\":\"o\"}", WebLoginKind::QQ, Kind::Ignored, L"", L"", 0},
        {L"{not json", WebLoginKind::QQ, Kind::Ignored, L"", L"", 0},
        {LR"({"result":1,"openid":"wx1","nickname":""})", WebLoginKind::WeChat, Kind::LoggedIn,
         L"wx1", L"微信用户", account::kLoginWeChat},
        {LR"({"result":1,"openid":"wx2"})", WebLoginKind::WeChat, Kind::LoggedIn, L"wx2",
         L"微信用户", account::kLoginWeChat},
        {LR"({"result":1,"openid":"wx3","nickname":"张三"})", WebLoginKind::WeChat, Kind::LoggedIn,
         L"wx3", L"张三", account::kLoginWeChat},
        {LR"({"result":1,"openid":"qq1","nickname":""})", WebLoginKind::QQ, Kind::LoggedIn, L"qq1",
         L"", account::kLoginQq},
        {LR"({"result":1,"openid":"","nickname":"李四"})", WebLoginKind::QQ, Kind::LoggedIn, L"",
         L"李四", account::kLoginQq},
        {LR"({"result":0,"openid":"qq1","errInfo":"denied"})", WebLoginKind::QQ, Kind::Refused, L"",
         L"", 0},
        {LR"({"result":"1","openid":"qq1"})", WebLoginKind::QQ, Kind::Refused, L"", L"", 0},
        {LR"({"openid":"qq1"})", WebLoginKind::QQ, Kind::Refused, L"", L"", 0},
        {LR"({"result":1,"openid":"o\r\nX-token: other","nickname":"n"})", WebLoginKind::WeChat,
         Kind::Refused, L"", L"", 0},
    };
    for (const Case& c : cases) {
        WebLoginOutcome got = EvaluateWebLoginResult(c.text, c.kind, wechatUser);
        EXPECT_EQ(got.kind, c.want) << c.text;
        EXPECT_EQ(got.token, c.token) << c.text;
        EXPECT_EQ(got.accountName, c.name) << c.text;
        EXPECT_EQ(got.loginType, c.type) << c.text;
    }
    // The JSON escape decodes to a NUL inside the openid, which sets unusableToken.
    EXPECT_TRUE(
        EvaluateWebLoginResult(LR"({"result":1,"openid":"a\u0000b"})", WebLoginKind::QQ, wechatUser)
            .unusableToken);
}

}  // namespace
}  // namespace lumat::login
