/*
 * Builds a small chain with OpenSSL: a self-signed authority, then a server certificate signed
 * with the authority's key. Create makes both through makeCertificate, which treats a null issuer
 * as a request for the self-signed kind, and then writes three PEM files. Failures detected by
 * check become exceptions, and the owning pointers release the OpenSSL objects on the way out.
 */
#include "testing/TestCertificates.h"

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ZT {
namespace test {

namespace {

constexpr long kValiditySeconds = 24 * 60 * 60;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* step) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + step + " failed");
    }
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context supplies the keys from which values are derived: "hash" uses the public key of cert,
// and "keyid:always" copies the issuer's key identifier. So the public key must be set first, and
// the issuer must already carry its identifier. X509_add_ext stores a copy, hence the free.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

Cert makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                     EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting 60 seconds in the past lets a peer with a slightly slow clock accept the
    // certificate. With the 86400 seconds ahead, the whole span is 86460.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients match the host against these entries; an address needs the IP form, as a DNS
        // entry does not cover it.
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers everything set above. The call returns the
    // signature's size, or 0 on failure.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

// The mode is set before any content is written, so the key does not pass through a file with
// wider permissions. Buffered data may fail to reach the disk only at fclose, so its result
// counts; it stands first in the condition so that a failed write still closes the file.
void writeFile(const std::string& path, mode_t mode, const std::function<bool(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "opening a PEM file");
    ::fchmod(fileno(file), mode);
    const bool ok = write(file);
    check(std::fclose(file) == 0 && ok, "writing a PEM file");
}

}  // namespace

TestCertificates TestCertificates::Create(const std::string& folder) {
    Key caKey = makeKey();
    Cert ca = makeCertificate(caKey.get(), "Tarnby Test Authority", 1, nullptr, caKey.get());
    Key serverKey = makeKey();
    Cert server = makeCertificate(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get());

    TestCertificates files;
    files.caFile = folder + "/test-ca.pem";
    files.certificateChainFile = folder + "/test-server-chain.pem";
    files.privateKeyFile = folder + "/test-server-key.pem";
    writeFile(files.caFile, 0644, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
    // The server's own certificate must come first, followed by its issuer, as TLS libraries
    // expect of a chain file.
    writeFile(files.certificateChainFile, 0644, [&](FILE* f) {
        return PEM_write_X509(f, server.get()) == 1 && PEM_write_X509(f, ca.get()) == 1;
    });
    writeFile(files.privateKeyFile, 0600, [&](FILE* f) {
        // The null cipher leaves the key unencrypted, so a server loads it without a passphrase.
        return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return files;
}

}  // namespace test
}  // namespace ZT
