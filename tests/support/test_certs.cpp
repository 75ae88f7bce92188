// The test authority and the certificates it signs, made with OpenSSL at
// the first call of test_certs().
#include "tests/support/fake_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ostrel_test {

namespace {

struct KeyDeleter { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertDeleter { void operator()(X509* c) const { X509_free(c); } };
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making test certificates: ") + what);
}

Key new_key() {
    Key k(EVP_EC_gen("P-256"));
    check(k != nullptr, "EC key");
    return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `cn` valid from `from_days` to `to_days` (relative to now),
// signed by the issuer (or by itself when there is none).
Cert make_cert(EVP_PKEY* key, const std::string& cn, const char* san, bool ca, long from_days, long to_days,
               X509* issuer, EVP_PKEY* issuer_key, long serial) {
    Cert c(X509_new());
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(c.get()), from_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), to_days * 86400);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : c.get();
    if (ca) {
        add_ext(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(c.get(), signer, NID_basic_constraints, "CA:FALSE");
        add_ext(c.get(), signer, NID_ext_key_usage, "serverAuth");
        if (san) add_ext(c.get(), signer, NID_subject_alt_name, san);
    }
    check(X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return c;
}

void write_pem(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

void write_key(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TestCerts make_certs() {
    TestCerts t;
    std::string templ = "/tmp/ostrel-test-certs-XXXXXX";
    check(mkdtemp(templ.data()) != nullptr, "mkdtemp");
    t.dir = templ;
    const char* local_san = "DNS:localhost,IP:127.0.0.1,IP:::1";

    Key ca_key = new_key();
    Cert ca = make_cert(ca_key.get(), "Ostrel Test Authority", nullptr, true, -1, 30, nullptr, nullptr, 1);
    t.ca_cert = t.dir + "/ca.pem";
    write_pem(t.ca_cert, ca.get());

    auto leaf = [&](const std::string& stem, const std::string& cn, const char* san, long from, long to,
                    bool self, long serial, std::string& cert_path, std::string& key_path) {
        Key k = new_key();
        Cert c = self ? make_cert(k.get(), cn, san, false, from, to, nullptr, nullptr, serial)
                      : make_cert(k.get(), cn, san, false, from, to, ca.get(), ca_key.get(), serial);
        cert_path = t.dir + "/" + stem + ".pem";
        key_path = t.dir + "/" + stem + ".key";
        write_pem(cert_path, c.get());
        write_key(key_path, k.get());
    };
    leaf("server", "localhost", local_san, -1, 30, false, 2, t.cert, t.key);
    leaf("other", "other.ostrel.test", "DNS:other.ostrel.test", -1, 30, false, 3, t.other_cert, t.other_key);
    leaf("expired", "localhost", local_san, -30, -1, false, 4, t.expired_cert, t.expired_key);
    leaf("self", "localhost", local_san, -1, 30, true, 5, t.self_cert, t.self_key);

    // The bundle the client trusts: what SSL_CERT_FILE named before, plus ours.
    std::string bundle = t.dir + "/bundle.pem";
    {
        std::ofstream out(bundle, std::ios::binary);
        if (const char* before = std::getenv("SSL_CERT_FILE"); before && *before) out << read_all(before) << "\n";
        out << read_all(t.ca_cert);
    }
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    return t;
}

}  // namespace

const TestCerts& test_certs() {
    static const TestCerts certs = [] {
        TestCerts t = make_certs();
        // The folder goes with the process; TLS needs the bundle until then.
        static std::string dir = t.dir;
        std::atexit([] { std::filesystem::remove_all(dir); });
        return t;
    }();
    return certs;
}

}  // namespace ostrel_test
