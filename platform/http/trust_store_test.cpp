#include "platform/http/trust_store.h"

#include <gtest/gtest.h>

#include "platform/http/test_server.h"

namespace platform::http {
namespace {

using test::CertPath;
using test::ReadFile;

TEST(TrustStore, TakesEveryCertificateThatParses) {
  const std::string ca = ReadFile(CertPath("ca.pem"));
  const std::string other = ReadFile(CertPath("other-ca.pem"));
  const std::string key = ReadFile(CertPath("server.key"));
  const std::string garbled =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";  // valid base64
  const std::string not_base64 = "-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n";
  const std::string unterminated = "-----BEGIN CERTIFICATE-----\nMIIB";
  struct Case {
    const char* what;
    std::string pem;
    size_t certificates;
  };
  const Case cases[] = {
      {"one", ca, 1},
      {"two", ca + other, 2},
      {"good among bad blocks", "comment\n" + garbled + key + not_base64 + ca + unterminated, 1},
      {"without line breaks after the body", ca.substr(0, ca.size() - 1) + other, 2},
      {"the same certificate twice", ca + other + ca, 2},
  };
  for (const Case& c : cases) {
    Result<TrustStore> store = TrustStore::FromPEM(c.pem);
    ASSERT_TRUE(store.has_value()) << c.what << ": " << store.error().Message();
    EXPECT_EQ(store->size(), c.certificates) << c.what;
  }
}

TEST(TrustStore, RefusesABundleWithoutCertificate) {
  const std::string bundles[] = {
      "",
      "plain text\n",
      ReadFile(CertPath("server.key")),
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n",
  };
  for (const std::string& pem : bundles) {
    Result<TrustStore> store = TrustStore::FromPEM(pem);
    ASSERT_FALSE(store.has_value()) << pem;
    EXPECT_EQ(store.error().Message(), "no certificate found in the PEM bundle");
  }
}

}  // namespace
}  // namespace platform::http
