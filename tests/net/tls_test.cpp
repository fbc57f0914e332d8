// TLS against a local https fake: verification is on, SSL_CERT_FILE names the trusted
// certificates, and a redirect never leaves https for http.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fakes/fake_live_score.h"
#include "net/http_client.h"
#include "support/test_support.h"

namespace tp {
namespace {

using test::FakeLiveScore;
using test::FakeReply;

/// A self-signed certificate for 127.0.0.1 (EC P-256) and its key, as PEM files.
FakeLiveScore::Tls make_certificate(const test::TempDir& dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("openssl");
    // Versions count from zero: 2 stands for X.509 v3, the version that allows the extensions
    // added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day from now, so a small difference between clocks does no
    // harm.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is given as both issuer and subject, since it vouches for itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The client connects by address, so the address must be listed as an IP alternative name.
    // CA:TRUE marks the certificate as an authority, which suits its use as its own trusted root.
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // The certificate stores a copy, so the extension is still ours to free. The -1 appends it
        // at the end.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers every field set above, so a change after this line would make it
    // invalid.
    X509_sign(cert, key, EVP_sha256());
    FakeLiveScore::Tls tls{(dir / "cert.pem").string(), (dir / "key.pem").string()};
    FILE* f = std::fopen(tls.cert_file.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(tls.key_file.c_str(), "w");
    // No cipher is given, so the key is written unencrypted and can be loaded without a
    // passphrase.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    // The certificate took its own reference to the key, so both are released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    return tls;
}

TEST(TlsTest, VerificationIsOnAndTheCertificateFileIsHonoured) {
    test::TempDir dir;
    const auto tls = make_certificate(dir);
    FakeLiveScore secure(tls);
    secure.set("/x", FakeReply::json(R"({"ok":1})"));
    HttpSession session;
    {
        // Both variables are taken out for this block, so that the tester's own environment cannot
        // make the certificate trusted.
        test::EnvGuard no_file("SSL_CERT_FILE", std::nullopt);
        test::EnvGuard no_dir("SSL_CERT_DIR", std::nullopt);
        const auto r = session.get({secure.base_url() + "/x"});
        EXPECT_FALSE(r.answered());
        EXPECT_FALSE(r.error.empty());
    }
    {
        // The server and its certificate are the same as before; the trusted file is what turns
        // the refusal into an answer.
        test::EnvGuard trusted("SSL_CERT_FILE", tls.cert_file);
        HttpSession fresh;  // no TLS session carried over from the refused attempt
        const auto r = fresh.get({secure.base_url() + "/x"});
        ASSERT_TRUE(r.answered()) << r.error;
        EXPECT_EQ(r.response->body, R"({"ok":1})");
    }
}

TEST(TlsTest, RedirectFromHttpsToHttpIsRefused) {
    test::TempDir dir;
    const auto tls = make_certificate(dir);
    FakeLiveScore secure(tls);
    FakeLiveScore plain;
    // The plain server would answer this path, so a redirect that was followed would show up as a
    // success.
    plain.set("/x", FakeReply::json("{}"));
    FakeReply down = FakeReply::with_status(302);
    down.headers = {{"Location", plain.base_url() + "/x"}};
    secure.set("/down", down);
    // The certificate has to be trusted here, or the request would fail in the handshake and never
    // reach the redirect.
    test::EnvGuard trusted("SSL_CERT_FILE", tls.cert_file);
    HttpSession session;
    const auto r = session.get({secure.base_url() + "/down"});
    EXPECT_FALSE(r.answered());
    // One request arrived over https, so the failure comes from the redirect and not from the
    // connection. The plain server must have seen none.
    EXPECT_EQ(secure.requests_for("/down").size(), 1u);
    EXPECT_EQ(plain.request_count(), 0u);
}

}  // namespace
}  // namespace tp
