// Md5Hex: the RFC 1321 digests and how the output buffer size cuts them.

#include "net/md5.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/temp_env.h"

namespace lumat::net {
namespace {

TEST(Md5HexTest, Rfc1321Vectors) {
    test::TempEnv env;
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // The whole text is hashed, however long.
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases) {
        char out[33];
        Md5Hex(c.text.c_str(), out, sizeof out);
        EXPECT_STREQ(out, c.digest) << c.text.size();
        EXPECT_EQ(Md5Hex(std::string_view(c.text)), c.digest);
    }
}

TEST(Md5HexTest, OutputSizeCutsTheDigitsAndTerminates) {
    test::TempEnv env;
    const std::string full = "900150983cd24fb0d6963f7d28e17f72";
    struct Case {
        size_t outSize;
        std::string expected;
    } cases[] = {{33, full}, {17, full.substr(0, 16)}, {2, "9"}, {1, ""}, {64, full}};
    for (const Case& c : cases) {
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        Md5Hex("abc", buffer, c.outSize);
        EXPECT_EQ(std::string(buffer), c.expected) << c.outSize;
        // Nothing is written past the terminator.
        EXPECT_EQ(buffer[c.expected.size() + 1], '#') << c.outSize;
    }
    char untouched[4] = {'#', '#', '#', '\0'};
    Md5Hex("abc", untouched, 0);
    EXPECT_STREQ(untouched, "###");
}

TEST(Md5HexTest, TextEndsAtItsZeroButBytesHashWhole) {
    test::TempEnv env;
    const std::string withZero("ab\0cd", 5);
    char out[33];
    Md5Hex(withZero.c_str(), out, sizeof out);
    EXPECT_STREQ(out, Md5Hex(std::string_view("ab")).c_str());
    EXPECT_NE(Md5Hex(std::string_view(withZero)), Md5Hex(std::string_view("ab")));
}

}  // namespace
}  // namespace lumat::net
