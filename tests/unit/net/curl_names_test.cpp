/*
 * Tests that CurlErrorText gives a libcurl constant name for a fixed set of codes and a fallback
 * sentence with the number for every other code. CurlHeaderLine rewrites header lines for libcurl.
 * Md5Hex writes a lowercase hex MD5 digest cut to the size of the caller's buffer.
 */
#include <gtest/gtest.h>

#include "net/api_request.h"
#include "net/curl_support.h"
#include "net/md5.h"

namespace lumat::net {
namespace {

TEST(CurlErrorText, NamedCodesAndTheFallbackFormat) {
    struct Case {
        int code;
        const wchar_t* text;
    } cases[] = {
        {1, L"CURLE_UNSUPPORTED_PROTOCOL"},
        {7, L"CURLE_COULDNT_CONNECT"},
        {11, L"CURLE_FTP_WEIRD_PASS_REPLY"},
        {13, L"CURLE_FTP_WEIRD_PASV_REPLY"},
        {18, L"CURLE_PARTIAL_FILE"},
        {23, L"CURLE_WRITE_ERROR"},
        {28, L"CURLE_OPERATION_TIMEDOUT"},
        {52, L"CURLE_GOT_NOTHING"},
        {4, L"Curl Proceesing unsuccessful and return the code:4"},
        {0, L"Curl Proceesing unsuccessful and return the code:0"},
        {35, L"Curl Proceesing unsuccessful and return the code:35"},
        {-1, L"Curl Proceesing unsuccessful and return the code:-1"},
    };
    // Codes 4, 0, 35 and -1 are outside the named set, so they get the fallback sentence with the
    // number appended.
    for (const Case& c : cases) EXPECT_EQ(CurlErrorText(c.code), c.text) << c.code;
    // Exactly the listed codes have names.
    const int named[] = {1,  2,  3,  5,  6,  7,  8,  9,  11, 13, 14, 15,
                         17, 18, 19, 21, 22, 23, 25, 26, 27, 28, 52};
    // Checks 0 to 99 against the list: a text starting with "CURLE_" must appear exactly for
    // listed codes.
    for (int code = 0; code < 100; ++code) {
        bool isNamed = std::find(std::begin(named), std::end(named), code) != std::end(named);
        EXPECT_EQ(CurlErrorText(code).rfind(L"CURLE_", 0) == 0, isNamed) << code;
    }
}

TEST(CurlHeaderLine, EmptyValuedLinesAreSentAsWritten) {
    // libcurl treats "Name;" as a header with an empty value, so a bare "Name:" is rewritten that
    // way. "A:b:", which has a value, and ":", which has no name, are left as written.
    EXPECT_EQ(CurlHeaderLine("X-token:"), "X-token;");
    EXPECT_EQ(CurlHeaderLine("X-token:abc"), "X-token:abc");
    EXPECT_EQ(CurlHeaderLine("X-Requested-With: XMLHttpRequest"),
              "X-Requested-With: XMLHttpRequest");
    EXPECT_EQ(CurlHeaderLine("A:b:"), "A:b:");
    EXPECT_EQ(CurlHeaderLine(":"), ":");
}

TEST(Md5Hex, Rfc1321VectorsCutToTheBuffer) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890"
         "123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char full[33];
        // With a 33-byte buffer the full 32 hex digits fit with the terminator; the 17-byte buffer
        // below keeps only the first 16.
        Md5Hex(c.text, full, sizeof full);
        EXPECT_STREQ(full, c.digest);
        char half[17];
        Md5Hex(c.text, half, sizeof half);
        EXPECT_EQ(std::string(half), std::string(c.digest, 16));
    }
}

}  // namespace
}  // namespace lumat::net
