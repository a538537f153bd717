// System proxy mode goes through the desktop's proxy; Direct mode never does. The desktop's
// proxy here is the environment's http_proxy, read by GIO's libproxy resolver, which this
// program selects before anything asks for a resolver.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "integration/http/raw_server.h"
#include "platform/http.h"
#include "support/temp_env.h"

namespace lumat::platform {
namespace {

using test::HeadLines;
using test::RawHttpServer;

RawHttpServer::Answer Says(const std::string& who) {
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(who.size()) + "\r\n\r\n" + who,
            false,
            {}};
}

TEST(HttpProxyTest, SystemModeUsesTheDesktopProxyAndDirectModeDoesNot) {
    test::TempEnv env;
    RawHttpServer proxy([](const std::string&) { return Says("proxy"); });
    RawHttpServer target([](const std::string&) { return Says("target"); });
    setenv("http_proxy", proxy.base().c_str(), 1);
    const std::string url = target.base() + "/report?x=1";

    gchar** found =
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, nullptr);
    const bool resolverReadsEnvironment =
        found != nullptr && found[0] != nullptr && g_str_has_prefix(found[0], "http://");
    g_strfreev(found);
    if (!resolverReadsEnvironment)
        GTEST_SKIP() << "no GIO proxy resolver that reads http_proxy (glib-networking missing)";

    HttpRequest request;
    request.url = url;
    request.proxy = ProxyMode::System;
    HttpResponse response = HttpSend(request);
    ASSERT_TRUE(response.sent) << response.error;
    EXPECT_EQ(response.body, "proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A proxy is asked for the absolute URL.
    EXPECT_EQ(HeadLines(proxy.requests()[0])[0], "GET " + url + " HTTP/1.1");

    request.proxy = ProxyMode::Direct;
    response = HttpSend(request);
    ASSERT_TRUE(response.sent) << response.error;
    EXPECT_EQ(response.body, "target");
    EXPECT_EQ(proxy.requests().size(), 1u);
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(HeadLines(target.requests()[0])[0], "GET /report?x=1 HTTP/1.1");
}

}  // namespace
}  // namespace lumat::platform

int main(int argc, char** argv) {
    // Chosen before the first resolver exists: a desktop session's own resolver would read
    // its settings store instead of the environment.
    setenv("GIO_USE_PROXY_RESOLVER", "libproxy", 1);
    for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "HTTP_PROXY"})
        unsetenv(name);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
