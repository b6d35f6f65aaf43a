#include "platform/http/trust_store.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace platform::http {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The bytes of base64 text; line breaks and other white space are ignored.
// Nothing when the text is not base64.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      EVP_ENCODE_CTX_free);
  if (!ctx || text.size() > 1 << 30) return std::nullopt;
  EVP_DecodeInit(ctx.get());
  std::string out(text.size() / 4 * 3 + 80, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  if (EVP_DecodeUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0) {
    return std::nullopt;
  }
  int last = 0;
  if (EVP_DecodeFinal(ctx.get(), dst + n, &last) < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) + static_cast<size_t>(last));
  return out;
}

// The certificate in DER bytes, when they hold exactly one.
X509* ParseCertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// Adds to store every certificate of pem that decodes and parses.
void AddCertificates(X509_STORE* store, std::string_view pem) {
  for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    const size_t body = at + kBegin.size();
    const size_t end = pem.find(kEnd, body);
    if (end == std::string_view::npos) break;
    at = end + kEnd.size();
    const std::optional<std::string> der = DecodeBase64(pem.substr(body, end - body));
    if (!der) continue;
    X509* cert = ParseCertificate(*der);
    if (!cert) continue;
    // The store takes its own reference, and keeps one copy of a
    // certificate given twice.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
}

}  // namespace

Result<TrustStore> TrustStore::FromPEMBundles(std::span<const std::string_view> bundles) {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return Fail("out of memory");
  // Every certificate of a bundle is an anchor, an intermediate one as well
  // as a root, as in Go's certificate pools.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  for (const std::string_view pem : bundles) AddCertificates(store.get(), pem);
  const int count = sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get()));
  return TrustStore(std::move(store), static_cast<size_t>(std::max(count, 0)));
}

Result<TrustStore> TrustStore::FromPEM(std::string_view pem) {
  Result<TrustStore> store = FromPEMBundles({&pem, 1});
  if (store && store->size() == 0) return Fail("no certificate found in the PEM bundle");
  return store;
}

}  // namespace platform::http
