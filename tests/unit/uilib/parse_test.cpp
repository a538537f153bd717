/*
 * Unit tests for the uilib parsing helpers. Each test calls a free function with literal input and
 * compares its result: colours, rectangles, sizes, integers and booleans, attribute lists, image
 * strings, the brace markup, XML documents with their depth limit, and archive paths. No state is
 * shared between tests, so they can run in any order.
 */
#include "uilib/ui_parse.h"

#include <gtest/gtest.h>

namespace DuiLib {
namespace {

// Accepted forms are '#' with eight hex digits read as AARRGGBB, '#' with six digits given alpha
// FF, a 0x prefix, and plain decimal, with surrounding spaces trimmed. For example, 4278190080 is
// 0xFF000000. Five digits, non-hex digits, empty text, colour names and decimals past the 32-bit
// maximum 4294967295 give nullopt.
TEST(UiParse, ColorsTakeHashAndHexFormsAndRejectTheRest) {
    struct Case {
        const wchar_t* text;
        std::optional<uint32_t> want;
    } cases[] = {
        {L"#FF2F6BFF", 0xFF2F6BFFu},    {L"#80000000", 0x80000000u},
        {L"#2F6BFF", 0xFF2F6BFFu},  // six digits are opaque
        {L"  #ffffffff ", 0xFFFFFFFFu}, {L"0xFF102030", 0xFF102030u},
        {L"4278190080", 0xFF000000u},   {L"#12345", std::nullopt},
        {L"#GG000000", std::nullopt},   {L"", std::nullopt},
        {L"red", std::nullopt},         {L"99999999999", std::nullopt},
    };
    // The failure message carries the input's length rather than the wide string.
    for (const Case& c : cases)
        EXPECT_EQ(ParseColor(c.text), c.want) << std::wstring(c.text).size();
}

TEST(UiParse, RectsSizesIntsAndBools) {
    // All four fields are given, so each is read in order left, top, right, bottom.
    RECT r = ParseRect(L"500,200,0,0");
    EXPECT_EQ(r.left, 500);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right, 0);
    // Only two numbers are given: the fields left over are zero, and a minus sign is kept.
    RECT partial = ParseRect(L"1,-2");
    EXPECT_EQ(partial.left, 1);
    EXPECT_EQ(partial.top, -2);
    EXPECT_EQ(partial.bottom, 0);
    SIZE s = ParseSize(L"870,578");
    EXPECT_EQ(s.cx, 870);
    EXPECT_EQ(s.cy, 578);
    // Leading spaces are skipped and reading stops at the first non-digit, so the trailing unit is
    // ignored; text with no digits gives 0.
    EXPECT_EQ(ParseInt(L" 42px"), 42);
    EXPECT_EQ(ParseInt(L"x"), 0);
    // "true" is matched without regard to case, and "1" also counts as true; empty text is false.
    EXPECT_TRUE(ParseBool(L"true"));
    EXPECT_TRUE(ParseBool(L"TRUE"));
    EXPECT_TRUE(ParseBool(L"1"));
    EXPECT_FALSE(ParseBool(L"false"));
    EXPECT_FALSE(ParseBool(L""));
}

TEST(UiParse, AttributeListsKeepSingleQuotesInsideValues) {
    // Double-quoted values keep their single quotes and spaces. The bare word "bad" has no '=',
    // and only the first two entries are pinned, so what follows it is left open.
    auto list = ParseAttributeList(
        L"normalimage=\"file='a.png' corner='2,2,2,2'\" width=\"20\"  bad text=\"x\"");
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].first, L"normalimage");
    EXPECT_EQ(list[0].second, L"file='a.png' corner='2,2,2,2'");
    EXPECT_EQ(list[1].first, L"width");
    EXPECT_EQ(list[1].second, L"20");
}

