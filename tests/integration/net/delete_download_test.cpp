/*
 * Checks DeleteServerDownload against a TLS loopback server that gets a new script for each case.
 * Each case's reply decides the expected boolean. Every case must send exactly one GET whose bytes
 * match a fixed request, including the saved login token as X-token.
 */
#include <gtest/gtest.h>

#include "app/settings.h"
#include "documents/downloaded_docs.h"
#include "support/temp_env.h"
#include "tests/integration/net/script_server.h"
#include "tests/integration/net/test_tls.h"

namespace lumat::documents {
namespace {

using test::HttpReply;
using test::Script;
using test::ScriptServer;

TEST(DeleteServerDownload, TrueOnlyForAJsonReplyWithCodeOne) {
    test::TempEnv env;
    auto tls = test::MakeTestCertificates(env.root() / "tls");
    std::wstring token = L"tok", name = L"n";
    // The saved token is what the request carries as the X-token header checked below. The store
    // is cleared at the end so this login does not reach later tests.
    app::LoginStore::Instance().Save(&token, &name, 1);
    struct Case {
        int id;
        std::string reply;  // empty: the connection is reset
        bool expected;
    } cases[] = {
        {123, HttpReply("{\"code\":1,\"msg\":\"ok\"}"), true},
        {124,
         HttpReply("{\"code\":0,\"msg\":\"\xe5\x88\xa0\xe9\x99\xa4\xe5\xa4\xb1\xe8\xb4\xa5\"}"),
         false},
        {125, HttpReply("{\"msg\":\"no code\"}"), false},
        {126, HttpReply("<html>busy</html>", "502 Bad Gateway"), false},
        {127, HttpReply(""), false},
        {128, "", false},
        {-1, HttpReply("{\"code\":1}"), true},  // the id goes out as a signed decimal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ScriptServer server(
            [&](const std::string&) {
                // An empty reply string stands for a reset connection, which is a different case
                // from an HTTP reply with an empty body (id 127).
                return c.reply.empty() ? Script{test::Reset()} : Script{test::Send(c.reply)};
            },
            ScriptServer::Tls::Always, tls.serverCert, tls.serverKey);
        std::wstring base = L"https://127.0.0.1:" + std::to_wstring(server.port());
        EXPECT_EQ(DeleteServerDownload(c.id, base, tls.caCert), c.expected);
        ASSERT_EQ(server.requests().size(), 1u);
        // The comparison is byte for byte, so any change to header order, case or spacing fails
        // here. For id -1 the path ends in document_id=-1.
        EXPECT_EQ(server.requests()[0],
                  "GET /api/user/deleteDownLoad?document_id=" + std::to_string(c.id) +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\nAccept: */*\r\nX-Requested-With: XMLHttpRequest\r\nX-token:tok\r\n\r\n");
    }
    app::LoginStore::Instance().Clear();
}

}  // namespace
}  // namespace lumat::documents
