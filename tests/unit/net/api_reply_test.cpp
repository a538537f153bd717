/*
 * Tests that ApiReply::Parse sorts a reply body into a status (Ok, Refused, NotJson or NoReply)
 * with an optional integer code, and that its accessors read "msg" and members of "data" without
 * failing. They also test FormatUrl and EscapeUrlValue, which build request paths. Parse's second
 * argument says whether the body is held as UTF-8 or as the ANSI code page, and Message, DataText
 * and DataBytes decode by it. Its third argument turns on a check that the body opens with "{".
 */
#include <gtest/gtest.h>

#include "net/api_call.h"
#include "platform/codepage.h"

namespace lumat::net {
namespace {

using Status = ApiReply::Status;

// Only a numeric code equal to 1 gives Ok, and 1.0 counts as 1. A code of 0 or 2, a missing code,
// a code given as text or true, or one beyond int range gives Refused; in the last four cases
// hasCode is false. Bodies that are not a JSON object give NotJson, and so does nesting 5000 deep.
// An empty body gives NoReply. Comments and text after the object are accepted.
TEST(ApiReply, EnvelopeOutcomes) {
    struct Case {
        const char* name;
        std::string body;
        Status status;
        bool hasCode;
        int code;
    } cases[] = {
        {"code 1", R"({"code":1,"data":{"id":5}})", Status::Ok, true, 1},
        {"code 0 with msg", R"({"code":0,"msg":"x"})", Status::Refused, true, 0},
        {"code 2", R"({"code":2})", Status::Refused, true, 2},
        {"no code", R"({"msg":"x"})", Status::Refused, false, 0},
        {"code as text", R"({"code":"1"})", Status::Refused, false, 0},
        {"code as true", R"({"code":true})", Status::Refused, false, 0},
        {"code as 1.0", R"({"code":1.0})", Status::Ok, true, 1},
        {"code out of int range", R"({"code":4294967297})", Status::Refused, false, 0},
        {"not JSON", "<html>502</html>", Status::NotJson, false, 0},
        {"cut short", R"({"code":1,"da)", Status::NotJson, false, 0},
        {"array", R"([1,2])", Status::NotJson, false, 0},
        {"number", "1", Status::NotJson, false, 0},
        {"empty", "", Status::NoReply, false, 0},
        {"comments are allowed", "// note\n{\"code\":1 /* ok */}", Status::Ok, true, 1},
        {"trailing text after the object", R"({"code":1} trailing)", Status::Ok, true, 1},
        {"nested too deep", std::string(5000, '[') + std::string(5000, ']'), Status::NotJson, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiReply reply = ApiReply::Parse(c.body, true);
        // ok() must agree with status() in every case, so it is true exactly when the status is
        // Ok.
        EXPECT_EQ(reply.status(), c.status);
        EXPECT_EQ(reply.ok(), c.status == Status::Ok);
        EXPECT_EQ(reply.hasCode(), c.hasCode);
        // code() reads 0 whenever hasCode() is false, as the "no code" and "code as text" cases
        // show.
        EXPECT_EQ(reply.code(), c.code);
    }
}

TEST(ApiReply, LeadingBraceRule) {
    // With the third argument true, one leading blank is enough for NotJson; with it false, the
    // same body parses as Ok.
    EXPECT_EQ(ApiReply::Parse(" {\"code\":1}", true, true).status(), Status::NotJson);
    EXPECT_EQ(ApiReply::Parse(" {\"code\":1}", true, false).status(), Status::Ok);
    EXPECT_EQ(ApiReply::Parse("{\"code\":1}", true, true).status(), Status::Ok);
}

TEST(ApiReply, MessageAndMembersDecodeByTheRepliesEncoding) {
    const std::string utf8 = R"({"code":0,"msg":"验证码错误","data":{"user":"张三"}})";
    ApiReply fromUtf8 = ApiReply::Parse(utf8, true);
    EXPECT_EQ(fromUtf8.Message(), L"验证码错误");
    EXPECT_EQ(fromUtf8.DataText("user"), L"张三");
    EXPECT_EQ(fromUtf8.DataBytes("user"), "张三");
    // The same reply as a keepUtf8-false request holds it: converted to CP936.
    ApiReply fromAnsi = ApiReply::Parse(platform::Utf8ToAnsi(utf8), false);
    EXPECT_EQ(fromAnsi.Message(), L"验证码错误");
    EXPECT_EQ(fromAnsi.DataText("user"), L"张三");
    // Here DataBytes yields the converted ANSI bytes, yet Message and DataText give the same wide
    // text as the UTF-8 reply.
    EXPECT_EQ(fromAnsi.DataBytes("user"), platform::Utf8ToAnsi("张三"));
}

// Every accessor falls back to 0 or empty. 4000000000 fits DataUInt but not DataInt, and -5 fits
// DataInt but not DataUInt. The text "12" is not read as an integer, and neither is 3.5. DataBytes
// gives a number as its text but an object as empty.
TEST(ApiReply, MissingOrMistypedMembersReadAsZeroOrEmpty) {
    ApiReply reply = ApiReply::Parse(
        R"({"code":1,"err_id":-2,"data":{"id":5501,"user_id":4000000000,"neg":-5,
            "level":"VIP1","point":"12","obj":{"a":1},"n":3.5,"flag":true}})",
        true);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.errId(), -2);
    EXPECT_EQ(reply.DataInt("id"), 5501);
    EXPECT_EQ(reply.DataUInt("user_id"), 4000000000u);
    EXPECT_EQ(reply.DataInt("user_id"), 0);  // does not fit an int
    EXPECT_EQ(reply.DataInt("neg"), -5);
    EXPECT_EQ(reply.DataUInt("neg"), 0u);
    EXPECT_EQ(reply.DataInt("point"), 0);  // a text is not an integer
    EXPECT_EQ(reply.DataInt("missing"), 0);
    EXPECT_EQ(reply.DataInt("n"), 0);
    EXPECT_EQ(reply.DataBytes("level"), "VIP1");
    EXPECT_EQ(reply.DataBytes("id"), "5501");  // numbers read as their text
    EXPECT_EQ(reply.DataBytes("obj"), "");
    EXPECT_EQ(reply.DataBytes("missing"), "");
    // data that is not an object, or missing, gives nothing either.
    for (const char* body :
         {R"({"code":1,"data":[1,2]})", R"({"code":1,"data":"x"})", R"({"code":1})"}) {
        // A data member that is an array, a string or absent leaves the status Ok, because only
        // the code decides it. errId reads 0 when absent.
        ApiReply odd = ApiReply::Parse(body, true);
        EXPECT_TRUE(odd.ok());
        EXPECT_EQ(odd.DataInt("id"), 0);
        EXPECT_EQ(odd.DataBytes("user"), "");
        EXPECT_EQ(odd.errId(), 0);
    }
}

