/*
 * Reads a certificate file, PEM or PKCS#12, into an RSA private key and a chain of DER
 * certificates. ParseCertificates tries ReadPem first and turns to ReadPkcs12 only when no PEM
 * block is found; both fill the same Contents. It then requires exactly one key, finds the
 * certificate that matches it and puts that one first. OpenSSL objects are held by smart pointers,
 * and its error queue is cleared after failures so that old errors do not show up in later
 * messages.
 */
#include "platform/azure/certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <climits>

namespace platform::azure {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct P12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct P7StackFree {
  // pop_free releases the elements as well as the stack, so pointers taken from the stack are
  // valid only while it lives.
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagStackFree {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, PrivateKeyDeleter>;

// What a file holds, in file order.
struct Contents {
  std::vector<X509Ptr> certificates;
  std::vector<KeyPtr> keys;
};

// The BIO reads the caller's bytes in place without copying them, so data must outlive it.
std::unique_ptr<BIO, BioFree> MemoryBio(std::string_view data) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// The reason of OpenSSL's last error, and the queue cleared.
std::string OpenSslReason() {
  // The reason must be read before the queue is cleared, so callers build their message straight
  // after the failing call.
  const unsigned long code = ERR_peek_last_error();
  std::string reason =
      code != 0 && ERR_reason_error_string(code) != nullptr ? ERR_reason_error_string(code) : "invalid data";
  ERR_clear_error();
  return reason;
}

// PKCS#12 files written by OpenSSL 1.1 or by Windows before 2019 encrypt
// their certificates with 40-bit RC2, which OpenSSL 3 keeps in its legacy
// provider. A library context of our own holds it beside the default
// algorithms, so that the rest of the process is not offered them.
OSSL_LIB_CTX* DecryptionContext() {
  // Built once, on first use, and kept for the life of the process. It is null if the context
  // could not be created.
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c == nullptr) return c;
    // Without the legacy module such files fail with "unsupported".
    static_cast<void>(OSSL_PROVIDER_load(c, "default"));
    // A failed load is tolerated, since files with modern encryption need only the default
    // provider; the errors it leaves are cleared next.
    static_cast<void>(OSSL_PROVIDER_load(c, "legacy"));
    ERR_clear_error();
    return c;
  }();
  return context;
}

// Collects the certificates and private keys of each PEM block and returns whether there was any
// block at all. Blocks of other types, or whose content does not parse, are skipped, so the result
// can be true with nothing collected; the caller then reports what is absent.
bool ReadPem(std::string_view data, Contents& out) {
  auto bio = MemoryBio(data);
  bool any = false;
  for (;;) {
    char* name_raw = nullptr;
    char* header_raw = nullptr;
    unsigned char* der_raw = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name_raw, &header_raw, &der_raw, &length) != 1) break;
    // PEM_read_bio allocates all three buffers, and they must be released with OPENSSL_free on
    // every pass.
    const std::unique_ptr<char, OpenSslFree> name(name_raw);
    const std::unique_ptr<char, OpenSslFree> header(header_raw);
    const std::unique_ptr<unsigned char, OpenSslFree> der(der_raw);
    any = true;
    const std::string_view type(name.get());
    // The d2i functions advance the pointer they are given, so they work on this copy while der
    // keeps the start for freeing.
    const unsigned char* p = der.get();
    if (type == "CERTIFICATE") {
      if (X509* cert = d2i_X509(nullptr, &p, length)) out.certificates.emplace_back(cert);
    } else if (type == "PRIVATE KEY") {
      EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, length);
      if (key == nullptr) {
        // Starts again from the first byte, this time reading the block as a bare RSA key under
        // the general label.
        p = der.get();
        key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length);
      }
      if (key != nullptr) out.keys.emplace_back(key);
    } else if (type == "RSA PRIVATE KEY") {
      if (EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length)) out.keys.emplace_back(key);
    }
  }
  ERR_clear_error();  // the end of the file reads as an error
  return any;
}

