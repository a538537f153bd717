// The client's one URL reader, which the bridge's origin check, the fallback fetch and the
// HTTP stack share.

#include "platform/url.h"

#include <gtest/gtest.h>

namespace lumat::platform {
namespace {

// Each string goes through ParseUrl, UrlOrigin and NormalizeBaseUrl, so the three are held to one
// reading of it. An absolute URL parses, and its origin lowercases scheme and host and writes the
// port, filling in 80 for http. Its base keeps scheme, host and any non-default port, and drops
// path and query. A string that does not parse gets an empty origin and comes back unchanged as
// its base.
TEST(Url, PartsOriginsAndBasesAgreeOnEveryForm) {
    struct Case {
        const char* url;
        const char* pathAndQuery;  // nullptr: not an absolute URL
        const char* origin;
        const char* base;
    };
    const Case cases[] = {
        {"http://a.test", "/", "http://a.test:80", "http://a.test"},
        {"HTTP://A.Test:80/x?y=1", "/x?y=1", "http://a.test:80", "http://a.test"},
        {"https://api.test:8443/p/q/", "/p/q/", "https://api.test:8443", "https://api.test:8443"},
        {"https://api.test:443", "/", "https://api.test:443", "https://api.test"},
        {"http://[::1]:8080/a?", "/a?", "http://[::1]:8080", "http://[::1]:8080"},
        {"about:blank", nullptr, "", "about:blank"},
        {"not a url", nullptr, "", "not a url"},
        {"/ppt.html", nullptr, "", "/ppt.html"},
    };
    for (const Case& c : cases) {
        std::optional<UrlParts> parts = ParseUrl(c.url);
        if (c.pathAndQuery == nullptr) {
            EXPECT_FALSE(parts) << c.url;
        } else {
            ASSERT_TRUE(parts) << c.url;
            EXPECT_EQ(parts->PathAndQuery(), c.pathAndQuery) << c.url;
        }
        EXPECT_EQ(UrlOrigin(c.url), c.origin) << c.url;
        EXPECT_EQ(NormalizeBaseUrl(c.url), c.base) << c.url;
    }
}

}  // namespace
}  // namespace lumat::platform