TEST(FormatUrl, FillsConversionsInOrderAndEscapesTexts) {
    // FormatUrl fills each conversion from the list in order and escapes texts; numbers of any
    // width are written plainly, and "%%" becomes one "%".
    EXPECT_EQ(FormatUrl(kUserInfoV2Format, {2, std::wstring(L"0123456789ABCDEF"), L"1001"}),
              L"/api/user/userinfo?product_id=2&machine_code=0123456789ABCDEF&partner_id=1001");
    EXPECT_EQ(FormatUrl(kSendSmsFormat, {L"13800000000", 1700000000123LL, L"a b&c=d"}),
              L"/api/sms/sendsms.html?phone=13800000000&time=1700000000123&token=a%20b%26c%3Dd");
    EXPECT_EQ(FormatUrl(kDeleteDownloadFormat, {-7}), L"/api/user/deleteDownLoad?document_id=-7");
    EXPECT_EQ(FormatUrl(L"/x?a=%s&b=%ls&c=%u&p=100%%", {L"中", L"~-._", 7u}),
              L"/x?a=%D6%D0&b=~-._&c=7&p=100%");
    // Fewer values than conversions leaves each unfilled conversion empty, not an error.
    EXPECT_EQ(FormatUrl(L"/x?a=%d&b=%d", {1}), L"/x?a=1&b=");  // a missing value stays empty
}

TEST(FormatUrl, EscapingKeepsOnlyUnreservedCharacters) {
    // Letters, digits and "-._~" pass unchanged. Every other character becomes "%" plus two
    // uppercase hex digits for each of its ANSI bytes, and a character the code page lacks becomes
    // "?" first, hence "%3F".
    EXPECT_EQ(EscapeUrlValue(L"AZaz09-._~"), L"AZaz09-._~");
    EXPECT_EQ(EscapeUrlValue(L"/?#[]@!$&'()*+,;=% "),
              L"%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%25%20");
    EXPECT_EQ(EscapeUrlValue(L"\r\n"), L"%0D%0A");
    EXPECT_EQ(EscapeUrlValue(L"中文"), L"%D6%D0%CE%C4");  // the CP936 bytes
    EXPECT_EQ(EscapeUrlValue(L"😀"), L"%3F");              // not in CP936: "?"
}

}  // namespace
}  // namespace lumat::net
