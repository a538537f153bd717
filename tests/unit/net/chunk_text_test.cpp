#include "net/chunk_text.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace lumat::net {
namespace {

TEST(ChunkText, CompletePrefixHoldsBackOnlyAnUnfinishedCharacter) {
    struct Case {
        std::string bytes;
        size_t utf8;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xE4", 1},          // lead of a 3-byte character
        {"a\xE4\xB8", 1},      // and one continuation byte
        {"a\xE4\xB8\xAD", 4},  // complete
        {"\xF0\x9F\x98", 0},   // 4-byte character missing its last byte
        {"\xF0\x9F\x98\x80", 4},
        {"a\xC3", 1},             // 2-byte lead
        {"a\x80", 2},             // stray continuation: invalid, not held
        {"a\xFF", 2},             // never a lead byte
        {"\xB8\xAD\xAD\xAD", 4},  // continuation bytes only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(CompleteUtf8Prefix(c.bytes), c.utf8);
    }
    std::string ansi = platform::Utf8ToAnsi("a中b");  // 61 D6 D0 62
    EXPECT_EQ(CompleteAnsiPrefix(ansi), 4u);
    EXPECT_EQ(CompleteAnsiPrefix(ansi.substr(0, 2)), 1u);  // lead byte alone at the end
    EXPECT_EQ(CompleteAnsiPrefix(ansi.substr(0, 3)), 3u);
    // A trail byte in the ASCII range is still the second half of its pair.
    EXPECT_EQ(CompleteAnsiPrefix(std::string("\x81\x40", 2)), 2u);
}

// Every way of cutting the text into two or three pieces gives the same result as
// converting it whole.
TEST(ChunkText, AnySplitGivesTheWholeConversion) {
    const std::string utf8 = "{\"msg\":\"中文😀é\"}";
    const std::string ansi = platform::Utf8ToAnsi(utf8);
    const std::wstring wide = platform::Utf8ToWide(utf8);
    for (size_t i = 0; i <= utf8.size(); ++i) {
        for (size_t j = i; j <= utf8.size(); ++j) {
            Utf8ToAnsiStream toAnsi;
            WideDecodeStream decode(true);
            std::string gotAnsi;
            std::wstring gotWide;
            for (auto piece : {utf8.substr(0, i), utf8.substr(i, j - i), utf8.substr(j)}) {
                gotAnsi += toAnsi.Convert(piece);
                gotWide += decode.Convert(piece);
            }
            gotAnsi += toAnsi.Finish();
            gotWide += decode.Finish();
            ASSERT_EQ(gotAnsi, ansi) << i << "," << j;
            ASSERT_EQ(gotWide, wide) << i << "," << j;
        }
    }
    const std::string gbk = platform::Utf8ToAnsi("版本=中文");
    for (size_t i = 0; i <= gbk.size(); ++i) {
        WideDecodeStream decode(false);
        std::wstring got = decode.Convert(gbk.substr(0, i));
        got += decode.Convert(gbk.substr(i));
        got += decode.Finish();
        ASSERT_EQ(got, L"版本=中文") << i;
    }
}

TEST(ChunkText, UnfinishedTailAtTheEndIsConvertedAsItIs) {
    Utf8ToAnsiStream toAnsi;
    EXPECT_EQ(toAnsi.Convert("ab\xE4\xB8"), "ab");
    // The cut-short character is one replacement mark, which CP936 cannot hold.
    EXPECT_EQ(toAnsi.Finish(), "?");
    EXPECT_EQ(toAnsi.Finish(), "");
    WideDecodeStream decode(true);
    EXPECT_EQ(decode.Convert("x\xE4"), L"x");
    EXPECT_EQ(decode.Finish(), L"\xFFFD");
}

// Decodes bytes cut at i and j (i <= j) through the stream.
std::wstring DecodeInThreePieces(const std::string& bytes, bool utf8, size_t i, size_t j) {
    WideDecodeStream decode(utf8);
    std::wstring got = decode.Convert(bytes.substr(0, i));
    got += decode.Convert(bytes.substr(i, j - i));
    got += decode.Convert(bytes.substr(j));
    return got + decode.Finish();
}

// Broken UTF-8 becomes one U+FFFD for each longest beginning of a valid sequence (or each
// other bad byte), and cutting the bytes anywhere changes nothing.
TEST(ChunkText, BrokenUtf8DecodesTheSameWholeOrCutAnywhere) {
    const wchar_t R = 0xFFFD;
    struct Case {
        std::string bytes;
        std::wstring whole;
    } cases[] = {
        // The fuzzer's case: F6 is never a lead byte, so nothing joins the B6 bytes to it.
        {"\x01\x02\xF6\xB6\xB6\xB6", {1, 2, R, R, R, R}},
        // Lead bytes that never start a character.
        {"\xC0\xAF", {R, R}},
        {"\xC1\xBF", {R, R}},
        {"\xF5\x80\x80\x80", {R, R, R, R}},
        {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
        {"\xFC\x84\x80\x80\x80\x80", {R, R, R, R, R, R}},
        {"\xFE\xFF", {R, R}},
        // Overlong forms, surrogates and code points above U+10FFFF.
        {"\xE0\x80\xAF", {R, R, R}},
        {"\xF0\x80\x80\xAF", {R, R, R, R}},
        {"\xED\xA0\x80", {R, R, R}},
        {"\xED\xBF\xBF", {R, R, R}},
        {"\xF4\x90\x80\x80", {R, R, R, R}},
        // A beginning of a valid sequence that breaks off is one mark.
        {"\xE4\xB8", {R}},
        {"\xE4\xB8x", {R, L'x'}},
        {"\xF0\x9F\x98", {R}},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", {R, 0x1F600}},
        {"\xE4\xB8\xE4\xB8\xAD", {R, L'中'}},
        // The example of the Unicode standard for the maximal subpart practice.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         {L'a', R, R, R, L'b', R, L'c', R, R, L'd'}},
        // The edges of the valid ranges stay valid.
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80",
         {0x80, 0x7FF, 0x800, 0xD7FF, 0xE000}},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
        {"\xEF\xBF\xBD", {R}},
        {std::string("a\0b", 3), {L'a', 0, L'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const std::wstring whole = platform::Utf8ToWide(c.bytes);
        EXPECT_EQ(whole, c.whole);
        const std::string wholeAnsi = platform::Utf8ToAnsi(c.bytes);
        for (size_t i = 0; i <= c.bytes.size(); ++i) {
            for (size_t j = i; j <= c.bytes.size(); ++j) {
                ASSERT_EQ(DecodeInThreePieces(c.bytes, true, i, j), whole) << i << "," << j;
                Utf8ToAnsiStream toAnsi;
                std::string gotAnsi = toAnsi.Convert(c.bytes.substr(0, i));
                gotAnsi += toAnsi.Convert(c.bytes.substr(i, j - i));
                gotAnsi += toAnsi.Convert(c.bytes.substr(j));
                gotAnsi += toAnsi.Finish();
                ASSERT_EQ(gotAnsi, wholeAnsi) << i << "," << j;
            }
        }
    }
}

// A CP936 lead byte takes the next byte only when the two make a character, as the
// whole-text decoder does; otherwise the next byte is read again on its own.
TEST(ChunkText, Cp936DecodesTheSameWholeOrCutAnywhere) {
    const std::string zhong = "\xD6\xD0";  // 中
    const std::string cases[] = {
        // The fuzzer's case: A2 A0 is no character, and A0 41 is one.
        "\xA2\xA0\x41",
        "\xA2\xA0\xA2\xA0\x41",
        // Lead bytes before bytes that can never be their second half.
        "\x81\x30\xD6\xD0",
        "\xD6\x7F\xD0",
        "\xD6\xFF\xD6\xD0",
        "\xFE\x0A" + zhong,
        // Bytes that never lead, and a lead at the very end.
        "\x80\xFF" + zhong + "\xD6",
        // Runs of leads that do make characters with each other.
        "\xD6\xD6\xD6\xD0",
        "\x81\x40\x81\x81\x40",
        "a" + zhong + "b" + zhong,
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        const std::wstring whole = platform::AnsiToWide(bytes);
        for (size_t i = 0; i <= bytes.size(); ++i)
            for (size_t j = i; j <= bytes.size(); ++j)
                ASSERT_EQ(DecodeInThreePieces(bytes, false, i, j), whole) << i << "," << j;
    }
    // The case as the whole-text decoder reads it: the lead alone, then the pair A0 41.
    const std::wstring decoded = platform::AnsiToWide("\xA2\xA0\x41");
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0], L'\xFFFD');
    EXPECT_EQ(decoded, L"\xFFFD" + platform::AnsiToWide("\xA0\x41"));
    EXPECT_EQ(CompleteAnsiPrefix("\xA2\xA0"), 1u);
}

}  // namespace
}  // namespace lumat::net
