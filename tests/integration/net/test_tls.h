/*
 * Builds, at test start, a fresh P-256 key and certificate for a test authority, a server
 * certificate signed by that authority, and a self-signed server certificate, then writes each
 * certificate and each key to its own PEM file. MakeTestCertificates drives the tls_detail
 * helpers. NewKey makes each key, MakeCert fills in and signs each certificate using AddExtension
 * for its extensions, and WritePem saves the results. Keys and certificates are held in
 * unique_ptrs whose deleters free them with OpenSSL, so a throw from Check partway through
 * releases everything made so far. The authority has to be made before the server certificate,
 * because its subject name and key are what sign it.
 */
#pragma once

// Certificates made at test start: a test authority, a server certificate it signs for
// 127.0.0.1 and localhost, and a self-signed certificate nobody trusts. Written as PEM
// files into a folder of the test's TempEnv.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace lumat::test {

// Paths of the five PEM files filled in by MakeTestCertificates; each file holds either one
// certificate or one private key written without a passphrase.
struct TlsFiles {
    std::filesystem::path caCert;      // the test authority (what servers.ini would name)
    std::filesystem::path serverCert;  // signed by the authority, for 127.0.0.1
    std::filesystem::path serverKey;
    std::filesystem::path selfSignedCert;  // for 127.0.0.1, signed by nobody trusted
    std::filesystem::path selfSignedKey;
};

namespace tls_detail {

// Deleter for Key, so a key is freed with EVP_PKEY_free when its owner leaves scope, including
// when Check throws.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns an OpenSSL failure into an exception naming the call, so a broken setup stops the test at
// once instead of leaving unusable files behind.
inline void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

inline Key NewKey() {
    // A new key is generated on every call; nothing is kept between tests.
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EVP_EC_gen");
    return key;
}

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject both go into the context because some extension values, such as the
    // subject key identifier computed by hash, are derived from the certificates.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for subject CN=name with key, signed by signerKey; issuer null: self-signed.
inline Cert MakeCert(const char* name, EVP_PKEY* key, X509* issuer, EVP_PKEY* signerKey,
                     bool authority, long serial) {
    Cert cert(X509_new());
    Check(cert != nullptr, "X509_new");
    // Version value 2 means an X.509 v3 certificate, which is needed for the extensions added
    // below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour in the past, so small clock differences do not reject it, until seven
    // days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // With no issuer, the certificate names itself as issuer, which is what makes it self-signed.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
    // Used only as the issuer in the extension context; the signature itself is made with
    // signerKey.
    X509* signer = issuer ? issuer : cert.get();
    if (authority) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // X509_sign returns the signature size, so any value that is not positive means failure.
    Check(X509_sign(cert.get(), signerKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// Writes cert when it is given and otherwise key. The file is closed before the result is checked,
// so a failed write does not leave the handle open.
inline void WritePem(const std::filesystem::path& file, X509* cert, EVP_PKEY* key) {
    FILE* out = std::fopen(file.c_str(), "wb");
    Check(out != nullptr, "fopen");
    bool ok = cert ? PEM_write_X509(out, cert) == 1
                   : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(out);
    Check(ok, "PEM_write");
}

}  // namespace tls_detail

// Serial numbers 1, 2 and 3 keep the three certificates distinct. Files already in the folder are
// truncated and rewritten.
inline TlsFiles MakeTestCertificates(const std::filesystem::path& folder) {
    using namespace tls_detail;
    std::filesystem::create_directories(folder);
    TlsFiles files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem",
                   folder / "self.pem", folder / "self-key.pem"};
    Key caKey = NewKey();
    Cert ca = MakeCert("Lumat Test CA", caKey.get(), nullptr, caKey.get(), true, 1);
    Key serverKey = NewKey();
    Cert server = MakeCert("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false, 2);
    Key selfKey = NewKey();
    Cert self = MakeCert("127.0.0.1", selfKey.get(), nullptr, selfKey.get(), false, 3);
    WritePem(files.caCert, ca.get(), nullptr);
    WritePem(files.serverCert, server.get(), nullptr);
    WritePem(files.serverKey, nullptr, serverKey.get());
    WritePem(files.selfSignedCert, self.get(), nullptr);
    WritePem(files.selfSignedKey, nullptr, selfKey.get());
    return files;
}

}  // namespace lumat::test
