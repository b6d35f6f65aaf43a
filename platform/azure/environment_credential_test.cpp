/*
 * Follows the path from environment variables to an access token: which variables win, which
 * settings are refused, what the token request contains and what the errors say. Each case builds
 * its Environment from a map, and its transport and clock come from a TestRuntime, so neither the
 * variables of the process nor a network take part. Where a request is expected, the answer is
 * queued on the transport first and the recorded request is inspected afterwards. Certificate
 * files are written to a temporary directory.
 */
#include "platform/azure/environment_credential.h"

#include <gtest/gtest.h>

#include "platform/azure/test_certificates.h"
#include "platform/azure/test_transport.h"
#include "tests/support/test_support.h"

namespace platform::azure {
namespace {

using namespace testcert;

// TokenRequests expects this exact text back from the decoded form, and ErrorsKeepSecrets searches
// the error messages for it, so it must not be a word that a message could contain by itself.
constexpr std::string_view kSecret = "s3cret~VALUE";
// The "@" and the blanks have to be escaped in a form body, so the comparison after decoding also
// covers the escaping.
constexpr std::string_view kPassword = "p@ssw0rd VALUE";

// The empty name selects the public cloud and cannot fail, which is why the result is dereferenced
// without a check.
Cloud PublicCloud() { return *CloudByName(""); }

// A PEM file with a client certificate and its key, made once.
const std::string& CertificatePem() {
  // The lambda runs once, so later calls return the same text. SecondaryVariables depends on that:
  // it writes the file with one call and compares the settings with another, and a new key each
  // time would make them differ.
  static const std::string pem = [] {
    const Key key = NewRsaKey();
    const Cert cert = SelfSigned(key.get(), "client");
    return CertPem(cert.get()) + KeyPkcs8Pem(key.get());
  }();
  return pem;
}

// Each case passes through both stages with the same variables. They must agree on success, and a
// failure of the first stage must come out of the second with its message unchanged.
TEST(ReadEnvironmentSettings, OrderOfTheVariables) {
  testsupport::TempDir dir;
  const std::string cert = dir / "client.pem";
  testsupport::WriteFile(cert, CertificatePem());
  // No file is created at this path. It causes the read error, and in the "secret beats the rest"
  // case it shows that the file is not opened when a secret is set.
  const std::string missing = dir / "missing.pem";
  struct Case {
    std::string name;
    Environment::Variables env;
    std::optional<CredentialKind> kind;  // else the error
    std::string error;
  };
  const Environment::Variables ids = {{"AZURE_TENANT_ID", "t"}, {"AZURE_CLIENT_ID", "c"}};
  // Works on a copy, so ids stays as it is for the next case; a variable in more replaces one of
  // the same name.
  auto with = [&ids](const Environment::Variables& more) {
    Environment::Variables all = ids;
    for (const auto& [k, v] : more) all[k] = v;
    return all;
  };
  // The cases set more than they need in order to pin the precedence. For example, "unreadable
  // certificate" also sets a username, which would change the error to the one about
  // AZURE_PASSWORD if a failed read fell through to the user.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, "missing environment variable AZURE_TENANT_ID"},
      {"empty tenant",
       {{"AZURE_TENANT_ID", ""}, {"AZURE_CLIENT_ID", "c"}, {"AZURE_CLIENT_SECRET", "s"}},
       {},
       "missing environment variable AZURE_TENANT_ID"},
      {"no client",
       {{"AZURE_TENANT_ID", "t"}, {"AZURE_CLIENT_SECRET", "s"}},
       {},
       "missing environment variable AZURE_CLIENT_ID"},
      {"ids only",
       ids,
       {},
       "incomplete environment variable configuration. Only AZURE_TENANT_ID and AZURE_CLIENT_ID are set"},
      {"empty values are unset",
       with({{"AZURE_CLIENT_SECRET", ""}, {"AZURE_CLIENT_CERTIFICATE_PATH", ""}, {"AZURE_USERNAME", ""}}),
       {},
       "incomplete environment variable configuration. Only AZURE_TENANT_ID and AZURE_CLIENT_ID are set"},
      {"a password alone",
       with({{"AZURE_PASSWORD", "p"}}),
       {},
       "incomplete environment variable configuration. Only AZURE_TENANT_ID and AZURE_CLIENT_ID are set"},
      {"secret", with({{"AZURE_CLIENT_SECRET", "s"}}), CredentialKind::kClientSecret, ""},
      {"secret beats the rest",
       with({{"AZURE_CLIENT_SECRET", "s"},
             {"AZURE_CLIENT_CERTIFICATE_PATH", missing},
             {"AZURE_USERNAME", "u"}}),
       CredentialKind::kClientSecret, ""},
      {"certificate", with({{"AZURE_CLIENT_CERTIFICATE_PATH", cert}}), CredentialKind::kClientCertificate,
       ""},
      {"certificate beats the user", with({{"AZURE_CLIENT_CERTIFICATE_PATH", cert}, {"AZURE_USERNAME", "u"}}),
       CredentialKind::kClientCertificate, ""},
      {"unreadable certificate",
       with({{"AZURE_CLIENT_CERTIFICATE_PATH", missing}, {"AZURE_USERNAME", "u"}}),
       {},
       "failed to read certificate file \"" + missing + "\": open " + missing +
           ": no such file or directory"},
      {"user", with({{"AZURE_USERNAME", "u"}, {"AZURE_PASSWORD", "p"}}), CredentialKind::kUsernamePassword,
       ""},
      {"user without password", with({{"AZURE_USERNAME", "u"}}), {}, "no value for AZURE_PASSWORD"},
      {"user with empty password",
       with({{"AZURE_USERNAME", "u"}, {"AZURE_PASSWORD", ""}}),
       {},
       "no value for AZURE_PASSWORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<EnvironmentSettings> settings = ReadEnvironmentSettings(Environment(c.env));
    // A case with a kind must succeed, one without must fail. ASSERT is used because the next line
    // reads the value or the error, and only one of them exists.
    if (c.kind) {
      ASSERT_TRUE(settings) << settings.error().Message();
      EXPECT_EQ(settings->kind, *c.kind);
    } else {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().Message(), c.error);
    }
    Result<std::unique_ptr<TokenCredential>> credential =
        NewEnvironmentCredential(Environment(c.env), TestRuntime().runtime, PublicCloud());
    // Compares only whether there is a credential. EXPECT carries on after a mismatch, so the
    // condition below checks again that there is an error before reading it.
    EXPECT_EQ(credential.has_value(), c.kind.has_value());
    if (!c.kind && !credential) {
      EXPECT_EQ(credential.error().Message(), c.error);
    }
  }
}

// Covers the variables that do not choose the kind. The tenant list is split without trimming, so
// " a ; b" gives " a " and " b", and the flag is not trimmed either: "TRUE" counts as true but "
// true" does not.
TEST(ReadEnvironmentSettings, SecondaryVariables) {
  struct Case {
    std::string allowed;
    std::vector<std::string> tenants;
    std::string chain;
    bool send_chain;
  };
  const std::vector<Case> cases = {
      {"", {}, "", false},
      {"a;b", {"a", "b"}, "1", true},
      {"*", {"*"}, "true", true},
      {" a ; b", {" a ", " b"}, "TRUE", true},
      {"a;;", {"a", "", ""}, "True", true},
      {"x", {"x"}, " true", false},
      {"x", {"x"}, "yes", false},
      {"x", {"x"}, "0", false},
  };
  testsupport::TempDir dir;
  const std::string cert = dir / "client.pem";
  testsupport::WriteFile(cert, CertificatePem());
  for (const Case& c : cases) {
    // These cases have no name, so the two inputs serve as one; the second case shows up as
    // "a;b|1".
    SCOPED_TRACE(c.allowed + "|" + c.chain);
    // The certificate path must be set here, because the password and the chain flag are read only
    // in the certificate branch.
    Environment env({{"AZURE_TENANT_ID", "t"},
                     {"AZURE_CLIENT_ID", "c"},
                     {"AZURE_CLIENT_CERTIFICATE_PATH", cert},
                     {"AZURE_CLIENT_CERTIFICATE_PASSWORD", "pw"},
                     {"AZURE_ADDITIONALLY_ALLOWED_TENANTS", c.allowed},
                     {"AZURE_CLIENT_SEND_CERTIFICATE_CHAIN", c.chain}});
    Result<EnvironmentSettings> settings = ReadEnvironmentSettings(env);
    ASSERT_TRUE(settings) << settings.error().Message();
    EXPECT_EQ(settings->additionally_allowed_tenants, c.tenants);
    EXPECT_EQ(settings->send_certificate_chain, c.send_chain);
    EXPECT_EQ(settings->certificate_password, "pw");
    EXPECT_EQ(settings->certificate_data, CertificatePem());
  }
}

// The settings of these cases can all be read; it is building the credential that fails. The bad
// tenants are spread over the secret, user and certificate kinds, and the bad authorities over
// secret and user, so the checks are exercised for more than one kind.
TEST(NewEnvironmentCredential, RefusesWhatCannotWork) {
  testsupport::TempDir dir;
  // This file will hold a certificate without its key: it can be read, and fails only when it is
  // parsed.
  const std::string no_key = dir / "no-key.pem";
  const Key key = NewRsaKey();
  const Cert cert = SelfSigned(key.get(), "client");
  testsupport::WriteFile(no_key, CertPem(cert.get()));
  const std::string good = dir / "client.pem";
  testsupport::WriteFile(good, CertificatePem());
  const std::string invalid_tenant =
      "invalid tenantID. You can locate your tenantID by following the instructions listed here: "
      "https://learn.microsoft.com/partner-center/find-ids-and-domain-names";
  struct Case {
    std::string name;
    Environment::Variables env;
    std::string error;
  };
  // "t\xc3\xa9" is a "t" and one accented letter in UTF-8, whose two bytes both lie outside ASCII.
  // The case with no_key has this tenant too, and its expected error shows that the certificate is
  // parsed first. An authority without a scheme is refused like one with http; no https is added
  // to it.
  const std::vector<Case> cases = {
      {"tenant with a slash",
       {{"AZURE_TENANT_ID", "t/../x"}, {"AZURE_CLIENT_ID", "c"}, {"AZURE_CLIENT_SECRET", "s"}},
       invalid_tenant},
      {"tenant with a space",
       {{"AZURE_TENANT_ID", "my tenant"},
        {"AZURE_CLIENT_ID", "c"},
        {"AZURE_USERNAME", "u"},
        {"AZURE_PASSWORD", "p"}},
       invalid_tenant},
      {"tenant beyond ASCII",
       {{"AZURE_TENANT_ID", "t\xc3\xa9"}, {"AZURE_CLIENT_ID", "c"}, {"AZURE_CLIENT_CERTIFICATE_PATH", good}},
       invalid_tenant},
      {"certificate without key, checked before the tenant",
       {{"AZURE_TENANT_ID", "t\xc3\xa9"},
        {"AZURE_CLIENT_ID", "c"},
        {"AZURE_CLIENT_CERTIFICATE_PATH", no_key}},
       "failed to load certificate from \"" + no_key + "\": found no private key"},
      {"http authority",
       {{"AZURE_TENANT_ID", "t"},
        {"AZURE_CLIENT_ID", "c"},
        {"AZURE_CLIENT_SECRET", "s"},
        {"AZURE_AUTHORITY_HOST", "http://login.example/"}},
       "cannot use an authority host without https"},
      {"authority without scheme",
       {{"AZURE_TENANT_ID", "t"},
        {"AZURE_CLIENT_ID", "c"},
        {"AZURE_USERNAME", "u"},
        {"AZURE_PASSWORD", "p"},
        {"AZURE_AUTHORITY_HOST", "login.example"}},
       "cannot use an authority host without https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runtime for each case starts with an empty list of requests, so the check at the end
    // of the loop speaks for this case alone.
    TestRuntime rt;
    Result<std::unique_ptr<TokenCredential>> credential =
        NewEnvironmentCredential(Environment(c.env), rt.runtime, PublicCloud());
    ASSERT_FALSE(credential);
    EXPECT_EQ(credential.error().Message(), c.error);
    EXPECT_TRUE(rt.transport->requests.empty());
  }
}

// The token requests of each kind: where they go and what they send.
TEST(EnvironmentCredential, TokenRequests) {
  testsupport::TempDir dir;
  const std::string cert = dir / "client.pem";
  testsupport::WriteFile(cert, CertificatePem());
  // GetToken gets this scope in all cases, also for the China cloud, and the form must carry it
  // unchanged: the cloud decides the URL, not the scope. The double slash comes from an audience
  // that ends in "/" followed by "/.default".
  const std::string scope = "https://management.core.windows.net//.default";
  struct Case {
    std::string name;
    Environment::Variables env;
    std::string cloud;
    std::string url;
    std::map<std::string, std::string> form;  // "*" checks presence only
  };
  // The URLs show how the endpoint is put together. An authority host gives the same single slash
  // before the tenant whether it ends in one or not, and a path such as "/authority/" is kept. The
  // certificate case names the China cloud together with AZURE_AUTHORITY_HOST, so its URL shows
  // that the variable wins.
  const std::vector<Case> cases = {
      {"secret, public cloud",
       {{"AZURE_TENANT_ID", "tenant-1"},
        {"AZURE_CLIENT_ID", "app"},
        {"AZURE_CLIENT_SECRET", std::string(kSecret)}},
       "",
       "https://login.microsoftonline.com/tenant-1/oauth2/v2.0/token",
       {{"client_id", "app"},
        {"client_secret", std::string(kSecret)},
        {"grant_type", "client_credentials"},
        {"scope", scope}}},
      {"secret, China cloud",
       {{"AZURE_TENANT_ID", "tenant-1"},
        {"AZURE_CLIENT_ID", "app"},
        {"AZURE_CLIENT_SECRET", std::string(kSecret)}},
       "AzureChina",
       "https://login.chinacloudapi.cn/tenant-1/oauth2/v2.0/token",
       {{"client_id", "app"},
        {"client_secret", std::string(kSecret)},
        {"grant_type", "client_credentials"},
        {"scope", scope}}},
      {"certificate, authority host without slash",
       {{"AZURE_TENANT_ID", "tenant-1"},
        {"AZURE_CLIENT_ID", "app"},
        {"AZURE_CLIENT_CERTIFICATE_PATH", cert},
        {"AZURE_AUTHORITY_HOST", "https://127.0.0.1:8443"}},
       "AzureChina",
       "https://127.0.0.1:8443/tenant-1/oauth2/v2.0/token",
       {{"client_id", "app"},
        {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
        {"client_assertion", "*"},
        {"grant_type", "client_credentials"},
        {"scope", scope}}},
      {"user",
       {{"AZURE_TENANT_ID", "organizations"},
        {"AZURE_CLIENT_ID", "app"},
        {"AZURE_USERNAME", "user@example.com"},
        {"AZURE_PASSWORD", std::string(kPassword)},
        {"AZURE_AUTHORITY_HOST", "https://login.example/authority/"}},
       "",
       "https://login.example/authority/organizations/oauth2/v2.0/token",
       {{"client_id", "app"},
        {"grant_type", "password"},
        {"username", "user@example.com"},
        {"password", std::string(kPassword)},
        {"scope", scope}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime rt;
    // The answer has to be queued before GetToken, which is the call that sends the request.
    rt.transport->Add(200, R"({"token_type":"Bearer","expires_in":3599,"access_token":"tok-1"})");
    Result<std::unique_ptr<TokenCredential>> credential =
        NewEnvironmentCredential(Environment(c.env), rt.runtime, *CloudByName(c.cloud));
    ASSERT_TRUE(credential) << credential.error().Message();
    EXPECT_TRUE(rt.transport->requests.empty()) << "nothing is sent before a token is asked for";
    Result<AccessToken> token = (*credential)->GetToken(scope);
    ASSERT_TRUE(token) << token.error().Message();
    EXPECT_EQ(token->token, "tok-1");
    // The lifetime of 3599 seconds is added to the runtime's clock. Exact equality works only
    // because that time comes from the test and not from the system clock.
    EXPECT_EQ(token->expires_on, rt.now + std::chrono::seconds(3599));
    // ASSERT, because the next line takes the first element; the count also shows that one token
    // costs one request.
    ASSERT_EQ(rt.transport->requests.size(), 1U);
    const http::Request& request = rt.transport->requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.header.Get("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    ASSERT_TRUE(request.body);
    std::map<std::string, std::string> form = DecodeForm(*request.body);
    // An assertion depends on the key and the time, so its text cannot be written into the table.
    // For "*" the value only has to be non-empty and is then replaced by "*", so that the
    // comparison of the whole maps still holds. A missing field is created empty by form[name] and
    // is reported by the EXPECT_FALSE.
    for (auto& [name, value] : c.form) {
      if (value == "*") {
        EXPECT_FALSE(form[name].empty()) << name;
        form[name] = "*";
      }
    }
    // Comparing whole maps also catches fields that should not be there, such as a client_secret
    // in the form of a certificate.
    EXPECT_EQ(form, c.form);
    ASSERT_TRUE(request.timeout);
    EXPECT_EQ(*request.timeout, kRequestTimeout);
  }
}

// No failure tells a secret, a password, an assertion or a token.
TEST(EnvironmentCredential, ErrorsKeepSecrets) {
  testsupport::TempDir dir;
  const std::string cert = dir / "client.pem";
  testsupport::WriteFile(cert, CertificatePem());
  // The order has to match names below, since the loop uses the same index for both.
  const std::vector<Environment::Variables> environments = {
      {{"AZURE_TENANT_ID", "t"}, {"AZURE_CLIENT_ID", "app"}, {"AZURE_CLIENT_SECRET", std::string(kSecret)}},
      {{"AZURE_TENANT_ID", "t"}, {"AZURE_CLIENT_ID", "app"}, {"AZURE_CLIENT_CERTIFICATE_PATH", cert}},
      {{"AZURE_TENANT_ID", "t"},
       {"AZURE_CLIENT_ID", "app"},
       {"AZURE_USERNAME", "u"},
       {"AZURE_PASSWORD", std::string(kPassword)}},
  };
  const std::vector<std::string> names = {"ClientSecretCredential", "ClientCertificateCredential",
                                          "UsernamePasswordCredential"};
  struct Answer {
    int status;
    std::string body;
    std::string error;  // after "<kind>: authentication failed: "
  };
  const std::string url = "https://login.microsoftonline.com/t/oauth2/v2.0/token";
  // In the first answer the \r\n are JSON escapes that become line breaks on decoding, and only
  // the text before the first break is expected, so "Trace ID: x" must not appear. Both answers
  // with status 200 carry a token but no usable lifetime: they must fail, and without quoting the
  // token. Status 0 stands for a request that got no answer.
  const std::vector<Answer> answers = {
      {401,
       R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret is provided.\r\nTrace ID: x\r\n"})",
       "POST " + url + ": 401: invalid_client: AADSTS7000215: Invalid client secret is provided."},
      {400, R"({"error":"invalid_grant","error_description":"AADSTS50126: Error validating credentials."})",
       "POST " + url + ": 400: invalid_grant: AADSTS50126: Error validating credentials."},
      {200, R"({"access_token":"leaked-TOKEN"})",
       "POST " + url + ": invalid token response: it gives neither expires_in nor expires_on"},
      {200, R"({"access_token":"leaked-TOKEN","expires_in":"x"})",
       "POST " + url + ": invalid token response: expires_in is not a number of seconds"},
      {0, "", "Post \"" + url + "\": name does not resolve"},
  };
  // Runs each of the five answers against each of the three kinds, 15 runs in all, since the
  // expected text differs between kinds only in the name at the front.
  for (size_t i = 0; i < environments.size(); ++i) {
    for (const Answer& answer : answers) {
      SCOPED_TRACE(names[i] + " " + answer.error);
      TestRuntime rt;
      if (answer.status == 0) {
        rt.transport->AddFailure(http::TransportFailure::kNameResolution, "name does not resolve");
      } else {
        rt.transport->Add(answer.status, answer.body);
      }
      Result<std::unique_ptr<TokenCredential>> credential =
          NewEnvironmentCredential(Environment(environments[i]), rt.runtime, PublicCloud());
      ASSERT_TRUE(credential) << credential.error().Message();
      Result<AccessToken> token = (*credential)->GetToken("https://management.azure.com/.default");
      ASSERT_FALSE(token);
      const std::string& message = token.error().Message();
      // The exact comparison already fixes the whole message. The searches below still run when it
      // fails, and then tell whether the difference is one of the planted values.
      EXPECT_EQ(message, names[i] + ": authentication failed: " + answer.error);
      // One request also means that none of these failures is retried, neither the statuses 400
      // and 401 nor the failed name resolution.
      ASSERT_EQ(rt.transport->requests.size(), 1U);
      const std::map<std::string, std::string> form = DecodeForm(*rt.transport->requests[0].body);
      // All three values are searched for in each run, not just the one that this kind or answer
      // uses.
      for (const std::string_view planted : {kSecret, kPassword, std::string_view("leaked-TOKEN")}) {
        EXPECT_EQ(message.find(planted), std::string::npos) << planted;
      }
      // Only the certificate kind sends an assertion. It is a JWT, three parts joined by dots: for
      // "h.p.s" the first search looks for the signature "s" and the second for the header "h". An
      // empty part would be found at position 0 and fail the test.
      if (form.contains("client_assertion")) {
        const std::string& assertion = form.at("client_assertion");
        EXPECT_EQ(message.find(assertion.substr(assertion.rfind('.') + 1)), std::string::npos);
        EXPECT_EQ(message.find(assertion.substr(0, assertion.find('.'))), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace platform::azure
