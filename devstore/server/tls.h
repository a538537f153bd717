#pragma once

// The store API speaks HTTPS with a certificate of its own authority. The authority is
// made on the first start and kept in the state folder, so a client configured with its
// certificate keeps trusting the store across restarts; the server certificate is made
// afresh at every start, for 127.0.0.1 and localhost.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>

namespace lumat::devstore {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

struct TlsMaterial {
    std::filesystem::path caFile;  // the authority's certificate, PEM, for servers.ini
    CertPtr serverCert;
    KeyPtr serverKey;
};

// Loads the authority from tlsFolder or creates it there (key file mode 0600), then issues
// a server certificate. Throws std::runtime_error when OpenSSL fails.
TlsMaterial PrepareTls(const std::filesystem::path& tlsFolder);

}  // namespace lumat::devstore
