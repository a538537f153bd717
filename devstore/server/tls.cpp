/*
 * Keeps a local certificate authority in a folder and issues from it a fresh server certificate
 * for localhost. PrepareTls first asks LoadAuthority for the stored PEM pair and falls back to
 * CreateAuthority, which makes a self-signed authority and stores it. NewKey and NewCert give a
 * P-256 key and an unsigned certificate with subject and validity. Callers then set the issuer,
 * add extensions and call Sign last, since the signature covers all of it. Only the authority
 * reaches disk; the server pair is returned in memory.
 */
#include "devstore/server/tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>
#include <string>

#include "devstore/server/crypto.h"
#include "platform/atomic_file.h"

namespace lumat::devstore {

namespace {

constexpr char kCaCertName[] = "ca.pem";
constexpr char kCaKeyName[] = "ca-key.pem";
// NewCert turns these into seconds: 365 days is 365 * 24 * 3600 = 31,536,000 seconds.
constexpr long kCaDays = 3650;
constexpr long kServerDays = 365;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("tls: " + what);
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("cannot make a key");
    return key;
}

// The BIO keeps owning its buffer, so the text is copied out before the BIO is freed.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string CertPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        Fail("cannot write a certificate");
    return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("cannot write a key");
    return BioText(bio.get());
}

// The issuer in the context feeds values such as keyid:always, which copies the issuer's subject
// key identifier, while hash digests the subject's public key. X509_add_ext keeps its own copy, so
// the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        Fail(std::string("bad extension ") + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr NewCert(EVP_PKEY* key, const char* commonName, long days) {
    CertPtr cert(X509_new());
    if (!cert)
        Fail("cannot make a certificate");
    // Value 2 means X.509 v3, the version that can carry extensions.
    X509_set_version(cert.get(), 2);
    // A random 63-bit serial keeps every issued certificate distinct across restarts.
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), RandomBetween(1, (1LL << 62) - 1));
    // Validity starts an hour back so that a client whose clock runs a little behind still accepts
    // a new certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Lumat devstore"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

void Sign(X509* cert, EVP_PKEY* issuerKey) {
    if (X509_sign(cert, issuerKey, EVP_sha256()) == 0)
        Fail("cannot sign");
}

// Returns false for a missing file, unreadable PEM, a key that does not match the certificate, or
// an authority expiring within 30 days; PrepareTls then makes a new one over the old files.
bool LoadAuthority(const std::filesystem::path& folder, CertPtr& cert, KeyPtr& key) {
    std::string certText;
    std::string keyText;
    if (!platform::ReadWholeFile(folder / kCaCertName, certText) ||
        !platform::ReadWholeFile(folder / kCaKeyName, keyText))
        return false;
    BioPtr certBio(BIO_new_mem_buf(certText.data(), static_cast<int>(certText.size())));
    BioPtr keyBio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
    cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1)
        return false;
    // An authority about to expire is replaced rather than left to break clients later.
    time_t soon = time(nullptr) + 30L * 24 * 3600;
    // X509_cmp_time is positive only when notAfter is later than soon; its error result 0 also
    // counts as unusable.
    return X509_cmp_time(X509_get0_notAfter(cert.get()), &soon) > 0;
}

void CreateAuthority(const std::filesystem::path& folder, CertPtr& cert, KeyPtr& key) {
    key = NewKey();
    cert = NewCert(key.get(), "Lumat devstore local authority", kCaDays);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    // pathlen:0 lets the authority sign end certificates but no further authorities.
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's keyid:always authority key identifier is copied from this subject
    // key identifier.
    AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    Sign(cert.get(), key.get());
    // The key is written first: if the certificate write then fails, the next start finds a
    // missing or mismatched certificate and makes the authority again.
    if (!platform::WriteFileAtomically(folder / kCaKeyName, KeyPem(key.get()), true) ||
        !platform::WriteFileAtomically(folder / kCaCertName, CertPem(cert.get())))
        Fail("cannot store the authority in " + folder.string());
}

}  // namespace

TlsMaterial PrepareTls(const std::filesystem::path& tlsFolder) {
    CertPtr caCert;
    KeyPtr caKey;
    if (!LoadAuthority(tlsFolder, caCert, caKey))
        CreateAuthority(tlsFolder, caCert, caKey);

    TlsMaterial out;
    out.caFile = tlsFolder / kCaCertName;
    out.serverKey = NewKey();
    out.serverCert = NewCert(out.serverKey.get(), "localhost", kServerDays);
    X509* cert = out.serverCert.get();
    // The issuer name must equal the authority's subject for clients to chain the two.
    X509_set_issuer_name(cert, X509_get_subject_name(caCert.get()));
    AddExtension(cert, caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert, caCert.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert, caCert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    AddExtension(cert, caCert.get(), NID_subject_key_identifier, "hash");
    AddExtension(cert, caCert.get(), NID_authority_key_identifier, "keyid:always");
    Sign(cert, caKey.get());
    return out;
}

}  // namespace lumat::devstore
