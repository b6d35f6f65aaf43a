/*
 * Checks which certificates reach a trust store, first from PEM text and then from the files and
 * directories given to LoadSystemTrust. Most checks compare a count: ca.pem and other-ca.pem hold
 * different certificates, so the number tells whether one was missed, taken twice or wrongly
 * accepted. The system tests share a directory tree that is built once, before the first of them,
 * inside the run's certificate directory.
 */
#include "platform/http/trust_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/http/system_trust.h"
#include "platform/http/test_server.h"

namespace platform::http {
namespace {

using test::CertPath;
using test::ReadFile;

TEST(TrustStore, TakesEveryCertificateThatParses) {
  const std::string ca = ReadFile(CertPath("ca.pem"));
  const std::string other = ReadFile(CertPath("other-ca.pem"));
  const std::string key = ReadFile(CertPath("server.key"));
  // Gets through the base64 step and fails only when parsed as a certificate; not_base64 below
  // fails one step earlier.
  const std::string garbled =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";  // valid base64
  const std::string not_base64 = "-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n";
  // Without an END marker the search for blocks stops, so this text must come last in the bundle
  // that uses it.
  const std::string unterminated = "-----BEGIN CERTIFICATE-----\nMIIB";
  struct Case {
    const char* what;
    std::string pem;
    size_t certificates;
  };
  // The case without line breaks drops the final newline of ca, so that its END marker runs
  // straight into the next BEGIN: markers are found anywhere in the text, not just at the start of
  // a line.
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
  // The key file is PEM too, but its blocks carry another label; the last bundle has a certificate
  // block that does not parse.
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

TEST(TrustStore, FromSeveralBundlesMayTrustNoAuthority) {
  const std::string ca = ReadFile(CertPath("ca.pem"));
  const std::string other = ReadFile(CertPath("other-ca.pem"));
  // The cases hold views, so the joined text needs a variable that outlives them.
  const std::string both = ca + other;
  struct Case {
    const char* what;
    std::vector<std::string_view> bundles;
    size_t certificates;
  };
  // In the last case the bundles hold three blocks, ca, ca and other, and the store counts two
  // certificates.
  const Case cases[] = {
      {"none", {}, 0},
      {"without certificate", {"plain text\n"}, 0},
      {"one in each", {ca, "plain text\n", other}, 2},
      {"the same in two", {ca, both}, 2},
  };
  for (const Case& c : cases) {
    Result<TrustStore> store = TrustStore::FromPEMBundles(c.bundles);
    ASSERT_TRUE(store.has_value()) << c.what;
    EXPECT_EQ(store->size(), c.certificates) << c.what;
  }
}

class SystemTrustTest : public ::testing::Test {
 protected:
  // Directories in the run's certificate directory.
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    // copy_file and create_symlink fail when their target exists, so anything left from an earlier
    // set-up has to go first.
    fs::remove_all(Dir(""));
    // Plain files under any name; a subdirectory is not searched.
    fs::create_directories(Dir("plain/nested"));
    fs::copy_file(CertPath("ca.pem"), Dir("plain/authority.crt"));
    fs::copy_file(CertPath("server.key"), Dir("plain/server.key"));
    fs::copy_file(CertPath("other-ca.pem"), Dir("plain/nested/other-ca.pem"));
    // As c_rehash leaves it: hash links to a file of the directory, and
    // here one to a file elsewhere.
    fs::create_directories(Dir("hashed"));
    fs::copy_file(CertPath("other-ca.pem"), Dir("hashed/other-ca.pem"));
    // A relative target is resolved from the link's own directory. This link leads to a
    // certificate the directory already holds, so "hashed" yields two certificates from three
    // entries.
    fs::create_symlink("other-ca.pem", Dir("hashed/1a2b3c4d.0"));
    fs::create_symlink(CertPath("ca.pem"), Dir("hashed/5e6f7a8b.0"));
    fs::create_directories(Dir("empty"));
  }

  static std::string Dir(std::string_view name) { return CertPath("system-trust/" + std::string(name)); }
};

TEST_F(SystemTrustTest, ReadsTheFileAndEveryFileOfTheDirectories) {
  const std::string missing = CertPath("missing.pem");
  const std::string key = CertPath("server.key");
  struct Case {
    const char* what;
    std::string cert_file;
    std::string cert_dirs;
    size_t certificates;
    std::string failure;
  };
  // The directories are separated by colons, and empty entries are passed over. In the case with
  // several, ca.pem comes from the file and again from "plain", and "hashed" adds other-ca.pem,
  // which makes 2. A missing path is no failure. An unreadable one is reported only when no
  // certificate was found at all, as the last case shows: it has the same bad file as an earlier
  // one, but "plain" supplies a certificate.
  const Case cases[] = {
      {"the file", CertPath("ca.pem"), Dir("empty"), 1, ""},
      {"a missing file", missing, Dir("empty"), 0, ""},
      {"a file without certificate", key, Dir("empty"), 0, ""},
      {"plain files", missing, Dir("plain"), 1, ""},
      {"hash links", missing, Dir("hashed"), 2, ""},
      {"several directories, some missing or empty", CertPath("ca.pem"),
       ":" + Dir("missing") + ":" + Dir("empty") + "::" + Dir("plain") + ":" + Dir("hashed"), 2, ""},
      {"a directory as the file", Dir("empty"), Dir("empty"), 0, "read " + Dir("empty") + ": is a directory"},
      {"a file as a directory", key, key, 0, "readdirent " + key + ": not a directory"},
      {"a failure, but certificates elsewhere", Dir("empty"), Dir("plain"), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<SystemTrust> trust = LoadSystemTrust(c.cert_file, c.cert_dirs);
    ASSERT_TRUE(trust.has_value()) << trust.error().Message();
    // Even with a failure to report there is a store, which may be empty.
    ASSERT_TRUE(trust->store.has_value());
    EXPECT_EQ(trust->store->size(), c.certificates);
    EXPECT_EQ(trust->failure.Message(), c.failure);
  }
}

TEST_F(SystemTrustTest, AVariableLeftUnsetKeepsItsDefault) {
  Result<SystemTrust> neither = LoadSystemTrust("", "");
  ASSERT_TRUE(neither.has_value());
  EXPECT_FALSE(neither->store.has_value());  // libcurl's own
  EXPECT_FALSE(neither->failure.Failed());

  // The system's authorities, where this system has them where Go looks
  // first on Linux.
  Result<SystemTrust> system_dirs = LoadSystemTrust(CertPath("ca.pem"), "");
  // The empty directory adds nothing, so whatever is counted here comes from the default file.
  Result<SystemTrust> system_file = LoadSystemTrust("", Dir("empty"));
  ASSERT_TRUE(system_dirs.has_value() && system_file.has_value());
  // Skips only the counts below; the checks above hold with or without a system bundle.
  if (!std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt")) GTEST_SKIP() << "no system bundle";
  // ca.pem accounts for one, so only a second certificate proves that the default directories were
  // read.
  EXPECT_GT(system_dirs->store->size(), 1U);
  EXPECT_GT(system_file->store->size(), 0U);
}

}  // namespace
}  // namespace platform::http
