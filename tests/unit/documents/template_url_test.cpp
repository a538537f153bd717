/*
 * Checks ParseTemplateUrl, which takes the last path segment of a URL, cut at the first "?" or
 * "&", as the file name. The text before the name's last underscore becomes the document id, and
 * the text after its first dot becomes the extension. When there is no underscore or no dot, the
 * whole name stands in. The second test pins both length limits and refuses URLs whose last
 * segment comes out empty.
 */
#include "documents/template_url.h"

#include <gtest/gtest.h>

namespace lumat::documents {
namespace {

struct UrlCase {
    const char* url;
    const char* fileName;
    const char* documentId;
    const char* extension;
};

TEST(TemplateUrlTest, NamesComeFromTheLastSegmentBeforeTheQuery) {
    const UrlCase cases[] = {
        {"https://cdn.example/upload/123_ab.pptx", "123_ab.pptx", "123", "pptx"},
        {"http://h/t/55_x.pptx?v=2", "55_x.pptx", "55", "pptx"},
        {"http://h/d/tpl_1234_5678.pptx?x=1", "tpl_1234_5678.pptx", "tpl_1234", "pptx"},
        {"http://h/plain.pptx", "plain.pptx", "plain.pptx", "pptx"},
        {"http://h/readme", "readme", "readme", "readme"},
        {"http://h/a_b.tar.gz&k=v?x", "a_b.tar.gz", "a", "tar.gz"},
        {"http://h/9_z.docx&sig=1", "9_z.docx", "9", "docx"},
        {"no-slash_1.xlsx", "no-slash_1.xlsx", "no-slash", "xlsx"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parts = ParseTemplateUrl(c.url);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->fileName, c.fileName);
        EXPECT_EQ(parts->documentId, c.documentId);
        EXPECT_EQ(parts->extension, c.extension);
    }
}

TEST(TemplateUrlTest, RefusesWhatDoesNotFitOrNamesNothing) {
    const std::string base = "http://h/";
    const std::string name = "/1_a.pptx";
    // Padding the middle segment makes the URL exactly kMaxTemplateUrlChars long, so the next two
    // checks sit on either side of the limit.
    const std::string longest =
        base + std::string(kMaxTemplateUrlChars - base.size() - name.size(), 'd') + name;
    ASSERT_EQ(longest.size(), kMaxTemplateUrlChars);
    EXPECT_TRUE(ParseTemplateUrl(longest));
    EXPECT_FALSE(ParseTemplateUrl("d" + longest));

    EXPECT_TRUE(ParseTemplateUrl(base + std::string(kMaxTemplateFileNameChars, 'n')));
    EXPECT_FALSE(ParseTemplateUrl(base + std::string(kMaxTemplateFileNameChars + 1, 'n')));
    // The query does not count toward the file name.
    EXPECT_TRUE(ParseTemplateUrl(base + std::string(kMaxTemplateFileNameChars, 'n') + "?q=1"));

    // A trailing slash leaves an empty last segment, with or without a query, and is refused.
    EXPECT_FALSE(ParseTemplateUrl("http://h/dir/"));
    EXPECT_FALSE(ParseTemplateUrl("http://h/dir/?v=1"));
}

}  // namespace
}  // namespace lumat::documents