TEST(UiParse, ImageStrings) {
    // A string with no key='value' pairs is taken whole as the file name, and no destination is
    // set.
    ImageAttributes bare = ParseImageString(L"images/logo.png");
    EXPECT_EQ(bare.file, L"images/logo.png");
    EXPECT_FALSE(bare.hasDest);

    // Each rectangle is read like ParseRect and flagged by hasDest or hasSource; fade is a plain
    // integer.
    ImageAttributes full = ParseImageString(
        L"file='../default/button/pic_login_qq.png' dest='0,5,28,33' source='28,0,56,28' "
        L"corner='1,2,3,4' fade='128'");
    EXPECT_EQ(full.file, L"../default/button/pic_login_qq.png");
    ASSERT_TRUE(full.hasDest);
    EXPECT_EQ(full.dest.top, 5);
    EXPECT_EQ(full.dest.bottom, 33);
    ASSERT_TRUE(full.hasSource);
    EXPECT_EQ(full.source.left, 28);
    EXPECT_EQ(full.source.right, 56);
    EXPECT_EQ(full.corner.right, 3);
    EXPECT_EQ(full.fade, 128);
    // Only restype='fullpath' marks a file as a path on disk; otherwise it is a name inside the
    // resources.
    EXPECT_FALSE(full.isFullPath());

    ImageAttributes disk =
        ParseImageString(L"file='/home/u/.local/share/lumat/pic_head.jpg' restype='fullpath'");
    EXPECT_TRUE(disk.isFullPath());
    EXPECT_EQ(disk.file, L"/home/u/.local/share/lumat/pic_head.jpg");

    // A path with spaces survives its quotes; an unterminated quote takes the rest.
    EXPECT_EQ(ParseImageString(L"file='a b.png'").file, L"a b.png");
    // An unterminated quote takes the rest of the string as the value.
    EXPECT_EQ(ParseImageString(L"file='open").file, L"open");
}

TEST(UiParse, TheNicknameMarkupOfTheMainWindow) {
    // "{f 5}" sets the font for the text up to "{/f}". "{x 6}" gives a Space run of width 6, and
    // "{i path}" gives an Image run whose text is the path.
    auto runs = ParseMarkup(L"{f 5}张三{/f}{x 6}{i images/arrow.png}");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].kind, MarkupRun::Kind::Text);
    EXPECT_EQ(runs[0].text, L"张三");
    EXPECT_EQ(runs[0].font, 5);
    EXPECT_EQ(runs[1].kind, MarkupRun::Kind::Space);
    EXPECT_EQ(runs[1].space, 6);
    EXPECT_EQ(runs[2].kind, MarkupRun::Kind::Image);
    EXPECT_EQ(runs[2].text, L"images/arrow.png");
    // The plain text keeps only the text runs, dropping spaces and images.
    EXPECT_EQ(MarkupPlainText(L"{f 5}张三{/f}{x 6}{i images/arrow.png}"), L"张三");
}

TEST(UiParse, MarkupStylesNestAndUnknownTagsStayLiteral) {
    // The style stacks: "{b}" stays on across the coloured span and ends at "{/b}". The colour
    // takes six digits as opaque, as ParseColor does, which gives 0xFFFF0000. "{n}" makes a
    // NewLine run, and the unknown "{zz}" together with the stray "{/q}" stay as one literal text
    // run.
    auto runs = ParseMarkup(L"a{b}b{c #FF0000}c{/c}d{/b}e{u}{a http://x}f{/a}{/u}{n}{zz}{/q}");
    // a | b(bold) | c(bold, red) | d(bold) | e | f(link, underline) | newline | literal
    ASSERT_EQ(runs.size(), 8u);
    EXPECT_FALSE(runs[0].bold);
    EXPECT_TRUE(runs[1].bold);
    EXPECT_FALSE(runs[1].hasColor);
    EXPECT_TRUE(runs[2].bold);
    ASSERT_TRUE(runs[2].hasColor);
    EXPECT_EQ(runs[2].color, 0xFFFF0000u);
    EXPECT_TRUE(runs[3].bold);
    EXPECT_FALSE(runs[3].hasColor);
    EXPECT_FALSE(runs[4].bold);
    EXPECT_EQ(runs[5].text, L"f");
    EXPECT_EQ(runs[5].link, L"http://x");
    EXPECT_TRUE(runs[5].underline);
    EXPECT_EQ(runs[6].kind, MarkupRun::Kind::NewLine);
    EXPECT_EQ(runs[7].text, L"{zz}{/q}");
    // A stray closing tag and an unclosed brace change nothing.
    EXPECT_EQ(MarkupPlainText(L"{/f}x{ y"), L"x{ y");
    // {i} without a file is italics.
    auto italic = ParseMarkup(L"{i}t{/i}");
    ASSERT_EQ(italic.size(), 1u);
    EXPECT_TRUE(italic[0].italic);
}

