/*
 * Tests conversion between wide text, UTF-8, the ANSI code page (CP936 here) and UTF-16.
 * Characters the target cannot hold become "?" in ANSI and U+FFFD in UTF-8 or wide text. The
 * status-returning forms report null input as InvalidArgument.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lumat::platform {
namespace {

TEST(Codepage, Cp936RoundTripsChineseAndReplacesWhatItCannotHold) {
    EXPECT_EQ(WideToAnsi(L"中文"), "\xd6\xd0\xce\xc4");
    EXPECT_EQ(AnsiToWide("\xd6\xd0\xce\xc4"), L"中文");
    // The emoji has no CP936 form, so it becomes a single "?"; the round trip therefore cannot
    // restore it.
    EXPECT_EQ(WideToAnsi(L"a😀b"), "a?b");
    EXPECT_EQ(RoundTripThroughAnsi(L"x😀"), L"x?");
    EXPECT_EQ(Utf8ToAnsi("中"), "\xd6\xd0");
    EXPECT_EQ(AnsiToUtf8("\xd6\xd0"), "中");
}

TEST(Codepage, Utf8AndEmptyInputs) {
    EXPECT_EQ(WideToUtf8(L"模板 ok"), "模板 ok");
    EXPECT_EQ(Utf8ToWide("模板 ok"), L"模板 ok");
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(WideToAnsi(L""), "");
    // A byte that cannot start UTF-8 becomes one U+FFFD, and decoding goes on with the next byte.
    EXPECT_EQ(Utf8ToWide("a\xff"
                         "b"),
              L"a\uFFFDb");
}

TEST(Codepage, Utf8EncodesEveryScalarValueAndReplacesTheRest) {
    // These are the first and last values of each UTF-8 length, plus both sides of the surrogate
    // gap.
    const std::wstring scalars = {L'a', 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
    EXPECT_EQ(Utf8ToWide(WideToUtf8(scalars)), scalars);
    // Surrogates and values past U+10FFFF have no UTF-8 form.
    const std::wstring unencodable = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                                      static_cast<wchar_t>(-1)};
    EXPECT_EQ(WideToUtf8(unencodable), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    std::wstring wide;
    // F6 never leads a sequence, so F6 and B6 become one mark each; the status is still Ok because
    // replacing is not failing.
    EXPECT_EQ(MultiByteToWide("a\xF6\xB6", CodePage::Utf8, wide), ConvStatus::Ok);
    EXPECT_EQ(wide, L"a\uFFFD\uFFFD");
}

TEST(Codepage, StatusVariants) {
    std::string bytes = "stale";
    errno = 0;
    // Null input sets errno to EINVAL and also empties the output that held "stale".
    EXPECT_EQ(WideToMultiByte(nullptr, CodePage::Utf8, bytes), ConvStatus::InvalidArgument);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(WideToMultiByte(L"中", CodePage::Ansi, bytes), ConvStatus::Ok);
    EXPECT_EQ(bytes, "\xd6\xd0");
    std::wstring wide;
    EXPECT_EQ(MultiByteToWide(nullptr, CodePage::Ansi, wide), ConvStatus::InvalidArgument);
    EXPECT_EQ(MultiByteToWide("\xd6\xd0", CodePage::Ansi, wide), ConvStatus::Ok);
    EXPECT_EQ(wide, L"中");
}

TEST(Codepage, Utf16SurrogatePairs) {
    std::u16string units = WideToUtf16(L"a😀");
    ASSERT_EQ(units.size(), 3u);
    // The emoji takes two UTF-16 units, high surrogate first; a lone surrogate cannot be decoded
    // and gives U+FFFD.
    EXPECT_EQ(units[1], 0xD83D);
    EXPECT_EQ(Utf16ToWide(units), L"a😀");
    EXPECT_EQ(Utf16ToWide(std::u16string(1, char16_t(0xD800))), L"\uFFFD");
}

}  // namespace
}  // namespace lumat::platform
