/*
 * Makes throwaway keys, self-signed certificates and their PEM, DER and PKCS#12 encodings in
 * memory with OpenSSL. A key comes first, SelfSigned binds a certificate to it, and the encoders
 * turn either into a string. The encoders borrow the raw pointers they are given; the Key and Cert
 * owners stay with the caller. PEM and PKCS#12 output is written to a memory BIO and copied out.
 */
#include "platform/azure/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace platform::azure::testcert {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// The data pointer leads into the BIO's own buffer, so the bytes are copied while the BIO is still
// alive.
std::string Drain(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

// write gets the BIO and must return 1 on success, as the PEM_write_bio functions do.
template <typename Write>
std::string ToPem(Write write) {
  const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (write(bio.get()) != 1) throw std::runtime_error("PEM write failed");
  return Drain(bio.get());
}

}  // namespace

void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void CertFree::operator()(X509* cert) const { X509_free(cert); }

Key NewRsaKey() { return Key(EVP_RSA_gen(1024)); }

Key NewEcKey() { return Key(EVP_EC_gen("P-256")); }

Cert SelfSigned(EVP_PKEY* key, const std::string& common_name) {
  Cert cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  // This points into the certificate, so the entry added below changes the subject in place and
  // the name must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // Issuer equal to subject makes it self-signed. It has to be set before signing, because the
  // signature covers it.
  X509_set_issuer_name(cert.get(), name);
  // X509_sign returns the signature's size, not 1, on success.
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) throw std::runtime_error("X509_sign failed");
  return cert;
}

std::string CertPem(X509* cert) {
  return ToPem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

std::string CertDer(X509* cert) {
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why OPENSSL_free must
  // follow the copy.
  unsigned char* raw = nullptr;
  const int length = i2d_X509(cert, &raw);
  std::string out(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
  OPENSSL_free(raw);
  return out;
}

std::string KeyPkcs8Pem(EVP_PKEY* key) {
  return ToPem(
      [key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

std::string KeyPkcs1Pem(EVP_PKEY* key) {
  return ToPem([key](BIO* bio) {
    return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

std::string EncryptedKeyPem(EVP_PKEY* key, const std::string& password) {
  return ToPem([&](BIO* bio) {
    return PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password.data(),
                                         static_cast<int>(password.size()), nullptr, nullptr);
  });
}

std::string Pkcs12(EVP_PKEY* key, const std::vector<X509*>& certs, const char* password, Pkcs12Kind kind) {
  // The legacy algorithms are loaded here only, in a context of the test's
  // own: the code under test must find them by itself.
  static OSSL_LIB_CTX* const legacy_context = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    // Once a context has a provider loaded explicitly, the default one is no longer added by
    // itself, so both are named.
    static_cast<void>(OSSL_PROVIDER_load(c, "default"));
    static_cast<void>(OSSL_PROVIDER_load(c, "legacy"));
    return c;
  }();
  const bool legacy = kind != Pkcs12Kind::kAes;
  STACK_OF(X509)* extra = sk_X509_new_null();
  X509* first = nullptr;
  // With a key, the first certificate is taken as the key's own and must match it; the others go
  // in as extras. Without a key, all of them are extras.
  for (X509* cert : certs) {
    if (first == nullptr && key != nullptr) {
      first = cert;
    } else {
      sk_X509_push(extra, cert);
    }
  }
  // 0 leaves the choice of algorithm to OpenSSL.
  const int key_nid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
  const int cert_nid = kind == Pkcs12Kind::kRc2Legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : key_nid;
  PKCS12* p12 = PKCS12_create_ex(password, "test", key, first, extra, key_nid, cert_nid, 0, 0, 0,
                                 kind == Pkcs12Kind::kRc2Legacy ? legacy_context : nullptr, nullptr);
  // Frees the stack but not the certificates, which were pushed without taking a reference.
  sk_X509_free(extra);
  if (p12 == nullptr) throw std::runtime_error("PKCS12_create failed");
  // Replaces the MAC that PKCS12_create_ex made with a SHA-1 one; -1 takes the password's length
  // from its terminator.
  if (legacy && PKCS12_set_mac(p12, password, -1, nullptr, 0, 0, EVP_sha1()) != 1) {
    PKCS12_free(p12);
    throw std::runtime_error("PKCS12_set_mac failed");
  }
  const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  i2d_PKCS12_bio(bio.get(), p12);
  PKCS12_free(p12);
  return Drain(bio.get());
}

}  // namespace platform::azure::testcert
