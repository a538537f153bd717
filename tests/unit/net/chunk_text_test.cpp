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
    EXPECT_EQ(toAnsi.Finish(), "??");  // each invalid byte became a replacement, lost in CP936
    EXPECT_EQ(toAnsi.Finish(), "");
    WideDecodeStream decode(true);
    EXPECT_EQ(decode.Convert("x\xE4"), L"x");
    EXPECT_EQ(decode.Finish(), L"\xFFFD");
}

}  // namespace
}  // namespace lumat::net