// Declared ahead because ReadBag and ReadBags call each other for nested bags.
Error ReadBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* pass, int pass_len, Contents& out,
               int depth);

// Adds the key or certificate of one bag to out, or descends into a nested bag. A key or
// certificate that cannot be read fails the whole file, unlike in ReadPem, while bag types not
// listed are passed over.
Error ReadBag(const PKCS12_SAFEBAG* bag, const char* pass, int pass_len, Contents& out, int depth) {
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag: {
      const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag);
      EVP_PKEY* key = info != nullptr ? EVP_PKCS82PKEY(info) : nullptr;
      if (key == nullptr) return Error("pkcs12: " + OpenSslReason());
      out.keys.emplace_back(key);
      return {};
    }
    case NID_pkcs8ShroudedKeyBag: {
      // Decryption yields a structure of its own, which must be freed; the plain key bag above
      // only lends its one.
      const std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(
          PKCS12_decrypt_skey_ex(bag, pass, pass_len, DecryptionContext(), nullptr));
      EVP_PKEY* key = info ? EVP_PKCS82PKEY(info.get()) : nullptr;
      if (key == nullptr) return Error("pkcs12: " + OpenSslReason());
      out.keys.emplace_back(key);
      return {};
    }
    case NID_certBag: {
      if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return {};
      // get1 returns a reference of our own, so the certificate stays valid after the bags are
      // freed.
      X509* cert = PKCS12_SAFEBAG_get1_cert(bag);
      if (cert == nullptr) return Error("pkcs12: " + OpenSslReason());
      out.certificates.emplace_back(cert);
      return {};
    }
    case NID_safeContentsBag:
      // The outermost bags have depth 0, so nine levels of nesting below them are read and a tenth
      // fails. The limit bounds the recursion on a crafted or damaged file.
      if (depth > 8) return Error("pkcs12: safe contents nest too deeply");
      return ReadBags(PKCS12_SAFEBAG_get0_safes(bag), pass, pass_len, out, depth + 1);
    default: return {};
  }
}

Error ReadBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* pass, int pass_len, Contents& out,
               int depth) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    if (Error err = ReadBag(sk_PKCS12_SAFEBAG_value(bags, i), pass, pass_len, out, depth); err.Failed()) {
      return err;
    }
  }
  return {};
}

Error ReadPkcs12(std::string_view data, std::string_view password, Contents& out) {
  // OpenSSL takes these lengths as int, so larger sizes must be refused before the casts below.
  if (data.size() > INT_MAX || password.size() > INT_MAX) return Error("pkcs12: the file is too large");
  auto bio = MemoryBio(data);
  const std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12_bio(bio.get(), nullptr));
  if (!p12) {
    ERR_clear_error();
    return Error("pkcs12: the file is neither PEM nor PKCS#12");
  }
  // An empty password may have been written as the empty text or as none.
  const std::string pass_text(password);
  const char* pass = pass_text.c_str();
  int pass_len = static_cast<int>(pass_text.size());
  // The integrity check also settles which form of the password is right. A file without one goes
  // on with the password as given, and a wrong one shows only when decryption fails.
  if (PKCS12_mac_present(p12.get()) != 0) {
    if (PKCS12_verify_mac(p12.get(), pass, pass_len) != 1) {
      // The two empty forms derive different keys in PKCS#12, so an empty password is tried again
      // as null. The form that passes is kept for decrypting the contents.
      if (!password.empty() || PKCS12_verify_mac(p12.get(), nullptr, 0) != 1) {
        ERR_clear_error();
        return Error("pkcs12: decryption password incorrect");
      }
      pass = nullptr;
      pass_len = 0;
    }
  }
  const std::unique_ptr<STACK_OF(PKCS7), P7StackFree> safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return Error("pkcs12: " + OpenSslReason());
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagStackFree> bags;
    // A PKCS#12 file is a list of safes, each plain or encrypted as a whole. Both kinds end up as
    // a stack of bags, and safes of other types are skipped.
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_data: bags.reset(PKCS12_unpack_p7data(safe)); break;
      case NID_pkcs7_encrypted: {
        const PKCS7_ENC_CONTENT* content =
            safe->d.encrypted != nullptr ? safe->d.encrypted->enc_data : nullptr;
        if (content == nullptr || content->enc_data == nullptr)
          return Error("pkcs12: encrypted data missing");
        bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(
            PKCS12_item_decrypt_d2i_ex(content->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), pass, pass_len,
                                       content->enc_data, 1, DecryptionContext(), nullptr)));
        break;
      }
      default: continue;
    }
    if (!bags) return Error("pkcs12: " + OpenSslReason());
    if (Error err = ReadBags(bags.get(), pass, pass_len, out, 0); err.Failed()) return err;
  }
  return {};
}

