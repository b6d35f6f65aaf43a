// libFuzzer target: reads the input as a PEM bundle of trusted certificates.
// A bundle that is taken holds at least one certificate, no more than it has
// certificate blocks, and exactly as many as the OpenSSL store; one that is
// refused is refused with the one message.

#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/http/trust_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view pem(reinterpret_cast<const char*>(bytes), size);
  platform::Result<platform::http::TrustStore> trust = platform::http::TrustStore::FromPEM(pem);
  if (!trust.has_value()) {
    if (trust.error().Message() != "no certificate found in the PEM bundle") abort();
    return 0;
  }
  size_t blocks = 0;
  for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++blocks;
  }
  if (trust->store() == nullptr || trust->size() == 0 || trust->size() > blocks) abort();
  const int held = sk_X509_OBJECT_num(X509_STORE_get0_objects(trust->store()));
  if (held < 0 || static_cast<size_t>(held) != trust->size()) abort();
  return 0;
}
