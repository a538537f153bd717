// HTTPS through HttpSend: certificates are verified, and the extra CA file of servers.ini
// widens the trusted issuers without loosening the host-name check.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "platform/http.h"
#include "support/temp_env.h"

namespace lumat::platform {
namespace {

// Deleters that let unique_ptr free OpenSSL keys and certificates with their matching free calls.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A fresh P-256 elliptic-curve key; EVP_EC_gen returns null if generation fails.
Key NewKey() {
    return Key(EVP_EC_gen("P-256"));
}

// Builds one v3 extension from its configuration-string form and appends it. The context carries
// the issuer for the authority key identifier and the certificate itself for the subject key
// identifier; a rejected value fails the test, and the ASSERT returns early.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr) << value;
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `name`, signed by the issuer (or by itself when issuer is null).
Cert MakeCert(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey,
              const char* altNames) {
    // Shared by every call, so each certificate made in the process gets its own serial number.
    static long serial = 1;
    Cert cert(X509_new());
    // The value 2 selects X.509 version 3, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour in the past to 30 days ahead, so a small clock difference does not make
    // it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // Self-signed when no issuer is given: the certificate names itself as issuer.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // A CA gets CA:TRUE and certificate signing; a leaf gets CA:FALSE, serverAuth and the subject
    // alternative names that the host name is checked against. The CN "server" is not among those
    // names.
    if (issuer == nullptr) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    // Signed with the issuer's key, or with its own key when self-signed.
    X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

// PEM output, which is the form the caFile option is given.
void WritePem(const std::filesystem::path& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    PEM_write_X509(file, cert);
    std::fclose(file);
}

// An HTTPS server on 127.0.0.1 with a certificate for the given names, issued by a CA of
// its own.
class TlsServer {
  public:
    // Binds a free loopback port before the thread starts, then spins until the server runs, so
    // Url() can be connected to as soon as the constructor returns.
    TlsServer(X509* cert, EVP_PKEY* key) : server_(cert, key) {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello over tls", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // stop() ends listen_after_bind on the server thread, which lets join() return.
    ~TlsServer() {
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& host) const {
        return "https://" + host + ":" + std::to_string(port_) + "/hello";
    }

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

class HttpTlsTest : public ::testing::Test {
  protected:
    // Two unrelated self-signed CAs, each with its own key, written to files under the temporary
    // root. Only ca_ issues leaves.
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy"})
            unsetenv(name);
        caKey_ = NewKey();
        ca_ = MakeCert(caKey_.get(), "Lumat Test CA", nullptr, nullptr, nullptr);
        otherCaKey_ = NewKey();
        otherCa_ = MakeCert(otherCaKey_.get(), "Another CA", nullptr, nullptr, nullptr);
        WritePem(caFile(), ca_.get());
        WritePem(otherCaFile(), otherCa_.get());
    }
    std::filesystem::path caFile() const { return env_.root() / "ca.pem"; }
    std::filesystem::path otherCaFile() const { return env_.root() / "other-ca.pem"; }

    Cert Leaf(EVP_PKEY* key, const char* altNames) {
        return MakeCert(key, "server", ca_.get(), caKey_.get(), altNames);
    }

    test::TempEnv env_;
    Key caKey_, otherCaKey_;
    Cert ca_, otherCa_;
};

// Only the CA that issued the leaf, given as caFile, lets the request through, for both names in
// the leaf's alternative names. No extra file, a different CA or a missing file must each fail.
TEST_F(HttpTlsTest, TheExtraCaFileDecidesTrustForItsServers) {
    Key key = NewKey();
    Cert leaf = Leaf(key.get(), "DNS:localhost,IP:127.0.0.1");

    struct Case {
        std::string caFile;
        std::string host;
        bool sent;
    } cases[] = {
        {caFile().string(), "127.0.0.1", true},
        {caFile().string(), "localhost", true},
        {"", "127.0.0.1", false},                      // unknown issuer
        {otherCaFile().string(), "127.0.0.1", false},  // the wrong CA
        {(env_.root() / "missing.pem").string(), "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        // A fresh server (a fresh port) per case: the TLS layer resumes sessions per host
        // and port, and a resumed session is not verified again.
        TlsServer server(leaf.get(), key.get());
        HttpRequest request;
        request.url = server.Url(c.host);
        request.caFile = c.caFile;
        request.timeoutSeconds = 10;
        HttpResponse response = HttpSend(request);
        EXPECT_EQ(response.sent, c.sent) << c.caFile << " " << c.host << " " << response.error;
        if (c.sent) {
            EXPECT_EQ(response.status, 200u);
            EXPECT_EQ(response.body, "hello over tls");
        }
    }
}

TEST_F(HttpTlsTest, ATrustedIssuerDoesNotExcuseAWrongHostName) {
    Key key = NewKey();
    Cert leaf = Leaf(key.get(), "DNS:store.example");
    TlsServer server(leaf.get(), key.get());
    HttpRequest request;
    request.url = server.Url("127.0.0.1");
    request.caFile = caFile().string();
    request.timeoutSeconds = 10;
    HttpResponse response = HttpSend(request);
    EXPECT_FALSE(response.sent);
    EXPECT_FALSE(response.error.empty());
}

}  // namespace
}  // namespace lumat::platform