TEST(UiParse, XmlDocumentsWithDeclarationBomAndComments) {
    // The leading bytes are the UTF-8 byte order mark; it, the declaration and the comment are all
    // skipped before the root element.
    std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- c -->\n"
        "<Window size=\"400,190\"><Font id=\"0\" name=\"x\"/>"
        "<VerticalLayout><Label name=\"caption\" text=\"&quot;标题&quot; &amp; "
        "more\"/></VerticalLayout>"
        "</Window>";
    auto doc = ParseXml(xml);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->tag, L"Window");
    ASSERT_NE(doc->Attribute(L"size"), nullptr);
    EXPECT_EQ(*doc->Attribute(L"size"), L"400,190");
    // The children are the Font and the VerticalLayout elements, in document order. Entities in
    // attribute values are decoded, and Attribute gives nullptr for a missing name.
    ASSERT_EQ(doc->children.size(), 2u);
    const XmlNode& label = doc->children[1].children.at(0);
    EXPECT_EQ(*label.Attribute(L"text"), L"\"标题\" & more");
    EXPECT_EQ(label.Attribute(L"missing"), nullptr);
}

TEST(UiParse, BrokenXmlIsRefusedWithAReason) {
    // The inputs are a mismatched closing tag, empty input, an unterminated attribute quote, text
    // with no element, and bytes that are not valid UTF-8. Each is refused with a non-empty error.
    for (const char* bad : {"<Window><Label></Window>", "", "<a b=\"1></a>", "text only",
                            "<Window>\xFF\xFE</Window>"}) {
        std::string error;
        EXPECT_FALSE(ParseXml(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Elements nested depth levels deep, the innermost named "deepest".
std::string NestedLayout(size_t depth) {
    std::string xml;
    // There are depth - 1 layouts around one Control, so the document holds exactly depth nested
    // elements.
    for (size_t i = 1; i < depth; ++i) xml += "<VerticalLayout>";
    xml += "<Control name=\"deepest\"/>";
    for (size_t i = 1; i < depth; ++i) xml += "</VerticalLayout>";
    return xml;
}

// A layout nested 200,000 deep once overflowed the stack when its tree was destroyed. It is
// refused like a malformed one, and so is anything past the limit; the limit itself parses.
TEST(UiParse, LayoutsNestedDeeperThanTheLimitAreRefused) {
    for (size_t depth : {size_t{200000}, kMaxXmlDepth + 1}) {
        std::string error;
        EXPECT_FALSE(ParseXml(NestedLayout(depth), &error)) << depth;
        // Both depths fail with the same reason text, so a caller can tell depth apart from other
        // malformed input.
        EXPECT_NE(error.find("nested deeper"), std::string::npos) << error;
    }
    // Depth counts open elements, not elements: many siblings are fine.
    std::string wide = "<VerticalLayout>";
    // 5000 siblings sit at depth 2 only, so the limit is never reached.
    for (int i = 0; i < 5000; ++i) wide += "<Control/>";
    EXPECT_TRUE(ParseXml(wide + "</VerticalLayout>"));

    auto doc = ParseXml(NestedLayout(kMaxXmlDepth));
    ASSERT_TRUE(doc);
    const XmlNode* node = &*doc;
    size_t depth = 1;
    // The walk follows the first child down, counting the root as level 1, so reaching the Control
    // gives kMaxXmlDepth.
    for (; !node->children.empty(); ++depth) node = &node->children.front();
    EXPECT_EQ(depth, kMaxXmlDepth);
    EXPECT_EQ(*node->Attribute(L"name"), L"deepest");
}

// The path is joined to the folder and then normalised. "." and empty segments are dropped, a
// backslash counts as '/', and ".." removes a segment but never climbs above the archive root. A
// leading '/' starts from the archive root and ignores the folder.
TEST(UiParse, ArchivePathsNeverLeaveTheArchive) {
    struct Case {
        const char* folder;
        const char* path;
        const char* want;
    } cases[] = {
        {"skin", "images/logo.png", "skin/images/logo.png"},
        {"skin", "../default/icon/network_err.png", "default/icon/network_err.png"},
        {"skin", "..\\..\\..\\etc\\passwd", "etc/passwd"},
        {"skin", "./a//b/./c.xml", "skin/a/b/c.xml"},
        {"skin", "/Form_Main.xml", "Form_Main.xml"},
        {"", "skin.xml", "skin.xml"},
        {"", "..", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeArchivePath(c.folder, c.path), c.want) << c.path;
    // "@2x" goes before the last segment's extension; a dot in a directory name is no extension,
    // so the suffix is then appended.
    EXPECT_EQ(HighResolutionName("skin/images/a.png"), "skin/images/a@2x.png");
    EXPECT_EQ(HighResolutionName("a.b/c"), "a.b/c@2x");
}

}  // namespace
}  // namespace DuiLib