// Whether cert holds key's public key.
bool Matches(X509* cert, EVP_PKEY* key) {
  EVP_PKEY* public_key = X509_get0_pubkey(cert);
  const bool same = public_key != nullptr && EVP_PKEY_eq(public_key, key) == 1;
  // A comparison with a key of another type can leave errors queued, and a mismatch is an expected
  // outcome here.
  ERR_clear_error();
  return same;
}

Result<std::string> Der(X509* cert) {
  // With a null pointer, i2d_X509 allocates the buffer itself and the caller must free it.
  unsigned char* raw = nullptr;
  const int length = i2d_X509(cert, &raw);
  if (length <= 0) return Fail("cannot encode a certificate: " + OpenSslReason());
  const std::unique_ptr<unsigned char, OpenSslFree> der(raw);
  return std::string(reinterpret_cast<const char*>(der.get()), static_cast<size_t>(length));
}

}  // namespace

void PrivateKeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Result<ClientCertificate> ParseCertificates(std::string_view data, std::string_view password) {
  Contents contents;
  if (!ReadPem(data, contents)) {
    contents = Contents();
    if (Error err = ReadPkcs12(data, password, contents); err.Failed()) return Fail(err);
  }
  if (contents.certificates.empty()) return Fail("found no certificate");
  if (contents.keys.empty()) return Fail("found no private key");
  // With several keys it would be unclear which one to sign with, so the file is refused rather
  // than one being picked.
  if (contents.keys.size() > 1) return Fail("found more than one private key");
  KeyPtr& key = contents.keys.front();
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Fail("key must be an RSA key");

  // The count of certificates stands for "not found", as no index can reach it. The first match
  // wins.
  size_t signer = contents.certificates.size();
  for (size_t i = 0; i < contents.certificates.size(); ++i) {
    if (Matches(contents.certificates[i].get(), key.get())) {
      signer = i;
      break;
    }
  }
  if (signer == contents.certificates.size()) return Fail("key doesn't match any certificate");

  ClientCertificate out;
  out.chain.reserve(contents.certificates.size());
  // The key's own certificate leads the chain and the others follow in file order. If a file holds
  // root, leaf, intermediate and the key fits the leaf, signer is 1 and the chain becomes leaf,
  // root, intermediate.
  Result<std::string> first = Der(contents.certificates[signer].get());
  if (!first) return Fail(first.error());
  out.chain.push_back(std::move(*first));
  for (size_t i = 0; i < contents.certificates.size(); ++i) {
    if (i == signer) continue;
    Result<std::string> der = Der(contents.certificates[i].get());
    if (!der) return Fail(der.error());
    out.chain.push_back(std::move(*der));
  }
  // release hands the key over to the shared pointer, which needs the deleter named because
  // EVP_PKEY is freed by OpenSSL and not by delete.
  out.key = std::shared_ptr<EVP_PKEY>(key.release(), PrivateKeyDeleter());
  return out;
}

}  // namespace platform::azure
