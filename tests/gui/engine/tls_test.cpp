// Pages served over HTTPS on 127.0.0.1 with certificates made for each test: a page whose
// certificate the configured extra authority vouches for loads with its subresources; a
// certificate of another authority, for another host, out of date, or any certificate while
// no authority is configured leaves the load failed as before; frames of another host are
// never allowed through a trusted page.

#include <gmock/gmock.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine_fixture.h"
#include "tests/integration/net/script_server.h"
#include "tests/integration/net/test_tls.h"

namespace lumat::test {
namespace {

using tls_detail::Cert;
using tls_detail::Check;
using tls_detail::Key;

struct Authority {
    Key key;
    Cert cert;
    std::filesystem::path file;
};

struct ServerIdentity {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// A certificate for CN=name, valid from validFrom to validTo seconds from now, signed by
// the issuer (self-signed when there is none); a server's certificate names altNames.
Cert MakeCert(const std::string& name, EVP_PKEY* key, const Authority* issuer,
              const std::string& altNames, long serial, long validFrom = -3600,
              long validTo = 7 * 24 * 3600) {
    Cert cert(X509_new());
    Check(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validTo);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer->cert.get()) : subject);
    X509* signer = issuer ? issuer->cert.get() : cert.get();
    if (altNames.empty()) {
        tls_detail::AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        tls_detail::AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        tls_detail::AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        tls_detail::AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        tls_detail::AddExtension(cert.get(), signer, NID_subject_alt_name, altNames.c_str());
        tls_detail::AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    EVP_PKEY* signerKey = issuer ? issuer->key.get() : key;
    Check(X509_sign(cert.get(), signerKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

class EngineTlsTest : public EngineTest {
  protected:
    void TearDown() override {
        wkeSetCaFile(nullptr);
        EngineTest::TearDown();
    }

    std::filesystem::path Folder() {
        std::filesystem::path folder = env_.root() / "tls";
        std::filesystem::create_directories(folder);
        return folder;
    }

    Authority NewAuthority(const std::string& name) {
        Authority authority;
        authority.key = tls_detail::NewKey();
        authority.cert = MakeCert(name, authority.key.get(), nullptr, "", ++serial_);
        authority.file = Folder() / (name + ".pem");
        tls_detail::WritePem(authority.file, authority.cert.get(), nullptr);
        return authority;
    }

    // A server certificate and its key, signed by the authority (self-signed without one).
    ServerIdentity NewServer(const Authority* authority, const std::string& altNames,
                             long validFrom = -3600, long validTo = 7 * 24 * 3600) {
        long serial = ++serial_;
        Key key = tls_detail::NewKey();
        Cert cert = MakeCert("server " + std::to_string(serial), key.get(), authority, altNames,
                             serial, validFrom, validTo);
        ServerIdentity identity{Folder() / ("server" + std::to_string(serial) + ".pem"),
                                Folder() / ("server" + std::to_string(serial) + "-key.pem")};
        tls_detail::WritePem(identity.cert, cert.get(), nullptr);
        tls_detail::WritePem(identity.key, nullptr, key.get());
        return identity;
    }

    // An HTTPS server answering each path with the page registered for it (404 otherwise).
    std::unique_ptr<ScriptServer> Serve(const ServerIdentity& identity,
                                        std::map<std::string, std::string> pages) {
        return std::make_unique<ScriptServer>(
            [pages = std::move(pages)](const std::string& request) {
                size_t start = request.find(' ') + 1;
                std::string path = request.substr(start, request.find(' ', start) - start);
                auto it = pages.find(path);
                if (it == pages.end())
                    return Script{Send(HttpReply("<title>missing</title>", "404 Not Found",
                                                 "Content-Type: text/html\r\n"))};
                std::string type = path.size() > 3 && path.substr(path.size() - 3) == ".js"
                                       ? "text/javascript"
                                       : "text/html; charset=utf-8";
                return Script{
                    Send(HttpReply(it->second, "200 OK", "Content-Type: " + type + "\r\n"))};
            },
            ScriptServer::Tls::Always, identity.cert, identity.key);
    }

    // Requests the server read inside TLS for the path.
    static int Requests(ScriptServer& server, const std::string& path) {
        int count = 0;
        for (const std::string& request : server.requests())
            if (request.rfind("GET " + path + " ", 0) == 0)
                ++count;
        return count;
    }

    long serial_ = 0;
};

TEST_F(EngineTlsTest, APageTheConfiguredAuthorityVouchesForLoadsWithItsScripts) {
    Authority authority = NewAuthority("Store CA");
    ServerIdentity identity = NewServer(&authority, "IP:127.0.0.1,DNS:localhost");
    auto server =
        Serve(identity, {{"/page", "<title>trusted</title><script src='/app.js'></script>"},
                         {"/app.js", "document.title = 'trusted and scripted';"}});
    wkeSetCaFile(authority.file.c_str());
    wkeWebView view = NewView();
    ViewEvents events;
    RecordEvents(view, &events);
    std::string url = server->Url("/page", "https");

    wkeLoadURL(view, url.c_str());

    ASSERT_TRUE(RunUntil([&] { return !events.finishes.empty(); }));
    EXPECT_EQ(events.finishes[0].result, WKE_LOADING_SUCCEEDED) << events.finishes[0].reason;
    EXPECT_EQ(events.finishes[0].url, url);
    EXPECT_EQ(WaitForTitle(view, "trusted and scripted"), "trusted and scripted");
    EXPECT_EQ(std::string(wkeGetURL(view)), url);
    EXPECT_EQ(std::string(wkeGetCommittedURL(view)), url);
    EXPECT_EQ(Requests(*server, "/app.js"), 1);
    // The load refused before the check is not reported: the host hears of one load only.
    RunFor(300);
    EXPECT_EQ(events.finishes.size(), 1u);
    EXPECT_TRUE(wkeIsLoadingSucceeded(view));

    // The allowance holds for the next view and the next page of the same host.
    wkeWebView second = NewView();
    ViewEvents secondEvents;
    RecordEvents(second, &secondEvents);
    wkeLoadURL(second, url.c_str());
    ASSERT_TRUE(RunUntil([&] { return !secondEvents.finishes.empty(); }));
    EXPECT_EQ(secondEvents.finishes[0].result, WKE_LOADING_SUCCEEDED);
    EXPECT_EQ(Requests(*server, "/page"), 2);
}

// Between the refused load and its second start the host may stop the view or send it
// elsewhere; the engine then neither loads the address again nor leaves the load open.
TEST_F(EngineTlsTest, AStopOrANewLoadBeforeTheSecondStartWins) {
    Authority authority = NewAuthority("Store CA");
    server_.Page("/elsewhere", "<title>elsewhere</title>");
    wkeSetCaFile(authority.file.c_str());
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "sent elsewhere");
        // A certificate of its own: the check allows each one it passes.
        auto server =
            Serve(NewServer(&authority, "IP:127.0.0.1"), {{"/page", "<title>vouched</title>"}});
        std::string url = server->Url("/page", "https");
        wkeWebView view = NewView();
        ViewEvents events;
        RecordEvents(view, &events);
        // The host acts from the main loop just after WebKit finished the refused load,
        // before the engine's second start (which waits for an idle moment).
        struct Act {
            wkeWebView view;
            bool stop;
            std::string elsewhere;
            bool done = false;
        } act{view, stop, server_.Url("/elsewhere")};
        g_signal_connect(wkeGetWindowHandle(view), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Act* a) {
                             if (event != WEBKIT_LOAD_FINISHED || a->done)
                                 return;
                             a->done = true;
                             g_idle_add_full(
                                 G_PRIORITY_DEFAULT,
                                 [](gpointer data) {
                                     auto* a = static_cast<Act*>(data);
                                     if (a->stop)
                                         wkeStopLoading(a->view);
                                     else
                                         wkeLoadURL(a->view, a->elsewhere.c_str());
                                     return G_SOURCE_REMOVE;
                                 },
                                 a, nullptr);
                         }),
                         &act);

        wkeLoadURL(view, url.c_str());

        ASSERT_TRUE(RunUntil([&] { return !events.finishes.empty(); }));
        RunFor(500);
        ASSERT_EQ(events.finishes.size(), 1u);
        if (stop) {
            EXPECT_EQ(events.finishes[0].result, WKE_LOADING_CANCELED);
            EXPECT_EQ(events.finishes[0].url, url);
            EXPECT_FALSE(wkeIsLoading(view));
        } else {
            EXPECT_EQ(events.finishes[0].result, WKE_LOADING_SUCCEEDED);
            EXPECT_EQ(events.finishes[0].url, server_.Url("/elsewhere"));
            EXPECT_EQ(std::string(wkeGetTitle(view)), "elsewhere");
        }
        EXPECT_EQ(Requests(*server, "/page"), 0);
    }
}

TEST_F(EngineTlsTest, CertificatesTheAuthorityDoesNotVouchForStayFailed) {
    Authority authority = NewAuthority("Store CA");
    Authority stranger = NewAuthority("Other CA");
    const long kDay = 24 * 3600;
    struct Case {
        const char* what;
        ServerIdentity identity;
        std::filesystem::path caFile;  // empty: none configured
    };
    const Case cases[] = {
        {"signed by another authority", NewServer(&stranger, "IP:127.0.0.1,DNS:localhost"),
         authority.file},
        {"for another host name", NewServer(&authority, "DNS:store.invalid"), authority.file},
        {"out of date", NewServer(&authority, "IP:127.0.0.1", -10 * kDay, -kDay), authority.file},
        {"self-signed", NewServer(nullptr, "IP:127.0.0.1"), authority.file},
        {"no authority configured", NewServer(&authority, "IP:127.0.0.1"), {}},
        {"the authority file is missing", NewServer(&authority, "IP:127.0.0.1"),
         Folder() / "absent.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = Serve(c.identity, {{"/page", "<title>must not show</title>"}});
        wkeSetCaFile(c.caFile.c_str());
        wkeWebView view = NewView();
        ViewEvents events;
        RecordEvents(view, &events);
        std::string url = server->Url("/page", "https");

        wkeLoadURL(view, url.c_str());

        ASSERT_TRUE(RunUntil([&] { return !events.finishes.empty(); }));
        EXPECT_EQ(events.finishes[0].result, WKE_LOADING_FAILED);
        EXPECT_EQ(events.finishes[0].url, url);
        EXPECT_NE(events.finishes[0].reason, "");
        EXPECT_TRUE(wkeIsLoadingFailed(view));
        EXPECT_THAT(events.titles, ::testing::Not(::testing::Contains("must not show")));
        // Nothing was allowed: loading it again fails again, without a request read.
        events.finishes.clear();
        wkeLoadURL(view, url.c_str());
        ASSERT_TRUE(RunUntil([&] { return !events.finishes.empty(); }));
        EXPECT_EQ(events.finishes[0].result, WKE_LOADING_FAILED);
        RunFor(200);
        EXPECT_EQ(events.finishes.size(), 1u);
        EXPECT_EQ(Requests(*server, "/page"), 0);
    }
}

TEST_F(EngineTlsTest, AFrameOfAnotherHostIsNotAllowedThroughATrustedPage) {
    Authority authority = NewAuthority("Store CA");
    // The frame's server is vouched for too, but by the name localhost, which the top page's
    // allowance (for 127.0.0.1) does not cover; WebKit raises no certificate error for frames.
    auto frameServer = Serve(NewServer(&authority, "DNS:localhost"),
                             {{"/frame", "<title>frame</title><p>frame</p>"}});
    std::string frameUrl = "https://localhost:" + std::to_string(frameServer->port()) + "/frame";
    auto server = Serve(NewServer(&authority, "IP:127.0.0.1"),
                        {{"/page", "<title>top</title><iframe src='" + frameUrl + "'></iframe>"}});
    wkeSetCaFile(authority.file.c_str());
    wkeWebView view = NewView();
    ViewEvents events;
    RecordEvents(view, &events);
    std::string url = server->Url("/page", "https");

    wkeLoadURL(view, url.c_str());

    ASSERT_TRUE(RunUntil([&] { return !events.finishes.empty(); }));
    EXPECT_EQ(events.finishes[0].result, WKE_LOADING_SUCCEEDED) << events.finishes[0].reason;
    RunFor(1000);
    // The page stays where it is; the frame's server never read a request.
    EXPECT_EQ(events.finishes.size(), 1u);
    EXPECT_EQ(std::string(wkeGetURL(view)), url);
    EXPECT_EQ(std::string(wkeGetTitle(view)), "top");
    EXPECT_EQ(Requests(*frameServer, "/frame"), 0);
}

}  // namespace
}  // namespace lumat::test
